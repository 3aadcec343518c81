#pragma once
// The handler of a remote-control session: it walks every record the Host sends command by
// command and turns the Host's commands into screen updates (bitmap blocks through the
// screen reader, drawing commands through the drawing-command client when there is one,
// the text-mode grid), into calls on the session and its drawing window, and into events
// for the application. It also decides what a session of each kind does once the Host
// clears it to go, how its open errors end it, and holds the remote-management bridge.
// The control derives its own handler from this one.
//
// Every size the Host announces is checked against what the record holds and against the
// buffer it is written to before anything is allocated or written: a command that does not
// fit is not performed and ends the record's walk (the walk's "incomplete").
//
// Threads: all parsing runs on the thread that delivers the session's records; the
// screen-activity flag is also read and cleared by the recorder.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "lib/base/kx_codec.h"
#include "lib/remotecontrol/rc_host_codec.h"
#include "lib/session/client_handler.h"
#include "lib/session/command_walk.h"
#include "platform/sys/types.h"

class KxEvent;
class KxSessionSingleClientRc;
class KxWindow;
struct KxPackContext;
class KxRcScreenReaderLink;
// The remote-management bridge a session's console talks through (rm_handler_client.h).
class RM_KxRemoteManagementHandlerClient;

// Events of the remote-control session and its handler.
namespace kx_rc_event {
enum : std::uint32_t {
  kClearedToGoRc = 11020,
  kClearedToGoChat = 11021,
  kClearedToGoQfm = 11022,
  kClearedToGoRm = 11023,
  kClearedToGoMsg = 11024,
  kClearedToGoInv = 11025,
  kClearedToGoRun = 11026,
  kClearedToGoSys = 11027,
  kDispatchAnswered = 11012,
  kOpenErrorClosing = 11029,
  kOpenErrorEnded = 11030,
  kHostControlOn = 11033,
  kHostControlOff = 11034,
  kHostControlOffered = 11035,
  kHostStateNotice = 11036,
  kHostStatusDone = 11037,
  kHostValue = 11038,
  kInventoryRequest = 11040,
  kKindRefused = 11049,
  kClearedToGoVoid = 11059,
  kHostMonitors = 11061,
  kHostUserState = 11062,
  kHostElevation = 11063,
  kHostUacPrompt = 11065,
  kControlReleased = 11106,
  kControlEnded = 11107,
  kChatMessage = 11108,
  kControlRequested = 11109,
  kPendingInput = 11111,
  kHostValue85 = 11112,
  kHostValue84 = 11113,
  kHostValue83 = 11114,
  kFileBoxAction = 11115,
  kRmSend = 18000,
  kRmStop = 18001,
  kRmStopSession = 18002,
  kHostRequest = 19010,
};
}  // namespace kx_rc_event

// The statuses the handler reports beyond the client handler's.
namespace kx_rc_status {
enum : std::uint32_t {
  kRemoteControlDisallowed = 61,
  kImageFailed = 62,
  kBackgroundBitmapFailed = 63,
};
}  // namespace kx_rc_status

// The session kinds a remote-control session is opened for (the phonebook entry's session
// type).
namespace kx_rc_kind {
enum : DWORD {
  kRemoteManagement = 52,
  kRemoteControl = 53,
  kFileTransfer = 54,
  kChat = 55,
  kMessage = 56,
  kInventory = 57,
  kRunProgram = 58,
  kSystemFirst = 59,
  kSystemLast = 64,
  kVoid = 65,
};
}  // namespace kx_rc_kind

// The services a remote-control session runs (its state bits).
namespace kx_rc_service {
enum : DWORD {
  kView = 1,
  kFileTransfer = 2,
  kChat = 4,
  kRunProgram = 32,
  kSystem = 64,
  kMessage = 1024,
  kInventory = 2048,
  kRemoteManagement = 32768,
};
}  // namespace kx_rc_service

class KxHandlerSessionClientRc : public KxHandlerSessionClient {
 public:
  // What a command answers when the record does not hold it whole or it is malformed: more
  // than any record holds, which ends the record's walk.
  static constexpr DWORD kIncomplete = kx_walk::kIncomplete;
  // The buffers the Host's announced sizes are checked against.
  static constexpr DWORD kPaletteBytes = 2048;
  static constexpr DWORD kPointerShapeBytes = 65535;
  static constexpr DWORD kTextExpansionBytes = 1024;
  static constexpr DWORD kDrawingBufferBytes = 5900;

  explicit KxHandlerSessionClientRc(KxSessionSingleClientRc* session);
  // Ends an open inflate stream and frees what the handler owns.
  ~KxHandlerSessionClientRc() override;

