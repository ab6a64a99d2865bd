#include "tools/velmora-pack/pack_inspect.h"

#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/errors.h"
#include "base/text.h"
#include "package/data_file.h"
#include "package/descriptor.h"
#include "package/image.h"
#include "package/package_connector.h"
#include "package/package_file.h"
#include "package/self_check.h"
#include "package/setup_signature.h"
#include "platform/machine/paths.h"

namespace velmora {
namespace {

const char* ItemName(uint8_t id) {
  switch (id) {
    case itPayloadEnd:
      return "package end";
    case itArchive:
      return "data archive";
    case itSelectedLibrary:
      return "selected library";
    case itDescriptor:
      return "descriptor";
    case itRemoteArchive:
    case itRemoteArchiveEdition:
      return "remote data file";
    case itEmbeddedPackage:
    case itEmbeddedPackageEdition:
      return "nested setup";
    case itSignatureMark:
      return "signature mark";
    default:
      return "unknown";
  }
}

void InspectLevel(TMachine& machine, const std::string& path, int64_t base, const std::string& indent,
                  const TInspectOptions& options, int depth, std::string& report) {
  const TImageKind kind = ImageKindAt(machine, path, base);
  const int32_t imageEnd = EndOfImage(machine, path, base);
  report += Format("%simage: %s, end %d\n", indent.c_str(), ImageKindName(kind), imageEnd);
  std::string damage;
  const auto items = ReadPackageItems(machine, path, imageEnd, base, &damage);
  if (imageEnd == 0 || items.empty()) report += indent + "no package\n";
  TPackageFile file;
  file.Open(machine, path);
  int bundle = 0;
  int64_t archiveOffset = -1;
  for (const TPackageItem& item : items) {
    report += Format("%sitem %u (%s): offset %lld, size %u\n", indent.c_str(), unsigned(item.id), ItemName(item.id),
                     static_cast<long long>(item.offset), item.size);
    std::string text;
    if (item.id == itArchive || item.id == itRemoteArchive || item.id == itRemoteArchiveEdition) {
      ++bundle;
      archiveOffset = item.id == itArchive ? item.offset : -1;
    }
    if (item.id == itRemoteArchive || item.id == itRemoteArchiveEdition) {
      TRemoteItem remote;
      if (file.ReadTextAt(item.offset, item.size, text) && ParseRemoteItem(text, remote)) {
        TRemoteDataFile described(machine, kRemoteChunkSize, {}, remote.totalSize, remote.text, remote.startOffset);
        report += Format("%s  remote: %s\n%s  local name: %s\n%s  %u bytes, archive at %u, %zu chunks\n",
                         indent.c_str(), described.Address().c_str(), indent.c_str(),
                         described.LocalFileName().c_str(), indent.c_str(), remote.totalSize, remote.startOffset,
                         remote.digests.size());
      } else {
        report += indent + "  remote: too short for its digests\n";
      }
    }
    if (item.id == itSelectedLibrary && file.ReadTextAt(item.offset, item.size, text))
      report += indent + "  library: " + text + "\n";
    if (item.id == itDescriptor && options.descriptors && file.ReadTextAt(item.offset, item.size, text)) {
      report += Format("%s  descriptor of bundle %d:\n", indent.c_str(), bundle);
      try {
        report += DecodeDescriptor(text, false, true) + "\n";
      } catch (const ESetupError& error) {
        report += indent + "  " + error.what() + "\n";
      }
    }
    if (item.id == itDescriptor && options.files && archiveOffset >= 0 &&
        file.ReadTextAt(item.offset, item.size, text)) {
      report += Format("%s  files of bundle %d:\n", indent.c_str(), bundle);
      try {
        for (const TArchiveFileEntry& entry : ListDataFileNames(machine, path, archiveOffset, text))
          report += Format("%s    %s (%llu bytes)\n", indent.c_str(), entry.name.c_str(),
                           static_cast<unsigned long long>(entry.size));
      } catch (const ESetupError& error) {
        report += indent + "    " + error.what() + "\n";
      }
    }
    if ((item.id == itEmbeddedPackage || item.id == itEmbeddedPackageEdition) && item.size >= 4 &&
        file.ReadTextAt(item.offset, 4, text)) {
      uint32_t nameLength;
      std::memcpy(&nameLength, text.data(), 4);
      if (nameLength <= item.size - 4 && file.ReadTextAt(item.offset + 4, nameLength, text) && depth < 8) {
        report += indent + "  nested setup \"" + text + "\":\n";
        InspectLevel(machine, path, item.offset + 4 + nameLength, indent + "    ", options, depth + 1, report);
      }
    }
  }
  if (!damage.empty()) report += indent + "damaged: " + damage + "\n";
}

}  // namespace

std::string InspectPackage(TMachine& machine, const std::string& hostPath, const TInspectOptions& options) {
  const std::string path = ToWindowsPath(machine, std::filesystem::absolute(hostPath).string());
  if (!PackageFileExists(machine, path)) throw ESetupError("Cannot read " + hostPath);
  std::string report = "file: " + hostPath + "\n";
  InspectLevel(machine, path, 0, "", options, 0, report);

  const int32_t imageEnd = EndOfImage(machine, path, 0);
  int64_t packageEnd = 0;
  for (const TPackageItem& item : ReadPackageItems(machine, path, imageEnd, 0))
    if (item.id == itPayloadEnd) packageEnd = item.size;
  if (imageEnd > 0) {
    TDataFile probe(machine);
    probe.SetPath(path);
    VerifyPackage(probe, imageEnd, packageEnd);
    report += std::string("digest: ") + (probe.corrupt ? "corrupt" : "valid") + "\n";
  }
  report += SignatureReport(VerifySetupSignature(machine, path, static_cast<int64_t>(std::time(nullptr))));
  return report;
}

std::string SignatureReport(const TSignatureVerdict& verdict) {
  std::string report = "signature: ";
  if (verdict.Verified())
    report += "verified publisher: " + verdict.VerifiedPublisher() + "\n";
  else if (verdict.status == ssUnsigned)
    report += "none (Unknown publisher)\n";
  else
    report += std::string(SignatureStatusName(verdict.status)) + ": " + verdict.reason + "\n";
  if (!verdict.digest.empty())
    report += Format("  signed digest: SHA-256 of bytes 0 to %lld: %s\n", static_cast<long long>(verdict.packageEnd),
                     verdict.digest.c_str());
  const TCmsCheck& cms = verdict.signature;
  if (cms.signingTime) report += "  signing time (claimed): " + UtcTimeText(*cms.signingTime) + "\n";
  if (cms.timestampTime)
    report += "  timestamp: " + UtcTimeText(*cms.timestampTime) + " by " + cms.timestampAuthority + "\n";
  if (!cms.timestampDetail.empty()) report += "  timestamp not counted: " + cms.timestampDetail + "\n";
  for (const TCertificateFacts& certificate : cms.chain) {
    report += "  certificate: " + certificate.subject + "\n";
    report += "    issuer " + certificate.issuer + (certificate.selfIssued ? " (self-issued)" : "") + "\n";
    report += "    valid " + UtcTimeText(certificate.notBefore) + " to " + UtcTimeText(certificate.notAfter) + "\n";
    report += "    SHA-1 " + certificate.thumbprint + "\n";
  }
  return report;
}

namespace {

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\')
      out += std::string("\\") + char(c);
    else if (c < 0x20 || c == 0x7F)
      out += Format("\\u%04x", unsigned(c));
    else
      out += char(c);
  }
  return out + "\"";
}

