/*
 * Converts between the engine's UTF-8 strings and the interface's UTF-16 BSTRs and arrays. The
 * functions that build a BSTR or array return a new object the caller must free, which TBstr and
 * TSafeArray do in their destructors; the reading functions copy and leave their source untouched.
 */
#include "ui_bridge/abi_values.h"

#include <new>

#include "platform/utf16.h"

namespace velmora::ui {

BSTR ToBstr(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  BSTR result = SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
  if (!result) throw std::bad_alloc();
  return result;
}

std::string FromBstr(const char16_t* text) {
  if (!text) return {};
  // The length comes from the BSTR itself, not from a terminator, so embedded zeros survive and
  // the pointer must be a real BSTR.
  return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

SAFEARRAY* ToStringArray(const std::vector<std::string>& texts) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<uint32_t>(texts.size()));
  if (!array) throw std::bad_alloc();
  for (uint32_t i = 0; i < texts.size(); ++i) {
    const std::u16string wide = Utf8ToUtf16(texts[i]);
    if (Failed(SafeArraySetString(array, i, wide.data(), static_cast<uint32_t>(wide.size())))) {
      // No owner holds the array yet, so the partly filled one must be destroyed before throwing.
      SafeArrayDestroy(array);
      throw std::bad_alloc();
    }
  }
  return array;
}

std::vector<std::string> FromStringArray(const SAFEARRAY* array) {
  std::vector<std::string> texts;
  if (!array || array->vt != VT_BSTR) return texts;
  for (uint32_t i = 0; i < array->count; ++i) texts.push_back(FromBstr(SafeArrayStringAt(array, i)));
  return texts;
}

SAFEARRAY* ToByteArray(std::string_view bytes) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(bytes.size()));
  if (!array) throw std::bad_alloc();
  // An empty view may have a null data pointer, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(SafeArrayBytes(array), bytes.data(), bytes.size());
  return array;
}

std::string TSafeArray::bytes() const {
  if (!value_ || value_->vt != VT_UI1) return {};
  return std::string(reinterpret_cast<const char*>(SafeArrayBytes(value_)), value_->count);
}

}  // namespace velmora::ui
