// Measures, in one run on generated data cached under /tmp:
//  1. long-range match decoding of 256 MiB of suite-like content (many files,
//     some identical) and of 64 MiB of text of recurring lines (many short
//     repeats) against a plain copy of the same decoded bytes, both
//     fed in the plug-in's pieces and writing to the same sink
//     (goal for the suite: throughput ratio >= 0.7);
//  2. the package self check (MD5 of a 512 MiB package) against md5sum of the
//     same file (goal: time ratio <= 1.1).
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/trace_log.h"
#include "package/data_file.h"
#include "package/long_range_encoder.h"
#include "package/long_range_reader.h"
#include "package/self_check.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

const std::string kCache = "/tmp/velmora-bench-package";

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool ReadCached(const std::string& path, size_t size, std::string& bytes) {
  std::error_code error;
  if (std::filesystem::file_size(path, error) != size || error) return false;
  std::ifstream in(path, std::ios::binary);
  bytes.resize(size);
  return bool(in.read(bytes.data(), std::streamsize(size)));
}

void WriteCached(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Component-suite-like content: assemblies and resources of varied sizes,
// text-like and binary-like, where about one file in four is a copy of an
// earlier one (the same assembly shipped in several folders).
std::string SuiteContent(size_t total) {
  std::mt19937_64 random(2026);
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) {
    std::string word;
    for (int k = 0, n = 3 + int(random() % 9); k < n; ++k) word.push_back(char('a' + random() % 26));
    words.push_back(word);
  }
  std::string content;
  content.reserve(total);
  std::vector<std::pair<size_t, size_t>> files;  // offset, size
  while (content.size() < total) {
    if (files.size() > 8 && random() % 4 == 0) {
      auto [offset, size] = files[random() % files.size()];
      size = std::min(size, total - content.size());
      content.append(content, offset, size);
      continue;
    }
    size_t size = std::min<size_t>(4096 + random() % (2u << 20), total - content.size());
    files.emplace_back(content.size(), size);
    const size_t end = content.size() + size;
    if (random() % 2) {
      while (content.size() < end) content += words[random() % words.size()] + (random() % 12 ? " " : "\r\n");
    } else {
      while (content.size() < end) {
        uint64_t value = random();
        value &= random() % 3 ? 0x00FF00FF00FF00FFull : ~0ull;  // some structure, some noise
        content.append(reinterpret_cast<const char*>(&value), 8);
      }
    }
    content.resize(end);
  }
  return content;
}

// Stands in for the file splitter: takes every byte offered, reading one
// per page, so that it costs both sides of the comparison the same.
class TTouchSink : public TStream {
 public:
  size_t Write(const void* data, size_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; i += 4096) sum_ += bytes[i];
    total_ += count;
    return count;
  }
  uint64_t sum_ = 0;
  uint64_t total_ = 0;
};

// The baseline: a "decoder" that only copies. It takes the bytes in the
// pieces the decoder is fed, copies them into an output buffer of the
// decoder's kind and size and hands each full buffer to the same sink.
class TCopyStream : public TStream {
 public:
  explicit TCopyStream(std::unique_ptr<TStream> sink) : sink_(std::move(sink)), buffer_(kLongRangeMaxDecodedSize) {}
  ~TCopyStream() override { Flush(); }
  size_t Write(const void* data, size_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
      const size_t n = std::min<size_t>(count, kLongRangeMaxDecodedSize - fill_);
      std::memcpy(buffer_.get() + fill_, bytes, n);
      fill_ += n;
      bytes += n;
      count -= n;
      if (fill_ == kLongRangeMaxDecodedSize) Flush();
    }
    return size_t(bytes - static_cast<const uint8_t*>(data));
  }

 private:
  void Flush() {
    sink_->Write(buffer_.get(), fill_);
    fill_ = 0;
  }
  std::unique_ptr<TStream> sink_;
  TMappedMemory buffer_;
  size_t fill_ = 0;
};

class TCompareSink : public TStream {
 public:
  explicit TCompareSink(const std::string& expected) : expected_(expected) {}
  size_t Write(const void* data, size_t count) override {
    if (position_ + count > expected_.size() || std::memcmp(expected_.data() + position_, data, count) != 0)
      ok_ = false;
    position_ += count;
    return count;
  }
  bool Ok() const { return ok_ && position_ == expected_.size(); }

