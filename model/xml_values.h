// Reading values from descriptor XML nodes. Text values are the direct text
// (and CDATA) children of an element; whitespace-only text is not a value.
// The converters throw ESetupError naming the element, the attribute or child
// and the offending text.
#pragma once

#include <cstdint>
#include <string>

#include <pugixml.hpp>

namespace velmora {

// Text of the first child element called `name`; empty when there is none.
std::string ChildValue(const pugi::xml_node& node, const char* name);
// The child `name` + "Localization" holds one child per language, "l" + the
// language identifier in decimal; an empty or missing entry falls back to
// ChildValue(node, name).
std::string LocalizedChildValue(const pugi::xml_node& node, const char* name, int32_t language);
// The attribute's text, empty when the node or the attribute is missing.
std::string AttributeValue(const pugi::xml_node& node, const char* name);
// AttributeValue equals "true" ignoring case.
bool AttributeIsTrue(const pugi::xml_node& node, const char* name);
// Exactly "true" (case-sensitive): the booleans of ProductInformation.
bool ChildIsTrue(const pugi::xml_node& node, const char* name);

// A readable location of the node for error messages, e.g.
// "/Setup/Products/Product[2]".
std::string NodePath(const pugi::xml_node& node);

// Decimal 32-bit integer (optional sign, surrounding blanks allowed).
bool TryParseInt32(const std::string& text, int32_t& value);

// Converts `text`, read from `what` ("attribute FileCount", "element SortIndex")
// of `node`, or throws ESetupError naming all three.
int32_t XmlToInt(const std::string& text, const pugi::xml_node& node, const std::string& what);
// Variant boolean conversion: "true"/"false" in any case, or a number
// (non-zero is true).
bool XmlToVariantBool(const std::string& text, const pugi::xml_node& node, const std::string& what);
// Throws the conversion error for `what` of `node`.
[[noreturn]] void ThrowXmlValueError(const pugi::xml_node& node, const std::string& what, const std::string& text,
                                     const char* expected);

}  // namespace velmora
