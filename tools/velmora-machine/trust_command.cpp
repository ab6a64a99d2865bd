// velmora-machine trust: the machine's trusted root certificates, which name
// the verified publishers of signed setup files.
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/text.h"
#include "machine_tool.h"
#include "platform/certificate_store.h"
#include "platform/machine/code_signing.h"
#include "platform/machine/registry.h"

namespace velmora {
namespace {

// The certificates of a PEM or DER file; false, said on standard error,
// when there are none.
bool ReadCertificateFile(const std::string& path, std::vector<TCertificateFacts>& certificates) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "velmora-machine trust: cannot read " << path << "\n";
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string error;
  if (ReadCertificates(bytes.str(), certificates, error)) return true;
  std::cerr << "velmora-machine trust: " << path << ": " << error << "\n";
  return false;
}

void PrintCertificate(const TCertificateFacts& certificate) {
  std::cout << certificate.thumbprint << "  " << EscapeControlCharacters(certificate.subject) << "\n    valid "
            << UtcTimeText(certificate.notBefore) << " to " << UtcTimeText(certificate.notAfter)
            << (certificate.selfIssued ? ", self-issued" : "") << (certificate.authority ? ", CA" : "") << "\n";
}

int Add(TMachine& machine, const std::string& path) {
  std::vector<TCertificateFacts> certificates;
  if (!ReadCertificateFile(path, certificates)) return 1;
  TCertificateStore store(machine);
  for (const TCertificateFacts& certificate : certificates) {
    store.Add(certificate);
    std::cout << "added ";
    PrintCertificate(certificate);
  }
  return 0;
}

// By a thumbprint, or by the certificates of a file.
int Remove(TMachine& machine, const std::string& what) {
  std::vector<std::string> thumbprints;
  std::vector<TCertificateFacts> certificates;
  if (IsThumbprint(what)) {
    thumbprints.push_back(what);
  } else {
    if (!ReadCertificateFile(what, certificates)) return 1;
    for (const TCertificateFacts& certificate : certificates) thumbprints.push_back(certificate.thumbprint);
  }
  TCertificateStore store(machine);
  int exitCode = 0;
  for (const std::string& thumbprint : thumbprints) {
    if (store.Remove(thumbprint)) {
      std::cout << "removed " << thumbprint << "\n";
    } else {
      std::cerr << "velmora-machine trust: " << thumbprint << " is not a trusted certificate of the machine\n";
      exitCode = 1;
    }
  }
  return exitCode;
}

int List(TMachine& machine) {
  const std::vector<TCertificateFacts> certificates = TCertificateStore(machine).Certificates();
  for (const TCertificateFacts& certificate : certificates) PrintCertificate(certificate);
  std::cout << "Number of certificates = " << certificates.size() << "\n";
  return 0;
}

}  // namespace

int TrustCommand(TMachine& machine, const TArguments& args) {
  try {
    if (args.size() == 2 && args[0] == "add") return Add(machine, args[1]);
    if (args.size() == 2 && args[0] == "remove") return Remove(machine, args[1]);
    if (args.size() == 1 && args[0] == "list") return List(machine);
  } catch (const ERegistryError& error) {
    std::cerr << "velmora-machine trust: " << error.what() << "\n";
    return 1;
  }
  std::cerr << "usage: velmora-machine trust add CERT.pem | remove CERT.pem|THUMBPRINT | list\n";
  return 2;
}

}  // namespace velmora
