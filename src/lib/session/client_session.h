#pragma once
// The Guest's session to one Host: it finds the Host by name, places the call, dispatches
// the session kind, sends the Guest's init record, hands the Host's login requests to its
// handler (KxHandlerSessionClient), carries the login senders, reads the Host's records in
// length-prefixed frames once the streams are up, and runs the Guest's close with its
// bounded wait for the Host's disconnect.
//
// The gateway and connection-server login sessions and the remote-control session derive
// from it. Open blocks its caller for the name search; events and the receive path run on
// the exec thread; the login senders run on the control's worker threads and on the exec
// thread (the SSPI continuation). The request flags the handler sets on the exec thread
// and the senders clear are atomic.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lib/kx/kx_string.h"
#include "lib/session/engine_object.h"
#include "lib/session/session_single.h"
#include "platform/sys/types.h"

class KxHandlerSessionClient;
class KxStation;
class KxStationList;
class KxWindowsLogon;
class ServiceClient;
struct KxLoginStatus;

// The login the Host asked for (authKind).
namespace kx_auth_kind {
enum : DWORD {
  kRefused = 0,
  kNone = 1,
  kPassword = 2,
  kGuestId = 3,
  kWindows = 4,
  kDirectory = 5,
  kAccessControl = 7,
  kRsa = 8,
};
}  // namespace kx_auth_kind

// Event codes of the client session and its handler.
namespace kx_client_event {
enum : std::uint32_t {
  kLoginPassword = 11001,
  kLoginGuestId = 11002,
  kLoginWindows = 11003,
  kSspiToken = 11004,
  kLoginDirectory = 11005,
  kLoginRsa = 11006,
  kRsaPin = 11007,
  kClose = 11008,
  kClosed = 11009,
  kEnded = 11010,
  kNotice = 11012,
  kAccessControl = 11064,
};
}  // namespace kx_client_event

class KxSessionSingleClient : public KxSessionSingle {
 public:
  // Record sizes and buffer sizes of the client session.
  static constexpr WORD kGuestInitSize = 201;
  static constexpr WORD kDispatchSize = 35;
  static constexpr WORD kSendBufferSize = 20000;
  static constexpr WORD kReceiveBufferSize = 42000;
  // The close's wait for the Host's disconnect: rounds of 100 ms.
  static constexpr DWORD kDisconnectWaitRounds = 30;
  // The close's wait for a running open thread (rounds of 100 ms). The open thread is
  // bounded by its name search, which the close cancels; a thread still running after this
  // keeps the session: it is closed but not handed to the application to be deleted.
  static constexpr DWORD kOpenThreadWaitRounds = 300;

  KxSessionSingleClient(KxConnection* connection, KxHandlerSessionClient* handler);
  ~KxSessionSingleClient() override;

  // ---- engine object ----
  bool ProcessEventI(KxEvent* event) override;
  const char* GetClassName() const override { return "KxSessionSingleClient"; }
  // Mode 0: one whole packet; mode 1: a 16-bit length, then that many bytes, alternating
  // by the framing flag. An empty frame is skipped; a frame longer than the receive buffer
  // cannot be read past, so the session is closed (1).
  DWORD Receive(void* buffer, DWORD length) override;
  // The client close: 1 when a close already runs; otherwise 0 after the close.
  DWORD CloseI(bool postEvent, bool force) override;

  // ---- the client's own slots (the remote-control session overrides them) ----
  virtual void* Reserved22() { return nullptr; }
  // Reports 27 (this machine has a network address) or 28, closes, returns 1.
  virtual DWORD OnHostNotFound();
  // Reports 60, closes, returns 1.
  virtual DWORD OnSearchCancelled();
  // The Host announced a record of `length` bytes, more than the receive buffer holds: the
  // stream cannot be read past it. Traces both sizes, reports a communication error (3)
  // and closes.
  virtual void OnRecordTooLong(DWORD length);
  // Bytes 91 and 92 of the Guest init record (their low 8 bits), which the init info also
  // reads as the block-cache offer; the remote-control session answers them.
  virtual DWORD GuestInitFlagA() { return 0; }
  virtual DWORD GuestInitFlagB() { return 0; }

