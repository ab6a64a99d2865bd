// Helpers of the download tests: a remote file of a few chunks, its
// digests, a host that counts progress and answers the retry question, and
// a download thread over a test server.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "package/download.h"
#include "package/package_connector.h"
#include "platform/machine/paths.h"
#include "support/http_test_server.h"
#include "support/test_machine.h"
#include "tools/velmora-pack/pack_builder.h"

namespace velmora::testing {

inline constexpr uint32_t kChunk = kRemoteChunkSize;

// Bytes that differ from chunk to chunk and within each chunk.
inline std::string RemoteBody(size_t size, uint32_t seed = 1) {
  std::string body(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& c : body) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return body;
}

// Counts the progress blocks and answers the retry questions in turn (no
// once the answers are used up); `onQuestion` sees each question.
class TRecordingDownloadHost : public IDownloadHost {
 public:
  explicit TRecordingDownloadHost(std::deque<bool> answers = {}) : answers_(std::move(answers)) {}
  void AddDownloadBlock() override { ++blocks; }
  bool DownloadRetryQuestion() override {
    ++questions;
    if (onQuestion) onQuestion();
    std::lock_guard guard(lock_);
    if (answers_.empty()) return false;
    bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  std::atomic<int> blocks{0};
  std::atomic<int> questions{0};
  std::function<void()> onQuestion;

 private:
  std::mutex lock_;
  std::deque<bool> answers_;
};

inline size_t CountLines(const ITraceLog& trace, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : static_cast<const TTraceLog&>(trace).TraceLines())
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

}  // namespace velmora::testing
