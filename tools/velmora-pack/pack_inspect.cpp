#include "tools/velmora-pack/pack_inspect.h"

#include <cstring>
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
    default:
      return "unknown";
  }
}

using TJson = nlohmann::ordered_json;

// One level of the package (the setup file, or a nested setup in it): the
// text report and the same facts as JSON, built in one walk.
void InspectLevel(TMachine& machine, const std::string& path, int64_t base, const std::string& indent,
                  const TInspectOptions& options, int depth, std::string& report, TJson& level) {
  const TImageKind kind = ImageKindAt(machine, path, base);
  const int32_t imageEnd = EndOfImage(machine, path, base);
  report += Format("%simage: %s, end %d\n", indent.c_str(), ImageKindName(kind), imageEnd);
  level["image"] = {{"kind", ImageKindName(kind)}, {"end", imageEnd}};
  level["items"] = TJson::array();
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
    TJson entry = {{"id", item.id}, {"name", ItemName(item.id)}, {"offset", item.offset}, {"size", item.size}};
    std::string text;
    if (item.id == itArchive || item.id == itRemoteArchive || item.id == itRemoteArchiveEdition) {
      ++bundle;
      archiveOffset = item.id == itArchive ? item.offset : -1;
    }
    if (bundle > 0 && item.id != itEmbeddedPackage && item.id != itEmbeddedPackageEdition) entry["bundle"] = bundle;
    if (item.id == itRemoteArchive || item.id == itRemoteArchiveEdition) {
      TRemoteItem remote;
      if (file.ReadTextAt(item.offset, item.size, text) && ParseRemoteItem(text, remote)) {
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
        entry["files"] = files;
      } catch (const ESetupError& error) {
        report += indent + "    " + error.what() + "\n";
        entry["error"] = error.what();
      }
    }
    if ((item.id == itEmbeddedPackage || item.id == itEmbeddedPackageEdition) && item.size >= 4 &&
        file.ReadTextAt(item.offset, 4, text)) {
      uint32_t nameLength;
      std::memcpy(&nameLength, text.data(), 4);
      if (nameLength <= item.size - 4 && file.ReadTextAt(item.offset + 4, nameLength, text) && depth < 8) {
        report += indent + "  nested setup \"" + text + "\":\n";
        TJson nested = {{"name", text}};
        InspectLevel(machine, path, item.offset + 4 + nameLength, indent + "    ", options, depth + 1, report, nested);
        entry["nested"] = nested;
      }
    }
    level["items"].push_back(entry);
  }
  if (!damage.empty()) report += indent + "damaged: " + damage + "\n";
  level["damage"] = damage.empty() ? TJson() : TJson(damage);
}

}  // namespace

std::string InspectPackage(TMachine& machine, const std::string& hostPath, const TInspectOptions& options) {
  const std::string path = ToWindowsPath(machine, std::filesystem::absolute(hostPath).string());
  if (!PackageFileExists(machine, path)) throw ESetupError("Cannot read " + hostPath);
  std::string report = "file: " + hostPath + "\n";
  TJson json = {{"file", hostPath}};
  InspectLevel(machine, path, 0, "", options, 0, report, json);

  const int32_t imageEnd = EndOfImage(machine, path, 0);
  int64_t packageEnd = 0;
  for (const TPackageItem& item : ReadPackageItems(machine, path, imageEnd, 0))
    if (item.id == itPayloadEnd) packageEnd = item.size;
  json["digest"] = nullptr;
  if (imageEnd > 0) {
    TDataFile probe(machine);
    probe.SetPath(path);
    VerifyPackage(probe, imageEnd, packageEnd);
    report += std::string("digest: ") + (probe.corrupt ? "corrupt" : "valid") + "\n";
    json["digest"] = probe.corrupt ? "corrupt" : "valid";
  }
  return options.json ? json.dump(2) + "\n" : report;
}

}  // namespace velmora
