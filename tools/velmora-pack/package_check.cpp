/*
 * Checks a bundle's descriptor against the list of packed files and collects findings placed by
 * line and column. CheckBundle runs a TBundleCheck, which works in two stages over one shared
 * findings list. The first stage parses the XML and walks it from the root down to each entry of
 * Products, filling entries_ on the way. The second starts only when the first found no error: it
 * builds a TInstallPreview and compares what that would install with the content, matching
 * destinations to content files by index. Product, file and folder names are mostly compared
 * through FoldName, so that case does not matter.
 */
#include "tools/velmora-pack/package_check.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "base/errors.h"
#include "base/text.h"
#include "engine/bundle.h"
#include "engine/install_preview.h"
#include "model/bundle_paths.h"
#include "model/descriptor.h"
#include "model/xml_values.h"
#include "platform/machine/paths.h"
#include "platform/shell.h"

namespace velmora {
namespace {

// Serves only as advice in the message of CheckToolbox; the check itself looks at where files get
// installed, not at this source path.
constexpr const char* kToolboxCreatorSource = "Common\\Tools\\toolboxcreator.exe";

// The elements of ProductInformation that the installer reads as "true"
// compared exactly: any other text, "True" included, is false.
constexpr const char* kExactBooleans[] = {"Beta", "Suite", "SuppressAsmReg", "SingleMajor"};

// The 1-based line and column of byte offsets of a text.
class TTextPlaces {
 public:
  explicit TTextPlaces(const std::string& text) : text_(text) {
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') lineStarts_.push_back(i + 1);
  }
  void Place(size_t offset, int& line, int& column) const {
    // An offset past the end is pulled back to the end of the text, so that the column loop below
    // never reads beyond it.
    offset = std::min(offset, text_.size());
    // Finds the first line start beyond the offset; the one before it opens the line. Since the
    // first start is 0, which no offset lies below, next is never begin() and next - 1 is valid.
    auto next = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
    size_t start = *(next - 1);
    line = int(next - lineStarts_.begin());
    // Characters, not bytes: UTF-8 continuation bytes do not count.
    column = 1;
    // In "é<b>" the "<" is at byte offset 2 but gets column 2, because the second byte of "é" is
    // skipped.
    for (size_t i = start; i < offset; ++i)
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
  }

 private:
  // A reference, not a copy: the text must outlive this object.
  const std::string& text_;
  // Starts with 0 for the first line, before the constructor adds the start after each line feed.
  // The entries are ascending, which the binary search in Place needs.
  std::vector<size_t> lineStarts_{0};
};

// The content tree as the descriptor names it: without regard to case.
class TContentNames {
 public:
  explicit TContentNames(const std::vector<TContentFile>& files) {
    for (const TContentFile& file : files) folded_.insert(FoldName(file.name));
  }
  bool HasFile(const std::string& name) const { return folded_.count(FoldName(name)) > 0; }
  // A folder exists only through the files below it; an empty folder is not found. Trailing
  // backslashes of the name are ignored, and a name with nothing else left means the content root,
  // which exists as soon as there is one file.
  bool HasFolder(const std::string& name) const {
    std::string prefix = FoldName(name);
    while (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
    if (prefix.empty()) return !folded_.empty();
    // The closing backslash keeps "Lib" from matching a file in "Library\".
    prefix += '\\';
    // In a sorted set, the names that start with the prefix stand together from its lower bound
    // on, so looking at one element is enough.
    auto it = folded_.lower_bound(prefix);
    return it != folded_.end() && it->starts_with(prefix);
  }
  // Takes the file list as an argument because folded_ holds only the folded names, while the mask
  // is matched against the names as listed.
  bool HasMatch(const std::string& mask, const std::vector<TContentFile>& files) const {
    return std::any_of(files.begin(), files.end(), [&](const TContentFile& f) { return MatchesMask(f.name, mask); });
  }

 private:
  // Must stay an ordered set: HasFolder searches it by prefix.
  std::set<std::string> folded_;
};

// Compares two files block by block. A file that cannot be opened counts as different, so
// CheckCollisions then reports the pair instead of passing over it.
bool SameFileBytes(const std::string& hostA, const std::string& hostB) {
  std::ifstream a(hostA, std::ios::binary), b(hostB, std::ios::binary);
  if (!a || !b) return false;
  char x[65536], y[65536];
  while (true) {
    a.read(x, sizeof x);
    b.read(y, sizeof y);
    // The counts are compared first, so memcmp sees only bytes that both reads delivered.
    if (a.gcount() != b.gcount() || std::memcmp(x, y, size_t(a.gcount())) != 0) return false;
    // A read that falls short sets the stream's fail state, which ends the loop. Two equal files
    // of exactly 65536 bytes need a second round: it reads 0 bytes from both, and only then do
    // both streams fail and the result is true.
    if (!a || !b) return !a && !b;
  }
}

// Leaves out text, comments and other nodes that are not elements. A null node gives an empty
// list, so callers pass the result of child() without testing whether the element is there.
std::vector<pugi::xml_node> ElementChildren(const pugi::xml_node& node) {
  std::vector<pugi::xml_node> children;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) children.push_back(child);
  return children;
}

// Does one check of one bundle: Run is meant to be called once, since the findings and entries_
// gather in members that are not cleared. The machine and the input are held by reference and must
// live as long as the object.
class TBundleCheck {
 public:
  TBundleCheck(TMachine& machine, const TCheckInput& input)
      : machine_(machine), input_(input), places_(input.descriptorXml), content_(input.content) {}

