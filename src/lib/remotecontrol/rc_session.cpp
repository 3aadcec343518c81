#include "lib/remotecontrol/rc_session.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "lib/base/q3hlp_thread.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/recording/recording_session.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"
#include "lib/session/phonebook_entry_engine.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/sync.h"

namespace {

std::atomic<KxRcAppHooks*> g_appHooks{nullptr};

// The session flag command's code.
constexpr BYTE kSessionFlagCode = 14;
// The Guest's own ex2 feature bit that asks for progressive pictures.
constexpr DWORD kProgressivePictures = 0x2000;
// The room one send gives the remote-management records (the zero the send step appends
// comes after it).
constexpr WORD kRmSendBuffer = 4096;
// Sends one request drains at most (8 rounds of 4096 bytes carry a 30,000-byte block);
// anything left goes with the next request.
constexpr int kRmSendRounds = 64;

bool CanSendCommands(const KxSession* session) {
  const std::int32_t status = session->GetStatus();
  return status >= kx_session_status::kClearedToGo && status <= 1024;
}

}  // namespace

KxRcAppHooks* KxRcSetAppHooks(KxRcAppHooks* hooks) { return g_appHooks.exchange(hooks); }

// What the open thread needs: the session, the name to open and the search switch. The
// thread frees it.
struct KxSessionSingleClientRc::OpenRecord {
  KxSessionSingleClientRc* session;
  KxString address;
  bool noSearch;
};

KxSessionSingleClientRc::KxSessionSingleClientRc(KxConnection* connection,
                                                 KxHandlerSessionClient* handler)
    : KxSessionSingleClient(connection, handler) {
  ResetConnection();
}

KxSessionSingleClientRc::~KxSessionSingleClientRc() {
  KxDebugTrace("~KxSeCliRc s ");
  StopWorkInside();
  // The open thread runs inside this object until its last step: cancel its search and
  // let it leave before anything goes. A close may give up on a thread that does not end;
  // this wait may not, for freeing the session under the thread is a use after free. It
  // says once that it goes on waiting.
  CancelSearch();
  if (openThreadId_.load() != GetCurrentThreadId() && !WaitOpenThread(openThreadWaitMs_)) {
    KxDebugTrace("~KxSeCliRc open thread still running ");
    while (!WaitOpenThread(openThreadWaitMs_)) {
    }
  }
  // A close the open thread started on its way out.
  WaitClosesEnded();
  delete window_;
  window_ = nullptr;
  delete ownerEntry_;
  ownerEntry_ = nullptr;
  KxDebugTrace("~KxSeCliRc e ");
}

KxHandlerSessionClientRc* KxSessionSingleClientRc::GetRcHandler() const {
  KxHandlerSessionClientRc* rc = rcHandler_.load();
  // Only while the handler made for this session is the one it uses.
  return rc != nullptr && static_cast<KxHandlerSession*>(rc) == GetHandler() ? rc : nullptr;
}

DWORD KxSessionSingleClientRc::GuestInitFlagA() {
  const DWORD kb = GetCacheSizeKb();
  return kb > 10240 ? 10 : kb / 1024;
}

DWORD KxSessionSingleClientRc::GuestInitFlagB() { return GetCacheSizeKb() / 256; }

void KxSessionSingleClientRc::OnRecordTooLong(DWORD length) {
  DWORD none = 0;
  endReason_.compare_exchange_strong(none, 3);
  KxSessionSingleClient::OnRecordTooLong(length);
}

void KxSessionSingleClientRc::ResetConnection() {
  KxWindow* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    old = window_;
    window_ = nullptr;
    stateBits_ = 0;
  }
  delete old;
  endReason_.store(0);
  target_.SetAnsi("unknown");
  paletteSize_.store(256);
  skipNextMouse_.store(false);
  highSurrogate_.store(0);
  lastX_.store(-1);
  lastY_.store(-1);
}

// ---- open ----

void KxSessionSingleClientRc::AdoptEntry(KxEnginePhonebookEntry* entry) {
  if (entry == ownerEntry_) return;
  delete ownerEntry_;
  ownerEntry_ = entry;
}

