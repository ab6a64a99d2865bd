// The base of every wizard page: a styled widget named after its class.
#pragma once

#include <QWidget>
#include <stdexcept>

class QBoxLayout;
class QVBoxLayout;

namespace velmora::wizard {

class Page : public QWidget {
  Q_OBJECT
 public:
  explicit Page(const char* name, QWidget* parent = nullptr);

 protected:
  // The page's main column with the shared margins.
  QVBoxLayout* column();

 private:
  QVBoxLayout* column_ = nullptr;
};

// A page that the controller may prepare only once.
class InvalidOperation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace velmora::wizard
