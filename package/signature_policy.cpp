#include "package/signature_policy.h"

#include <ctime>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry.h"

namespace velmora {
namespace {

const std::string kPolicyName = std::string(kRequireTrustedPublisherValue) + " under HKLM" + kSetupPolicyKey;

void TraceSignature(ITraceLog& trace, const TSignatureVerdict& verdict) {
  if (verdict.digest.empty()) return;
  trace.TraceWriteF(tkValue, "Signed digest: SHA-256 of bytes 0 to %lld: %s",
                    static_cast<long long>(verdict.packageEnd), verdict.digest.c_str());
  const TCmsCheck& cms = verdict.signature;
  for (size_t i = 0; i < cms.chain.size(); ++i)
    trace.TraceWrite(tkValue, (i == 0 ? "Signer: " : "Issued by: ") + cms.chain[i].subject);
  if (cms.signingTime) trace.TraceWrite(tkValue, "Signing time (claimed): " + UtcTimeText(*cms.signingTime));
  if (cms.timestampTime)
    trace.TraceWrite(tkValue, "Timestamp: " + UtcTimeText(*cms.timestampTime) + " by " + cms.timestampAuthority);
  if (!cms.timestampDetail.empty()) trace.TraceWrite(tkValue, "Timestamp not counted: " + cms.timestampDetail);
}

}  // namespace

TSignaturePolicy ReadSignaturePolicy(TMachine& machine) {
  TRegistry registry(machine, rv64);
  if (!registry.OpenKeyReadOnly(kSetupPolicyKey) || !registry.ValueExists(kRequireTrustedPublisherValue))
    return spAllowUnknownPublishers;
  uint32_t value = 1;
  // A value of another type was meant to say something: it counts as set.
  if (registry.TryReadDword(kRequireTrustedPublisherValue, value) && value == 0) return spAllowUnknownPublishers;
  return spRequireTrustedPublisher;
}

std::string SignatureRefusal(const TSignatureVerdict& verdict, TSignaturePolicy policy) {
  switch (verdict.status) {
    case ssTrusted:
      return {};
    case ssChanged:
      return std::string(kChangedAfterSigningMessage) + " (" + verdict.reason +
             "). Do not run it: download it again from its publisher.";
    case ssInvalidCertificate:
      return "The setup file's signature is not valid: " + verdict.reason + ".";
    case ssNotCheckable:
      return "The setup file's signature cannot be checked on this machine: " + verdict.reason + ".";
    case ssUnsigned:
      if (policy == spAllowUnknownPublishers) return {};
      return "The setup file is not signed. This machine's policy (" + kPolicyName +
             ") lets only setup files of trusted publishers run.";
    case ssUnknownPublisher:
      if (policy == spAllowUnknownPublishers) return {};
      return "The publisher of the setup file is unknown (" + verdict.reason + "). This machine's policy (" +
             kPolicyName + ") lets only setup files of trusted publishers run.";
  }
  return "The setup file's signature has no known verdict.";
}

void TraceSignatureVerdict(ITraceLog& trace, const std::string& path, const TSignatureVerdict& verdict) {
  trace.TraceWrite(tkPhaseBegin, "Signature check - " + path);
  TraceSignature(trace, verdict);
  if (verdict.Verified())
    trace.TraceWrite(tkValue, kVerifiedPublisherText + verdict.VerifiedPublisher());
  else
    trace.TraceWrite(tkValue, std::string(kUnknownPublisherText) + " (" + verdict.reason + ")");
  trace.TraceWrite(tkPhaseEnd, std::string("Signature check complete:") + SignatureStatusName(verdict.status));
}

bool CheckSetupSignature(TMachine& machine, const std::string& path, TSignatureVerdict& verdict) {
  verdict = VerifySetupSignature(machine, path, static_cast<int64_t>(std::time(nullptr)));
  const std::string refusal = SignatureRefusal(verdict, ReadSignaturePolicy(machine));
  if (refusal.empty()) return true;
  TraceSignatureVerdict(machine.Trace(), path, verdict);
  machine.Trace().TraceError(refusal, efShow | efRecord);
  return false;
}

}  // namespace velmora
