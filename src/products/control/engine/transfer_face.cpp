#include "products/control/engine/transfer_face.h"

#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace QRavix::X {
namespace {

struct Face {
  TransferFaceCalls calls;
  std::uintptr_t job = 0;
};

std::mutex& FaceLock() {
  static std::mutex lock;
  return lock;
}
std::map<const CQRavixCtrl*, Face>& Faces() {
  static std::map<const CQRavixCtrl*, Face> faces;
  return faces;
}

void NoteCall(const CQRavixCtrl& control, std::string line) {
  std::lock_guard<std::mutex> hold(FaceLock());
  Faces()[&control].calls.driverCalls.push_back(std::move(line));
}

std::string Values(const char* name, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                   std::uint32_t job) {
  char line[96];
  std::snprintf(line, sizeof line, "%s %u %u %u job %u", name, a, b, c, job);
  return line;
}

}  // namespace

void RaiseFileTransferStatus(CQRavixCtrl& control, const KxTransferStatus& status) {
  {
    std::lock_guard<std::mutex> hold(FaceLock());
    Faces()[&control].calls.statuses.push_back(status);
  }
  // The container learns of its transfer through the event (outside the lock: its
  // handler may call the control back).
  control.FileBox().FireFileTransferStatus(status);
}

void RaiseFileBoxAction(CQRavixCtrl& control, const KxFileBoxAction& action) {
  {
    std::lock_guard<std::mutex> hold(FaceLock());
    Faces()[&control].calls.fileBoxActions.push_back(action);
  }
  // The container's file box opens on it (outside the lock, as the status above).
  control.FileBox().FireFileBoxAction(action);
}

void DriverEndGuiQfm(CQRavixCtrl& control, const std::string& first, const std::string& second) {
  NoteCall(control, "EndGuiQfm " + first + "|" + second);
}

// The engine's reports of a script session: its state (code, two values) ends or records
// the outcome of the driver's Host command script, its progress moves an inventory on. The
// job value is the instance a file copy was started with.
void DriverFileTransferState(CQRavixCtrl& control, std::uint32_t value1, std::uint32_t value2,
                             std::uint32_t value3, std::uint32_t jobValue) {
  NoteCall(control, Values("state", value1, value2, value3, jobValue));
  control.GetNetworker().OnScriptNotify(value1, value2, value3, static_cast<LONG>(jobValue));
}

void DriverFileTransferProgress(CQRavixCtrl& control, std::uint32_t value1,
                                std::uint32_t value2, std::uint32_t value3,
                                std::uint32_t jobValue) {
  NoteCall(control, Values("progress", value1, value2, value3, jobValue));
  control.GetNetworker().OnScriptProgress(value1, value2, value3);
}

std::uintptr_t DriverTransferJob(const CQRavixCtrl& control) {
  {
    std::lock_guard<std::mutex> hold(FaceLock());
    auto found = Faces().find(&control);
    if (found != Faces().end() && found->second.job != 0) return found->second.job;
  }
  // The script session the driver runs is its transfer job.
  return static_cast<std::uintptr_t>(const_cast<CQRavixCtrl&>(control).GetNetworker().CurrentScript());
}

void SetDriverTransferJob(CQRavixCtrl& control, std::uintptr_t job) {
  std::lock_guard<std::mutex> hold(FaceLock());
  Faces()[&control].job = job;
}

TransferFaceCalls TakeTransferFaceCalls(const CQRavixCtrl& control) {
  std::lock_guard<std::mutex> hold(FaceLock());
  auto found = Faces().find(&control);
  if (found == Faces().end()) return {};
  return std::exchange(found->second.calls, {});
}

void ForgetTransferFace(const CQRavixCtrl& control) {
  std::lock_guard<std::mutex> hold(FaceLock());
  Faces().erase(&control);
}

}  // namespace QRavix::X
