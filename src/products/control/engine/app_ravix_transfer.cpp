// The control application's file-transfer glue: the engine's call-back, the job map, the
// transfer reports and the file-box action notice. The engine calls from its own threads;
// everything that touches a control runs in a UI task on the control's thread.

#include <cstring>
#include <string>

#include "lib/remotecontrol/rc_handler.h"
#include "products/control/control_object.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/transfer_face.h"

namespace {

// An 8-bit text of a fixed field, which need not be terminated.
std::string FieldText(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

std::u16string BoundedWide(const WCHAR* text, std::size_t limit) {
  if (text == nullptr) return {};
  std::size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return std::u16string(text, length);
}

}  // namespace

std::uint32_t KxAppRavix::OnFileTransferCall(const QfmNotification* record) {
  KxAppRavix* app = GetRavix();
  return app != nullptr ? app->OnFileTransferNotify(record) : 0;
}

std::uint32_t KxAppRavix::OnFileTransferNotify(const QfmNotification* record) {
  if (record == nullptr) return 0;
  if (record->kind == kQfmNotifyFileManagerEnded) {
    auto* control = static_cast<CQRavixCtrl*>(record->control);
    if (control == nullptr) return 0;
    // Only a control that is still registered: the record may outlive its control.
    bool known = false;
    {
      std::lock_guard<std::recursive_mutex> hold(registryLock_);
      for (const auto& [entry, registered] : registry_) known = known || registered == control;
    }
    if (!known) return 0;
    PostUiTask(control, QRavix::UI::MakeUiTask(
                            [first = FieldText(record->text1, sizeof record->text1),
                             second = FieldText(record->text2, sizeof record->text2)](
                                CQRavixCtrl& c) { QRavix::X::DriverEndGuiQfm(c, first, second); }));
    return 0;
  }
  if (record->kind != kQfmNotifyTransferStatus || record->transfer == nullptr) return 0;

  CQRavixCtrl* control = nullptr;
  std::uint32_t jobValue = 0;
  if (!LookupTransferJob(record->transfer->jobNumber, &control, &jobValue)) return 0;

  KxTransferStatus status;
  status.subKind = record->subKind;
  status.jobValue = jobValue;
  const std::string text = FieldText(record->text, sizeof record->text);
  switch (record->subKind) {
    case 9:
      status.text = text;
      break;
    case 3:
      status.values[0] = record->values[0];
      status.values[2] = record->values[0];
      status.flag = record->flag1;
      status.text = text;
      break;
    case 2:
      status.values[0] = record->values[0];
      status.values[2] = record->values[1];
      status.flag = record->flag2;
      status.text = text;
      break;
    case 7:
      status.flag = record->earlyFlag;
      break;
    case 5:
      status.values[0] = record->values[0];
      status.flag = record->flag1;
      status.text = text;
      break;
    case 6:
    case 8:
      status.value16 = record->value16;
      status.flag = record->flag1;
      status.text = text;
      break;
    default:
      break;
  }
  PostUiTask(control, QRavix::UI::MakeUiTask([status](CQRavixCtrl& c) {
               QRavix::X::RaiseFileTransferStatus(c, status);
             }));
  return 0;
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