DWORD KxSessionSingleClientRc::Open(KxEnginePhonebookEntry* entry, DWORD noSearch) {
  if (entry == nullptr) {
    KxDebugTrace("No phbook ");
    return 1;
  }
  KxDebugTrace("Open phbook@ 0x%p ", static_cast<void*>(entry));
  if (openThreadAlive_.load()) {
    // One open at a time: the entry handed over goes, the running open keeps its own.
    KxDebugTrace("Open already running ");
    if (entry != ownerEntry_) delete entry;
    return 1;
  }
  if (entry != ownerEntry_) {
    delete ownerEntry_;
    ownerEntry_ = entry;
  }
  const KxString* name = entry->GetHostName();
  if (name == nullptr || name->IsEmpty()) name = entry->GetAddress();
  if (name == nullptr || name->IsEmpty()) {
    KxDebugTrace("No address ");
    return 1;
  }
  const KxString* description = entry->GetDescription();
  ResetConnection();
  description_ = description != nullptr ? *description : KxString();
  target_ = *name;
  if (entry->GetPictureProgressive()) {
    guestFlagsEx2_ |= kProgressivePictures;
  } else {
    guestFlagsEx2_ &= ~kProgressivePictures;
  }

  auto* record = new (std::nothrow) OpenRecord{this, *name, noSearch != 0};
  if (record == nullptr) return 1;
  // Listed before the thread starts: an open that fails at once already ends through the
  // application's list.
  KxApp* app = KxApp::GetApp();
  if (app != nullptr) app->AddSession(this);
  opening_.store(true);
  openThreadAlive_.store(true);
  SetOpenThreadRunning(true);
  if (Q3HlpBeginThread(&OpenThreadMain, 8192, record, 0) == -1) {
    KxDebugTrace("OpenSessionThread could not start ");
    SetOpenThreadRunning(false);
    opening_.store(false);
    openThreadAlive_.store(false);
    delete record;
    if (app != nullptr) app->RemoveSession(this, false);
    return 1;
  }
  return 0;
}

void KxSessionSingleClientRc::OpenThreadMain(void* argument) {
  auto* record = static_cast<OpenRecord*>(argument);
  KxSessionSingleClientRc* session = record->session;
  session->openThreadId_.store(GetCurrentThreadId());
  session->KxSessionSingleClient::Open(record->address.GetWide(), 1, record->noSearch);
  delete record;
  session->opening_.store(false);
  session->SetOpenThreadRunning(false);
  session->openThreadId_.store(0);
  // The last touch: from here the session may go.
  session->openThreadAlive_.store(false);
}

bool KxSessionSingleClientRc::WaitOpenThread(DWORD milliseconds) {
  // The open thread itself never waits for itself (a close it runs on a failed open).
  if (openThreadId_.load() == GetCurrentThreadId()) return !openThreadAlive_.load();
  for (DWORD waited = 0; openThreadAlive_.load(); waited += 10) {
    if (waited >= milliseconds) return false;
    Sleep(10);
  }
  return true;
}

DWORD KxSessionSingleClientRc::CloseI(bool postEvent, bool force) {
  const std::int32_t status = GetStatus();
  KxDebugTrace("KxSSCRCloseI_s status = 0x%x ", static_cast<unsigned>(status));
  KxDebugTrace("postEvent = 0x%x ", postEvent ? 1u : 0u);
  if (status >= kx_session_status::kRcClosing) {
    KxDebugTrace(" SSCR-IGNCLS 0x%x ", static_cast<unsigned>(status));
    return 1;
  }
  // A search still running ends at its next pass; the open thread then leaves (closing
  // the session itself when its open failed), and only then does this close go on. A
  // search that does not end in time is left behind with a trace: the close never hangs,
  // and the destructor waits for the thread once more.
  CancelSearch();
  if (openThreadId_.load() == GetCurrentThreadId()) {
    // The open thread closes its own failed open: the client close must not wait for it.
    SetOpenThreadRunning(false);
  } else if (!WaitOpenThread(openThreadWaitMs_)) {
    KxDebugTrace("KxSSCRCloseI open thread still running ");
    SetOpenThreadRunning(false);
  }
  if (GetStatus() >= kx_session_status::kRcClosing) {
    // The open thread's own close ran meanwhile.
    KxDebugTrace(" SSCR-IGNCLS 0x%x ", static_cast<unsigned>(GetStatus()));
    return 1;
  }
  paletteSize_.store(0);
  StopRecording();
  if (GetStatus() > kx_session_status::kOpening) SetStatusTo(kx_session_status::kRcClosing);
  // The client close always runs to its end here: what could stop it is past.
  (void)force;
  return KxSessionSingleClient::CloseI(postEvent, true);
}

