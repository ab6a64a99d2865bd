/*
 * Checks that BindFunction finds a function by library and name and stores its address in a typed
 * pointer, and that a failed lookup returns false and leaves a trace line. Each test has its own
 * TTraceLog and compares only the end of its lines.
 */
#include "platform/dynamic_call.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/trace_log.h"

namespace velmora {
namespace {

// Whatever a line carries before the given text is ignored.
bool TraceHasLineEndingWith(const TTraceLog& trace, const std::string& text) {
  auto lines = trace.TraceLines();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(text); });
}

TEST(BindFunctionTest, FindsAFunctionOfALoadedLibrary) {
  TTraceLog trace;
  using TStrlen = size_t(const char*);
  TStrlen* length = nullptr;
  ASSERT_TRUE(BindFunction(trace, "libc.so.6", "strlen", length));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("abcd"), 4u);
}

TEST(BindFunctionTest, AMissingLibraryIsTracedWithItsErrorCode) {
  TTraceLog trace;
  // Starts as a non-null dummy that is never called, so the null check below proves that a failed
  // lookup clears the pointer.
  void (*function)() = reinterpret_cast<void (*)()>(1);
  EXPECT_FALSE(BindFunction(trace, "advapi32.dll", "CheckTokenMembership", function));
  EXPECT_EQ(function, nullptr);
  // 126 is the Windows code for a module that was not found.
  EXPECT_TRUE(TraceHasLineEndingWith(trace, "::: advapi32.dll loading failed - 126"));
}

TEST(BindFunctionTest, AMissingFunctionIsTracedByItsDisplayNameOrName) {
  TTraceLog trace;
  void (*function)() = nullptr;
  // The display name replaces the function's name in the trace; without one, the name itself is
  // written.
  EXPECT_FALSE(BindFunction(trace, "libc.so.6", "NoSuchFunctionHere", function, "the display name"));
  EXPECT_TRUE(TraceHasLineEndingWith(trace, "::: the display name address failed"));
  EXPECT_FALSE(BindFunction(trace, "libc.so.6", "NoSuchFunctionEither", function));
  EXPECT_TRUE(TraceHasLineEndingWith(trace, "::: NoSuchFunctionEither address failed"));
}

TEST(LogCallFailedTest, WritesTheNameAndCode) {
  TTraceLog trace;
  LogCallFailed(trace, "CheckTokenMembership", 5);
  EXPECT_TRUE(TraceHasLineEndingWith(trace, "::: CheckTokenMembership calling failed - 5"));
}

}  // namespace
}  // namespace velmora
