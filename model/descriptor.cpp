/*
 * Turns descriptor text into an XML document and the document into the bundle's values.
 * ParseDescriptorXml runs first; its root element then goes to LoadSetupDescriptor, which settles
 * the language, reads the product information, the tools and last the libraries. The agreement
 * text is read separately by LoadEulaTemplate, with a language the caller passes in.
 */
#include "model/descriptor.h"

#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "model/language.h"
#include "model/xml_values.h"

namespace velmora {

void ParseDescriptorXml(const std::string& text, pugi::xml_document& document) {
  pugi::xml_parse_result result = document.load_buffer(text.data(), text.size(), pugi::parse_default);
  if (!result)
    throw ESetupError(Format("The setup descriptor is not well-formed XML: %s at offset %lld", result.description(),
                             static_cast<long long>(result.offset)));
  if (!document.document_element()) throw ESetupError("The setup descriptor has no root element");
}

int32_t DescriptorLanguage(const pugi::xml_node& root, const TLanguageChoice& choice) {
  // Zero means the option was not given. When it is given, the Language attribute is not read at
  // all, so a bad value there goes unnoticed.
  if (choice.localeOption != 0) return choice.localeOption;
  std::string language = AttributeValue(root, "Language");
  if (!language.empty()) return XmlToInt(language, root, "attribute Language");
  return choice.userLanguage;
}

void LoadSetupDescriptor(const pugi::xml_node& root, const TLanguageChoice& choice, TSetupDescriptor& descriptor,
                         TProductInfo& bundleInfo, TLibraries& libraries, ILibraryFactory& factory, ITraceLog& trace) {
  // Settled first, because the product information and the libraries pick their localized texts by
  // it.
  descriptor.language = DescriptorLanguage(root, choice);

  trace.TraceWrite(tkPhaseBegin, "ProductInfo.LoadFromXML");
  bundleInfo.LoadFromXML(root.child("ProductInformation"), descriptor.language);
  // Both values must be in place before the libraries load: product entries read the language from
  // their owner while they are being loaded.
  libraries.suite = bundleInfo.suite;
  libraries.language = descriptor.language;
  bundleInfo.LogState(trace);
  trace.TraceWrite(tkPhaseEnd, "ProductInfo.LoadFromXML");

  // Only the exact text "true" counts; "True" or "1" gives false.
  descriptor.full = AttributeValue(root, "Full") == "true";
  pugi::xml_attribute fileCount = root.attribute("FileCount");
  if (!fileCount) throw ESetupError("Missing attribute FileCount in element " + NodePath(root));
  descriptor.fileCount = XmlToInt(fileCount.value(), root, "attribute FileCount");
  trace.TraceWriteF(tkValue, "FileCount=%d", descriptor.fileCount);

  // Loading into a descriptor that was filled before must not leave its old tools in the list.
  descriptor.customTools.clear();
  if (pugi::xml_node tools = root.child("CustomTools")) {
    for (pugi::xml_node node = tools.first_child(); node; node = node.next_sibling()) {
      // Child elements become tools whatever their name is; other nodes, such as text, are
      // skipped.
      if (node.type() != pugi::node_element) continue;
      auto tool = std::make_unique<TCustomTool>();
      tool->LoadFromAttributes(node);
      descriptor.customTools.push_back(std::move(tool));
    }
  }

  trace.TraceWrite(tkPhaseBegin, "Libraries.LoadFromXML");
  try {
    libraries.LoadFromXML(root.child("Products"), factory);
  } catch (const EUnknownLibrary& error) {
    trace.TraceWriteF(tkValue, "SubProducts of \"%s\" name \"%s\", which is no product", error.parent.c_str(),
                      error.name.c_str());
    throw;
  }
  trace.TraceWriteF(tkPhaseEnd, "Libraries.LoadFromXML  %d loaded", static_cast<int>(libraries.Count()));
}

}  // namespace velmora

namespace velmora {

bool LoadEulaTemplate(const pugi::xml_node& root, int32_t language, std::vector<std::string>& lines, ITraceLog& trace) {
  // Emptied before the text is looked up, so a failed call leaves no lines of an earlier one.
  lines.clear();
  std::string text = LocalizedChildValue(root, "Eula", language);
  if (text.empty()) {
    trace.TraceError("Cannot load EULA", 0);
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // A CR followed by LF is one line break. In "a\r\nb" the break is at 1 and the next line
    // starts at 3, giving "a" and "b". Two LFs in a row give an empty line between, while a break
    // at the very end adds no empty last line.
    start = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);
  }
  return true;
}

}  // namespace velmora