// ---- window ----

void KxSessionSingleClientRc::SetWindow(KxWindow* window) {
  KxDebugTrace("\r\nKxSessionSingleClientRc::SetWindow(0x%p) ", static_cast<void*>(window));
  KxDebugTrace("this (0x%p) ", static_cast<void*>(this));
  KxWindow* old = nullptr;
  bool stretch = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (window == window_) return;
    old = window_;
    window_ = window;
    stretch = stretch_;
  }
  delete old;
  if (window != nullptr) window->SetStretch(stretch);
  // A recording reads the screen's pixels directly: its bitmaps are made as DIB sections.
  if (window != nullptr && recording_) window->KeepDibSections();
}

KxWindow* KxSessionSingleClientRc::GetWindow() {
  std::lock_guard<std::mutex> hold(lock_);
  return window_;
}

void KxSessionSingleClientRc::SetStretch(bool on) {
  KxWindow* window = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stretch_ = on;
    window = window_;
  }
  if (window != nullptr) window->SetStretch(on);
}

// ---- commands ----

DWORD KxSessionSingleClientRc::SendSessionFlag(BYTE flag) {
  if (!CanSendCommands(this)) return 1;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, 4, true);
  if (buffer == nullptr) return 1;
  buffer[0] = kSessionFlagCode;
  buffer[1] = 1;
  buffer[2] = flag;
  return SendTaken(buffer, 3, block);
}

DWORD KxSessionSingleClientRc::SendScreenScale(DWORD, DWORD) {
  // The scale is part of the screen commands, which come with the screen decoder.
  return 1;
}


// ---- Host UAC state ----

DWORD KxSessionSingleClientRc::GetHostUacState(DWORD* error) {
  std::lock_guard<std::mutex> hold(lock_);
  DWORD result;
  if ((uacState_ & 0x3) == kx_uac::kSucceeded) {
    result = kx_uac::kSucceeded;
  } else {
    result = uacState_ & 0x7F;
    if ((uacState_ & kx_uac::kPending) == 0) result |= kx_uac::kPromptShown;
  }
  if (error != nullptr) *error = (result & kx_uac::kErrorBits) != 0 ? uacError_ : 0;
  return result;
}

void KxSessionSingleClientRc::SetHostUacState(DWORD state, DWORD error) {
  std::lock_guard<std::mutex> hold(lock_);
  uacState_ = state;
  uacError_ = error;
  ++uacStores_;
}

DWORD KxSessionSingleClientRc::TakeHostUacState(DWORD state, DWORD error,
                                                const std::function<void()>& stored,
                                                const std::function<bool(DWORD)>& announce) {
  bool announcing = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const bool newlyShown = (state & kx_uac::kPromptShown) != 0 && (uacState_ & kx_uac::kPromptShown) == 0;
    const bool canRequest = (state & (kx_uac::kCanRequest | kx_uac::kPending)) == kx_uac::kCanRequest;
    announcing = canRequest && (state & 0x3) != kx_uac::kSucceeded && newlyShown && announce;
    if (!announcing) state &= ~DWORD{kx_uac::kPromptShown};
    uacState_ = state;
    uacError_ = error;
    ++uacStores_;
  }
  // Whoever hears of the change reads the word back from the session, at once and on
  // another thread: it is told only once the word is stored, and not under the lock.
  if (stored) stored();
  if (announcing && !announce(state)) {
    // Only the receive side stores the Host's words, so nothing newer can have come in
    // between; the requests mark their pending bit without touching bit 8.
    std::lock_guard<std::mutex> hold(lock_);
    uacState_ &= ~DWORD{kx_uac::kPromptShown};
    state &= ~DWORD{kx_uac::kPromptShown};
  }
  return state;
}

