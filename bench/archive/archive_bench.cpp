// Extracting one bundle to disk through TDataFile, against `7z x` of a plain
// LZMA2 + AES 7z archive of the same files made with the same plug-in.
// Prints wall times, their ratio (goal <= 1.15) and the peak memory of both,
// for the full bundle and for one an eighth of its size (peak memory must
// not grow with the archive size).
//
// Fixtures are generated once and kept under /tmp/velmora-bench-archive.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base/trace_log.h"
#include "package/archive_writer.h"
#include "package/data_file.h"
#include "package/descriptor_encoder.h"
#include "package/long_range_encoder.h"
#include "package/sevenzip.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "tools/velmora-pack/pack_builder.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

const std::string kBenchRoot = "/tmp/velmora-bench-archive";
// Prepare writes this many bytes before the archive and ExtractWithDataFile passes the same number
// as the offset. Cached bundles keep the old prefix, so delete them after changing it.
constexpr size_t kPrefix = 1 << 20;  // the archive sits behind a 1 MiB "image"
// Used both to make and to extract the peer archive; a cached archive made with another value
// would no longer open.
const char* const kPeerPassword = "BenchPassword-7zAES";

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Text-like and binary-like contents that compress as real suites do; every
// seventh file repeats an earlier one in another folder.
void GenerateTree(const fs::path& tree, uint64_t totalBytes) {
  // The fixed seed makes the generated contents repeatable, so a rebuilt fixture can be compared
  // with earlier runs.
  std::mt19937_64 random(42);
  std::vector<std::string> words;
  for (int i = 0; i < 4000; ++i) {
    std::string word;
    for (size_t k = 0, n = 3 + random() % 9; k < n; ++k) word += static_cast<char>('a' + random() % 26);
    words.push_back(word);
  }
  std::vector<std::string> made;
  uint64_t written = 0;
  for (size_t index = 0; written < totalBytes; ++index) {
    std::string bytes;
    // Indexes 6, 13, 20 and so on take the bytes of a file already made.
    if (index % 7 == 6 && !made.empty()) {
      bytes = made[random() % made.size()];
    } else {
      // Sizes run from 4,096 to 167,935 bytes.
      size_t size = 4096 + random() % (160 * 1024);
      bytes.reserve(size);
      bool text = index % 3 != 0;
      while (bytes.size() < size) {
        if (text) {
          // Cubing favours the low word numbers: a draw of 2000 gives 0.5 cubed times 4000, which
          // is word 500. The highest draw, 3999, gives 3997, so the index stays inside the list.
          bytes += words[static_cast<size_t>(std::pow(random() % 4000 / 4000.0, 3) * 4000)];
          bytes += random() % 12 == 0 ? "\r\n" : " ";
        } else {
          uint64_t value = random();
          // Of each eight bytes, three are random and five repeat one value from 0 to 7, which
          // leaves the compressor something to find.
          for (int k = 0; k < 8; ++k) bytes += static_cast<char>(k < 3 ? (value >> (8 * k)) & 0xFF : (value >> 40) & 7);
        }
      }
      bytes.resize(size);
      // Keeping only the first 200 contents limits the memory held for repeats.
      if (made.size() < 200) made.push_back(bytes);
    }
    written += bytes.size();
    // As 37 and 5 share no factor, the files cycle through 185 folders. The index in the name
    // keeps each path unique.
    WriteFile(tree / ("Folder" + std::to_string(index % 37)) / ("Sub" + std::to_string(index % 5)) /
                  ("file" + std::to_string(index) + (index % 3 ? ".cs" : ".dll")),
              bytes);
  }
}

struct TFixture {
  fs::path tree;
  fs::path package;     // kPrefix bytes, then the data archive
  fs::path descriptor;  // the stored descriptor that yields the key
  fs::path peer;        // plain 7z archive of the tree
  // Counted on disk by Prepare; ExtractWithDataFile compares its completed files with it.
  size_t files = 0;
};

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

