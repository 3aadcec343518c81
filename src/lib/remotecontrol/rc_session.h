#pragma once
// The Guest's remote-control session with one Host: a client session opened from a
// phonebook entry on a thread of its own, which keeps what the application and the control
// ask of it (its kind, why it ended, its drawing window, its services, the Host's UAC
// state) and sends the remote-control commands.
//
// So far the session carries its open, its window, its services and the session flag;
// the screen, input, clipboard, recording and remote-management traffic come with the
// screen work, and their entry points here answer as a session without them.
//
// Threads: Open returns at once and the name search and call run on the open thread; the
// application's exec thread delivers the events; the control's worker threads call the
// senders. The window, the services and the UAC state are read and changed under the
// session's lock.

#include <atomic>
#include <functional>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/kx/kx_string.h"
#include "lib/session/client_session.h"
#include "platform/sys/types.h"

class KxEnginePhonebookEntry;
class KxHandlerSessionClientRc;
class KxSessionSingleClientRc;
class KxWindow;

// What the session tells its application beyond KxApp's own services. The Guest
// application registers itself once; without it nothing is told.
class KxRcAppHooks {
 public:
  virtual ~KxRcAppHooks() = default;
  // The session's services changed: the new flags and the bits that were asked to change.
  virtual std::int32_t OnSessionServicesChanged(KxSessionSingleClientRc* session, DWORD flags,
                                                DWORD mask) = 0;
};
// Installs the hooks (null removes them); returns the ones before.
KxRcAppHooks* KxRcSetAppHooks(KxRcAppHooks* hooks);

// The values of the hosted service's session a web connect found the Host through.
struct KxRcHostedValues {
  std::vector<BYTE> sessionRecord;
  std::vector<KxString> texts;
  DWORD protocol = 0;
};

// The bits of the Host's UAC state word.
namespace kx_uac {
enum : DWORD {
  kCanRequest = 0x01,
  kNeedsPassword = 0x03,  // both low bits
  kSucceeded = 0x02,      // the two low bits are exactly this
  kPending = 0x08,
  kErrorBits = 0x70,
  kPromptShown = 0x100,
};
}  // namespace kx_uac

class KxSessionSingleClientRc : public KxSessionSingleClient {
 public:
  // The close's wait for the open thread after cancelling its name search, and the
  // destructor's, in rounds of 100 ms.
  static constexpr DWORD kOpenThreadEndRounds = 600;

  explicit KxSessionSingleClientRc(KxConnection* connection = nullptr,
                                   KxHandlerSessionClient* handler = nullptr);
  // Waits (bounded) for the open thread to leave, then deletes the window and the entry.
  ~KxSessionSingleClientRc() override;

  // ---- engine object ----
  const char* GetClassName() const override { return "KxSessionSingleClientRc"; }
  // 18000 sends pending remote-management data, 18001 stops the remote-management
  // conversation, 11040 passes the inventory request on, 11111 runs the pending-input
  // step; everything else is the client session's.
  bool ProcessEventI(KxEvent* event) override;
  // Ignored (1) from 1031 on; otherwise cancels a running name search and waits (bounded)
  // for the open thread to leave, sets 1031 when the call was under way and runs the
  // client close.
  DWORD CloseI(bool postEvent, bool force) override;
  // The screen cache the session asks for (SetBandwidth's KB), as the Guest init record
  // and the Host's init info read it (the low 8 bits count): A in MiB (10 for anything
  // above 10,240 KB), B in units of 256 KB.
  DWORD GuestInitFlagA() override;
  DWORD GuestInitFlagB() override;

  // ---- open ----
  // Takes the entry (the session owns it from here, also when the open fails: null and an
  // entry with neither name nor address give 1), resets the per-connection values, lists
  // the session in the application's sessions and starts the open thread, which runs the
  // client session's open for the entry's name (else its address) with `noSearch`. 0 when
  // the thread runs; 1 when it could not start (the session is then not listed) or while
  // an open thread still runs (the new entry is then deleted).
  DWORD Open(KxEnginePhonebookEntry* entry, DWORD noSearch);
  bool IsOpening() const { return opening_.load(); }
  // Waits at most `milliseconds` for the open thread to leave; true when none runs (or
  // when called on the open thread itself).
  bool WaitOpenThread(DWORD milliseconds);
  // How long a close and the destructor wait for the open thread (kOpenThreadEndRounds
  // rounds of 100 ms unless set).
  void SetOpenThreadWaitLimit(DWORD milliseconds) { openThreadWaitMs_ = milliseconds; }

