// What a machine lets a setup file do by its signature. The policy is a
// value of the machine's registry, kept where Windows keeps machine policy:
//
//   HKLM\SOFTWARE\Policies\Velmora\Setup   RequireTrustedPublisher   REG_DWORD
//
// (a key that both registry views share on Windows; here it lives in the
// 64-bit view, where `velmora-machine reg add` writes by default).
//   absent or 0: unsigned files and files of unknown publishers run, with a
//                trace line, as "Unknown publisher";
//   1 (or a value of another type): only files of trusted publishers run.
// Whatever the policy, a file that was changed after it was signed, whose
// trusted certificate was not valid at the time that counts, or whose
// signature the machine cannot check, is refused.
#pragma once

#include <string>

#include "package/setup_signature.h"

namespace velmora {

class ITraceLog;
class TMachine;

inline constexpr char kSetupPolicyKey[] = "\\SOFTWARE\\Policies\\Velmora\\Setup";
inline constexpr char kRequireTrustedPublisherValue[] = "RequireTrustedPublisher";
inline constexpr char kChangedAfterSigningMessage[] = "The setup file was changed after it was signed";
inline constexpr char kUnknownPublisherText[] = "Unknown publisher";
inline constexpr char kVerifiedPublisherText[] = "Verified publisher: ";

enum TSignaturePolicy { spAllowUnknownPublishers, spRequireTrustedPublisher };

TSignaturePolicy ReadSignaturePolicy(TMachine& machine);

// The message that refuses a file with this verdict under the policy;
// empty when the file may run.
std::string SignatureRefusal(const TSignatureVerdict& verdict, TSignaturePolicy policy);

// The check of the running setup file before anything reads its package
// (or its resources): verifies its signature with the machine's trusted
// roots and applies the machine's policy. False when the file is refused:
// the verdict is then traced and the reason recorded and shown. A file that
// may run leaves the trace to its session, which begins with it.
bool CheckSetupSignature(TMachine& machine, const std::string& path, TSignatureVerdict& verdict);

// The phase "Signature check - <path>": the signed digest, the signer and
// its chain, the claimed signing time, the timestamp, then the publisher
// line ("Verified publisher: <name>" or "Unknown publisher (<why>)").
void TraceSignatureVerdict(ITraceLog& trace, const std::string& path, const TSignatureVerdict& verdict);

}  // namespace velmora
