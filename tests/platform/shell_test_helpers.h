// Helpers for the file, shell and runner tests: Windows files of a test
// machine written and read through their host paths, and the trace texts.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/trace_log.h"
#include "machine_test_helpers.h"
#include "platform/machine/paths.h"
#include "support/temp_dir.h"

namespace velmora::testing {

inline void PutFile(TMachine& machine, const std::string& windowsPath, const std::string& bytes) {
  WriteFileBytes(ToHostPath(machine, windowsPath), bytes);
}

inline std::string GetFile(TMachine& machine, const std::string& windowsPath) {
  return ReadFileBytes(ToHostPath(machine, windowsPath));
}

// A shell script stored under a Windows program name.
inline void WriteScript(TMachine& machine, const std::string& windowsPath, const std::string& body) {
  PutFile(machine, windowsPath, "#!/bin/sh\n" + body);
  ::chmod(ToHostPath(machine, windowsPath).c_str(), 0755);
}

// The trace lines written since `from`, as "V:<text>" for value lines and
// "D:<text>" for detail lines (time stamps cut off); other kinds are skipped.
inline std::vector<std::string> TraceTextsSince(const TTraceLog& trace, size_t from) {
  std::vector<std::string> texts;
  std::vector<std::string> lines = trace.TraceLines();
  for (size_t i = from; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (size_t at = line.find(" ::: "); at != std::string::npos)
      texts.push_back("V:" + line.substr(at + 5));
    else if (size_t at2 = line.find(" ... "); at2 != std::string::npos)
      texts.push_back("D:" + line.substr(at2 + 5));
  }
  return texts;
}

}  // namespace velmora::testing
