// Reading a setup descriptor: the XML document carried for each bundle.
#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "model/custom_tool.h"
#include "model/language.h"
#include "model/library.h"
#include "model/product_info.h"

namespace velmora {

class ITraceLog;

// The bundle-level values of a descriptor besides the bundle's product
// information. The engine's bundle keeps them.
struct TSetupDescriptor {
  int32_t language = 0;
  bool full = false;
  int32_t fileCount = 0;
  std::vector<std::unique_ptr<TCustomTool>> customTools;
};

// Parses descriptor text. Throws ESetupError naming the position and the
// parser's reason when the text is not well-formed XML or has no root element.
void ParseDescriptorXml(const std::string& text, pugi::xml_document& document);

// Where the language of a descriptor's texts comes from besides the
// descriptor itself.
struct TLanguageChoice {
  int32_t localeOption = 0;                   // /LOCALE; 0 when not given
  int32_t userLanguage = kLanguageEnglishUS;  // the user's UI language
};

// The language of localized texts: /LOCALE, else the root's Language
// attribute, else the user's UI language.
int32_t DescriptorLanguage(const pugi::xml_node& root, const TLanguageChoice& choice);

// Loads the document element (named Setup) into the descriptor values, the
// bundle's product information and the library collection, creating the
// entries through the factory. Traces the load phases and the product
// information. Throws ESetupError naming the element, attribute and value of
// bad input.
void LoadSetupDescriptor(const pugi::xml_node& root, const TLanguageChoice& choice, TSetupDescriptor& descriptor,
                         TProductInfo& bundleInfo, TLibraries& libraries, ILibraryFactory& factory, ITraceLog& trace);

// The agreement text of the descriptor (EulaLocalization for the language,
// else Eula) as lines. An empty text is reported ("Cannot load EULA") and
// gives false.
bool LoadEulaTemplate(const pugi::xml_node& root, int32_t language, std::vector<std::string>& lines, ITraceLog& trace);

}  // namespace velmora