// ---- services ----

DWORD KxSessionSingleClientRc::SetStateBits(bool on, DWORD mask) {
  DWORD flags;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const DWORD next = on ? (stateBits_ | mask) : (stateBits_ & ~mask);
    if (next == stateBits_) return 0;
    stateBits_ = next;
    flags = next;
  }
  // Told outside the lock: the application may call back into the session.
  if (KxRcAppHooks* hooks = g_appHooks.load()) hooks->OnSessionServicesChanged(this, flags, mask);
  return 1;
}

DWORD KxSessionSingleClientRc::GetStateBits() {
  std::lock_guard<std::mutex> hold(lock_);
  return stateBits_;
}

void KxSessionSingleClientRc::SetHostUser(DWORD state, const KxString& text1,
                                          const KxString& text2) {
  hostUserState_ = state;
  hostUserText1_ = text1;
  hostUserText2_ = text2;
}

// ---- remote management and inventory ----

DWORD KxSessionSingleClientRc::SendRemoteManagementData() {
  KxHandlerSessionClient* handler = GetClientHandler();
  if (handler == nullptr || !CanSendCommands(this)) return 1;
  // The records fill the room; the appended zero needs one byte more of the packet.
  WORD packet = kRmSendBuffer + 1;
  const WORD ownMax = GetMaxPacket();
  if (ownMax != 0) packet = std::min(packet, ownMax);
  const WORD hostMax = handler->GetMaxPacket();
  if (hostMax > 2) packet = std::min<WORD>(packet, static_cast<WORD>(hostMax - 2));
  if (packet < 2) return 1;
  const WORD room = static_cast<WORD>(packet - 1);
  // The bridge's lock before the send lock, in the order a stop (which holds the bridge's
  // lock and sends at once) takes them: the other order deadlocks a stop against the
  // exec thread's send.
  std::unique_lock<std::recursive_mutex> bridge;
  if (KxHandlerSessionClientRc* rcHandler = GetRcHandler()) bridge = rcHandler->LockRemoteManagement();
  std::lock_guard<std::mutex> hold(rmSendLock_);
  DWORD result = 1;
  for (int round = 0; round < kRmSendRounds && HasRemoteManagementData(); ++round) {
    QtlDcb* block = nullptr;
    BYTE* buffer = GetBuffer(&block, packet, 0);
    if (buffer == nullptr) break;
    const WORD written = FillRemoteManagementData(buffer, room);
    if (written == 0 || written > room) {
      ReleaseSendBuffer(buffer);
      break;
    }
    result = KxSS_AppendNullAndSend(this, buffer, written, block);
    if (result != 0) break;
  }
  return result;
}

bool KxSessionSingleClientRc::HasRemoteManagementData() {
  KxHandlerSessionClientRc* handler = GetRcHandler();
  return handler != nullptr && handler->HasRemoteManagementRecords();
}

WORD KxSessionSingleClientRc::FillRemoteManagementData(BYTE* buffer, WORD room) {
  KxHandlerSessionClientRc* handler = GetRcHandler();
  if (handler == nullptr) return 0;
  return static_cast<WORD>(handler->FillRemoteManagementRecords(buffer, room));
}

bool KxSessionSingleClientRc::RequestInventory(bool on) {
  inventoryRequested_.store(on);
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return false;
  return app->PostEvent(KxEvent::NewArgs(this, kx_rc_event::kInventoryRequest, 0, 0, 0,
                                         KxEvent::Ref(this))) == 0;
}

void KxSessionSingleClientRc::OnInventoryRequest() {
  KxApp* app = KxApp::GetApp();
  if (app == nullptr) return;
  app->PostEvent(
      KxEvent::NewArgs(app, kx_rc_event::kInventoryRequest, 0, 0, 0, KxEvent::Ref(this)));
}


// ---- events ----

