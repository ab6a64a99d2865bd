// Running external programs of the machine: `ExecuteApp` runs a program to
// completion with its output in the trace log, `StartApp` starts one and
// returns at once. The command line is a Windows command line: the quoted
// program, a blank and the arguments unchanged; it is split into argv by the
// Windows rules and the program path is mapped to the host (argv[0] is the
// host path, the arguments are passed as written). The child gets the
// installer's environment and current folder; no shell is involved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class TMachine;

// A started process. The caller owns it and closes it with CloseProcessHandle.
using TProcessHandle = intptr_t;
constexpr TProcessHandle kInvalidProcessHandle = -1;

// True only when the process was created and ended with exit code 0.
bool ExecuteApp(TMachine& machine, const std::string& program, const std::string& arguments);

// Runs a program to completion with this process's standard input, output
// and error (a program the user started through a tool). False when it could
// not be started; otherwise its exit code (128 + signal when killed) is in
// `exitCode`.
bool ExecuteAppAttached(TMachine& machine, const std::string& program, const std::string& arguments, int& exitCode);

// The process, or kInvalidProcessHandle when it could not be started.
TProcessHandle StartApp(TMachine& machine, const std::string& program, const std::string& arguments);

// Waits until the process ends (timeoutMs < 0: without a limit). True when it
// has ended.
bool WaitForProcess(TProcessHandle process, int timeoutMs = -1);
// Waits until one of the processes ends; its index, or -1 on timeout or error.
int WaitForAnyProcess(const std::vector<TProcessHandle>& processes, int timeoutMs = -1);
// The exit code of an ended process (128 + signal for a killed one); false
// while it still runs.
bool GetProcessExitCode(TProcessHandle process, int& exitCode);
// Ends the process at once (SIGKILL); its exit code becomes 128 + 9.
bool TerminateApp(TProcessHandle process);
// Releases the handle; a process still running goes on and is reaped when it ends.
void CloseProcessHandle(TProcessHandle process);

// Splits captured output into trace lines the way ExecuteApp does: each read
// is appended to the pending text; complete lines (ended by CR, LF or CR LF)
// come out, the rest waits for the next read or for Finish.
class TOutputLineSplitter {
 public:
  std::vector<std::string> Append(std::string_view chunk);
  // The pending text as the last line (empty when nothing is pending).
  std::string Finish();

 private:
  std::string pending_;
};

// The Windows error code for a failed start (errno of the host).
int StartErrorCode(int hostErrno);

}  // namespace velmora
