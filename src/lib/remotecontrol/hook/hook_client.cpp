#include "lib/remotecontrol/hook/hook_client.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_handler_links.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/tick.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"

namespace {

inline constexpr std::uint32_t kApiVersion = 0x07320300;

KxGraphicsClientHookGDI* ClientOf(QddhHookParams* block) {
  return block != nullptr ? static_cast<KxGraphicsClientHookGDI*>(block->client) : nullptr;
}

// The session's side of the link.
class SessionLink final : public KxHookSessionLink {
 public:
  explicit SessionLink(KxSessionSingleClientRc* session) : session_(session) {}
  void SetHostScreenSize(DWORD width, DWORD height) override {
    session_->SetHostScreenSize(width, height);
  }
  bool PostSessionEvent(std::uint32_t code) override {
    KxApp* app = KxApp::GetApp();
    if (app == nullptr) return false;
    KxEvent* event = KxEvent::NewArgs(session_, code);
    return event != nullptr && app->PostEvent(event) == 0;
  }
  BYTE* TakeSendBuffer(QtlDcb** block, WORD size) override {
    return session_->TakeHookSendBuffer(block, size);
  }
  DWORD Send(BYTE* buffer, WORD length, QtlDcb* block) override {
    return session_->SendHookBuffer(buffer, length, block);
  }
  void GiveBack(BYTE* buffer) override { session_->GiveBackHookBuffer(buffer); }
  void ReportScreenRefused() override {
    if (KxHandlerSessionClientRc* handler = session_->GetRcHandler())
      handler->ReportScreenRefused();
  }

 private:
  KxSessionSingleClientRc* session_;
};

}  // namespace

KxGraphicsClientHookGDI::KxGraphicsClientHookGDI() { Reset(); }

KxGraphicsClientHookGDI::~KxGraphicsClientHookGDI() {
  KxDebugTrace("\r\nKxGraphicsClientHookGDI::~KxGraphicsClientHookGDI s");
  if (hook_ != nullptr) {
    QddhClose(hook_);
    hook_ = nullptr;
  }
  FreeLockAndBitmap();
  // A hand-over with no drawing data in the 5 s since: the Host's side went silent.
  if (lastHandOver_ != 0 && GetTickCount() - lastHandOver_ > 5000) {
    KxDebugTrace("\r\nCommand mode failed sending data (Gray screen)!!!");
    if (KxApp* app = KxApp::GetApp()) app->SaveQtlLog(1);
  }
  KxDebugTrace("\r\nKxGraphicsClientHookGDI::~KxGraphicsClientHookGDI e");
  delete ownLink_;
}

DWORD KxGraphicsClientHookGDI::Reset() {
  params_ = QddhHookParams{};
  params_.apiVersion = kApiVersion;
  params_.maxRequested = 4;
  params_.bufferCount = 50;
  params_.flags = 0;
  params_.myUpdSess = &CbUpdSess;
  params_.mySendPost = &CbSendPost;
  params_.FreeHookBuffer = &CbFreeBuffer;
  params_.errorNotify = &CbErrorNotify;
  params_.client = this;
  hook_ = nullptr;
  depth_ = 0;
  owner_ = nullptr;
  ready_ = 0;
  bitmap_ = nullptr;
  width_ = static_cast<DWORD>(std::max(0, GetSystemMetrics(SM_CXSCREEN)));
  height_ = static_cast<DWORD>(std::max(0, GetSystemMetrics(SM_CYSCREEN)));
  budgetKiB_ = kBudgetKiB;
  lastHandOver_ = 0;
  return 0;
}

void KxGraphicsClientHookGDI::SetSession(KxSessionSingleClientRc* session) {
  session_ = session;
  delete ownLink_;
  ownLink_ = session != nullptr ? new SessionLink(session) : nullptr;
  link_ = ownLink_;
}

void KxGraphicsClientHookGDI::SetLink(KxHookSessionLink* link) { link_ = link; }

// ---- call-backs ----------------------------------------------------------------------------------
void KxGraphicsClientHookGDI::CbUpdSess(QddhHookParams* block, std::uint32_t code) {
  KxGraphicsClientHookGDI* client = ClientOf(block);
  if (client == nullptr) return;
  KxDebugTrace("\r\nHook calls myUpdSess");
  client->UpdSess(code);
  KxDebugTrace("\r\nUpdateSession returns");
}

