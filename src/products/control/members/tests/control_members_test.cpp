// The session-control, control-state, login and support-log members as a container calls
// them through the control's face: the checks each makes before the session driver is
// asked, what reaches the driver (engine kind, strings, properties), and how the driver's
// answers come back. A test control stands in for the driver's side.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/ui/qfm_window.h"
#include "lib/session/rm_bridge.h"
#include "lib/skins/skin_view.h"
#include "platform/sys/file_mapping.h"
#include "platform/sys/folders.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/kx_window_x.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/tests/control_app_fixture.h"
#include "products/control/tests/control_test_helpers.h"
#include "products/control/ui/string_table.h"
#include "support/test_env.h"

namespace {

using pgr::control_test::Strings;

namespace fs = std::filesystem;
using Request = CQRavixCtrl::DriverRequest;

class MembersRavix : public KxAppRavix {
 public:
  ~MembersRavix() override { ClearLists(); }
  DWORD ApplyEncryptionLevels() override { return 0; }
};

// What reached the driver: the request, its value, its strings and a copy of its record.
struct SeenRequest {
  Request request;
  DWORD value;
  std::vector<std::u16string> texts;
  std::optional<QRavix::ConnectionProperties> properties;
};

// A control whose driver records every request and answers `answer` (`status` for the
// status), and whose site policy says `allowed` to every level.
class MembersCtrl : public CQRavixCtrl {
 public:
  DWORD CallDriver(const DriverCall& call) override {
    if (call.request == Request::Status) return static_cast<DWORD>(status);
    SeenRequest seen{call.request, call.value, call.texts, std::nullopt};
    if (call.properties != nullptr) seen.properties = *call.properties;
    seenCalls.push_back(std::move(seen));
    return answer;
  }
  bool AllowSafetyLevel(QRavix::SafetyLevel) override { return allowed; }
  bool DriverElevationBits(DWORD* bits, LONG* error) override {
    *bits = elevationBits.value_or(0);
    *error = elevationBits ? hostError : 2250;
    return elevationBits.has_value();
  }
  QRavix::ISabrinCore20* Core() { return Face().Core(); }

  std::vector<SeenRequest> seenCalls;
  DWORD answer = 0;
  std::int32_t status = 0;
  bool allowed = true;
  std::optional<DWORD> elevationBits;  // none: no running remote-control session
  LONG hostError = 0;
};

BSTR B(const char16_t* text) { return text == nullptr ? nullptr : SysAllocString(text); }

using ControlMembers = pgr::control_test::GuiControlTest<MembersRavix>;

// ---- beginning and ending sessions ----

TEST_F(ControlMembers, SessionTypesReachTheDriverAsEngineKindsAndOthersAreRefused) {
  struct Case {
    LONG type;
    std::optional<DWORD> kind;  // none: refused with 4097, nothing asked
    const char* valueName;
  };
  const Case cases[] = {
      {1, 53, "stype_rc"}, {2, 54, "stype_qfm"},   {3, 52, "stype_rm"},
      {4, 55, "stype_chat"}, {5, 65, "stype_notgh"}, {0, std::nullopt, nullptr},
      {6, std::nullopt, nullptr}, {-1, std::nullopt, nullptr}, {53, std::nullopt, nullptr},
  };
  MembersCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  OpenControl(control);
  control.answer = 7;  // whatever the driver answers is the result
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    DWORD kind = 0;
    const char* valueName = nullptr;
    EXPECT_EQ(CQRavixCtrl::SessionKindOf(c.type, &kind, &valueName), c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(kind, *c.kind);
      EXPECT_STREQ(valueName, c.valueName);
    }
    const LONG expected = c.kind ? 7 : QRavix::QGA_ERR_INVALID_PARAMETER;
    const Request requests[] = {Request::BeginSession, Request::EndSession};
    for (Request request : requests) {
      control.seenCalls.clear();
      LONG result = -1;
      const HRESULT hr = request == Request::BeginSession
                             ? control.Core()->BeginSession(c.type, &result)
                             : control.Core()->EndSession(c.type, &result);
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(result, expected);
      if (!c.kind) {
        EXPECT_TRUE(control.seenCalls.empty()) << "an unknown type starts nothing";
        continue;
      }
      ASSERT_EQ(control.seenCalls.size(), 1u);
      EXPECT_EQ(control.seenCalls[0].request, request);
      EXPECT_EQ(control.seenCalls[0].value, *c.kind);
      EXPECT_EQ(control.seenCalls[0].properties.has_value(), request == Request::BeginSession);
    }
  }
  CloseControl(control);
}

