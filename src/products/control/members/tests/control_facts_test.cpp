// The display settings, the commands to the Host, the current properties and the Host
// facts as a container reads them through the control's face. The commands are checked
// against a test control that records what reaches the driver; the Host facts come
// through the real session driver from a remote-control session whose Host facts were
// taken from a Host's init info.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/qfm/qfm_engine.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/host_init_info.h"
#include "platform/ui/message.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/tests/control_app_fixture.h"
#include "products/control/tests/control_test_helpers.h"
#include "support/virtual_card_reader.h"

namespace {

using pgr::control_test::InitInfoHandler;

using Command = CQRavixCtrl::Command;
namespace st = QRavix::X::kx_status;

class FactsRavix : public KxAppRavix {
 public:
  ~FactsRavix() override { ClearLists(); }
  DWORD ApplyEncryptionLevels() override { return 0; }
};

// A control that records the commands handed to the driver and answers `answer`; its
// site policy says `allowed` to every level.
class FactsCtrl : public CQRavixCtrl {
 public:
  DWORD CallCommand(const CommandCall& call) override {
    if (!recordCommands) return CQRavixCtrl::CallCommand(call);
    seen.push_back(call);
    return answer;
  }
  bool AllowSafetyLevel(QRavix::SafetyLevel) override { return allowed; }
  QRavix::ISabrinCore20* Core() { return Face().Core(); }

  bool recordCommands = true;
  std::vector<CommandCall> seen;
  DWORD answer = 0;
  bool allowed = true;
};

using ControlFacts = pgr::control_test::GuiControlTest<FactsRavix>;

// ---- commands ----

struct CommandCase {
  const char* name;
  std::function<HRESULT(QRavix::ISabrinCore20*, LONG*)> call;
  Command command;
  std::vector<DWORD> values;
  LONG notOpen;  // the result before Open
};

std::vector<CommandCase> CommandCases() {
  using C = QRavix::ISabrinCore20;
  const DWORD minusOne = static_cast<DWORD>(-1);
  return {
      {"SendRefreshScreen", [](C* c, LONG* r) { return c->SendRefreshScreen(r); }, Command::Refresh, {}, 1},
      {"SendCtrlAltDel", [](C* c, LONG* r) { return c->SendCtrlAltDel(r); }, Command::Keys, {0, 1}, 1},
      {"SendCtrlEsc", [](C* c, LONG* r) { return c->SendCtrlEsc(r); }, Command::Keys, {1, 1}, 1},
      // The Alt flag goes on as the container gave it: VARIANT_TRUE is -1.
      {"SendAltTab(true)", [](C* c, LONG* r) { return c->SendAltTab(VARIANT_TRUE, r); }, Command::Keys, {2, minusOne}, 1},
      {"SendAltTab(false)", [](C* c, LONG* r) { return c->SendAltTab(VARIANT_FALSE, r); }, Command::Keys, {2, 0}, 1},
      {"SendAltShiftTab(5)", [](C* c, LONG* r) { return c->SendAltShiftTab(5, r); }, Command::Keys, {3, 5}, 1},
      {"SendAltUp", [](C* c, LONG* r) { return c->SendAltUp(r); }, Command::Keys, {4, 1}, 1},
      {"SendGoSolo", [](C* c, LONG* r) { return c->SendGoSolo(r); }, Command::GoSolo, {}, 4099},
      {"RequestKeyboardAndMouseControl", [](C* c, LONG* r) { return c->RequestKeyboardAndMouseControl(r); }, Command::TakeControl, {}, 4099},
      {"SendGuardHost(7)", [](C* c, LONG* r) { return c->SendGuardHost(7, r); }, Command::Guard, {1}, 4099},
      {"SendGuardHost(0)", [](C* c, LONG* r) { return c->SendGuardHost(0, r); }, Command::Guard, {0}, 4099},
      {"SendBlankScreen(true)", [](C* c, LONG* r) { return c->SendBlankScreen(VARIANT_TRUE, r); }, Command::Blank, {1, 0}, 4099},
      {"SendLockKeyboardAndMouse(-1)", [](C* c, LONG* r) { return c->SendLockKeyboardAndMouse(VARIANT_TRUE, r); }, Command::LockInput, {1}, 4099},
      {"SendUnicode", [](C* c, LONG* r) { return c->SendUnicode(0x20AC, 3, 2, r); }, Command::Unicode, {0x20AC, 3, 1}, 4099},
      {"SendInstallMonitorDriver", [](C* c, LONG* r) { return c->SendInstallMonitorDriver(r); }, Command::MonitorDriver, {}, 4099},
      {"SendMarkerMode(0)", [](C* c, LONG* r) { return c->SendMarkerMode(VARIANT_FALSE, r); }, Command::Marker, {0}, 4099},
  };
}

TEST_F(ControlFacts, CommandsHandTheirCodesAndFlagsToTheDriver) {
  FactsCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  OpenControl(control);
  control.answer = 4098;  // whatever the driver answers is the result
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    control.seen.clear();
    LONG result = -7;
    EXPECT_EQ(c.call(control.Core(), &result), S_OK);
    EXPECT_EQ(result, 4098);
    ASSERT_EQ(control.seen.size(), 1u);
    EXPECT_EQ(control.seen[0].command, c.command);
    EXPECT_EQ(control.seen[0].values, c.values);
    EXPECT_EQ(c.call(control.Core(), nullptr), E_POINTER);
  }
  CloseControl(control);
}

