#include "products/control/engine/connect_face.h"

#include <map>
#include <mutex>
#include <utility>

namespace QRavix::X {
namespace {

struct Face {
  ControlConnectProperties properties;
  DWORD csStatus = 1;
  std::vector<std::string> csTexts;
  std::vector<KxConnectSettings> used;
  KxWebconnect* pending = nullptr;
  std::vector<NameNotice> names;
};

std::mutex& FaceLock() {
  static std::mutex lock;
  return lock;
}
std::map<const CQRavixCtrl*, Face>& Faces() {
  static std::map<const CQRavixCtrl*, Face> faces;
  return faces;
}

}  // namespace

void SetControlConnectProperties(CQRavixCtrl& control, const ControlConnectProperties& values) {
  std::lock_guard<std::mutex> hold(FaceLock());
  Faces()[&control].properties = values;
}

ControlConnectProperties GetControlConnectProperties(const CQRavixCtrl& control) {
  std::lock_guard<std::mutex> hold(FaceLock());
  auto found = Faces().find(&control);
  return found != Faces().end() ? found->second.properties : ControlConnectProperties{};
}

void SetDriverCsSettings(CQRavixCtrl& control, DWORD status, std::vector<std::string> texts) {
  std::lock_guard<std::mutex> hold(FaceLock());
  Face& face = Faces()[&control];
  face.csStatus = status;
  face.csTexts = std::move(texts);
}

DWORD DriverFillCsSettings(CQRavixCtrl& control, KxString* texts, std::size_t count) {
  std::lock_guard<std::mutex> hold(FaceLock());
  auto found = Faces().find(&control);
  if (found == Faces().end()) return 1;
  if (texts != nullptr) {
    for (std::size_t i = 0; i < count && i < found->second.csTexts.size(); ++i)
      texts[i].SetUtf8(found->second.csTexts[i].c_str());
  }
  return found->second.csStatus;
}

DWORD DriverSettingsUsed(CQRavixCtrl& control, const KxConnectSettings& settings) {
  std::lock_guard<std::mutex> hold(FaceLock());
  Faces()[&control].used.push_back(settings);
  return 0;
}

std::vector<KxConnectSettings> TakeDriverSettingsUsed(const CQRavixCtrl& control) {
  std::lock_guard<std::mutex> hold(FaceLock());
  auto found = Faces().find(&control);
  if (found == Faces().end()) return {};
  return std::exchange(found->second.used, {});
}

void SetDriverPendingWebconnect(CQRavixCtrl& control, KxWebconnect* webconnect) {
  std::lock_guard<std::mutex> hold(FaceLock());
  Faces()[&control].pending = webconnect;
}

KxWebconnect* DriverTakePendingWebconnect(CQRavixCtrl& control) {
  std::lock_guard<std::mutex> hold(FaceLock());
  auto found = Faces().find(&control);
  return found != Faces().end() ? std::exchange(found->second.pending, nullptr) : nullptr;
}

void ControlNameNotice(CQRavixCtrl& control, const NameNotice& notice) {
  std::lock_guard<std::mutex> hold(FaceLock());
  Faces()[&control].names.push_back(notice);
}

std::vector<NameNotice> TakeControlNameNotices(const CQRavixCtrl& control) {
  std::lock_guard<std::mutex> hold(FaceLock());
  auto found = Faces().find(&control);
  if (found == Faces().end()) return {};
  return std::exchange(found->second.names, {});
}

void ForgetConnectFace(const CQRavixCtrl& control) {
  std::lock_guard<std::mutex> hold(FaceLock());
  Faces().erase(&control);
}

}  // namespace QRavix::X