  std::vector<TCheckFinding> Run() {
    // load_buffer parses a copy of its own, so the descriptor text stays unchanged and the node
    // offsets can be looked up in it through places_.
    pugi::xml_parse_result parsed =
        document_.load_buffer(input_.descriptorXml.data(), input_.descriptorXml.size(), pugi::parse_default);
    if (!parsed) {
      // Without a tree there is nothing more to check, so a parse error is the only finding. The
      // offset is signed in pugixml and is raised to 0 before the conversion to size_t.
      AddAt(fsError, size_t(std::max<ptrdiff_t>(parsed.offset, 0)),
            Format("the XML is not well-formed: %s", parsed.description()));
      return findings_;
    }
    root_ = document_.document_element();
    if (!root_) {
      findings_.push_back({fsError, 0, 0, "the descriptor has no root element"});
      return findings_;
    }
    CheckRoot();
    // The installation is worked out only from a descriptor the installer loads.
    if (!HasErrors(findings_)) CheckInstallation();
    return findings_;
  }

 private:
  // ---- findings ----

  void AddAt(TFindingSeverity severity, size_t offset, std::string message) {
    TCheckFinding finding{severity, 0, 0, std::move(message)};
    places_.Place(offset, finding.line, finding.column);
    findings_.push_back(std::move(finding));
  }
  void Add(TFindingSeverity severity, const pugi::xml_node& node, std::string message) {
    ptrdiff_t offset = node ? node.offset_debug() : -1;
    if (offset < 0) {
      findings_.push_back({severity, 0, 0, std::move(message)});
      return;
    }
    // The place of the "<" that opens the element.
    AddAt(severity, size_t(offset > 0 ? offset - 1 : 0), std::move(message));
  }
  void Error(const pugi::xml_node& node, std::string message) { Add(fsError, node, std::move(message)); }
  void Warning(const pugi::xml_node& node, std::string message) { Add(fsWarning, node, std::move(message)); }

  // ---- what the installer reads ----

  void CheckInteger(const pugi::xml_node& node, const char* what, const std::string& text) {
    int32_t value = 0;
    if (!TryParseInt32(text, value)) Error(node, Format("%s \"%s\" is not a decimal number", what, text.c_str()));
  }

  // A warning and not an error, because such a text still loads, only with the value false. An
  // empty or missing value is accepted silently.
  void CheckExactBoolean(const pugi::xml_node& node, const char* what, const std::string& text) {
    if (text.empty() || text == "true" || text == "false") return;
    Warning(node, Format("%s \"%s\" counts as false: only \"true\", in lower case, is true", what, text.c_str()));
  }

