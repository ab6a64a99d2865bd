// The package walk on arbitrary setup files: the item list with nested and
// remote items, the self check, the stored descriptors and each data file's
// archive, file list and contents. The seeds are packages of our builder; the
// first input byte says whether the rest follows a small PE image or is the
// whole file, whether the archives are opened and whether their contents are
// decoded (fuzz_inputs.h).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fuzz/fuzz_inputs.h"
#include "fuzz/fuzz_machine.h"
#include "package/package_connector.h"
#include "package/self_check.h"
#include "package/sevenzip.h"
#include "platform/machine/paths.h"

namespace {

using namespace velmora;

// Declines every file, so the contents are decoded and cut but nothing is
// written; only names safe below a destination may be offered.
class TDecliningHandler final : public IArchiveFileHandler {
 public:
  std::optional<TArchiveFileTarget> BeginArchiveFile(TDataFile&, const TArchiveFileEntry& entry) override {
    if (!IsSafeArchiveName(entry.name)) std::abort();
    return std::nullopt;
  }
  // Only a file that was written ends.
  void EndArchiveFile(TDataFile&, const TArchiveFileEntry&, const TArchiveFileTarget&) override { std::abort(); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::sevenzip::RegisterPlugin(velmora::sevenzip::HostPluginImage);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::TFuzzMachine m;
  const std::string host = fuzz::ScratchFolder() + "/setup.exe";
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (data[0] & fuzz::kBehindSmallImage) out << fuzz::SmallPeImage();
    out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  TDecliningHandler handler;
  TPackageConnector connector(m.machine);
  std::vector<TPackageBundle> bundles;
  connector.ConnectPackage(ToWindowsPath(m.machine, host), bundles);
  if (bundles.empty()) return 0;
  VerifyPackage(*bundles[0].dataFile, connector.ImageEnd(), connector.PackageEnd());
  const bool extract = data[0] & fuzz::kExtractContents;
  for (TPackageBundle& bundle : bundles) {
    TDataFile& dataFile = *bundle.dataFile;
    dataFile.SetFileHandler(&handler);
    try {
      dataFile.GetDescriptorXml();
      // Remote data files are downloaded before they are opened.
      if ((data[0] & fuzz::kOpenArchives) && dataFile.Kind() != dkRemote && dataFile.Connect(extract))
        dataFile.Process();
    } catch (const ESetupError&) {
    }
  }
  return 0;
}
