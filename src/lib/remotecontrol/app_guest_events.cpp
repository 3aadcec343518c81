// The Guest application's event handling and its reconnect decision. These bodies are the
// least that lets the application run: every event goes to the base, nothing is started
// after cleared-to-go and an ended session is not reconnected.

#include "lib/remotecontrol/app_guest.h"

#include "lib/session/engine_events.h"

bool KxAppGuest::ProcessEventI(KxEvent* event) { return KxApp::ProcessEventI(event); }

void KxAppGuest::OnSessionEnded(KxSession* session) { (void)session; }

void KxAppGuest::OnClearedToGoRc(KxEvent* event) { (void)event; }
void KxAppGuest::OnClearedToGoChat(KxEvent* event) { (void)event; }
void KxAppGuest::OnClearedToGoQfm(KxEvent* event) { (void)event; }
void KxAppGuest::OnClearedToGoRm(KxEvent* event) { (void)event; }
void KxAppGuest::OnClearedToGoMsg(KxEvent* event) { (void)event; }
void KxAppGuest::OnClearedToGoInv(KxEvent* event) { (void)event; }
void KxAppGuest::OnClearedToGoRun(KxEvent* event) { (void)event; }
void KxAppGuest::OnClearedToGoSys(KxEvent* event) { (void)event; }
void KxAppGuest::OnClearedToGoVoid(KxEvent* event) { (void)event; }