std::string JsonTime(int64_t seconds) {
  const time_t value = static_cast<time_t>(seconds);
  struct tm parts {};
  char text[32] = "";
  if (gmtime_r(&value, &parts)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return JsonText(text);
}

const char* JsonBool(bool value) { return value ? "true" : "false"; }

const char* StatusKey(TSignatureStatus status) {
  switch (status) {
    case ssUnsigned:
      return "unsigned";
    case ssTrusted:
      return "trusted";
    case ssUnknownPublisher:
      return "unknown-publisher";
    case ssChanged:
      return "changed";
    case ssInvalidCertificate:
      return "invalid-certificate";
    case ssNotCheckable:
      return "not-checkable";
  }
  return "changed";
}

}  // namespace

std::string SignatureJson(const TSignatureVerdict& verdict) {
  const TCmsCheck& cms = verdict.signature;
  std::string json = "{\"status\": " + JsonText(StatusKey(verdict.status));
  json += std::string(", \"verified\": ") + JsonBool(verdict.Verified());
  json += ", \"publisher\": " + JsonText(verdict.VerifiedPublisher());
  json += ", \"reason\": " + JsonText(verdict.reason);
  json += Format(", \"packageEnd\": %lld", static_cast<long long>(verdict.packageEnd));
  json += ", \"digest\": " + (verdict.digest.empty() ? std::string("null") : JsonText(verdict.digest));
  json += ", \"signingTime\": " + (cms.signingTime ? JsonTime(*cms.signingTime) : std::string("null"));
  json += ", \"timestamp\": " + (cms.timestampTime ? "{\"time\": " + JsonTime(*cms.timestampTime) +
                                                        ", \"authority\": " + JsonText(cms.timestampAuthority) + "}"
                                                  : std::string("null"));
  json += ", \"timestampNotCounted\": " + JsonText(cms.timestampDetail);
  json += ", \"chain\": [";
  for (size_t i = 0; i < cms.chain.size(); ++i) {
    const TCertificateFacts& certificate = cms.chain[i];
    json += std::string(i ? ", " : "") + "{\"subject\": " + JsonText(certificate.subject) +
            ", \"issuer\": " + JsonText(certificate.issuer) + ", \"notBefore\": " + JsonTime(certificate.notBefore) +
            ", \"notAfter\": " + JsonTime(certificate.notAfter) + ", \"sha1\": " + JsonText(certificate.thumbprint) +
            ", \"selfIssued\": " + JsonBool(certificate.selfIssued) +
            ", \"authority\": " + JsonBool(certificate.authority) + "}";
  }
  return json + "]}";
}

}  // namespace velmora