  void CheckRoot() {
    if (pugi::xml_attribute fileCount = root_.attribute("FileCount")) {
      CheckInteger(root_, "FileCount", fileCount.value());
      // Parsed a second time so that a text that is no number gets only the error of CheckInteger.
      // A negative count becomes a huge size_t and so is reported as a mismatch.
      int32_t count = 0;
      if (TryParseInt32(fileCount.value(), count) && size_t(count) != input_.content.size())
        Warning(root_, Format("FileCount is %d, but the content holds %zu files: the progress counts with FileCount",
                              count, input_.content.size()));
    } else {
      Error(root_, "Missing attribute FileCount in element " + NodePath(root_));
    }
    if (pugi::xml_attribute language = root_.attribute("Language"); language && *language.value())
      CheckInteger(root_, "Language", language.value());
    CheckExactBoolean(root_, "Full", AttributeValue(root_, "Full"));

    pugi::xml_node info = root_.child("ProductInformation");
    if (!info)
      Error(root_, "the descriptor has no ProductInformation: the bundle needs a PublicName and a Version");
    else
      CheckProductInformation(info, true);

    // The Eula is looked up in the language the descriptor names; the default user language is the
    // starting value for a descriptor without a Language attribute.
    int32_t language = TLanguageChoice{}.userLanguage;
    TryParseInt32(AttributeValue(root_, "Language"), language);
    if (LocalizedChildValue(root_, "Eula", language).empty())
      Error(root_.child("Eula") ? root_.child("Eula") : root_, "Cannot load EULA: the descriptor has no Eula text");
    CheckCustomTools(root_.child("CustomTools"));
    CheckProducts(root_.child("Products"));
  }

  // Used for the bundle itself and for each product. Only the bundle must have a Version; a
  // product may leave it out, but a version that is given has to be readable in both cases.
  void CheckProductInformation(const pugi::xml_node& info, bool bundle) {
    if (ChildValue(info, "PublicName").empty()) Error(info, "ProductInformation has no PublicName");
    const std::string version = ChildValue(info, "Version");
    if (version.empty() && bundle) {
      Error(info, "ProductInformation has no Version");
    } else if (!version.empty()) {
      try {
        // A throwaway object: SetVersion is called only to see whether it accepts the text, so the
        // check follows the same rules as the product model, and its own message becomes the
        // finding.
        TProductInfo probe;
        probe.SetVersion(version);
      } catch (const ESetupError& error) {
        Error(info.child("Version"), error.what());
      }
    }
    if (std::string sortIndex = ChildValue(info, "SortIndex"); !sortIndex.empty())
      CheckInteger(info.child("SortIndex"), "SortIndex", sortIndex);
    for (const char* name : kExactBooleans) CheckExactBoolean(info.child(name), name, ChildValue(info, name));
    if (std::string demos = ChildValue(info, "DemosName"); !demos.empty() && !IsPlainFileName(demos))
      Error(info.child("DemosName"), "DemosName \"" + demos + "\" is not a folder name");
    for (const pugi::xml_node& prerequisite : ElementChildren(info.child("Prerequisites"))) {
      std::string key = ChildValue(prerequisite, "RegistryKey");
      if (!key.starts_with("HKEY_LOCAL_MACHINE\\"))
        Warning(prerequisite, "Prerequisite RegistryKey \"" + key +
                                  "\" is never present: only keys below HKEY_LOCAL_MACHINE\\ are looked up");
    }
  }

  void CheckCustomTools(const pugi::xml_node& tools) {
    for (const pugi::xml_node& tool : ElementChildren(tools)) {
      std::string file = AttributeValue(tool, "File");
      // A tool without a File is accepted. The name is taken relative to Common\Tools\, so the
      // File "x.exe" must be packed as Common\Tools\x.exe.
      if (file.empty() || content_.HasFile("Common\\Tools\\" + file)) continue;
      Error(tool, Format("CustomTool \"%s\": its File \"%s\" is not in the content (Common\\Tools\\%s)",
                         AttributeValue(tool, "Name").c_str(), file.c_str(), file.c_str()));
    }
  }

