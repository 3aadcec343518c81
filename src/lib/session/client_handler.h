#pragma once
// The handler of every client session: it sends the dispatch request once the session is
// open, reads the Host's answers command by command, keeps what the Host told about itself
// (versions, feature lists, names, login mask, two-factor settings, access-control data)
// and drives the login until the Host clears the session to go (client_login.cpp).
//
// Everything runs on the exec thread; the senders of the client session read the stored
// Host data from their worker threads once the init info has been read. The login mask is
// a per-session secret of the Host: it is kept, never traced (only its length).

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "lib/kx/kx_string.h"
#include "lib/session/command_walk.h"
#include "lib/session/handler_bases.h"
#include "lib/session/session_codec.h"
#include "platform/sys/types.h"

class KxSessionSingleClient;
class KxTraceSink;
struct HostInitInfo;

// The status record that travels with a login request: the Host's time and message.
struct KxLoginStatus {
  std::uint64_t hostTime = 0;
  MessageWithArgs message;

  void Clear() {
    hostTime = 0;
    message.Clear();
  }
  bool IsEmpty() const { return hostTime == 0 && message.id == 0 && message.text.empty() &&
                                message.args.empty(); }
};

// The owned 52-byte block of an RSA PIN request (event 11007).
struct KxPinRequest {
  char pin[32] = {};  // the suggested PIN, zero-terminated, at most 8 characters
  std::uint32_t mode = 0;
  std::uint32_t minLength = 0;
  std::uint32_t maxLength = 0;
  std::uint32_t nonNumeric = 0;
  std::uint8_t end = 0;
  std::uint8_t pad[3] = {};
};
static_assert(sizeof(KxPinRequest) == 52);

// Three texts handed over together (by value: the receiver owns its copies).
struct KxGuiTextRecord {
  KxString first;
  KxString second;
  KxString third;
};

// The user interface's side of a client session's login: the application gives one to
// the handler of each new client session (or none). Each call-back answers 0 when a user
// interface took the request up (the session then reports that it authenticates) and 1
// when none did: the login then waits, except for the access-control login, which nothing
// else can answer, so the session ends. The base takes nothing up.
//
// The slots follow the engine object's own and keep this order, which subclasses rely on:
//   OnLoginPassword, OnLoginTexts, OnLoginNimbaraAccessControl, OnLoginPelgar,
//   OnLoginWindows, OnLoginLdap, OnLoginRsa, OnEnterRsaPincode.
class KxGuiCallback : public Kx {
 public:
  virtual DWORD OnLoginPassword(KxSessionSingleClient* session, DWORD reason);
  // No login event leads here; the texts are let go at once.
  virtual DWORD OnLoginTexts(KxSessionSingleClient* session, KxGuiTextRecord texts);
  virtual DWORD OnLoginNimbaraAccessControl(KxSessionSingleClient* session, DWORD reason);
  virtual DWORD OnLoginPelgar(KxSessionSingleClient* session, DWORD reason);
  virtual DWORD OnLoginWindows(KxSessionSingleClient* session, DWORD reason);
  virtual DWORD OnLoginLdap(KxSessionSingleClient* session, DWORD reason);
  virtual DWORD OnLoginRsa(KxSessionSingleClient* session, DWORD reason, DWORD shadow);
  // `pin` is the suggested PIN (at most 32 characters); the lengths are cut to 32.
  virtual DWORD OnEnterRsaPincode(KxSessionSingleClient* session, DWORD reason, DWORD mode,
                                  const WCHAR* pin, DWORD minLength, DWORD maxLength,
                                  bool nonNumeric);
};

// Status numbers of the client handler's texts.
namespace kx_client_status {
enum : std::uint32_t {
  kIdle = 0,
  kOpening = 1,
  kOpened = 2,
  kCommError = 3,
  kAuthenticating = 4,
  kAuthenticated = 5,
  kWaitConfirm = 6,
  kAccessDenied = 7,
  kAccessAllowed = 8,
  kClosing = 9,
  kClosed = 10,
  kUnknownGuest = 12,
  kNotAuthorized = 13,
  kGuestIdDisabled = 15,
  kPasswordTooLong = 16,
  kGuestIdTooLong = 17,
  kUserTooLong = 18,
  kAliasTooLong = 19,
  kUpdateHost = 22,
  kInvalidCredentials = 23,
  kTooManyCredentials = 24,
  kNewPassword = 25,
  kOutOfMemory = 26,
  kNoResponse = 27,
  kNoNetwork = 28,
  kEndedByHost = 29,
  kUnsupportedAuth = 30,
  kSecurityServerUnavailable = 46,
  kNewPasswordRejected = 47,
  kSecurityServerError = 48,
  kRsaFailed = 49,
  kRsaPinChanged = 50,
  kRsaNextCode = 51,
  kRsaServerError = 52,
  kAccessControlFirst = 53,  // 53..58: the Host's access-control errors 70..75
  kAccessControlLast = 58,
  kCancelled = 60,
  // No format of its own: a login answer this Guest does not know.
  kUnexpectedAnswer = 61,
  // Our own refusals, numbered apart from the remote-control session's texts (61 to 63).
  // The Host named an access-control address this Guest does not send credentials to.
  kAccessControlAddressRefused = 90,
  // No encrypting key is in force and the entry (or the settings) forbid sending
  // credentials without one.
  kCredentialsNeedEncryption = 91,
  // The Host offered only the plain mode and the entry asks for an encrypting level.
  kHostOffersNoEncryption = 92,
};
}  // namespace kx_client_status

