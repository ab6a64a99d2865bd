// The package walk, the item reader and the self check on arbitrary bytes
// behind a small PE image (or on arbitrary files when the first byte says so).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/trace_log.h"
#include "package/image.h"
#include "package/package_connector.h"
#include "package/self_check.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"

namespace {

std::string g_host;
std::string g_path;
velmora::TTraceLog g_trace;
velmora::TMachine* g_machine = nullptr;  // made once, lives until the fuzzer exits

std::string PeImage() {
  std::string image(1024, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  const uint16_t e = 128, sections = 1;
  std::memcpy(&image[60], &e, 2);
  std::memcpy(&image[e + 6], &sections, 2);
  const uint32_t rawSize = 512, rawOffset = 512;
  std::memcpy(&image[e + 248 + 16], &rawSize, 4);
  std::memcpy(&image[e + 248 + 20], &rawOffset, 4);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/velmora-walk-fuzz-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  g_machine = new velmora::TMachine(std::string(folder) + "/machine", g_trace);
  g_host = std::string(folder) + "/setup.exe";
  g_path = velmora::ToWindowsPath(*g_machine, g_host);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  if (size == 0) return 0;
  {
    std::ofstream out(g_host, std::ios::binary | std::ios::trunc);
    if (data[0] & 1) out << PeImage();
    out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  TPackageConnector connector(*g_machine);
  std::vector<TPackageBundle> bundles;
  connector.ConnectPackage(g_path, bundles);
  if (!bundles.empty()) {
    VerifyPackage(*bundles[0].dataFile, connector.ImageEnd(), connector.PackageEnd());
    try {
      bundles[0].dataFile->GetDescriptorXml();
    } catch (const std::exception&) {
    }
  }
  return 0;
}