  // Works in three passes: all names are collected first, then the names of the products, and only
  // then is each entry checked, because SubProducts and Dependences may name an entry that stands
  // further down.
  void CheckProducts(const pugi::xml_node& products) {
    std::vector<pugi::xml_node> entries = ElementChildren(products);
    if (entries.empty()) {
      Error(products ? products : root_, "the descriptor has no Products: there is nothing to install");
      return;
    }
    std::set<std::string> names;  // folded: products are found by name ignoring case
    for (const pugi::xml_node& entry : entries) {
      std::string name = AttributeValue(entry, "Name");
      if (name.empty()) {
        Error(entry, std::string(entry.name()) + " has no Name");
        continue;
      }
      // Names differing only in case, such as "Grid" and "GRID", are duplicates here, though
      // entries_ keeps both. That does no harm later: the error keeps CheckInstallation, where
      // entries_ is read, from running.
      if (!names.insert(FoldName(name)).second) Error(entry, "two entries of Products are named \"" + name + "\"");
      entries_[name] = entry;
    }
    // The names from other bundles are inserted as they come and must already be folded, as
    // DescriptorProductNames returns them; an unfolded name would not be found by the lookup in
    // CheckEntry.
    std::set<std::string> productNames(input_.otherProductNames.begin(), input_.otherProductNames.end());
    // An entry counts as a product only when it has ProductInformation; the others can be
    // SubProducts but not Dependences.
    for (const pugi::xml_node& entry : entries)
      if (entry.child("ProductInformation")) productNames.insert(FoldName(AttributeValue(entry, "Name")));
    for (const pugi::xml_node& entry : entries) CheckEntry(entry, names, productNames);
  }

  void CheckEntry(const pugi::xml_node& entry, const std::set<std::string>& names,
                  const std::set<std::string>& productNames) {
    const std::string name = AttributeValue(entry, "Name");
    if (pugi::xml_attribute toolbox = entry.attribute("AddToolBoxIcons")) {
      try {
        // Only the conversion matters here, for its exception; CheckToolbox converts the value
        // again when it needs the result.
        XmlToVariantBool(toolbox.value(), entry, "attribute AddToolBoxIcons");
      } catch (const ESetupError&) {
        Error(entry, Format("AddToolBoxIcons \"%s\" is neither true, false nor a number", toolbox.value()));
      }
    } else {
      Error(entry, "Missing attribute AddToolBoxIcons in element " + NodePath(entry));
    }
    if (pugi::xml_node info = entry.child("ProductInformation")) {
      CheckProductInformation(info, false);
      // Empty parts are skipped, so "A;;B;" names just A and B. A name may also belong to another
      // bundle of the package, unlike a SubProduct, which must be an entry of this descriptor.
      for (const std::string& dependence : SplitAtEvery(ChildValue(info, "Dependences"), ';'))
        if (!dependence.empty() && !productNames.count(FoldName(dependence)))
          Warning(info.child("Dependences"),
                  Format("Dependences of \"%s\" names \"%s\", which is no product of the package", name.c_str(),
                         dependence.c_str()));
    }
    for (const pugi::xml_node& sub : ElementChildren(entry.child("SubProducts"))) {
      std::string subName = AttributeValue(sub, "Name");
      if (!subName.empty() && !names.count(FoldName(subName)))
        Error(sub, Format("SubProduct \"%s\" of \"%s\" names no entry of Products", subName.c_str(), name.c_str()));
    }
    for (const pugi::xml_node& registration : ElementChildren(entry.child("Registrations"))) {
      if (AttributeValue(registration, "FileName").empty())
        Warning(registration, "Registration has no FileName: nothing is registered");
      std::string type = AttributeValue(registration, "RegistrationType");
      // An empty RegistrationType is left alone; only a text that maps to no kind is reported.
      if (!type.empty() && RegistrationKindOf(type) == rkNone)
        Warning(registration,
                "RegistrationType \"" + type + "\" is not a registration kind: the assembly is never registered");
    }
    for (const pugi::xml_node& item : ElementChildren(entry.child("Menu"))) CheckMenuItem(item);
    for (const pugi::xml_node& item : ElementChildren(entry.child("Mapping"))) CheckCopyItem(item, name);
  }

  void CheckMenuItem(const pugi::xml_node& node) {
    TMenuEntry entry;
    // Loaded through the model's own class, so that the target, folder and caption checked below
    // are the values the model reads and not a second reading of the attributes.
    entry.LoadFromAttributes(node);
    if (entry.target.empty()) {
      Error(node, "MenuItem has no Target");
      return;
    }
    // A shortcut may lead to a file or to a folder. A missing target does not end the check, so
    // one item can get this error and the one about its place.
    if (!content_.HasFile(entry.target) && !content_.HasFolder(entry.target))
      Error(node, "MenuItem Target \"" + entry.target + "\" is not in the content: the shortcut would lead nowhere");
    std::string caption = TBundlePaths::MenuCaption(entry);
    if (!StaysBelowItsFolder(entry.menuFolder) || !IsPlainFileName(caption))
      Error(node, Format("MenuItem \"%s\" is not placed: its MenuFolder \"%s\" or its name leaves the programs menu",
                         caption.c_str(), entry.menuFolder.c_str()));
  }

