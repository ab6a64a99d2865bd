/*
 * Signs setup files through OpenSSL. TakeSigningOption and CheckSigningOptions gather the command
 * line, and the TSetupSigner constructor loads the key and certificates once, so one signer can
 * serve several files. SignatureBlockFor hashes the image and package, signs a statement of their
 * size and digest, and has Timestamp fetch a token when an address is set. SignSetupFile checks an
 * existing setup, rebuilds its package with the signature mark and appends the new block. Failures
 * that stop the signing are thrown as ESetupError.
 */
#include "tools/velmora-pack/pack_signer.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "package/data_file.h"
#include "package/package_connector.h"
#include "package/package_file.h"
#include "package/self_check.h"
#include "package/setup_signature.h"
#include "platform/machine/code_signing.h"
#include "platform/machine/digest.h"
#include "platform/machine/http.h"
#include "platform/machine/paths.h"
#include "tools/velmora-pack/pack_builder.h"

namespace velmora {
namespace {

constexpr const char kTimestampQueryType[] = "application/timestamp-query";

// The free function is a template argument, so the deleter holds no state, and each OpenSSL type
// below gets an owning pointer that also releases it when an exception is thrown.
template <class T, void (*Free)(T*)>
struct TFree {
  void operator()(T* object) const { Free(object); }
};
// Frees the certificates as well as the stack, so a TCertificates owns its elements. A pointer
// taken out of it must be shifted out, or it would be freed twice.
void FreeCertificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }
using TBio = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;
using TX509 = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TCertificates = std::unique_ptr<STACK_OF(X509), TFree<STACK_OF(X509), FreeCertificates>>;
using TCms = std::unique_ptr<CMS_ContentInfo, TFree<CMS_ContentInfo, CMS_ContentInfo_free>>;
using TTsRequest = std::unique_ptr<TS_REQ, TFree<TS_REQ, TS_REQ_free>>;
using TTsResponse = std::unique_ptr<TS_RESP, TFree<TS_RESP, TS_RESP_free>>;
using TTsImprint = std::unique_ptr<TS_MSG_IMPRINT, TFree<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>>;
using TAlgorithm = std::unique_ptr<X509_ALGOR, TFree<X509_ALGOR, X509_ALGOR_free>>;
using TInteger = std::unique_ptr<ASN1_INTEGER, TFree<ASN1_INTEGER, ASN1_INTEGER_free>>;
using TTsVerify = std::unique_ptr<TS_VERIFY_CTX, TFree<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;

// The reason of libcrypto's first queued error; clears the queue.
std::string CryptoError() {
  // Clearing the rest of the queue keeps old errors from being reported as the reason of a later,
  // unrelated failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no reason given";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

TBio FileBio(const std::string& path) {
  TBio bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) throw ESetupError("Cannot read " + path);
  return bio;
}

// Returns the certificates in file order, which the signer relies on: it takes the first one as
// its own. The stack takes over each pointer pushed, and the result holds at least one
// certificate.
TCertificates ReadCertificateFile(const std::string& path) {
  TBio bio = FileBio(path);
  TCertificates certificates(sk_X509_new_null());
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    sk_X509_push(certificates.get(), certificate);
  // Reading past the last certificate queues an error in OpenSSL, which CryptoError would
  // otherwise report for a later failure.
  ERR_clear_error();  // the end of the file
  if (sk_X509_num(certificates.get()) == 0) throw ESetupError("No PEM certificate in " + path);
  return certificates;
}

// The first call, without a buffer, only measures; the second writes. i2d_PKCS7 moves the pointer
// it is given, hence the separate variable. An empty result means failure, and Timestamp throws on
// it.
std::string Der(const PKCS7* token) {
  const int size = i2d_PKCS7(token, nullptr);
  if (size <= 0) return {};
  std::string der(size_t(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_PKCS7(token, &out);
  return der;
}

// A timestamp request for the SHA-256 digest of the signature value, with a
// random nonce, asking for the authority's certificate.
TTsRequest TimestampRequest(std::string_view signatureValue) {
  // The digest is of the signature value and not of the setup file, so the token shows when the
  // signature existed.
  const std::string digest = ComputeDigest(dkSha256, signatureValue);
  TTsRequest request(TS_REQ_new());
  TTsImprint imprint(TS_MSG_IMPRINT_new());
  TAlgorithm algorithm(X509_ALGOR_new());
  TInteger nonce(ASN1_INTEGER_new());
  uint64_t nonceValue = 0;
  // The chain stops at the first step that fails, so CryptoError reports that step. The shift
  // clears the nonce's top bit, which keeps the number within eight bytes in DER:
  // 0xFFFFFFFFFFFFFFFF becomes 0x7FFFFFFFFFFFFFFF. The request takes copies of the imprint,
  // algorithm and nonce, so the local pointers still free their own objects.
  bool ok = request && imprint && algorithm && nonce && digest.size() == 32 &&
            RAND_bytes(reinterpret_cast<unsigned char*>(&nonceValue), sizeof nonceValue) == 1 &&
            ASN1_INTEGER_set_uint64(nonce.get(), nonceValue >> 1) == 1 && TS_REQ_set_version(request.get(), 1) == 1 &&
            X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) == 1 &&
            TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) == 1 &&
            TS_MSG_IMPRINT_set_msg(imprint.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(digest.data())),
                                   int(digest.size())) == 1 &&
            TS_REQ_set_msg_imprint(request.get(), imprint.get()) == 1 &&
            TS_REQ_set_nonce(request.get(), nonce.get()) == 1 && TS_REQ_set_cert_req(request.get(), 1) == 1;
  if (!ok) throw ESetupError("Cannot make a timestamp request: " + CryptoError());
  return request;
}

}  // namespace

