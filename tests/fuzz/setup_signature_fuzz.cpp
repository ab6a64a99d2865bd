// The signature check on arbitrary setup files and signatures, with a
// certificate of the input trusted or none: the block's location and
// checks, the digest, the CMS signature, the chain, the timestamp. The seeds
// are setup files our signer signed with certificates of the test PKI
// (fuzz_inputs.h has the input's layout).
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_inputs.h"
#include "fuzz/fuzz_machine.h"
#include "package/setup_signature.h"
#include "platform/machine/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  // One time for the whole run, so that an input gives the same verdict each time.
  static const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const fuzz::TTwoPartInput input =
      fuzz::SplitTwoPartInput(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::TFuzzMachine m;
  const std::string host = fuzz::ScratchFolder() + "/setup.exe";
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (input.flags & fuzz::kBehindSmallImage) out << fuzz::SmallPeImage();
    out.write(input.second.data(), std::streamsize(input.second.size()));
  }
  std::vector<std::string> trusted;
  if (!input.first.empty()) trusted.emplace_back(input.first);
  const TSignatureVerdict verdict = VerifySetupSignature(m.machine, ToWindowsPath(m.machine, host), trusted, now);
  // Only a verdict that holds names a publisher.
  if (!verdict.Verified() && !verdict.VerifiedPublisher().empty()) __builtin_trap();
  return 0;
}