  void CheckCopyItem(const pugi::xml_node& node, const std::string& library) {
    TCopyItem item;
    item.LoadFromAttributes(node);
    if (item.source.empty()) {
      Error(node, "CopyItem has no Source");
      return;
    }
    // The Source is looked up in one of three ways: as a folder for a directory item, as a mask
    // that must match at least one file when it has wildcards, and otherwise as one exact file.
    if (item.isDirectory && !content_.HasFolder(item.source))
      Error(node, "CopyItem Source \"" + item.source + "\" is no folder of the content");
    else if (!item.isDirectory && !(HasWildcards(item.source) ? content_.HasMatch(item.source, input_.content)
                                                              : content_.HasFile(item.source)))
      Error(node, "CopyItem Source \"" + item.source + "\" is not in the content");
    // The template must belong to the core or the sources group of folders and must not climb out
    // of it. The flag is kept because it also chooses the ending of the message.
    bool named = TemplateInGroup(item.destTemplate, pgCore) || TemplateInGroup(item.destTemplate, pgSources);
    if (!named || !StaysBelowItsFolder(item.destTemplate))
      Error(node, Format("CopyItem %s of %s is not placed: its DestTemplate \"%s\" %s", item.source.c_str(),
                         library.c_str(), item.destTemplate.c_str(),
                         named ? "leaves the installation folders" : "names no installation folder"));
  }

  // ---- the installation of everything ----

  void CheckInstallation() {
    std::vector<std::string> names;
    // The order matters: the preview's destinations are read by the same index as input_.content,
    // in CheckCollisions and CheckUninstalledContent, so no name may be left out or moved here.
    for (const TContentFile& file : input_.content) names.push_back(file.name);
    std::unique_ptr<TInstallPreview> preview;
    // A descriptor that passed the first stage can still fail to load. That becomes a finding
    // instead of ending the program, and the checks below are skipped because they need the
    // preview.
    try {
      preview = std::make_unique<TInstallPreview>(machine_, root_, names);
    } catch (const std::exception& error) {
      Error(root_, std::string("the installer cannot load the descriptor: ") + error.what());
      return;
    }
    CheckMissingFiles(*preview);
    CheckMenuTargets(*preview);
    CheckToolbox(*preview);
    CheckRootProducts(*preview);
    CheckCollisions(*preview);
    CheckUninstalledContent(*preview);
  }

  // The registration element of a library's registration item, by position.
  pugi::xml_node RegistrationNode(const TLibrary& library, size_t index) {
    // Finds the entry by its name as written, then counts element children. This holds only while
    // the library keeps one registration for each element, in the same order. If nothing fits, the
    // null node leads to a finding without a place.
    auto entry = entries_.find(library.name);
    if (entry == entries_.end()) return {};
    std::vector<pugi::xml_node> nodes = ElementChildren(entry->second.child("Registrations"));
    return index < nodes.size() ? nodes[index] : pugi::xml_node();
  }

