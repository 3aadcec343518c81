#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"

bool KxHandlerSessionClient::ScheduleLoginStep(KxSessionSingleClient*, DWORD, const KxLoginStatus&) { return false; }
void KxHandlerSessionClient::RequestLogin(KxSessionSingleClient*, DWORD, const KxLoginStatus&) {}
void KxHandlerSessionClient::OnAuthenticated(KxSessionSingleClient*) {}
void KxHandlerSessionClient::OnClearedToGo(KxSessionSingleClient*) {}
bool KxHandlerSessionClient::WantsPasswordOnly() const { return false; }
bool KxHandlerSessionClient::WantsGuestIdLogin() const { return false; }
bool KxHandlerSessionClient::WantsDirectoryLogin() const { return false; }
bool KxHandlerSessionClient::WantsAccessControlLogin() const { return false; }
DWORD KxHandlerSessionClient::OnParsePasswordAnswer(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
DWORD KxHandlerSessionClient::OnParseKssAnswer(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
DWORD KxHandlerSessionClient::OnParseLdapAnswer(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
DWORD KxHandlerSessionClient::OnParseRsaAnswer(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
DWORD KxHandlerSessionClient::OnParseLoginAnswer(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
DWORD KxHandlerSessionClient::OnParseLoginNtAnswer(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
DWORD KxHandlerSessionClient::OnParseKssLoginAnswer(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
DWORD KxHandlerSessionClient::OnParseConfirmAccessAnswer(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
