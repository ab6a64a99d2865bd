/*
 * Moves text, string lists and bytes between Qt types and the BSTRs and SAFEARRAYs of the
 * interface, in both directions. The free functions do the copying, and the two owner classes wrap
 * their results so a call's arguments and outputs are freed on every return path. A pointer
 * returned by a bare To... function belongs to the caller, who must free it or hand it on.
 */
#include "abi_text.h"

namespace velmora::wizard {

OwnedBstr::OwnedBstr(const QString& text) : value_(ToBstr(text)) {}

// The old string is freed and the pointer nulled first, so a callee that writes nothing leaves
// null, which text() reads as an empty string.
ui::BSTR* OwnedBstr::out() {
  ui::SysFreeString(value_);
  value_ = nullptr;
  return &value_;
}

QString OwnedBstr::text() const { return FromBstr(value_); }

OwnedArray::OwnedArray(const QStringList& strings) : value_(ToStringArray(strings)) {}

ui::SAFEARRAY** OwnedArray::out() {
  ui::SafeArrayDestroy(value_);
  value_ = nullptr;
  return &value_;
}

QStringList OwnedArray::strings() const { return FromStringArray(value_); }

// An array with another element type gives no bytes, because its data would be pointers and not
// raw content.
QByteArray OwnedArray::bytes() const {
  if (!value_ || value_->vt != ui::VT_UI1) return {};
  return QByteArray(static_cast<const char*>(value_->data), static_cast<qsizetype>(value_->count));
}

// The length comes from the BSTR itself and not from a terminator, so the argument must be a real
// BSTR or null.
QString FromBstr(const char16_t* text) {
  if (!text) return {};
  return QString::fromUtf16(text, static_cast<qsizetype>(ui::SysStringLen(text)));
}

ui::BSTR ToBstr(const QString& text) {
  return ui::SysAllocStringLen(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<uint32_t>(text.size()));
}

QStringList FromStringArray(const ui::SAFEARRAY* array) {
  QStringList strings;
  for (uint32_t i = 0; i < ui::SafeArrayCount(array); ++i) strings << FromBstr(ui::SafeArrayStringAt(array, i));
  return strings;
}

// Returns null when the array cannot be created, even for an empty list, so null and empty differ
// here.
ui::SAFEARRAY* ToStringArray(const QStringList& strings) {
  ui::SAFEARRAY* array = ui::SafeArrayCreateVector(ui::VT_BSTR, 0, static_cast<uint32_t>(strings.size()));
  if (!array) return nullptr;
  for (uint32_t i = 0; i < array->count; ++i) {
    const QString& text = strings[static_cast<qsizetype>(i)];
    ui::SafeArraySetString(array, i, reinterpret_cast<const char16_t*>(text.utf16()),
                           static_cast<uint32_t>(text.size()));
  }
  return array;
}

ui::SAFEARRAY* ToByteArray(const QByteArray& bytes) {
  ui::SAFEARRAY* array = ui::SafeArrayCreateVector(ui::VT_UI1, 0, static_cast<uint32_t>(bytes.size()));
  if (array && !bytes.isEmpty()) std::memcpy(array->data, bytes.constData(), static_cast<size_t>(bytes.size()));
  return array;
}

}  // namespace velmora::wizard
