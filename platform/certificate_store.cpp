/*
 * Converts certificates to and from the property list kept in the registry, and lists, adds and
 * removes the keys that hold them. Add encodes the blob under a key named by the thumbprint.
 * Certificates walks those keys, decodes each blob and parses the DER again, so the facts come
 * from the certificate bytes and not from the key name. Each call opens the registry anew, and
 * nothing is cached.
 */
#include "platform/certificate_store.h"

#include <cctype>
#include <cstring>

#include "base/text.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"

namespace velmora {
namespace {

constexpr uint32_t kPropertyReserved = 1;

void AppendU32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

// The caller must ensure that four bytes remain at this offset. Copying with memcpy allows offsets
// that are not aligned, which property lengths can produce.
uint32_t LoadU32(std::string_view bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

void AppendProperty(std::string& out, uint32_t id, std::string_view bytes) {
  AppendU32(out, id);
  AppendU32(out, kPropertyReserved);
  AppendU32(out, static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
}

}  // namespace

bool IsThumbprint(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string EncodeCertificateBlob(const TCertificateFacts& certificate) {
  std::string blob;
  // The 40 digits become 20 bytes, so with its 12-byte header this property fills 32 bytes and the
  // DER starts at offset 44.
  AppendProperty(blob, kCertificateHashProperty, BytesOfHex(certificate.thumbprint));
  AppendProperty(blob, kCertificateProperty, certificate.der);
  return blob;
}

bool DecodeCertificateBlob(std::string_view blob, std::string& der) {
  for (size_t at = 0; at + 12 <= blob.size();) {
    const uint32_t id = LoadU32(blob, at);
    const uint32_t length = LoadU32(blob, at + 8);
    at += 12;
    // Compared with the bytes that remain, since adding a huge length to the offset could wrap
    // where size_t has 32 bits.
    if (length > blob.size() - at) return false;
    if (id == kCertificateProperty) {
      der = std::string(blob.substr(at, length));
      return true;
    }
    at += length;
  }
  return false;
}

std::vector<TCertificateFacts> TCertificateStore::Certificates() {
  std::vector<TCertificateFacts> certificates;
  TRegistry registry(machine_, rv64);
  if (!registry.OpenKeyReadOnly(kTrustedRootsKey)) return certificates;
  const std::vector<std::string> thumbprints = registry.GetKeyNames();
  registry.CloseKey();
  for (const std::string& thumbprint : thumbprints) {
    std::string blob, der, error;
    std::vector<TCertificateFacts> read;
    if (!registry.OpenKeyReadOnly(std::string(kTrustedRootsKey) + "\\" + thumbprint)) continue;
    const bool found = registry.TryReadBinary(kCertificateBlobValue, blob);
    registry.CloseKey();
    // A blob that parses to several certificates is left out as well, because an entry stands for
    // exactly one.
    if (found && DecodeCertificateBlob(blob, der) && ReadCertificates(der, read, error) && read.size() == 1)
      certificates.push_back(std::move(read.front()));
  }
  return certificates;
}

std::vector<std::string> TCertificateStore::TrustedCertificates() {
  std::vector<std::string> der;
  for (TCertificateFacts& certificate : Certificates()) der.push_back(std::move(certificate.der));
  return der;
}

void TCertificateStore::Add(const TCertificateFacts& certificate) {
  TRegistry registry(machine_, rv64);
  const std::string key = std::string(kTrustedRootsKey) + "\\" + certificate.thumbprint;
  if (!registry.OpenKey(key, true)) throw ERegistryError("cannot create HKLM" + key);
  registry.WriteBinary(kCertificateBlobValue, EncodeCertificateBlob(certificate));
}

bool TCertificateStore::Remove(const std::string& thumbprint) {
  // Keeps an empty text or one with backslashes from naming a key other than a certificate's.
  if (!IsThumbprint(thumbprint)) return false;
  TRegistry registry(machine_, rv64);
  return registry.DeleteKey(std::string(kTrustedRootsKey) + "\\" + UpperAscii(thumbprint));
}

}  // namespace velmora