void KxGraphicsClientHookGDI::CbSendPost(QddhHookParams* block) {
  KxGraphicsClientHookGDI* client = ClientOf(block);
  if (client == nullptr) return;
  OsAtomicExchange(&client->ready_, 1);
  KxDebugTrace("\r\nHook calls mySendPost");
  if (client->link_ != nullptr) {
    KxDebugTrace("\r\nHook posts HookNeedToSend event");
    client->link_->PostSessionEvent(kx_hook_event::kNeedToSend);
  }
}

void KxGraphicsClientHookGDI::CbFreeBuffer(QddhHookParams*, void* buffer, std::uint32_t) {
  delete[] static_cast<BYTE*>(buffer);
}

void KxGraphicsClientHookGDI::CbErrorNotify(QddhHookParams*) {}

// ---- batches and the lock ---------------------------------------------------------------------------
void KxGraphicsClientHookGDI::BeginBatch() {
  if (depth_++ != 0) return;
  QddhHookParams* block = BatchBlock();
  block->updateRegion = CreateRectRgn(0, 0, 0, 0);
  block->windowDC = TakeWindowDC();
}

HDC KxGraphicsClientHookGDI::TakeWindowDC() { return owner_ != nullptr ? owner_->GetDC() : nullptr; }

void KxGraphicsClientHookGDI::GiveWindowDC(HDC dc) {
  if (owner_ != nullptr && dc != nullptr) owner_->ReleaseDC(dc);
}

void KxGraphicsClientHookGDI::EndBatch() {
  if (depth_ == 0) return;
  if (--depth_ != 0) return;
  QddhHookParams* block = BatchBlock();
  GiveWindowDC(block->windowDC);
  block->windowDC = nullptr;
  HRGN region = block->updateRegion;
  block->updateRegion = nullptr;
  if (region == nullptr) return;
  if (owner_ != nullptr && owner_->GetStretch()) {
    // Scaled painting rounds: repaint 2 pixels more on every side.
    std::vector<BYTE> data(1024);
    const DWORD size = GetRegionData(region, static_cast<DWORD>(data.size()),
                                     reinterpret_cast<RGNDATA*>(data.data()));
    RECT box{};
    if (size != 0 && size <= data.size()) {
      const auto* rd = reinterpret_cast<const RGNDATA*>(data.data());
      const auto* rects = reinterpret_cast<const RECT*>(rd->Buffer);
      SetRectRgn(region, 0, 0, 0, 0);
      for (DWORD i = 0; i < rd->rdh.nCount; ++i) {
        HRGN part = CreateRectRgn(std::max(0L, static_cast<long>(rects[i].left) - 2),
                                  std::max(0L, static_cast<long>(rects[i].top) - 2),
                                  rects[i].right + 2, rects[i].bottom + 2);
        CombineRgn(region, region, part, RGN_OR);
        DeleteObject(part);
      }
    } else if (GetRgnBox(region, &box) != ERROR) {
      SetRectRgn(region, std::max(0L, static_cast<long>(box.left) - 2),
                 std::max(0L, static_cast<long>(box.top) - 2), box.right + 2, box.bottom + 2);
    }
  }
  if (owner_ != nullptr) {
    std::vector<BYTE> data(2000);
    const DWORD size = GetRegionData(region, static_cast<DWORD>(data.size()),
                                     reinterpret_cast<RGNDATA*>(data.data()));
    if (size != 0 && size <= data.size()) {
      const auto* rd = reinterpret_cast<const RGNDATA*>(data.data());
      const auto* rects = reinterpret_cast<const RECT*>(rd->Buffer);
      for (DWORD i = 0; i < rd->rdh.nCount; ++i) owner_->InvalidateRect(&rects[i], FALSE);
    } else {
      RECT box{};
      const int kind = GetRgnBox(region, &box);
      if (kind != ERROR && kind != NULLREGION) owner_->InvalidateRect(&box, FALSE);
    }
  }
  DeleteObject(region);
}

void KxGraphicsClientHookGDI::Lock() {
  if (lock_ != nullptr) OsWaitInfinite(lock_);
}

void KxGraphicsClientHookGDI::Unlock() {
  if (lock_ != nullptr) OsEventSignal(lock_);
}

