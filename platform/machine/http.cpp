/*
 * Downloads resources over HTTP as a stream that the caller pulls, and sends small POST requests,
 * both through a libcurl that is bound at run time. The transport opens a connection, which starts
 * the transfer and returns once the status of the answer is accepted; reads then drain a buffer
 * that libcurl's callbacks fill. The transfer advances only inside Pump, on the caller's thread,
 * so an unread connection receives nothing and the buffer stays small. Errors travel as one int:
 * an HTTP status, a libcurl code or one of the kHttp values, which HttpErrorText puts into words.
 * CurlApi() must have answered before Curl() is used.
 */
#include "platform/machine/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/text.h"
#include "platform/machine/host.h"

namespace velmora {
namespace {

using TClock = std::chrono::steady_clock;

constexpr long kReceiveBufferSize = 131072;
// A long, like the buffer size, because both go into the variadic easy_setopt as they are.
// RedirectRefusal compares with the same limit to recognise a loop.
constexpr long kMaxRedirects = 10;
// The longest single wait for the network, and so roughly how long a stop request can go unnoticed
// while no data comes.
constexpr int kPollMilliseconds = 100;

// libcurl, and the many libraries it needs, are loaded when the first
// request starts: most runs download nothing, and loading them would cost
// every start of setup more than a small install's own work.
struct TCurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  // Variadic, so nothing converts an argument to the type that the option expects: numbers have to
  // be passed as long, or as curl_off_t for the options that take one.
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_header) easy_header = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
};