bool KxSessionSingleClientRc::ProcessEventI(KxEvent* event) {
  if (event == nullptr || !event->IsValid()) return false;
  switch (event->code) {
    case kx_rc_event::kRmSend:
      SendRemoteManagementData();
      break;
    case kx_rc_event::kRmStop:
      RM_KxSessionSingleClientRc::klRMStopSession(this);
      break;
    case kx_rc_event::kInventoryRequest:
      OnInventoryRequest();
      break;
    case kx_rc_event::kPendingInput:
      OnPendingInput();
      break;
    case kx_client_event::kClose: {
      // The Host hears that the Guest leaves, so the close need not wait out its own
      // disconnect; the remote-management conversation ends before the line.
      const std::int32_t status = GetStatus();
      KxHandlerSessionClient* handler = GetClientHandler();
      if (status >= kx_session_status::kWaitCredentials && status <= kx_session_status::kClearedToGo &&
          handler != nullptr && handler->GetMaxPacket() != 0) {
        KxDebugTrace("KSSCR SendDisconnect ");
        KxSSC_SendDisconnect(this);
      }
      RM_KxSessionSingleClientRc::klRMStopSession(this);
      return KxSessionSingleClient::ProcessEventI(event);
    }
    case kx_rc_session_event::kHostScreenSize:
      if (KxApp* app = KxApp::GetApp()) {
        app->PostEvent(KxEvent::NewArgs(app, kx_rc_session_event::kHostScreenSize, 0, 0, 0, KxEvent::Ref(this)));
      }
      if (recording_) SetRecording(true);
      break;
    case kx_rc_session_event::kCursorShape: {
      std::lock_guard<std::mutex> hold(lock_);
      if (window_ != nullptr) {
        window_->UpdateCursor();
        SetScreenActivity();
      }
      break;
    }
    case kClipboardSendEvent:
      SendQueuedClipboard();
      break;
    case kx_rc_session_event::kViewport: {
      viewportScheduled_.store(false);
      WORD x = 0, y = 0, cx = 0, cy = 0;
      GetViewport(&x, &y, &cx, &cy);
      SendViewport(x, y, cx, cy);
      break;
    }
    case kHookNeedToSend:
      OnHookNeedToSend();
      break;
    default:
      return KxSessionSingleClient::ProcessEventI(event);
  }
  delete event;
  return true;
}

// ---- the Host's screen ----

std::uint64_t KxSessionSingleClientRc::DisplayColours() { return KxWindow::GetDisplayColors(); }

void KxSessionSingleClientRc::SetHostScreenSize(DWORD width, DWORD height) {
  hostWidth_.store(width);
  hostHeight_.store(height);
  if (KxApp* app = KxApp::GetApp()) {
    app->PostEvent(KxEvent::NewArgs(this, kx_rc_session_event::kHostScreenSize));
  }
}

void KxSessionSingleClientRc::GetHostScreenSize(DWORD* width, DWORD* height) const {
  if (width != nullptr) *width = hostWidth_.load();
  if (height != nullptr) *height = hostHeight_.load();
}

