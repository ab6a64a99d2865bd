/*
 * Keeps the trace lines and recorded errors of the process in memory, and mirrors them to a log
 * file and the controller when those are in use. TraceWrite formats a line, stores it, appends it
 * to the file and then forwards it. TraceError writes such a line and passes the text to
 * ReportError, which shows it, records it or both. The shared state sits behind one recursive
 * lock, because TraceError calls TraceWrite while already holding it.
 */
#include "app/trace.h"

#include <clocale>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <locale.h>
#include <mutex>
#include <unistd.h>

#include "app/controller.h"
#include "app/options.h"
#include "app/text.h"

namespace velmora {
namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kDebugFileName[] = "setup_trace.log";

struct TTraceState {
  std::recursive_mutex lock;
  std::vector<std::string> lines;
  std::vector<std::string> errors;
  std::string logFilePath = kDebugFileName;
  bool fileLogging = false;
  // Limits the note about a failed append to one per log file; TraceSetLogFile resets it.
  bool appendFailureNoted = false;
  TMessageBoxHook messageBox;
};

// Never destroyed: threads may still trace while the process exits.
TTraceState& State() {
  static auto* state = new TTraceState();
  return *state;
}

// Replaces an existing file. With no lines the result is a file holding just the three-byte mark,
// ready for AppendToFile.
bool WriteWholeFile(const std::string& path, const std::vector<std::string>& lines) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(kUtf8Bom, 1, 3, file) == 3;
  for (const std::string& line : lines) {
    ok = ok && std::fwrite(line.data(), 1, line.size(), file) == line.size();
    ok = ok && std::fwrite("\r\n", 1, 2, file) == 2;
  }
  // fclose stands first so that the file is closed even after a failed write. Its result counts
  // too, because buffered bytes may reach the disk only now.
  return std::fclose(file) == 0 && ok;
}

// Opens the existing file (never creates it), appends, closes: each line is on
// disk when TraceWrite returns and other programs can read the file meanwhile.
bool AppendToFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take only part of the bytes, so the loop continues from where it stopped. An error
  // or a zero result ends it, and the final comparison then returns false.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

// Each format must hold exactly two %s, the time stamp and then the text, because FormatTraceLine
// passes these two for every kind.
const char* KindFormat(TTraceKind kind) {
  switch (kind) {
    case tkHeader: return "%s ==[%s]===============================================";
    case tkStepBegin: return "%s >>>>>>>>>>>>> %s";
    case tkStepEnd: return "%s <<<<<<<<<<<<< %s";
    case tkPhaseBegin: return "%s ---[>>%s]---";
    case tkPhaseEnd: return "%s ---[<<%s]---";
    case tkNote: return "%s --- %s";
    case tkDetail: return "%s ... %s";
    case tkError:
      return "%s *********************[Error]*********************\r\n%s\r\n"
             "*************************************************";
    case tkValue: return "%s ::: %s";
  }
  // Reached for a kind without a case above.
  return "%s %s";
}

}  // namespace

std::string FormatTraceLine(TTraceKind kind, std::string_view timeStamp, std::string_view text) {
  return Format(KindFormat(kind), std::string(timeStamp).c_str(), std::string(text).c_str());
}

std::string TraceTimeStamp() {
  // The user's locale for dates, without changing the process-wide locale.
  static locale_t userLocale = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    // newlocale returns null when the environment names a locale that is not installed; the "C"
    // locale then takes its place.
    return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[128];
  // Gives 0 when the text does not fit the buffer, so the result is then an empty string rather
  // than undefined bytes.
  size_t n = strftime_l(buffer, sizeof buffer, "%x %X", &local, userLocale);
  return std::string(buffer, n);
}

void TraceInitialize() {
  TTraceState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (SetupOptions().debug) WriteWholeFile(kDebugFileName, {});
}

void TraceWrite(TTraceKind kind, std::string_view text) {
  TTraceState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  std::string line = FormatTraceLine(kind, TraceTimeStamp(), text);
  s.lines.push_back(line);
  // In a debug run the first line switches file logging on. The file is created only if it does
  // not exist, since AppendToFile cannot create it and existing content is to stay.
  if (SetupOptions().debug && !s.fileLogging) {
    if (::access(s.logFilePath.c_str(), F_OK) != 0) WriteWholeFile(s.logFilePath, {});
    s.fileLogging = true;
  }
  if (!s.fileLogging) return;
  std::string bytes = line + "\r\n";
  if (!AppendToFile(s.logFilePath, bytes) && !s.appendFailureNoted) {
    // Said once; the lines stay in memory and the run goes on.
    s.appendFailureNoted = true;
    // Pushed straight into the list instead of through TraceWrite, so no further append is tried
    // for it.
    s.lines.push_back(FormatTraceLine(
        tkNote, TraceTimeStamp(), "Cannot append to the log file " + s.logFilePath + "; the trace stays in memory"));
  }
  // Reached only while file logging is on, and also after a failed append. The bytes include the
  // closing line break.
  if (ControllerOpen()) SendToController(cmTrace, bytes);
}

void TraceWriteF(TTraceKind kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  TraceWrite(kind, text);
}

void TraceError(std::string_view text, unsigned severity) {
  TTraceState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  TraceWrite(tkError, text);
  // A quiet run shows nothing: efShow, alone or combined, becomes efRecord, so the error is kept
  // for the exit code and the controller.
  if ((severity & efShow) && SetupOptions().quiet) severity = efRecord;
  ReportError(text, severity);
}

void ReportError(std::string_view text, unsigned flags) {
  TTraceState& s = State();
  // Without flags an error is recorded, so 0 does not mean that it is dropped.
  if (flags == 0) flags = efRecord;
  if (flags & efShow) {
    if (s.messageBox)
      s.messageBox("Error", std::string(text));
    else
      std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  if (flags & efRecord) {
    s.errors.emplace_back(text);
    if (ControllerOpen()) SendToController(cmError, text);
  }
}

bool HasErrors() {
  TTraceState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return !s.errors.empty();
}

std::string GetErrorsText() {
  TTraceState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  std::string text;
  for (const std::string& e : s.errors) text += e + "\r\n";
  return text;
}

// Returns a copy, so the caller can go through it without the lock while other threads add errors.
std::vector<std::string> RecordedErrors() {
  TTraceState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.errors;
}

std::vector<std::string> TraceLines() {
  TTraceState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.lines;
}

void TraceSetLogFile(const std::string& path) {
  TTraceState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // A debug run keeps its own log file, and the requested path is ignored.
  if (SetupOptions().debug) return;
  s.fileLogging = true;
  s.logFilePath = path;
  s.appendFailureNoted = false;
  // Writes the lines collected so far, so the file also covers the time before it was chosen;
  // later lines are appended.
  WriteWholeFile(path, s.lines);
}

bool TraceSaveTo(const std::string& path) {
  TTraceState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return WriteWholeFile(path, s.lines);
}

bool TraceFileLogging() {
  TTraceState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.fileLogging;
}

const char* BoolToYesNo(bool value) { return value ? "Yes" : "No"; }

// An empty hook sends shown errors to standard error again.
void SetMessageBoxHook(TMessageBoxHook hook) {
  TTraceState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.messageBox = std::move(hook);
}

}  // namespace velmora
