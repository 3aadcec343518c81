#pragma once
// NTLM as a client, with version 2 responses only: the three messages a Windows Host's
// security interface expects when it checks a user's password without a domain controller
// in the path, built from the password's NT hash.
//
// The client sends NEGOTIATE, reads the Host's CHALLENGE and answers with AUTHENTICATE,
// which carries the NTLMv2 proof, the LMv2 response (zeros when the Host sent a time
// stamp) and a message integrity code over all three messages keyed with the session key,
// so that an altered NEGOTIATE or CHALLENGE makes the Host refuse the logon. No session
// key is exchanged: the logon's context is never used to sign or seal data, since the
// session's streams have their own keys.
//
// Everything that reads the Host's bytes checks every length and offset; a message that
// does not fit is refused whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Negotiation flags used here ([MS-NLMP] 2.2.2.5).
inline constexpr std::uint32_t kNtlmFlagUnicode = 0x00000001;
inline constexpr std::uint32_t kNtlmFlagRequestTarget = 0x00000004;
inline constexpr std::uint32_t kNtlmFlagSign = 0x00000010;
inline constexpr std::uint32_t kNtlmFlagSeal = 0x00000020;
inline constexpr std::uint32_t kNtlmFlagNtlm = 0x00000200;
inline constexpr std::uint32_t kNtlmFlagAlwaysSign = 0x00008000;
inline constexpr std::uint32_t kNtlmFlagExtendedSessionSecurity = 0x00080000;
inline constexpr std::uint32_t kNtlmFlagTargetInfo = 0x00800000;
inline constexpr std::uint32_t kNtlmFlagVersion = 0x02000000;
inline constexpr std::uint32_t kNtlmFlag128 = 0x20000000;
inline constexpr std::uint32_t kNtlmFlag56 = 0x80000000;

// What NEGOTIATE asks for: Unicode texts, NTLM with extended session security, and
// signing and sealing with 128-bit keys, as a client that requires confidentiality asks.
inline constexpr std::uint32_t kNtlmClientFlags =
    kNtlmFlagUnicode | kNtlmFlagRequestTarget | kNtlmFlagSign | kNtlmFlagSeal | kNtlmFlagNtlm |
    kNtlmFlagAlwaysSign | kNtlmFlagExtendedSessionSecurity | kNtlmFlagVersion | kNtlmFlag128 |
    kNtlmFlag56;

// Attribute ids of the target information ([MS-NLMP] 2.2.2.1).
inline constexpr std::uint16_t kNtlmAvEol = 0;
inline constexpr std::uint16_t kNtlmAvNbComputerName = 1;
inline constexpr std::uint16_t kNtlmAvNbDomainName = 2;
inline constexpr std::uint16_t kNtlmAvFlags = 6;
inline constexpr std::uint16_t kNtlmAvTimestamp = 7;
inline constexpr std::uint32_t kNtlmAvFlagMicPresent = 0x00000002;

inline constexpr std::size_t kNtlmNegotiateSize = 40;     // with the version field
inline constexpr std::size_t kNtlmChallengeMinSize = 48;  // up to the target info fields
inline constexpr std::size_t kNtlmAuthenticateHeaderSize = 88;
inline constexpr std::size_t kNtlmMicOffset = 72;
// Longest user, domain or password taken, in UTF-16 units.
inline constexpr std::size_t kNtlmMaxTextUnits = 512;

// MD4 (RFC 1320). Only the NT hash of a password needs it.
void NtlmMd4(const void* data, std::size_t length, std::uint8_t digest[16]);

// A user's credentials as the client keeps them: the names, and the NT hash in place of
// the password. The hash is zero-filled when the record ends.
struct NtlmCredentials {
  std::u16string user;
  std::u16string domain;
  std::uint8_t ntHash[16] = {};

  NtlmCredentials() = default;
  NtlmCredentials(const NtlmCredentials&) = delete;
  NtlmCredentials& operator=(const NtlmCredentials&) = delete;
  ~NtlmCredentials();
};

// Fills `credentials` from the texts; the password is hashed at once and its UTF-16 copy
// wiped. False when a text is longer than kNtlmMaxTextUnits or a hash fails.
bool NtlmSetCredentials(NtlmCredentials& credentials, std::u16string_view user,
                        std::u16string_view domain, std::u16string_view password);

// NTOWFv2: HMAC-MD5 keyed with the NT hash over the upper-cased user followed by the
// domain (UTF-16LE).
bool NtlmNtowfV2(const std::uint8_t ntHash[16], std::u16string_view user,
                 std::u16string_view domain, std::uint8_t key[16]);

// NTProofStr = HMAC-MD5(key, serverChallenge + temp) and the session base key
// HMAC-MD5(key, NTProofStr), where temp is the client's blob (version bytes, time, client
// challenge, target information).
bool NtlmV2Proof(const std::uint8_t key[16], const std::uint8_t serverChallenge[8],
                 const std::uint8_t* temp, std::size_t tempLength, std::uint8_t proof[16],
                 std::uint8_t sessionBaseKey[16]);

// The NEGOTIATE message: kNtlmNegotiateSize bytes, no domain or workstation named. The
// version field is there (only the NTLM revision filled in): acceptors that take the
// message as Windows sends it need it.
std::vector<std::uint8_t> NtlmWriteNegotiate();

struct NtlmChallenge {
  std::uint32_t flags = 0;
  std::uint8_t serverChallenge[8] = {};
  std::vector<std::uint8_t> targetName;  // as sent
  std::vector<std::uint8_t> targetInfo;  // attribute pairs, ending with the end pair, or empty
  bool hasTimestamp = false;
  std::uint64_t timestamp = 0;  // the Host's time stamp pair, 100 ns since 1601
};

enum class NtlmReadStatus {
  kOk,
  kTruncated,      // shorter than its fixed part
  kBadSignature,   // not "NTLMSSP\0"
  kBadType,        // not message type 2
  kBadField,       // a field's bytes lie outside the message
  kBadTargetInfo,  // attribute pairs that overrun, lack their end or have a bad size
  kNoUnicode,      // the Host did not take Unicode, the only form this client speaks
};
const char* NtlmReadStatusText(NtlmReadStatus status);

// Reads the Host's CHALLENGE message. On any status other than kOk `challenge` is left
// empty.
NtlmReadStatus NtlmReadChallenge(const std::uint8_t* data, std::size_t length,
                                 NtlmChallenge& challenge);

struct NtlmAuthenticateInput {
  const NtlmCredentials* credentials = nullptr;
  const std::uint8_t* negotiate = nullptr;  // the messages as sent and received, for the
  std::size_t negotiateLength = 0;          // integrity code
  const std::uint8_t* challengeMessage = nullptr;
  std::size_t challengeLength = 0;
  const NtlmChallenge* challenge = nullptr;
  std::uint8_t clientChallenge[8] = {};
  std::uint64_t now = 0;  // used when the Host sent no time stamp
};

// Builds the AUTHENTICATE message. False when a hash fails or the message would not fit
// its 16-bit fields.
bool NtlmWriteAuthenticate(const NtlmAuthenticateInput& input, std::vector<std::uint8_t>& message);

// The current time as NTLM counts it (100 ns since 1601-01-01 UTC).
std::uint64_t NtlmTimeNow();