  // 61 to 63 are the remote-control session's own; the others the client handler's.
  const WCHAR* GetStatusText(std::uint32_t status) override;
  // Records why the session ends (an end reason: 4 for error 10 while the line is up, 5 for
  // another error or a line the transport lost, when none was set), tells the application of an open that failed (11030) or of an error
  // while the session closes (11029), then the client handler's step.
  std::int32_t OnOpenError(KxSession* session, std::uint32_t code) override;
  // Input waiting in the session's queue is sent next (11111 to the application) while
  // the session runs.
  std::int32_t OnSendOk(KxSession* session) override;
  // The client handler reads the Host's records only up to the login's end; a remote-control
  // session goes on reading them once the Host cleared it to go (status 9), where the Host's
  // screen, its end record and its remote-management records come. Any other status is the
  // client handler's.
  std::int32_t OnReceiveOk(KxSession* session) override;
  // The client handler's step; an answer that opens the session is told to the
  // application (11012).
  DWORD OnHostDispatchAnswer(KxSessionSingleClient* session) override;
  // ParseRecords.
  DWORD ParseCommands(KxSessionSingleClient* session) override;
  // One Host command: the bytes it used, kIncomplete when the record does not hold it (or
  // it is malformed), 0 for a command this handler leaves to the client handler.
  DWORD OnParseCommandFromServer(KxSessionSingleClient* session, const BYTE* record,
                                 DWORD left) override;
  void OnAuthenticated(KxSessionSingleClient* session) override;
  // The Host's cleared-to-go: OnClearedToGoRc, with its result kept.
  DWORD OnClearedToGo(KxSessionSingleClient* session) override;
  // The Host's session flags (16). Bit 8 (it ended the session): unless the Guest already
  // gave up on the session (end reason 3), the end reason becomes 4 and the application
  // hears of it (11030) before the client handler's report and close. Bit 4 ends the
  // Host's control request (11107, and bit 2 is then dropped), bit 2 releases it (11106),
  // bit 1 asks for it once until it ends (11109).
  DWORD OnParseHostEnded(KxSessionSingleClient* session, const BYTE* record, DWORD left) override;

  // The cleared-to-go step of a remote-control session: the session's preparation, status
  // 9, then by the session's kind, when the Host offers what that kind needs, its service
  // bit and its event to the application (the session as data); otherwise the refusal (3
  // to 11), event 11049 (refusal, session) to the application and a close request to the
  // session. 0 when the session goes; the refusal otherwise; 0 for a kind that needs
  // nothing.
  virtual DWORD OnClearedToGoRc(KxSessionSingleClient* session);

  // ---- the remote-control slots ----
  // A notice with two values for the control's device skin: 0.
  virtual DWORD OnRcNotice(DWORD first, DWORD second);
  // The Host's status command (74): the bytes it uses, kIncomplete when it is cut. Takes
  // what the flags announce into the session (the feature bits the Host changed, its value,
  // the control-state bytes, its monitors, its user record, its UAC state) and tells the
  // application of each, always ending with 11037; every event carries the session.
  virtual DWORD OnParseHostStatus(KxSessionSingleClient* session, const BYTE* record, DWORD left);
  // The Host's chat message (75): posts it (KxChatMessageRecord) with 11108; the bytes it
  // uses, kIncomplete when it is cut.
  virtual DWORD OnParseChatMessage(KxSessionSingleClient* session, const BYTE* record,
                                   DWORD left);
  // A smart-card packet from the Host (its command 91, handed over without its header):
  // nothing here; the control forwards it.
  virtual void OnSmartCardPacket(KxSessionSingleClient* session, const BYTE* data,
                                 DWORD length);
  // The Host's command 15: an escape as its first data byte ends the control request
  // (11107).
  virtual DWORD OnParseHostCommand15(KxSessionSingleClient* session, const BYTE* record,
                                     DWORD left);
  // The Host's remote-management records (72) go to the bridge; without one a whole
  // record is skipped.
  virtual DWORD OnParseHostCommand72(KxSessionSingleClient* session, const BYTE* record,
                                     DWORD left);
  // Posts the event to the application: 0 when it was queued (a refused event is gone).
  virtual DWORD PostAppEvent(KxEvent* event);
  // Whether the Host's pointer shape may be shown: true.
  virtual bool AllowsPointerShape();

  // ---- the record walk and the Host's commands ----
  // Walks the session's received record command by command: a zero byte or the record's
  // end ends it; so does a command the record does not hold whole (the rest of the record
  // is dropped: a command never continues in the next record), an unknown command, and a
  // session status of 1025 or more. 0 when the walk reached the end, 1 otherwise.
  DWORD ParseRecords(KxSessionSingleClient* session);
  // The same walk over `length` received bytes.
  DWORD ParseRecord(KxSessionSingleClient* session, const BYTE* record, DWORD length);
  // The Host's file-box action (97): the bytes it uses, kIncomplete when it is cut or too
  // short for its action; posts the action (KxFileBoxActionRecord) to the application with
  // 11115.
  DWORD OnParseFileBoxAction(KxSessionSingleClient* session, const BYTE* record, DWORD left);
  // Starts the screen reader with the Host's screen header and the session's cache
  // settings, once; false when it cannot run (no session, no reader).
  bool KxDibDecoderStart(KxSessionSingleClient* session);

