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

// The data of the package is damaged, although it reads as it was written
// (its digest may well be right): a stream that does not decode, or one that
// would take more memory than any package may use. It ends the operation that
// meets it; the place that found it has recorded why.
class EDamagedData : public ESetupError {
 public:
  using ESetupError::ESetupError;
};

}  // namespace velmora
