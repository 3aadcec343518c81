#pragma once
// A desktop control with remote control running to a Windows 10 test Host that logged it
// in with a password; what the Host does next is the test's script.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control_e2e_fixture.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/control_testing.h"
#include "products/control/driver/networker.h"

namespace pgr::e2e {

inline constexpr char kRunningPassword[] = "Blank-0ut!";
inline constexpr int kIdYes = 6, kIdNo = 7, kIdOk = 1;

class RunningControlE2e : public SingleControlE2e {
 protected:
  explicit RunningControlE2e(const char* home) : SingleControlE2e(home) {}
  void TearDown() override {
    QRavix::X::SetBlankBoxForTest(&control_.GetNetworker(), nullptr);
    SingleControlE2e::TearDown();
  }
  // The Host (named `name`): logs the Guest in, then plays `answers` (script lines), then
  // waits for the hangup. `ex2` is the second extended feature word it offers.
  ::testing::AssertionResult StartHost(const std::string& answers, const char* ex2 = "0x80000000",
                                       const char* name = "TESTHOSTB") {
    std::string first;
    if (host_.Start(std::string("role host\nlisten tcp 127.0.0.1:0\nname 1 ") + name + "\nsecret @pw " +
                        kRunningPassword +
                        "\nset timeout ms=60000\n"
                        "expect dispatch code=1 type=6\n"
                        "send dispatch answer=1 version=6\n"
                        "expect guestinit type=6\n"
                        "expect crypt keyed=1\n"
                        // Windows 10 (the default), remote control, the password login,
                        // the keyboard lock and the blank screen offered; no blank-result
                        // bit in ex3.
                        "send initinfo features=0x840048A0 ex=0x80001000 ex2=" + ex2 + "\n"
                        "expect checkpw password=@pw\n"
                        "send pwanswer result=0\n" +
                        answers + "expect hangup\n",
                    &first)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << first;
  }
  // Opens, begins a session of `type` and answers the login with the Host's password.
  void LogIn(LONG type) {
    QRavix::ISabrinCore20* core = control_.Face().Core();
    LONG result = -1;
    ASSERT_EQ(control_.Open(&result), S_OK);
    ASSERT_EQ(result, 0);
    AimAtHost();
    ASSERT_EQ(core->BeginSession(type, &result), S_OK);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(Pump([&] { return Raised("OnLoginPassword"); }));
    const std::string pw = kRunningPassword;
    BSTR password = SysAllocString(std::u16string(pw.begin(), pw.end()).c_str());
    EXPECT_EQ(core->SendLoginPassword(password, &result), S_OK);
    SysFreeString(password);
  }
  // Opens, begins remote control, logs in and waits until remote control runs.
  void Connect() {
    ASSERT_NO_FATAL_FAILURE(LogIn(QRavix::SessionType_RemoteControl));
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

}  // namespace pgr::e2e
