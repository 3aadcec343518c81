// The remote-control session's side of the clipboard transfer: send buffers without
// waiting (a record that finds none waits in the transfer's queue), engine events at the
// session and to the application, and the received clipboard handed on as event 19002.

#include <memory>

#include "lib/remotecontrol/clipboard/clipboard_transfer.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"

class KxSessionSingleClientRc::ClipboardLink : public KxClipboardOwner {
 public:
  explicit ClipboardLink(KxSessionSingleClientRc* session) : session_(session) {
    transfer.Init(this, true);
  }

  BYTE* GetBuffer(void** handle, WORD length) override {
    QtlDcb* block = nullptr;
    BYTE* buffer = session_->TakeSendBuffer(&block, length, false);
    *handle = block;
    return buffer;
  }
  DWORD Send(BYTE* buffer, WORD length, void* handle) override {
    return session_->SendTaken(buffer, length, static_cast<QtlDcb*>(handle));
  }
  void PostToSession(std::uint32_t code) override {
    if (KxApp* app = KxApp::GetApp()) app->PostEvent(KxEvent::NewArgs(session_, code));
  }
  void PostToApp(std::uint32_t code, DWORD a1, DWORD a2) override {
    if (KxApp* app = KxApp::GetApp()) {
      app->PostEvent(KxEvent::NewArgs(app, code, a1, a2, 0, KxEvent::Ref(session_)));
    }
  }
  void OnReceived(std::unique_ptr<KxClipboardStore> store) override {
    KxApp* app = KxApp::GetApp();
    if (app == nullptr) return;
    // The event owns the store wherever it ends; a refused post frees both.
    app->PostEvent(KxEventClipboard::New(app, std::move(store), KxEvent::Ref(session_)));
  }

  KxClipboardTransfer transfer;

 private:
  KxSessionSingleClientRc* session_;
};

KxClipboardTransfer& KxSessionSingleClientRc::GetClipboardTransfer() {
  std::call_once(clipboardOnce_, [this] { clipboardLink_ = std::make_shared<ClipboardLink>(this); });
  return clipboardLink_->transfer;
}

DWORD KxSessionSingleClientRc::ReceiveClipboardRecord(const BYTE* record, DWORD left) {
  return GetClipboardTransfer().OnClipboardReceiveData(record, left);
}

void KxSessionSingleClientRc::SendQueuedClipboard() { GetClipboardTransfer().SendClipboardFromList(); }
