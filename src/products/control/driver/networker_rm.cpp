// Remote-management operations driven by the container: each InvokeRmOperation becomes one
// token that travels over the remote-control session's remote-management bridge, and each
// request id gets exactly one answer (OnRmOperationResult), whether the Host answered or
// the request could not be built or sent.
//
// The tokens themselves are the JSON face's (lib/rm/json): one conversion context per
// request and per reply.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "lib/base/InteropConstants.h"
#include "lib/base/ini_settings.h"
#include "lib/qfm/ui/qfm_window.h"
#include "lib/rm/json/rm_operation.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/rm_handler_client.h"
#include "lib/session/app_object.h"
#include "lib/session/client_senders.h"
#include "lib/session/rm_bridge.h"
#include "lib/session/session_object.h"
#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/site_policy.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/ui_task.h"

namespace QRavix::X {

namespace {

// Request ids are shared by every control of the process and never repeat.
std::atomic<std::uint32_t> g_rmRequestCounter{0};
// Set while this thread is inside SendRmCommand: a data block that the bridge hands back
// at once as refused is answered by SendRmCommand's own result.
thread_local bool t_sendingRm = false;

constexpr LONG kSnapinHostInfo = 15000;
constexpr LONG kOpHostInfo = 5;
constexpr LONG kSnapinConsole = 15008;
constexpr LONG kOpConsoleScreen = 804;
constexpr DWORD kReceiveBytes = static_cast<DWORD>(pgr::interop::kRmReplyBytes);

void FreeOwnBlock(RmCommandBlock* block) {
  // A request token may hold a password.
  if (block->data != nullptr && block->length != 0) explicit_bzero(block->data, block->length);
  delete[] block->data;
  delete block;
}

}  // namespace

std::function<Networker*(RmSession*)>& Networker::RmDriverLookup() {
  static std::function<Networker*(RmSession*)> lookup = [](RmSession* session) -> Networker* {
    RM_KxRemoteManagentHandler* handler = RmSessionHandler(session);
    KxSession* owner = handler != nullptr ? handler->GetOwnerSession() : nullptr;
    KxAppRavix* app = KxAppRavix::GetRavix();
    CQRavixCtrl* control = owner != nullptr && app != nullptr ? app->FindControlFor(owner) : nullptr;
    return control != nullptr ? &control->GetNetworker() : nullptr;
  };
  return lookup;
}

void Networker::InvokeRmOperation(LONG snapin, LONG operation, const std::u16string& parameters,
                                  LONG* requestId, bool internal) {
  // The console screen is read by one request at a time: whoever asks while one is open
  // shares its answer.
  if (snapin == kSnapinConsole && operation == kOpConsoleScreen && m_RmCachedId != 0) {
    if (requestId != nullptr) *requestId = static_cast<LONG>(m_RmCachedId);
    return;
  }
  const std::uint32_t id = ++g_rmRequestCounter;
  if (requestId != nullptr) *requestId = static_cast<LONG>(id);
  RmOperationImpl context(&m_RmKeptValues, RmRights());
  if (!context.BuildRequestToken(snapin, operation, &parameters, internal)) {
    ReportRmResult(id, 1, RmJsonMakeErrorText(context.ErrorCode(), RmWideToUtf8(context.ErrorMessage())));
    return;
  }
  {
    std::lock_guard guard(m_Lock);
    m_RmOperations[id] = context.Request();
  }
  // The Host reads its tokens in its ANSI code page.
  std::string command = RmWideToLocal(context.TokenText());
  const DWORD sent = SendRmCommand(command, id);
  // The token may hold a password.
  if (!command.empty()) explicit_bzero(command.data(), command.size());
  if (sent == 0) {
    if (snapin == kSnapinConsole && operation == kOpConsoleScreen) m_RmCachedId = id;
    return;
  }
  TakeRmOperation(id);
  ReportRmResult(id, 2, RmJsonMakeErrorText(static_cast<std::int32_t>(sent), "Failed to send RM command"));
}

RmRequestRights Networker::RmRights() {
  if (rmRights) return rmRights();
  RmRequestRights rights;
  rights.guestFiles = m_pCtrl != nullptr && m_pCtrl->AllowSafetyLevel(QRavix::SafetyLevel::DesktopOnly);
  // The login senders' rule: an encrypting key in force, or the entry and the setting
  // allow the plain mode.
  KxSession* session = m_pSession;
  rights.credentials =
      session != nullptr &&
      KxDecideCredentialClearance(session->GetWantedEncryption(), session->GetEncryptionType(),
                                  GetIniFileBool(kClearCredentialsSection, kRefuseClearCredentialsKey, 0) != 0) !=
          KxCredentialClearance::kRefused;
  return rights;
}

DWORD Networker::SendRmCommand(const std::string& command, std::uint32_t requestId) {
  RmSession* session = nullptr;
  if (rmConversation) {
    session = rmConversation();
  } else {
    auto* rc = dynamic_cast<KxSessionSingleClientRc*>(m_pSession);
    auto* handler =
        rc != nullptr ? dynamic_cast<KxHandlerSessionClientRc*>(rc->GetHandler()) : nullptr;
    RM_KxRemoteManagementHandlerClient* bridge =
        handler != nullptr ? handler->GetRemoteManagementHandler() : nullptr;
    session = bridge != nullptr ? bridge->GetRmSession() : nullptr;
  }
  if (session == nullptr) return QGA_ERR_NO_SESSION;
  const bool containerDriven =
      rmContainerDriven ? rmContainerDriven() : QRavixModule::Instance().ContainerDrivesRm();
  if (!containerDriven) return QGA_ERR_INVALID_STATUS;
  auto* block = new (std::nothrow) RmCommandBlock();
  auto* data = new (std::nothrow) BYTE[command.size() + 1];
  if (block == nullptr || data == nullptr) {
    delete block;
    delete[] data;
    return QGA_ERR_NO_SESSION;
  }
  std::memcpy(data, command.c_str(), command.size() + 1);
  block->command = rm_cmd::kData;
  block->data = data;
  block->length = static_cast<DWORD>(command.size() + 1);
  block->valueA = requestId;
  t_sendingRm = true;
  const DWORD outcome = RM_SessionCommand(session, block);
  t_sendingRm = false;
  if (outcome == 0) return 0;  // the block is the bridge's until it comes back
  FreeOwnBlock(block);
  Trace("\r\nSendRmCommand: 0x%lx", static_cast<unsigned long>(outcome));
  return QGA_ERR_NO_SESSION;
}

DWORD Networker::OnRmResponse(RmSession* session, RmCommandBlock* block) {
  if (block == nullptr) return 0;
  Networker* driver = RmDriverLookup() ? RmDriverLookup()(session) : nullptr;
  const BYTE code = block->command;
  const bool ownBlock = code == rm_cmd::kData || code == rm_cmd::kReceive;
  if (code == rm_cmd::kData && block->result != rm_result::kPending) {
    if (t_sendingRm && block->result != rm_result::kDone) return 0;  // SendRmCommand answers
    if (block->result == rm_result::kDone) {
      // The Host took the request: a buffer waits for its answer.
      auto* receive = new (std::nothrow) RmCommandBlock();
      auto* buffer = new (std::nothrow) BYTE[kReceiveBytes];
      if (receive != nullptr && buffer != nullptr) {
        receive->command = rm_cmd::kReceive;
        receive->valueA = block->valueA;
        receive->valueB = block->valueB;
        receive->data = buffer;
        receive->length = kReceiveBytes;
        // A refused buffer comes straight back here and is freed then.
        RM_SessionCommand(session, receive);
      } else {
        delete receive;
        delete[] buffer;
      }
    } else if (driver != nullptr) {
      // The request never reached the Host: its one answer says so.
      const std::uint32_t id = block->valueA;
      const BYTE result = block->result;
      if (driver->m_pCtrl != nullptr) {
        driver->m_pCtrl->PostUiTask([driver, id](CQRavixCtrl&) {
          driver->TakeRmOperation(id);
          if (driver->m_RmCachedId == id) driver->m_RmCachedId = 0;
        });
      }
      driver->ReportRmResult(
          id, 2, RmJsonMakeErrorText(static_cast<std::int32_t>(result), "Failed to send RM command"));
    }
  } else if (code == rm_cmd::kReceive && driver != nullptr) {
    if (block->result == rm_result::kDone) {
      driver->RmResponseReceived(block->valueA, block->data, block->length);
    } else {
      driver->Trace("\r\nRMResponseReceived: CmdCtrlBlock->RetCode=0x%02x ",
                    static_cast<unsigned>(block->result));
      // No answer comes for it any more.
      driver->TakeRmOperation(block->valueA);
    }
  } else if (code == rm_cmd::kStart && driver != nullptr && driver->m_bRmStarted != 0) {
    driver->m_bRmStarted = 0;
    if (driver->m_pCtrl != nullptr) {
      driver->m_pCtrl->PostUiTask([driver](CQRavixCtrl&) {
        const std::string version = std::to_string(pgr::interop::kRmGuestVersion);
        driver->InvokeRmOperation(kSnapinHostInfo, kOpHostInfo,
                                  u"{\"GuestVersion\":" + std::u16string(version.begin(), version.end()) + u"}",
                                  &driver->m_RmVersionRequest, true);
      });
    }
  }
  if (ownBlock && block->result != rm_result::kPending) FreeOwnBlock(block);
  return 0;
}

std::optional<RmRequestRecord> Networker::TakeRmOperation(std::uint32_t id) {
  std::lock_guard guard(m_Lock);
  auto kept = m_RmOperations.extract(id);
  if (!kept) return std::nullopt;
  return std::move(kept.mapped());
}

void Networker::RmResponseReceived(std::uint32_t id, const BYTE* data, DWORD size) {
  const std::string_view response(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
  // The echo of a request answers nothing: its reply is still to come.
  if (RmResponseIsEcho(response)) return;
  const std::optional<RmRequestRecord> request = TakeRmOperation(id);
  if (!request) {
    // Nobody waits for it (answered before, or never asked): no event for a stray id.
    Trace("\r\nRMResponseReceived: no open request %u ", static_cast<unsigned>(id));
    return;
  }
  RmOperationImpl context(&m_RmKeptValues);
  context.ReadResponseToken(response, &*request);
  if (m_pCtrl != nullptr) {
    std::int32_t snapin = 0;
    std::int32_t operation = 0;
    std::u16string parameters;
    while (context.TakeFollowUpRequest(&snapin, &operation, &parameters)) {
      m_pCtrl->PostUiTask([this, snapin, operation, parameters](CQRavixCtrl&) {
        InvokeRmOperation(snapin, operation, parameters, nullptr, true);
      });
    }
    m_pCtrl->PostUiTask([this, id](CQRavixCtrl&) {
      if (m_RmCachedId == id) m_RmCachedId = 0;
    });
  }
  if (!context.NoResult()) ReportRmResult(id, context.Status(), context.ResultText());
}

void Networker::ReportRmResult(std::uint32_t id, LONG status, const std::u16string& value) {
  if (m_pCtrl == nullptr) return;
  m_pCtrl->PostUiTask([this, id, status, value](CQRavixCtrl& control) {
    if (static_cast<std::uint32_t>(m_RmVersionRequest) == id) {
      if (status == 0) control.OnRmHostInfo(value);
      return;
    }
    control.OnRmOperationResult(static_cast<LONG>(id), status, value);
  });
}

void Networker::StartRmUI(KxSession* session) {
  m_RmCachedId = 0;
  bool handled = false;
  if (m_pCtrl != nullptr) m_pCtrl->OnRmUIStart(&handled);
  QRavixModule::Instance().RegisterRmConsole(handled);
  std::function<void()> start = [this, session] { StartRmOnExec(session); };
  if (rmExecPost) {
    rmExecPost(std::move(start));
    return;
  }
  struct StartTask final : NetworkerTask {
    StartTask(Networker* driver, std::function<void()> run)
        : NetworkerTask(driver, false), run_(std::move(run)) {}
    DWORD Run() override {
      run_();
      return 0;
    }
    std::function<void()> run_;
  };
  auto* task = new (std::nothrow) StartTask(this, std::move(start));
  if (task == nullptr || PostTask(task) != 0) {
    rmStartStatus = -1;
    Trace("\r\nStartRmUI: the start did not reach the exec thread");
  }
}

std::int32_t Networker::StartRmOnExec(KxSession* session) {
  LockCallbacks();
  const bool ours = session != nullptr && session == m_pSession;
  UnlockCallbacks();
  auto* rc = ours ? dynamic_cast<KxSessionSingleClientRc*>(session) : nullptr;
  auto* handler =
      rc != nullptr ? dynamic_cast<KxHandlerSessionClientRc*>(rc->GetHandler()) : nullptr;
  if (handler == nullptr) {
    // The session ended (or was never this driver's) while the container was asked.
    rmStartStatus = -1;
    Record("StartRemoteManagement", {-1}, nullptr, session);
    return -1;
  }
  BYTE wasRunning = 0;
  const BYTE wasStarted = m_bRmStarted;
  {
    std::lock_guard guard(m_Lock);
    wasRunning = m_pState->bRmRunning;
    if (m_pState->bRmStopPending != 0) {
      // A stop came first: the conversation never starts.
      rmStartStatus = -1;
      Record("StartRemoteManagement", {-1}, nullptr, session);
      return -1;
    }
    m_pState->bRmRunning = 1;
  }
  // Set before the start: the channel's first block may come back on the bridge's thread
  // before the start returns.
  m_bRmStarted = 1;
  BYTE parameters[KxHandlerSessionClientRc::kRmStartParametersBytes];
  const std::u16string profile = GetProfileText(m_Props.CommProfile);
  const std::u16string encryption = GetEncryptionText(CurrentEncryption());
  handler->BuildRemoteManagementStartParameters(profile.c_str(), encryption.c_str(),
                                                kRmStartValue, parameters);
  const std::int32_t status = handler->StartRemoteManagement(kRmStartValue, parameters);
  if (status != 0) {
    // A start refused because a conversation already runs leaves that one's flags alone.
    std::lock_guard guard(m_Lock);
    m_pState->bRmRunning = wasRunning;
    m_bRmStarted = wasStarted;
  }
  rmStartStatus = status;
  Record("StartRemoteManagement", {status}, nullptr, session);
  return status;
}

bool Networker::RegisterContainerRmRoutes() {
  RmEntryPoints routes;
  routes.start = [](RmSession*, const BYTE*, DWORD, RmCommandCallback, RmInventoryCallback,
                    RmKindCallback, RmStopCallback) -> std::int32_t { return 0; };
  routes.startKind1 = [](RmSession*, DWORD, RmCommandCallback) -> std::int32_t { return 0; };
  routes.stop = [](RmSession*) -> DWORD { return 0; };
  routes.sessionEvent = &Networker::OnRmResponse;
  routes.sessionStatus = [](RmSession*, DWORD) -> DWORD { return 0; };
  routes.inventoryAvailable = [](RmSession*, std::int32_t, const char*) {};
  return RM_InitSessionTypeStatic(0, true, routes);
}

// ---- the file manager window ----

namespace {

// ANSI text into a fixed field, at most size - 1 bytes and zero-terminated.
void PutAnsi(char* field, std::size_t size, const std::u16string& text) {
  std::memset(field, 0, size);
  if (text.empty()) return;
  std::string ansi(text.size() * 4 + 4, '\0');
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    ansi.data(), static_cast<int>(ansi.size()), nullptr, nullptr);
  if (n > 0) std::memcpy(field, ansi.data(), std::min<std::size_t>(static_cast<std::size_t>(n), size - 1));
}

void PutAddress(char* field, BYTE type, const BYTE* address) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string text = "0qtl";
  text += kHex[type >> 4];
  text += kHex[type & 15];
  for (int i = 0; i < 6; ++i) {
    text += kHex[address[i] >> 4];
    text += kHex[address[i] & 15];
  }
  std::memcpy(field, text.c_str(), text.size() + 1);
}

}  // namespace