void KxSessionSingleClientRc::GetScreenSize(DWORD* width, DWORD* height) {
  DWORD w = hostWidth_.load();
  DWORD h = hostHeight_.load();
  if (ownerEntry_ != nullptr && graphicsModeActual_.load() == 1) {
    std::lock_guard<std::mutex> hold(lock_);
    if (window_ != nullptr) {
      w = window_->GetWidth();
      h = window_->GetHeight();
    }
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

void KxSessionSingleClientRc::SetGraphicsModeActual(DWORD mode) {
  graphicsModeActual_.store(mode);
  KxDebugTrace("SetGraphicsModeActual=0x%X", static_cast<unsigned>(mode));
}

void KxSessionSingleClientRc::ApplyHostPointerPosition(int x, int y) {
  if (!hostPointer_.load()) return;
  KxWindow* window = GetWindow();
  if (window == nullptr) return;
  DWORD width = 0, height = 0;
  GetScreenSize(&width, &height);
  const BOOL moved = window->MovePointer(x, y, static_cast<int>(width), static_cast<int>(height));
  skipNextMouse_.store(moved != FALSE);
}

void KxSessionSingleClientRc::ApplyCursorShape(const BYTE* data, DWORD length) {
  if (ownerEntry_ == nullptr || ownerEntry_->GetMouseMode() != kx_pb::kMoRemote) return;
  const DWORD mode = hostScreenMode_.load();
  // Without a drawing-command client there is no renderer palette.
  const bool rgb555 = mode == 23 && hostColourBits_.load() != 16;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (window_ != nullptr) {
      window_->SetCursorShape(data, length, static_cast<int>(mode), nullptr, 0, rgb555,
                              GetHostFeatureListEx2());
    }
  }
  if (KxApp* app = KxApp::GetApp()) app->PostEvent(KxEvent::NewArgs(this, kx_rc_session_event::kCursorShape));
}

DWORD KxSessionSingleClientRc::DrawToWindow(HDC dc, int destX, int destY, int sourceX, int sourceY, int width,
                                            int height) {
  if (GetStatus() > 1024 || dc == nullptr) return 0;
  const DWORD mode = graphicsModeActual_.load();
  // Drawing commands on a Host screen of mode 24 are the drawing-command client's.
  if (mode == 2 && hostScreenMode_.load() == 24) {
    return DrawHookToWindow(dc, destX, destY, sourceX, sourceY, width, height);
  }
  if (mode != 1 && mode != 2) return 0;
  std::lock_guard<std::mutex> hold(lock_);
  KxWindow* window = window_;
  if (window == nullptr || window->GetLargeBitmap() == nullptr) return 0;
  HPALETTE palette = window->GetPaletteHandle();
  HPALETTE before = palette != nullptr ? window->SelectPaletteInto(dc, palette) : nullptr;
  window->PaintTo(dc, destX, destY, sourceX, sourceY, width, height);
  if (palette != nullptr) window->SelectPaletteInto(dc, before);
  return 1;
}

// ---- monitors ----

void KxSessionSingleClientRc::SetMonitorList(const std::vector<Monitor>& monitors) {
  std::lock_guard<std::mutex> hold(lock_);
  monitors_ = monitors;
  const DWORD id = currentMonitorId_.load();
  WORD index = 0;
  for (std::size_t i = 0; i < monitors_.size() && i < 0xFFFF; ++i) {
    if (monitors_[i].id == id) {
      index = static_cast<WORD>(i + 1);
      break;
    }
  }
  currentMonitorIndex_.store(index);
}

std::vector<KxSessionSingleClientRc::Monitor> KxSessionSingleClientRc::GetMonitorList() {
  std::lock_guard<std::mutex> hold(lock_);
  return monitors_;
}

WORD KxSessionSingleClientRc::GetMonitorListCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<WORD>(std::min<std::size_t>(monitors_.size(), 0xFFFF));
}

// ---- cleared to go, close requests ----

void KxSessionSingleClientRc::PrepareClearedToGo() {
  // Set for a Host whose feature list has bit 2 or 3: the first input then does not ask
  // for control.
  controlStateA_.store((GetHostFeatureList() & 0xC) != 0 ? 1 : 0);
  controlStateB_.store(0);
}

DWORD KxSessionSingleClientRc::CloseRequest(DWORD reason) {
  endReason_.store(reason == 3 ? 3 : 2);
  if (KxApp* app = KxApp::GetApp()) {
    const std::uint32_t code =
        reason == 3 ? kx_rc_session_event::kCloseAbandoned : kx_rc_session_event::kCloseByDriver;
    app->PostEvent(KxEvent::NewArgs(app, code, 0, 0, 0, KxEvent::Ref(this)));
  }
  return 1;
}

namespace RM_KxSessionSingleClientRc {

DWORD klRMStopSession(KxSessionSingleClientRc* session) {
  KxDebugTrace("RM_KxSessionSingleClientRc::klRMStopSession");
  KxHandlerSessionClientRc* handler = session != nullptr ? session->GetRcHandler() : nullptr;
  if (handler == nullptr) return 1;
  handler->StopRemoteManagement();
  return 0;
}

}  // namespace RM_KxSessionSingleClientRc