bool BindCurl(void* library, TCurlApi& api) {
  // The global initialisation comes last, when every name is bound. LoadLibraryOnce runs this once
  // and keeps the result, so one missing function or a failed initialisation makes CurlApi()
  // answer null for the rest of the process.
  return BindSymbol(library, api.global_init, "curl_global_init") &&
         BindSymbol(library, api.multi_remove_handle, "curl_multi_remove_handle") &&
         BindSymbol(library, api.easy_cleanup, "curl_easy_cleanup") &&
         BindSymbol(library, api.multi_cleanup, "curl_multi_cleanup") &&
         BindSymbol(library, api.slist_free_all, "curl_slist_free_all") &&
         BindSymbol(library, api.multi_init, "curl_multi_init") && BindSymbol(library, api.easy_init, "curl_easy_init") &&
         BindSymbol(library, api.multi_add_handle, "curl_multi_add_handle") &&
         BindSymbol(library, api.slist_append, "curl_slist_append") &&
         BindSymbol(library, api.easy_setopt, "curl_easy_setopt") &&
         BindSymbol(library, api.easy_getinfo, "curl_easy_getinfo") &&
         BindSymbol(library, api.easy_header, "curl_easy_header") &&
         BindSymbol(library, api.multi_perform, "curl_multi_perform") &&
         BindSymbol(library, api.multi_info_read, "curl_multi_info_read") &&
         BindSymbol(library, api.multi_poll, "curl_multi_poll") &&
         BindSymbol(library, api.easy_strerror, "curl_easy_strerror") &&
         BindSymbol(library, api.easy_perform, "curl_easy_perform") &&
         api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

// Null when libcurl cannot be loaded.
const TCurlApi* CurlApi() { return LoadLibraryOnce<TCurlApi>("libcurl.so.4", BindCurl); }

// Only after CurlApi() answered: connections exist only then.
const TCurlApi& Curl() { return *CurlApi(); }

// A CR or LF inside a header value would end its line and begin another. The cast matters where
// char is signed: bytes from 0x80 up would be negative there and count as control characters.
bool HasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// One GET request on a multi handle of its own. libcurl pushes headers and body into the
// callbacks; Start and Read turn that into calls that wait for what they need. Start is called
// once, before any Read.
class TCurlConnection final : public IHttpConnection {
 public:
  TCurlConnection(const THttpSettings& settings, THttpStopQuery stop) : settings_(settings), stop_(std::move(stop)) {}

  // The easy handle leaves the multi handle before either is cleaned up, as libcurl requires. The
  // header list goes last: libcurl does not copy it, so it has to outlive the handle that points
  // at it. Start may have given up halfway, hence the test of each pointer.
  ~TCurlConnection() override {
    if (multi_ && easy_) Curl().multi_remove_handle(multi_, easy_);
    if (easy_) Curl().easy_cleanup(easy_);
    if (multi_) Curl().multi_cleanup(multi_);
    if (headers_) Curl().slist_free_all(headers_);
  }

  // libcurl holds the address of this object as the callbacks' data, so it must stay where it was
  // created.
  TCurlConnection(const TCurlConnection&) = delete;
  TCurlConnection& operator=(const TCurlConnection&) = delete;

  // Sends the request and waits until the answer's status is known.
  bool Start(const THttpRequest& request, int& error) {
    // Kept for CheckAnswer, which compares it with the range that the server says it sends.
    offset_ = request.offset;
    if (HasControlCharacters(request.address) || HasControlCharacters(request.referer)) {
      error = kHttpMalformedAddress;
      return false;
    }
    multi_ = Curl().multi_init();
    easy_ = Curl().easy_init();
    if (!multi_ || !easy_ || !Configure(request)) {
      error = kHttpFailedInit;
      return false;
    }
    if (Curl().multi_add_handle(multi_, easy_) != CURLM_OK) {
      error = kHttpFailedInit;
      return false;
    }
    lastProgress_ = TClock::now();
    StartSpeedWindow();
    // True also when the transfer ended without a single body byte, successful or not, so the
    // results are examined below.
    if (!Pump([this] { return checked_; }, error)) return false;
    // The check normally runs at the first body bytes. An answer without a body gets it here; when
    // no answer came at all, the status is 0 and the check sets no error, leaving the failure to
    // the test of result_.
    if (!checked_) CheckAnswer();
    // Tested before result_: refusing a body makes libcurl end with a write error, which would
    // hide the status that was the cause.
    if (answerError_ != kHttpOk) {
      error = answerError_;
      return false;
    }
    // A transfer that failed after its body began is a failed read, seen
    // once the bytes that did arrive are read.
    if (finished_ && result_ != CURLE_OK && !bodyStarted_) {
      error = TransferError();
      return false;
    }
    return true;
  }

  // Returns fewer bytes than asked only at the end of the body or with an error, and both can come
  // together: asked for 100 with 60 buffered and the transfer broken off, it returns 60 and sets
  // the error. The end of the body is a short count with kHttpOk.
  size_t Read(void* buffer, size_t count, int& error) override {
    error = kHttpOk;
    // A request left unread for a while has not stalled: the wait starts now.
    lastProgress_ = TClock::now();
    StartSpeedWindow();
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
      size_t pending = buffer_.size() - start_;
      if (pending > 0) {
        size_t n = std::min(pending, count - done);
        std::memcpy(out + done, buffer_.data() + start_, n);
        start_ += n;
        done += n;
        // start_ marks how far the buffer has been read, so a partial read shifts no bytes; the
        // space is reused once everything is consumed.
        if (start_ == buffer_.size()) {
          buffer_.clear();
          start_ = 0;
        }
        continue;
      }
      // Comes after the copying above, so bytes that arrived before a failure are still delivered.
      // failure_ is kept: each later read that finds the buffer empty reports it again, a stop by
      // the caller included.
      if (failure_ != kHttpOk) {
        error = failure_;
        break;
      }
      if (finished_) {
        if (result_ != CURLE_OK) error = failure_ = TransferError();
        break;
      }
      int pumpError = kHttpOk;
      // The failure is only noted here; the next round of the loop hands out what is buffered and
      // then reports it.
      if (!Pump([this] { return buffer_.size() > start_; }, pumpError)) failure_ = pumpError;
    }
    return done;
  }

 private:
  bool Configure(const THttpRequest& request) {
    // Sent for offset 0 too, as "bytes=0-", so a server may answer 206 or 200 in either case.
    // Because it is a plain header, judging the answer is left to CheckAnswer.
    headers_ = Curl().slist_append(headers_, Format("Range: bytes=%llu-", static_cast<unsigned long long>(request.offset)).c_str());
    if (!request.referer.empty()) headers_ = Curl().slist_append(headers_, ("Referer: " + request.referer).c_str());
    headers_ = Curl().slist_append(headers_, "Cache-Control: no-cache");
    headers_ = Curl().slist_append(headers_, "Pragma: no-cache");
    if (!headers_) return false;
    // The first option that fails skips the rest. A libcurl that does not know an option refuses
    // it, and Start then reports kHttpFailedInit.
    bool ok = Curl().easy_setopt(easy_, CURLOPT_URL, request.address.c_str()) == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // Without a setting of its own the connection uses the certificate authorities libcurl has by
    // default.
    if (!settings_.certificateAuthorities.empty())
      ok = ok && Curl().easy_setopt(easy_, CURLOPT_CAINFO, settings_.certificateAuthorities.c_str()) == CURLE_OK;
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &TCurlConnection::OnBody) == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &TCurlConnection::OnHeader) == CURLE_OK;
    ok = ok && Curl().easy_setopt(easy_, CURLOPT_HEADERDATA, this) == CURLE_OK;
    return ok;
  }

  // Header lines count as progress and as received bytes, those of redirects included. Returning
  // anything but the full size would make libcurl abort the transfer.
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* connection = static_cast<TCurlConnection*>(self);
    connection->lastProgress_ = TClock::now();
    connection->windowBytes_ += size * count;
    connection->NoteLocation(std::string_view(data, size * count));
    return size * count;
  }

  // The Location of the latest answer (a status line starts the next one).
  void NoteLocation(std::string_view line) {
    constexpr std::string_view kName = "location:";
    if (line.starts_with("HTTP/")) location_.clear();
    // Header names ignore case, and HTTP/2 sends them in lower case. "Location: /new" with its
    // line end leaves "/new".
    if (line.size() < kName.size() || !SameTextAscii(line.substr(0, kName.size()), kName)) return;
    line.remove_prefix(kName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    location_ = std::string(line);
  }

  // The low-speed check measures the bytes of the stretch of time the
  // caller waits: a new stretch begins with every request and every read.
  void StartSpeedWindow() {
    windowStart_ = TClock::now();
    windowBytes_ = 0;
  }

  // False when the window has run its time with too few bytes; a window
  // that brought enough starts the next one.
  bool FastEnough() {
    // A speed or a time of zero turns the check off.
    if (settings_.lowSpeed == 0 || settings_.lowSpeedTime.count() <= 0) return true;
    const auto now = TClock::now();
    if (now - windowStart_ < settings_.lowSpeedTime) return true;
    // Measured over the time that really passed, since a check can come later than the window's
    // end. With a limit of 1000 bytes per second and a window of 10 s, a check at 10.5 s wants
    // 10,500 bytes.
    const double seconds = std::chrono::duration<double>(now - windowStart_).count();
    if (double(windowBytes_) < double(settings_.lowSpeed) * seconds) return false;
    StartSpeedWindow();
    return true;
  }

  // The error of a transfer that ended with a failure: libcurl's code, or
  // what this layer tells apart in words.
  int TransferError() const {
    // libcurl refuses an answer header beyond its limit as "out of memory".
    if (result_ == CURLE_OUT_OF_MEMORY && !bodyStarted_) return kHttpHeaderTooLarge;
    if (result_ == CURLE_TOO_MANY_REDIRECTS) return kHttpRedirectLoop;
    return static_cast<int>(result_);
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<TCurlConnection*>(self)->TakeBody(data, size * count);
  }

  size_t TakeBody(const char* data, size_t n) {
    lastProgress_ = TClock::now();
    windowBytes_ += n;
    bodyStarted_ = true;
    // The headers are complete when the first body bytes come, so the status can be judged before
    // any of them is kept.
    if (!checked_) CheckAnswer();
    // A refused answer's body is not data: stop the transfer.
    if (answerError_ != kHttpOk) return CURL_WRITEFUNC_ERROR;
    // With offset 100, a 200 answer arriving in pieces of 60 bytes loses the first piece whole and
    // 40 bytes of the second; the remaining 20 are the first ones kept.
    size_t skipped = static_cast<size_t>(std::min<uint64_t>(skip_, n));
    skip_ -= skipped;
    buffer_.append(data + skipped, n - skipped);
    // Skipped bytes count as taken, because libcurl treats a smaller number as a write failure.
    return n;
  }

  // The final answer's status: 206 for the asked range, or 200 with the
  // whole resource (its first bytes are then skipped up to the offset).
  void CheckAnswer() {
    // Set before the verdict, whatever that is: it ends Start's wait and keeps the check from
    // running twice.
    checked_ = true;
    long status = 0;
    Curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status == 206) {
      struct curl_header* header = nullptr;
      uint64_t start = 0;
      // The -1 asks for the header of the last request, not of a redirect before it. A 206 that
      // names no start, or another one than asked for, is refused, as its bytes would be taken for
      // those at offset_.
      if (Curl().easy_header(easy_, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header ||
          !ParseContentRangeStart(header->value, start) || start != offset_)
        answerError_ = kHttpRangeMismatch;
    } else if (status == 200) {
      skip_ = offset_;
    } else if (status >= 300 && status < 400) {
      answerError_ = RedirectRefusal(status);
    } else if (status != 0) {
      // Other statuses are errors, 204 as well as 404. The clamp keeps odd ones within the range
      // that HttpErrorText prints as a status: 999 becomes 599.
      answerError_ = static_cast<int>(std::clamp<long>(status, 100, 599));
    }
  }

  // A redirect is followed by libcurl; an answer that is still one was not
  // followed: it points at an address of another scheme, or one redirect
  // too many came.
  int RedirectRefusal(long status) {
    long count = 0;
    Curl().easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &count);
    if (!location_.empty()) {
      const std::string_view target(location_);
      const size_t scheme = target.find("://");
      const bool relative = scheme == std::string_view::npos || target.find_first_of("/?#") < scheme;
      if (!relative && !SameTextAscii(target.substr(0, scheme), "http") &&
          !SameTextAscii(target.substr(0, scheme), "https"))
        return kHttpRedirectScheme;
    }
    // A 3xx that is no redirect to follow, such as 304, is reported as its own status.
    return count >= kMaxRedirects ? kHttpRedirectLoop : static_cast<int>(status);
  }

  // Drives the transfer until `ready` holds or it ends. False when the
  // caller stopped it or it stalled.
  template <typename F>
  bool Pump(F ready, int& error) {
    // True means that `ready` holds or the transfer has ended, perhaps with a failure: callers
    // look at finished_ and result_. The stop query is asked before each step.
    while (!ready() && !finished_) {
      if (stop_ && stop_()) {
        error = kHttpStopped;
        return false;
      }
      int running = 0;
      if (Curl().multi_perform(multi_, &running) != CURLM_OK) {
        error = kHttpFailedInit;
        return false;
      }
      int queued = 0;
      while (CURLMsg* message = Curl().multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The multi handle carries a single transfer, so a message that one is done can only mean
        // this one.
        finished_ = true;
        result_ = message->data.result;
      }
      // Comes before the time checks, so data or an end that has just arrived wins over a timeout.
      if (ready() || finished_) break;
      if (TClock::now() - lastProgress_ > settings_.stallTime) {
        error = kHttpTimedOut;
        return false;
      }
      if (!FastEnough()) {
        error = kHttpTooSlow;
        return false;
      }
      // Returns early when a socket has something to do.
      Curl().multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
    }
    return true;
  }

  THttpSettings settings_;
  THttpStopQuery stop_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t skip_ = 0;
  bool checked_ = false;
  bool bodyStarted_ = false;
  // The verdict on the answer itself; result_ holds libcurl's verdict on the transfer, and
  // failure_ what Read keeps reporting.
  int answerError_ = kHttpOk;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  int failure_ = kHttpOk;
  std::string buffer_;
  size_t start_ = 0;
  TClock::time_point lastProgress_;
  TClock::time_point windowStart_;
  uint64_t windowBytes_ = 0;
  std::string location_;
};

