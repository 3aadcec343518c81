#include "lib/session/windows_logon.h"

#include <openssl/rand.h>

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/session/ntlm_client.h"

namespace {

// What the package reports on Windows as its largest token.
constexpr std::uint32_t kNtlmMaxToken = 2888;

std::u16string_view View(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

bool PutToken(const std::vector<std::uint8_t>& token, std::uint8_t* output,
              std::uint32_t* outputLength) {
  if (output == nullptr || *outputLength < token.size()) return false;
  std::memcpy(output, token.data(), token.size());
  *outputLength = static_cast<std::uint32_t>(token.size());
  return true;
}

}  // namespace

struct KxWindowsLogon::Credentials {
  NtlmCredentials ntlm;
};

struct KxWindowsLogon::Context {
  std::vector<std::uint8_t> negotiate;  // as sent, for the integrity code
  bool complete = false;
};

KxWindowsLogon::KxWindowsLogon() = default;

KxWindowsLogon::~KxWindowsLogon() { Release(); }

void KxWindowsLogon::Release() {
  context_.reset();
  credentials_.reset();
}

std::uint32_t KxWindowsLogon::Fail(std::uint32_t status, std::uint32_t* outputLength, bool* done) {
  Release();
  if (outputLength != nullptr) *outputLength = 0;
  if (done != nullptr) *done = false;
  return status;
}

std::uint32_t KxWindowsLogon::Logon(const char16_t* user, const char16_t* password,
                                    const char16_t* domain, std::uint8_t* output,
                                    std::uint32_t* outputLength, bool* done, bool useCurrentUser) {
  const std::u16string_view userText = View(user), domainText = View(domain);
  if (useCurrentUser) {
    QtlLogPrintf("KxWindowsLogon::Logon usedefault ");
  } else {
    QtlLogPrintf("KxWindowsLogon::Logon user(%u chars) domain(%u chars) ",
                 static_cast<unsigned>(userText.size()), static_cast<unsigned>(domainText.size()));
  }
  if (outputLength == nullptr || done == nullptr) return Fail(kSecEInternalError, nullptr, done);
  if (context_ != nullptr || credentials_ != nullptr) {
    QtlLogPrintf("KxWindowsLogon: exchange under way dropped ");
    Release();
  }
  if (package_ == nullptr) {
    package_.reset(new (std::nothrow) KxSecPackageInfo{"NTLM", kNtlmMaxToken});
    if (package_ == nullptr) return Fail(kSecEInsufficientMemory, outputLength, done);
  }
  if (useCurrentUser) {
    QtlLogPrintf("KxWindowsLogon: no credentials of the current user 0x%x ",
                 kWindowsLogonCurrentUserNotAvailable);
    return Fail(kWindowsLogonCurrentUserNotAvailable, outputLength, done);
  }
  if (password == nullptr || userText.empty()) {
    QtlLogPrintf("KxWindowsLogon: no user or no password ");
    return Fail(kSecEUnknownCredentials, outputLength, done);
  }

  credentials_.reset(new (std::nothrow) Credentials);
  if (credentials_ == nullptr) return Fail(kSecEInsufficientMemory, outputLength, done);
  if (!NtlmSetCredentials(credentials_->ntlm, userText, domainText, View(password))) {
    QtlLogPrintf("KxWindowsLogon: credentials too long ");
    return Fail(kSecEUnknownCredentials, outputLength, done);
  }
  context_.reset(new (std::nothrow) Context);
  if (context_ == nullptr) return Fail(kSecEInsufficientMemory, outputLength, done);
  context_->negotiate = NtlmWriteNegotiate();
  if (!PutToken(context_->negotiate, output, outputLength)) {
    QtlLogPrintf("KxWindowsLogon: output of %u bytes too small ", *outputLength);
    return Fail(kSecEBufferTooSmall, outputLength, done);
  }
  *done = false;
  QtlLogPrintf("KxWindowsLogon::Logon 0x%x, %u bytes ", kSecIContinueNeeded, *outputLength);
  return kSecIContinueNeeded;
}

std::uint32_t KxWindowsLogon::LogonNext(const std::uint8_t* input, std::uint32_t inputLength,
                                        std::uint8_t* output, std::uint32_t* outputLength,
                                        bool* done) {
  QtlLogPrintf("KxWindowsLogon::LogonNext %u bytes in ", inputLength);
  if (outputLength == nullptr || done == nullptr) return Fail(kSecEInternalError, nullptr, done);
  if (context_ == nullptr || credentials_ == nullptr) {
    // Nothing held: leave the handles as they are (there are none) and say why.
    *outputLength = 0;
    *done = false;
    QtlLogPrintf("KxWindowsLogon: no context 0x%x ", kSecEInvalidHandle);
    return kSecEInvalidHandle;
  }
  if (context_->complete) {
    QtlLogPrintf("KxWindowsLogon: context already complete ");
    return Fail(kSecEOutOfSequence, outputLength, done);
  }
  NtlmChallenge challenge;
  const NtlmReadStatus read = NtlmReadChallenge(input, inputLength, challenge);
  if (read != NtlmReadStatus::kOk) {
    QtlLogPrintf("KxWindowsLogon: challenge refused (%s) ", NtlmReadStatusText(read));
    return Fail(kSecEInvalidToken, outputLength, done);
  }
  NtlmAuthenticateInput in;
  in.credentials = &credentials_->ntlm;
  in.negotiate = context_->negotiate.data();
  in.negotiateLength = context_->negotiate.size();
  in.challengeMessage = input;
  in.challengeLength = inputLength;
  in.challenge = &challenge;
  in.now = NtlmTimeNow();
  if (RAND_bytes(in.clientChallenge, sizeof in.clientChallenge) != 1) {
    QtlLogPrintf("KxWindowsLogon: no random bytes ");
    return Fail(kSecEInternalError, outputLength, done);
  }
  std::vector<std::uint8_t> token;
  if (!NtlmWriteAuthenticate(in, token)) {
    QtlLogPrintf("KxWindowsLogon: answer not built ");
    return Fail(kSecEInternalError, outputLength, done);
  }
  if (!PutToken(token, output, outputLength)) {
    QtlLogPrintf("KxWindowsLogon: output of %u bytes too small for %u ", *outputLength,
                 static_cast<unsigned>(token.size()));
    return Fail(kSecEBufferTooSmall, outputLength, done);
  }
  context_->complete = true;
  *done = true;
  QtlLogPrintf("KxWindowsLogon::LogonNext 0x%x, %u bytes ", kSecOk, *outputLength);
  return kSecOk;
}
