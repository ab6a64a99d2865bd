// A machine for one fuzz input: a fresh trace log (a log kept for the whole
// process would grow with every input) on a machine folder made once per
// process in a temporary folder, which is removed when the process exits.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/trace_log.h"
#include "platform/machine/machine.h"

namespace velmora::fuzz {

// A fresh folder below /tmp, removed at exit.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    std::string name = (std::filesystem::temp_directory_path() / "velmora-fuzz-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    return name;
  }();
  static const bool cleanup = std::atexit([] { std::filesystem::remove_all(ScratchFolder()); }) == 0;
  (void)cleanup;
  return folder;
}

struct TFuzzMachine {
  TTraceLog trace;
  TMachine machine{ScratchFolder() + "/machine", trace};
};

}  // namespace velmora::fuzz
