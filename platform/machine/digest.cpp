/*
 * Computes digests through libcrypto functions that are bound at run time into one table of
 * pointers. The constructor makes and initialises a context, Update feeds it and Final reads the
 * result and ends it. A null context_ is the one mark of failure or of a finished digest: each
 * step then does nothing, so a failure anywhere shows up as an empty string from Final.
 */
#include "platform/machine/digest.h"

#include <openssl/evp.h>

#include "platform/machine/host.h"

namespace velmora {
namespace {

struct TCryptoApi {
  decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&EVP_DigestUpdate) digest_update = nullptr;
  decltype(&EVP_DigestFinal_ex) digest_final = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_sha1) sha1 = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
};

// The && chain stops at the first symbol that cannot be bound, so the table counts as usable only
// when complete.
bool BindCrypto(void* library, TCryptoApi& api) {
  return BindSymbol(library, api.md_ctx_new, "EVP_MD_CTX_new") &&
         BindSymbol(library, api.md_ctx_free, "EVP_MD_CTX_free") &&
         BindSymbol(library, api.digest_init, "EVP_DigestInit_ex") &&
         BindSymbol(library, api.digest_update, "EVP_DigestUpdate") &&
         BindSymbol(library, api.digest_final, "EVP_DigestFinal_ex") && BindSymbol(library, api.md5, "EVP_md5") &&
         BindSymbol(library, api.sha1, "EVP_sha1") &&
         BindSymbol(library, api.sha256, "EVP_sha256");
}

// Null when libcrypto cannot be loaded.
const TCryptoApi* CryptoApi() { return LoadLibraryOnce<TCryptoApi>("libcrypto.so.3", BindCrypto); }

EVP_MD_CTX* Context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

TDigest::TDigest(TDigestKind kind) {
  const TCryptoApi* api = CryptoApi();
  if (!api) return;
  EVP_MD_CTX* context = api->md_ctx_new();
  if (!context) return;
  const EVP_MD* algorithm = kind == dkMd5 ? api->md5() : kind == dkSha1 ? api->sha1() : api->sha256();
  if (api->digest_init(context, algorithm, nullptr) != 1) {
    api->md_ctx_free(context);
    return;
  }
  // Stored only after the initialisation succeeded, so a non-null context_ is ready for Update.
  context_ = context;
}

TDigest::~TDigest() {
  if (context_) CryptoApi()->md_ctx_free(Context(context_));
}

void TDigest::Update(const void* data, size_t size) {
  if (!context_) return;
  // Dropping the context here makes Final return an empty string instead of the digest of only
  // part of the data.
  if (CryptoApi()->digest_update(Context(context_), data, size) != 1) {
    CryptoApi()->md_ctx_free(Context(context_));
    context_ = nullptr;
  }
}

std::string TDigest::Final() {
  if (!context_) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool done = CryptoApi()->digest_final(Context(context_), digest, &length) == 1;
  // Freed whether or not the last step worked, and cleared, so the destructor does not free it
  // again.
  CryptoApi()->md_ctx_free(Context(context_));
  context_ = nullptr;
  return done ? std::string(reinterpret_cast<const char*>(digest), length) : std::string();
}

std::string ComputeDigest(TDigestKind kind, std::string_view bytes) {
  TDigest digest(kind);
  digest.Update(bytes.data(), bytes.size());
  return digest.Final();
}

}  // namespace velmora