  // ---- what the Host's commands left here ----
  BYTE GetCompressLevel() const { return compressLevel_; }
  BYTE GetCompressMode() const { return compressMode_; }
  const KxHostScreenHeader& GetScreenHeader() const { return screenHeader_; }
  const BYTE* GetPalette() const { return palette_.data(); }
  WORD GetPaletteSize() const { return paletteSize_; }
  const BYTE* GetPointerShape() const { return pointerShape_.data(); }
  DWORD GetPointerShapeLength() const { return pointerShapeLength_; }
  BYTE GetHostValue3() const { return hostValue3_; }
  bool GetControlRequested() const { return controlRequest_; }
  bool GetImageRecreate() const { return imageRecreate_; }
  bool GetImageCreated() const { return imageCreated_; }
  bool GetBackgroundCreated() const { return backgroundCreated_; }
  // The last screen header announced a screen beyond KxWindow::HostScreenFits: no surface
  // was made for it and its rectangles are refused until a header that fits.
  bool GetScreenRefused() const { return screenRefused_; }
  // A Host screen no surface is made for (either mode): the application hears of it as an
  // image that could not be created (62); the session goes on.
  void ReportScreenRefused();
  bool DrawingStreamInUse() const { return drawingStreamInUse_; }
  // The drawing-command output that waits for the rest of its record.
  DWORD GetDrawingPending() const { return drawingPending_; }
  // Where the Host's drawing-command records go (each record whole, in order); the
  // drawing-command client plugs in here. Without one the records are passed over.
  using DrawingClient = std::function<void(const BYTE* record, DWORD length)>;
  void SetDrawingClient(DrawingClient client) { drawingClient_ = std::move(client); }
  // Hook mode hands the drawing commands to the session's client unless one was set here.
  bool HasDrawingClient() const { return static_cast<bool>(drawingClient_); }
  // The last Host screen mode a command set (4: its video mode, 21: 23).
  DWORD GetHostScreenMode() const { return hostScreenMode_; }
  // The text grid: columns and rows (0 without a grid), characters and attributes.
  DWORD GetTextColumns() const { return textColumns_; }
  DWORD GetTextRows() const { return textRows_; }
  const BYTE* GetTextCharacters() const { return textCharacters_.data(); }
  const BYTE* GetTextAttributes() const { return textAttributes_.data(); }
  // Set by every screen rectangle and pointer movement; the recorder reads and clears it.
  bool TakeScreenActivity() { return screenActivity_.exchange(false); }
  void SetScreenActivity() { screenActivity_.store(true); }

  // A cell's colours as COLORREF values (0x00BBGGRR) from its attribute byte.
  static DWORD TextForeground(BYTE attribute);
  static DWORD TextBackground(BYTE attribute);

  // ---- remote management ----
  // The size of the console's start parameters.
  static constexpr DWORD kRmStartParametersBytes = 582;
  // The bridge of the session's remote-management console, or null.
  RM_KxRemoteManagementHandlerClient* GetRemoteManagementHandler() const { return rmHandler_; }
  // Makes the session's bridge and starts its console's conversation: the console's start
  // status, -1 when a bridge is held already or none could be made. A failed start leaves
  // no bridge.
  std::int32_t StartRemoteManagement(DWORD startValue, const BYTE* startParameters);
  // Fills the console's 582-byte start parameters for the two names and the flag: the
  // session's host name, encryption and the Host's system and display name.
  void BuildRemoteManagementStartParameters(const WCHAR* firstName, const WCHAR* secondName,
                                            DWORD flag, BYTE* out) const;
  // The Host's operating system as the start parameters name it.
  std::u16string HostSystemText() const;
  // Called by the bridge as it is made and as it goes.
  void SetRemoteManagementHandler(RM_KxRemoteManagementHandlerClient* handler);
  void ForgetRemoteManagementHandler(RM_KxRemoteManagementHandlerClient* handler);
  // Forgets the bridge; with `deleteIt` also ends its conversation without telling the Host
  // (the session is going) and deletes it.
  void CleanupRemoteManagent(bool deleteIt);
  // Stops the console's conversation, telling the Host, when there is one.
  virtual void StopRemoteManagement();
  // Fills a send buffer with the bridge's pending records: the bytes written (0 without a
  // bridge).
  DWORD FillRemoteManagementRecords(BYTE* buffer, DWORD room);
  // Whether the bridge has records to send.
  bool HasRemoteManagementRecords();
  // Holds the bridge's lock for a caller that then takes locks of its own: the bridge's
  // lock always comes first (a stop holds it while it sends at once).
  std::unique_lock<std::recursive_mutex> LockRemoteManagement() {
    return std::unique_lock<std::recursive_mutex>(rmLock_);
  }