TEST_F(ControlMembers, BeforeOpenAndWhenRefusedNothingReachesTheDriver) {
  MembersCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  struct Case {
    const char* name;
    bool open;
    bool allowed;
    LONG type;
    LONG begin;  // BeginSession's result
    LONG end;    // EndSession's result (it has no level)
  };
  const Case cases[] = {
      {"not open", false, true, 1, QRavix::QGA_ERR_NOT_OPENED, QRavix::QGA_ERR_NOT_OPENED},
      {"not open, unknown type", false, true, 9, QRavix::QGA_ERR_NOT_OPENED,
       QRavix::QGA_ERR_NOT_OPENED},
      {"refused by the site", true, false, 1, QRavix::QGA_ERR_NOT_SAFE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.open) OpenControl(control);
    control.allowed = c.allowed;
    control.seenCalls.clear();
    LONG result = -1;
    EXPECT_EQ(control.Core()->BeginSession(c.type, &result), S_OK);
    EXPECT_EQ(result, c.begin);
    result = -1;
    EXPECT_EQ(control.BeginSessionChecked(c.type, &result), S_OK) << "the built-in pages' entry";
    EXPECT_EQ(result, c.begin);
    EXPECT_EQ(control.BeginSessionChecked(c.type, nullptr), E_POINTER);
    result = -1;
    EXPECT_EQ(control.Core()->EndSession(c.type, &result), S_OK);
    EXPECT_EQ(result, c.end);
    EXPECT_EQ(control.seenCalls.size(), c.end == 0 ? 1u : 0u);
    control.allowed = true;
    if (c.open) CloseControl(control);
  }
}

TEST_F(ControlMembers, BeginSessionHandsACopyWithTheAreaTheContainerChose) {
  MembersCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  OpenControl(control);
  control.NextConnection().HostAddress = u"first.example";
  LONG result = -1;
  // An area object as it was made: the record keeps its own area fields.
  ASSERT_EQ(control.Core()->BeginSession(1, &result), S_OK);
  ASSERT_EQ(control.seenCalls.size(), 1u);
  const QRavix::ConnectionProperties& untouched = *control.seenCalls[0].properties;
  EXPECT_EQ(untouched.HostAddress, u"first.example");
  EXPECT_EQ(untouched.HAMode, control.NextConnection().HAMode);
  EXPECT_EQ(untouched.HATop, control.NextConnection().HATop);

  ISabrinRcArea* area = control.AuxObjects().rcArea;
  ASSERT_EQ(area->put_Mode(1), S_OK);
  area->put_Top(10);
  area->put_Left(20);
  area->put_Width(300);
  area->put_Height(200);
  area->put_Monitor(1);
  control.seenCalls.clear();
  ASSERT_EQ(control.Core()->BeginSession(2, &result), S_OK);
  ASSERT_EQ(control.seenCalls.size(), 1u);
  const QRavix::ConnectionProperties& chosen = *control.seenCalls[0].properties;
  EXPECT_EQ(std::vector<LONG>({chosen.HAMode, chosen.HATop, chosen.HALeft, chosen.HAWidth,
                               chosen.HAHeight, chosen.HAMonitor}),
            std::vector<LONG>({1, 10, 20, 300, 200, 1}));
  EXPECT_EQ(control.NextConnection().HAWidth, 300) << "kept for later sessions";
  // The driver's copy does not follow later puts.
  control.NextConnection().HostAddress = u"second.example";
  EXPECT_EQ(chosen.HostAddress, u"first.example");
  CloseControl(control);
}

TEST_F(ControlMembers, StatusReadOutsFollowTheDriversInternalStatus) {
  MembersCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  OpenControl(control);
  struct Case {
    std::int32_t internal;
    LONG reported;
    bool connected;
  };
  const Case cases[] = {{0, 0, false}, {1, 1, false}, {2, 2, true}, {3, 3, true},
                        {4, 4, true},  {5, 5, true},  {6, 5, true}, {7, 5, true},
                        {8, 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.internal);
    control.status = c.internal;
    LONG status = -1;
    VARIANT_BOOL connected = 1;
    EXPECT_EQ(control.Core()->get_SessionStatus(&status), S_OK);
    EXPECT_EQ(status, c.reported);
    EXPECT_EQ(control.Core()->get_IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, c.connected ? VARIANT_TRUE : VARIANT_FALSE);
  }
  CloseControl(control);
  // Closed, IsConnected keeps its preset; SessionStatus still reads the driver.
  control.status = 6;
  VARIANT_BOOL connected = 1;
  EXPECT_EQ(control.Core()->get_IsConnected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);
}

