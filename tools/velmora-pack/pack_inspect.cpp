/*
 * Walks the package of a setup file and reports its image, items, digest state and signature.
 * InspectPackage converts the host path and starts InspectLevel, which lists one level's items and
 * calls itself for a setup nested inside an item. InspectPackage then checks the outer package's
 * digest and the signature. Text and JSON grow side by side from the same reads, so a new fact has
 * to be added to both; options.json only picks which one is returned. SignatureReport and
 * SignatureObject render the same verdict in the two forms.
 */
#include "tools/velmora-pack/pack_inspect.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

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

// An item and its edition variant share one name, so the report prints the numeric id beside it.
// An id without a case still gets a name, which lets the walk list it and go on.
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

using TJson = nlohmann::ordered_json;

// One level of the package (the setup file, or a nested setup in it): the
// text report and the same facts as JSON, built in one walk.
void InspectLevel(TMachine& machine, const std::string& path, int64_t base, const std::string& indent,
                  const TInspectOptions& options, int depth, std::string& report, TJson& level) {
  // base is the position in the file where this level's image starts: 0 for the outer setup,
  // further in for a nested one. The path stays the same at each depth, so a nested setup is read
  // in place and not extracted first.
  const TImageKind kind = ImageKindAt(machine, path, base);
  const int32_t imageEnd = EndOfImage(machine, path, base);
  report += Format("%simage: %s, end %d\n", indent.c_str(), ImageKindName(kind), imageEnd);
  level["image"] = {{"kind", ImageKindName(kind)}, {"end", imageEnd}};
  level["items"] = TJson::array();
  // Damage is collected here, not thrown, so the items that could be read are still listed; the
  // message follows them.
  std::string damage;
  const auto items = ReadPackageItems(machine, path, imageEnd, base, &damage);
  if (imageEnd == 0 || items.empty()) report += indent + "no package\n";
  TPackageFile file;
  file.Open(machine, path);
  // These two carry state from item to item: an archive item opens a bundle, and the items after
  // it belong to that bundle. Items 1, 2, 5, 2, 4, 5 are thus counted as none, 1, 1, 2, 2, 2.
  int bundle = 0;
  int64_t archiveOffset = -1;
  for (const TPackageItem& item : items) {
    report += Format("%sitem %u (%s): offset %lld, size %u\n", indent.c_str(), unsigned(item.id), ItemName(item.id),
                     static_cast<long long>(item.offset), item.size);
    // The ordered JSON type keeps members in the order they are added, so the members set below
    // appear in the output in the order of these steps.
    TJson entry = {{"id", item.id}, {"name", ItemName(item.id)}, {"offset", item.offset}, {"size", item.size}};
    std::string text;
    if (item.id == itArchive || item.id == itRemoteArchive || item.id == itRemoteArchiveEdition) {
      ++bundle;
      // A remote bundle's archive is not in this file. The -1 also drops the previous bundle's
      // offset, which would otherwise be paired with this bundle's descriptor when files are
      // listed.
      archiveOffset = item.id == itArchive ? item.offset : -1;
    }
    // Items before the first archive, such as item 1, get no bundle number. A nested setup gets
    // none even when it follows a bundle.
    if (bundle > 0 && item.id != itEmbeddedPackage && item.id != itEmbeddedPackageEdition) entry["bundle"] = bundle;
    if (item.id == itRemoteArchive || item.id == itRemoteArchiveEdition) {
      TRemoteItem remote;
      if (file.ReadTextAt(item.offset, item.size, text) && ParseRemoteItem(text, remote)) {
        // Built only to split the item's text into the address and the local name with the
        // installer's own rules.
        TRemoteDataFile described(machine, kRemoteChunkSize, {}, remote.totalSize, remote.text, remote.startOffset);
        report += Format("%s  remote: %s\n%s  local name: %s\n%s  %u bytes, archive at %u, %zu chunks\n",
                         indent.c_str(), described.Address().c_str(), indent.c_str(), described.LocalFileName().c_str(),
                         indent.c_str(), remote.totalSize, remote.startOffset, remote.digests.size());
        entry["remote"] = {{"address", described.Address()},
                           {"localName", described.LocalFileName()},
                           {"size", remote.totalSize},
                           {"archiveOffset", remote.startOffset},
                           {"chunks", remote.digests.size()}};
      } else {
        report += indent + "  remote: too short for its digests\n";
        entry["error"] = "too short for its digests";
      }
    }
    if (item.id == itSelectedLibrary && file.ReadTextAt(item.offset, item.size, text)) {
      report += indent + "  library: " + text + "\n";
      entry["library"] = text;
    }
    // A descriptor that cannot be decoded becomes an error on its own entry, and the walk goes on
    // to the next item.
    if (item.id == itDescriptor && options.descriptors && file.ReadTextAt(item.offset, item.size, text)) {
      report += Format("%s  descriptor of bundle %d:\n", indent.c_str(), bundle);
      try {
        std::string xml = DecodeDescriptor(text, false, true);
        report += xml + "\n";
        entry["descriptor"] = xml;
      } catch (const ESetupError& error) {
        report += indent + "  " + error.what() + "\n";
        entry["error"] = error.what();
      }
    }
    // Files are listed at the descriptor and not at the archive, because the listing needs both:
    // the archive's offset, remembered from the earlier item, and the descriptor. It gets the
    // item's raw bytes and not the decoded XML, so it works without options.descriptors.
    if (item.id == itDescriptor && options.files && archiveOffset >= 0 &&
        file.ReadTextAt(item.offset, item.size, text)) {
      report += Format("%s  files of bundle %d:\n", indent.c_str(), bundle);
      try {
        TJson files = TJson::array();
        for (const TArchiveFileEntry& archived : ListDataFileNames(machine, path, archiveOffset, text)) {
          report += Format("%s    %s (%llu bytes)\n", indent.c_str(), archived.name.c_str(),
                           static_cast<unsigned long long>(archived.size));
          files.push_back({{"name", archived.name}, {"size", archived.size}});
        }
        // Set only after the whole list was read. When the listing throws, the JSON entry has an
        // error and no files member.
        entry["files"] = files;
      } catch (const ESetupError& error) {
        report += indent + "    " + error.what() + "\n";
        // A descriptor that failed too keeps its message first.
        entry["error"] = entry.contains("error") ? entry["error"].get<std::string>() + "; " + error.what() : error.what();
      }
    }
    // A nested setup item is a 4-byte name length, the name, then the complete setup. The size
    // test comes first because the unsigned item.size - 4 below would wrap for a shorter item.
    if ((item.id == itEmbeddedPackage || item.id == itEmbeddedPackageEdition) && item.size >= 4 &&
        file.ReadTextAt(item.offset, 4, text)) {
      uint32_t nameLength;
      std::memcpy(&nameLength, text.data(), 4);
      // The length must fit in the item before the name is read. The outer level has depth 0, so
      // nested levels 1 to 8 are walked; a deeper one is still listed as an item, without its
      // contents.
      if (nameLength <= item.size - 4 && file.ReadTextAt(item.offset + 4, nameLength, text) && depth < 8) {
        report += indent + "  nested setup \"" + text + "\":\n";
        TJson nested = {{"name", text}};
        // The nested image starts right after the name: an item at offset 1000 with a 9-byte name
        // gives base 1013.
        InspectLevel(machine, path, item.offset + 4 + nameLength, indent + "    ", options, depth + 1, report, nested);
        entry["nested"] = nested;
      }
    }
    // The entry is copied into the array, so every member has to be set before this point.
    level["items"].push_back(entry);
  }
  if (!damage.empty()) report += indent + "damaged: " + damage + "\n";
  // Null, not a missing member, stands for no damage, so scripts find the member at each level.
  level["damage"] = damage.empty() ? TJson() : TJson(damage);
}