class TCurlTransport final : public IHttpTransport {
 public:
  explicit TCurlTransport(THttpSettings settings) : settings_(settings) {}

  // Hands out a connection only when its answer was accepted. On failure it returns null, and the
  // connection's destructor releases what Start had created.
  std::unique_ptr<IHttpConnection> Open(const THttpRequest& request, const THttpStopQuery& stop, int& error) override {
    error = kHttpOk;
    if (!CurlApi()) {
      error = kHttpFailedInit;
      return nullptr;
    }
    auto connection = std::make_unique<TCurlConnection>(settings_, stop);
    if (!connection->Start(request, error)) return nullptr;
    return connection;
  }

 private:
  THttpSettings settings_;
};

// The answer of a POST, read whole up to a limit.
struct TPostAnswer {
  std::string bytes;
  size_t limit = 0;
  bool tooLarge = false;

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* answer = static_cast<TPostAnswer*>(self);
    const size_t n = size * count;
    // An answer of exactly the limit is accepted. With a limit of 1000 and 900 bytes held, a piece
    // of 101 ends the transfer, and tooLarge lets HttpPost tell this from other write errors.
    if (answer->bytes.size() + n > answer->limit) {
      answer->tooLarge = true;
      return CURL_WRITEFUNC_ERROR;
    }
    answer->bytes.append(data, n);
    return n;
  }
};

}  // namespace

