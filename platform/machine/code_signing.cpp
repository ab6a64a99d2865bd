/*
 * Checks a detached CMS signature over given bytes against a list of trusted certificates, and
 * reads certificates from PEM or DER text, with libcrypto loaded at run time.
 * CheckDetachedSignature goes from parsing to the signer's signature, the content digest, the
 * chain without dates, the usage, the timestamp and last the chain at one point in time. A failed
 * step ends the check with its detail, except the timestamp, whose failure leaves the caller's
 * time in use. Api() must have answered before a helper calls Crypto(), and the error queue is
 * shared by the calls on a thread, so leftovers are cleared between steps.
 */
#include "platform/machine/code_signing.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "base/text.h"
#include "platform/machine/host.h"

namespace velmora {
namespace {

// The libcrypto functions this file calls, bound by their own names.
// clang-format off
#define VELMORA_CODE_SIGNING_FUNCTIONS(F)                                                                       \
  F(ERR_clear_error)                                                                                           \
  F(ERR_get_error) F(ERR_error_string_n) F(BIO_new_mem_buf) F(BIO_new) F(BIO_s_mem) F(BIO_free) F(BIO_ctrl)     \
  F(CRYPTO_free) F(OPENSSL_sk_num) F(OPENSSL_sk_value) F(OPENSSL_sk_free) F(OBJ_obj2nid) F(EVP_sha1)           \
  F(X509_free) F(d2i_X509) F(i2d_X509) F(PEM_read_bio_X509) F(X509_get_subject_name) F(X509_get_issuer_name)   \
  F(X509_NAME_print_ex) F(X509_NAME_get_index_by_NID) F(X509_NAME_get_entry) F(X509_NAME_ENTRY_get_data)       \
  F(X509_NAME_cmp) F(ASN1_STRING_to_UTF8) F(ASN1_STRING_get0_data) F(ASN1_STRING_length) F(X509_get0_notBefore) \
  F(X509_get0_notAfter) F(ASN1_TIME_to_tm) F(X509_digest) F(X509_check_ca) F(X509_get_extension_flags)         \
  F(X509_get_extended_key_usage) F(X509_get_key_usage) F(X509_STORE_new) F(X509_STORE_free)                    \
  F(X509_STORE_add_cert) F(X509_STORE_get0_param) F(X509_STORE_CTX_new) F(X509_STORE_CTX_free)                 \
  F(X509_STORE_CTX_init) F(X509_STORE_CTX_get0_param) F(X509_VERIFY_PARAM_set_flags)                           \
  F(X509_VERIFY_PARAM_set_time) F(X509_verify_cert) F(X509_STORE_CTX_get_error) F(X509_STORE_CTX_get1_chain)  \
  F(X509_verify_cert_error_string) F(X509_chain_up_ref) F(X509_ATTRIBUTE_get0_type) F(d2i_CMS_ContentInfo)     \
  F(CMS_ContentInfo_free) F(CMS_get0_type) F(CMS_get0_SignerInfos) F(CMS_get1_certs) F(CMS_set1_signers_certs) \
  F(CMS_SignerInfo_get0_algs) F(CMS_SignerInfo_verify) F(CMS_signed_get_attr_count) F(CMS_verify)              \
  F(CMS_signed_get_attr_by_NID) F(CMS_signed_get_attr) F(CMS_unsigned_get_attr_by_NID) F(CMS_unsigned_get_attr) \
  F(CMS_SignerInfo_get0_signature) F(d2i_PKCS7) F(PKCS7_free) F(PKCS7_get0_signers) F(PKCS7_to_TS_TST_INFO)    \
  F(TS_TST_INFO_free) F(TS_TST_INFO_get_time) F(TS_VERIFY_CTX_new) F(TS_VERIFY_CTX_free)                        \
  F(TS_VERIFY_CTX_set_flags) F(TS_VERIFY_CTX_set_data) F(TS_VERIFY_CTX_set_store) F(TS_VERIFY_CTX_set_certs)    \
  F(TS_RESP_verify_token)
// clang-format on

struct TCodeSigningApi {
// Each slot takes its type from the header's declaration, so calls through it are type-checked
// like direct ones. A function used below must stand in the list above, or the struct has no
// member for it.
#define VELMORA_DECLARE_SLOT(name) decltype(&::name) name = nullptr;
  VELMORA_CODE_SIGNING_FUNCTIONS(VELMORA_DECLARE_SLOT)
#undef VELMORA_DECLARE_SLOT
};

bool BindCodeSigning(void* library, TCodeSigningApi& api) {
  bool bound = true;
// BindSymbol stands left of && so that it still runs for the remaining names after one has failed;
// a single missing function makes the result false.
#define VELMORA_BIND_SLOT(name) bound = BindSymbol(library, api.name, #name) && bound;
  VELMORA_CODE_SIGNING_FUNCTIONS(VELMORA_BIND_SLOT)
#undef VELMORA_BIND_SLOT
  return bound;
}

const TCodeSigningApi* Api() { return LoadLibraryOnce<TCodeSigningApi>("libcrypto.so.3", BindCodeSigning); }
// Only after Api() answered.
const TCodeSigningApi& Crypto() { return *Api(); }

// Owners of libcrypto objects.
template <class T, void (*Free)(T*)>
struct TFree {
  void operator()(T* object) const { Free(object); }
};
void FreeBio(BIO* bio) { Crypto().BIO_free(bio); }
void FreeX509(X509* certificate) { Crypto().X509_free(certificate); }
void FreeStore(X509_STORE* store) { Crypto().X509_STORE_free(store); }
void FreeStoreContext(X509_STORE_CTX* context) { Crypto().X509_STORE_CTX_free(context); }
void FreeCms(CMS_ContentInfo* cms) { Crypto().CMS_ContentInfo_free(cms); }
void FreePkcs7(PKCS7* token) { Crypto().PKCS7_free(token); }
void FreeTstInfo(TS_TST_INFO* info) { Crypto().TS_TST_INFO_free(info); }
void FreeVerifyContext(TS_VERIFY_CTX* context) { Crypto().TS_VERIFY_CTX_free(context); }
// A stack of certificates that holds a reference to each.
void FreeCertificates(STACK_OF(X509) * certificates) {
  // The typed stack calls of the headers are macros or inline functions over the OPENSSL_sk
  // functions, and only the latter can be bound by name, hence the casts.
  auto* stack = reinterpret_cast<OPENSSL_STACK*>(certificates);
  for (int i = 0; i < Crypto().OPENSSL_sk_num(stack); ++i)
    Crypto().X509_free(static_cast<X509*>(Crypto().OPENSSL_sk_value(stack, i)));
  Crypto().OPENSSL_sk_free(stack);
}
// A stack that holds no references.
void FreeStack(STACK_OF(X509) * certificates) {
  Crypto().OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(certificates));
}

using TBio = std::unique_ptr<BIO, TFree<BIO, FreeBio>>;
using TX509 = std::unique_ptr<X509, TFree<X509, FreeX509>>;
using TStore = std::unique_ptr<X509_STORE, TFree<X509_STORE, FreeStore>>;
using TStoreContext = std::unique_ptr<X509_STORE_CTX, TFree<X509_STORE_CTX, FreeStoreContext>>;
using TCms = std::unique_ptr<CMS_ContentInfo, TFree<CMS_ContentInfo, FreeCms>>;
using TPkcs7 = std::unique_ptr<PKCS7, TFree<PKCS7, FreePkcs7>>;
using TTstInfo = std::unique_ptr<TS_TST_INFO, TFree<TS_TST_INFO, FreeTstInfo>>;
using TVerifyContext = std::unique_ptr<TS_VERIFY_CTX, TFree<TS_VERIFY_CTX, FreeVerifyContext>>;
using TCertificates = std::unique_ptr<STACK_OF(X509), TFree<STACK_OF(X509), FreeCertificates>>;
using TStack = std::unique_ptr<STACK_OF(X509), TFree<STACK_OF(X509), FreeStack>>;

int StackCount(STACK_OF(X509) * stack) {
  // OPENSSL_sk_num answers -1 for a null stack; 0 lets loops and comparisons treat a missing stack
  // as an empty one.
  return stack ? Crypto().OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK*>(stack)) : 0;
}
X509* StackItem(STACK_OF(X509) * stack, int i) {
  return static_cast<X509*>(Crypto().OPENSSL_sk_value(reinterpret_cast<OPENSSL_STACK*>(stack), i));
}
int SignerCount(STACK_OF(CMS_SignerInfo) * stack) {
  return stack ? Crypto().OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK*>(stack)) : 0;
}
CMS_SignerInfo* Signer(STACK_OF(CMS_SignerInfo) * stack, int i) {
  return static_cast<CMS_SignerInfo*>(Crypto().OPENSSL_sk_value(reinterpret_cast<OPENSSL_STACK*>(stack), i));
}

