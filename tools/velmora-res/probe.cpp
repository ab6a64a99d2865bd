// velmora-res-probe: carries the same resource section as setup and uses the
// same loader; tests run a copy of it outside the build tree to show that
// the plug-in is mapped from the program's own resources.
//
//   velmora-res-probe ARCHIVE-FILE OFFSET DESCRIPTOR-FILE
//
// Prints where the plug-in is mapped from, then the archive's file list.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/trace_log.h"
#include "package/data_file.h"
#include "package/sevenzip.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: velmora-res-probe ARCHIVE-FILE OFFSET DESCRIPTOR-FILE\n";
    return 2;
  }
  velmora::TTraceLog trace;
  velmora::TMachine machine(velmora::TMachine::DefaultRoot(), trace);
  velmora::sevenzip::RegisterPlugin();
  if (!velmora::sevenzip::EnsurePluginLoaded(trace)) {
    std::cout << "plugin: not mapped\n";
    return 1;
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("velmora-lib-6") != std::string::npos || line.find("7z.so") != std::string::npos) {
      std::cout << "mapping: " << line.substr(line.find('/')) << "\n";
      break;
    }
  }
  std::ifstream descriptorFile(argv[3], std::ios::binary);
  std::ostringstream descriptor;
  descriptor << descriptorFile.rdbuf();
  try {
    auto files = velmora::ListDataFileNames(machine, velmora::ToWindowsPath(machine, argv[1]), std::stoll(argv[2]),
                                            descriptor.str());
    for (const auto& file : files) std::cout << "file: " << file.name << "," << file.size << "\n";
  } catch (const std::exception& error) {
    std::cout << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
