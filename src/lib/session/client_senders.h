#pragma once
// What the client session's login senders (members of KxSessionSingleClient, defined in
// client_senders.cpp) decide before credentials leave the Guest.
//
// The login mask only hides credentials from a casual look at the line: it is the Host's
// own field of its init info, sent in the same conversation. Credentials therefore go out
// only under an encrypting key, unless the phonebook entry asked for the old compatible
// mode (older Hosts speak nothing else) and the setting below does not forbid it; then the
// trace says the login went unencrypted. An entry that asked for an encrypting level never
// sends them in the clear: the login ends with kCredentialsNeedEncryption. The Windows
// security-package exchange carries no reusable secret and is never held back.

#include <atomic>
#include <cstdint>

#include "lib/session/client_handler.h"
#include "platform/sys/types.h"

// [Security] "RefuseClearCredentials" (default 0): 1 holds back credentials of a
// compatible-mode entry too when no encrypting key is in force.
inline constexpr const char* kClearCredentialsSection = "Security";
inline constexpr const char* kRefuseClearCredentialsKey = "RefuseClearCredentials";

// The status a refused login reports (kind 3, source the client handler): the Host's
// session has no encryption in force and the entry does not allow sending credentials
// without it.
inline constexpr std::uint32_t kCredentialsNeedEncryption = kx_client_status::kCredentialsNeedEncryption;

// One login per request of the Host. The Host may answer the login, and ask again, before
// the send returns; so the request is taken before the record leaves, and given back only
// when nothing was sent.
class KxLoginRequestTaken {
 public:
  explicit KxLoginRequestTaken(std::atomic<bool>& request)
      : request_(request), taken_(request.exchange(false)) {}
  ~KxLoginRequestTaken() {
    if (taken_ && !sent_) request_.store(true);
  }
  KxLoginRequestTaken(const KxLoginRequestTaken&) = delete;
  KxLoginRequestTaken& operator=(const KxLoginRequestTaken&) = delete;
  explicit operator bool() const { return taken_; }
  // The sender's result, kept as the request's end when it is 0 (sent).
  DWORD Result(DWORD sent) {
    sent_ = sent == 0;
    return sent;
  }

 private:
  std::atomic<bool>& request_;
  bool taken_;
  bool sent_ = false;
};

enum class KxCredentialClearance {
  kEncrypted,     // an encrypting key is in force
  kClearAllowed,  // none, but the entry and the setting allow the plain mode
  kRefused,       // none, and the entry or the setting forbids sending
};

// `wantedEncryption` is the session's wanted choice (0 compatible, 2 none, 3 to 7 the
// encrypting levels the entry's preferred encryption 31 to 35 map to); `inForce` the
// choice the call's crypt status shows (KxSession::GetEncryptionType: 3 to 7 encrypt).
KxCredentialClearance KxDecideCredentialClearance(DWORD wantedEncryption, BYTE inForce,
                                                  bool refuseClearSetting);

// Whether an encryption choice encrypts what the streams carry.
constexpr bool KxEncryptingChoice(DWORD choice) { return choice >= 3 && choice <= 7; }