// ---- start and stop -----------------------------------------------------------------------------------
DWORD KxGraphicsClientHookGDI::Init(KxWindow* owner) {
  if (hook_ != nullptr) Close();
  if (lock_ == nullptr) lock_ = OsEventCreate();
  owner_ = owner;
  BeginBatch();
  params_.flags = 0;
  params_.memoryBudget = budgetKiB_ << 10;
  KxDebugTrace("\r\nCalling hook entry");
  const QddhStartResult started = QddhInitDisplay(params_, factory_);
  KxDebugTrace("\r\nBack from hook entry");
  if (started.handle == nullptr) {
    // The batch of the client's own block.
    EndBatch();
    KxDebugTrace("\r\nError initializing hook %u", started.error);
    OsAtomicExchange(&ready_, 1);  // a waiting hand-over must not wait in vain
    return 0;
  }
  KxDebugTrace("\r\nHook initialized ok");
  // The renderer took the batch's context and region with its copy; from here the
  // batch brackets the renderer's block.
  hook_ = started.handle;
  hook_->client = this;
  params_.windowDC = nullptr;
  params_.updateRegion = nullptr;
  EndBatch();

  for (std::uint32_t i = 0; i < hook_->bufferCount; ++i) {
    BYTE* buffer = new (std::nothrow) BYTE[kHookBufferBytes];
    if (buffer == nullptr) {
      MessageBoxW(nullptr, u"No memory for hook buffer", u"KxGraphicsClientHookGDI", 0);
      continue;
    }
    QddhAddBuffer(hook_, buffer, kHookBufferBytes);
  }
  RECT client{};
  POINT corner{};
  if (owner_ != nullptr) {
    owner_->GetClientRect(&client);
    owner_->ClientToScreen(&corner);
  }
  hook_->windowScreenX = corner.x;
  hook_->windowScreenY = corner.y;
  hook_->windowWidth = client.right;
  hook_->windowHeight = client.bottom;
  UpdSess(kQddhNotifyWindow);
  hook_->viewLeft = 0;
  hook_->viewTop = 0;
  hook_->viewRight = client.right;
  hook_->viewBottom = client.bottom;
  UpdSess(kQddhNotifyView);
  UpdSess(kQddhNotifyHostScreen);
  KxDebugTrace("\r\nWake up hook");
  BeginBatch();
  QddhWakeUp(hook_);
  EndBatch();
  return 1;
}

void KxGraphicsClientHookGDI::FreeLockAndBitmap() {
  if (lock_ != nullptr) OsHandleClose(lock_);
  lock_ = nullptr;
  if (bitmap_ != nullptr) DeleteObject(bitmap_);
  bitmap_ = nullptr;
}

DWORD KxGraphicsClientHookGDI::Close() {
  KxDebugTrace("\r\nKxGraphicsClientHookGDI::Close destroy hook");
  if (hook_ != nullptr) {
    if (hook_->updateRegion != nullptr) DeleteObject(hook_->updateRegion);
    hook_->updateRegion = nullptr;
    GiveWindowDC(hook_->windowDC);
    hook_->windowDC = nullptr;
    QddhClose(hook_);
    hook_ = nullptr;
  }
  FreeLockAndBitmap();
  Reset();
  return 0;
}

// ---- drawing commands --------------------------------------------------------------------------------
DWORD KxGraphicsClientHookGDI::Interpret(const BYTE* data, DWORD length) {
  Lock();
  lastHandOver_ = 0;
  if (hook_ == nullptr) {
    KxDebugTrace("KxGraphicsClientHookGDI::Interpret: NULL Hook ");
    Unlock();
    return 0;
  }
  BeginBatch();
  QddhInterpretEntry(hook_, data, length);
  EndBatch();
  Unlock();
  return 0;
}