// Blocks until the exchange is over and cannot be stopped from outside. `answer` is filled only on
// success and is empty otherwise. Redirects are not followed: a 3xx is an error like any status
// outside 200 to 299.
bool HttpPost(const THttpPost& post, std::string& answer, int& error, const THttpSettings& settings) {
  answer.clear();
  error = kHttpOk;
  if (HasControlCharacters(post.address) || HasControlCharacters(post.contentType)) {
    error = kHttpMalformedAddress;
    return false;
  }
  if (!CurlApi()) {
    error = kHttpFailedInit;
    return false;
  }
  CURL* easy = Curl().easy_init();
  curl_slist* headers = Curl().slist_append(nullptr, ("Content-Type: " + post.contentType).c_str());
  TPostAnswer received;
  received.limit = post.maxAnswerBytes;
  const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(settings.stallTime).count());
  bool ok = easy && headers;
  ok = ok && Curl().easy_setopt(easy, CURLOPT_URL, post.address.c_str()) == CURLE_OK;
  ok = ok && Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && Curl().easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK;
  // libcurl keeps this pointer without copying, so the body must stay alive until easy_perform
  // returns. The explicit size lets it contain zero bytes.
  ok = ok && Curl().easy_setopt(easy, CURLOPT_POSTFIELDS, post.body.data()) == CURLE_OK;
  ok = ok && Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size())) == CURLE_OK;
  ok = ok && Curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  ok = ok && Curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && Curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!settings.certificateAuthorities.empty())
    ok = ok && Curl().easy_setopt(easy, CURLOPT_CAINFO, settings.certificateAuthorities.c_str()) == CURLE_OK;
  ok = ok && Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // Here the stall time limits the whole exchange, not the gap between two pieces. At least one
  // second, because libcurl takes 0 as no limit: 900 ms is cut to 0 above and becomes 1.
  ok = ok && Curl().easy_setopt(easy, CURLOPT_TIMEOUT, std::max(seconds, 1L)) == CURLE_OK;
  ok = ok && Curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TPostAnswer::OnBody) == CURLE_OK;
  ok = ok && Curl().easy_setopt(easy, CURLOPT_WRITEDATA, &received) == CURLE_OK;
  if (!ok) {
    error = kHttpFailedInit;
  } else if (const CURLcode result = Curl().easy_perform(easy); result != CURLE_OK) {
    error = received.tooLarge ? kHttpAnswerTooLarge : static_cast<int>(result);
  } else {
    long status = 0;
    Curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) error = static_cast<int>(std::clamp<long>(status, 100, 599));
  }
  if (headers) Curl().slist_free_all(headers);
  if (easy) Curl().easy_cleanup(easy);
  if (error != kHttpOk) return false;
  answer = std::move(received.bytes);
  return true;
}

