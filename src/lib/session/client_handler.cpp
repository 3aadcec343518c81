#include "lib/session/client_handler.h"

#include "lib/session/client_session.h"

bool KxHostFeaturesHasSmartCard(DWORD featureListEx2) {
  return (featureListEx2 & (1u << 12)) != 0 && (featureListEx2 & (1u << 25)) != 0;
}
bool KxAccessControlAddressAllowed(const std::string&, const char*, const std::string&, std::string*) { return false; }
KxHandlerSessionClient::~KxHandlerSessionClient() = default;
const WCHAR* KxHandlerSessionClient::GetStatusText(std::uint32_t) { return nullptr; }
std::int32_t KxHandlerSessionClient::OnOpenOk(KxSession* s) { return KxHandlerSession::OnOpenOk(s); }
std::int32_t KxHandlerSessionClient::OnOpenError(KxSession* s, std::uint32_t c) { return KxHandlerSession::OnOpenError(s, c); }
std::int32_t KxHandlerSessionClient::OnSendError(KxSession* s, std::uint32_t c) { return OnOpenError(s, c); }
std::int32_t KxHandlerSessionClient::OnReceiveOk(KxSession* s) { return KxHandlerSession::OnReceiveOk(s); }
std::int32_t KxHandlerSessionClient::OnReceiveError(KxSession* s, std::uint32_t c) { return OnOpenError(s, c); }
DWORD KxHandlerSessionClient::OnLoginPassword(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnLoginNimbaraAccessControl(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnLoginPelgar(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnLoginWindows(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnLoginLdap(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnLoginRsa(KxSessionSingleClient*, DWORD, DWORD) { return 1; }
DWORD KxHandlerSessionClient::OnEnterRsaPincode(KxSessionSingleClient*, DWORD, DWORD, const WCHAR*, DWORD, DWORD, bool) { return 1; }
DWORD KxHandlerSessionClient::OnSessionClosedNotice(KxSessionSingleClient*) { return 1; }
DWORD KxHandlerSessionClient::OnNameSearch(KxSessionSingleClient*, bool) { return 0; }
DWORD KxHandlerSessionClient::OnSessionNotice(KxSessionSingleClient*) { return 1; }
DWORD KxHandlerSessionClient::OnHostDispatchAnswer(KxSessionSingleClient*) { return 0; }
DWORD KxHandlerSessionClient::ParseCommands(KxSessionSingleClient*) { return 0; }
DWORD KxHandlerSessionClient::OnParseCommandFromServer(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
DWORD KxHandlerSessionClient::OnParseHostInitInfo(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
DWORD KxHandlerSessionClient::OnParseHostEnded(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
DWORD KxHandlerSessionClient::OnParseConnectionServerLoginAnswer(KxSessionSingleClient*, const BYTE*, DWORD) { return 0; }
DWORD KxHandlerSessionClient::RequestLoginPassword(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::RequestLoginAccessControl(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::RequestLoginPelgar(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::RequestLoginWindows(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::RequestLoginLdap(KxSessionSingleClient*, DWORD) { return 1; }
DWORD KxHandlerSessionClient::RequestLoginRsa(KxSessionSingleClient*, DWORD, DWORD) { return 1; }
DWORD KxHandlerSessionClient::RequestRsaPincode(KxSessionSingleClient*, DWORD, DWORD, const WCHAR*, DWORD, DWORD, bool) { return 1; }
bool KxHandlerSessionClient::AcceptsLongPassword() const { return false; }
bool KxHandlerSessionClient::AcceptsDomain() const { return true; }
bool KxHandlerSessionClient::HostHasDomains() const { return true; }
bool KxHandlerSessionClient::HostTypeMatches() const { return false; }
bool KxHandlerSessionClient::HostHas2fa() const { return false; }
bool KxHandlerSessionClient::HostSupportsSspi() const { return false; }
void KxHandlerSessionClient::SendDispatchTask(KxSessionSingleClient*) {}
void KxHandlerSessionClient::Report(std::uint32_t, std::uint32_t, const char*) {}
void KxHandlerSessionClient::ReportHost(KxSessionSingleClient*, std::uint32_t, std::uint32_t) {}
void KxHandlerSessionClient::PostClose(KxSessionSingleClient*) {}
void KxHandlerSessionClient::Fail(KxSessionSingleClient*, std::uint32_t, const char*) {}
DWORD KxHandlerSessionClient::ApplyInitInfo(KxSessionSingleClient*, const HostInitInfo&, DWORD) { return 0; }
KxTraceSink* KxHandlerSessionClient::Trace() { return nullptr; }
