// A data file's file list and the cutting of its contents into the listed
// files, on arbitrary lists and contents: a name taken as safe stays below
// the destination folder, and the contents are cut exactly at the listed
// sizes whatever the pieces they arrive in.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fuzz/fuzz_inputs.h"
#include "fuzz/fuzz_machine.h"
#include "package/data_file.h"
#include "platform/machine/paths.h"

namespace {

using namespace velmora;

// Records the names it is offered and has nothing written.
class TRecordingHandler final : public IArchiveFileHandler {
 public:
  std::optional<TArchiveFileTarget> BeginArchiveFile(TDataFile&, const TArchiveFileEntry& entry) override {
    offered.push_back(entry.name);
    return std::nullopt;
  }
  // Only a file that was written ends.
  void EndArchiveFile(TDataFile&, const TArchiveFileEntry&, const TArchiveFileTarget&) override { std::abort(); }

  std::vector<std::string> offered;
};

void CheckStaysInside(const std::string& name) {
  const std::string destination = "C:\\Destination";
  std::string path;
  try {
    path = NormalizeWindowsPath(destination + "\\" + name);
  } catch (const EMachinePathError&) {
    return;  // refused: nothing is written
  }
  if (!path.starts_with(destination) || (path.size() > destination.size() && path[destination.size()] != '\\'))
    std::abort();
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::TFileListInput input =
      fuzz::SplitFileListInput(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<TArchiveFileEntry> files;
  try {
    files = ParseFileList(input.list);
  } catch (const ESetupError&) {
    return 0;
  }
  std::vector<std::string> safeNames;
  for (const TArchiveFileEntry& entry : files) {
    if (!IsSafeArchiveName(entry.name)) continue;
    CheckStaysInside(entry.name);
    safeNames.push_back(entry.name);
  }

  fuzz::TFuzzMachine m;
  TDataFile dataFile(m.machine);
  TRecordingHandler handler;
  dataFile.SetFileHandler(&handler);
  TFileSplitStream split(files, dataFile);
  for (size_t at = 0; at < input.contents.size(); at += input.piece) {
    const size_t count = std::min(input.piece, input.contents.size() - at);
    if (split.Write(input.contents.data() + at, count) != count) std::abort();
  }
  split.Finish();

  // Safe names are offered in list order; the refused ones fail.
  if (handler.offered.size() > safeNames.size() ||
      !std::equal(handler.offered.begin(), handler.offered.end(), safeNames.begin()))
    std::abort();
  const size_t completed = split.CompletedCount();
  if (completed > files.size()) std::abort();
  uint64_t completedBytes = 0, listedBytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    listedBytes = SaturatingAdd(listedBytes, files[i].size);
    if (i < completed) completedBytes = listedBytes;
  }
  const uint64_t total = input.contents.size();
  if (completedBytes > total) std::abort();
  if (split.ExcessBytes() > 0 && (completed != files.size() || listedBytes + split.ExcessBytes() != total))
    std::abort();
  if (listedBytes <= total && (completed != files.size() || split.ExcessBytes() != total - listedBytes)) std::abort();
  return 0;
}
