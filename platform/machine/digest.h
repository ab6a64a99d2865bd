// MD5, SHA-1 and SHA-256 through libcrypto's EVP interface. libcrypto is loaded when
// the first digest is taken, not at every start of setup: binding its
// symbols costs a start about 3 ms, more than a small install's own work,
// and a run takes its first digest on a path that other work overlaps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

enum TDigestKind { dkMd5, dkSha1, dkSha256 };

// One digest computed piece by piece. When libcrypto cannot be loaded (or
// refuses the algorithm) Final returns an empty string, which matches no
// stored digest.
class TDigest {
 public:
  explicit TDigest(TDigestKind kind);
  ~TDigest();
  TDigest(const TDigest&) = delete;
  TDigest& operator=(const TDigest&) = delete;

  void Update(const void* data, size_t size);
  // The digest's bytes; empty on failure. Ends the digest.
  std::string Final();

 private:
  void* context_ = nullptr;
};

// The digest of bytes in one call; empty on failure.
std::string ComputeDigest(TDigestKind kind, std::string_view bytes);

}  // namespace velmora