std::shared_ptr<IHttpTransport> MakeHttpTransport(THttpSettings settings) {
  return std::make_shared<TCurlTransport>(settings);
}

THttpSettings HttpSettingsFromEnvironment() {
  THttpSettings settings;
  // Accepts only a whole decimal number from 1 to `most`; "30s", "-1", "0" or a larger number
  // leaves the default in place. Reading *rest is possible because the text ends with a zero byte,
  // which is as far as the parsing can get.
  auto number = [](const char* variable, uint64_t most, uint64_t& value) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return false;
    uint64_t parsed = 0;
    auto [rest, error] = std::from_chars(text, text + std::strlen(text), parsed);
    if (error != std::errc() || *rest != '\0' || parsed < 1 || parsed > most) return false;
    value = parsed;
    return true;
  };
  uint64_t value = 0;
  if (number("VELMORA_DOWNLOAD_STALL_SECONDS", 86400, value)) settings.stallTime = std::chrono::seconds(value);
  // The upper limit of 1,000,000,000 fits into 32 bits, so the cast loses nothing.
  if (number("VELMORA_DOWNLOAD_LOW_SPEED", 1000000000, value)) settings.lowSpeed = uint32_t(value);
  if (number("VELMORA_DOWNLOAD_LOW_SPEED_SECONDS", 86400, value)) settings.lowSpeedTime = std::chrono::seconds(value);
  return settings;
}