TBio MemoryBio(std::string_view bytes) {
  // The BIO reads the caller's bytes in place without copying them, so they must stay alive and
  // unchanged as long as it does.
  return TBio(Crypto().BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// The reason of the first error libcrypto queued on this thread; clears them.
std::string TakeError(const char* fallback) {
  const unsigned long code = Crypto().ERR_get_error();
  Crypto().ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  Crypto().ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::optional<int64_t> TimeOf(const ASN1_TIME* time) {
  struct tm parts {};
  // ASN1_TIME_to_tm takes a null time as the current time, so null is refused before the call.
  // timegm reads the fields as UTC, whatever the local time zone.
  if (!time || Crypto().ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  return static_cast<int64_t>(timegm(&parts));
}

std::string NameText(const X509_NAME* name) {
  TBio bio(Crypto().BIO_new(Crypto().BIO_s_mem()));
  if (!bio || Crypto().X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied out before bio is freed on
  // return.
  const long size = Crypto().BIO_ctrl(bio.get(), BIO_CTRL_INFO, 0, &data);
  return size > 0 && data ? std::string(data, size_t(size)) : std::string();
}

std::string NameEntry(X509_NAME* name, int nid) {
  const int index = Crypto().X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  unsigned char* utf8 = nullptr;
  const int length =
      Crypto().ASN1_STRING_to_UTF8(&utf8, Crypto().X509_NAME_ENTRY_get_data(Crypto().X509_NAME_get_entry(name, index)));
  if (length < 0 || !utf8) return {};
  std::string text(reinterpret_cast<const char*>(utf8), size_t(length));
  // OPENSSL_free is a macro over CRYPTO_free, so the function beneath it is bound and gets the
  // file and line here.
  Crypto().CRYPTO_free(utf8, __FILE__, __LINE__);
  return text;
}

TCertificateFacts FactsOf(X509* certificate) {
  const TCodeSigningApi& api = Crypto();
  TCertificateFacts facts;
  // The first i2d call only measures, the second writes. i2d moves the pointer it is given past
  // the written bytes, so it gets the separate variable out and not the buffer's own pointer.
  const int size = api.i2d_X509(certificate, nullptr);
  if (size > 0) {
    facts.der.resize(size_t(size));
    auto* out = reinterpret_cast<unsigned char*>(facts.der.data());
    api.i2d_X509(certificate, &out);
  }
  X509_NAME* subject = api.X509_get_subject_name(certificate);
  X509_NAME* issuer = api.X509_get_issuer_name(certificate);
  facts.subject = NameText(subject);
  facts.issuer = NameText(issuer);
  facts.commonName = NameEntry(subject, NID_commonName);
  facts.organization = NameEntry(subject, NID_organizationName);
  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (api.X509_digest(certificate, api.EVP_sha1(), sha1, &length) == 1) facts.thumbprint = HexText(std::string_view(reinterpret_cast<const char*>(sha1), length));
  facts.notBefore = TimeOf(api.X509_get0_notBefore(certificate)).value_or(0);
  facts.notAfter = TimeOf(api.X509_get0_notAfter(certificate)).value_or(0);
  facts.selfIssued = api.X509_NAME_cmp(subject, issuer) == 0;
  // X509_check_ca has several positive codes for the ways a certificate can be marked as an
  // authority, and 0 for one that is not.
  facts.authority = api.X509_check_ca(certificate) > 0;
  return facts;
}

TX509 DecodeDer(std::string_view der) {
  // d2i moves its input pointer forward, so it works on a local copy. Bytes that are no
  // certificate give a null owner, which the callers test.
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  return TX509(Crypto().d2i_X509(nullptr, &in, static_cast<long>(der.size())));
}

// A store whose anchors are the trusted certificates: any of them ends a
// chain, a root or not, as a certificate in the machine's root store does.
TStore TrustStore(const std::vector<std::string>& trusted, std::string& error) {
  TStore store(Crypto().X509_STORE_new());
  if (!store) {
    error = TakeError("cannot make a certificate store");
    return nullptr;
  }
  for (const std::string& der : trusted) {
    // The store takes a reference of its own, so this one may go at the end of the pass. An entry
    // that cannot be decoded does not become an anchor, and the others still count.
    TX509 certificate = DecodeDer(der);
    if (certificate) Crypto().X509_STORE_add_cert(store.get(), certificate.get());
  }
  Crypto().ERR_clear_error();  // a certificate that is there twice
  Crypto().X509_VERIFY_PARAM_set_flags(Crypto().X509_STORE_get0_param(store.get()), X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

struct TChainCheck {
  int error = X509_V_OK;
  std::vector<TCertificateFacts> chain;
};

// Builds and checks the signer's chain with the untrusted certificates the
// signature carries; at `time`, or without any check of validity dates.
TChainCheck CheckChain(X509_STORE* store, X509* signer, STACK_OF(X509) * carried, std::optional<int64_t> time) {
  TChainCheck result;
  TStoreContext context(Crypto().X509_STORE_CTX_new());
  if (!context || Crypto().X509_STORE_CTX_init(context.get(), store, signer, carried) != 1) {
    result.error = X509_V_ERR_UNSPECIFIED;
    return result;
  }
  X509_VERIFY_PARAM* param = Crypto().X509_STORE_CTX_get0_param(context.get());
  if (time) {
    Crypto().X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(*time));
  } else {
    // With the dates left aside, a failure means that the chain itself does not hold. The later
    // pass at a given time can then tell an expired certificate from an untrusted one.
    Crypto().X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME);
  }
  if (Crypto().X509_verify_cert(context.get()) != 1) result.error = Crypto().X509_STORE_CTX_get_error(context.get());
  Crypto().ERR_clear_error();
  // get1 hands out a new reference to each certificate, so the owner is TCertificates and not
  // TStack.
  TCertificates chain(Crypto().X509_STORE_CTX_get1_chain(context.get()));
  for (int i = 0; i < StackCount(chain.get()); ++i) result.chain.push_back(FactsOf(StackItem(chain.get(), i)));
  // Names at least the signer when no chain could be built; the front() call on the chain in
  // CheckDetachedSignature rests on this.
  if (result.chain.empty()) result.chain.push_back(FactsOf(signer));
  return result;
}

bool ForCodeSigning(X509* signer) {
  // A restriction counts only when the certificate carries it. With neither extension it passes;
  // with an extended usage for server authentication alone it fails; with code signing there but a
  // key usage that allows only signing certificates, it fails too.
  const uint32_t flags = Crypto().X509_get_extension_flags(signer);
  if ((flags & EXFLAG_XKUSAGE) && !(Crypto().X509_get_extended_key_usage(signer) & (XKU_CODE_SIGN | XKU_ANYEKU)))
    return false;
  return !(flags & EXFLAG_KUSAGE) || (Crypto().X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE);
}

// The time of an attribute whose value is a UTCTime or GeneralizedTime.
std::optional<int64_t> AttributeTime(X509_ATTRIBUTE* attribute) {
  ASN1_TYPE* value = attribute ? Crypto().X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
  if (!value || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) return std::nullopt;
  return TimeOf(value->value.asn1_string);
}

// The RFC 3161 timestamp token of a signer (unsigned attribute
// id-aa-timeStampToken), checked: it must sign the signature value, and its
// signer must chain to a trusted certificate at the time it states, for
// timestamping. Sets the time and authority, or says why it does not count.
void CheckTimestamp(CMS_SignerInfo* signerInfo, const std::vector<std::string>& trusted, TCmsCheck& check) {
  const TCodeSigningApi& api = Crypto();
  const int index = api.CMS_unsigned_get_attr_by_NID(signerInfo, NID_id_smime_aa_timeStampToken, -1);
  // A signature without a timestamp is normal: time and detail stay unset, and the caller goes on
  // with its own time.
  if (index < 0) return;
  ASN1_TYPE* value = api.X509_ATTRIBUTE_get0_type(api.CMS_unsigned_get_attr(signerInfo, index), 0);
  if (!value || value->type != V_ASN1_SEQUENCE) {
    check.timestampDetail = "the timestamp attribute holds no token";
    return;
  }
  const unsigned char* der = api.ASN1_STRING_get0_data(value->value.sequence);
  TPkcs7 token(api.d2i_PKCS7(nullptr, &der, api.ASN1_STRING_length(value->value.sequence)));
  // PKCS7_to_TS_TST_INFO succeeds for signed data only, so once a time has been read, d.sign is
  // the valid union member of the token further down.
  TTstInfo info(token ? api.PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
  const std::optional<int64_t> time = info ? TimeOf(api.TS_TST_INFO_get_time(info.get())) : std::nullopt;
  if (!time) {
    check.timestampDetail = "the timestamp token cannot be read: " + TakeError("no time");
    return;
  }
  std::string error;
  // A separate store, because the token's time is set on it and the context takes it over. A token
  // that states day 100, from an authority valid until day 200, still counts on day 500.
  TStore store = TrustStore(trusted, error);
  TVerifyContext context(api.TS_VERIFY_CTX_new());
  ASN1_OCTET_STRING* signatureValue = api.CMS_SignerInfo_get0_signature(signerInfo);
  if (!store || !context || !signatureValue) {
    check.timestampDetail = error.empty() ? TakeError("cannot check the timestamp") : error;
    return;
  }
  // The timestamping authority's chain counts at the time it vouches for.
  api.X509_VERIFY_PARAM_set_time(api.X509_STORE_get0_param(store.get()), static_cast<time_t>(*time));
  // TS_VFY_DATA makes the check hash the data it is given and compare the result with the digest
  // in the token. The data is the signature value, which ties the token to this one signature.
  api.TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA | TS_VFY_SIGNER);
  // The context frees the store, the certificates and the data BIO it is given, hence the
  // release() calls and, for the carried certificates, a stack with references of its own.
  api.TS_VERIFY_CTX_set_store(context.get(), store.release());
  if (token->d.sign && token->d.sign->cert)
    api.TS_VERIFY_CTX_set_certs(context.get(), api.X509_chain_up_ref(token->d.sign->cert));
  api.TS_VERIFY_CTX_set_data(
      context.get(),
      MemoryBio(std::string_view(reinterpret_cast<const char*>(api.ASN1_STRING_get0_data(signatureValue)),
                                 size_t(api.ASN1_STRING_length(signatureValue))))
          .release());
  if (api.TS_RESP_verify_token(context.get(), token.get()) != 1) {
    check.timestampDetail = "the timestamp is not trusted: " + TakeError("its check failed");
    return;
  }
  // Set only after the token passed its check, so a refused one leaves it empty and the signature
  // is judged at the caller's time.
  check.timestampTime = time;
  // These signers are borrowed from the token, hence TStack, which frees the list but not the
  // certificates.
  TStack signers(api.PKCS7_get0_signers(token.get(), nullptr, 0));
  if (StackCount(signers.get()) > 0) check.timestampAuthority = FactsOf(StackItem(signers.get(), 0)).subject;
  api.ERR_clear_error();
}

// Why a chain that is trusted apart from its dates is not valid at `time`.
std::string TimeDetail(const TChainCheck& timed, int64_t time, bool trustedTime) {
  const std::string when = trustedTime ? "at the time of its trusted timestamp, " + UtcTimeText(time)
                                       : "now, and the signature carries no trusted time";
  // The chain starts at the signer, so the certificate nearest to it with a date problem is named.
  // At time 500, a notAfter of 100 meets the first test and a notBefore of 600 the second. When
  // neither matches, libcrypto's own text is used.
  for (const TCertificateFacts& certificate : timed.chain) {
    if (certificate.notAfter < time)
      return "the certificate of " + certificate.DisplayName() + " expired on " + UtcTimeText(certificate.notAfter) +
             ": it is not valid " + when;
    if (certificate.notBefore > time)
      return "the certificate of " + certificate.DisplayName() + " is valid only from " +
             UtcTimeText(certificate.notBefore) + ": it is not valid " + when;
  }
  return std::string(Crypto().X509_verify_cert_error_string(timed.error)) + " (" + when + ")";
}

bool IsSignatureFailure(int error) {
  // With these codes a signature in the chain failed or could not be checked, which the caller
  // reports as coSignatureInvalid and not as coUntrusted.
  return error == X509_V_ERR_CERT_SIGNATURE_FAILURE || error == X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE ||
         error == X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY || error == X509_V_ERR_CRL_SIGNATURE_FAILURE;
}

bool IsTimeFailure(int error) {
  return error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID ||
         error == X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD || error == X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD;
}

}  // namespace

std::string TCertificateFacts::DisplayName() const {
  if (!commonName.empty()) return commonName;
  if (!organization.empty()) return organization;
  return subject;
}


bool ReadCertificates(std::string_view text, std::vector<TCertificateFacts>& certificates, std::string& error) {
  certificates.clear();
  if (!Api()) {
    error = "libcrypto cannot be loaded";
    return false;
  }
  // The PEM marker chooses the form: text without it is read as one DER certificate, text with it
  // may hold several.
  if (text.find("-----BEGIN") == std::string_view::npos) {
    TX509 certificate = DecodeDer(text);
    if (!certificate) {
      error = "not a certificate: " + TakeError("neither PEM nor DER");
      return false;
    }
    certificates.push_back(FactsOf(certificate.get()));
    return true;
  }
  TBio bio = MemoryBio(text);
  while (bio) {
    // PEM_read_bio_X509 passes over blocks of other kinds, such as a key. It gives null at the end
    // of the text or at a certificate it cannot decode, and those read before that stay in the
    // result.
    TX509 certificate(Crypto().PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    certificates.push_back(FactsOf(certificate.get()));
  }
  // The end of the text is an error in the queue too; only an empty result fails.
  const std::string reason = TakeError("no certificate in the PEM text");
  if (certificates.empty()) {
    error = reason;
    return false;
  }
  return true;
}

TCmsCheck CheckDetachedSignature(std::string_view signature, std::string_view content,
                                 const std::vector<std::string>& trusted, int64_t now) {
  TCmsCheck check;
  if (!Api()) {
    check.outcome = coUnavailable;
    check.detail = "libcrypto cannot be loaded";
    return check;
  }
  const TCodeSigningApi& api = Crypto();
  // Errors left by earlier calls on this thread would otherwise turn up in the details that
  // TakeError supplies.
  api.ERR_clear_error();
  const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
  TCms cms(api.d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(signature.size())));
  if (!cms || api.OBJ_obj2nid(api.CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    check.detail = "the signature is not CMS signed data: " + TakeError("unreadable");
    return check;
  }
  STACK_OF(CMS_SignerInfo)* signers = api.CMS_get0_SignerInfos(cms.get());
  // One signer exactly, so that the chain, the timestamp and the outcome below all speak of the
  // same certificate.
  if (SignerCount(signers) != 1) {
    check.detail = Format("the signature has %d signers, not one", SignerCount(signers));
    return check;
  }
  CMS_SignerInfo* signerInfo = Signer(signers, 0);
  TCertificates carried(api.CMS_get1_certs(cms.get()));
  X509* signer = nullptr;
  // With no list passed in, libcrypto looks for the signer among the certificates in the message
  // and returns how many it matched. The signer pointer fetched next belongs to cms and must not
  // be freed.
  if (api.CMS_set1_signers_certs(cms.get(), nullptr, 0) >= 1)
    api.CMS_SignerInfo_get0_algs(signerInfo, nullptr, &signer, nullptr, nullptr);
  if (!signer) {
    check.detail = "the signature does not carry its signer's certificate";
    api.ERR_clear_error();
    return check;
  }
  check.chain.push_back(FactsOf(signer));
  // This time is the signer's own statement and is only reported; the certificates are judged at
  // the timestamp's time or at now.
  check.signingTime = AttributeTime(
      api.CMS_signed_get_attr(signerInfo, api.CMS_signed_get_attr_by_NID(signerInfo, NID_pkcs9_signingTime, -1)));

  // The signer's signature over its signed attributes first, then the
  // content's digest among them: so a sound signature of other bytes is
  // told apart from a signature that is broken.
  if (api.CMS_signed_get_attr_count(signerInfo) > 0 && api.CMS_SignerInfo_verify(signerInfo) != 1) {
    check.outcome = coSignatureInvalid;
    check.detail = "the signature does not verify with its certificate: " + TakeError("bad signature");
    return check;
  }
  TBio data = MemoryBio(content);
  // CMS_NO_SIGNER_CERT_VERIFY leaves the chain to CheckChain, which is why no store is passed, and
  // CMS_BINARY keeps the content from being converted as text. Without signed attributes the
  // signature covers the content itself, and this call is then the one that checks it.
  if (!data || api.CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                              CMS_DETACHED | CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    check.outcome = coContentMismatch;
    check.detail = "the signed digest is not the digest of these bytes: " + TakeError("digest mismatch");
    return check;
  }

  std::string error;
  TStore store = TrustStore(trusted, error);
  if (!store) {
    check.detail = error;
    return check;
  }
  const TChainCheck chain = CheckChain(store.get(), signer, carried.get(), std::nullopt);
  // Replaces the lone signer stored above, also when the check failed, so the caller can show how
  // far the chain got.
  check.chain = chain.chain;
  if (chain.error != X509_V_OK) {
    check.outcome = IsSignatureFailure(chain.error) ? coSignatureInvalid : coUntrusted;
    check.detail = std::string(api.X509_verify_cert_error_string(chain.error));
    return check;
  }
  if (!ForCodeSigning(signer)) {
    check.outcome = coNotForCodeSigning;
    check.detail = "the certificate of " + check.chain.front().DisplayName() + " is not meant for code signing";
    return check;
  }
  CheckTimestamp(signerInfo, trusted, check);
  // With now at 500 and a trusted timestamp of 100, a signer valid until 200 is judged at 100 and
  // passes. Without the timestamp it is judged at 500, and the outcome is coTimeInvalid.
  const int64_t time = check.timestampTime.value_or(now);
  const TChainCheck timed = CheckChain(store.get(), signer, carried.get(), time);
  if (timed.error != X509_V_OK) {
    check.outcome = IsTimeFailure(timed.error) ? coTimeInvalid : coUntrusted;
    check.detail = IsTimeFailure(timed.error) ? TimeDetail(timed, time, check.timestampTime.has_value())
                                              : std::string(api.X509_verify_cert_error_string(timed.error));
    return check;
  }
  check.chain = timed.chain;
  check.outcome = coTrusted;
  return check;
}

std::string UtcTimeText(int64_t seconds) {
  const time_t value = static_cast<time_t>(seconds);
  struct tm parts {};
  // gmtime_r gives null when the year does not fit its field. Otherwise 0 becomes 1970-01-01
  // 00:00:00 UTC, 23 characters that fit the buffer with their terminator.
  if (!gmtime_r(&value, &parts)) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

}  // namespace velmora