// The chain holds neither the signer's own certificate nor duplicates; the constructor sees to
// both, and SignatureBlockFor adds the chain without checking again.
struct TSetupSigner::TKeys {
  TKey key;
  TX509 certificate;
  TCertificates chain;
};

// Handles one argument of the caller's loop. For "--sign", "k.pem" with i at 0 it stores "k.pem"
// and leaves i at 1, so the loop's own step moves past the value. Any other argument returns false
// with i unchanged, for the caller to handle. An option given twice keeps the last value.
bool TakeSigningOption(const std::vector<std::string>& args, size_t& i, TSigningOptions& options) {
  std::string* target = nullptr;
  if (args[i] == "--sign") target = &options.keyPath;
  if (args[i] == "--cert") target = &options.certPath;
  if (args[i] == "--chain") target = &options.chainPath;
  if (args[i] == "--timestamp") target = &options.timestampUrl;
  if (!target) return false;
  if (i + 1 >= args.size()) throw ESetupError(args[i] + " needs a value");
  *target = args[++i];
  return true;
}

// The key and the certificate are needed together, while the chain and the timestamp stay
// optional.
void CheckSigningOptions(const TSigningOptions& options) {
  const bool anyOther = !options.certPath.empty() || !options.chainPath.empty() || !options.timestampUrl.empty();
  if (!options.Enabled() && anyOther) throw ESetupError("--cert, --chain and --timestamp need --sign KEY.pem");
  if (options.Enabled() && options.certPath.empty()) throw ESetupError("--sign needs --cert CERT.pem");
}

