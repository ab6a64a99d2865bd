/*
 * Collects a run's trace lines and recorded errors in memory and passes them on to a file, to
 * listeners and to a message box. A line is stamped, escaped and stored first; only with file
 * logging on does it go to the file and then to the listeners. Switching to a file writes
 * everything stored so far, after which lines are appended one by one. One recursive lock guards
 * the shared state, since the public methods call each other. The files object and the listeners
 * are held as plain pointers, so they must stay alive while registered.
 */
#include "base/trace_log.h"

#include <locale.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "base/text.h"

namespace velmora {
namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// Each format must take exactly two strings, the time stamp and then the text, because
// FormatTraceLine passes both to whichever one is chosen.
const char* KindFormat(TTraceKind kind) {
  switch (kind) {
    case tkHeader:
      return "%s ==[%s]===============================================";
    case tkStepBegin:
      return "%s >>>>>>>>>>>>> %s";
    case tkStepEnd:
      return "%s <<<<<<<<<<<<< %s";
    case tkPhaseBegin:
      return "%s ---[>>%s]---";
    case tkPhaseEnd:
      return "%s ---[<<%s]---";
    case tkNote:
      return "%s --- %s";
    case tkDetail:
      return "%s ... %s";
    case tkError:
      return "%s *********************[Error]*********************\r\n%s\r\n"
             "*************************************************";
    case tkValue:
      return "%s ::: %s";
  }
  return "%s %s";
}

// The byte order mark belongs only at the start of a file, so it is added here and not when single
// lines are appended.
std::string WholeTraceBytes(const std::vector<std::string>& lines) {
  std::string bytes = kUtf8Bom;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

}  // namespace

void ITraceLog::TraceWriteF(TTraceKind kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  TraceWrite(kind, text);
}

// Only the text is escaped; the line breaks of the error format remain, so an error is one stored
// entry that spans three lines in the file.
std::string FormatTraceLine(TTraceKind kind, std::string_view timeStamp, std::string_view text) {
  // Names and texts from packages and command lines never forge lines.
  return Format(KindFormat(kind), std::string(timeStamp).c_str(), EscapeControlCharacters(text).c_str());
}

std::string TraceTimeStamp() {
  // The user's locale for dates, without changing the process-wide locale.
  static locale_t userLocale = [] {
    // The empty name takes the locale from the environment; if that one is not available, the "C"
    // locale takes its place. This runs once, on the first call.
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[128];
  size_t n = strftime_l(buffer, sizeof buffer, "%x %X", &local, userLocale);
  return std::string(buffer, n);
}

const char* BoolToYesNo(bool value) { return value ? "Yes" : "No"; }

TTraceLog::TTraceLog(TTraceSettings settings) : settings_(std::move(settings)) {}

// Starts the debug file at most once: a later call only exchanges the files object, as file
// logging is already on.
void TTraceLog::SetFiles(ITraceFiles* files, const std::string& debugFile) {
  std::lock_guard guard(lock_);
  files_ = files;
  if (!files_ || !settings_.debug || fileLogging_) return;
  // The debug file starts empty and then holds the whole run, including the
  // lines traced before the files were known.
  logFilePath_ = debugFile;
  fileLogging_ = true;
  if (!files_->ReplaceFile(logFilePath_, WholeTraceBytes(lines_))) {
    // Appending would fail line by line: said once, and the trace stays in memory.
    appendFailureNoted_ = true;
    NoteFileProblem("Cannot write the trace file " + logFilePath_);
  }
}

// Adds its line straight to the memory list, because going through TraceWrite would try the
// failing file again. The caller holds the lock. Each problem gets a line, but only the first is
// kept for FileProblem.
void TTraceLog::NoteFileProblem(const std::string& what) {
  std::string reason = files_ ? files_->LastErrorText() : std::string();
  std::string text = reason.empty() ? what : what + ": " + reason;
  lines_.push_back(FormatTraceLine(tkNote, TraceTimeStamp(), text + "; the trace stays in memory"));
  if (fileProblem_.empty()) fileProblem_ = text;
}

std::string TTraceLog::FileProblem() const {
  std::lock_guard guard(lock_);
  return fileProblem_;
}

void TTraceLog::AddListener(ITraceListener* listener) {
  std::lock_guard guard(lock_);
  listeners_.push_back(listener);
}

void TTraceLog::RemoveListener(ITraceListener* listener) {
  std::lock_guard guard(lock_);
  // Drops every entry of this listener, so one that was added twice is gone after a single call.
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void TTraceLog::SetMessageBoxHook(TMessageBoxHook hook) {
  std::lock_guard guard(lock_);
  messageBox_ = std::move(hook);
}

void TTraceLog::TraceWrite(TTraceKind kind, std::string_view text) {
  std::lock_guard guard(lock_);
  std::string line = FormatTraceLine(kind, TraceTimeStamp(), text);
  lines_.push_back(line);
  if (!fileLogging_ || !files_) return;
  std::string bytes = line + "\r\n";
  // Appending is tried again for every line even after a failure; the flag only keeps the note
  // from repeating. Listeners still receive a line that the file did not take.
  if (!files_->AppendToFile(logFilePath_, bytes) && !appendFailureNoted_) {
    // Said once; the lines stay in memory and the run goes on.
    appendFailureNoted_ = true;
    NoteFileProblem("Cannot append to the log file " + logFilePath_);
  }
  for (ITraceListener* listener : listeners_) listener->OnTraceLine(bytes);
}

void TTraceLog::TraceError(std::string_view text, unsigned severity) {
  // Held across both calls, so no other thread's line comes between the traced error and its
  // record; this relies on the lock being recursive.
  std::lock_guard guard(lock_);
  TraceWrite(tkError, text);
  // Replaces all the flags: in a quiet run both efShow alone and efShow with efRecord become
  // efRecord, so the error still counts in HasErrors.
  if ((severity & efShow) && settings_.quiet) severity = efRecord;
  ReportError(text, severity);
}

void TTraceLog::ReportError(std::string_view text, unsigned flags) {
  std::lock_guard guard(lock_);
  // Turns "no flag" into recording before the tests below. With efShow alone the error is shown
  // but not recorded.
  if (flags == 0) flags = efRecord;
  if (flags & efShow) {
    // The hook runs under the lock, so tracing from other threads waits until it returns.
    if (messageBox_)
      messageBox_("Error", std::string(text));
    else
      std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  if (flags & efRecord) {
    errors_.emplace_back(text);
    for (ITraceListener* listener : listeners_) listener->OnRecordedError(text);
  }
}

bool TTraceLog::HasErrors() const {
  std::lock_guard guard(lock_);
  return !errors_.empty();
}

std::string TTraceLog::GetErrorsText() const {
  std::lock_guard guard(lock_);
  std::string text;
  for (const std::string& e : errors_) text += e + "\r\n";
  return text;
}

std::vector<std::string> TTraceLog::RecordedErrors() const {
  std::lock_guard guard(lock_);
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // reporting.
  return errors_;
}

std::vector<std::string> TTraceLog::TraceLines() const {
  std::lock_guard guard(lock_);
  return lines_;
}

bool TTraceLog::WriteWholeTrace(const std::string& path) {
  // Also false while no files object has been set.
  return files_ && files_->ReplaceFile(path, WholeTraceBytes(lines_));
}

void TTraceLog::TraceSetLogFile(const std::string& path) {
  std::lock_guard guard(lock_);
  // With the debug setting the call does nothing, so the debug file stays the only log file.
  if (settings_.debug) return;
  fileLogging_ = true;
  logFilePath_ = path;
  // A new file gets its own failure note, even if the previous one had already failed.
  appendFailureNoted_ = false;
  if (!WriteWholeTrace(path)) {
    appendFailureNoted_ = true;
    NoteFileProblem("Cannot write the log file " + path);
  }
}

void TTraceLog::TraceLeaveLogFile() {
  std::lock_guard guard(lock_);
  // The stored lines stay, so a later TraceSetLogFile writes them all again, including those
  // traced in between.
  if (!settings_.debug) fileLogging_ = false;
}

bool TTraceLog::TraceSaveTo(const std::string& path) {
  std::lock_guard guard(lock_);
  // A failure is only returned, not noted in the trace, and the current log file and its flags
  // stay as they are.
  return WriteWholeTrace(path);
}

bool TTraceLog::FileLogging() const {
  std::lock_guard guard(lock_);
  return fileLogging_;
}

}  // namespace velmora
