// The blank-screen exchange end to end: a container asks the control to blank the screen
// of a Windows 10 Host whose features lack the blank-result bit; the Host answers the
// monitor-driver check that the driver is needed, the user agrees to install it, the Host
// installs it, the blank request goes again (check, then the plain command) and the Host
// reports the screen blanked. The container hears each answer as its COM event and the
// user sees the question and the two information boxes, in that order.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "control_e2e_fixture.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/control_testing.h"
#include "products/control/networker.h"

namespace pgr::e2e {
namespace {

constexpr char kPassword[] = "Blank-0ut!";
constexpr int kIdYes = 6, kIdNo = 7, kIdOk = 1;

class ControlBlankScreenE2e : public SingleControlE2e {
 protected:
  ControlBlankScreenE2e() : SingleControlE2e("control-blank-e2e") {}
  void TearDown() override {
    QRavix::X::SetBlankBoxForTest(&control_.GetNetworker(), nullptr);
    SingleControlE2e::TearDown();
  }
  // The Host: logs the Guest in, then plays `answers` (script lines), then waits for the
  // hangup.
  ::testing::AssertionResult StartHost(const std::string& answers) {
    std::string first;
    if (host_.Start(std::string("role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOSTB\nsecret @pw ") +
                        kPassword +
                        "\nset timeout ms=60000\n"
                        "expect dispatch code=1 type=6\n"
                        "send dispatch answer=1 version=6\n"
                        "expect guestinit type=6\n"
                        "expect crypt keyed=1\n"
                        // Windows 10 (the default), remote control, the password login,
                        // the keyboard lock and the blank screen offered; no blank-result
                        // bit in ex3.
                        "send initinfo features=0x840048A0 ex=0x80001000 ex2=0x80000000\n"
                        "expect checkpw password=@pw\n"
                        "send pwanswer result=0\n" +
                        answers + "expect hangup\n",
                    &first)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << first;
  }
  // Opens, begins remote control, logs in and waits until remote control runs.
  void Connect() {
    QRavix::ISabrinCore20* core = control_.Face().Core();
    LONG result = -1;
    ASSERT_EQ(control_.Open(&result), S_OK);
    ASSERT_EQ(result, 0);
    AimAtHost();
    ASSERT_EQ(core->BeginSession(QRavix::SessionType_RemoteControl, &result), S_OK);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(Pump([&] { return Raised("OnLoginPassword"); }));
    const std::string pw = kPassword;
    BSTR password = SysAllocString(std::u16string(pw.begin(), pw.end()).c_str());
    EXPECT_EQ(core->SendLoginPassword(password, &result), S_OK);
    SysFreeString(password);
    ASSERT_TRUE(Pump([&] {
      return control_.GetNetworker().GetSessionStatus() == QRavix::X::kx_status::kRcRunning;
    }));
  }
  // Answers the exchange's boxes with `answer` for the question, OK for the others.
  void AnswerBoxes(int questionAnswer) {
    QRavix::X::SetBlankBoxForTest(&control_.GetNetworker(), [this, questionAnswer](UINT text, UINT) {
      std::lock_guard hold(boxLock_);
      boxes_.push_back(text);
      return text == 2601 ? questionAnswer : kIdOk;
    });
  }
  std::vector<UINT> Boxes() {
    std::lock_guard hold(boxLock_);
    return boxes_;
  }
  std::vector<std::int64_t> EventValues(const std::string& name) {
    std::vector<std::int64_t> values;
    for (const auto& e : control_.RaisedEvents()) {
      if (e.name == name && !e.values.empty()) values.push_back(e.values[0]);
    }
    return values;
  }

  std::mutex boxLock_;
  std::vector<UINT> boxes_;
};

TEST_F(ControlBlankScreenE2e, TheDriverIsInstalledOnRequestAndTheScreenBlanked) {
  ASSERT_TRUE(StartHost(
      "expect rcinput until=0x52\n"           // the monitor-driver check
      "send blankanswer command=83 value=1\n"  // the driver is needed
      "expect rcinput until=0x53\n"           // the installation the user agreed to
      "send blankanswer command=84 value=0\n"  // installed
      "expect rcinput until=0x52\n"           // the blank request again: the check first
      "send blankanswer command=83 value=0\n"  // the driver is there now
      "expect rcinput until=0x05\n"           // the plain blank command
      "send blankanswer command=85 value=0\n"));  // blanked
  ASSERT_NO_FATAL_FAILURE(Connect());
  AnswerBoxes(kIdYes);
  QRavix::ISabrinCore20* core = control_.Face().Core();
  LONG result = -1;
  ASSERT_EQ(core->SendBlankScreen(VARIANT_TRUE, &result), S_OK);
  EXPECT_EQ(result, 0) << "the check went";
  ASSERT_TRUE(Pump([&] { return Boxes().size() >= 3; })) << "boxes so far: " << Boxes().size();
  EXPECT_EQ(Boxes(), (std::vector<UINT>{2601, 2603, 2604}));
  EXPECT_EQ(EventValues("OnBlankScreenResult"), (std::vector<std::int64_t>{50, 0}));
  EXPECT_EQ(EventValues("OnInstallMonitorDriverResult"), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(control_.GetNetworker().m_BlankState, 0u) << "the exchange is over";

  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0);
}

TEST_F(ControlBlankScreenE2e, DecliningTheDriverEndsTheExchangeWithoutFurtherBoxes) {
  ASSERT_TRUE(StartHost(
      "expect rcinput until=0x52\n"
      "send blankanswer command=83 value=1\n"
      // Unblanking goes on a Host that answers with an error: the error box of unblanking.
      "expect rcinput until=0x52\n"
      "send blankanswer command=83 value=0\n"
      "expect rcinput until=0x05\n"
      "send blankanswer command=85 value=2\n"));
  ASSERT_NO_FATAL_FAILURE(Connect());
  AnswerBoxes(kIdNo);
  QRavix::ISabrinCore20* core = control_.Face().Core();
  LONG result = -1;
  ASSERT_EQ(core->SendBlankScreen(VARIANT_TRUE, &result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(Pump([&] { return !Boxes().empty(); }));
  ASSERT_TRUE(Pump([&] { return control_.GetNetworker().m_BlankState == 0; }));
  EXPECT_EQ(Boxes(), std::vector<UINT>{2601}) << "No: no installation, no other box";

  ASSERT_EQ(core->SendBlankScreen(VARIANT_FALSE, &result), S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(Pump([&] { return Boxes().size() >= 2; }));
  EXPECT_EQ(Boxes(), (std::vector<UINT>{2601, 2607}));
  EXPECT_EQ(EventValues("OnBlankScreenResult"), (std::vector<std::int64_t>{50, 2}));
  EXPECT_TRUE(EventValues("OnInstallMonitorDriverResult").empty());

  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0);
}

}  // namespace
}  // namespace pgr::e2e