  // Traces each missing file back to the element that asks for it. Registrations are tried first,
  // then their satellite archives, and whatever is left is reported at the root element.
  void CheckMissingFiles(const TInstallPreview& preview) {
    std::set<std::string> missing;
    for (const std::string& source : preview.MissingFiles()) missing.insert(FoldName(source));
    if (missing.empty()) return;
    const TBundle& bundle = preview.Bundle();
    // Shared by all three steps, so a file is reported once, at the first element that asks for
    // it, even if several registrations name it.
    std::set<std::string> reported;
    for (size_t i = 0; i < bundle.libraries.Count(); ++i) {
      const TLibrary& library = bundle.libraries.Item(i);
      for (size_t r = 0; r < library.registrations.size(); ++r) {
        const TRegistrationItem& item = *library.registrations[r];
        const pugi::xml_node node = RegistrationNode(library, r);
        // The test for missing must come first: && then inserts only names that are really missing
        // into reported.
        if (missing.count(FoldName(item.fileName)) && reported.insert(FoldName(item.fileName)).second)
          Error(node, "Registration FileName \"" + item.fileName + "\" is not in the content");
        // The satellites are worked out by the library itself, from the item and its default
        // assembly folder, so the archive paths compared here are those the library derives.
        for (const TSatelliteExtraction& satellite :
             library.SatelliteExtractions(item, library.DefaultAssemblyFolder(item, *bundle.paths), *bundle.paths)) {
          if (!missing.count(FoldName(satellite.archivePath)) ||
              !reported.insert(FoldName(satellite.archivePath)).second)
            continue;
          Error(node, Format("Registration \"%s\" has the culture \"%s\" in Locales, but the content has no %s",
                             item.fileName.c_str(), satellite.culture.c_str(), satellite.archivePath.c_str()));
        }
      }
    }
    for (const std::string& source : preview.MissingFiles())
      if (reported.insert(FoldName(source)).second)
        Error(root_, "the installation asks for " + source + ", which is not in the content");
  }

  void CheckMenuTargets(const TInstallPreview& preview) {
    // CheckMenuItem has already made sure that the target is packed; what is asked here is whether
    // an extracted folder gives it a destination on the target machine.
    for (const auto& [name, entry] : entries_) {
      for (const pugi::xml_node& node : ElementChildren(entry.child("Menu"))) {
        std::string target = AttributeValue(node, "Target");
        if (preview.FolderMappingDestination(target).empty())
          Error(node, "MenuItem Target \"" + target +
                          "\" lies in no folder that a product extracts: setup skips the shortcut");
      }
    }
  }

  void CheckToolbox(const TInstallPreview& preview) {
    const std::string tool = FoldName(preview.Bundle().paths->ToolboxTool());
    // An empty destination means that the file is not installed. The tool counts as placed when
    // some file ends up at its path, whichever source it comes from.
    const std::vector<std::string>& destinations = preview.Destinations();
    bool placed = std::any_of(destinations.begin(), destinations.end(),
                              [&](const std::string& d) { return !d.empty() && FoldName(d) == tool; });
    if (placed) return;
    for (const auto& [name, entry] : entries_) {
      bool toolbox = false;
      try {
        // A value that does not convert was already reported by CheckEntry, so here it simply
        // leaves toolbox false.
        toolbox = XmlToVariantBool(AttributeValue(entry, "AddToolBoxIcons"), entry, "attribute AddToolBoxIcons");
      } catch (const ESetupError&) {
      }
      if (toolbox)
        Error(entry, "AddToolBoxIcons of \"" + name + "\" is true, but no packed file installs the toolbox creator: " +
                         "put it at " + kToolboxCreatorSource);
    }
  }

  void CheckRootProducts(const TInstallPreview& preview) {
    const TLibraries& libraries = preview.Bundle().libraries;
    // Collects the products that have no parent. One is the normal case; with two or more, only
    // the one RootProduct picks installs the common files, and the warning names them all.
    std::vector<std::string> tops;
    for (size_t i = 0; i < libraries.Count(); ++i) {
      const TLibrary& library = libraries.Item(i);
      if (library.IsProduct() && library.Parents().empty()) tops.push_back("\"" + library.name + "\"");
    }
    if (tops.size() < 2) return;
    const TLibrary* root = libraries.RootProduct();
    Warning(root_.child("Products"),
            Format("the products %s are in no other product's SubProducts: only \"%s\", the root product, installs "
                   "the bundle's common files (Common\\...); make one suite product list the others",
                   Join(tops, ", ").c_str(), root ? root->name.c_str() : ""));
  }

  void CheckCollisions(const TInstallPreview& preview) {
    const std::vector<std::string>& destinations = preview.Destinations();
    // Grouped by folded destination, because paths that differ only in case are the same file on
    // Windows.
    std::map<std::string, std::vector<size_t>> byDestination;
    for (size_t i = 0; i < destinations.size(); ++i)
      if (!destinations[i].empty()) byDestination[FoldName(destinations[i])].push_back(i);
    for (const auto& [folded, indexes] : byDestination) {
      if (indexes.size() < 2) continue;
      const TContentFile& first = input_.content[indexes[0]];
      // Each file is compared with the first of its group, not with every other one: of three
      // files for one place, at most two findings arise.
      for (size_t k = 1; k < indexes.size(); ++k) {
        const TContentFile& other = input_.content[indexes[k]];
        // Two identical files may share a destination, since it does not matter which is written
        // last. Comparing the sizes first avoids reading files that cannot be equal.
        if (first.size == other.size && SameFileBytes(first.hostPath, other.hostPath)) continue;
        Error(root_.child("Products"),
              Format("%s and %s are both installed as %s: one would overwrite the other", first.name.c_str(),
                     other.name.c_str(), destinations[indexes[0]].c_str()));
      }
    }
  }