std::int32_t KxGraphicsClientHookGDI::SendHookData(KxSessionSingleClientRc* session) {
  if (session != nullptr && session != session_) SetSession(session);
  // Only a running renderer can become ready, and it starts on this thread: a hand-over
  // posted before the Host left hook mode would hold the exec thread for the whole wait,
  // once for every such hand-over, with nothing to send at its end.
  if (hook_ == nullptr) {
    KxDebugTrace("\r\nPtr 0");
    return -1;
  }
  for (int round = 0; OsAtomicRead(&ready_) == 0; ++round) {
    if (round >= readyWaitRounds_) {
      KxDebugTrace("\r\n>>> Hook semaphore clear timeout");
      return -1;
    }
    OsSleep(200);
  }
  KxDebugTrace("\r\n>>> Hook semaphore cleared ok");
  if (link_ == nullptr) return -1;
  QtlDcb* block = nullptr;
  BYTE* buffer = link_->TakeSendBuffer(&block, kSendBuffer);
  if (buffer == nullptr) {
    KxDebugTrace("\r\n>>> Hook Next buffer unavail");
    return -1;
  }
  KxDebugTrace("\r\n>>> Hook Next buffer gotten");
  buffer[0] = '<';
  for (;;) {
    if (hook_ == nullptr) {
      KxDebugTrace("\r\nPtr 0");
      link_->GiveBack(buffer);
      return -1;
    }
    // Offered no more than may be sent: a larger read could be neither sent nor kept.
    const std::uint32_t n = qddhSreadData(hook_, buffer + 3, kMaxSend);
    lastHandOver_ = std::max<DWORD>(GetTickCount(), 1);
    if (n == 0 || n > kMaxSend) {
      KxDebugTrace("\r\nHook has no more bytes to write");
      break;
    }
    KxDebugTrace("\r\nHook writing %u bytes", n);
    buffer[1] = static_cast<BYTE>(n);
    buffer[2] = static_cast<BYTE>(n >> 8);
    if (link_->Send(buffer, static_cast<WORD>(n + 3), block) != 0) return -1;
    buffer = link_->TakeSendBuffer(&block, kSendBuffer);
    if (buffer == nullptr) {
      KxDebugTrace("\r\n>>> Hook Next buffer unavail");
      return -1;
    }
    buffer[0] = '<';
  }
  // Nothing was written into the last buffer.
  link_->GiveBack(buffer);
  KxDebugTrace("\r\n>>> Hook returning");
  return 0;
}

// ---- notifications ----------------------------------------------------------------------------------
HBITMAP KxGraphicsClientHookGDI::MakeScreenBitmap(std::int32_t colours, DWORD width,
                                                  DWORD height) {
  HDC windowDC = TakeWindowDC();
  HBITMAP bitmap = nullptr;
  if (colours == 2) {
    bitmap = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, nullptr);
  } else {
    HDC reference = windowDC != nullptr ? windowDC : CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(reference, static_cast<int>(width), static_cast<int>(height));
    if (windowDC == nullptr) DeleteDC(reference);
  }
  if (bitmap != nullptr) {
    HDC memory = CreateCompatibleDC(windowDC);
    HGDIOBJ before = KxWindow::SelectChecked(580, memory, bitmap);
    RECT all{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    if (before != nullptr) SelectObject(memory, before);
    DeleteDC(memory);
  }
  GiveWindowDC(windowDC);
  return bitmap;
}

DWORD KxGraphicsClientHookGDI::UpdSess(std::uint32_t code) {
  KxDebugTrace("UpdSess>");
  if (hook_ == nullptr) {
    KxDebugTrace("UpdSess<");
    return 0;
  }
  if (code == kQddhNotifyHostScreen) {
    KxDebugTrace("QDDHSF_hostScrRes");
    if (hook_->hostBitmap != nullptr) {
      KxDebugTrace("-HasBitmap-");
      HBITMAP old = hook_->hostBitmap;
      hook_->hostBitmap = nullptr;
      QddhNotify(hook_, kQddhNotifyBitmap);
      if (old == bitmap_) bitmap_ = nullptr;
      DeleteObject(old);
    }
    KxDebugTrace("qddhCOOx %u", hook_->hostWidth);
    KxDebugTrace("qddhShostScrCols %u", static_cast<unsigned>(hook_->hostColors));
    HBITMAP made = nullptr;
    if (hook_->hostColors == 0) {
      // The Host reported no screen: none is made, the one before is gone.
    } else if (!KxWindow::HostScreenFits(hook_->hostWidth, hook_->hostHeight)) {
      if (link_ != nullptr) link_->ReportScreenRefused();
    } else {
      KxDebugTrace("InsideIf");
      // One screen per session: the bitmap mode's goes as this one comes.
      if (owner_ != nullptr) owner_->FreeBitmaps();
      width_ = hook_->hostWidth;
      height_ = hook_->hostHeight;
      hook_->viewRight = static_cast<std::int32_t>(width_);
      hook_->viewBottom = static_cast<std::int32_t>(height_);
      UpdSess(kQddhNotifyView);
      made = MakeScreenBitmap(hook_->hostColors, width_, height_);
      // What was drawn so far reaches the window before the new screen.
      if (depth_ > 0) {
        EndBatch();
        BeginBatch();
      }
      hook_->hostBitmap = made;
      QddhNotify(hook_, kQddhNotifyBitmap);
      if (link_ != nullptr) {
        KxDebugTrace("HasGuestSession");
        link_->SetHostScreenSize(width_, height_);
        link_->PostSessionEvent(kx_hook_event::kScreenSize);
      }
    }
    if (bitmap_ != nullptr && bitmap_ != made) DeleteObject(bitmap_);
    bitmap_ = made;
  } else if (code == kQddhNotifyView || code == kQddhNotifyWindow) {
    QddhNotify(hook_, code);
  }
  KxDebugTrace("UpdSess<");
  return 0;
}