// Builds only what is missing. Each part is marked or renamed into place last, so an interrupted
// run is not mistaken for a finished one.
TFixture Prepare(uint64_t sizeMiB) {
  TFixture fixture;
  fs::path base = fs::path(kBenchRoot) / (std::to_string(sizeMiB) + "MiB");
  fixture.tree = base / "tree";
  fixture.package = base / "bundle.pkg";
  fixture.descriptor = base / "descriptor";
  fixture.peer = base / "peer.7z";
  if (!fs::exists(base / "tree.done")) {
    // Without the marker the archives go too, since they might not match the tree about to be
    // generated.
    fs::remove_all(base);
    std::cerr << "generating " << sizeMiB << " MiB of files...\n";
    GenerateTree(fixture.tree, sizeMiB << 20);
    WriteFile(base / "tree.done", "");
  }
  for (auto& entry : fs::recursive_directory_iterator(fixture.tree)) fixture.files += entry.is_regular_file();
  if (!fs::exists(fixture.package)) {
    std::cerr << "building the bundle...\n";
    TBundleContent content = CollectBundleContent(fixture.tree.string());
    std::string coded = EncodeLongRange(content.contents);
    TDescriptorEncoding descriptor = EncodeDescriptor("<Setup Name=\"Bench\"><Product Name=\"Core\"/></Setup>");
    // The key comes from the stored descriptor, so descriptor and bundle belong together and must
    // be replaced together.
    auto keyBytes = DescriptorArchiveKey(descriptor.stored);
    TPasswordUnits key = PasswordUnitsFromBytes(keyBytes.data(), keyBytes.size());
    TTraceLog trace;
    std::string archive = WriteDataArchive({content.fileList, coded}, key, trace);
    // Written before the bundle gets its final name, so a bundle that exists has its descriptor
    // beside it.
    WriteFile(fixture.descriptor, descriptor.stored);
    WriteFile(base / "bundle.tmp", std::string(kPrefix, '\0') + archive);
    fs::rename(base / "bundle.tmp", fixture.package);
  }
  if (!fs::exists(fixture.peer)) {
    std::cerr << "building the 7z archive...\n";
    // Changing into the tree stores names relative to it, which the final diff in Compare relies
    // on. The paths are not quoted for the shell, so the root must contain no blanks.
    std::string command = "cd " + fixture.tree.string() + " && 7z a -bd -t7z -m0=lzma2 -mx=5 -mmt=1 -mhe=off -p" +
                          kPeerPassword + " " + (base / "peer.tmp.7z").string() + " . >/dev/null";
    if (RunCommand(command) != 0) throw std::runtime_error("7z a failed");
    fs::rename(base / "peer.tmp.7z", fixture.peer);
  }
  return fixture;
}

struct TMeasure {
  double seconds = 0;
  long peakKiB = 0;
  int exitCode = -1;
};

// Runs the body in a child process and measures it from the outside.
template <class Body>
TMeasure Measure(Body body) {
  // The clock starts before the fork, so process creation counts for both sides, and program start
  // as well for 7z.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  // _exit skips the exit handlers and stream buffers copied from the parent, so pending output is
  // not written twice.
  if (pid == 0) ::_exit(body());
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  TMeasure measure;
  measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux reports this peak in KiB, and wait4 gives it for this child rather than for all children
  // together.
  measure.peakKiB = usage.ru_maxrss;
  // A child ended by a signal gets -1, which Compare treats as a failure.
  measure.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return measure;
}