// The members over the control's own driver, with no session behind it.
TEST_F(ControlMembers, TheRealDriverAnswersWithoutASession) {
  CQRavixCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  LONG result = -1;
  ASSERT_EQ(control.Open(&result), S_OK);
  ASSERT_EQ(result, 0);
  QRavix::ISabrinCore20* core = control.Face().Core();
  LONG status = -1;
  VARIANT_BOOL connected = VARIANT_TRUE;
  EXPECT_EQ(core->get_SessionStatus(&status), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(core->get_IsConnected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);
  Strings s;
  EXPECT_EQ(core->SendLoginPassword(s(u"pw"), &result), S_OK);
  EXPECT_EQ(result, 1) << "no session takes the login";
  LONG bits = -1;
  EXPECT_EQ(core->get_GetEleRequestStatusBits(&bits), S_OK);
  EXPECT_EQ(bits, 0);
  LONG error = -1;
  EXPECT_EQ(core->GetEleRequestStatusBitsErr(&error, &bits), static_cast<HRESULT>(0x800708CA));
  // The hosted-service strings go through the apply-properties request, which takes them
  // only into a running connection's record: without one nothing changes.
  QRavix::X::Networker& driver = control.GetNetworker();
  const auto tokenBefore = driver.m_Props.NimbaraAuthToken;
  const auto hostBefore = driver.m_Props.HostAddress;
  control.NextConnection().NimbaraAuthToken = u"token-after-begin";
  control.NextConnection().HostAddress = u"changed.example";
  EXPECT_EQ(core->SendLoginNAC(s(u"ticket"), s(u"c2VjcmV0"), &result), S_OK);
  EXPECT_EQ(result, 1) << "no session takes the login";
  {
    std::lock_guard hold(driver.m_Lock);
    EXPECT_EQ(driver.m_Props.NimbaraAuthToken, tokenBefore);
    EXPECT_EQ(driver.m_Props.HostAddress, hostBefore);
  }
  ASSERT_EQ(control.Close(&result), S_OK);
}

// ---- logins ----

TEST_F(ControlMembers, LoginsHandTheirStringsToTheDriverAndItsAnswerBack) {
  MembersCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  OpenControl(control);
  control.NextConnection().NimbaraAuthToken = u"token-set-after-begin";
  control.NextConnection().HostAddress = u"not.a.hosted.string";
  Strings s;
  using Texts = std::vector<std::u16string>;
  struct Case {
    const char* name;
    std::function<HRESULT(QRavix::ISabrinCore20*, LONG*)> call;
    Request request;
    Texts texts;
    bool appliesHostedStrings;
  };
  const std::vector<Case> cases = {
      {"password", [&](auto* c, LONG* r) { return c->SendLoginPassword(s(u"pw"), r); },
       Request::LoginPassword, {u"pw", u""}, false},
      {"password, null", [&](auto* c, LONG* r) { return c->SendLoginPassword(nullptr, r); },
       Request::LoginPassword, {u"", u""}, false},
      {"password 2FA",
       [&](auto* c, LONG* r) { return c->SendLoginPassword2FA(s(u"pw"), s(u"123456"), r); },
       Request::LoginPassword, {u"pw", u"123456"}, false},
      {"Pelgar",
       [&](auto* c, LONG* r) { return c->SendLoginPelgar(s(u"id"), s(u"pw"), nullptr, r); },
       Request::LoginKovra, {u"id", u"pw", u"", u""}, false},
      {"Pelgar 2FA",
       [&](auto* c, LONG* r) {
         return c->SendLoginPelgar2FA(s(u"id"), s(u"pw"), s(u"new"), s(u"99"), r);
       },
       Request::LoginKovra, {u"id", u"pw", u"new", u"99"}, false},
      {"Windows",
       [&](auto* c, LONG* r) { return c->SendLoginWindows(s(u"u"), s(u"d"), s(u"p"), r); },
       Request::LoginWindows, {u"u", u"d", u"p", u""}, false},
      {"Windows 2FA",
       [&](auto* c, LONG* r) {
         return c->SendLoginWindows2FA(s(u"u"), nullptr, s(u"p"), s(u"42"), r);
       },
       Request::LoginWindows, {u"u", u"", u"p", u"42"}, false},
      {"LDAP",
       [&](auto* c, LONG* r) { return c->SendLoginLdap(s(u"ldap"), s(u"u"), s(u"p"), r); },
       Request::LoginLdap, {u"ldap", u"u", u"p"}, false},
      {"RSA",
       [&](auto* c, LONG* r) {
         return c->SendLoginRsa(s(u"u"), s(u"pc"), s(u"p"), s(u"np"), r);
       },
       Request::LoginRsa, {u"u", u"pc", u"p", u"np"}, false},
      {"RSA PIN", [&](auto* c, LONG* r) { return c->SendLoginRsaPin(s(u"1234"), r); },
       Request::LoginRsaPin, {u"1234"}, false},
      {"cancel", [&](auto* c, LONG* r) { return c->CancelLogin(r); }, Request::CancelLogin,
       {}, false},
      {"NAC", [&](auto* c, LONG* r) { return c->SendLoginNAC(s(u"t"), s(u"sec"), r); },
       Request::LoginNac, {u"t", u"sec"}, true},
      {"NAC ticket", [&](auto* c, LONG* r) { return c->ProvideNacTicketAndSendLogin(r); },
       Request::ProvideNacTicket, {}, true},
  };
  control.answer = 4100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control.seenCalls.clear();
    LONG result = -1;
    EXPECT_EQ(c.call(control.Core(), &result), S_OK);
    EXPECT_EQ(result, 4100) << "the driver's answer is the result";
    ASSERT_EQ(control.seenCalls.size(), c.appliesHostedStrings ? 2u : 1u);
    const SeenRequest& login = control.seenCalls.back();
    EXPECT_EQ(login.request, c.request);
    EXPECT_EQ(login.texts, c.texts);
    if (c.appliesHostedStrings) {
      // The hosted-service strings set since BeginSession go first, and nothing else.
      const SeenRequest& apply = control.seenCalls.front();
      EXPECT_EQ(apply.request, Request::ApplyProperties);
      EXPECT_EQ(apply.value, 0x200000u);
      ASSERT_TRUE(apply.properties.has_value());
      EXPECT_EQ(apply.properties->NimbaraAuthToken, u"token-set-after-begin");
      EXPECT_EQ(apply.properties->NimbaraAddress, control.NextConnection().NimbaraAddress);
      EXPECT_NE(apply.properties->HostAddress, u"not.a.hosted.string");
    }
  }
  CloseControl(control);
}

