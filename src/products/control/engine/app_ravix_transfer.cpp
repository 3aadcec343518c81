// The control application's file-transfer glue: the engine's call-back, the job map, the
// transfer reports and the file-box action notice. The engine calls from its own threads;
// everything that touches a control runs in a UI task on the control's thread.

#include <cstring>
#include <string>

#include "lib/qfm/qfm_post.h"
#include "lib/remotecontrol/rc_handler.h"
#include "products/control/control_object.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/transfer_face.h"

namespace {

std::u16string BoundedWide(const WCHAR* text, std::size_t limit) {
  if (text == nullptr) return {};
  std::size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return std::u16string(text, length);
}

}  // namespace

std::uint32_t KxAppRavix::OnFileTransferCall(QfmUserMessage* message) {
  KxAppRavix* app = GetRavix();
  return app != nullptr ? app->OnFileTransferNotify(message) : 0;
}

std::uint32_t KxAppRavix::OnFileTransferNotify(QfmUserMessage* message) {
  if (message == nullptr) return 0;
  switch (message->number) {
    case kQfmMsgWindowEnded: {
      CQRavixCtrl* control = ControlOfTransferContext(message->context);
      if (control == nullptr) return 0;
      PostUiTask(control, QRavix::UI::MakeUiTask(
                              [first = QfmMessageText(*message, 20, 256),
                               second = QfmMessageText(*message, 276, 256)](CQRavixCtrl& c) {
                                QRavix::X::DriverEndGuiQfm(c, first, second);
                              }));
      return 0;
    }
    case kQfmMsgTransferStatus:
      RaiseTransferStatus(*message);
      return 0;
    case kQfmMsgLogOff:
    case kQfmMsgRestart:
    case kQfmMsgPowerOff:
    case kQfmMsgLockWorkstation:
    case kQfmMsgUserCommand:
      // The control carries out no power, log-off or command request of a peer: the peer
      // learns that it was not done.
      QfmMessagePutU32(*message, kQfmPayloadAt, kQfmRequestNotDone);
      return 0;
    default:
      // Every other message keeps the engine's own answer (built-in protocol names,
      // default rights).
      return 0;
  }
}

void KxAppRavix::RaiseTransferStatus(const QfmUserMessage& message) {
  // The context of a transfer status is the job number the control gave the transfer.
  CQRavixCtrl* control = nullptr;
  std::uint32_t jobValue = 0;
  if (!LookupTransferJob(message.context, &control, &jobValue)) return;
  const QfmTransferStatus read = QfmReadTransferStatus(message);
  KxTransferStatus status;
  status.subKind = read.kind;
  status.jobValue = jobValue;
  switch (read.kind) {
    case 9:
      status.text = read.text;
      break;
    case 3:
      status.values[0] = read.value;
      status.values[2] = read.value;
      status.flag = read.flag;
      status.text = read.text;
      break;
    case 2:
      // What remains (the message's first value), then the total.
      status.values[0] = QfmMessageU32(message, 21);
      status.values[2] = read.value;
      status.flag = read.flag;
      status.text = read.text;
      break;
    case 7:
      status.flag = read.flag;
      break;
    case 5:
      status.values[0] = read.value;
      status.flag = read.flag;
      status.text = read.text;
      break;
    case 6:
    case 8:
      status.value16 = read.value16;
      status.flag = read.flag;
      status.text = read.text;
      break;
    default:
      break;
  }
  PostUiTask(control, QRavix::UI::MakeUiTask([status](CQRavixCtrl& c) {
               QRavix::X::RaiseFileTransferStatus(c, status);
             }));
}

