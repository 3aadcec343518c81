#include "lib/session/session_single.h"

#include <cstring>

#include "lib/base/os_lock.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/session/app_object.h"
#include "lib/session/station.h"

namespace {

// How long Call waits for the call block's buffer: nothing else takes it before the
// session is open, so a longer wait means a call is still out.
constexpr DWORD kCallBlockWaitMs = 1000;

}  // namespace

KxSessionSingle::KxSessionSingle(KxConnection* connection, KxHandlerSession* handler)
    : KxSession(connection, handler) {}

KxSessionSingle::~KxSessionSingle() {
  // A completion being delivered may still call this class's own parts.
  StopWorkInside();
  singleDeleting_ = true;
  if (KxApp* app = KxApp::GetApp()) app->ForgetTarget(this);
}

DWORD KxSessionSingle::Call(const KxStation* station) {
  if (station == nullptr) return kQtlRcBadCommand;
  // New or opening (a client session marks itself opening before its name search) and
  // no call out yet: the test and the change are one step.
  OsWaitInfinite(statusLock_);
  const std::int32_t s = status_.load();
  const bool refused = (s != kx_session_status::kCreated && s != kx_session_status::kOpening) || callPlaced_;
  if (!refused) {
    callPlaced_ = true;
    status_.store(kx_session_status::kOpening);
  }
  OsEventSignal(statusLock_);
  if (refused) {
    KxDebugTrace("\r\nKxSessionSingle::Call refused, status 0x%x ", static_cast<unsigned>(s));
    return kQtlRcBadCommand;
  }
  // The call block is the first send block; its buffer stays taken until the call
  // completes.
  if (!WaitFree(freeSend1_, kCallBlockWaitMs)) {
    callPlaced_ = false;
    KxDebugTrace("\r\nKxSessionSingle::Call: call block busy ");
    return kQtlRcBadCommand;
  }
  OsWaitTimeout(openDone_, 0);  // armed for this attempt
  const QtlAddr address = station->GetAddress();
  SetLineId(static_cast<std::int32_t>(station->GetAddress0() & 0xFF));
  QtlDcb* b = dcbSend1_;
  std::memset(b->work, 0, sizeof b->work);
  b->link = nullptr;
  b->data = nullptr;
  if (KxApp* app = KxApp::GetApp(); app != nullptr && app->GetQtl() != nullptr) {
    app->GetQtl()->GetMyTransportName(b->name);
  } else {
    std::memset(b->name, 0, sizeof b->name);
  }
  // The station's name goes with the call, so that a station with several names answers
  // on the one that was found.
  std::memcpy(b->remoteName, station->GetName(), sizeof b->remoteName);
  b->postRoutine = KxSessionPostRoutine;
  QtlSetDirectCall(b, address);
  b->length = address.net;
  b->command = kQtlCmdCall;
  const BYTE rc = QTL2c(b);
  return rc == kQtlRcPending ? 0 : rc;
}

void KxSessionSingle::OnCallDone(QtlDcb* block) {
  if (block->retCode == 0) SetPeerName(block->remoteName);
  KxSession::OnCallDone(block);
}

void KxSessionSingle::SetPeerName(const BYTE* name) {
  std::string text;
  if (name != nullptr) KxTransportNameText(&text, name);
  std::lock_guard<std::mutex> hold(peerLock_);
  peerName_ = text;
}

std::string KxSessionSingle::GetPeerName() const {
  std::lock_guard<std::mutex> hold(peerLock_);
  return peerName_;
}

DWORD KxSessionSingle::CloseI(bool postEvent, bool force) {
  OsWaitInfinite(statusLock_);
  const std::int32_t s = status_.load();
  KxDebugTrace("KxSSCloseI_s status = 0x%x ", static_cast<unsigned>(s));
  const bool ignore = s == kx_session_status::kCreated ||
                      (s >= kx_session_status::kSingleClosing && !(force && s == kx_session_status::kSingleClosing));
  if (!ignore) status_.store(kx_session_status::kSingleClosing);
  OsEventSignal(statusLock_);
  if (ignore) {
    KxDebugTrace(" SS-IGNCLS 0x%x ", static_cast<unsigned>(s));
    return 1;
  }
  return KxSession::CloseI(postEvent, force);
}

DWORD KxSS_AppendNullAndSend(KxSession* session, BYTE* buffer, WORD length, QtlDcb* block) {
  KxDebugTrace("KxSS_AppendNullAndSend");
  if (session == nullptr) return 1;
  return session->Send(buffer, length, block, true, block != nullptr);
}