void Networker::BuildQfmStart(QfmWindowStart* start) {
  *start = QfmWindowStart{};
  start->parent = m_pCtrl != nullptr ? m_pCtrl->window : nullptr;
  start->control = m_pCtrl;
  const BYTE none[6] = {};
  PutAddress(start->localAddress, 2, none);
  KxSession* session = m_pQfmSession;
  if (session != nullptr) {
    PutAddress(start->hostAddress, session->GetPeerType(), session->GetPeerAddress());
    start->encryption = session->GetCryptHandleForSecondary();
  } else {
    PutAddress(start->hostAddress, 0, none);
  }
  KxApp* app = KxApp::GetApp();
  const char* guest = app != nullptr ? app->GetMyName() : nullptr;
  if (guest != nullptr) {
    std::strncpy(start->guestName, guest, sizeof start->guestName - 1);
  }
  const std::u16string host = m_Props.HostDisplayName.value_or(u"").empty()
                                  ? m_Props.HostAddress.value_or(u"")
                                  : *m_Props.HostDisplayName;
  PutAnsi(start->hostName, sizeof start->hostName, host);
  start->flags[0] = 1;
  start->flags[1] = 1;
  PutAnsi(start->localStartFolder, sizeof start->localStartFolder, m_QfmStartPathLocal);
  PutAnsi(start->remoteStartFolder, sizeof start->remoteStartFolder, m_QfmStartPathRemote);
  const std::size_t units = std::min<std::size_t>(host.size(), 255);
  std::memcpy(start->hostNameWide, host.data(), units * sizeof(char16_t));
}

}  // namespace QRavix::X
