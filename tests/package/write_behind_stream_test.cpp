// The write-behind stream between the decoder and the files: every byte
// reaches the sink in order, what the sink refuses or raises comes back to
// the writer, and the writer waits once the queue is full.
#include "package/write_behind_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmora {
namespace {

// Keeps what it is given; refuses or raises at a given write; can be held.
class TRecordingSink final : public TStream {
 public:
  size_t Write(const void* data, size_t count) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_; });
    ++writes_;
    if (writes_ == raiseAt) throw ESetupError("the sink failed");
    if (writes_ == refuseAt) return 0;
    bytes_.append(static_cast<const char*>(data), count);
    return count;
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  std::string Bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  int raiseAt = 0;
  int refuseAt = 0;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int writes_ = 0;
  std::string bytes_;
};

TEST(WriteBehindStreamTest, EveryByteReachesTheSinkInOrder) {
  auto sink = std::make_unique<TRecordingSink>();
  TRecordingSink& recorded = *sink;
  TWriteBehindStream stream(std::move(sink), 64);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string chunk = std::to_string(i) + ",";
    expected += chunk;
    ASSERT_EQ(stream.Write(chunk.data(), chunk.size()), chunk.size());
  }
  const std::string large(1000, 'L');  // larger than the queue: taken all the same
  expected += large;
  ASSERT_EQ(stream.Write(large.data(), large.size()), large.size());
  stream.Drain();
  EXPECT_EQ(recorded.Bytes(), expected);
  EXPECT_EQ(stream.Write("x", 1), 0u);  // nothing after the drain
}

TEST(WriteBehindStreamTest, ASinkThatRefusesStopsTheWrites) {
  auto sink = std::make_unique<TRecordingSink>();
  sink->refuseAt = 3;
  TRecordingSink& recorded = *sink;
  TWriteBehindStream stream(std::move(sink), 64);
  size_t taken = 1;
  for (int i = 0; i < 100 && taken > 0; ++i) {
    taken = stream.Write("abcd", 4);
    if (taken > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(taken, 0u);
  EXPECT_NO_THROW(stream.Drain());
  EXPECT_EQ(recorded.Bytes(), "abcdabcd");
}

TEST(WriteBehindStreamTest, WhatTheSinkRaisesComesBackOnce) {
  for (bool byDrain : {false, true}) {
    SCOPED_TRACE(byDrain);
    auto sink = std::make_unique<TRecordingSink>();
    sink->raiseAt = 2;
    TWriteBehindStream stream(std::move(sink), 64);
    ASSERT_EQ(stream.Write("one", 3), 3u);
    ASSERT_EQ(stream.Write("two", 3), 3u);
    if (byDrain) {
      EXPECT_THROW(stream.Drain(), ESetupError);
      continue;
    }
    bool raised = false;
    for (int i = 0; i < 1000 && !raised; ++i) {
      try {
        if (stream.Write("more", 4) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } catch (const ESetupError& error) {
        EXPECT_STREQ(error.what(), "the sink failed");
        raised = true;
      }
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(stream.Write("later", 5), 0u);
    EXPECT_NO_THROW(stream.Drain());
  }
}

TEST(WriteBehindStreamTest, AWriterWaitsWhileTheQueueIsFull) {
  auto sink = std::make_unique<TRecordingSink>();
  TRecordingSink& recorded = *sink;
  recorded.Hold();
  TWriteBehindStream stream(std::move(sink), 20);
  // The first is taken by the held sink, the second waits in the queue: the
  // two fill it.
  ASSERT_EQ(stream.Write("0123456789", 10), 10u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(stream.Write("abcdefghij", 10), 10u);
  std::atomic<bool> third{false};
  auto writer = std::async(std::launch::async, [&] {
    stream.Write("KLMNOPQRST", 10);
    third = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(third);
  recorded.Release();
  writer.get();
  EXPECT_TRUE(third);
  stream.Drain();
  EXPECT_EQ(recorded.Bytes(), "0123456789abcdefghijKLMNOPQRST");
}

}  // namespace
}  // namespace velmora
