// Conversions between Qt values and the interface header's BSTRs and arrays,
// with owners that free them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "ui_bridge/transfer_interfaces.h"

namespace velmora::wizard {

namespace ui = velmora::ui;

// Owns a BSTR; frees it at the end of the scope.
class OwnedBstr {
 public:
  OwnedBstr() = default;
  explicit OwnedBstr(const QString& text);
  ~OwnedBstr() { ui::SysFreeString(value_); }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;

  ui::BSTR get() const { return value_; }
  ui::BSTR* out();  // frees the current string; for out-parameters
  QString text() const;

 private:
  ui::BSTR value_ = nullptr;
};

// Owns a SAFEARRAY; destroys it at the end of the scope.
class OwnedArray {
 public:
  OwnedArray() = default;
  explicit OwnedArray(const QStringList& strings);
  ~OwnedArray() { ui::SafeArrayDestroy(value_); }
  OwnedArray(const OwnedArray&) = delete;
  OwnedArray& operator=(const OwnedArray&) = delete;

  ui::SAFEARRAY* get() const { return value_; }
  ui::SAFEARRAY** out();  // destroys the current array; for out-parameters
  ui::SAFEARRAY** ref() { return &value_; }  // for ref parameters
  bool isNull() const { return value_ == nullptr; }
  QStringList strings() const;
  QByteArray bytes() const;

 private:
  ui::SAFEARRAY* value_ = nullptr;
};

QString FromBstr(const char16_t* text);
ui::BSTR ToBstr(const QString& text);
QStringList FromStringArray(const ui::SAFEARRAY* array);
ui::SAFEARRAY* ToStringArray(const QStringList& strings);
ui::SAFEARRAY* ToByteArray(const QByteArray& bytes);

}  // namespace velmora::wizard