  // ---- open ----
  // Searches the Host and places the call: 0 when the call is under way (its completion
  // reaches the handler), 1 when the open failed or was cancelled (already reported).
  // Blocks the calling thread during the name search. "h::", "i::" and "u::" in front of
  // the name select search kinds 0, 2 and 9 when the kind is 1.
  DWORD Open(const WCHAR* hostName, DWORD kind, bool noSearch);
  // Allocates the buffers and places the call to the station (null: host not found).
  virtual DWORD OpenAfterSearch(const KxStation* station);
  // Stops a running name search between its passes (any thread).
  void CancelSearch() { searchCancelled_.store(true); }
  bool IsSearching() const { return searching_.load(); }

  // ---- the three session records ----
  DWORD SendDispatch();
  DWORD SendGuestInfo();
  // Fills the 201-byte Guest init record (the wire form adds a zero byte).
  void BuildGuestInfo(BYTE* record);

  // ---- settings ----
  // 0, or 2 for a null name or one longer than 31 characters (the old name stays).
  DWORD SetMyName(const char* name);
  const char* GetMyName() const { return myName_; }
  void SetTargetKind(DWORD kind);
  BYTE GetDispatchCode() const { return dispatchCode_; }
  // 0..4 as they are, 6 -> 5, 0x80 -> 6, 0x81 -> 7, other -> 8.
  DWORD DispatchKindIndex() const;
  // The screen cache the Guest asks for, in KB, and whether it holds to it (`set`, the
  // strict switch). The Host's init info turns the request into the cache it takes up
  // (the bandwidth offer: bytes and mode), so the KB asked for are kept apart from it.
  void SetBandwidth(DWORD value, bool set);
  DWORD GetCacheSizeKb() const { return cacheSizeKb_; }
  DWORD GetBandwidth() const { return bandwidth_; }
  bool GetBandwidthSet() const { return bandwidthSet_; }
  BYTE GetBandwidthMode() const { return bandwidthMode_; }
  // Only bit 26 of flagsEx and the bits 0x0007A10C of flagsEx2 are taken.
  void SetGuestFlags(DWORD flags, DWORD flagsEx, DWORD flagsEx2);
  WORD GetGuestFlagsWord() const { return guestFlags_; }
  DWORD GetGuestFlagsEx() const { return guestFlagsEx_; }
  DWORD GetGuestFlagsEx2() const { return guestFlagsEx2_; }
  void SetStreamCompression(DWORD level) { streamCompression_ = level; }
  void SetDefaultDomain(const WCHAR* domain) { defaultDomain_.SetWide(domain); }
  const KxString& GetDefaultDomain() const { return defaultDomain_; }
  const KxString& GetHostName() const { return hostName_; }
  // Whether a close waits for a derived session's open thread.
  void SetOpenThreadRunning(bool on) { openThreadRunning_.store(on); }
  bool IsOpenThreadRunning() const { return openThreadRunning_.load(); }

  // ---- Host version range ----
  void NarrowHostVersion(std::uint64_t low, std::uint64_t high);
  std::uint64_t GetHostVersionLow() const { return hostVersionLow_; }
  std::uint64_t GetHostVersionHigh() const { return hostVersionHigh_; }

  // ---- Host and Guest data (from the handler's init info; 0 without a handler) ----
  DWORD GetHostFeatureList() const;
  DWORD GetHostFeatureListEx() const;
  DWORD GetHostFeatureListEx2() const;
  DWORD GetHostFeatureListEx3() const;
  void GetHostFeatures(DWORD* out, DWORD count) const;
  void GetGuestFlags(DWORD* out, DWORD count) const;
  void GetHostOSVersion(DWORD* version, DWORD* mask) const;
  bool HostFeatureEx3Bit1() const;
  bool SupportsColorBitsExchange() const;
  KxHandlerSessionClient* GetClientHandler() const;

