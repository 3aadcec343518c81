// The test Host's Windows login through the security-package exchange: the Guest's tokens
// go to the tests' NTLM acceptor, whose challenges go back in the Host's answers.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "lib/base/InteropConstants.h"
#include "support/ntlm_acceptor.h"

namespace ix = pgr::interop;

namespace pgr_testhost {

// The Windows login through the security-package exchange, as one step: the first message
// (0x41 with 0x42, context 0, the negotiate token), the Host's challenge (0x40, 255), and
// the Guest's answers (0x42, context 1 or 2) until the acceptor decides. The acceptor
// checks the answer against the step's user, domain and password (a user file of its own);
// `set ntlm any` accepts whatever comes, `set ntlm loop` answers 255 after the last token
// too and then only waits for the Guest to end the call.
int Host::ExpectNtlm(const Step& s) {
  Bytes record;
  BYTE rc = callEnded_ ? callEnded_ : path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
  if (rc != 0) return Mismatch(s, "no record (code " + std::to_string(rc) + ")");
  pgr_testhost::NtStartLogin start;
  pgr_testhost::NtNextLogin next;
  std::string why, detail;
  if (!pgr_testhost::ReadNtFirstMessage(record, mask_, &start, &next, &why)) return Mismatch(s, why);
  if (next.context != 0) return Mismatch(s, "the first token's context is " + std::to_string(next.context) + ", not 0");
  bool ok = Check(s, "user", start.user, &detail) & Check(s, "domain", start.domain, &detail) &
            Check(s, "code", next.code2fa, &detail);
  CheckTwoFactor(next.has2fa, next.code2fa, &detail);
  if (!ntlmAny_) {
    if (!s.Has("user") || !s.Has("password"))
      return Mismatch(s, "the NTLM check needs user= and password= (or set ntlm any)");
    // The acceptor finds the user in the file that NTLM_USER_FILE names.
    const std::string domain = s.Has("domain") ? Value(s.Get("domain")) : start.domain;
    userFile_.reset();
    userFile_ = std::make_unique<pgr::test::ScopedNtlmUserFile>(
        std::string(getenv("HOME")) + "/ntlm-users",
        std::vector<pgr::test::NtlmUser>{{domain, Value(s.Get("user")), Value(s.Get("password"))}});
  }
  acceptor_ = std::make_unique<pgr::test::NtlmAcceptor>(ntlmAny_ ? pgr::test::NtlmAcceptor::Mode::kAcceptAny
                                                                 : pgr::test::NtlmAcceptor::Mode::kCheck);
  pgr::test::NtlmAcceptResult step = acceptor_->Accept(next.payload.data(), next.payload.size());
  if (step.step != pgr::test::NtlmAcceptStep::kContinue)
    return Mismatch(s, "the negotiate token was refused: " + step.error);
  Bytes challenge = step.token;
  for (int round = 0;; ++round) {
    pgr_testhost::NtAnswer answer;
    answer.context = next.context;
    answer.result = 255;
    answer.token = step.token.empty() ? challenge : step.token;
    if (const BYTE sent = path_->Send(pgr_testhost::WriteNtAnswer(answer), timeoutMs_); sent != 0)
      return Mismatch(s, "the challenge did not go out (code " + std::to_string(sent) + ")");
    rc = path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
    if (rc != 0) return Mismatch(s, "no next token (code " + std::to_string(rc) + ")");
    if (!pgr_testhost::ReadNtNextLogin(record, mask_, false, &next, &why)) return Mismatch(s, why);
    if (next.context != 1 && next.context != 2)
      return Mismatch(s, "a token with context " + std::to_string(next.context) + ", not 1 or 2");
    ntContext_ = next.context;
    if (ntlmLoop_) return LoopNtlm(s, challenge, detail);
    step = acceptor_->Accept(next.payload.data(), next.payload.size());
    if (step.step != pgr::test::NtlmAcceptStep::kContinue || round == 4) break;
  }
  const bool accepted = step.step == pgr::test::NtlmAcceptStep::kDone;
  if (!detail.empty()) detail += ", ";
  detail += std::string("context ") + std::to_string(next.context) +
            (ntlmAny_ ? ", any answer taken" : accepted ? ", password matched" : ", password mismatched");
  ok = ok && accepted;
  return SettleLogin(s, ok, detail);
}

// `set ntlm loop`: the Guest's last token is answered with yet another challenge; the
// login stalls until the Guest ends it.
int Host::LoopNtlm(const Step& s, const Bytes& challenge, const std::string& detail) {
  pgr_testhost::NtAnswer answer;
  answer.context = ntContext_;
  answer.result = 255;
  answer.token = challenge;
  path_->Send(pgr_testhost::WriteNtAnswer(answer), timeoutMs_);
  Line("expect " + s.object, "matched " + detail + (detail.empty() ? "" : ", ") +
                                 "answered the last token with 255 again (ntlm loop)");
  for (;;) {
    Bytes record;
    const BYTE rc = path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
    if (rc == kQtlRcPending) continue;
    if (rc != 0) {
      hungUp_ = true;
      callEnded_ = rc;
      Line("ntlm loop", "the Guest ended the call (code " + std::to_string(rc) + ")");
      return kExitDone;
    }
    Line("ntlm loop", pgr_testhost::Describe(record) + " came, left unanswered");
  }
}

}  // namespace pgr_testhost