  // ---- window ----
  // Binds the window (the session owns it), deleting the one bound before, and hands it
  // the session's stretch choice. Binding the bound window again changes nothing.
  void SetWindow(KxWindow* window);
  KxWindow* GetWindow();
  void SetStretch(bool on);
  bool GetStretch() const { return stretch_; }

  // ---- commands ----
  // The session flag command (14, 1, flag, and the appended zero). 1 and nothing sent
  // outside statuses 8 to 1024 or without a send buffer; else the send's result.
  DWORD SendSessionFlag(BYTE flag);
  // The screen scale and the full refresh belong to the screen commands, which this
  // session does not send yet: nothing is sent and 1 is returned.
  DWORD SendScreenScale(DWORD scale, DWORD flags);
  DWORD SendRefresh();

  // ---- Host UAC state ----
  // Under the session's lock: 2 when the word's two low bits are 2 (the elevation
  // succeeded); otherwise the word's bits 0 to 6, plus 0x100 (the prompt is shown) while
  // the request is not pending (bit 3 clear). `error` (may be null) gets the Host's error
  // code when the result has an error bit (0x70), else 0.
  DWORD GetHostUacState(DWORD* error);
  // The Host's status command stores the word and its error code.
  void SetHostUacState(DWORD state, DWORD error);
  // The same for the Host's status command, which also announces a UAC prompt the Host
  // newly shows: when the word says a request can be made and none is pending (bits 0 and
  // 3 give 1), the elevation has not succeeded and bit 8 is newly set, `announce` (called
  // under the session's lock) tells of it and bit 8 is kept only when it could; otherwise
  // bit 8 is cleared. Returns the word stored.
  DWORD TakeHostUacState(DWORD state, DWORD error, const std::function<bool(DWORD)>& announce);

  // ---- services (state bits) ----
  // Sets (on) or clears the mask's bits; 0 when nothing changed, else 1 after the
  // application was told (KxRcAppHooks) of the new flags and the mask.
  DWORD SetStateBits(bool on, DWORD mask);
  DWORD GetStateBits();

  // ---- remote management and inventory ----
  // Event 18000: fills send buffers of 4096 bytes of records (less when either side's
  // packets are smaller) through the bridge (FillRemoteManagementData) and sends them
  // while records are pending, giving back a buffer left empty. 0 when the last send went
  // out, 1 when nothing was sent (also outside statuses 8 to 1024).
  DWORD SendRemoteManagementData();
  // Writes pending remote-management records into the buffer (at most `room` bytes)
  // through the handler's bridge and returns the bytes written (0 without one).
  virtual WORD FillRemoteManagementData(BYTE* buffer, WORD room);
  // Whether the bridge has records to send (a send buffer is taken only then).
  virtual bool HasRemoteManagementData();
  // Keeps the request and posts 11040 to the session; false when the post was refused.
  bool RequestInventory(bool on);
  bool GetInventoryRequested() const { return inventoryRequested_.load(); }
  // Event 11040 at the session: the notice goes on to the application (param4 the
  // session), where the control acts on it.
  virtual void OnInventoryRequest();

  // ---- periodic steps ----
  // Every housekeeping pass of the Guest application (the recorder's frames come here);
  // nothing to do yet.
  virtual void OnHousekeeping();
  // Event 11111: input is waiting to be sent; there is no input queue yet.
  virtual void OnPendingInput();