  // ---- login state shared with the handler ----
  DWORD GetAuthKind() const { return authKind_.load(); }
  void SetAuthKind(DWORD kind) { authKind_.store(kind); }
  bool IsAuthenticated() const { return authenticated_.load(); }
  void SetAuthenticated(bool on) { authenticated_.store(on); }
  bool GetAwaitPassword() const { return awaitPassword_.load(); }
  bool GetAwaitGuestId() const { return awaitGuestId_.load(); }
  bool GetAwaitWindows() const { return awaitWindows_.load(); }
  bool GetAwaitLdap() const { return awaitLdap_.load(); }
  bool GetAwaitRsa() const { return awaitRsa_.load(); }
  // The Host asked for a new RSA PIN (event 11007) and has not had one yet.
  bool GetAwaitRsaPin() const { return awaitRsaPin_.load(); }
  void SetAwaitPassword(bool on) { awaitPassword_.store(on); }
  void SetAwaitGuestId(bool on) { awaitGuestId_.store(on); }
  void SetAwaitWindows(bool on) { awaitWindows_.store(on); }
  void SetAwaitLdap(bool on) { awaitLdap_.store(on); }
  void SetAwaitRsa(bool on) { awaitRsa_.store(on); }
  void SetAwaitRsaPin(bool on) { awaitRsaPin_.store(on); }
  bool IsConfirmNegotiated() const { return confirmNegotiated_.load(); }
  void SetConfirmNegotiated(bool on) { confirmNegotiated_.store(on); }
  // A rejected login closes the session instead of asking again.
  bool GetNoRetry() const { return noRetry_; }
  void SetNoRetry(bool on) { noRetry_ = on; }
  DWORD GetOpenState() const { return openState_; }
  void SetOpenState(DWORD state) { openState_ = state; }
  BYTE GetDispatchAnswer() const { return dispatchAnswer_; }
  void SetDispatchAnswer(BYTE answer) { dispatchAnswer_ = answer; }
  // The open event: made when the call is placed, signalled by the handler when the open
  // ends (0 before).
  HANDLE GetOpenEvent() const { return openEvent_; }
  // Sets the status under the status lock (any value).
  void SetStatusTo(std::int32_t status);
  // Sets a status of the live session (login steps, cleared to go) only while the session
  // is not closing; returns whether it was set.
  bool SetLiveStatus(std::int32_t status);
  // The Host's computer name and monitors, from its init info.
  const KxString& GetHostComputerName() const { return hostComputerName_; }
  void SetHostComputerName(const char* name) { hostComputerName_.SetAnsi(name); }
  WORD GetMonitorCount() const { return monitorCount_; }
  WORD GetMonitorPrimary() const { return monitorPrimary_; }
  void SetMonitors(WORD count, WORD primary) {
    monitorCount_ = count;
    monitorPrimary_ = primary;
  }
  // The Host's screen flags from its init info (0x0002: it can show all its monitors as
  // one screen).
  WORD GetHostScreenFlags() const { return hostScreenFlags_; }
  void SetHostScreenFlags(WORD flags) { hostScreenFlags_ = flags; }
  // Called by the handler when the init info recomputes the bandwidth offer.
  void SetBandwidthOffer(DWORD value, bool set, BYTE mode) {
    bandwidth_ = value;
    bandwidthSet_ = set;
    bandwidthMode_ = mode;
  }
  // The framing flag: set while the receive under way (or next) is a frame's length, so
  // that the handler, when it completes, asks for the record instead of reading it.
  bool GetFrameBodyNext() const { return frameBodyNext_; }
  WORD GetRecordLength() const { return recordLength_; }
  // The login last sent (the spare text is always empty).
  const KxString& GetLoginUser() const { return loginUser_; }
  const KxString& GetLoginDomain() const { return loginDomain_; }

  // ---- login senders (client_senders.cpp) ----
  // Each returns 0 when the login went out and a non-zero value when nothing was sent; a
  // refusal the operator must see is reported as a status (kind 3).
  DWORD SendCheckPwCmd(const WCHAR* password, const WCHAR* code2fa);
  DWORD SendLoginCmd(const WCHAR* guestId, const WCHAR* password, const WCHAR* newPassword,
                     const WCHAR* code2fa);
  DWORD SendLoginLdap(const WCHAR* server, const WCHAR* user, const WCHAR* password);
  DWORD SendLoginRsa(const WCHAR* user, const WCHAR* passcode, const WCHAR* password,
                     const WCHAR* newPassword);
  DWORD SendLoginRsaPin(const WCHAR* pin);
  DWORD SendLoginNt(const WCHAR* domain, const WCHAR* user, const WCHAR* password,
                    const WCHAR* code2fa);
  DWORD SendCurrentUserLoginNt(const WCHAR* code2fa);
  DWORD SendLoginNacAuthSecret();
  // Asks the hosted service for the Host's access-control ticket; stores the service's
  // result code in `resultCode` and returns the web status.
  DWORD ProvideNacTicket(ServiceClient* client, std::int32_t* resultCode);
  // The next step of the Windows security-package exchange with the Host's token (event
  // 11004, exec thread).
  DWORD ContinueSspi(const BYTE* token, DWORD length);
  // Whether a writer's result lies within its capacity (0 <= written <= capacity); traces
  // the violation otherwise.
  static bool CheckRange(std::int64_t written, std::uint64_t capacity);

