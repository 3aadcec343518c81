#pragma once
// The Guest's remote-control session with one Host: a client session opened from a
// phonebook entry on a thread of its own, which keeps what the application and the control
// ask of it (its kind, why it ended, its drawing window, its services, the Host's UAC
// state) and sends the remote-control commands.
//
// Keyboard and mouse input go through one queue and leave packed in one send buffer:
// key bytes in groups of up to 20, mouse moves coalesced while no button is held. Key
// bytes and the elevation credentials are XOR-ed with the Host's 34-byte mask; that only
// hides them from a casual look at the line (the mask came over the same line), so the
// credentials go only under an encrypting key or where the clear-credentials setting
// allows them. The drawing-command client is not part of this session yet: its entry
// points answer as a session without it.
//
// Threads: Open returns at once and the name search and call run on the open thread; the
// application's exec thread delivers the events; the control's worker threads call the
// senders and the control window hands in the input. The window, the services and the
// UAC state are read and changed under the session's lock, the input queue under its own.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/kx/kx_string.h"
#include "lib/session/client_session.h"
#include "platform/gdi/gdi_types.h"
#include "platform/sys/types.h"

struct ControlCmd;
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

// Events the session posts to itself or to the application (beyond the handler's).
namespace kx_rc_session_event {
enum : std::uint32_t {
  kCloseByDriver = 11032,
  kCloseAbandoned = 11066,
  kHostScreenSize = 11102,
  kCursorShape = 11103,
  kViewport = 11110,
};
}  // namespace kx_rc_session_event

// One queued input record: kinds 0 to 6 extended input (characters and keys; 2 also the
// wheels and the extra buttons), 240 a pointer position (b = y << 16 | x), 254 one key
// byte (the low byte of a). 255 is what a look at an empty queue answers.
struct KxRcInputRecord {
  BYTE kind = 0;
  DWORD a = 0;
  DWORD b = 0;
};
namespace kx_rc_input {
enum : BYTE { kPosition = 240, kKeyByte = 254, kNone = 255 };
// The send buffer one flush takes, and where it stops writing.
inline constexpr WORD kFlushBuffer = 356;
inline constexpr WORD kFlushStopAfter = 256;
// Key bytes in one '?' group.
inline constexpr BYTE kKeyGroup = 20;
}  // namespace kx_rc_input

// The mouse messages the session takes (Windows numbers), and the two extra ones.
namespace kx_rc_mouse {
enum : DWORD {
  kMove = 512,
  kLeftDown = 513,
  kLeftUp = 514,
  kLeftDouble = 515,
  kRightDown = 516,
  kRightUp = 517,
  kRightDouble = 518,
  kMiddleDown = 519,
  kMiddleUp = 520,
  kMiddleDouble = 521,
  kWheel = 522,
  kExtraDown = 523,
  kExtraUp = 524,
  kExtraDouble = 525,
  kHorizontalWheel = 526,
  kExtraClick1 = 213,
  kExtraClick2 = 214,
};
}  // namespace kx_rc_mouse

// The chat font as it travels: 48 bytes.
struct KxRcChatFont {
  WORD value1 = 15;
  WORD value2 = 50;
  BYTE bytes[4] = {};
  DWORD value3 = 0;
  DWORD value4 = 0xFFFFFF;
  char face[32] = "MS Sans Serif";
};

// The bits of SendControl's mask.
namespace kx_rc_control {
enum : DWORD {
  kColours = 0x1,
  kCompress = 0x2,
  kGraphics = 0x4,
  kRefreshView = 0x8,
  kEnableView = 0x10,
  kReturnPalette = 0x20,
  kReturnCursorShape = 0x40,
  kViewport = 0x80,
  kOptimisation = 0x100,
  kReturnMouse = 0x200,
  kResetView = 0x400,
  kStretch = 0x800,
  kDibChangeEx = 0x1000,
  kExtension1 = 0x2000,
  kTakeControl = 0x4000,
  kGuard = 0x8000,
  kExtension4 = 0x10000,
  kExtension5 = 0x20000,
  kExtension6 = 0x40000,
  kArea = 0x80000,
  kJpeg = 0x100000,
  kAll = 0x1FFFFF,
};
// The record formats: 0 the short record (code 8), 1 to 3 the long one (code 21).
enum : int { kFormatShort = 0, kFormatFull = 1, kFormatView = 2, kFormatTake = 3 };
}  // namespace kx_rc_control

