// velmora-pack inspect: what a setup file's package holds, read with the
// installer's own package code.
#pragma once

#include <string>

namespace velmora {

class TMachine;
struct TSignatureVerdict;

struct TInspectOptions {
  bool descriptors = false;  // also print each bundle's decoded descriptor
  bool files = false;        // also list each bundle's archive file list
};

// The report for the setup file at a host path, its signature checked with
// the machine's trusted roots. Throws ESetupError when the file cannot be
// read.
std::string InspectPackage(TMachine& machine, const std::string& hostPath, const TInspectOptions& options = {});

// The signature part of the report: the verdict first ("signature: ..."),
// then the signed digest, the times and each certificate of the chain.
std::string SignatureReport(const TSignatureVerdict& verdict);
// The same as one JSON object:
//   {"status": "unsigned" | "trusted" | "unknown-publisher" | "changed" |
//              "invalid-certificate" | "not-checkable",
//    "verified": bool, "publisher": string (empty unless verified),
//    "reason": string, "packageEnd": number, "digest": hex string or null,
//    "signingTime": ISO 8601 UTC or null (claimed by the signer),
//    "timestamp": {"time": ISO 8601 UTC, "authority": subject} or null,
//    "timestampNotCounted": string (empty when none or it counts),
//    "chain": [{"subject", "issuer", "notBefore", "notAfter", "sha1",
//               "selfIssued": bool, "authority": bool}, ...] (signer first)}
std::string SignatureJson(const TSignatureVerdict& verdict);

}  // namespace velmora
