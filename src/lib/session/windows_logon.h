#pragma once
// The Windows logon client: the Guest's side of a Host's Windows (NTLM) logon, as a
// security-interface client acquiring outbound credentials and stepping a security
// context. A logon starts with Logon, which gives the first token for the Host; each token
// the Host answers with goes through LogonNext until the done flag is set.
//
// Results are the security interface's status codes, so that callers treat them as they
// would on Windows: 0 the context is complete, the two continue codes ask for the Host's
// next token, anything else failed. A step that fails releases the context and the
// credentials; a later LogonNext then answers kSecEInvalidHandle. Destruction releases
// whatever is left and wipes the password's hash.
//
// Traces name the user and the domain only by their lengths, and never show a password,
// its hash or any byte of a token.

#include <cstdint>
#include <memory>

#include "lib/session/engine_object.h"

// Status codes as the security interface defines them.
inline constexpr std::uint32_t kSecOk = 0x00000000;
inline constexpr std::uint32_t kSecIContinueNeeded = 0x00090312;
inline constexpr std::uint32_t kSecICompleteAndContinue = 0x00090314;
inline constexpr std::uint32_t kSecEInsufficientMemory = 0x80090300;
inline constexpr std::uint32_t kSecEInvalidHandle = 0x80090301;
inline constexpr std::uint32_t kSecEInternalError = 0x80090304;
inline constexpr std::uint32_t kSecEInvalidToken = 0x80090308;
inline constexpr std::uint32_t kSecEUnknownCredentials = 0x8009030D;
inline constexpr std::uint32_t kSecENoCredentials = 0x8009030E;
inline constexpr std::uint32_t kSecEOutOfSequence = 0x80090310;
inline constexpr std::uint32_t kSecEBufferTooSmall = 0x80090321;

// The logged-on user's own credentials have no counterpart here (no domain logon session
// to borrow them from): a logon that asks for them answers this, as Windows does when a
// process has no credentials of its own.
inline constexpr std::uint32_t kWindowsLogonCurrentUserNotAvailable = kSecENoCredentials;

// True for the results after which the exchange goes on with the Host's next token.
constexpr bool WindowsLogonContinues(std::uint32_t status) {
  return status == kSecIContinueNeeded || status == kSecICompleteAndContinue;
}

// What the logon's security package says of itself.
struct KxSecPackageInfo {
  const char* name;
  std::uint32_t maxToken;  // the largest token a step writes
};

// An engine object without a class name of its own: the client session owns it and deletes
// it through the base.
class KxWindowsLogon : public Kx {
 public:
  KxWindowsLogon();
  ~KxWindowsLogon() override;
  KxWindowsLogon(const KxWindowsLogon&) = delete;
  KxWindowsLogon& operator=(const KxWindowsLogon&) = delete;

  // Starts a logon as `user` of `domain` (null counts as empty) with `password`, or with
  // the current user's credentials when `useCurrentUser` is set (then the texts are not
  // read). Writes the first token to `output`, whose size `outputLength` gives on entry and
  // which holds the token's length on return (0 on failure). An exchange already under way
  // is dropped first.
  std::uint32_t Logon(const char16_t* user, const char16_t* password, const char16_t* domain,
                      std::uint8_t* output, std::uint32_t* outputLength, bool* done,
                      bool useCurrentUser);
  // Continues with the Host's token in the same way.
  std::uint32_t LogonNext(const std::uint8_t* input, std::uint32_t inputLength,
                          std::uint8_t* output, std::uint32_t* outputLength, bool* done);

  // Whether the credentials and the context are held (null handles when not).
  bool HasCredentials() const { return credentials_ != nullptr; }
  bool HasContext() const { return context_ != nullptr; }
  // Null until the first Logon.
  const KxSecPackageInfo* Package() const { return package_.get(); }

 private:
  struct Credentials;
  struct Context;
  std::uint32_t Fail(std::uint32_t status, std::uint32_t* outputLength, bool* done);
  void Release();

  std::unique_ptr<KxSecPackageInfo> package_;
  std::unique_ptr<Credentials> credentials_;
  std::unique_ptr<Context> context_;
};
