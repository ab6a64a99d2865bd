// The steps of an operation as a table: each row has a name, a progress
// weight and an action, and runs over one bundle list. The counting pass
// only adds up the weights; the working pass runs the rows in order until
// the operation is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

class TBundleList;

// How a step shows in the trace log.
enum TStepTrace {
  stNone,    // not at all (the step traces what it does itself)
  stStep,    // step begin and end lines
  stPhase,   // phase begin and end lines
  stHeader,  // one header line, no action
};

struct TStep {
  std::string name;
  TStepTrace trace = stStep;
  // Added to the progress as the step begins (and to the maximum when counting).
  int32_t weight = 0;
  // Progress the step reports itself while it works: counted only.
  std::function<int32_t()> reported;
  // MiB the step downloads: counted only.
  std::function<int32_t()> download;
  std::function<void()> run;
  // The bundles the step works on.
  TBundleList* bundles = nullptr;
};

using TStepTable = std::vector<TStep>;

}  // namespace velmora
