// velmora-bench-package: the package library's own code, run alone for
// scripts/bench.sh.
//
//   long-range CONTENT-DIR CODED-FILE ROUNDS
//     Codes the folder's files as the builder does (one stream in name
//     order; the coded stream is kept in CODED-FILE and reused while it
//     exists), checks that decoding gives the stream back, then runs ROUNDS
//     interleaved rounds of a plain copy of the decoded bytes (fed in the
//     same pieces into an output buffer like the decoder's) and a decode of
//     the coded stream. Prints one line per round: "decode-seconds
//     memcpy-seconds".
//
//   long-range-side decode|copy CONTENT-DIR CODED-FILE ROUNDS
//     One side of the rounds above alone, so that whole commands can be
//     timed side by side: decode reads only the coded stream (which a
//     long-range run must have written), copy only the folder's files.
//
//   self-check SETUP-FILE
//     The package self check of a setup file as setup runs it: the package
//     walk finds the image end and the package end, then the digest is
//     checked. Exits 0 when the package is intact, 1 when it is corrupt, 2
//     when the file carries no package.
//
//   signature-check SETUP-FILE
//     The signature check of a setup file as setup runs it before anything
//     else, with the trusted roots of the machine VELMORA_MACHINE_ROOT
//     names. Exits 0 when the publisher is verified, 1 when the file was
//     changed after it was signed, 2 for any other verdict (printed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/trace_log.h"
#include "package/data_file.h"
#include "package/descriptor_encoder.h"
#include "package/long_range_encoder.h"
#include "package/long_range_reader.h"
#include "package/package_connector.h"
#include "package/self_check.h"
#include "package/setup_signature.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "tools/velmora-pack/pack_builder.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Keeps the decoder's output alive without copying it again: one byte per
// page is read, so the sink costs next to nothing.
class TTouchSink : public TStream {
 public:
  size_t Write(const void* data, size_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; i += 4096) sum_ += bytes[i];
    return count;
  }

 private:
  uint64_t sum_ = 0;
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
  explicit TCompareSink(const std::string& expected, bool& same) : expected_(expected), same_(same) { same_ = true; }
  ~TCompareSink() override { same_ = same_ && position_ == expected_.size(); }
  size_t Write(const void* data, size_t count) override {
    if (position_ + count > expected_.size() || std::memcmp(expected_.data() + position_, data, count) != 0)
      same_ = false;
    position_ += count;
    return count;
  }

 private:
  const std::string& expected_;
  bool& same_;
  size_t position_ = 0;
};

// Feeds a stream in 1 MiB pieces, as the archive extraction hands the
// decoded item over.
void Feed(TStream& stream, const std::string& bytes) {
  constexpr size_t kPiece = 1 << 20;
  for (size_t pos = 0; pos < bytes.size(); pos += kPiece) {
    size_t n = std::min(kPiece, bytes.size() - pos);
    if (stream.Write(bytes.data() + pos, n) != n) throw ESetupError("the stream refused its bytes");
  }
}

void Decode(const std::string& coded, std::unique_ptr<TStream> sink) {
  TSReader reader(std::move(sink));
  Feed(reader, coded);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ESetupError("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string CodedStream(const std::string& content, const std::string& codedPath) {
  if (std::filesystem::exists(codedPath)) return ReadWholeFile(codedPath);
  std::string coded = EncodeLongRange(content);
  std::ofstream out(codedPath + ".tmp", std::ios::binary | std::ios::trunc);
  out.write(coded.data(), std::streamsize(coded.size()));
  out.close();
  if (!out) throw ESetupError("cannot write " + codedPath);
  std::filesystem::rename(codedPath + ".tmp", codedPath);
  return coded;
}

int LongRange(const std::string& contentDir, const std::string& codedPath, int rounds) {
  const std::string content = CollectBundleContent(contentDir).contents;
  const std::string coded = CodedStream(content, codedPath);
  bool same = false;
  Decode(coded, std::make_unique<TCompareSink>(content, same));
  if (!same) {
    std::fprintf(stderr, "long-range: the decoded stream differs from the contents\n");
    return 1;
  }
  std::fprintf(stderr, "long-range: %.1f MiB of contents coded into %.1f MiB\n", double(content.size()) / (1 << 20),
               double(coded.size()) / (1 << 20));
  // The copy side is fed and drained as the decoder is: the same pieces, an
  // output buffer of the same kind, the same sink.
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    {
      TCopyStream copier(std::make_unique<TTouchSink>());
      Feed(copier, content);
    }
    const double copy = Seconds(start);
    start = Clock::now();
    Decode(coded, std::make_unique<TTouchSink>());
    std::printf("%.4f %.4f\n", Seconds(start), copy);
  }
  return 0;
}

int LongRangeSide(const std::string& side, const std::string& contentDir, const std::string& codedPath, int rounds) {
  if (side == "decode") {
    const std::string coded = ReadWholeFile(codedPath);
    for (int round = 0; round < rounds; ++round) Decode(coded, std::make_unique<TTouchSink>());
    return 0;
  }
  const std::string content = CollectBundleContent(contentDir).contents;
  for (int round = 0; round < rounds; ++round) {
    TCopyStream copier(std::make_unique<TTouchSink>());
    Feed(copier, content);
  }
  return 0;
}

int SelfCheck(const std::string& hostPath) {
  TTraceLog trace;
  TMachine machine(TMachine::DefaultRoot(), trace);
  const std::string path = ToWindowsPath(machine, std::filesystem::absolute(hostPath).string());
  TPackageConnector connector(machine);
  std::vector<TPackageBundle> bundles;
  connector.ConnectPackage(path, bundles);
  if (connector.ImageEnd() <= 0 || connector.PackageEnd() <= connector.ImageEnd()) {
    std::fprintf(stderr, "self-check: %s carries no package\n", hostPath.c_str());
    return 2;
  }
  TDataFile file(machine);
  file.SetPath(path);
  VerifyPackage(file, connector.ImageEnd(), connector.PackageEnd());
  return file.corrupt ? 1 : 0;
}

int SignatureCheck(const std::string& hostPath) {
  TTraceLog trace;
  TMachine machine(TMachine::DefaultRoot(), trace);
  const std::string path = ToWindowsPath(machine, std::filesystem::absolute(hostPath).string());
  const TSignatureVerdict verdict = VerifySetupSignature(machine, path, static_cast<int64_t>(std::time(nullptr)));
  if (verdict.Verified()) return 0;
  std::fprintf(stderr, "signature-check: %s: %s\n", SignatureStatusName(verdict.status), verdict.reason.c_str());
  return verdict.status == ssChanged ? 1 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "long-range") return LongRange(args[1], args[2], std::atoi(args[3].c_str()));
    if (args.size() == 5 && args[0] == "long-range-side" && (args[1] == "decode" || args[1] == "copy"))
      return LongRangeSide(args[1], args[2], args[3], std::atoi(args[4].c_str()));
    if (args.size() == 2 && args[0] == "self-check") return SelfCheck(args[1]);
    if (args.size() == 2 && args[0] == "signature-check") return SignatureCheck(args[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora-bench-package: %s\n", error.what());
    return 3;
  }
  std::fprintf(stderr,
               "usage: velmora-bench-package long-range CONTENT-DIR CODED-FILE ROUNDS\n"
               "       velmora-bench-package long-range-side decode|copy CONTENT-DIR CODED-FILE ROUNDS\n"
               "       velmora-bench-package self-check SETUP-FILE\n"
               "       velmora-bench-package signature-check SETUP-FILE\n");
  return 2;
}