// Keys for scripts, kept apart from the wording of SignatureStatusName in the text report.
// Rewording that text is harmless, while changing a key here breaks readers of the JSON.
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

// Formats seconds since 1970 in UTC, whatever the host's time zone: 86400 gives
// 1970-01-02T00:00:00Z. A time that gmtime_r cannot convert gives an empty text.
std::string IsoTime(int64_t seconds) {
  const time_t value = static_cast<time_t>(seconds);
  struct tm parts {};
  char text[32] = "";
  if (gmtime_r(&value, &parts)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A digest or time that is absent becomes null and keeps its member, so the object has the same
// members for an unsigned file as for a signed one.
TJson SignatureObject(const TSignatureVerdict& verdict) {
  const TCmsCheck& cms = verdict.signature;
  TJson chain = TJson::array();
  for (const TCertificateFacts& certificate : cms.chain)
    chain.push_back({{"subject", certificate.subject},
                     {"issuer", certificate.issuer},
                     {"notBefore", IsoTime(certificate.notBefore)},
                     {"notAfter", IsoTime(certificate.notAfter)},
                     {"sha1", certificate.thumbprint},
                     {"selfIssued", certificate.selfIssued},
                     {"authority", certificate.authority}});
  return {{"status", StatusKey(verdict.status)},
          {"verified", verdict.Verified()},
          {"publisher", verdict.VerifiedPublisher()},
          {"reason", verdict.reason},
          {"packageEnd", verdict.packageEnd},
          {"digest", verdict.digest.empty() ? TJson() : TJson(verdict.digest)},
          {"signingTime", cms.signingTime ? TJson(IsoTime(*cms.signingTime)) : TJson()},
          {"timestamp", cms.timestampTime ? TJson{{"time", IsoTime(*cms.timestampTime)},
                                                  {"authority", cms.timestampAuthority}}
                                          : TJson()},
          {"timestampNotCounted", cms.timestampDetail},
          {"chain", chain}};
}

}  // namespace

std::string InspectPackage(TMachine& machine, const std::string& hostPath, const TInspectOptions& options) {
  const std::string path = ToWindowsPath(machine, std::filesystem::absolute(hostPath).string());
  // The message names the path as the caller gave it, not the converted one.
  if (!PackageFileExists(machine, path)) throw ESetupError("Cannot read " + hostPath);
  std::string report = "file: " + hostPath + "\n";
  TJson json = {{"file", hostPath}};
  InspectLevel(machine, path, 0, "", options, 0, report, json);

  // InspectLevel keeps its item list to itself, so the outer items are read again to find the
  // package end. For item 1 the size field holds that end offset and not a length of data.
  const int32_t imageEnd = EndOfImage(machine, path, 0);
  int64_t packageEnd = 0;
  for (const TPackageItem& item : ReadPackageItems(machine, path, imageEnd, 0))
    if (item.id == itPayloadEnd) packageEnd = item.size;
  // Set before the test so that a file without an image end still has the member, as null; the
  // text report then has no digest line.
  json["digest"] = nullptr;
  if (imageEnd > 0) {
    TDataFile probe(machine);
    probe.SetPath(path);
    // The result comes back in probe.corrupt. Only the outer package is checked here; nested
    // setups are listed without a digest state of their own.
    VerifyPackage(probe, imageEnd, packageEnd);
    report += std::string("digest: ") + (probe.corrupt ? "corrupt" : "valid") + "\n";
    json["digest"] = probe.corrupt ? "corrupt" : "valid";
  }
  const TSignatureVerdict signature = VerifySetupSignature(machine, path, static_cast<int64_t>(std::time(nullptr)));
  report += SignatureReport(signature);
  json["signature"] = SignatureObject(signature);
  return options.json ? json.dump(2) + "\n" : report;
}

// The verdict always takes the first line. A publisher is named there only when the verdict is
// verified; otherwise the line gives the status and its reason.
std::string SignatureReport(const TSignatureVerdict& verdict) {
  std::string report = "signature: ";
  if (verdict.Verified())
    report += "verified publisher: " + verdict.VerifiedPublisher() + "\n";
  else if (verdict.status == ssUnsigned)
    report += "none (Unknown publisher)\n";
  else
    report += std::string(SignatureStatusName(verdict.status)) + ": " + verdict.reason + "\n";
  // The signed range ends at the package end, because the signature block itself is appended after
  // it.
  if (!verdict.digest.empty())
    report += Format("  signed digest: SHA-256 of bytes 0 to %lld: %s\n", static_cast<long long>(verdict.packageEnd),
                     verdict.digest.c_str());
  const TCmsCheck& cms = verdict.signature;
  // Marked as claimed because the signer states this time itself, while the timestamp below comes
  // from an authority.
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

// One compact line without a line break at its end, unlike the indented report of InspectPackage.
std::string SignatureJson(const TSignatureVerdict& verdict) { return SignatureObject(verdict).dump(); }

}  // namespace velmora
