// velmora-pack inspect: what a setup file's package holds, read with the
// installer's own package code.
#pragma once

#include <string>

namespace velmora {

class TMachine;

struct TInspectOptions {
  bool descriptors = false;  // also print each bundle's decoded descriptor
  bool files = false;        // also list each bundle's archive file list
};

// The report for the setup file at a host path. Throws ESetupError when the
// file cannot be read.
std::string InspectPackage(TMachine& machine, const std::string& hostPath, const TInspectOptions& options = {});

}  // namespace velmora