TEST_F(ControlMembers, LoginsAnswerForAClosedControlAClosingOneAndTheCurrentUser) {
  MembersCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  Strings s;
  struct Case {
    const char* name;
    std::function<HRESULT(QRavix::ISabrinCore20*, LONG*)> call;
    LONG notOpen;
    std::optional<LONG> closing;  // none: the driver is asked while closing
  };
  const std::vector<Case> cases = {
      {"password", [&](auto* c, LONG* r) { return c->SendLoginPassword(s(u"pw"), r); }, 4099,
       4098},
      {"password 2FA",
       [&](auto* c, LONG* r) { return c->SendLoginPassword2FA(s(u"pw"), s(u"1"), r); }, 4099,
       4098},
      {"NAC", [&](auto* c, LONG* r) { return c->SendLoginNAC(s(u"t"), s(u"s"), r); }, 4099,
       4098},
      {"NAC ticket", [&](auto* c, LONG* r) { return c->ProvideNacTicketAndSendLogin(r); }, 4099,
       4098},
      {"Pelgar", [&](auto* c, LONG* r) { return c->SendLoginPelgar(s(u"i"), s(u"p"), s(u""), r); },
       1, std::nullopt},
      {"Windows",
       [&](auto* c, LONG* r) { return c->SendLoginWindows(s(u"u"), s(u"d"), s(u"p"), r); }, 4099,
       std::nullopt},
      {"LDAP", [&](auto* c, LONG* r) { return c->SendLoginLdap(s(u"l"), s(u"u"), s(u"p"), r); },
       4099, std::nullopt},
      {"cancel", [&](auto* c, LONG* r) { return c->CancelLogin(r); }, 4099, std::nullopt},
  };
  // Before Open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LONG result = -1;
    EXPECT_EQ(c.call(control.Core(), &result), S_OK);
    EXPECT_EQ(result, c.notOpen);
  }
  EXPECT_TRUE(control.seenCalls.empty());
  // While Close waits for the driver (a container answering its close events).
  OpenControl(control);
  bool ran = false;
  control.onRaised = [&](CQRavixCtrl&, const CQRavixCtrl::Raised& raised) {
    if (raised.name != "OnClosePre") return;
    ran = true;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      control.seenCalls.clear();
      LONG result = -1;
      EXPECT_EQ(c.call(control.Core(), &result), S_OK);
      if (c.closing) {
        EXPECT_EQ(result, *c.closing);
        EXPECT_TRUE(control.seenCalls.empty());
      } else {
        EXPECT_FALSE(control.seenCalls.empty());
      }
    }
  };
  CloseControl(control);
  control.onRaised = nullptr;
  EXPECT_TRUE(ran);
  // The current user's own logon is never handed to a Host, open or not.
  OpenControl(control);
  control.seenCalls.clear();
  for (bool twoFactor : {false, true}) {
    LONG result = -1;
    EXPECT_EQ(twoFactor ? control.Core()->SendCurrentUserLoginWindows2FA(s(u"1"), &result)
                        : control.Core()->SendCurrentUserLoginWindows(&result),
              S_OK);
    EXPECT_EQ(result, QRavix::QGA_ERR_NOT_AVAILABLE);
  }
  EXPECT_TRUE(control.seenCalls.empty());
  CloseControl(control);
}

