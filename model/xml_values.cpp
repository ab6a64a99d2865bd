/*
 * Turns the text of XML elements and attributes into strings, integers and booleans. The readers
 * answer an absent node, child or attribute with an empty string or false, so callers can chain
 * them without checks. The converters are strict instead: text that does not parse as a whole goes
 * to ThrowXmlValueError, which adds the node's path to the message.
 */
#include "model/xml_values.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace velmora {
namespace {

std::string TextOf(const pugi::xml_node& element) {
  std::string text;
  // Only direct children count, so text inside nested elements stays out; pieces split by a
  // comment or a CDATA section are joined in document order.
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  // Blanks decide only whether there is a value at all; around real text they are kept, and the
  // converters trim them later.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  return text;
}

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Keeps error messages readable when the offending value is huge.
std::string Shortened(const std::string& text) {
  constexpr size_t kLimit = 80;
  return text.size() <= kLimit ? text : text.substr(0, kLimit) + "...";
}

}  // namespace

std::string ChildValue(const pugi::xml_node& node, const char* name) {
  if (!node) return {};
  return TextOf(node.child(name));
}

std::string LocalizedChildValue(const pugi::xml_node& node, const char* name, int32_t language) {
  if (!node) return {};
  pugi::xml_node localization = node.child((std::string(name) + "Localization").c_str());
  if (localization) {
    // Language 1033 is looked up as the child "l1033".
    std::string value = ChildValue(localization, Format("l%d", language).c_str());
    if (!value.empty()) return value;
  }
  return ChildValue(node, name);
}

std::string AttributeValue(const pugi::xml_node& node, const char* name) {
  if (!node) return {};
  pugi::xml_attribute attribute = node.attribute(name);
  return attribute ? std::string(attribute.value()) : std::string();
}

bool AttributeIsTrue(const pugi::xml_node& node, const char* name) {
  return SameTextAscii(AttributeValue(node, name), "true");
}

bool ChildIsTrue(const pugi::xml_node& node, const char* name) { return ChildValue(node, name) == "true"; }

std::string NodePath(const pugi::xml_node& node) {
  std::vector<std::string> parts;
  // Climbs from the node to the root element and stops at the document node, which is not an
  // element. The parts are therefore collected innermost first and reversed below.
  for (pugi::xml_node current = node; current && current.type() == pugi::node_element; current = current.parent()) {
    int index = 1;
    bool hasSiblingsOfName = false;
    for (pugi::xml_node sibling = current.previous_sibling(current.name()); sibling;
         sibling = sibling.previous_sibling(current.name()))
      ++index;
    // A first element gets its index only when a later sibling shares its name: the first of two
    // Product elements reads "Product[1]", a lone one "Product".
    hasSiblingsOfName = index > 1 || current.next_sibling(current.name());
    parts.push_back(hasSiblingsOfName ? Format("%s[%d]", current.name(), index) : std::string(current.name()));
  }
  std::string path;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += "/" + *it;
  return path.empty() ? "/" : path;
}

bool TryParseInt32(const std::string& text, int32_t& value) {
  std::string trimmed = Trimmed(text);
  if (trimmed.empty()) return false;
  size_t digits = (trimmed[0] == '+' || trimmed[0] == '-') ? 1 : 0;
  // A lone sign has no digits to convert.
  if (digits == trimmed.size()) return false;
  for (size_t i = digits; i < trimmed.size(); ++i)
    if (trimmed[i] < '0' || trimmed[i] > '9') return false;
  errno = 0;
  long long parsed = std::strtoll(trimmed.c_str(), nullptr, 10);
  // The parse is done in 64 bits, so "2147483648" is caught by the range test and longer numbers
  // by ERANGE. On failure the caller's value stays untouched.
  if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

void ThrowXmlValueError(const pugi::xml_node& node, const std::string& what, const std::string& text,
                        const char* expected) {
  throw ESetupError(Format("Invalid value \"%s\" of %s in element %s: %s expected", Shortened(text).c_str(),
                           what.c_str(), NodePath(node).c_str(), expected));
}

int32_t XmlToInt(const std::string& text, const pugi::xml_node& node, const std::string& what) {
  int32_t value = 0;
  if (!TryParseInt32(text, value)) ThrowXmlValueError(node, what, text, "a decimal integer");
  return value;
}

bool XmlToVariantBool(const std::string& text, const pugi::xml_node& node, const std::string& what) {
  std::string trimmed = Trimmed(text);
  if (SameTextAscii(trimmed, "true")) return true;
  if (SameTextAscii(trimmed, "false")) return false;
  if (!trimmed.empty()) {
    char* end = nullptr;
    errno = 0;
    double number = std::strtod(trimmed.c_str(), &end);
    // The number must use up the whole text, and NaN, the one value unequal to itself, is refused.
    // "0.5" is true, "0" is false and "1x" is an error.
    if (end == trimmed.c_str() + trimmed.size() && errno != ERANGE && number == number) return number != 0;
  }
  ThrowXmlValueError(node, what, text, "a boolean");
}

}  // namespace velmora