TEST_F(ControlFacts, CommandsRefuseBeforeOpenAndWhereTheSiteRefuses) {
  FactsCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    LONG result = -7;
    EXPECT_EQ(c.call(control.Core(), &result), S_OK);
    EXPECT_EQ(result, c.notOpen);
  }
  OpenControl(control);
  control.allowed = false;
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    LONG result = -7;
    EXPECT_EQ(c.call(control.Core(), &result), S_OK);
    EXPECT_EQ(result, 4102);
  }
  EXPECT_TRUE(control.seen.empty()) << "no refused command reaches the driver";
  control.allowed = true;
  CloseControl(control);
}

TEST_F(ControlFacts, ChatAndAreaCommandsCarryTheirTextAndRecord) {
  FactsCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  OpenControl(control);
  BSTR text = SysAllocString(u"hello \u00e9");
  LONG result = -1;
  EXPECT_EQ(control.Core()->SendChatMessage(text, 3, &result), S_OK);
  SysFreeString(text);
  ASSERT_EQ(control.seen.size(), 1u);
  EXPECT_EQ(control.seen[0].command, Command::Chat);
  EXPECT_EQ(control.seen[0].text, u"hello \u00e9");
  EXPECT_EQ(control.seen[0].values, std::vector<DWORD>{3});

  // An area object as it was made: no area fields are set, only the change mask goes.
  control.seen.clear();
  EXPECT_EQ(control.Core()->SendRcArea(&result), S_OK);
  ASSERT_EQ(control.seen.size(), 1u);
  EXPECT_EQ(control.seen[0].command, Command::RcArea);
  EXPECT_EQ(control.seen[0].values, std::vector<DWORD>{0x80000});
  EXPECT_EQ(control.seen[0].properties.HAMode, -1);
  EXPECT_EQ(control.seen[0].properties.HAWidth, -1);

  ISabrinRcArea* area = control.AuxObjects().rcArea;
  ASSERT_NE(area, nullptr);
  area->put_Mode(1);
  area->put_Left(10);
  area->put_Top(20);
  area->put_Width(300);
  area->put_Height(200);
  area->put_Monitor(2);
  control.seen.clear();
  EXPECT_EQ(control.Core()->SendRcArea(&result), S_OK);
  ASSERT_EQ(control.seen.size(), 1u);
  const QRavix::ConnectionProperties& p = control.seen[0].properties;
  EXPECT_EQ((std::vector<LONG>{p.HAMode, p.HALeft, p.HATop, p.HAWidth, p.HAHeight, p.HAMonitor}),
            (std::vector<LONG>{1, 10, 20, 300, 200, 2}));
  EXPECT_EQ(p.CompressionLevel, -1) << "nothing but the area is set";
  // No open test of its own: the driver answers for a control without a session.
  CloseControl(control);
  control.seen.clear();
  EXPECT_EQ(control.Core()->SendRcArea(&result), S_OK);
  EXPECT_EQ(control.seen.size(), 1u);
}

// ---- display settings ----

