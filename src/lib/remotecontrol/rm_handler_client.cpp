#include "lib/remotecontrol/rm_handler_client.h"

#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/engine_object.h"

RM_KxRemoteManagementHandlerClient::RM_KxRemoteManagementHandlerClient(
    KxSessionSingleClientRc* owner, KxHandlerSessionClientRc* sessionHandler)
    : RM_KxRemoteManagentHandler(owner, 0, false),
      rcSession_(owner),
      sessionHandler_(sessionHandler) {
  if (sessionHandler != nullptr) sessionHandler->SetRemoteManagementHandler(this);
}

RM_KxRemoteManagementHandlerClient::~RM_KxRemoteManagementHandlerClient() {
  if (KxHandlerSessionClientRc* handler = sessionHandler_.load()) {
    handler->ForgetRemoteManagementHandler(this);
  }
}

bool RM_KxRemoteManagementHandlerClient::IsConsoleAvailable() { return RM_IsConsoleRegistered(0); }

void RM_KxRemoteManagementHandlerClient::GetStartParameters(bool* flag) {
  KxDebugTrace("RM_KxRemoteManagementHandlerClient::GetStartParameters");
  if (flag != nullptr) *flag = rcSession_ != nullptr && rcSession_->GetSendMode() == 1;
}

bool RM_KxRemoteManagementHandlerClient::SendNow() {
  return rcSession_ != nullptr && rcSession_->SendRemoteManagementData() == 0;
}

bool RM_KxRemoteManagementHandlerClient::RequestInventory(bool flag) {
  if (rcSession_ == nullptr) return false;
  rcSession_->RequestInventory(flag);
  return true;
}

std::int32_t RM_KxRemoteManagementHandlerClient::ConsoleStartSession(DWORD startValue,
                                                                     const BYTE* startParameters) {
  KxDebugTrace("RM_KxRemoteManagementHandlerClient::ConsoleStartSession");
  return RMC_StartSession(this, 0, startValue, startParameters);
}

DWORD RM_KxRemoteManagementHandlerClient::ConsoleStopSession() {
  KxDebugTrace("RM_KxRemoteManagementHandlerClient::ConsoleStopSession");
  return RMC_StopSession(this, 0, true);
}
