// An RFC 3161 timestamping authority on 127.0.0.1 for signing tests: it
// answers "application/timestamp-query" posts with OpenSSL's responder,
// signed with a key and certificate of the test's PKI, at a time the test
// chooses (the time it vouches for, not the clock's).
#pragma once

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ts.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::testing {

// Each post to "/" runs on the HTTP server's threads, which pass the body to Answer and send back
// the DER reply it returns, or status 500 when that is empty. The constructor loads key and
// certificate before the port opens, and they stay unchanged until the destructor, so handlers
// read them without a lock. Only the request counter changes while serving, hence it is atomic.
class TTestTimestampAuthority {
 public:
  TTestTimestampAuthority(const std::string& keyPath, const std::string& certPath, int64_t time) : time_(time) {
    FILE* keyFile = std::fopen(keyPath.c_str(), "rb");
    FILE* certFile = std::fopen(certPath.c_str(), "rb");
    key_ = keyFile ? PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr) : nullptr;
    certificate_ = certFile ? PEM_read_X509(certFile, nullptr, nullptr, nullptr) : nullptr;
    if (keyFile) std::fclose(keyFile);
    if (certFile) std::fclose(certFile);
    if (!key_ || !certificate_) throw std::runtime_error("cannot read the timestamping key or certificate");
    server_.Post("/", [this](const httplib::Request& request, httplib::Response& response) {
      // Counted before the answer is made, so queries that end in status 500 count too.
      ++requests_;
      const std::string answer = Answer(request.body);
      if (answer.empty()) {
        response.status = 500;
        return;
      }
      response.set_content(answer, "application/timestamp-reply");
    });
    // Binding here rather than in the thread means Address() has the real port as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket listens once bound: requests wait in its backlog until the loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TTestTimestampAuthority() {
    // The order matters: stop() ends the loop, join() waits for it, and only then may the key and
    // certificate that handlers use be freed.
    server_.stop();
    thread_.join();
    X509_free(certificate_);
    EVP_PKEY_free(key_);
  }
  TTestTimestampAuthority(const TTestTimestampAuthority&) = delete;
  TTestTimestampAuthority& operator=(const TTestTimestampAuthority&) = delete;

  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int Requests() const { return requests_; }

 private:
  static int TimeOf(TS_RESP_CTX*, void* self, long* seconds, long* microseconds) {
    *seconds = static_cast<long>(static_cast<TTestTimestampAuthority*>(self)->time_);
    *microseconds = 0;
    // OpenSSL takes 1 as success; 0 would make it refuse the timestamp.
    return 1;
  }

  std::string Answer(const std::string& query) {
    TS_RESP_CTX* context = TS_RESP_CTX_new();
    BIO* in = BIO_new_mem_buf(query.data(), static_cast<int>(query.size()));
    ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1);
    std::string answer;
    // OpenSSL accepts a signer certificate only if its purpose is timestamping, so a code signing
    // one leaves the answer empty. The default policy serves queries that name none.
    if (context && in && policy && TS_RESP_CTX_set_signer_cert(context, certificate_) == 1 &&
        TS_RESP_CTX_set_signer_key(context, key_) == 1 && TS_RESP_CTX_set_def_policy(context, policy) == 1 &&
        TS_RESP_CTX_add_md(context, EVP_sha256()) == 1 && TS_RESP_CTX_set_signer_digest(context, EVP_sha256()) == 1) {
      TS_RESP_CTX_set_time_cb(context, &TimeOf, this);
      if (TS_RESP* response = TS_RESP_create_response(context, in)) {
        // With a null pointer i2d allocates the buffer itself, so it is released with
        // OPENSSL_free.
        unsigned char* der = nullptr;
        const int size = i2d_TS_RESP(response, &der);
        if (size > 0) answer.assign(reinterpret_cast<char*>(der), size_t(size));
        OPENSSL_free(der);
        TS_RESP_free(response);
      }
    }
    ASN1_OBJECT_free(policy);
    BIO_free(in);
    TS_RESP_CTX_free(context);
    return answer;
  }

  int64_t time_;
  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
};

}  // namespace velmora::testing