TEST_F(ControlMembers, OneTimePasswordReadsBackAsTheCapabilityFlag) {
  MembersCtrl control;
  QRavix::ISabrinCore20* core = control.Core();
  for (VARIANT_BOOL put : {VARIANT_TRUE, VARIANT_FALSE, static_cast<VARIANT_BOOL>(1)}) {
    SCOPED_TRACE(put);
    EXPECT_EQ(core->put_UseOneTimePassword(put), S_OK);
    VARIANT_BOOL read = 7;
    EXPECT_EQ(core->get_UseOneTimePassword(&read), S_OK);
    EXPECT_EQ(read, put != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_EQ(control.useOneTimePassword, put != VARIANT_FALSE);
  }
}

// ---- elevation ----

TEST_F(ControlMembers, AnElevationLoginNeedsUserAndPasswordBeforeAnythingElse) {
  MembersCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  struct Case {
    const char* name;
    const char16_t* user;
    const char16_t* domain;
    const char16_t* password;
    bool open;
    bool allowed;
    LONG result;
    std::vector<std::u16string> sent;  // empty: nothing reached the driver
  };
  const std::vector<Case> cases = {
      {"no password, closed, from a page", u"admin", u"corp", u"", false, false, 4097, {}},
      {"null password", u"admin", u"corp", nullptr, true, true, 4097, {}},
      {"no user, from a page", nullptr, u"corp", u"pw", true, false, 4097, {}},
      {"refused by the site", u"admin", u"corp", u"pw", true, false, 4102, {}},
      {"not open", u"admin", u"corp", u"pw", false, true, 4099, {}},
      {"with a domain", u"admin", u"corp", u"pw", true, true, 0, {u"admin", u"corp", u"pw"}},
      {"without a domain", u"admin", nullptr, u"pw", true, true, 0, {u"admin", u"", u"pw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.open) OpenControl(control);
    control.allowed = c.allowed;
    control.seenCalls.clear();
    Strings s;
    LONG result = -1;
    EXPECT_EQ(control.Core()->SendLoginElevation(s(c.user), s(c.domain), s(c.password), &result),
              S_OK);
    EXPECT_EQ(result, c.result);
    if (c.sent.empty()) {
      EXPECT_TRUE(control.seenCalls.empty());
    } else {
      ASSERT_EQ(control.seenCalls.size(), 1u);
      EXPECT_EQ(control.seenCalls[0].request, Request::ElevationLogin);
      EXPECT_EQ(control.seenCalls[0].texts, c.sent);
    }
    control.allowed = true;
    if (c.open) CloseControl(control);
  }
  // The request itself: the wrapper's level and open test, then the driver.
  LONG result = -1;
  EXPECT_EQ(control.Core()->SendRequestElevation(&result), S_OK);
  EXPECT_EQ(result, 4099);
  OpenControl(control);
  control.allowed = false;
  EXPECT_EQ(control.Core()->SendRequestElevation(&result), S_OK);
  EXPECT_EQ(result, 4102);
  control.allowed = true;
  control.answer = 4103;
  control.seenCalls.clear();
  EXPECT_EQ(control.Core()->SendRequestElevation(&result), S_OK);
  EXPECT_EQ(result, 4103);
  ASSERT_EQ(control.seenCalls.size(), 1u);
  EXPECT_EQ(control.seenCalls[0].request, Request::ElevationRequest);
  CloseControl(control);
}

TEST_F(ControlMembers, ElevationBitsCarryTheHostsErrorAsAFailingResult) {
  MembersCtrl control;
  struct Case {
    const char* name;
    std::optional<DWORD> bits;
    LONG hostError;
    LONG value;         // what the getter writes
    HRESULT getterHr;   // and returns
    HRESULT withErrHr;  // GetEleRequestStatusBitsErr's answer
  };
  const Case cases[] = {
      {"no session", std::nullopt, 0, 0, S_OK, static_cast<HRESULT>(0x800708CA)},
      {"may ask, Host prompts", 5, 0, 5, S_OK, S_OK},
      {"failed, access denied", 17, 5, 17, static_cast<HRESULT>(0x80070005), S_OK},
      {"bad login, an error beyond the system's", 64 | 3, 40000, 67, E_FAIL, S_OK},
      {"not admin, an HRESULT already", 32 | 1, static_cast<LONG>(0x80004005), 33,
       static_cast<HRESULT>(0x80004005), S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control.elevationBits = c.bits;
    control.hostError = c.hostError;
    LONG value = -1;
    EXPECT_EQ(control.Core()->get_GetEleRequestStatusBits(&value), c.getterHr);
    EXPECT_EQ(value, c.value);
    LONG error = -1;
    LONG bits = -1;
    EXPECT_EQ(control.Core()->GetEleRequestStatusBitsErr(&error, &bits), c.withErrHr);
    if (c.bits) {
      EXPECT_EQ(bits, static_cast<LONG>(*c.bits));
      EXPECT_EQ(error, c.hostError);
    }
  }
  LONG bits = 0;
  EXPECT_EQ(control.Core()->GetEleRequestStatusBitsErr(nullptr, &bits), E_POINTER);
}

// ---- control-wide settings ----

TEST_F(ControlMembers, LanguageReachesTheFileManagerAndTheConsoleOnlyWhenSpoken) {
  MembersCtrl control;
  QRavix::ISabrinCore20* core = control.Core();
  struct Case {
    LONG put;
    LONG inEffect;
  };
  // 1081 (Hindi) has no texts: the language in effect stays.
  const Case cases[] = {{1031, 1031}, {1081, 1031}, {1036, 1036}, {1033, 1033}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.put);
    EXPECT_EQ(core->put_Language(c.put), S_OK);
    LONG language = 0;
    EXPECT_EQ(core->get_Language(&language), S_OK);
    EXPECT_EQ(language, c.inEffect);
    EXPECT_EQ(QfmRequestedLanguage(), static_cast<std::uint16_t>(c.inEffect));
    EXPECT_EQ(RmConsoleLanguage(), c.inEffect);
  }
}

TEST_F(ControlMembers, CustomStringsReplaceKnownTextsOnly) {
  MembersCtrl control;
  QRavix::UI::StringTable& table = QRavix::UI::StringTable::Instance();
  // Custom texts stay for the process: a text no other test reads (the connect dialog's
  // ticket check).
  constexpr LONG kKnown = 2085;
  std::u16string before;
  ASSERT_TRUE(table.Load(kKnown, &before));
  struct Case {
    LONG id;
    const char16_t* text;
    LONG result;
    std::u16string expected;  // the text the table then holds
  };
  const Case cases[] = {{kKnown, u"Eigener Text", 0, u"Eigener Text"},
                        {kKnown, nullptr, 0, u""},
                        {99999, u"nobody asks for this", 1, u""},
                        {-5, u"negative", 1, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    BSTR text = B(c.text);
    LONG result = -1;
    EXPECT_EQ(control.Core()->SetCustomString(c.id, text, &result), S_OK);
    SysFreeString(text);
    EXPECT_EQ(result, c.result);
    std::u16string now;
    EXPECT_EQ(c.id >= 0 && table.Load(static_cast<std::uint32_t>(c.id), &now), c.result == 0);
    EXPECT_EQ(now, c.expected);
  }
}

TEST_F(ControlMembers, BackgroundColorStartsUnsetAndRepaintsAtOnce) {
  MembersCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  LONG colour = 0;
  EXPECT_EQ(control.Core()->get_BackgroundColor(&colour), S_OK);
  EXPECT_EQ(colour, -1);
  EXPECT_EQ(control.Core()->put_BackgroundColor(0x00FF8000), S_OK);
  EXPECT_EQ(control.Core()->get_BackgroundColor(&colour), S_OK);
  EXPECT_EQ(colour, 0x00FF8000);
  RECT pending{};
  EXPECT_FALSE(GetUpdateRect(control.window, &pending, FALSE)) << "painted already";
}

TEST(WebSafeInstallPath, OnlyTheDownloadFolderAndBelowCount) {
  const std::u16string folder = u"/home/u/.config/pelgar/Downloaded Program Files";
  struct Case {
    const char16_t* module;
    bool inside;
  };
  const Case cases[] = {
      {u"/home/u/.config/pelgar/Downloaded Program Files/Sabrel.so", true},
      {u"/home/u/.config/pelgar/downloaded program FILES/Sabrel.so", true},
      {u"/home/u/.config/pelgar/Downloaded Program Files/sub/Sabrel.so", true},
      {u"/home/u/.config/pelgar/Downloaded Program Files2/Sabrel.so", false},
      {u"/home/u/.config/pelgar/Downloaded Program Files", false},
      {u"/usr/lib/pelgar/Sabrel.so", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module, c.module + std::char_traits<char16_t>::length(c.module)));
    EXPECT_EQ(CQRavixCtrl::IsPathInFolder(c.module, folder), c.inside);
    EXPECT_EQ(CQRavixCtrl::IsPathInFolder(c.module, folder + u"/"), c.inside);
  }
  EXPECT_FALSE(CQRavixCtrl::IsPathInFolder(u"/x", u""));
  // The test program is no download.
  MembersCtrl control;
  VARIANT_BOOL safe = VARIANT_TRUE;
  EXPECT_EQ(control.Core()->get_IsWebSafeInstallPath(&safe), S_OK);
  EXPECT_EQ(safe, VARIANT_FALSE);
}

TEST_F(ControlMembers, VersionIsFourNumbersInAFreshStringEachTime) {
  MembersCtrl control;
  BSTR first = nullptr;
  BSTR second = nullptr;
  ASSERT_EQ(control.Core()->get_Version(&first), S_OK);
  ASSERT_EQ(control.Core()->get_Version(&second), S_OK);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second) << "the caller frees each";
  const std::u16string text(first, SysStringLen(first));
  EXPECT_EQ(text, std::u16string(second, SysStringLen(second)));
  int dots = 0;
  bool digitsOnly = !text.empty() && text.front() != u'.' && text.back() != u'.';
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'.') {
      ++dots;
      digitsOnly = digitsOnly && text[i - 1] != u'.';
    } else {
      digitsOnly = digitsOnly && text[i] >= u'0' && text[i] <= u'9';
    }
  }
  EXPECT_EQ(dots, 3);
  EXPECT_TRUE(digitsOnly);
  SysFreeString(first);
  SysFreeString(second);
}