  const std::vector<BYTE>& GetNacSecret() const { return nacSecret_; }
  // The ticket and secret a container obtained itself for the access-control login; the
  // previous secret is wiped.
  void SetNacCredentials(const std::string& ticket, const std::vector<BYTE>& secret);
  const std::string& GetNacTicket() const { return nacTicket_; }

 protected:
  // The name search, with the engine's arguments: through the application without a
  // connection, else on the connection's net. Virtual so that a test can answer it.
  virtual KxStationList* SearchHost(DWORD kind, const char* name, bool exact,
                                    DWORD timeoutCount, DWORD defaultTicks, DWORD maxAnswers,
                                    DWORD namesPerAnswer);
  // The place of the call; virtual so that a test can stand in for the transport.
  virtual DWORD PlaceCall(const KxStation* station);
  // One receive as the base issues it (the framed receive's single step); virtual so that a
  // test can stand in for the transport.
  virtual DWORD ReceiveRaw(void* buffer, DWORD length);
  // Reports a status about the handler: kind 1 progress, 3 error. `text` may be null.
  void Report(std::uint32_t kind, std::uint32_t status, const WCHAR* text);
  // Posts 11008 to this session.
  void PostClose();
  // The name search with its retries (step 6 of the open); null when nothing was found.
  KxStationList* SearchWithRetries(DWORD kind, const char* name, bool exact, bool* stop);
  // Milliseconds slept by the close (tests shorten it by overriding).
  virtual void CloseSleep(DWORD milliseconds);
  // Events the handler's login-request wrapper turns into calls.
  void OnLoginRequestEvent(KxEvent* event);

  // Fields, in the order the data model gives them.
  char myName_[32] = {};
  KxString hostName_;
  KxString defaultDomain_;
  std::atomic<DWORD> authKind_{kx_auth_kind::kRefused};
  KxString loginUser_;
  KxString loginSpare_;
  KxString loginDomain_;
  std::uint64_t hostVersionLow_ = 0;
  std::uint64_t hostVersionHigh_ = ~std::uint64_t{0};
  std::vector<std::array<BYTE, 20>>* records_ = nullptr;
  std::mutex lock_;
  std::vector<BYTE> nacSecret_;
  std::string nacTicket_;
  std::atomic<bool> openThreadRunning_{false};
  DWORD cacheSizeKb_ = 0;
  DWORD bandwidth_ = 0;
  bool bandwidthSet_ = false;
  BYTE bandwidthMode_ = 0;
  KxWindowsLogon* sspi_ = nullptr;
  std::atomic<bool> authenticated_{false};
  std::atomic<bool> awaitPassword_{false};
  std::atomic<bool> awaitGuestId_{false};
  std::atomic<bool> awaitWindows_{false};
  std::atomic<bool> awaitLdap_{false};
  std::atomic<bool> awaitRsa_{false};
  std::atomic<bool> awaitRsaPin_{false};
  HANDLE openEvent_ = 0;
  std::atomic<bool> searchCancelled_{false};
  std::atomic<bool> searching_{false};
  DWORD streamCompression_ = 2;
  WORD guestFlags_ = 0x0080;
  DWORD guestFlagsEx_ = 0xEA3D6A99;
  DWORD guestFlagsEx2_ = 0x00005080;
  DWORD openState_ = 0;
  WORD recordLength_ = 0;
  BYTE dispatchCode_ = 1;
  // The two length bytes of the frame being read.
  BYTE frameLength_[2] = {};
  // State the handler and the login share with the session.
  std::atomic<bool> confirmNegotiated_{false};
  bool noRetry_ = false;
  BYTE dispatchAnswer_ = 0;
  bool frameBodyNext_ = false;
  KxString hostComputerName_;
  WORD monitorCount_ = 0;
  WORD monitorPrimary_ = 0;
  WORD hostScreenFlags_ = 0;

  friend class KxHandlerSessionClient;
};

// The disconnect record (0x0C with the appended zero), only in status 6 to 1027: Send's
// result, 1 without a buffer, 0 without sending in any other status.
DWORD KxSSC_SendDisconnect(KxSessionSingleClient* session);

// The task that runs one login step on the exec thread: the routine with its three words
// and its own copy of the status record.
using KxLoginStepRoutine = void (*)(std::uintptr_t first, std::uintptr_t second,
                                    std::uintptr_t third, const KxLoginStatus& status);
KxTask* KxMakeLoginStepTask(KxLoginStepRoutine routine, std::uintptr_t first,
                            std::uintptr_t second, std::uintptr_t third,
                            const KxLoginStatus& status);
