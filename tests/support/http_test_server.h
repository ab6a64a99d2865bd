// An HTTP server on 127.0.0.1 for download tests, serving one file with
// faults on request: refuse the next N requests, cut the next response
// after K bytes, damage one chunk's bytes in the next N responses that carry
// it, ignore ranges (200 with the whole file), pace, trickle or stall the
// body, answer with a huge header, and redirect ("/redirect", to its own
// file or another address). Over TLS when
// given a certificate; as a proxy it serves its file for any address asked
// ("GET http://host/path"). It answers ranges itself (206 with Content-Range, the body sent
// chunked so the library adds no range handling of its own) and logs every
// request and every body byte it sent.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_certificate.h"

namespace velmora::testing {

struct TServedRequest {
  std::string path;
  bool ranged = false;
  uint64_t start = 0;  // the range's first byte (0 without a range)
  std::string referer;
  std::chrono::steady_clock::time_point time;
};

class TTestHttpServer {
 public:
  static constexpr size_t kPiece = 65536;

  explicit TTestHttpServer(std::string body, const TTestCertificate* tls = nullptr)
      : body_(std::move(body)),
        server_(tls ? std::make_unique<httplib::SSLServer>(tls->Certificate(), tls->Key())
                    : std::make_unique<httplib::Server>()),
        scheme_(tls ? "https" : "http") {
    server_->Get("/redirect", [this](const httplib::Request& request, httplib::Response& response) {
      Log(request);
      std::lock_guard guard(lock_);
      response.set_redirect(redirectTo_.empty() ? Address() : redirectTo_);
    });
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Serve(request, response);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The socket listens once bound: requests wait in its backlog until the loop runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }

  ~TTestHttpServer() {
    stalled_ = false;
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  TTestHttpServer(const TTestHttpServer&) = delete;
  TTestHttpServer& operator=(const TTestHttpServer&) = delete;

  int Port() const { return port_; }
  std::string Address(const std::string& path = "/remote.bin") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  // ---- faults ----
  void RefuseNextRequests(int count, int status = 503) {
    refusals_ = count;
    refusalStatus_ = status;
  }
  void CutNextResponseAfter(uint64_t bytes) { cutAfter_ = int64_t(bytes); }
  void DamageChunk(uint64_t chunk, uint64_t chunkSize, int times) {
    std::lock_guard guard(lock_);
    damage_[chunk] = {chunkSize, times};
  }
  void RedirectTo(std::string address) {
    std::lock_guard guard(lock_);
    redirectTo_ = std::move(address);
  }
  void IgnoreRanges(bool ignore) { ignoreRanges_ = ignore; }
  // A pause before every piece of a body.
  void Pace(std::chrono::milliseconds perPiece) { pace_ = perPiece; }
  // Bodies send nothing more while stalled.
  void Stall(bool stalled) { stalled_ = stalled; }
  // Bodies send `bytes` at a time, each after the pause (0 bytes: no trickle).
  void Trickle(size_t bytes, std::chrono::milliseconds pause) {
    trickleBytes_ = bytes;
    tricklePause_ = pause;
  }
  // Answers carry a header of that many bytes (0: none).
  void AddHugeHeader(size_t bytes) { hugeHeader_ = bytes; }

  // ---- what was served ----
  std::vector<TServedRequest> Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  std::vector<uint64_t> RangeStarts() const {
    std::vector<uint64_t> starts;
    for (const TServedRequest& request : Requests()) starts.push_back(request.start);
    return starts;
  }
  uint64_t BytesSent() const { return bytesSent_; }

 private:
  void Log(const httplib::Request& request, uint64_t start = 0, bool ranged = false) {
    std::lock_guard guard(lock_);
    requests_.push_back({request.path, ranged, start, request.get_header_value("Referer"),
                         std::chrono::steady_clock::now()});
  }

  static bool ParseRange(const std::string& header, uint64_t& start) {
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0) return false;
    try {
      start = std::stoull(header.substr(prefix.size()));
    } catch (...) {
      return false;
    }
    return true;
  }

  void Serve(const httplib::Request& request, httplib::Response& response) {
    uint64_t start = 0;
    const bool ranged = ParseRange(request.get_header_value("Range"), start);
    Log(request, start, ranged);
    if (refusals_ > 0) {
      --refusals_;
      response.status = refusalStatus_;
      response.set_content("refused", "text/plain");
      return;
    }
    if (ignoreRanges_ || !ranged) {
      start = 0;
      response.status = 200;
    } else if (start >= body_.size()) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(body_.size()));
      return;
    } else {
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                               std::to_string(body_.size() - 1) + "/" +
                                               std::to_string(body_.size()));
    }
    if (hugeHeader_ > 0) response.set_header("X-Huge", std::string(hugeHeader_, 'h'));
    std::string bytes = Damaged(start);
    const int64_t cut = cutAfter_.exchange(-1);
    response.set_chunked_content_provider(
        "application/octet-stream", [this, bytes = std::move(bytes), cut](size_t offset, httplib::DataSink& sink) {
          while (stalled_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (pace_.load().count() > 0) std::this_thread::sleep_for(pace_.load());
          if (cut >= 0 && offset >= uint64_t(cut)) return false;  // drop the connection
          if (offset >= bytes.size()) {
            sink.done();
            return true;
          }
          size_t n = std::min(kPiece, bytes.size() - offset);
          if (cut >= 0) n = std::min<size_t>(n, size_t(cut) - offset);
          if (const size_t trickle = trickleBytes_; trickle > 0) {
            std::this_thread::sleep_for(tricklePause_.load());
            n = std::min(n, trickle);
          }
          if (!sink.write(bytes.data() + offset, n)) return false;
          bytesSent_ += n;
          return true;
        });
  }

  // The body from start, with the damaged chunks it carries changed.
  std::string Damaged(uint64_t start) {
    std::string bytes = body_.substr(start);
    std::lock_guard guard(lock_);
    for (auto& [chunk, damage] : damage_) {
      const uint64_t at = chunk * damage.chunkSize;
      if (damage.times <= 0 || at < start || at >= body_.size()) continue;
      --damage.times;
      bytes[at - start] = static_cast<char>(bytes[at - start] ^ 0x5A);
    }
    return bytes;
  }

  struct TDamage {
    uint64_t chunkSize;
    int times;
  };

  std::string body_;
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  std::vector<TServedRequest> requests_;
  std::map<uint64_t, TDamage> damage_;
  std::string redirectTo_;
  std::atomic<int> refusals_{0};
  std::atomic<int> refusalStatus_{503};
  std::atomic<int64_t> cutAfter_{-1};
  std::atomic<bool> ignoreRanges_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<std::chrono::milliseconds> pace_{std::chrono::milliseconds(0)};
  std::atomic<size_t> trickleBytes_{0};
  std::atomic<std::chrono::milliseconds> tricklePause_{std::chrono::milliseconds(0)};
  std::atomic<size_t> hugeHeader_{0};
  std::atomic<uint64_t> bytesSent_{0};
};

}  // namespace velmora::testing