  // Packed files that no product installs, a whole folder of them as one
  // finding.
  void CheckUninstalledContent(const TInstallPreview& preview) {
    const std::vector<std::string>& destinations = preview.Destinations();
    std::map<std::string, std::pair<size_t, size_t>> folders;  // folder -> (files, not installed)
    for (size_t i = 0; i < destinations.size(); ++i) {
      const std::string& name = input_.content[i].name;
      for (size_t slash = name.find('\\'); slash != std::string::npos; slash = name.find('\\', slash + 1)) {
        auto& counts = folders[name.substr(0, slash + 1)];
        ++counts.first;
        if (destinations[i].empty()) ++counts.second;
      }
    }
    auto wholeFolder = [&](const std::string& name) -> std::string {
      for (size_t slash = name.find('\\'); slash != std::string::npos; slash = name.find('\\', slash + 1)) {
        const auto& counts = folders[name.substr(0, slash + 1)];
        if (counts.first == counts.second) return name.substr(0, slash + 1);
      }
      return {};
    };
    std::set<std::string> reportedFolders;
    for (size_t i = 0; i < destinations.size(); ++i) {
      if (!destinations[i].empty()) continue;
      const std::string& name = input_.content[i].name;
      std::string folder = wholeFolder(name);
      if (folder.empty()) {
        // Single files are named one by one when their folder is partly installed; a folder's own
        // finding appears only for the first of its files.
        Warning(root_.child("Products"), name + " is packed, but no product installs it");
      } else if (reportedFolders.insert(folder).second) {
        size_t files = folders[folder].first;
        Warning(root_.child("Products"), Format("%s (%zu file%s) is packed, but no product installs it", folder.c_str(),
                                                files, files == 1 ? "" : "s"));
      }
    }
  }

  TMachine& machine_;
  const TCheckInput& input_;
  TTextPlaces places_;
  TContentNames content_;
  pugi::xml_document document_;
  // A handle into document_, like the nodes in entries_: they are valid only while the document
  // lives.
  pugi::xml_node root_;
  std::map<std::string, pugi::xml_node> entries_;  // by Name as written
  std::vector<TCheckFinding> findings_;
};

}  // namespace

std::vector<TCheckFinding> CheckBundle(TMachine& machine, const TCheckInput& input) {
  return TBundleCheck(machine, input).Run();
}

// Returns the names folded, ready to be used as otherProductNames of another bundle's check.
// Entries without ProductInformation are left out, as in CheckProducts.
std::vector<std::string> DescriptorProductNames(const std::string& descriptorXml) {
  pugi::xml_document document;
  std::vector<std::string> names;
  if (!document.load_buffer(descriptorXml.data(), descriptorXml.size())) return names;
  for (const pugi::xml_node& entry : ElementChildren(document.document_element().child("Products")))
    if (entry.child("ProductInformation")) names.push_back(FoldName(AttributeValue(entry, "Name")));
  return names;
}

// Warnings do not count, so a descriptor with warnings alone still goes on to the installation
// stage in Run.
bool HasErrors(const std::vector<TCheckFinding>& findings) {
  return std::any_of(findings.begin(), findings.end(), [](const TCheckFinding& f) { return f.severity == fsError; });
}

std::string FormatFinding(const std::string& descriptorName, const TCheckFinding& finding) {
  const char* severity = finding.severity == fsError ? "error" : "warning";
  if (finding.line == 0) return Format("%s: %s: %s", descriptorName.c_str(), severity, finding.message.c_str());
  return Format("%s:%d:%d: %s: %s", descriptorName.c_str(), finding.line, finding.column, severity,
                finding.message.c_str());
}

}  // namespace velmora