 private:
  const std::string& expected_;
  size_t position_ = 0;
  bool ok_ = true;
};

// The 7-Zip plug-in hands the decoded item to its output stream in 1 MiB
// pieces; both sides are fed the same way.
void Feed(TStream& stream, const std::string& bytes) {
  constexpr size_t kPiece = 1 << 20;
  for (size_t pos = 0; pos < bytes.size(); pos += kPiece) {
    size_t n = std::min(kPiece, bytes.size() - pos);
    if (stream.Write(bytes.data() + pos, n) != n) throw ESetupError("short write");
  }
}

// Kept apart (not inlined) so that a profiler can count each side alone,
// e.g. valgrind --tool=callgrind --toggle-collect='*DecodeOnce*'.
[[gnu::noinline]] void DecodeOnce(const std::string& coded) {
  TSReader reader(std::make_unique<TTouchSink>());
  Feed(reader, coded);
}

[[gnu::noinline]] void CopyOnce(const std::string& content) {
  TCopyStream copy(std::make_unique<TTouchSink>());
  Feed(copy, content);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Text made of recurring lines (descriptors, scripts, assembly metadata):
// many short repeats, as many records per block as the format allows.
std::string LineContent(size_t total) {
  std::mt19937_64 random(77);
  std::vector<std::string> lines(20000);
  for (std::string& line : lines) {
    for (size_t k = 0, n = 40 + random() % 160; k < n; ++k) line.push_back(char(' ' + random() % 95));
    line += "\r\n";
  }
  std::string content;
  content.reserve(total + 256);
  while (content.size() < total) content += lines[random() % lines.size()];
  content.resize(total);
  return content;
}

struct TLongRangeSet {
  const char* name;
  const char* stem;  // cache file names
  size_t size;
  std::string (*make)(size_t);
  const char* goal;
};

const TLongRangeSet kLongRangeSets[] = {
    {"suite", "content-256m", 256u << 20, SuiteContent, "goal >= 0.7"},
    {"lines", "lines-64m", 64u << 20, LineContent, "the format's densest repeats, no goal"},
};

void LoadLongRangeSet(const TLongRangeSet& set, std::string& content, std::string& coded) {
  if (!ReadCached(kCache + "/" + set.stem + ".bin", set.size, content)) {
    content = set.make(set.size);
    WriteCached(kCache + "/" + set.stem + ".bin", content);
  }
  const std::string codedPath = kCache + "/" + set.stem + ".lrm";
  std::error_code error;
  const size_t codedSize = std::filesystem::file_size(codedPath, error);
  if (error || !ReadCached(codedPath, codedSize, coded)) {
    auto start = Clock::now();
    TLongRangeStats stats;
    coded = EncodeLongRange(content, {}, &stats);
    std::printf("%s: encoded in %.2f s: %llu repeats, %.1f MiB of repeats\n", set.name, Seconds(start),
                static_cast<unsigned long long>(stats.matches), double(stats.matchedBytes) / (1 << 20));
    WriteCached(codedPath, coded);
  }
}

void MeasureLongRange(const TLongRangeSet& set, const std::string& content, const std::string& coded, int rounds) {
  {
    auto compare = std::make_unique<TCompareSink>(content);
    const TCompareSink& result = *compare;
    TSReader reader(std::move(compare));
    Feed(reader, coded);
    if (!result.Ok()) throw ESetupError(std::string(set.name) + ": the decoded stream differs from the content");
  }
  // Interleaved rounds; the ratio of each pair, so that load from other
  // processes touches both sides of a pair alike.
  std::vector<double> copies, decodes, ratios;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    CopyOnce(content);
    copies.push_back(Seconds(start));
    start = Clock::now();
    DecodeOnce(coded);
    decodes.push_back(Seconds(start));
    ratios.push_back(copies.back() / decodes.back());
  }
  const double mib = double(content.size()) / (1 << 20);
  std::printf("long-range %s: content %.0f MiB, coded %.1f MiB, decoded stream matches\n", set.name, mib,
              double(coded.size()) / (1 << 20));
  std::printf("long-range %s: memcpy %.0f MiB/s, decode %.0f MiB/s (medians of %d)\n", set.name, mib / Median(copies),
              mib / Median(decodes), rounds);
  std::printf("long-range %s: ratio median %.2f, min %.2f, max %.2f (%s)\n", set.name, Median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()), set.goal);
}

