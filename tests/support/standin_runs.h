// What the .NET tool stand-ins of a machine noted: the journal of their
// calls and their runs with start and end times.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velmora::testing {

// One run of a .NET tool stand-in, as it noted it in <root>/standin-runs.log.
struct TStandinRun {
  std::string tool;
  long long start = 0, end = 0;
  std::string arguments;
};

inline std::vector<TStandinRun> StandinRuns(const std::string& machineRoot) {
  std::vector<TStandinRun> runs;
  std::istringstream lines(ReadFileBytes(machineRoot + "/standin-runs.log"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    TStandinRun run;
    fields >> run.tool >> run.start >> run.end;
    std::getline(fields, run.arguments);
    if (!run.arguments.empty()) run.arguments.erase(0, 1);
    runs.push_back(run);
  }
  return runs;
}

// The most of the runs that were running at the same moment.
inline size_t MostRunningAtOnce(const std::vector<TStandinRun>& runs) {
  size_t most = 0;
  for (const TStandinRun& a : runs) {
    size_t running = 0;
    for (const TStandinRun& b : runs)
      if (b.start <= a.start && a.start < b.end) ++running;
    most = std::max(most, running);
  }
  return most;
}

// The lines of the machine's journal.
inline std::vector<std::string> JournalLines(const std::string& machineRoot) {
  std::vector<std::string> lines;
  std::istringstream text(ReadFileBytes(machineRoot + "/journal.log"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace velmora::testing