// Runs in the child process and returns its exit code: 0 for success, 1 for recorded errors, 2
// when connecting fails, 3 when the number of completed files is wrong.
int ExtractWithDataFile(const TFixture& fixture, const fs::path& root) {
  TTraceLog trace;
  TMachine machine(root.string(), trace);
  sevenzip::RegisterPlugin(sevenzip::HostPluginImage);
  std::ifstream in(fixture.descriptor, std::ios::binary);
  std::string descriptor((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TDataFile dataFile(machine);
  dataFile.SetPath(ToWindowsPath(machine, fixture.package.string()));
  dataFile.SetOffset(static_cast<int32_t>(kPrefix));
  dataFile.SetDescriptorText(descriptor);
  TExtractAllHandler handler("C:\\out");
  // Passed by address, so the handler must stay alive until processing is over.
  dataFile.SetFileHandler(&handler);
  if (!dataFile.Connect(true)) return 2;
  dataFile.Process();
  dataFile.Disconnect();
  if (trace.HasErrors()) {
    std::cerr << trace.GetErrorsText();
    return 1;
  }
  return handler.Completed().size() == fixture.files ? 0 : 3;
}

// On success 7z replaces this process, so the measured time and memory are its own. Only its
// standard output is discarded; error messages still appear.
int ExtractWith7z(const TFixture& fixture, const fs::path& output) {
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  std::string outputOption = "-o" + output.string();
  std::string password = std::string("-p") + kPeerPassword;
  ::execlp("7z", "7z", "x", "-y", "-bd", password.c_str(), outputOption.c_str(), fixture.peer.c_str(),
           static_cast<char*>(nullptr));
  // Reached only when 7z could not be started; 127 is the code shells use for that.
  return 127;
}

struct TResult {
  TMeasure ours;
  TMeasure peer;
};

// Runs both extractions in turn and keeps the fastest round of each side, so the two results may
// come from different rounds. At least one round is needed, because the diff at the end reads
// their output.
TResult Compare(const TFixture& fixture, int rounds) {
  fs::path machine = fs::path(kBenchRoot) / "machine";
  fs::path peerOut = fs::path(kBenchRoot) / "peer-out";
  TResult best;
  // A start value that the first real measurement replaces.
  best.ours.seconds = best.peer.seconds = 1e9;
  for (int round = 0; round < rounds; ++round) {
    // Old output is removed and pending writes are flushed before the clock starts, so neither is
    // charged to the extraction that follows.
    fs::remove_all(machine / "drive_c" / "out");
    ::sync();
    TMeasure ours = Measure([&] { return ExtractWithDataFile(fixture, machine); });
    fs::remove_all(peerOut);
    ::sync();
    TMeasure peer = Measure([&] { return ExtractWith7z(fixture, peerOut); });
    if (ours.exitCode != 0 || peer.exitCode != 0)
      throw std::runtime_error("extraction failed: data file " + std::to_string(ours.exitCode) + ", 7z " +
                               std::to_string(peer.exitCode));
    // The whole measurement is taken over, so the peak memory belongs to the fastest round and is
    // not the highest of all rounds.
    if (ours.seconds < best.ours.seconds) best.ours = ours;
    if (peer.seconds < best.peer.seconds) best.peer = peer;
  }
  // Both outputs hold the same files.
  if (RunCommand("diff -r -q " + (machine / "drive_c" / "out").string() + " " + peerOut.string() + " >/dev/null") != 0)
    throw std::runtime_error("the extracted trees differ");
  // Removed only after the diff; C:\out of the machine is this folder on the host.
  fs::remove_all(machine / "drive_c" / "out");
  fs::remove_all(peerOut);
  return best;
}

// File sizes are in units of 1,000,000 bytes, memory in MiB, and the data file size includes the
// prefix.
void Report(uint64_t sizeMiB, const TFixture& fixture, const TResult& result) {
  std::printf("bundle %llu MiB, %zu files, data file %.1f MB, 7z archive %.1f MB\n",
              static_cast<unsigned long long>(sizeMiB), fixture.files, fs::file_size(fixture.package) / 1e6,
              fs::file_size(fixture.peer) / 1e6);
  std::printf("  TDataFile: %.2f s, peak %.1f MiB\n", result.ours.seconds, result.ours.peakKiB / 1024.0);
  std::printf("  7z x     : %.2f s, peak %.1f MiB\n", result.peer.seconds, result.peer.peakKiB / 1024.0);
  // For example, 2.30 s against 2.00 s gives 1.150, which just meets the goal.
  std::printf("  ratio %.3f (goal <= 1.15)\n", result.ours.seconds / result.peer.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments are the full size in MiB and the number of rounds; the defaults compare 32 and
  // 256 MiB, two rounds each.
  uint64_t sizeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  try {
    // Integer division: a size below 8 gives 0 here and leaves the small fixture without files, so
    // pass 8 or more.
    TFixture small = Prepare(sizeMiB / 8);
    TFixture full = Prepare(sizeMiB);
    Report(sizeMiB / 8, small, Compare(small, rounds));
    Report(sizeMiB, full, Compare(full, rounds));
  } catch (const std::exception& error) {
    std::cerr << "benchmark failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