// Whether bits 12 and 25 of the Host's featureListEx2 are both set.
bool KxHostFeaturesHasSmartCard(DWORD featureListEx2);

// Whether an access-control address the Host named may receive credentials: https only,
// and a host other than `defaultHost` only when the comma-separated `allowList` names it
// (case-insensitive). `why` gets the reason of a refusal.
bool KxAccessControlAddressAllowed(const std::string& url, const char* defaultHost,
                                   const std::string& allowList, std::string* why);

// The process-wide device-skin trace switch ([Skins] "Trace", read with every init info).
bool KxSkinTraceEnabled();

class KxHandlerSessionClient : public KxHandlerSession {
 public:
  static constexpr std::size_t kLoginMaskBytes = 34;
  // The [Security] key that lists further access-control hosts (comma-separated).
  static constexpr const char* kAccessControlAllowKey = "AccessControlHosts";

  KxHandlerSessionClient() = default;
  ~KxHandlerSessionClient() override;

  // ---- slots 0 to 14 ----
  const WCHAR* GetStatusText(std::uint32_t status) override;
  std::int32_t OnOpenOk(KxSession* session) override;
  std::int32_t OnOpenError(KxSession* session, std::uint32_t code) override;
  std::int32_t OnSendError(KxSession* session, std::uint32_t code) override;
  std::int32_t OnReceiveOk(KxSession* session) override;
  std::int32_t OnReceiveError(KxSession* session, std::uint32_t code) override;

  // ---- slots 15 to 24: login requests and notices (1: taken) ----
  virtual DWORD OnLoginPassword(KxSessionSingleClient* session, DWORD reason);
  virtual DWORD OnLoginNimbaraAccessControl(KxSessionSingleClient* session, DWORD reason);
  virtual DWORD OnLoginPelgar(KxSessionSingleClient* session, DWORD reason);
  virtual DWORD OnLoginWindows(KxSessionSingleClient* session, DWORD reason);
  virtual DWORD OnLoginLdap(KxSessionSingleClient* session, DWORD reason);
  virtual DWORD OnLoginRsa(KxSessionSingleClient* session, DWORD reason, DWORD shadow);
  virtual DWORD OnEnterRsaPincode(KxSessionSingleClient* session, DWORD reason, DWORD mode,
                                  const WCHAR* pin, DWORD minLength, DWORD maxLength,
                                  bool nonNumeric);
  // Event 11009: the session closed.
  virtual DWORD OnSessionClosedNotice(KxSessionSingleClient* session);
  // The name search starts (true) or ends (false).
  virtual DWORD OnNameSearch(KxSessionSingleClient* session, bool searching);
  // Event 11012.
  virtual DWORD OnSessionNotice(KxSessionSingleClient* session);

  // ---- slots 25 to 40: the Host's records ----
  // The Host's first reply; returns the resulting mode.
  virtual DWORD OnHostDispatchAnswer(KxSessionSingleClient* session);
  // Walks the received data: 0 when it ran out, 1 when a record was refused.
  virtual DWORD ParseCommands(KxSessionSingleClient* session);
  // Every parse slot returns the record's length, or a walk result (command_walk.h).
  virtual DWORD OnParseCommandFromServer(KxSessionSingleClient* session, const BYTE* record,
                                         DWORD left);
  virtual void OnAuthenticated(KxSessionSingleClient* session);
  // The cleared-to-go result: 0 the session goes; the remote-control session answers 3 to
  // 11 when the Host refused its kind.
  virtual DWORD OnClearedToGo(KxSessionSingleClient* session);
  virtual DWORD OnParseHostInitInfo(KxSessionSingleClient* session, const BYTE* record,
                                    DWORD left);
  virtual DWORD OnParsePasswordAnswer(KxSessionSingleClient* session, const BYTE* record,
                                      DWORD left);
  virtual DWORD OnParseKssAnswer(KxSessionSingleClient* session, const BYTE* record,
                                 DWORD left);
  virtual DWORD OnParseLdapAnswer(KxSessionSingleClient* session, const BYTE* record,
                                  DWORD left);
  virtual DWORD OnParseRsaAnswer(KxSessionSingleClient* session, const BYTE* record,
                                 DWORD left);
  virtual DWORD OnParseLoginAnswer(KxSessionSingleClient* session, const BYTE* record,
                                   DWORD left);
  virtual DWORD OnParseLoginNtAnswer(KxSessionSingleClient* session, const BYTE* record,
                                     DWORD left);
  virtual DWORD OnParseKssLoginAnswer(KxSessionSingleClient* session, const BYTE* record,
                                      DWORD left);
  virtual DWORD OnParseConfirmAccessAnswer(KxSessionSingleClient* session, const BYTE* record,
                                           DWORD left);
  virtual DWORD OnParseHostEnded(KxSessionSingleClient* session, const BYTE* record,
                                 DWORD left);
  virtual DWORD OnParseConnectionServerLoginAnswer(KxSessionSingleClient* session,
                                                   const BYTE* record, DWORD left);

