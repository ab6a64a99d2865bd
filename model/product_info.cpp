#include "model/product_info.h"

#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "model/xml_values.h"

namespace velmora {
namespace {

// The trailing space is part of the prefix, as names are appended to it directly.
const char* const kVelmora = "Velmora ";
const char* const kUninstallRoot = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Keeps empty pieces, so "14." gives "14" and "", and an empty text gives one empty piece. The
// result therefore has at least one element.
std::vector<std::string> SplitParts(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Lines as a string list holds them: CR LF or LF ends a line, and a final line
// break adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // Steps over CR LF as one break, so "a\r\nb" gives two lines. A lone CR also ends a line, and
    // an empty line in the middle is kept.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

}  // namespace

// The result is compared with 131 and 132 to choose the naming scheme; text that does not parse
// gives 0 and so falls on the older side.
int32_t VersionNumberOf(const std::string& majorMinor) {
  std::string digits;
  for (char c : majorMinor)
    if (c != '.') digits += c;
  int32_t value = 0;
  return TryParseInt32(digits, value) ? value : 0;
}

void TProductInfo::SetVersion(const std::string& text) {
  // On a fresh object an empty text equals the stored one, so it passes without an error and
  // leaves all numbers at 0.
  if (text == fullVersion) return;
  fullVersion = text;
  major = minor = build = revision = 0;
  majorMinor.clear();
  std::vector<std::string> parts = SplitParts(text, '.');
  auto partValue = [&](size_t index) {
    int32_t value = 0;
    if (index >= parts.size() || !TryParseInt32(parts[index], value))
      throw ESetupError(Format("Invalid version \"%s\" in element Version: part %zu is %s", text.c_str(), index + 1,
                               index >= parts.size() ? "missing" : "not a number"));
    return value;
  };
  // Major and minor are required. Parsing them first also guarantees that parts[1] exists when the
  // two texts are joined below. "14.2.3" gives 14, 2, build 3 and revision 0; parts after the
  // fourth are ignored.
  major = partValue(0);
  minor = partValue(1);
  majorMinor = parts[0] + "." + parts[1];
  if (parts.size() > 2) build = partValue(2);
  if (parts.size() > 3) revision = partValue(3);
}

void TProductInfo::LoadFromXML(const pugi::xml_node& node, int32_t language) {
  publicName = ChildValue(node, "PublicName");
  shortName = ChildValue(node, "ShortName");
  if (shortName.empty()) shortName = publicName;
  comments = LocalizedChildValue(node, "Comments", language);
  beta = ChildIsTrue(node, "Beta");
  demosName = ChildValue(node, "DemosName");
  // The demos folder is made and removed whole below the demos folder.
  if (!demosName.empty() && !IsPlainFileName(demosName))
    throw ESetupError("DemosName \"" + demosName + "\" of " + NodePath(node) + " is not a folder name");
  std::string version = ChildValue(node, "Version");
  try {
    SetVersion(version);
  } catch (const ESetupError& e) {
    // SetVersion does not know the element it works for, so the node path is added here.
    throw ESetupError(std::string(e.what()) + " of " + NodePath(node));
  }
  vsRegistration = SplitAtEvery(ChildValue(node, "VSRegistration"), ';');
  dependences = SplitAtEvery(ChildValue(node, "Dependences"), ';');
  suite = ChildIsTrue(node, "Suite");
  displayVersion = ChildValue(node, "DisplayVersion");
  // Needs the version split above: "14.2.3" without a DisplayVersion gives "v14.2". This text can
  // become a registry subkey in BundleKey.
  if (displayVersion.empty() && !majorMinor.empty()) displayVersion = "v" + majorMinor;
  suppressAsmReg = ChildIsTrue(node, "SuppressAsmReg");
  singleMajor = ChildIsTrue(node, "SingleMajor");
  fakeSubProducts = ChildValue(node, "FakeSubProducts");
  std::string sortText = ChildValue(node, "SortIndex");
  // An absent index keeps the -1 default.
  if (!sortText.empty()) sortIndex = XmlToInt(sortText, node.child("SortIndex"), "the text");
  incompatibleProducts = ChildValue(node, "IncompatibleProducts");
  installUrl = ChildValue(node, "InstallUrl");
  uninstallUrl = ChildValue(node, "UninstallUrl");
  rootMenuName = ChildValue(node, "RootMenuName");

  // Without an Eula element the pointer stays null, so callers must test it.
  if (pugi::xml_node eulaNode = node.child("Eula")) {
    if (!eula) eula = std::make_unique<TEulaInfo>();
    eula->productName = ChildValue(eulaNode, "ProductName");
    eula->redistributable = SplitLines(ChildValue(eulaNode, "Redistributable"));
  }
  if (pugi::xml_node list = node.child("Prerequisites")) {
    for (pugi::xml_node item = list.first_child(); item; item = item.next_sibling()) {
      // Child elements count whatever their name; comments and text nodes are skipped.
      if (item.type() != pugi::node_element) continue;
      auto prerequisite = std::make_unique<TPrerequisite>();
      prerequisite->registryKey = ChildValue(item, "RegistryKey");
      prerequisite->warningText = ChildValue(item, "WarningText");
      prerequisites.push_back(std::move(prerequisite));
    }
  }
}

std::string TProductInfo::MissingPrerequisiteWarning(TMachine& machine) const {
  std::string warning;
  for (const auto& prerequisite : prerequisites)
    if (!prerequisite->IsPresent(machine) && !prerequisite->warningText.empty()) warning = prerequisite->warningText;
  return warning;
}

std::string TProductInfo::VSRegistrationText() const { return Join(vsRegistration, ";"); }

// Stops at the first missing key; a product without prerequisites passes.
bool TProductInfo::PrerequisitesPresent(TMachine& machine) const {
  for (const auto& prerequisite : prerequisites)
    if (!prerequisite->IsPresent(machine)) return false;
  return true;
}

void TProductInfo::LogState(ITraceLog& trace) const {
  trace.TraceWrite(tkStepBegin, "ProductInfo state:");
  trace.TraceWriteF(tkValue, "PublicName=%s FullVersion=%s DisplayVersion=%s", publicName.c_str(), fullVersion.c_str(),
                    displayVersion.c_str());
  trace.TraceWriteF(tkValue, "Suite=%s VSVersions=%s SuppressAsmReg=%s", BoolToYesNo(suite),
                    VSRegistrationText().c_str(), BoolToYesNo(suppressAsmReg));
  trace.TraceWrite(tkStepEnd, "");
}

TBundleAttributes::TBundleAttributes(const TProductInfo& info)
    : publishedName(info.publicName),
      displayVersion(info.displayVersion),
      versionNumber(info.VersionNumber()),
      rootMenuName(info.rootMenuName),
      singleMajor(info.singleMajor) {}

std::string TBundleAttributes::VersionDigits() const { return Format("%d.%d", versionNumber / 10, versionNumber % 10); }

bool TBundleAttributes::IsZentro131() const { return versionNumber == 131 && publishedName == "ZENTRO"; }

// From 132 on the folder name carries no version: product "X" gives "X" for 142, but "X 13.1" for
// 131.
std::string TBundleAttributes::DefaultFolderName() const {
  if (versionNumber >= 132) return publishedName;
  return publishedName + " " + VersionDigits();
}

// A root menu name replaces the whole title. Otherwise the version appears exactly once: 142
// appends it here, giving "Velmora X 14.2", while for 131 the folder name already ends in it.
std::string TBundleAttributes::DisplayTitle() const {
  if (!rootMenuName.empty()) return rootMenuName;
  if (versionNumber > 131) return kVelmora + DefaultFolderName() + " " + VersionDigits();
  return kVelmora + DefaultFolderName();
}

std::string TBundleAttributes::ProductRootKey() const { return "\\SOFTWARE\\Velmora\\" + publishedName + "\\"; }

// With singleMajor set, all versions share the product's root key; otherwise each display version
// has its own subkey.
std::string TBundleAttributes::BundleKey() const {
  if (singleMajor) return ProductRootKey();
  return ProductRootKey() + displayVersion + "\\";
}

// The first branch goes around DisplayTitle, so a root menu name does not affect the key. With
// singleMajor and 142 the key ends in "Velmora X\", without a version, and stays the same across
// later versions.
std::string TBundleAttributes::UninstallKey() const {
  if (singleMajor || IsZentro131()) return kUninstallRoot + std::string(kVelmora) + DefaultFolderName() + "\\";
  return kUninstallRoot + DisplayTitle() + "\\";
}

void TBundleAttributes::LogState(ITraceLog& trace) const {
  trace.TraceWrite(tkStepBegin, "Attributes:");
  trace.TraceWriteF(tkValue, "DisplayTitle=%s", DisplayTitle().c_str());
  trace.TraceWriteF(tkValue, "PublishedName=%s ", publishedName.c_str());
  trace.TraceWriteF(tkValue, "DefaultFolderName=%s", DefaultFolderName().c_str());
  trace.TraceWrite(tkStepEnd, "");
}

}  // namespace velmora
