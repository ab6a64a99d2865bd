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
  bool json = false;         // the report as JSON (InspectJsonShape) instead of text
};

// The report for the setup file at a host path, its signature checked with
// the machine's trusted roots. Throws ESetupError when the file cannot be
// read.
std::string InspectPackage(TMachine& machine, const std::string& hostPath, const TInspectOptions& options = {});

// The JSON report, a shape kept stable for scripts: members are only ever
// added, never renamed or removed, and the top level is an object of named
// sections so that new sections can join it.
//   {"file": host path,
//    "image": {"kind": "PE"|"ELF"|"none", "end": offset},
//    "items": [{"id", "name", "offset", "size",
//               "bundle" (the bundle the item belongs to, from 1),
//               "library" (item 4), "remote": {"address", "localName", "size",
//               "archiveOffset", "chunks"} (items 6, 8), "descriptor" (item 5
//               with --descriptor), "files": [{"name", "size"}] (item 5 with
//               --files), "nested": {"name", "image", "items", "damage"}
//               (items 7, 9), "error" (what could not be read)}],
//    "damage": text or null,
//    "digest": "valid"|"corrupt"|null,
//    "signature": SignatureJson's object}

// The signature part of the report: the verdict first ("signature: ..."),
// then the signed digest, the times and each certificate of the chain.
std::string SignatureReport(const TSignatureVerdict& verdict);
// The same as one JSON object, the "signature" section of the JSON report:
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