  // ---- the login requests as the session delivers them: the listener first ----
  DWORD RequestLoginPassword(KxSessionSingleClient* session, DWORD reason);
  DWORD RequestLoginAccessControl(KxSessionSingleClient* session, DWORD reason);
  DWORD RequestLoginPelgar(KxSessionSingleClient* session, DWORD reason);
  DWORD RequestLoginWindows(KxSessionSingleClient* session, DWORD reason);
  DWORD RequestLoginLdap(KxSessionSingleClient* session, DWORD reason);
  DWORD RequestLoginRsa(KxSessionSingleClient* session, DWORD reason, DWORD shadow);
  DWORD RequestRsaPincode(KxSessionSingleClient* session, DWORD reason, DWORD mode,
                          const WCHAR* pin, DWORD minLength, DWORD maxLength, bool nonNumeric);

  // ---- the login step (client_login.cpp) ----
  // Runs RequestLogin on the exec thread as a task; false when the task could not be run.
  bool ScheduleLoginStep(KxSessionSingleClient* session, DWORD reason,
                         const KxLoginStatus& status);
  void RequestLogin(KxSessionSingleClient* session, DWORD reason, const KxLoginStatus& status);

  // ---- queries on the stored Host data ----
  // The long password form: featureListEx2 bit 25 clear and a build above 2016110.
  bool AcceptsLongPassword() const;
  bool AcceptsDomain() const;
  bool HostHasDomains() const;
  bool HostTypeMatches() const;
  bool WantsPasswordOnly() const;
  bool WantsGuestIdLogin() const;
  bool WantsDirectoryLogin() const;
  bool WantsAccessControlLogin() const;
  // Whether the Host announced the two-factor extension (featureListEx2 bit 30).
  bool HostHas2fa() const;
  // Whether the Host announced the security-package exchange (featureListEx bit 7).
  bool HostSupportsSspi() const;
  // The packed (0x17) logins: set from the init info's third extended feature list.
  bool UsesPackedGuestIdLogin() const { return packedGuestIdLogin_; }
  bool UsesPackedDirectoryLogin() const { return packedDirectoryLogin_; }

  // ---- stored Host data ----
  const BYTE* GetLoginMask() const { return loginMask_.data(); }
  std::size_t GetLoginMaskLength() const { return loginMask_.size(); }
  bool HasInitInfo() const { return hasInitInfo_; }
  DWORD GetBuildNumber() const { return buildNumber_; }
  DWORD GetHostVersion() const { return hostVersion_; }
  DWORD GetHostType() const { return hostType_; }
  DWORD GetFeatureList() const { return featureList_; }
  DWORD GetFeatureListEx() const { return featureListEx_; }
  DWORD GetFeatureListEx2() const { return featureListEx2_; }
  DWORD GetFeatureListEx3() const { return featureListEx3_; }
  // The login answer replaces the first two lists.
  void SetFeatureLists(DWORD list, DWORD listEx) {
    featureList_ = list;
    featureListEx_ = listEx;
  }
  DWORD GetInterfaceMode() const { return interfaceMode_; }
  WORD GetMaxPacket() const { return maxPacket_; }
  DWORD GetHostOsVersion() const { return hostOsVersion_; }
  DWORD GetHostOsVersionMask() const { return hostOsVersionMask_; }
  const char* GetDeviceModel() const { return deviceModel_; }
  const char* GetDeviceGroup() const { return deviceGroup_; }
  BYTE GetHostError() const { return hostError_; }
  const KxString& GetHostErrorMessage() const { return hostErrorMessage_; }
  const KxString& GetHostNameText() const { return hostName_; }
  const KxString& GetNacDirectDomainName() const { return nacDirectDomainName_; }
  const KxString& GetNacDirectDomainUrl() const { return nacDirectDomainUrl_; }
  const KxString& GetNacDirectDomainHostName() const { return nacDirectDomainHostName_; }
  std::uint64_t GetNacConnectionHostId() const { return nacConnectionHostId_; }
  DWORD GetFlags2fa() const { return flags2fa_; }
  DWORD GetCodeLength2fa() const { return codeLength2fa_; }
  const KxLoginStatus& GetLastStatus() const { return lastStatus_; }
  bool GetRsaNext() const { return rsaNext_; }
  bool GetLdapNext() const { return ldapNext_; }
  bool GetKssNext() const { return kssNext_; }
  bool GetKssNextSys() const { return kssNextSys_; }

