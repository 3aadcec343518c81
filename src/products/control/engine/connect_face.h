#pragma once
// What the Guest application's session start asks of a control through the control
// application: the control's connection properties (ports, the HTTP and TCP switches, the
// HTTP proxy address), its driver's hosted-service settings, the record of the settings a
// connection used, and the web connect the driver prepared for its connection.
//
// Their least form, kept per control; the control object and its driver take them over.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/remotecontrol/app/app_guest.h"
#include "platform/sys/types.h"

class CQRavixCtrl;
class KxWebconnect;

namespace QRavix::X {

// The control's properties that reach a connection's settings.
struct ControlConnectProperties {
  std::int32_t localPort = 0;
  std::int32_t remotePort = 0;
  bool httpIsHttp = true;
  bool httpUseProxy = true;
  bool tcpIsHttp = false;
  bool tcpUseProxy = false;
  std::u16string httpProxyAddress;
};
void SetControlConnectProperties(CQRavixCtrl& control, const ControlConnectProperties& values);
ControlConnectProperties GetControlConnectProperties(const CQRavixCtrl& control);

// The driver's hosted-service settings: the texts it fills in (at most 11) and the status
// it answers (1: not available, the default).
void SetDriverCsSettings(CQRavixCtrl& control, DWORD status, std::vector<std::string> texts);
DWORD DriverFillCsSettings(CQRavixCtrl& control, KxString* texts, std::size_t count);

// The driver records the settings a connection used; 0.
DWORD DriverSettingsUsed(CQRavixCtrl& control, const KxConnectSettings& settings);
std::vector<KxConnectSettings> TakeDriverSettingsUsed(const CQRavixCtrl& control);

// The web connect the driver prepared; handed over once.
void SetDriverPendingWebconnect(CQRavixCtrl& control, KxWebconnect* webconnect);
KxWebconnect* DriverTakePendingWebconnect(CQRavixCtrl& control);

// A name notice of the name search, on the control's thread: the name, the notice's kind
// and the station record after its first five bytes (empty without a record).
struct NameNotice {
  std::u16string name;
  std::uint8_t kind = 0;
  std::vector<std::uint8_t> record;
};
void ControlNameNotice(CQRavixCtrl& control, const NameNotice& notice);
std::vector<NameNotice> TakeControlNameNotices(const CQRavixCtrl& control);

void ForgetConnectFace(const CQRavixCtrl& control);

}  // namespace QRavix::X