std::string HttpErrorText(int error) {
  if (error >= 100 && error <= 599) return Format("HTTP status %d", error);
  if (error == kHttpTimedOut) return "no data arrived for too long";
  if (error == kHttpAnswerTooLarge) return "the answer is larger than expected";
  if (error == kHttpTooSlow) return "the server sent its data too slowly";
  if (error == kHttpRedirectLoop)
    return Format("the server redirected more than %ld times (a redirect loop)", kMaxRedirects);
  if (error == kHttpRedirectScheme) return "the server redirected to an address that is not http or https";
  if (error == kHttpHeaderTooLarge)
    return "the server's answer has a header larger than a download reads (100 KB), or memory ran out";
  // Must precede Curl(), which dereferences the table; without the library there is no text to ask
  // for, only the number.
  if (!CurlApi()) return Format("libcurl (libcurl.so.4) cannot be loaded, error %d", error);
  return Curl().easy_strerror(static_cast<CURLcode>(error));
}

bool ParseContentRangeStart(std::string_view value, uint64_t& start) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || !SameTextAscii(value.substr(0, kUnit.size()), kUnit))
    return false;
  value.remove_prefix(kUnit.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  const char* begin = value.data();
  const char* end = begin + value.size();
  auto [rest, problem] = std::from_chars(begin, end, start);
  // The view need not end with a zero byte, so `rest` is compared with the end before it is read.
  return problem == std::errc() && rest != begin && rest < end && *rest == '-';
}

}  // namespace velmora
