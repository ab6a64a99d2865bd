// A virtual X display for one test (Xvfb on a display number the server
// picks itself), the screen read back from its frame-buffer file, and a
// pointer that clicks through xdotool: the real window driven as a user
// drives it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::testing {

// A program started through the shell, ended by the test if it must be.
class TShellProcess {
 public:
  explicit TShellProcess(const std::string& command) {
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~TShellProcess() { Kill(); }
  TShellProcess(const TShellProcess&) = delete;
  TShellProcess& operator=(const TShellProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // The exit code, or -1 when the process is still running after `limit`
  // (it is then killed).
  int Wait(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Running()) {
      if (std::chrono::steady_clock::now() > end) {
        Kill();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitCode_;
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }

 private:
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

struct TRgb {
  int r = 0, g = 0, b = 0;
  bool Near(const TRgb& other) const {
    return std::abs(r - other.r) <= 8 && std::abs(g - other.g) <= 8 && std::abs(b - other.b) <= 8;
  }
};

inline std::string ToText(const TRgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

class TVirtualDisplay {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 800;

  // Starts Xvfb with its screen in a file below `folder`. The server does
  // not reset between clients: the test's own xdotool connections come and
  // go while setup starts.
  explicit TVirtualDisplay(const std::string& folder) : frameBuffer_(folder + "/Xvfb_screen0") {
    int pipe[2];
    if (::pipe(pipe) != 0) return;
    const std::string fd = std::to_string(pipe[1]);
    const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    const std::string log = folder + "/xvfb.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {"Xvfb",   "-displayfd",   fd.c_str(),  "-screen", "0",        screen.c_str(),
                          "-fbdir", folder.c_str(), "-nolisten", "tcp",     "-noreset", nullptr};
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd wait{pipe[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && ::poll(&wait, 1, 30000) > 0 && ::read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~TVirtualDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  TVirtualDisplay(const TVirtualDisplay&) = delete;
  TVirtualDisplay& operator=(const TVirtualDisplay&) = delete;

  bool Started() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }

  // The colour of a screen pixel, from the frame buffer (XWD: a big-endian
  // header, a colour map, then 32-bit pixels, blue first).
  TRgb Pixel(int x, int y) const {
    std::ifstream in(frameBuffer_, std::ios::binary);
    uint8_t header[100];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return {};
    auto field = [&](int i) {
      return uint32_t(header[4 * i]) << 24 | uint32_t(header[4 * i + 1]) << 16 | uint32_t(header[4 * i + 2]) << 8 |
             uint32_t(header[4 * i + 3]);
    };
    const uint64_t offset = field(0) + uint64_t(field(19)) * 12 + uint64_t(y) * field(12) + uint64_t(x) * 4;
    uint8_t pixel[4];
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(pixel), 4)) return {};
    return {pixel[2], pixel[1], pixel[0]};
  }

  // Runs xdotool on this display; its output.
  std::string Xdotool(const std::string& arguments) const {
    std::string output;
    FILE* pipe = ::popen(("DISPLAY=" + name_ + " timeout 60 xdotool " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
    return output;
  }
  void Click(int x, int y) const { Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }

 private:
  std::string frameBuffer_;
  std::string name_;
  pid_t pid_ = -1;
};

// Waits (generously) until the condition holds.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(90)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace velmora::testing