// Loads and checks everything up front, so a wrong pass phrase or a mismatched certificate shows
// before any file is signed.
TSetupSigner::TSetupSigner(const TSigningOptions& options)
    : keys_(std::make_unique<TKeys>()), timestampUrl_(options.timestampUrl) {
  CheckSigningOptions(options);
  {
    TBio bio = FileBio(options.keyPath);
    // An encrypted key asks for its pass phrase on the terminal.
    keys_->key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!keys_->key) throw ESetupError("No PEM private key in " + options.keyPath + ": " + CryptoError());
  }
  TCertificates own = ReadCertificateFile(options.certPath);
  // Shifting moves the first certificate out of the stack and into keys_, so only the extra ones
  // remain in own for the chain. ReadCertificateFile has already refused an empty file, so there
  // is one to take.
  keys_->certificate.reset(sk_X509_shift(own.get()));
  // Without this check a mismatched pair would only show up later, when a signature is made or
  // verified.
  if (X509_check_private_key(keys_->certificate.get(), keys_->key.get()) != 1)
    throw ESetupError("The key " + options.keyPath + " is not the key of the certificate " + options.certPath);
  // Certificates after the first one of the certificate file belong to the
  // chain too; a signature carries each certificate once.
  keys_->chain.reset(sk_X509_new_null());
  // Takes each certificate out of the source stack and either frees it as a duplicate or hands it
  // to the chain, so each has one owner. With A and B in the certificate file and B and C in the
  // chain file, A is the signer and the chain becomes B, C.
  auto addToChain = [&](STACK_OF(X509) * from) {
    while (X509* certificate = sk_X509_shift(from)) {
      bool known = X509_cmp(certificate, keys_->certificate.get()) == 0;
      for (int i = 0; !known && i < sk_X509_num(keys_->chain.get()); ++i)
        known = X509_cmp(certificate, sk_X509_value(keys_->chain.get(), i)) == 0;
      if (known)
        X509_free(certificate);
      else
        sk_X509_push(keys_->chain.get(), certificate);
    }
  };
  addToChain(own.get());
  // The temporary stack lives until the end of this statement, so the raw pointer stays valid
  // during the call.
  if (!options.chainPath.empty()) addToChain(ReadCertificateFile(options.chainPath).get());
  // Named as the installer names it.
  std::vector<TCertificateFacts> facts;
  std::string error;
  // A failure here only leaves the subject unset; it does not stop the signing.
  if (ReadCertificates(ReadHostFile(options.certPath), facts, error)) subject_ = facts.front().subject;
}

// Defined here because destroying keys_ needs the complete TKeys type.
TSetupSigner::~TSetupSigner() = default;

// Hashes the pieces in order as if they were one run of bytes, so the caller need not join them.
// An image of 5000 bytes and a package of 300 give a statement for 5300 bytes.
std::string TSetupSigner::SignatureBlockFor(const std::vector<std::string_view>& pieces) const {
  TDigest digest(dkSha256);
  uint64_t size = 0;
  for (std::string_view piece : pieces) {
    digest.Update(piece.data(), piece.size());
    size += piece.size();
  }
  const std::string statement = SignedStatement(size, digest.Final());
  // The BIO reads the statement's own memory without copying it, so the statement must outlive it.
  TBio data(BIO_new_mem_buf(statement.data(), int(statement.size())));
  // Detached leaves the statement out of the signature, so a verifier has to rebuild exactly the
  // same text. Binary stops line end conversion, which would change the signed bytes. Partial lets
  // the signer and certificates be added before CMS_final computes the signature.
  const unsigned int flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP | CMS_PARTIAL;
  TCms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  // The signer info belongs to cms and must not be freed. The key and certificate are only
  // referenced, so keys_ can sign again.
  CMS_SignerInfo* signer =
      cms ? CMS_add1_signer(cms.get(), keys_->certificate.get(), keys_->key.get(), EVP_sha256(), flags) : nullptr;
  bool ok = signer != nullptr;
  for (int i = 0; ok && i < sk_X509_num(keys_->chain.get()); ++i)
    ok = CMS_add1_cert(cms.get(), sk_X509_value(keys_->chain.get(), i)) == 1;
  if (!ok || CMS_final(cms.get(), data.get(), nullptr, flags) != 1) throw ESetupError("Cannot sign: " + CryptoError());
  // This has to follow CMS_final, since the signature value to be stamped does not exist before.
  // The token goes in as an unsigned attribute, which the signature does not cover, so adding it
  // leaves the signature valid.
  if (!timestampUrl_.empty()) {
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    const std::string token = Timestamp(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                                         size_t(ASN1_STRING_length(value))));
    if (CMS_unsigned_add1_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.data(),
                                      int(token.size())) != 1)
      throw ESetupError("Cannot add the timestamp: " + CryptoError());
  }
  // Encoded last, so that the timestamp is included. The first call measures, the second writes
  // and must give the same length.
  const int length = i2d_CMS_ContentInfo(cms.get(), nullptr);
  std::string der(length > 0 ? size_t(length) : 0, '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (length <= 0 || i2d_CMS_ContentInfo(cms.get(), &out) != length) throw ESetupError("Cannot encode the signature");
  return SignatureBlock(der);
}

