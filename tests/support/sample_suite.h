// The sample suite of examples/components as the build makes it.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace velmora::testing {

// A file of the sample suite's content tree (a path below it), as the build
// compiled or copied it.
inline std::string SampleSuiteFile(const std::string& relative) {
  return ReadFileBytes(std::string(VELMORA_BUILD_DIR) + "/examples/components/content/" + relative);
}

// One of its assemblies with the build mark after the image: each build of
// a suite has bytes of its own and the same identity.
inline std::string BuiltSampleAssembly(const std::string& relative, const std::string& buildMark = "") {
  std::string image = SampleSuiteFile(relative);
  return buildMark.empty() ? image : image + std::string(1, '\0') + "build " + buildMark;
}

}  // namespace velmora::testing