// mode: "long-range" measures every data set; "long-range-decode" and
// "long-range-copy" run one side alone on one set (setName, default the
// first), for a profiler. VELMORA_BENCH_ROUNDS sets the rounds (9).
void LongRangeBenchmark(const std::string& mode, const std::string& setName) {
  const int rounds = std::getenv("VELMORA_BENCH_ROUNDS") ? std::atoi(std::getenv("VELMORA_BENCH_ROUNDS")) : 9;
  for (const TLongRangeSet& set : kLongRangeSets) {
    if (mode != "long-range" && set.name != (setName.empty() ? kLongRangeSets[0].name : setName)) continue;
    std::string content, coded;
    LoadLongRangeSet(set, content, coded);
    if (mode == "long-range") {
      MeasureLongRange(set, content, coded, rounds);
    } else {
      for (int round = 0; round < rounds; ++round) mode == "long-range-decode" ? DecodeOnce(coded) : CopyOnce(content);
    }
  }
}

void SelfCheckBenchmark() {
  constexpr size_t kPayload = 512u << 20;
  const std::string path = kCache + "/package-512m.exe";
  // Image: a 4 KiB PE stub; then digest, item 1, one item holding the payload.
  const uint32_t imageSize = 4096;
  const uint64_t end = imageSize + 16 + 8 + 8 + kPayload;
  std::error_code error;
  if (std::filesystem::file_size(path, error) != end || error) {
    std::string image(imageSize, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    const uint16_t e = 128, sections = 1;
    const uint32_t rawSize = imageSize - 1024, rawOffset = 1024;
    std::memcpy(&image[60], &e, 2);
    std::memcpy(&image[e + 6], &sections, 2);
    std::memcpy(&image[e + 248 + 16], &rawSize, 4);
    std::memcpy(&image[e + 248 + 20], &rawOffset, 4);
    std::string header;
    const uint32_t fields[4] = {1, uint32_t(end), 2, uint32_t(kPayload)};
    header.append(reinterpret_cast<const char*>(fields), sizeof fields);
    std::string payload(kPayload, '\0');
    std::mt19937_64 random(7);
    for (size_t i = 0; i < kPayload; i += 8) {
      uint64_t value = random();
      std::memcpy(&payload[i], &value, 8);
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    EVP_DigestUpdate(context, header.data(), header.size());
    EVP_DigestUpdate(context, payload.data(), payload.size());
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << image;
    out.write(reinterpret_cast<const char*>(digest), 16);
    out << header << payload;
  }

  TTraceLog trace;
  TMachine machine(kCache + "/machine", trace);
  TDataFile dataFile(machine);
  dataFile.SetPath(ToWindowsPath(machine, path));
  double check = 1e9;
  double md5sum = 1e9;
  const std::string command = "md5sum " + path + " > /dev/null";
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::printf("md5sum failed\n");
    md5sum = std::min(md5sum, Seconds(start));
    dataFile.corrupt = false;
    start = Clock::now();
    VerifyPackage(dataFile, imageSize, int64_t(end));
    check = std::min(check, Seconds(start));
  }
  std::printf("self check: package %.0f MiB, verdict %s\n", double(end) / (1 << 20),
              dataFile.corrupt ? "CORRUPT" : "intact");
  std::printf("self check: md5sum %.3f s, self check %.3f s, ratio %.2f (goal <= 1.1)\n", md5sum, check,
              check / md5sum);
}

}  // namespace

// Without an argument both measurements run; "long-range" or "self-check" runs
// one ("long-range-decode" and "long-range-copy" [set]: see LongRangeBenchmark).
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  std::filesystem::create_directories(kCache);
  try {
    if (only.empty() || only.starts_with("long-range"))
      LongRangeBenchmark(only.empty() ? "long-range" : only, argc > 2 ? argv[2] : "");
    if (only.empty() || only == "self-check") SelfCheckBenchmark();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "benchmark failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