  // The two-factor code the Windows logins keep for every record of their exchange.
  void SetCode2fa(const WCHAR* code) { code2fa_.SetWide(code); }
  const KxString& GetCode2fa() const { return code2fa_; }
  void SetLoginListener(KxGuiCallback* listener) { loginListener_ = listener; }
  KxGuiCallback* GetLoginListener() const { return loginListener_; }
  void SetRawReceive(bool on) { rawReceive_ = on; }
  bool GetRawReceive() const { return rawReceive_; }
  void SetJpegLevel(BYTE level) { jpegLevel_ = level; }
  BYTE GetJpegLevel() const { return jpegLevel_; }

  // The deferred dispatch request (run as a task on the exec thread).
  void SendDispatchTask(KxSessionSingleClient* session);
  // Waits for the thread that sends the disconnect after a connection-server login answer
  // (bounded by the send's own wait); the session's close calls it before the line goes.
  void JoinDisconnectThread();

 protected:
  // Reports a status about this handler (kind 1 progress, 2 or 3 error).
  void Report(std::uint32_t kind, std::uint32_t status, const char* text = nullptr);
  // Reports with the session's Host name as the argument.
  void ReportHost(KxSessionSingleClient* session, std::uint32_t kind, std::uint32_t status);
  // Posts 11008 to the session.
  void PostClose(KxSessionSingleClient* session);
  // Reports the status as an error and closes the session.
  void Fail(KxSessionSingleClient* session, std::uint32_t status, const char* text = nullptr);
  // Takes an init info that parsed.
  DWORD ApplyInitInfo(KxSessionSingleClient* session, const HostInitInfo& info,
                      DWORD recordLength);
  KxTraceSink* Trace();

  std::array<BYTE, kLoginMaskBytes> loginMask_ = {};
  bool rawReceive_ = false;
  DWORD buildNumber_ = 0;
  DWORD hostVersion_ = 0;
  DWORD hostType_ = 0;
  DWORD featureList_ = 0;
  DWORD featureListEx_ = 0;
  DWORD featureListEx2_ = 0;
  DWORD featureListEx3_ = 0;
  bool rsaNext_ = false;
  bool ldapNext_ = false;
  bool kssNextSys_ = false;
  bool kssNext_ = false;
  BYTE jpegLevel_ = 0;
  KxGuiCallback* loginListener_ = nullptr;
  WORD maxPacket_ = 0;
  DWORD hostOsVersion_ = 0;
  DWORD hostOsVersionMask_ = 0;
  char deviceModel_[64] = {};
  char deviceGroup_[64] = {};
  BYTE hostError_ = 0;
  KxString hostErrorMessage_;
  KxString hostName_;
  KxString code2fa_;
  KxString nacDirectDomainName_;
  KxString nacDirectDomainUrl_;
  KxString nacDirectDomainHostName_;
  std::uint64_t nacConnectionHostId_ = 0;
  DWORD flags2fa_ = 0;
  DWORD codeLength2fa_ = 0;
  KxLoginStatus lastStatus_;
  // Not in the Host's records as such: derived from them.
  DWORD interfaceMode_ = 0;
  WORD cacheBlocks_ = 0;
  bool packedGuestIdLogin_ = false;
  bool packedDirectoryLogin_ = false;
  bool hasInitInfo_ = false;
  std::thread disconnectThread_;

 private:
  // The sections of ApplyInitInfo, in their order. Each one that can end the session
  // says so: the init info then goes no further.
  void StoreHostFacts(KxSessionSingleClient* session, const HostInitInfo& info);
  // True when the Host's error ended the session or moved it to the access-control login.
  bool EndsOnHostError(KxSessionSingleClient* session);
  void ApplyDeviceModel(const HostInitInfo& info);
  void ApplyBandwidthOffer(KxSessionSingleClient* session);
  void ApplyHostIdentity(KxSessionSingleClient* session, const HostInitInfo& info);
  // False when the Host named an address the Guest does not trust for its credentials,
  // and the session closed.
  bool ApplyAccessControlAddress(KxSessionSingleClient* session, const HostInitInfo& info);
};
