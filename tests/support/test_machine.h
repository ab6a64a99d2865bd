// A fresh machine for one test: its own root in a temporary folder and its
// own trace log, so that tests of one program share nothing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/trace_log.h"
#include "platform/machine/machine.h"
#include "support/temp_dir.h"

namespace velmora::testing {

class TTestMachine {
 public:
  explicit TTestMachine(TTraceSettings settings = {}) : trace(settings), machine(dir.path() + "/machine", trace) {}

  // True when a line of the trace contains the text.
  bool TraceHas(const std::string& text) const {
    for (const std::string& line : trace.TraceLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir dir;
  TTraceLog trace;
  TMachine machine;
};

// A test fixture with a fresh machine.
class MachineTest : public ::testing::Test {
 protected:
  TTestMachine test_;
  TempDir& dir_ = test_.dir;
  TTraceLog& trace_ = test_.trace;
  TMachine& machine_ = test_.machine;
};

}  // namespace velmora::testing
