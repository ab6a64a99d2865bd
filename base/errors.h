// The program's standard exception: conditions that end an initialisation or
// an operation. The entry, the worker thread and the bridge catch it and
// report its message.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

class ESetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace velmora