TEST_F(ControlMembers, ControlSizeIsTheRemoteViewsDrawingArea) {
  MembersCtrl control;
  LONG width = -1;
  LONG height = -1;
  EXPECT_EQ(control.Core()->get_ControlWidth(&width), S_OK);
  EXPECT_EQ(width, 0) << "no window, no area";
  control.window = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 200, 120, nullptr,
                                   nullptr, nullptr, nullptr);
  ASSERT_NE(control.window, nullptr);
  KxSkinView skin;
  struct Case {
    KxSkinView* skin;
    int dx, dy;
  };
  for (const Case& c : {Case{nullptr, 0, 0}, Case{&skin, 10, 20}, Case{&skin, 0, 7}}) {
    SCOPED_TRACE(c.dx * 100 + c.dy);
    skin.SetWindowOffset(c.dx, c.dy);
    control.skin = c.skin;
    // What the session's drawing window measures.
    KxWindowX view(&control);
    RECT area{};
    ASSERT_TRUE(view.GetClientRect(&area));
    EXPECT_EQ(control.Core()->get_ControlWidth(&width), S_OK);
    EXPECT_EQ(control.Core()->get_ControlHeight(&height), S_OK);
    EXPECT_EQ(width, area.right - area.left);
    EXPECT_EQ(height, area.bottom - area.top);
    EXPECT_EQ(width, 200 - c.dx);
  }
  control.skin = nullptr;
  DestroyWindow(std::exchange(control.window, nullptr));
}