  // Whether the Host's end record came (its own end, whatever happens to the line after).
  bool HostSentEnd() const { return hostSentEnd_.load(); }
  DWORD GetClearedToGoResult() const { return clearedToGoResult_; }
  KxSessionSingleClientRc* GetRcSession() const { return session_; }

 protected:
  // The session when `session` is this handler's own, else null.
  KxSessionSingleClientRc* Own(const void* session) const;
  // Whether the Host and this Guest agreed on the enhanced (5-6-5) screen format.
  bool EnhancedModeAgreed() const;

  KxSessionSingleClientRc* session_;
  RM_KxRemoteManagementHandlerClient* rmHandler_ = nullptr;
  // Guards rmHandler_ and every call into it: the bridge may be deleted by its console's
  // stop on another thread. Recursive, since a stop from the Host deletes the bridge while
  // its record is being read.
  std::recursive_mutex rmLock_;
  DWORD clearedToGoResult_ = 0;
  std::atomic<bool> hostSentEnd_{false};

 private:
  struct InflateStream;
  struct InflateDeleter {
    void operator()(InflateStream* stream) const;
  };
  struct PackBlockDeleter {
    void operator()(KxPackContext* context) const;
  };

  // The Host's commands, each applied from its record. A false answer: the command cannot
  // be performed (its walk ends as for a cut command).
  void ApplyTextMode(const TextModeCmd& command);
  bool ApplyTextRuns(const TextRunsCmd& command, bool characters);
  void ApplyCompressLevel(BYTE level);
  void ApplyScreenHeader(KxHostScreenHeader header);
  bool ApplyPalette(std::span<const BYTE> packed);
  bool ApplyPointerShape(const PointerShapeCmd& command);
  void ApplyGraphicsMode(BYTE mode);
  void ApplyDrawingCommands(std::span<const BYTE> commands);
  void ApplyDeflatedDrawingCommands(std::span<const BYTE> deflated);
  void ApplyHostValue(BYTE value);
  void ApplyHostStatus(KxSessionSingleClientRc* session, const HostStatusCmd& status);
  // The screen reader decodes the rectangle commands itself: the bytes it used, or
  // kIncomplete.
  DWORD ParseDibRectangle(KxSessionSingleClient* session, const BYTE* record, DWORD left);
  void HandDrawingRecords();
  void CloseDrawingStream();
  void FreeTextGrid();
  void SetUpTextGrid(DWORD columns, DWORD rows);
  void PaintTextCell(DWORD cell);
  void RecreateImage();
  void PostSessionEvent(std::uint32_t code, std::uint32_t first = 0, std::uint32_t second = 0);

  BYTE compressLevel_ = 1;
  BYTE compressMode_ = 1;
  std::vector<BYTE> palette_ = std::vector<BYTE>(kPaletteBytes);
  WORD paletteSize_ = 0;
  std::vector<BYTE> pointerShape_;
  DWORD pointerShapeLength_ = 0;
  KxHostScreenHeader screenHeader_;
  std::unique_ptr<InflateStream, InflateDeleter> inflate_;
  bool drawingStreamInUse_ = false;
  bool imageCreated_ = false;
  bool backgroundCreated_ = false;
  bool controlRequest_ = false;
  DWORD drawingPending_ = 0;
  DWORD drawingPendingCopy_ = 0;
  int textCellWidth_ = 10;
  int textCellHeight_ = 16;
  std::unique_ptr<KxCompressState> unpackState_;
  std::vector<std::uint64_t> packBlock_;
  std::unique_ptr<KxPackContext, PackBlockDeleter> packContext_;
  std::unique_ptr<KxRcScreenReaderLink> reader_;
  DWORD textColumns_ = 0;
  DWORD textRows_ = 0;
  std::vector<BYTE> textCharacters_;
  std::vector<BYTE> textAttributes_;
  BYTE hostValue3_ = 0;
  DWORD hostScreenMode_ = 0;
  std::vector<BYTE> drawingOutput_ = std::vector<BYTE>(kDrawingBufferBytes);
  std::vector<BYTE> drawingInput_ = std::vector<BYTE>(kDrawingBufferBytes);
  bool imageRecreate_ = false;
  bool screenRefused_ = false;
  std::atomic<bool> screenActivity_{false};
  DrawingClient drawingClient_;
};
