// File and shell helpers used by every step.
#pragma once

namespace velmora {

// True unless proven otherwise: false only when this process cannot write the
// machine's registry or drive C.
bool IsAdministrator();

}  // namespace velmora
