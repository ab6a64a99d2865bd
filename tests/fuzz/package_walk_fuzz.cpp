// The package walk on arbitrary setup files: the item list with nested and
// remote items, the self check, the stored descriptors and each data file's
// archive and file list. The seeds are packages of our builder; the first
// input byte says whether the rest follows a small PE image or is the whole
// file, and whether the archives are opened.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fuzz/fuzz_inputs.h"
#include "fuzz/fuzz_machine.h"
#include "package/package_connector.h"
#include "package/self_check.h"
#include "package/sevenzip.h"
#include "platform/machine/paths.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::sevenzip::RegisterPlugin(velmora::sevenzip::HostPluginImage);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  if (size == 0) return 0;
  fuzz::TFuzzMachine m;
  const std::string host = fuzz::ScratchFolder() + "/setup.exe";
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (data[0] & fuzz::kBehindSmallImage) out << fuzz::SmallPeImage();
    out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  TPackageConnector connector(m.machine);
  std::vector<TPackageBundle> bundles;
  connector.ConnectPackage(ToWindowsPath(m.machine, host), bundles);
  if (bundles.empty()) return 0;
  VerifyPackage(*bundles[0].dataFile, connector.ImageEnd(), connector.PackageEnd());
  for (TPackageBundle& bundle : bundles) {
    TDataFile& dataFile = *bundle.dataFile;
    try {
      dataFile.GetDescriptorXml();
      // Remote data files are downloaded before they are opened.
      if ((data[0] & fuzz::kOpenArchives) && dataFile.Kind() != dkRemote && dataFile.Connect(false))
        dataFile.Process();
    } catch (const ESetupError&) {
    }
  }
  return 0;
}
