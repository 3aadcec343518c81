#include "lib/session/client_session.h"

#include "lib/session/client_handler.h"

KxSessionSingleClient::KxSessionSingleClient(KxConnection* connection,
                                             KxHandlerSessionClient* handler)
    : KxSessionSingle(connection, handler) {
  sessionType_ = 6;
  wantedEncryption_ = 5;
}
KxSessionSingleClient::~KxSessionSingleClient() { delete records_; }
bool KxSessionSingleClient::ProcessEventI(KxEvent* event) { return KxSession::ProcessEventI(event); }
DWORD KxSessionSingleClient::Receive(void* buffer, DWORD length) { return KxSession::Receive(buffer, length); }
DWORD KxSessionSingleClient::CloseI(bool postEvent, bool force) { return KxSessionSingle::CloseI(postEvent, force); }
DWORD KxSessionSingleClient::OnHostNotFound() { return 1; }
DWORD KxSessionSingleClient::OnSearchCancelled() { return 1; }
DWORD KxSessionSingleClient::Open(const WCHAR*, DWORD, bool) { return 1; }
DWORD KxSessionSingleClient::OpenAfterSearch(const KxStation*) { return 1; }
DWORD KxSessionSingleClient::SendDispatch() { return 1; }
DWORD KxSessionSingleClient::SendGuestInfo() { return 1; }
void KxSessionSingleClient::BuildGuestInfo(BYTE*) {}
DWORD KxSessionSingleClient::SetMyName(const char*) { return 2; }
void KxSessionSingleClient::SetTargetKind(DWORD) {}
DWORD KxSessionSingleClient::DispatchKindIndex() const { return 8; }
void KxSessionSingleClient::SetBandwidth(DWORD, bool) {}
void KxSessionSingleClient::SetGuestFlags(DWORD, DWORD, DWORD) {}
void KxSessionSingleClient::NarrowHostVersion(std::uint64_t, std::uint64_t) {}
DWORD KxSessionSingleClient::GetHostFeatureList() const { return 0; }
DWORD KxSessionSingleClient::GetHostFeatureListEx() const { return 0; }
DWORD KxSessionSingleClient::GetHostFeatureListEx2() const { return 0; }
DWORD KxSessionSingleClient::GetHostFeatureListEx3() const { return 0; }
void KxSessionSingleClient::GetHostFeatures(DWORD*, DWORD) const {}
void KxSessionSingleClient::GetGuestFlags(DWORD*, DWORD) const {}
void KxSessionSingleClient::GetHostOSVersion(DWORD*, DWORD*) const {}
bool KxSessionSingleClient::HostFeatureEx3Bit1() const { return false; }
bool KxSessionSingleClient::SupportsColorBitsExchange() const { return false; }
KxHandlerSessionClient* KxSessionSingleClient::GetClientHandler() const { return nullptr; }
void KxSessionSingleClient::SetStatusTo(std::int32_t) {}
KxStationList* KxSessionSingleClient::SearchHost(DWORD, const char*, bool, DWORD, DWORD, DWORD, DWORD) { return nullptr; }
DWORD KxSessionSingleClient::PlaceCall(const KxStation*) { return 1; }
void KxSessionSingleClient::Report(std::uint32_t, std::uint32_t, const WCHAR*) {}
void KxSessionSingleClient::PostClose() {}
KxStationList* KxSessionSingleClient::SearchWithRetries(DWORD, const char*, bool, bool*) { return nullptr; }
void KxSessionSingleClient::CloseSleep(DWORD) {}
void KxSessionSingleClient::OnLoginRequestEvent(KxEvent*) {}
DWORD KxSSC_SendDisconnect(KxSessionSingleClient*) { return 0; }
KxTask* KxMakeLoginStepTask(KxLoginStepRoutine, std::uintptr_t, std::uintptr_t, std::uintptr_t, const KxLoginStatus&) { return nullptr; }
