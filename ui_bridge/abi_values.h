// The engine's UTF-8 texts and lists as the interface's BSTRs and arrays,
// with owners that free what they hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui_bridge/transfer_interfaces.h"

namespace velmora::ui {

// A new BSTR holding the text (an empty text gives an empty BSTR, not null).
// Throws std::bad_alloc when memory runs out.
BSTR ToBstr(std::string_view text);
// The UTF-8 text of a BSTR; null gives "".
std::string FromBstr(const char16_t* text);
// A new VT_BSTR array of the texts; throws std::bad_alloc when memory runs out.
SAFEARRAY* ToStringArray(const std::vector<std::string>& texts);
// The texts of a VT_BSTR array; null (or another element type) gives none.
std::vector<std::string> FromStringArray(const SAFEARRAY* array);
// A new VT_UI1 array of the bytes; throws std::bad_alloc when memory runs out.
SAFEARRAY* ToByteArray(std::string_view bytes);

// Owns a BSTR.
class TBstr {
 public:
  TBstr() = default;
  explicit TBstr(std::string_view text) : value_(ToBstr(text)) {}
  ~TBstr() { SysFreeString(value_); }
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;

  BSTR get() const { return value_; }
  // Frees the held string; for out-parameters.
  BSTR* out() {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
  }
  // For ref parameters: the callee replaces (and frees) what is held.
  BSTR* ref() { return &value_; }
  // Hands the string over to the caller.
  BSTR release() {
    BSTR text = value_;
    value_ = nullptr;
    return text;
  }
  std::string text() const { return FromBstr(value_); }

 private:
  BSTR value_ = nullptr;
};

// Owns a SAFEARRAY.
class TSafeArray {
 public:
  TSafeArray() = default;
  explicit TSafeArray(const std::vector<std::string>& texts) : value_(ToStringArray(texts)) {}
  ~TSafeArray() { SafeArrayDestroy(value_); }
  TSafeArray(const TSafeArray&) = delete;
  TSafeArray& operator=(const TSafeArray&) = delete;

  SAFEARRAY* get() const { return value_; }
  // Destroys the held array; for out-parameters.
  SAFEARRAY** out() {
    SafeArrayDestroy(value_);
    value_ = nullptr;
    return &value_;
  }
  // For ref parameters: the callee replaces (and frees) what is held.
  SAFEARRAY** ref() { return &value_; }
  // Hands the array over to the caller.
  SAFEARRAY* release() {
    SAFEARRAY* array = value_;
    value_ = nullptr;
    return array;
  }
  std::vector<std::string> texts() const { return FromStringArray(value_); }
  std::string bytes() const;

 private:
  SAFEARRAY* value_ = nullptr;
};

}  // namespace velmora::ui
