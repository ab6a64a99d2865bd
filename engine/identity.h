// The product's identity on the machine: who publishes what setup installs
// and the registry key every installation is filed under.
#pragma once

namespace velmora {

inline constexpr char kPublisher[] = "Brantwell Inc.";
// Below HKEY_LOCAL_MACHINE; one subkey per published product name.
inline constexpr char kMakerKey[] = "\\SOFTWARE\\Velmora\\";

}  // namespace velmora