TEST_F(ControlFacts, DisplaySettingsKeepValidValuesOnly) {
  FactsCtrl control;
  auto* core = control.Core();
  struct ScrollCase {
    LONG put;
    LONG expected;
  };
  const ScrollCase scrolls[] = {{10, 10}, {-5, 10}, {0, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, {-1, 0x7FFFFFFF}};
  for (const ScrollCase& c : scrolls) {
    SCOPED_TRACE(c.put);
    LONG x = -9, y = -9;
    EXPECT_EQ(core->put_ScrollPositionX(c.put), S_OK);
    EXPECT_EQ(core->put_ScrollPositionY(c.put), S_OK);
    EXPECT_EQ(core->get_ScrollPositionX(&x), S_OK);
    EXPECT_EQ(core->get_ScrollPositionY(&y), S_OK);
    EXPECT_EQ(x, c.expected);
    EXPECT_EQ(y, c.expected);
  }
  struct FlagCase {
    VARIANT_BOOL put;
    VARIANT_BOOL expected;
  };
  const FlagCase flags[] = {{VARIANT_TRUE, VARIANT_TRUE}, {0, VARIANT_FALSE}, {5, VARIANT_TRUE}};
  for (const FlagCase& c : flags) {
    SCOPED_TRACE(c.put);
    VARIANT_BOOL autoScroll = 9, cursor = 9;
    EXPECT_EQ(core->put_AutoScroll(c.put), S_OK);
    EXPECT_EQ(core->put_RemoteCursor(c.put), S_OK);
    EXPECT_EQ(core->get_AutoScroll(&autoScroll), S_OK);
    EXPECT_EQ(core->get_RemoteCursor(&cursor), S_OK);
    EXPECT_EQ(autoScroll, c.expected);
    EXPECT_EQ(cursor, c.expected);
  }
}

// ---- Host facts through the real driver ----

// A remote-control session (no line) with the Host facts of an init info; made before any
// application exists, so that the login step the init info schedules is not run.
struct HostSession {
  explicit HostSession(const HostInitInfo& info) : handler(&session) {
    session.SetHandler(&handler);
    handler.ApplyInitInfo(&session, info, 200);
  }
  ~HostSession() { session.SetHandler(nullptr); }
  KxSessionSingleClientRc session;
  InitInfoHandler handler;
};

HostInitInfo AndroidHostInfo() {
  HostInitInfo info;
  info.hostType = 12;
  info.monitorCount = 3;
  info.monitorPrimary = 2;
  info.screenFlags = 0x0002;
  info.featureListEx = 1u << 31;         // the second extended list is valid
  info.featureListEx2 = 0x2000000;       // the multi-Guest administrator role
  const char name[] = "PHONE-7";
  std::copy(name, name + sizeof name, info.computerName.begin());
  info.hostVersion = 0x1203;  // 12.3
  info.buildNumber = 3000411;
  return info;
}

struct Facts {
  LONG monitorCount, monitorPrimary;
  VARIANT_BOOL extended;
  LONG hostType;
  std::u16string hostName;
  VARIANT_BOOL multiGuestAdmin;
};

Facts ReadFacts(FactsCtrl& control) {
  auto* core = control.Core();
  Facts f{};
  EXPECT_EQ(core->get_MonitorCount(&f.monitorCount), S_OK);
  EXPECT_EQ(core->get_MonitorPrimary(&f.monitorPrimary), S_OK);
  EXPECT_EQ(core->get_MonitorExtendedSupport(&f.extended), S_OK);
  EXPECT_EQ(core->get_HostType(&f.hostType), S_OK);
  BSTR name = nullptr;
  EXPECT_EQ(core->get_CurrentHostName(&name), S_OK);
  if (name != nullptr) f.hostName.assign(pgr::com::BstrView(name));
  SysFreeString(name);
  EXPECT_EQ(core->get_IsMultiguestAdminOnHost(&f.multiGuestAdmin), S_OK);
  return f;
}

TEST_F(ControlFacts, HostFactsFollowTheSessionAndDriverStates) {
  // The screen flags only say "extended" through bit 1.
  HostInitInfo plain = AndroidHostInfo();
  plain.screenFlags = 0x0001;
  plain.hostType = 2;
  plain.featureListEx2 = 0;
  HostSession android(AndroidHostInfo());
  HostSession windows(plain);

  FactsCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  // Before Open and before any session: nothing is known.
  Facts before = ReadFacts(control);
  EXPECT_EQ(before.monitorCount, 0);
  EXPECT_EQ(before.extended, VARIANT_TRUE);
  EXPECT_EQ(before.hostType, -1);
  EXPECT_EQ(before.multiGuestAdmin, VARIANT_FALSE);
  OpenControl(control);

  QRavix::X::Networker& driver = control.GetNetworker();
  struct Case {
    const char* what;
    KxSessionSingleClientRc* session;
    std::int32_t own;     // the session's own status
    std::int32_t driver;  // the driver's status
    Facts expected;
  };
  const Case cases[] = {
      {"no session", nullptr, 0, st::kIdle, {0, 0, VARIANT_TRUE, -1, u"", VARIANT_FALSE}},
      {"logging in: name and type known, monitors not yet", &android.session, 6, st::kAuthenticating,
       {0, 0, VARIANT_TRUE, 12, u"PHONE-7", VARIANT_TRUE}},
      {"starting", &android.session, 8, st::kStarting, {3, 2, VARIANT_TRUE, 12, u"PHONE-7", VARIANT_TRUE}},
      {"running", &android.session, 9, st::kRcRunning, {3, 2, VARIANT_TRUE, 12, u"PHONE-7", VARIANT_TRUE}},
      {"running, a plain Host", &windows.session, 9, st::kRcRunning,
       {3, 2, VARIANT_FALSE, 2, u"PHONE-7", VARIANT_FALSE}},
      {"remote control stopped", &android.session, 9, st::kRcStopped,
       {0, 0, VARIANT_TRUE, 12, u"PHONE-7", VARIANT_TRUE}},
      {"session ending", &android.session, 1036, st::kRcRunning,
       {0, 0, VARIANT_TRUE, 12, u"PHONE-7", VARIANT_TRUE}},
      {"driver closing", &android.session, 9, st::kClosing,
       {3 * 0, 0, VARIANT_TRUE, 12, u"PHONE-7", VARIANT_FALSE}},
      {"session still connecting", &android.session, 1, st::kConnecting,
       {0, 0, VARIANT_TRUE, -1, u"", VARIANT_TRUE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.session != nullptr) c.session->SetStatusTo(c.own);
    driver.m_pSession = c.session;
    driver.SetSessionStatus(c.driver);
    const Facts f = ReadFacts(control);
    EXPECT_EQ(f.monitorCount, c.expected.monitorCount);
    EXPECT_EQ(f.monitorPrimary, c.expected.monitorPrimary);
    EXPECT_EQ(f.extended, c.expected.extended);
    EXPECT_EQ(f.hostType, c.expected.hostType);
    EXPECT_EQ(f.hostName, c.expected.hostName);
    EXPECT_EQ(f.multiGuestAdmin, c.expected.multiGuestAdmin);
    EXPECT_EQ(driver.IsDeviceHost(), c.session == &android.session);
  }
  // A device Host's session starts in the Unicode keyboard mode; another Host's does not.
  for (KxSessionSingleClientRc* session : {&windows.session, &android.session}) {
    control.unicodeKeyboardMode = false;
    session->SetStatusTo(9);
    driver.m_pSession = session;
    control.ComFace().OnSessionStarted(QRavix::SessionType_RemoteControl);
    EXPECT_EQ(control.unicodeKeyboardMode, session == &android.session);
  }
  driver.m_pSession = nullptr;
  driver.SetSessionStatus(st::kIdle);
  CloseControl(control);
}

TEST_F(ControlFacts, CurrentPropertiesShowWhatTheHostReallySends) {
  // The init info's version 12.3 build 3000411 is the only one seen.
  HostSession host(AndroidHostInfo());
  FactsCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());

  // Before Open: the presets (the port 0) and "not connected" for the version range.
  LONG mode = 5, port = 5, colours = 5;
  auto* core = control.Core();
  EXPECT_EQ(core->get_CurrentGraphicsMode(&mode), S_OK);
  EXPECT_EQ(core->get_CurrentPortNumber(&port), S_OK);
  EXPECT_EQ(mode, -1);
  EXPECT_EQ(port, 0);
  LONG v[4] = {7, 7, 7, 7};
  EXPECT_EQ(core->CurrentHostVersionRange(&v[0], &v[1], &v[2], &v[3]), static_cast<HRESULT>(0x800708CA));
  EXPECT_EQ((std::vector<LONG>(v, v + 4)), (std::vector<LONG>{0, 0, -1, -1}));
  EXPECT_EQ(core->CurrentHostVersionRange(nullptr, &v[1], &v[2], &v[3]), E_INVALIDARG);

  OpenControl(control);
  QRavix::X::Networker& driver = control.GetNetworker();
  {
    std::lock_guard<std::recursive_mutex> hold(driver.m_Lock);
    driver.m_Props.PortNumber = 5405;
    driver.m_Props.HostAddress = u"10.0.0.7";
    driver.m_Props.GraphicsMaxColors = 2;
  }
  struct Case {
    const char* what;
    bool session;
    LONG asked;   // GraphicsMode of the properties
    DWORD actual;  // what the Host really sends
    LONG mode, colours;
  };
  const Case cases[] = {
      {"no session", false, 0, 0, -1, -1},
      {"the Host has not chosen yet", true, 0, 0, -1, -1},
      {"automatic, bitmap screen", true, 0, 1, 1, 2},
      {"automatic, drawing commands", true, 0, 2, 0, -1},
      {"drawing commands asked, bitmap sent", true, 2, 1, 2, 2},
      {"bitmap asked, drawing commands sent", true, 1, 2, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::recursive_mutex> hold(driver.m_Lock);
      driver.m_Props.GraphicsMode = c.asked;
    }
    host.session.SetGraphicsModeActual(c.actual);
    driver.m_pSession = c.session ? &host.session : nullptr;
    EXPECT_EQ(core->get_CurrentGraphicsMode(&mode), S_OK);
    EXPECT_EQ(core->get_CurrentGraphicsMaxColors(&colours), S_OK);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(colours, c.colours);
    EXPECT_EQ(core->get_CurrentPortNumber(&port), S_OK);
    EXPECT_EQ(port, 5405);
    BSTR address = nullptr;
    EXPECT_EQ(core->get_CurrentHostAddress(&address), S_OK);
    EXPECT_EQ(pgr::com::BstrView(address), u"10.0.0.7");
    SysFreeString(address);
  }

  // The version range comes from the session; without one from the properties.
  driver.m_pSession = &host.session;
  EXPECT_EQ(core->CurrentHostVersionRange(&v[0], &v[1], &v[2], &v[3]), S_OK);
  EXPECT_EQ((std::vector<LONG>(v, v + 4)), (std::vector<LONG>{0x000C0003, 0x0BB8019B, 0x000C0003, 0x0BB8019B}));
  driver.m_pSession = nullptr;
  EXPECT_EQ(core->CurrentHostVersionRange(&v[0], &v[1], &v[2], &v[3]), S_OK);
  EXPECT_EQ((std::vector<LONG>(v, v + 4)), (std::vector<LONG>{0, 0, -1, -1}));
  CloseControl(control);
}

TEST_F(ControlFacts, CacheAndEncryptionAnswersWithoutARunningSession) {
  HostSession host(AndroidHostInfo());
  host.session.SetBandwidthOffer(8u << 20, true, 3);
  FactsCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  OpenControl(control);
  QRavix::X::Networker& driver = control.GetNetworker();
  auto* core = control.Core();
  LONG value = 0;

  struct CacheCase {
    const char* what;
    bool session;
    std::int32_t own, driver;
    LONG kb;
  };
  const CacheCase caches[] = {
      {"no session", false, 0, st::kIdle, -1},
      {"running", true, 9, st::kRcRunning, 8192},
      {"stopped", true, 9, st::kRcStopped, -1},
      {"not cleared to go", true, 8, st::kRcRunning, -1},
  };
  for (const CacheCase& c : caches) {
    SCOPED_TRACE(c.what);
    host.session.SetStatusTo(c.own);
    driver.m_pSession = c.session ? &host.session : nullptr;
    driver.SetSessionStatus(c.driver);
    EXPECT_EQ(core->get_CurrentCacheSize(&value), S_OK);
    EXPECT_EQ(value, c.kb);
  }

  // Without a session, or while it is not open or ending, the encryption is unknown, and
  // the trace says why.
  driver.m_pSession = nullptr;
  driver.SetSessionStatus(st::kIdle);
  EXPECT_EQ(core->get_CurrentEncryption(&value), S_OK);
  EXPECT_EQ(value, -1);
  driver.m_pSession = &host.session;
  for (std::int32_t own : {0, 1, 1036}) {
    host.session.SetStatusTo(own);
    EXPECT_EQ(core->get_CurrentEncryption(&value), S_OK);
    EXPECT_EQ(value, -1) << own;
  }
  driver.m_pSession = nullptr;
  const std::vector<std::string> traces = control.Traces();
  auto count = [&traces](const char* text) {
    int n = 0;
    for (const std::string& t : traces) n += t.find(text) != std::string::npos ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count("GetCurrentEncryption(): No Session! "), 1);
  EXPECT_EQ(count("GetCurrentEncryption(): No QTL2 Session! "), 3);
  CloseControl(control);
}

TEST_F(ControlFacts, HostScreenSizeIsWhatTheSessionLastReported) {
  FactsCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  auto* core = control.Core();
  LONG width = 0, height = 0;
  // Not open, and open before any report: the preset.
  EXPECT_EQ(core->get_HostScreenWidth(&width), S_OK);
  EXPECT_EQ(width, -1);
  OpenControl(control);
  EXPECT_EQ(core->get_HostScreenWidth(&width), S_OK);
  EXPECT_EQ(core->get_HostScreenHeight(&height), S_OK);
  EXPECT_EQ(width, -1);
  EXPECT_EQ(height, -1);
  control.Root().OnHostScreenSizeInfo(1920, 1080);
  EXPECT_EQ(core->get_HostScreenWidth(&width), S_OK);
  EXPECT_EQ(core->get_HostScreenHeight(&height), S_OK);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  CloseControl(control);
  EXPECT_EQ(core->get_HostScreenWidth(&width), S_OK);
  EXPECT_EQ(width, -1) << "closed: the preset";
}

TEST(DriverFacts, EncryptionTypesProfilesAndTheirTexts) {
  using N = QRavix::X::Networker;
  struct Case {
    BYTE type;
    LONG level;
  };
  const Case types[] = {{0, 0}, {1, -1}, {2, 1}, {3, 2}, {7, 6}, {8, 255}, {200, 255}, {255, 255}};
  for (const Case& c : types) EXPECT_EQ(N::EncryptionLevelOfType(c.type), c.level) << int{c.type};

  const std::pair<LONG, const char16_t*> levels[] = {
      {-1, u"Error"}, {0, u"Classic"}, {1, u"No encryption"}, {2, u"Data integrity"},
      {3, u"Keyboard"}, {4, u"Data integrity and keyboard"}, {5, u"High"}, {6, u"Very high"},
      {7, u"Unknown/Changing"}, {255, u"Unknown/Changing"}, {-2, u"Unknown/Changing"}};
  for (const auto& [level, text] : levels) EXPECT_EQ(N::GetEncryptionText(level), text) << level;
  const std::pair<LONG, const char16_t*> profiles[] = {
      {0, u"LAN (TCP)"}, {1, u"HTTP"}, {2, u"UDP"}, {3, u"Nimbara"}, {4, u""}, {-1, u""}};
  for (const auto& [profile, text] : profiles) EXPECT_EQ(N::GetProfileText(profile), text) << profile;
}

TEST_F(ControlFacts, NacValuesComeFromThePropertiesInEffect) {
  FactsCtrl control;
  QRavix::X::Networker& driver = control.GetNetworker();
  // Without an application the driver answers at once: the mode "off" does not read as
  // the 1 of a request that could not be run.
  driver.m_SmartCard.mode = QRavix::SmartCardRedirectMode_Off;
  EXPECT_EQ(driver.GetSmartCardRedirectMode(), QRavix::SmartCardRedirectMode_Off);
  QRavix::ConnectionProperties current;
  EXPECT_EQ(driver.GetCurrentProperties(&current), 0u);
  EXPECT_EQ(current.GraphicsMode, -1) << "no session";
  driver.m_Props.NimbaraCredentialsAccount = u"acct";
  driver.m_Props.NimbaraSessionId = u"sid-1";
  driver.m_Props.NimbaraProvidedTicket = std::nullopt;
  QRavix::X::Networker::NacValues values;
  EXPECT_EQ(driver.GetNacValues(&values), 0u);
  EXPECT_EQ(values.account, u"acct");
  EXPECT_EQ(values.sessionId, u"sid-1");
  EXPECT_EQ(values.nameQualifier, u"HST");
  EXPECT_FALSE(values.ticket.has_value());
  EXPECT_EQ(values.address, driver.m_Props.NimbaraAddress);
  EXPECT_NE(driver.GetNacValues(nullptr), 0u);
}

// ---- smart cards without a reader ----

class SmartCardEvents final : public QRavix::UI::SubscriberBase {
 public:
  void OnSmartCardEnumerateReaders(const WCHAR* id, VARIANT_BOOL last) override {
    seen.push_back("Enumerate '" + std::string(id == nullptr ? "null" : std::u16string(id).empty() ? "" : "x") +
                   "' " + std::to_string(last));
  }
  void OnSmartCardRedirectionImpossible(LONG reason) override {
    seen.push_back("Impossible " + std::to_string(reason));
  }
  std::vector<std::string> seen;
};

TEST_F(ControlFacts, SmartCardRequestsFollowTheRedirectionRules) {
  // No smart-card service: the enumeration fails, and nothing reaches a real reader. The
  // program's smart-card socket is its private one, where no reader test runs now.
  ASSERT_TRUE(pgr::test::kVirtualCardSocketNamed);
  HostSession host(AndroidHostInfo());
  FactsCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  auto* core = control.Core();
  // The settings are kept before Open and reach the driver with it.
  EXPECT_EQ(core->put_SmartCardRedirectMode(1), S_OK);
  BSTR reader = SysAllocString(u"Reader A");
  EXPECT_EQ(core->put_SmartCardRedirectReaderId(reader), S_OK);
  SysFreeString(reader);
  OpenControl(control);
  SmartCardEvents events;
  control.Chain().LateSet().Subscribe(&events);
  QRavix::X::Networker& driver = control.GetNetworker();
  EXPECT_EQ(driver.GetSmartCardRedirectMode(), 1);
  std::u16string id;
  EXPECT_EQ(driver.GetSmartCardRedirectReaderId(&id), 0u);
  EXPECT_EQ(id, u"Reader A");

  // A put while open is posted to the driver and read back from it; an unknown mode
  // switches redirection off.
  EXPECT_EQ(core->put_SmartCardRedirectMode(9), S_OK);
  EXPECT_EQ(driver.GetSmartCardRedirectMode(), 0);
  LONG mode = -1;
  EXPECT_EQ(core->get_SmartCardRedirectMode(&mode), S_OK);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(core->put_SmartCardRedirectMode(1), S_OK);

  LONG result = -1;
  EXPECT_EQ(core->EnumerateSmartCardReaders(&result), S_OK);
  EXPECT_EQ(result, 1);

  // Nothing runs: starting, stopping, unwatching and watching are refused.
  auto refusedAll = [&](const char* why) {
    SCOPED_TRACE(why);
    using Core = QRavix::ISabrinCore20;
    for (auto member : {&Core::StartSmartCardRedirection, &Core::StopSmartCardRedirection,
                        &Core::UnwatchSmartCardReader, &Core::WatchSmartCardReader}) {
      result = -1;
      EXPECT_EQ((core->*member)(&result), S_OK);
      EXPECT_EQ(result, 4098);
    }
  };
  refusedAll("no session");

  // Remote control runs with a Host that offers no smart cards: a watch is not available.
  host.session.SetStatusTo(9);
  driver.m_pSession = &host.session;
  driver.SetSessionStatus(st::kRcRunning);
  EXPECT_EQ(core->WatchSmartCardReader(&result), S_OK);
  EXPECT_EQ(result, 4103);
  // Outside the manual mode the container's requests are refused whatever the session.
  EXPECT_EQ(core->put_SmartCardRedirectMode(2), S_OK);
  refusedAll("automatic mode");
  pgr::ui::PumpMessages();
  EXPECT_TRUE(events.seen.empty());
  control.Chain().LateSet().Unsubscribe(&events);
  driver.m_pSession = nullptr;
  driver.SetSessionStatus(st::kIdle);
  CloseControl(control);
}

}  // namespace