// ---- the support log ----

class SupportLog : public ControlMembers {
 protected:
  void SetUp() override {
    ControlMembers::SetUp();
    for (const char16_t* name : {kQtlLogLocalName, kQtlLogGlobalName}) {
      std::remove(pgr::sys::MappingFilePath(name).c_str());
    }
    pgr::test::WriteFile(pgr::sys::ProductFolder(pgr::sys::Folder::Config) / "Pelgar.INI",
                         "[QTL]\nQTLLOGKB=16\n");
    OsIniSetPathA(nullptr);
    Q3HlpGlobalsOpen();
    folder_ = pgr::test::TestHome() / "support";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    while (Q3HlpGlobalsStage() != kQ3HlpStageNone) Q3HlpGlobalsClose();
    ControlMembers::TearDown();
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  HRESULT Save(MembersCtrl& control, const fs::path& path, const char16_t* lines) {
    const std::u16string name = path.u16string();
    BSTR file = SysAllocString(name.c_str());
    BSTR text = B(lines);
    const HRESULT hr = control.Core()->SaveSupportLog(file, text);
    SysFreeString(file);
    SysFreeString(text);
    return hr;
  }
  fs::path folder_;
};

TEST_F(SupportLog, TheLinesAreSavedLiterallyAndAFailedSaveIsAnError) {
  MembersCtrl control;
  const fs::path saved = folder_ / "support.log";
  ASSERT_EQ(Save(control, saved, u"\r\nuser note %s %n %d 100%"), S_OK);
  EXPECT_NE(Read(saved).find("user note %s %n %d 100%"), std::string::npos) << Read(saved);
  struct stat info {};
  ASSERT_EQ(stat(saved.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Saved again to the same name: replaced.
  ASSERT_EQ(Save(control, saved, u"\r\nsecond save"), S_OK);
  EXPECT_NE(Read(saved).find("second save"), std::string::npos);

  const fs::path other = folder_ / "other.txt";
  pgr::test::WriteFile(other, "untouched");
  const fs::path link = folder_ / "link.log";
  ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
  const fs::path fifo = folder_ / "fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  struct Case {
    const char* name;
    fs::path path;
    HRESULT hr;
  };
  const Case cases[] = {{"a link", link, E_FAIL},
                        {"a FIFO", fifo, E_FAIL},
                        {"a missing folder", folder_ / "no" / "such.log", E_FAIL},
                        {"a folder", folder_, E_FAIL},
                        {"an empty name", fs::path(), E_INVALIDARG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Save(control, c.path, u"\r\nline"), c.hr);
  }
  EXPECT_EQ(Read(other), "untouched");
  BSTR none = nullptr;
  EXPECT_EQ(control.Core()->SaveSupportLog(none, none), E_INVALIDARG);

  // A page may not have the log written anywhere: refused before anything is written.
  control.allowed = false;
  const fs::path refused = folder_ / "refused.log";
  EXPECT_EQ(Save(control, refused, u"\r\nfrom a page"), E_ACCESSDENIED);
  EXPECT_FALSE(fs::exists(refused));
  std::uint32_t size = 0;
  const std::uint8_t* view = QtlLogGetBuffer(&size);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), size).find("from a page"),
            std::string::npos);
}

TEST_F(SupportLog, ASavedLogKeepsOtherUsersOut) {
  MembersCtrl control;
  const fs::path saved = folder_ / "private.log";
  ASSERT_EQ(Save(control, saved, u"\r\nprivate"), S_OK);
  for (const fs::path& f : {pgr::test::TestHome(), folder_}) chmod(f.c_str(), 0755);
  EXPECT_EQ(pgr::test::RunAsUnprivileged(
                [&] { return open(saved.c_str(), O_RDONLY) < 0 ? 0 : 1; }),
            0);
}

}  // namespace