void KxGraphicsClientHookGDI::DropScreenBitmap() {
  if (bitmap_ == nullptr) return;
  Lock();
  if (hook_ != nullptr && hook_->hostBitmap == bitmap_) {
    BeginBatch();
    hook_->hostBitmap = nullptr;
    QddhNotify(hook_, kQddhNotifyBitmap);
    EndBatch();
  }
  DeleteObject(bitmap_);
  bitmap_ = nullptr;
  Unlock();
}

bool KxGraphicsClientHookGDI::HasUsableHook() const {
  return hook_ != nullptr && hook_->hostColors < 50001;
}

const QddhPaletteBlock* KxGraphicsClientHookGDI::GetPaletteBlock() const {
  return hook_ != nullptr ? hook_->paletteBlock : nullptr;
}

DWORD KxGraphicsClientHookGDI::OnDraw(HDC dc, int ox, int oy, int x, int y, int w, int h) {
  Lock();
  if (bitmap_ != nullptr && dc != nullptr) {
    KxDebugTrace("Bitmap");
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ before = KxWindow::SelectChecked(923, memory, bitmap_);
    if (before != nullptr) {
      BitBlt(dc, ox + x, oy + y, w, h, memory, x, y, SRCCOPY);
      KxWindow::SelectChecked(926, memory, before);
    }
    DeleteDC(memory);
  }
  if (hook_ != nullptr && hook_->hostPalette != nullptr && dc != nullptr) {
    KxDebugTrace("palette");
    HPALETTE before = SelectPalette(dc, hook_->hostPalette, FALSE);
    if (before != nullptr) {
      RealizePalette(dc);
      SelectPalette(dc, before, FALSE);
      RealizePalette(dc);
    }
  }
  Unlock();
  KxDebugTrace("\r\nHook::OnDraw<");
  return 0;
}

// ---- the session's side ------------------------------------------------------------------------------
KxGraphicsClientHookGDI* KxSessionSingleClientRc::MakeHookClient(KxSessionSingleClientRc* session) {
  auto* client = new KxGraphicsClientHookGDI;
  client->SetSession(session);
  return client;
}

void KxSessionSingleClientRc::DeleteHookClient(KxGraphicsClientHookGDI* client) { delete client; }

void KxSessionSingleClientRc::OnHookNeedToSend() {
  if (KxGraphicsClientHookGDI* client = GetHookClient()) client->SendHookData(this);
}

DWORD KxSessionSingleClientRc::DrawHookToWindow(HDC dc, int destX, int destY, int sourceX,
                                                int sourceY, int width, int height) {
  KxGraphicsClientHookGDI* client = GetHookClient();
  if (client == nullptr || client->GetScreenBitmap() == nullptr) return 0;
  client->OnDraw(dc, destX, destY, sourceX, sourceY, width, height);
  return 1;
}

// ---- the handler's side ------------------------------------------------------------------------------
namespace kx_rc_link {

void StartHookClient(KxSessionSingleClientRc* session, KxHandlerSessionClientRc* handler) {
  KxGraphicsClientHookGDI* client = session != nullptr ? session->GetHookClient() : nullptr;
  if (client == nullptr) return;
  if (handler != nullptr && !handler->HasDrawingClient()) {
    handler->SetDrawingClient(
        [client](const BYTE* record, DWORD length) { client->Interpret(record, length); });
  }
  client->Init(session->GetWindow());
}

void StopHookClient(KxSessionSingleClientRc* session) {
  KxGraphicsClientHookGDI* client = session != nullptr ? session->GetHookClient() : nullptr;
  if (client != nullptr) client->Close();
}

void DropHookScreen(KxSessionSingleClientRc* session) {
  KxGraphicsClientHookGDI* client = session != nullptr ? session->GetHookClient() : nullptr;
  if (client != nullptr) client->DropScreenBitmap();
}

}  // namespace kx_rc_link