std::string TSetupSigner::Timestamp(std::string_view signatureValue) const {
  TTsRequest request = TimestampRequest(signatureValue);
  // With a null pointer i2d_TS_REQ allocates the buffer itself; it is copied into the post and
  // then released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int size = i2d_TS_REQ(request.get(), &der);
  if (size <= 0) throw ESetupError("Cannot encode the timestamp request: " + CryptoError());
  THttpPost post{timestampUrl_, kTimestampQueryType, std::string(reinterpret_cast<char*>(der), size_t(size))};
  OPENSSL_free(der);
  std::string answer;
  int error = kHttpOk;
  if (!HttpPost(post, answer, error))
    throw ESetupError("The timestamping authority " + timestampUrl_ + " did not answer: " + HttpErrorText(error));
  // d2i_TS_RESP moves the pointer it is given, so it gets one of its own. An answer that does not
  // parse gives a null response, which leaves check null too and ends in the same error as a
  // refusal.
  const auto* in = reinterpret_cast<const unsigned char*>(answer.data());
  TTsResponse response(d2i_TS_RESP(nullptr, &in, long(answer.size())));
  // The answer must grant this request: its status, imprint and nonce.
  TTsVerify check(response ? TS_REQ_to_TS_VERIFY_CTX(request.get(), nullptr) : nullptr);
  if (!check || TS_RESP_verify_response(check.get(), response.get()) != 1)
    throw ESetupError("The timestamping authority " + timestampUrl_ +
                      " gave no timestamp for the signature: " + CryptoError());
  // The token still belongs to the response, so it is encoded into a string of its own before the
  // response is freed.
  const std::string token = Der(TS_RESP_get_token(response.get()));
  if (token.empty()) throw ESetupError("The timestamp of " + timestampUrl_ + " has no token");
  return token;
}

// Reads only the layout of the file, so a true result says that a signature is there and not that
// it verifies.
bool IsSignedSetupFile(TMachine& machine, const std::string& hostPath) {
  const TSignatureLayout layout =
      ReadSignatureLayout(machine, ToWindowsPath(machine, std::filesystem::absolute(hostPath).string()));
  return layout.Signed();
}

// Returns the signed file's bytes and leaves writing them to the caller. A file that is already
// signed can be signed again: only its image and items are carried over, so the old signature
// block drops out.
std::string SignSetupFile(TMachine& machine, const std::string& hostPath, const TSetupSigner& signer) {
  const std::string path = ToWindowsPath(machine, std::filesystem::absolute(hostPath).string());
  const TSignatureLayout layout = ReadSignatureLayout(machine, path);
  std::string damage;
  const std::vector<TPackageItem> found = ReadPackageItems(machine, path, layout.imageEnd, 0, &damage);
  // Tested before the damage text, so that a plain program gets this clearer message.
  if (layout.imageEnd <= 0 || layout.packageEnd <= layout.imageEnd)
    throw ESetupError("Not a setup file with a package: " + hostPath);
  if (!damage.empty()) throw ESetupError("The package of " + hostPath + " is damaged: " + damage);
  TDataFile probe(machine);
  probe.SetPath(path);
  // AssemblePackage computes a fresh digest below. Without this check, a damaged package would
  // leave with a matching digest and a new signature, and the damage could no longer be seen.
  VerifyPackage(probe, layout.imageEnd, layout.packageEnd);
  if (probe.corrupt) throw ESetupError("The package of " + hostPath + " does not match its digest: it is damaged");

  const std::string bytes = ReadHostFile(hostPath);
  std::vector<TPackageItemData> items;
  // AssemblePackage writes item 1 and the signature mark itself, so keeping the old ones would
  // double them. Item 1 also has an end offset in its size field, which is no length to copy. The
  // other items keep their order and bytes.
  for (const TPackageItem& item : found)
    if (item.id != itPayloadEnd && item.id != itSignatureMark)
      items.push_back({item.id, bytes.substr(size_t(item.offset), item.size)});
  // A view into bytes, which therefore has to stay alive and unchanged until the result is built.
  const std::string_view image(bytes.data(), size_t(layout.imageEnd));
  // The mark makes the package of an unsigned file longer, so the end offset and the digest are
  // made anew. The mark must be in place before signing, because the signature covers it.
  const std::string package = AssemblePackage(image.size(), items, true);
  return std::string(image) + package + signer.SignatureBlockFor({image, package});
}

}  // namespace velmora
