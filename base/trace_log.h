// The trace log: every run keeps its trace in memory from the first line; it
// reaches a file once file logging is on (the debug file, or
// TraceSetLogFile). Errors are traced and, when recorded, decide the quiet
// exit code and the wizard's final list.
//
// ITraceLog is what every subsystem writes to; TTraceLog is the log of one
// run. The log knows nothing of the command line, the controller or the
// host: its settings are given when it is made, its files are written
// through an ITraceFiles, and whoever mirrors lines or errors elsewhere
// (the controller channel) listens as an ITraceListener.
#pragma once

#include <functional>
#include <mutex>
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

class ITraceLog {
 public:
  virtual ~ITraceLog() = default;

  virtual void TraceWrite(TTraceKind kind, std::string_view text) = 0;
  void TraceWriteF(TTraceKind kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Traces the error line, then reports it with the severity's flags.
  virtual void TraceError(std::string_view text, unsigned severity) = 0;

  virtual bool HasErrors() const = 0;
  // The recorded errors, each followed by CR LF.
  virtual std::string GetErrorsText() const = 0;
  virtual std::vector<std::string> RecordedErrors() const = 0;

  // Switches file logging on: the file (a path the log's files understand)
  // receives the whole trace so far and every later line.
  virtual void TraceSetLogFile(const std::string& path) = 0;
  // Writes the whole trace to the file without changing where lines go.
  virtual bool TraceSaveTo(const std::string& path) = 0;
  // The log file set by TraceSetLogFile receives no more lines (a rollback
  // is about to put its place back as it was); the debug file still does.
  virtual void TraceLeaveLogFile() {}
};

// Where a trace log writes its files.
class ITraceFiles {
 public:
  virtual ~ITraceFiles() = default;
  // Creates or replaces the file with the bytes; a symbolic link in its place
  // is replaced, never written through.
  virtual bool ReplaceFile(const std::string& path, std::string_view bytes) = 0;
  // Appends to an existing file; false when there is none.
  virtual bool AppendToFile(const std::string& path, std::string_view bytes) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // Why the last write failed, for the message that says so.
  virtual std::string LastErrorText() const { return {}; }
};

// Receives what the log passes on. Called under the log's lock.
class ITraceListener {
 public:
  virtual ~ITraceListener() = default;
  // A line as it went to the log file (with its CR LF), while file logging is on.
  virtual void OnTraceLine(std::string_view bytes) = 0;
  // An error that was recorded.
  virtual void OnRecordedError(std::string_view text) = 0;
};

struct TTraceSettings {
  // The debug file receives the whole run from the first line.
  bool debug = false;
  // A quiet run never shows a message box: shown errors are recorded instead.
  bool quiet = false;
};

// Shows a modal error box (caption "Error"); without one the text goes to
// standard error.
using TMessageBoxHook = std::function<void(const std::string& caption, const std::string& text)>;

class TTraceLog final : public ITraceLog {
 public:
  explicit TTraceLog(TTraceSettings settings = {});
  TTraceLog(const TTraceLog&) = delete;
  TTraceLog& operator=(const TTraceLog&) = delete;

  // The files are given once the machine exists; until then nothing reaches
  // a file. With the debug setting the debug file (a path the files
  // understand) is started now and holds the whole run.
  void SetFiles(ITraceFiles* files, const std::string& debugFile = "setup_trace.log");
  void AddListener(ITraceListener* listener);
  void RemoveListener(ITraceListener* listener);
  void SetMessageBoxHook(TMessageBoxHook hook);

  void TraceWrite(TTraceKind kind, std::string_view text) override;
  void TraceError(std::string_view text, unsigned severity) override;
  // Shows and/or records without tracing (TraceError's second half).
  void ReportError(std::string_view text, unsigned flags);

  bool HasErrors() const override;
  std::string GetErrorsText() const override;
  std::vector<std::string> RecordedErrors() const override;
  std::vector<std::string> TraceLines() const;

  void TraceSetLogFile(const std::string& path) override;
  bool TraceSaveTo(const std::string& path) override;
  void TraceLeaveLogFile() override;
  bool FileLogging() const;
  // Why a log file could not be written (created, replaced or appended to),
  // the first time it happened; empty while every write worked. The trace
  // stays in memory either way.
  std::string FileProblem() const;
  const TTraceSettings& Settings() const { return settings_; }

 private:
  bool WriteWholeTrace(const std::string& path);
  void NoteFileProblem(const std::string& text);

  const TTraceSettings settings_;
  mutable std::recursive_mutex lock_;
  std::vector<std::string> lines_;
  std::vector<std::string> errors_;
  std::string logFilePath_;
  bool fileLogging_ = false;
  bool appendFailureNoted_ = false;
  std::string fileProblem_;
  ITraceFiles* files_ = nullptr;
  std::vector<ITraceListener*> listeners_;
  TMessageBoxHook messageBox_;
};

const char* BoolToYesNo(bool value);

// The line as it is stored: the kind's format applied to the time stamp and text.
std::string FormatTraceLine(TTraceKind kind, std::string_view timeStamp, std::string_view text);
// The current local date and time in the user's short date and long time format.
std::string TraceTimeStamp();

}  // namespace velmora