std::uint32_t KxAppRavix::TransferContext(CQRavixCtrl* control) {
  if (control == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> hold(registryLock_);
  bool registered = false;
  for (const auto& [entry, known] : registry_) registered = registered || known == control;
  if (!registered) return 0;
  auto found = contextIds_.find(control);
  if (found != contextIds_.end()) return found->second;
  // Ids are never handed out twice, so a message for a control that went finds nobody.
  if (++lastContextId_ == 0) ++lastContextId_;
  contextIds_[control] = lastContextId_;
  return lastContextId_;
}

CQRavixCtrl* KxAppRavix::ControlOfTransferContext(std::uint32_t context) {
  if (context == 0) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(registryLock_);
  for (const auto& [control, id] : contextIds_) {
    if (id != context) continue;
    // Only a control that is still registered: the message may outlive its control.
    for (const auto& [entry, known] : registry_)
      if (known == control) return control;
    return nullptr;
  }
  return nullptr;
}

void KxAppRavix::AddTransferJob(std::uint32_t job, std::uint32_t jobValue, CQRavixCtrl* control) {
  std::lock_guard<std::mutex> hold(jobLock_);
  jobs_[job] = {control, jobValue};
}

bool KxAppRavix::LookupTransferJob(std::uint32_t job, CQRavixCtrl** control,
                                   std::uint32_t* jobValue) {
  if (job == 0) return false;
  std::lock_guard<std::mutex> hold(jobLock_);
  auto found = jobs_.find(job);
  if (found == jobs_.end()) return false;
  if (control != nullptr) *control = found->second.first;
  if (jobValue != nullptr) *jobValue = found->second.second;
  return true;
}

void KxAppRavix::ForgetTransferJob(std::uint32_t job) {
  std::lock_guard<std::mutex> hold(jobLock_);
  jobs_.erase(job);
}

CQRavixCtrl* KxAppRavix::FindControlByTransferJob(std::uintptr_t jobHandle) {
  // Every idle driver has no job: a null handle names nobody.
  if (jobHandle == 0) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(registryLock_);
  for (const auto& [entry, control] : registry_) {
    if (control != nullptr && QRavix::X::DriverTransferJob(*control) == jobHandle) return control;
  }
  return nullptr;
}

void KxAppRavix::PostTransferState(std::uintptr_t jobHandle, std::uint32_t value1,
                                   std::uint32_t value2, std::uint32_t value3,
                                   std::uint32_t job) {
  CQRavixCtrl* control = nullptr;
  std::uint32_t jobValue = 0;
  if (!LookupTransferJob(job, &control, &jobValue)) control = FindControlByTransferJob(jobHandle);
  if (control == nullptr) return;
  PostUiTask(control, QRavix::UI::MakeUiTask([=](CQRavixCtrl& c) {
               QRavix::X::DriverFileTransferState(c, value1, value2, value3, jobValue);
             }));
}

void KxAppRavix::PostTransferProgress(std::uintptr_t jobHandle, std::uint32_t value1,
                                      std::uint32_t value2, std::uint32_t value3,
                                      const char* text, std::uint32_t job) {
  (void)text;  // the progress call takes no text
  CQRavixCtrl* control = nullptr;
  std::uint32_t jobValue = 0;
  if (!LookupTransferJob(job, &control, &jobValue)) control = FindControlByTransferJob(jobHandle);
  if (control == nullptr) return;
  PostUiTask(control, QRavix::UI::MakeUiTask([=](CQRavixCtrl& c) {
               QRavix::X::DriverFileTransferProgress(c, value1, value2, value3, jobValue);
             }));
}

void KxAppRavix::OnQfmSessionState(QfmSession* session, std::uint32_t value1,
                                   std::uint32_t value2) {
  KxAppRavix* app = GetRavix();
  if (app == nullptr || session == nullptr) return;
  app->PostTransferState(session->jobHandle, session->sessionValue, value1, value2,
                         session->jobNumber);
}

void KxAppRavix::OnQfmSessionProgress(QfmSession* session, const QfmProgress* record) {
  KxAppRavix* app = GetRavix();
  if (app == nullptr || session == nullptr || record == nullptr) return;
  app->PostTransferProgress(session->jobHandle, record->values[1], record->values[2],
                            record->values[3], nullptr, session->jobNumber);
}

bool KxAppRavix::PostFileBoxAction(Kx* object, const std::uint32_t values[6],
                                   const WCHAR* fileName, const WCHAR* toFileName) {
  CQRavixCtrl* control = FindControlFor(object);
  if (control == nullptr) return false;
  KxFileBoxAction action;
  if (values != nullptr) std::memcpy(action.values, values, sizeof action.values);
  action.fileName = BoundedWide(fileName, 256);
  action.toFileName = BoundedWide(toFileName, 256);
  return PostUiTask(control, QRavix::UI::MakeUiTask([action](CQRavixCtrl& c) {
                      QRavix::X::RaiseFileBoxAction(c, action);
                    }));
}

void KxAppRavix::OnFileBoxAction(Kx* object, void* record) {
  const auto* action = static_cast<const KxFileBoxActionRecord*>(record);
  if (object == nullptr || action == nullptr) return;
  // The record is the event's and goes with it: the UI task takes copies.
  (void)PostFileBoxAction(object, action->values, action->fileName, action->toFileName);
}
