// HTTP(S) through libcurl, for downloads and for single requests that post
// a body and read a small answer (a timestamping authority's). A download is
// one GET from a byte offset to the end of a resource ("Range: bytes=N-"),
// read piece by piece as the caller needs it, so one request serves
// consecutive pieces. Redirects are followed
// (between http and https too), proxies come from the usual environment
// variables, TLS is verified against the system's certificates and nothing
// is cached. A server that ignores the range and answers with the whole
// resource is read past the bytes before the offset.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// Error codes of a request: 0 none; below 100 libcurl's transfer codes
// (CURLcode); 100 to 599 the HTTP status of a refused request; from 1000 the
// refusals this layer tells apart itself.
enum : int {
  kHttpOk = 0,
  kHttpFailedInit = 2,         // no transfer could be set up
  kHttpMalformedAddress = 3,   // not an http(s) address, or control characters in it
  kHttpPartialFile = 18,       // the server closed before the announced end
  kHttpTimedOut = 28,          // no progress within the stall time
  kHttpRangeMismatch = 33,     // the server answered another range than asked
  kHttpStopped = 42,           // the caller asked to stop
  kHttpAnswerTooLarge = 63,    // an answer larger than its limit (CURLE_FILESIZE_EXCEEDED)
  kHttpTooSlow = 1000,         // less than the low speed over the low-speed time
  kHttpRedirectLoop = 1001,    // redirected more often than is followed
  kHttpRedirectScheme = 1002,  // redirected to an address that is not http or https
  kHttpHeaderTooLarge = 1003,  // an answer whose header is larger than is read
};

// The limits of a transfer a server keeps waiting (its defaults, documented
// for setup): no byte for the stall time, or fewer bytes than the low speed
// for as long as the low-speed time, is a failed request.
inline constexpr std::chrono::seconds kHttpDefaultStallTime{60};
inline constexpr uint32_t kHttpDefaultLowSpeed = 2048;  // bytes a second
inline constexpr std::chrono::seconds kHttpDefaultLowSpeedTime{60};

struct THttpRequest {
  std::string address;
  uint64_t offset = 0;  // "Range: bytes=<offset>-"
  std::string referer;  // the Referer header's value
};

struct THttpSettings {
  // A transfer that receives nothing for this long fails (kHttpTimedOut).
  std::chrono::milliseconds stallTime{kHttpDefaultStallTime};
  // A PEM file of the certificate authorities to trust instead of the
  // system's; empty: the system's.
  std::string certificateAuthorities;
  // A transfer that receives fewer than lowSpeed bytes a second for
  // lowSpeedTime while it is read fails (kHttpTooSlow): a server that
  // trickles a byte now and then ends too. 0 turns the check off.
  uint32_t lowSpeed = kHttpDefaultLowSpeed;
  std::chrono::milliseconds lowSpeedTime{kHttpDefaultLowSpeedTime};
};

// Asked while waiting for the network; true ends the wait (kHttpStopped).
using THttpStopQuery = std::function<bool()>;

// One open request.
class IHttpConnection {
 public:
  virtual ~IHttpConnection() = default;
  // Reads until count bytes arrived or the data ended. Returns the number
  // read; fewer than count with error 0 means the data ended, otherwise
  // error tells why (the bytes that did arrive are still returned).
  virtual size_t Read(void* buffer, size_t count, int& error) = 0;
};

class IHttpTransport {
 public:
  virtual ~IHttpTransport() = default;
  // Sends the request and waits for the answer's headers. Null with error
  // set when the request fails or the server refuses it.
  virtual std::unique_ptr<IHttpConnection> Open(const THttpRequest& request, const THttpStopQuery& stop,
                                                int& error) = 0;
};

// The libcurl transport.
std::shared_ptr<IHttpTransport> MakeHttpTransport(THttpSettings settings = {});

struct THttpPost {
  std::string address;
  std::string contentType;
  std::string body;
  size_t maxAnswerBytes = 1 << 20;
};

// Posts the body and reads the whole answer; the answer's status must be
// 2xx. No redirects are followed. The transfer ends after the settings'
// stall time in all. False with error set (codes as above) on failure.
bool HttpPost(const THttpPost& post, std::string& answer, int& error, const THttpSettings& settings = {});

// The settings with the limits the environment sets, each in whole seconds
// or bytes a second (VELMORA_DOWNLOAD_STALL_SECONDS,
// VELMORA_DOWNLOAD_LOW_SPEED, VELMORA_DOWNLOAD_LOW_SPEED_SECONDS, for tests
// and slow links); values that are no number from 1 to 86,400 are ignored.
THttpSettings HttpSettingsFromEnvironment();

// A readable text of an error code ("HTTP status 404", libcurl's text).
std::string HttpErrorText(int error);

// The first byte position of a Content-Range value ("bytes 100-199/1000");
// false when the value is not a byte range.
bool ParseContentRangeStart(std::string_view value, uint64_t& start);

}  // namespace velmora
