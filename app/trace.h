// The trace log: every run keeps its trace in memory from the first line; it
// reaches a file once file logging is on (/DEBUG or TraceSetLogFile). Errors
// are traced and, when recorded, decide the quiet exit code.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum TTraceKind {
  tkHeader = 0,
  tkStepBegin = 1,
  tkStepEnd = 2,
  tkPhaseBegin = 3,
  tkPhaseEnd = 4,
  tkNote = 5,
  tkDetail = 6,
  tkError = 7,
  tkValue = 8,
};

// Error flags. Severity 0 (no flag) means the default flags: record.
enum : unsigned { efShow = 1, efRecord = 2 };

// Creates the debug file when /DEBUG was given. Called by the program entry
// right after the command line was parsed, before the first line is traced.
void TraceInitialize();

void TraceWrite(TTraceKind kind, std::string_view text);
void TraceWriteF(TTraceKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TraceError(std::string_view text, unsigned severity);
void ReportError(std::string_view text, unsigned flags);

bool HasErrors();
std::string GetErrorsText();
std::vector<std::string> RecordedErrors();
std::vector<std::string> TraceLines();

// Host paths. TraceSetLogFile switches file logging on and writes the whole
// trace so far to the file; TraceSaveTo only writes a copy.
void TraceSetLogFile(const std::string& path);
bool TraceSaveTo(const std::string& path);
bool TraceFileLogging();

const char* BoolToYesNo(bool value);

// The line as it is stored: the kind's format applied to the time stamp and text.
std::string FormatTraceLine(TTraceKind kind, std::string_view timeStamp, std::string_view text);
// The current local date and time in the user's short date and long time format.
std::string TraceTimeStamp();

// Shows a modal error box (caption "Error"). The UI module installs one; without
// it, the text goes to standard error.
using TMessageBoxHook = std::function<void(const std::string& caption, const std::string& text)>;
void SetMessageBoxHook(TMessageBoxHook hook);

}  // namespace velmora
