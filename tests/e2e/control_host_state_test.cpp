// The Host's state as the Guest's remote-control window hears of it, end to end: the Host's
// UAC bits, its user's state (locked, logged on) and a second monitor reach a running
// control as its events, and the requests a user makes on them (elevation with and
// without credentials, Ctrl-Alt-Del, a monitor of its own, locking the Host's keyboard and
// mouse, suspending further connections, blanking the screen) reach the Host whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control_running_e2e.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

namespace pgr::e2e {
namespace {

inline constexpr char kElevationPassword[] = "Adm1n-Pass";

class ControlHostStateE2e : public RunningControlE2e {
 protected:
  ControlHostStateE2e() : RunningControlE2e("control-host-state-e2e") {}

  // The Host: Windows 10, two monitors from the start (the first one primary), the
  // password login, then `steps`, then the Guest's hang-up.
  ::testing::AssertionResult StartStateHost(const std::string& steps) {
    std::string first;
    if (host_.Start(std::string("role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTS\nsecret @pw ") +
                        kRunningPassword + "\nsecret @adm " + kElevationPassword +
                        "\nset timeout ms=60000\n"
                        "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
                        "expect guestinit type=6\nexpect crypt keyed=1\n"
                        "send initinfo features=0x840048A0 ex=0x80001000 ex2=0x80000000 monitors=2 primary=1\n"
                        "expect checkpw password=@pw\nsend pwanswer result=0\n" +
                        steps + "expect hangup\n",
                    &first)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << first;
  }
  // The values of every `name` event raised so far, in order.
  std::vector<std::vector<std::int64_t>> Values(const std::string& name) {
    std::vector<std::vector<std::int64_t>> all;
    for (const auto& e : control_.RaisedEvents()) {
      if (e.name == name) all.push_back(e.values);
    }
    return all;
  }
  // Whether the bits' state part (the low seven bits; the word carries the session's own
  // marks above them) was `bits` in some UAC event.
  bool SeenUac(std::int64_t bits) {
    for (const auto& v : Values("OnHostUACBitsChanged")) {
      if (!v.empty() && (v[0] & 0x7F) == bits) return true;
    }
    return false;
  }
  std::string Events() {
    std::string out;
    for (const auto& e : control_.RaisedEvents()) {
      out += "  " + e.name;
      for (const auto v : e.values) out += " " + std::to_string(v);
      out += "\n";
    }
    return out + host_.Transcript();
  }
};

// Elevation: the Host says it is possible without credentials, the Guest asks for it; then
// that it needs credentials, the Guest logs in with them; then that the session is
// elevated. Each change of the bits is an event of the control.
TEST_F(ControlHostStateE2e, UacBitsArriveAndTheElevationRequestsReachTheHost) {
  ASSERT_TRUE(StartStateHost("send hoststatus elevation=1\n"
                             "expect rcinput until=0x60 elevations=1 elevlogins=0\n"
                             "send hoststatus elevation=3\n"
                             "expect rcinput until=0x60 elevations=1 elevlogins=1 elevuser=admin "
                             "elevdomain=HOSTDOM elevpassword=@adm\n"
                             "send hoststatus elevation=2\n"));
  ASSERT_NO_FATAL_FAILURE(Connect());
  QRavix::ISabrinCore20* core = control_.Face().Core();
  LONG result = -1;
  ASSERT_TRUE(Pump([&] { return SeenUac(1); })) << Events();
  LONG bits = -1;
  ASSERT_EQ(core->get_GetEleRequestStatusBits(&bits), S_OK);
  EXPECT_EQ(bits & 0x7F, 1);
  ASSERT_EQ(core->SendRequestElevation(&result), S_OK);
  EXPECT_EQ(result, 0);

  ASSERT_TRUE(Pump([&] { return SeenUac(3); })) << Events();
  BSTR user = SysAllocString(u"admin");
  BSTR domain = SysAllocString(u"HOSTDOM");
  const std::string pw = kElevationPassword;
  BSTR password = SysAllocString(std::u16string(pw.begin(), pw.end()).c_str());
  EXPECT_EQ(core->SendLoginElevation(user, domain, password, &result), S_OK);
  SysFreeString(user);
  SysFreeString(domain);
  SysFreeString(password);

  ASSERT_TRUE(Pump([&] { return SeenUac(2); })) << Events();
  ASSERT_EQ(core->get_GetEleRequestStatusBits(&bits), S_OK);
  EXPECT_EQ(bits, 2) << "elevated";
  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
}

// The user's state: locked (the Guest answers with Ctrl-Alt-Del), then logged on; a second
// monitor is announced, the Guest picks it for its view; then the keyboard lock, the guard
// against further connections and the blank screen (the driver is there already) go to the
// Host in turn.
TEST_F(ControlHostStateE2e, UserStateAndMonitorsArriveAndTheRequestsOnThemReachTheHost) {
  ASSERT_TRUE(StartStateHost("send hoststatus userstate=1 login=alice domain=HOSTDOM\n"
                             "expect rcinput until=0x3F keys=2AAA1D3853D3B89D held=0\n"
                             "send hoststatus userstate=2 login=alice domain=HOSTDOM\n"
                             "send hoststatus monitors=2 current=1\n"
                             "expect rccontrol area=2 monitor=2 skip\n"
                             "expect rcinput until=0x0B kblock=1\n"
                             "expect rccontrol format=3 guard=1 skip\n"
                             "expect rcinput until=0x52\n"
                             "send blankanswer command=83 value=0\n"
                             "expect rcinput until=0x05 blank=1\n"
                             "send blankanswer command=85 value=0\n"));
  ASSERT_NO_FATAL_FAILURE(Connect());
  AnswerBoxes(kIdYes);
  QRavix::ISabrinCore20* core = control_.Face().Core();
  LONG result = -1;
  const auto userStates = [&] {
    std::vector<std::int64_t> states;
    for (const auto& e : control_.RaisedEvents()) {
      if (e.name != "OnHostUserStateChanged") continue;
      states.push_back(e.values.at(0));
      EXPECT_EQ(e.texts, (std::vector<std::u16string>{u"alice", u"HOSTDOM"}));
    }
    return states;
  };
  ASSERT_TRUE(Pump([&] { return !userStates().empty(); })) << Events();
  EXPECT_EQ(userStates(), std::vector<std::int64_t>{1});
  ASSERT_EQ(core->SendCtrlAltDel(&result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(Pump([&] { return userStates().size() >= 2; })) << Events();
  EXPECT_EQ(userStates(), (std::vector<std::int64_t>{1, 2}));

  // The monitors: the event of the multi-monitor information, and the control's facts.
  constexpr std::int64_t kMultiMonitorInformation = 0x800;
  const auto monitorEvent = [&] {
    for (const auto& v : Values("OnHostMultiGuestInfo")) {
      if (!v.empty() && (v[0] & kMultiMonitorInformation) != 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(Pump(monitorEvent)) << Events();
  LONG count = 0, primary = 0;
  ASSERT_EQ(core->get_MonitorCount(&count), S_OK);
  ASSERT_EQ(core->get_MonitorPrimary(&primary), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(primary, 1);
  ISabrinRcArea* area = control_.AuxObjects().rcArea;
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->put_Mode(2), S_OK);
  ASSERT_EQ(area->put_Monitor(2), S_OK);
  ASSERT_EQ(core->SendRcArea(&result), S_OK);
  EXPECT_EQ(result, 0);

  ASSERT_EQ(core->SendLockKeyboardAndMouse(VARIANT_TRUE, &result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(core->SendGuardHost(VARIANT_TRUE, &result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(core->SendBlankScreen(VARIANT_TRUE, &result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(Pump([&] { return !EventValues("OnBlankScreenResult").empty(); })) << Events();
  EXPECT_EQ(EventValues("OnBlankScreenResult"), std::vector<std::int64_t>{0});

  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
}

}  // namespace
}  // namespace pgr::e2e
