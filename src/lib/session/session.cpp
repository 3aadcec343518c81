#include "lib/session/session.h"

#include "lib/base/q3hlp_thread.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"

KxSession::KxSession(KxHandlerSession* handler, KxConnection* connection)
    : handler_(handler), connection_(connection) {}

bool KxSession::RaiseStatus(DWORD status) {
  DWORD current = status_.load();
  while (current < status) {
    if (status_.compare_exchange_weak(current, status)) return true;
  }
  return false;
}

DWORD KxSession::Close(bool post) {
  if (!RaiseStatus(kx_session_status::kCloseRequested)) return 1;
  SetStatus(kx_session_status::kClosed);
  KxApp* app = KxApp::GetApp();
  if (post && app != nullptr) {
    app->PostEvent(KxEvent::NewData(app, kx_event::kSessionClosed, nullptr, false,
                                    KxEvent::Ref(this)));
  }
  return 0;
}

void KxSession::CloseThreadMain(void* argument) {
  auto* session = static_cast<KxSession*>(argument);
  session->Close(session->closePost_.load());
}

DWORD KxSession::CloseThread(bool post) {
  closePost_.store(post);
  return Q3HlpBeginThread(CloseThreadMain, 0, this, 0) == -1 ? 1 : 0;
}

DWORD KxSession::Receive(void*, DWORD) { return 0; }

void KxSession::ResolveLineData() {}