  // ---- values the application and the control keep here ----
  DWORD GetSessionKind() const { return sessionKind_.load(); }
  void SetSessionKind(DWORD kind) { sessionKind_.store(kind); }
  DWORD GetEndReason() const { return endReason_.load(); }
  void SetEndReason(DWORD reason) { endReason_.store(reason); }
  bool GetFitHostToWindow() const { return fitHostToWindow_; }
  void SetFitHostToWindow(bool on) { fitHostToWindow_ = on; }
  DWORD GetCompression() const { return compression_; }
  void SetCompression(DWORD level) { compression_ = level; }
  KxEnginePhonebookEntry* GetOwnerEntry() const { return ownerEntry_; }
  const KxString& GetTargetText() const { return target_; }
  const KxString& GetDescription() const { return description_; }
  bool GetRecording() const { return recording_; }
  void SetRecording(bool on) { recording_ = on; }
  DWORD GetHostUserState() const { return hostUserState_; }
  const KxString& GetHostUserText1() const { return hostUserText1_; }
  const KxString& GetHostUserText2() const { return hostUserText2_; }
  void SetHostUser(DWORD state, const KxString& text1, const KxString& text2);
  // The Host's control-state bytes A and B and its state byte C (its status command), and
  // the value it reports there (65535 until it does).
  BYTE GetControlStateA() const { return controlStateA_.load(); }
  BYTE GetControlStateB() const { return controlStateB_.load(); }
  BYTE GetHostStateC() const { return hostStateC_.load(); }
  void SetControlStateA(BYTE value) { controlStateA_.store(value); }
  void SetControlStateB(BYTE value) { controlStateB_.store(value); }
  void SetHostStateC(BYTE value) { hostStateC_.store(value); }
  // The Host's current monitor (its status command): the 1-based place of its id in the
  // Host's list (0 when the list lacks it), and the id.
  WORD GetCurrentMonitorIndex() const { return currentMonitorIndex_.load(); }
  DWORD GetCurrentMonitorId() const { return currentMonitorId_.load(); }
  void SetCurrentMonitor(WORD index, DWORD id) {
    currentMonitorIndex_.store(index);
    currentMonitorId_.store(id);
  }
  WORD GetHostValue() const { return hostValue_.load(); }
  void SetHostValue(WORD value) { hostValue_.store(value); }
  bool GetMultiGuest() const { return multiGuest_; }
  void SetMultiGuest(bool on) { multiGuest_ = on; }
  const KxRcHostedValues& GetHostedValues() const { return hosted_; }
  void SetHostedValues(const KxRcHostedValues& values) { hosted_ = values; }
  // The remote-control handler made for this session, while it is the session's handler
  // (null otherwise).
  KxHandlerSessionClientRc* GetRcHandler() const;
  // Called by that handler as it is made and as it goes.
  void SetRcHandler(KxHandlerSessionClientRc* handler) { rcHandler_.store(handler); }

 protected:
  // Clears what one connection attempt leaves behind: the window, the end reason, the
  // services, the target text.
  void ResetConnection();

 private:
  struct OpenRecord;
  static void OpenThreadMain(void* argument);

  std::atomic<DWORD> sessionKind_{0};
  std::atomic<DWORD> endReason_{0};
  KxWindow* window_ = nullptr;
  bool stretch_ = false;
  bool fitHostToWindow_ = false;
  DWORD compression_ = 3;
  KxEnginePhonebookEntry* ownerEntry_ = nullptr;
  KxString target_;
  KxString description_;
  bool recording_ = false;
  DWORD hostUserState_ = 0;
  KxString hostUserText1_;
  KxString hostUserText2_;
  bool multiGuest_ = false;
  std::atomic<BYTE> controlStateA_{0};
  std::atomic<BYTE> controlStateB_{0};
  std::atomic<BYTE> hostStateC_{0};
  std::atomic<WORD> hostValue_{0xFFFF};
  std::atomic<WORD> currentMonitorIndex_{0};
  std::atomic<DWORD> currentMonitorId_{0};
  KxRcHostedValues hosted_;
  DWORD stateBits_ = 0;
  DWORD uacState_ = 0;
  DWORD uacError_ = 0;
  std::atomic<bool> inventoryRequested_{false};
  std::atomic<bool> opening_{false};
  // Set from the open thread's start to its very last step; the destructor waits for it.
  std::atomic<bool> openThreadAlive_{false};
  std::atomic<DWORD> openThreadId_{0};
  DWORD openThreadWaitMs_ = kOpenThreadEndRounds * 100;
  std::atomic<KxHandlerSessionClientRc*> rcHandler_{nullptr};
  // One remote-management send at a time, so that records leave in the order they were
  // written (the exec thread's event and a stop's immediate send may meet).
  std::mutex rmSendLock_;
};

// The remote-management steps of a remote-control session.
namespace RM_KxSessionSingleClientRc {
// Stops the session's remote-management conversation: the handler stops its console.
DWORD klRMStopSession(KxSessionSingleClientRc* session);
}  // namespace RM_KxSessionSingleClientRc