// What the control commands compute from the entry, the Host and the display. Pure, so
// that every combination can be checked apart from a session.
struct KxRcHostView {
  DWORD featureList = 0;    // the Host's feature list
  DWORD featureListEx2 = 0; // the word whose bit 13 offers JPEG and quality steps
  DWORD hostType = 0;
};
// The colour code (255 unless the entry or the display lowers it).
BYTE KxRcColourCode(const KxEnginePhonebookEntry* entry, const KxRcHostView& host,
                    std::uint64_t displayColours);
// The compress code (1 none, 2 low, 3 default, 8 quality-steered).
BYTE KxRcCompressCode(const KxEnginePhonebookEntry* entry, const KxRcHostView& host);
// The optimisation's valid flag and options for a compress code.
void KxRcOptimisation(const KxEnginePhonebookEntry* entry, BYTE compressCode, BYTE* valid,
                      DWORD* options);
// The JPEG flag and the level the handler keeps for a colour code.
void KxRcJpeg(const KxEnginePhonebookEntry* entry, const KxRcHostView& host, BYTE colourCode,
              BYTE* flag, BYTE* handlerLevel);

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
  // A send completed: its buffer is free again, so input that found none goes now (event
  // 11111 on the exec thread), before the next housekeeping pass.
  void InternalSendPost(QtlDcb* block) override;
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
  // A record the session cannot read is a failure, not an end the Host chose: end reason
  // 3 (unless one is set), which no reconnect rule repeats, then the client's step.
  void OnRecordTooLong(DWORD length) override;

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

  // The open by the name the engine gives it: Open.
  DWORD OpenSession(KxEnginePhonebookEntry* entry, DWORD noSearch) { return Open(entry, noSearch); }

  // ---- commands ----
  // Every sender answers 1 and sends nothing outside statuses 8 to 1024, without a send
  // buffer, or when the Host lacks what the command needs; else the send's result (0).
  // Each record goes with the appended zero.
  //
  // The session flag command (14, 1, flag).
  DWORD SendSessionFlag(BYTE flag);
  // The screen scale is not a command of this session: nothing is sent and 1 returned.
  DWORD SendScreenScale(DWORD scale, DWORD flags);
  // SendControl with every bit.
  DWORD SendRefresh();
  // The control command with the fields the mask (kx_rc_control) selects: the long record
  // (format 1) when the Host claims the size field (its feature list's bit 26), else the
  // short one, which carries none of the bits from 0x100 up. Needs the handler.
  DWORD SendControl(DWORD mask);
  // The view on or off (format 2): sets or clears service 1 first; 0 and nothing sent
  // when no service is left then, 1 when the Host lacks the size field.
  DWORD SendEnableView(bool enable, bool refresh);
  // Refresh and reset view (format 2).
  DWORD SendRefreshScreen();
  // Take control 1 (take) or 2 (give back) (format 3).
  DWORD SendTakeControl(bool take);
  // Guard 1 (on) or 2 (format 3).
  DWORD SendGuardHost(bool on);
  // Stores the viewport and asks for it (format 2) with a buffer taken without waiting;
  // when none is free the viewport is sent later from the exec thread (event 11110).
  DWORD SendViewport(WORD x, WORD y, WORD cx, WORD cy);
  // Stores the viewport and has it sent from the exec thread, once however often it is
  // asked before it goes; nothing when it equals the stored one.
  void SendViewportSchedule(WORD x, WORD y, WORD cx, WORD cy);
  void GetViewport(WORD* x, WORD* y, WORD* cx, WORD* cy);
  bool IsViewportScheduled() const { return viewportScheduled_.load(); }
  // 'R', unless the word of the Host's JPEG offer has bit 25.
  DWORD SendCommandR();
  // 'S'.
  DWORD SendInstallMonitorDriver();
  // 'D' and a 32-bit 0 or 1; keeps the flag.
  DWORD SendMarkerMode(bool on);
  // 0x0B and a 16-bit 0 or 1, when the Host's feature list has bit 5; keeps the flag.
  DWORD SendKeyboardLock(bool on);
  // 0x05 and a 16-bit 0 or 1, when the Host's feature list has bit 7; keeps the flag.
  DWORD SendScreenBlank(bool on);
  // The keyboard lock and the screen blank the entry's startup asks for (each only when
  // asked): the first failing send's result, else 0.
  DWORD SendStartupActions();
  bool GetKeyboardLocked() const { return keyboardLocked_.load(); }
  bool GetScreenBlanked() const { return screenBlanked_.load(); }
  // The Host reports that its screen is no longer blank (its command 85).
  void ClearScreenBlanked() { screenBlanked_.store(false); }
  bool GetMarkerMode() const { return markerMode_.load(); }
  // The chat record 'J': a UTF-8 text (at most 254 bytes of it go), the font (null: the
  // defaults) and the kind. Null text: 1. Kind 1 goes only when the Host's fourth feature
  // word has bit 2 (else 0 and nothing sent).
  DWORD SendChatMessage(const char* text, const KxRcChatFont* font, BYTE kind);
  // 'Y', a 16-bit length and the smart-card packet; needs the Host's smart-card bits.
  DWORD SendNtSmartCardData(const BYTE* data, DWORD length);
  // The clipboard packet and a 0, with a buffer taken without waiting.
  DWORD SendClipboardCmd(const BYTE* data, DWORD length);

  // ---- clipboard transfer ----
  // The clipboard end of the session (made on first use): the Host's clipboard records go
  // to it, and event 19000 at the session sends the records that waited for a buffer.
  static constexpr std::uint32_t kClipboardSendEvent = 19000;
  class KxClipboardTransfer& GetClipboardTransfer();
  // One Host record (command 63); the bytes it takes.
  DWORD ReceiveClipboardRecord(const BYTE* record, DWORD left);
  // Event 19000.
  void SendQueuedClipboard();

 private:
  class ClipboardLink;
  std::once_flag clipboardOnce_;
  std::shared_ptr<ClipboardLink> clipboardLink_;

 public:
  // ---- end of clipboard transfer ----

  // ---- elevation on the Host ----
  // 0x60 and a 16-bit 0, when a request may be made (state bits 0..1 are 1) and none is
  // pending: the error bits are cleared and the request marked pending. 1 when it was
  // sent, 0 otherwise.
  DWORD SendElevationRequest();
  // The credentials for an elevation the Host needs them for (state AND 0x0B is 3): 0x60,
  // the joined length, then domain NUL user NUL password NUL (UTF-8) scrambled. 1 when
  // sent (the request is then pending), 0 when nothing was sent (not asked for, an empty
  // user or password, too long); kElevationRefused when no encrypting key is in force and
  // the clear-credentials rules (client_senders.h) do not allow them in the clear.
  static constexpr DWORD kElevationRefused = 4098;
  DWORD SendElevationLogin(const WCHAR* domain, const WCHAR* user, const WCHAR* password);
  // The Host's UAC state as the session driver reads it (GetHostUacState) and its tests.
  DWORD GetEleRequestStatusBits(DWORD* error) { return GetHostUacState(error); }
  bool CanRequestElevation();
  bool ElevationNeedsPassword();
  bool ElevationPending();

  // ---- keyboard and mouse input ----
  // The Host key bytes of keys (at most 255): 1 when refused (no keyboard, more than 255,
  // outside statuses 8 to 1024, or the first input took control instead), else 0.
  DWORD SendKeys(const BYTE* bytes, DWORD count);
  // One character or key of the extended input: a high surrogate (kinds 0 and 3) waits
  // for its low one and the pair goes as one code point; kinds 2 and above 6 go as 1.
  DWORD SendUnicode(DWORD code, DWORD value, DWORD kind);
  // A Windows mouse message (kx_rc_mouse) at a point of the Host's screen.
  DWORD SendMouseEvent(DWORD message, int x, int y, DWORD data);
  // The kind of the first queued record (kx_rc_input::kNone when the queue is empty).
  BYTE PeekInputKind();
  std::size_t QueuedInputCount();
  BYTE GetMouseButtons() const { return mouseButtons_.load(); }
  bool GetSkipNextMouse() const { return skipNextMouse_.load(); }
  void SetSkipNextMouse(bool on) { skipNextMouse_.store(on); }
  // Set by any pointer move: the screen changed under the user's hand.
  bool TakeScreenActivity() { return screenActivity_.exchange(false); }
  void SetScreenActivity() { screenActivity_.store(true); }

  // ---- the Host's screen ----
  // Stores the Host's screen size and tells the session (event 11102), which tells the
  // application.
  virtual void SetHostScreenSize(DWORD width, DWORD height);
  void GetHostScreenSize(DWORD* width, DWORD* height) const;
  // The Host's screen size as shown: the window's bitmap in bitmap mode once the session
  // has an entry and a window.
  void GetScreenSize(DWORD* width, DWORD* height);
  // 0 not yet known, 1 bitmap screen, 2 drawing commands.
  void SetGraphicsModeActual(DWORD mode);
  DWORD GetGraphicsModeActual() const { return graphicsModeActual_.load(); }
  DWORD GetGraphicsModeRequested() const { return graphicsModeRequested_.load(); }
  // 23 for a graphics screen, else the Host's PC video mode.
  void SetHostScreenMode(DWORD mode) { hostScreenMode_.store(mode); }
  DWORD GetHostScreenMode() const { return hostScreenMode_.load(); }
  WORD GetPaletteSize() const { return paletteSize_.load(); }
  void SetPaletteSize(WORD size) { paletteSize_.store(size); }
  // Whether the Host's pointer moves the local one (the session driver's choice).
  void SetHostPointer(bool on) { hostPointer_.store(on); }
  bool GetHostPointer() const { return hostPointer_.load(); }
  // The Host's pointer moved: the local pointer follows when asked to; a pointer the view
  // could not move lets the next mouse event go, one that moved drops it (it is the echo).
  void ApplyHostPointerPosition(int x, int y);
  // The Host's pointer shape (only with the remote mouse mode): the window makes it its
  // pending pointer and the session shows it (11103).
  void ApplyCursorShape(const BYTE* data, DWORD length);
  // The colour bits of the Host's screen header (the parser keeps the session told): a
  // graphics screen of other than 16 bits gives pointers of 5-5-5 colours.
  void SetHostColourBits(DWORD bits) { hostColourBits_.store(bits); }
  // Paints the screen into a device context through the window (KxWindow::PaintTo, with
  // the window's palette selected around it): 0 when the session is ending or there is
  // nothing to paint in the current graphics mode, 1 when it painted.
  DWORD DrawToWindow(HDC dc, int destX, int destY, int sourceX, int sourceY, int width, int height);

  // ---- the Host's monitors ----
  // One monitor: four values and its id.
  struct Monitor {
    DWORD values[4] = {};
    DWORD id = 0;
  };
  // Replaces the list; the current monitor's index is found again in it.
  void SetMonitorList(const std::vector<Monitor>& monitors);
  std::vector<Monitor> GetMonitorList();
  WORD GetMonitorListCount();

  // ---- cleared to go, the close requests, the cache ----
  // The Host cleared the session: control-state A is 1 when the Host's feature list has
  // bit 2 or 3, B is 0.
  virtual void PrepareClearedToGo();
  // The session driver's close requests: the end reason (2, or 3 when the Guest gives up)
  // and the matching event (11032 or 11066) to the application. 1.
  DWORD CloseRequest(DWORD reason);
  // The cache the Host took up at login (the client session's bandwidth offer).
  DWORD GetCacheSizeBytes() const { return GetBandwidth(); }
  BYTE GetCacheMode() const { return GetBandwidthMode(); }
  bool GetCacheStrict() const { return GetBandwidthSet(); }

  // ---- recording (the recorder: recording_session.h) ----
  // The session driver's switch. On: recording is wanted, and starts at once when the
  // session can record now (the view service, a window with its screen, the handler, a
  // cleared session and a known screen size), else when the Host's screen size next
  // arrives. Off: no longer wanted, and a running recording stops. False when a start
  // was tried and failed.
  bool SetRecording(bool on);
  // Wanted or running.
  bool GetRecording() const { return recording_ || recordingRunning_.load(); }
  bool IsRecordingRunning() const { return recordingRunning_.load(); }
  // Pausing cuts the time from the video; one forced frame goes before and after. False
  // when nothing records.
  bool SetRecordingPaused(bool paused);
  bool IsRecordingPaused() const { return recordingPaused_.load(); }
  // The folder recordings go to (the session driver's setting).
  void SetRecordingFolder(const std::u16string& folder);
  // Starts recording the window's screen: the recorder, its file in the recording folder,
  // the information page for its first three seconds. The recorder's status (0 started).
  DWORD SessionRecordingStart();
  // Encodes a pending frame, ends the file and reports the result.
  void StopRecording();
  // Stores a changed result (or a 0) and tells the application (11117: running, result).
  void RecordingResult(DWORD result, bool stopped);
  DWORD GetRecordingResult() const { return recordingResult_.load(); }
  // A frame for the recorder from the window's screen: at most once a second unless
  // forced or the screen changed. Housekeeping calls it.
  virtual void RecordFrame(bool force);
  // The Host's screen is about to be made anew (its size or palette changed): a running
  // recording takes the old screen's last frame, pauses, and goes on with the new screen.
  virtual void PauseRecordingForNewScreen();

 private:
  // Under recordingLock_: the recorder, the recordings of this session, the folder, when
  // the last frame went, and whether the screen was remade since.
  std::recursive_mutex recordingLock_;
  std::unique_ptr<class KxSessionRecording> recorder_;
  DWORD recordingCount_ = 0;
  std::u16string recordingFolder_;
  std::int64_t lastFrameMs_ = -1;
  bool recordingNewScreen_ = false;
  // The screen the recorder was last started with.
  int recordedWidth_ = 0, recordedHeight_ = 0, recordedDepth_ = 0;
  std::atomic<bool> recordingRunning_{false};
  std::atomic<DWORD> recordingResult_{0xFFFFFFFF};
  bool CanRecordNow();

 public:

  // ---- Host UAC state ----
  // Under the session's lock: 2 when the word's two low bits are 2 (the elevation
  // succeeded); otherwise the word's bits 0 to 6, plus 0x100 (the prompt is shown) while
  // the request is not pending (bit 3 clear). `error` (may be null) gets the Host's error
  // code when the result has an error bit (0x70), else 0.
  DWORD GetHostUacState(DWORD* error);
  // The Host's status command stores the word and its error code.
  void SetHostUacState(DWORD state, DWORD error);
  // The same for the Host's status command, which also tells of the change and announces
  // a UAC prompt the Host newly shows. The word is stored first; then `stored` tells of
  // it, then, when the word says a request can be made and none is pending (bits 0 and 3
  // give 1), the elevation has not succeeded and bit 8 is newly set, `announce` tells of
  // the prompt and bit 8 is kept only when it could; otherwise bit 8 is cleared. Neither
  // is called under the session's lock, so both may read the session back. Returns the
  // word stored.
  DWORD TakeHostUacState(DWORD state, DWORD error, const std::function<void()>& stored,
                         const std::function<bool(DWORD)>& announce);

  // ---- services (state bits) ----
  // The engine's names for them.
  DWORD SetServiceFlags(bool on, DWORD mask) { return SetStateBits(on, mask); }
  DWORD GetServiceFlags() { return GetStateBits(); }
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
  // Every housekeeping pass of the Guest application: input left queued (no send buffer
  // was free) is sent now, and a recording takes its frame.
  virtual void OnHousekeeping();
  // Event 11111: input is waiting to be sent: the queue is flushed.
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
  // The Host's name for recordings and remote-management starts ("unknown" until set).
  const KxString& GetTargetText() const { return target_; }
  void SetTargetText(const KxString& name) { target_ = name; }
  const KxString& GetDescription() const { return description_; }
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
  // services, the target text, the palette size, the skip-next-mouse flag, a held
  // surrogate and the last pointer position.
  void ResetConnection();

  // Takes the entry that steers the session's settings without opening anything (the
  // session owns it; the one before is deleted).
  void AdoptEntry(KxEnginePhonebookEntry* entry);

  // ---- the send steps every command goes through (a test stands in for the line) ----
  // A send buffer of `size` bytes, waiting (bounded) for one or not; null when none.
  virtual BYTE* TakeSendBuffer(QtlDcb** block, WORD size, bool wait);
  // Sends `length` bytes and the appended zero: 0 sent, else refused.
  virtual DWORD SendTaken(BYTE* buffer, WORD length, QtlDcb* block);
  // Gives back a buffer nothing was written into.
  virtual void GiveBackBuffer(BYTE* buffer);
  // The local display's colour count.
  virtual std::uint64_t DisplayColours();
  // Whether credentials may leave in the clear now (no encrypting key in force): the
  // clear-credentials rules of the login senders.
  virtual bool ClearCredentialsAllowed();

  // Writes the control record in the format and sends it; `wait` for a buffer or not.
  DWORD SendControlRecord(const ControlCmd& cmd, int format, bool wait);
  // The scramble mask the Host sent (34 bytes), or null without the handler.
  const BYTE* ScrambleMask() const;
  KxRcHostView HostView() const;
  bool InputAllowed() const;
  bool KeyboardAllowed() const;
  // True when the input was turned into a take-control request instead.
  bool AutoTakeControl();
  void QueueInput(const KxRcInputRecord& record);
  // Asks the exec thread to flush (event 11111), once until it has.
  void PostPendingInput();
  // Sends what is queued (see the source); the outermost call on a thread does the work,
  // and calls on different threads take turns.
  void FlushInput();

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
  // Counts the words stored from the Host, so that a request whose send failed gives its
  // pending mark back only when no answer has come in meanwhile.
  std::uint64_t uacStores_ = 0;
  // What an elevation request's pending mark replaced.
  struct ElevationMark {
    DWORD state;
    DWORD error;
    std::uint64_t stores;
  };
  // Under the lock: when the word AND `mask` is `wanted`, clears its error bits, sets the
  // pending bit and gives what it replaced; otherwise nothing.
  std::optional<ElevationMark> MarkElevationPending(DWORD mask, DWORD wanted);
  // A request that did not go: the pending and error bits go back to what the mark
  // replaced, unless a word from the Host has been stored since.
  void UnmarkElevationPending(const ElevationMark& mark);
  std::atomic<bool> inventoryRequested_{false};
  std::atomic<bool> opening_{false};
  // Set from the open thread's start to its very last step; the destructor waits for it.
  std::atomic<bool> openThreadAlive_{false};
  std::atomic<DWORD> openThreadId_{0};
  DWORD openThreadWaitMs_ = kOpenThreadEndRounds * 100;
  std::atomic<KxHandlerSessionClientRc*> rcHandler_{nullptr};

  // Host screen and graphics modes.
  std::atomic<DWORD> hostWidth_{0};
  std::atomic<DWORD> hostHeight_{0};
  std::atomic<DWORD> graphicsModeActual_{0};
  std::atomic<DWORD> graphicsModeRequested_{2};
  std::atomic<DWORD> hostScreenMode_{0};
  std::atomic<DWORD> hostColourBits_{0};
  std::atomic<WORD> paletteSize_{256};
  std::atomic<bool> hostPointer_{false};
  std::atomic<bool> skipNextMouse_{false};
  std::atomic<bool> screenActivity_{false};
  std::atomic<bool> keyboardLocked_{false};
  std::atomic<bool> screenBlanked_{false};
  std::atomic<bool> markerMode_{false};
  std::atomic<bool> recordingPaused_{false};
  std::vector<Monitor> monitors_;

  // The viewport (under lock_) and whether event 11110 is on its way.
  WORD viewportX_ = 0;
  WORD viewportY_ = 0;
  WORD viewportCx_ = 0xFFFF;
  WORD viewportCy_ = 0xFFFF;
  std::atomic<bool> viewportScheduled_{false};

  // Input: the queue and its lock, the lock flushes take turns on, the scramble index
  // (0..33, shared by key bytes and elevation credentials), the held high surrogate, the
  // buttons held and the last pointer position.
  std::mutex inputLock_;
  std::deque<KxRcInputRecord> input_;
  // Held from reading the scramble index to the send of what it scrambled.
  std::mutex scrambleLock_;
  std::mutex flushLock_;
  // Event 11111 is on its way.
  std::atomic<bool> pendingInputPosted_{false};
  DWORD scrambleIndex_ = 0;
  std::atomic<WORD> highSurrogate_{0};
  std::atomic<BYTE> mouseButtons_{0};
  std::atomic<int> lastX_{-1};
  std::atomic<int> lastY_{-1};
  // One remote-management send at a time, so that records leave in the order they were
  // written (the exec thread's event and a stop's immediate send may meet).
  std::mutex rmSendLock_;

 public:
  // ---- hook mode (graphics mode 2): the drawing-command client ----
  static constexpr std::uint32_t kHookNeedToSend = 20002;
  // The client is made with the session and bound to it.
  static class KxGraphicsClientHookGDI* MakeHookClient(KxSessionSingleClientRc* session);
  static void DeleteHookClient(KxGraphicsClientHookGDI* client);
  KxGraphicsClientHookGDI* GetHookClient() const { return hookClient_.client; }
  // The client's hand-over to the Host goes through the session's send steps.
  BYTE* TakeHookSendBuffer(QtlDcb** block, WORD size) { return TakeSendBuffer(block, size, true); }
  DWORD SendHookBuffer(BYTE* buffer, WORD length, QtlDcb* block) {
    return SendTaken(buffer, length, block);
  }
  void GiveBackHookBuffer(BYTE* buffer) { GiveBackBuffer(buffer); }
  // Event 20002: the client sends what its renderer queued.
  void OnHookNeedToSend();
  // Painting in hook mode over a Host screen of mode 24: the client draws. 1 when it had a
  // screen to draw.
  DWORD DrawHookToWindow(HDC dc, int destX, int destY, int sourceX, int sourceY, int width,
                         int height);

 private:
  struct HookClientHolder {
    explicit HookClientHolder(KxSessionSingleClientRc* session)
        : client(MakeHookClient(session)) {}
    ~HookClientHolder() { DeleteHookClient(client); }
    HookClientHolder(const HookClientHolder&) = delete;
    HookClientHolder& operator=(const HookClientHolder&) = delete;
    KxGraphicsClientHookGDI* client;
  } hookClient_{this};
};

// The remote-management steps of a remote-control session.
namespace RM_KxSessionSingleClientRc {
// Stops the session's remote-management conversation: the handler stops its console.
DWORD klRMStopSession(KxSessionSingleClientRc* session);
}  // namespace RM_KxSessionSingleClientRc
