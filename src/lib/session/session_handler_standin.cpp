#include "lib/session/session_handler_standin.h"

#include "lib/session/session_object.h"

DWORD KxHandlerSession::OnOpenOk(KxSession* session) {
  session->ResolveLineData();
  session->Receive(0, nullptr);
  return 0;
}

namespace {
// A peer that hung up (10) leaves the close to the session's owner.
DWORD CloseUnlessHungUp(KxSession* session, DWORD code) {
  if (code != 10) session->Close(true);
  return 0;
}
}  // namespace

DWORD KxHandlerSession::OnOpenError(KxSession* session, DWORD code) { return CloseUnlessHungUp(session, code); }

DWORD KxHandlerSession::OnReceiveOk(KxSession* session) {
  KxDebugTrace("\r\nKxHandlerSession::OnReceiveOk()>Receive()...\n");
  session->Receive(0, nullptr);
  return 0;
}

DWORD KxHandlerSession::OnReceiveError(KxSession* session, DWORD code) {
  return CloseUnlessHungUp(session, code);
}

DWORD KxHandlerSession::OnStreamError(KxSession* session, DWORD code) {
  return CloseUnlessHungUp(session, code);
}
