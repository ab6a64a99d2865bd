// Debian's nginx, started by a test on a free loopback port with a
// configuration of its own in a work folder, serving the files of a root
// folder (ranges are nginx's own). Its access log has one line per request:
// "<uri> "<Range header>" "<Referer>" <status> <body bytes sent>".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace velmora::testing {

inline constexpr char kNginxProgram[] = "/usr/sbin/nginx";

// One line of the access log, with the fields in the order of the log_format that WriteConfig
// sets. The line /a.bin "bytes=100-" "-" 206 900 gives the range "bytes=100-", the referer "-",
// status 206 and 900 bytes.
struct TNginxRequest {
  std::string uri;
  std::string range;  // "-" without one
  std::string referer;
  int status = 0;
  uint64_t bytesSent = 0;
};

// Owns one nginx child process from construction to Stop or destruction. A server that did not
// come up is reported through Running(), so tests ask that before they use Port or Address.
class TNginxServer {
 public:
  TNginxServer(std::string root, std::string work) : root_(std::move(root)), work_(std::move(work)) {
    std::filesystem::create_directories(work_ + "/tmp");
    // FreePort releases its port before nginx binds it, so another process can take it in between.
    // Each new attempt therefore picks a fresh port, up to five times.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) Start(FreePort());
  }
  ~TNginxServer() { Stop(); }
  TNginxServer(const TNginxServer&) = delete;
  TNginxServer& operator=(const TNginxServer&) = delete;

  bool Running() const { return pid_ > 0; }
  int Port() const { return port_; }
  std::string Address(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  // For failure messages: what nginx printed in the latest start, then its error log. A file that
  // does not exist adds nothing.
  std::string Output() const { return ReadFileBytes(work_ + "/nginx.out") + ReadFileBytes(work_ + "/error.log"); }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting here reaps the child and means that nginx has exited when Stop returns. Resetting
    // pid_ then turns a second call, such as the destructor's, into a no-op.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // The requests logged so far.
  std::vector<TNginxRequest> Requests() const {
    std::vector<TNginxRequest> requests;
    std::istringstream log(ReadFileBytes(work_ + "/access.log"));
    std::string line;
    while (std::getline(log, line)) {
      TNginxRequest request;
      std::istringstream fields(line);
      // std::quoted strips the quotes and keeps blanks inside them, so a header value with spaces
      // stays one field. The order must match log_format in WriteConfig.
      fields >> request.uri >> std::quoted(request.range) >> std::quoted(request.referer) >> request.status >>
          request.bytesSent;
      requests.push_back(request);
    }
    return requests;
  }

 private:
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back.
  // Returns 0 on failure, which Start refuses.
  static int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    ::close(fd);
    return port;
  }

  static bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  void WriteConfig(int port) {
    std::string config;
    if (::geteuid() == 0) config += "user root;\n";  // the test folders belong to root only
    // With "daemon off" nginx stays the process that Start forked, so the pid kept is the one that
    // Stop has to signal and wait for.
    config += "worker_processes 1;\ndaemon off;\nerror_log " + work_ + "/error.log;\npid " + work_ +
              "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n"
              "  log_format ranges '$uri \"$http_range\" \"$http_referer\" $status $body_bytes_sent';\n"
              "  access_log " + work_ + "/access.log ranges;\n";
    // The temporary folders are moved below the work folder, so nginx does not use its built-in
    // locations, which an ordinary user may not be able to write. The constructor has already made
    // their parent, tmp.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      config += std::string("  ") + kind + "_temp_path " + work_ + "/tmp/" + kind + ";\n";
    config += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + root_ +
              ";\n    location / { }\n  }\n}\n";
    WriteFileBytes(work_ + "/nginx.conf", config);
  }

  // Sets pid_ and port_ together, and only once the port accepts a connection. On any other
  // outcome pid_ stays -1, and the constructor's loop tries again.
  void Start(int port) {
    if (port <= 0) return;
    WriteConfig(port);
    const std::string output = work_ + "/nginx.out";
    pid_t pid = ::fork();
    // The child sends both output streams to nginx.out before it becomes nginx. If execl fails,
    // _exit ends it without running the exit handlers or flushing the buffers copied from the test
    // process.
    if (pid == 0) {
      FILE* out = std::freopen(output.c_str(), "w", stdout);
      if (out) ::dup2(::fileno(stdout), STDERR_FILENO);
      ::execl(kNginxProgram, kNginxProgram, "-p", work_.c_str(), "-c", (work_ + "/nginx.conf").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) return;
    // Polls every 20 ms for up to ten seconds; a child that is still not accepting by then is
    // killed and reaped, so no process is left behind.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return;  // it could not start (the port was taken)
      if (Accepts(port)) {
        pid_ = pid;
        port_ = port;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  std::string root_;
  std::string work_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace velmora::testing
