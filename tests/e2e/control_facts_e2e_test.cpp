// The Host facts and current properties as a container reads them through the control's
// face while a session to the test Host logs in and runs: the Host type, computer name,
// version range and multi-Guest role from the Host's init info, the negotiated encryption
// and the monitors, and what they read once the control closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "control_e2e_fixture.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

namespace pgr::e2e {
namespace {

using namespace std::chrono_literals;

constexpr char kFactsPassword[] = "Facts-0pen!";

class ControlFactsE2e : public SingleControlE2e {
 protected:
  ControlFactsE2e() : SingleControlE2e("control-facts-e2e") {}
};

std::u16string HostName(QRavix::ISabrinCore20* core) {
  BSTR name = nullptr;
  EXPECT_EQ(core->get_CurrentHostName(&name), S_OK);
  std::u16string text = name != nullptr ? std::u16string(pgr::com::BstrView(name)) : u"";
  SysFreeString(name);
  return text;
}

TEST_F(ControlFactsE2e, HostFactsThroughLoginAndRunningSession) {
  // An Android Host, version 12.3 build 3000411, in the multi-Guest administrator role.
  ASSERT_TRUE(StartPasswordHost("TESTHOSTF", kFactsPassword,
                                "features=0x80004800 ex=0x80001000 ex2=0x02000000 "
                                "hosttype=12 computer=PHONE7 version=0x1203 build=3000411"));
  QRavix::ISabrinCore20* core = control_.Face().Core();
  LONG result = -1, value = 0;
  VARIANT_BOOL flag = VARIANT_FALSE;
  ASSERT_EQ(control_.Open(&result), S_OK);
  ASSERT_EQ(result, 0);
  // Nothing is known before a session.
  EXPECT_EQ(core->get_HostType(&value), S_OK);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(core->get_CurrentEncryption(&value), S_OK);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(core->get_MonitorExtendedSupport(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);

  AimAtHost();
  ASSERT_EQ(core->BeginSession(QRavix::SessionType_RemoteControl, &result), S_OK);
  ASSERT_EQ(result, 0);

  // Logging in: the init info has told the Host's type, name and role.
  ASSERT_TRUE(Pump([&] { return Raised("OnLoginPassword"); }));
  EXPECT_EQ(core->get_HostType(&value), S_OK);
  EXPECT_EQ(value, QRavix::HostType_Android);
  EXPECT_TRUE(control_.GetNetworker().IsDeviceHost());
  EXPECT_EQ(HostName(core), u"PHONE7");
  EXPECT_EQ(core->get_IsMultiguestAdminOnHost(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  LONG v[4] = {};
  EXPECT_EQ(core->CurrentHostVersionRange(&v[0], &v[1], &v[2], &v[3]), S_OK);
  EXPECT_EQ((std::vector<LONG>(v, v + 4)),
            (std::vector<LONG>{0x000C0003, 0x0BB8019B, 0x000C0003, 0x0BB8019B}));
  EXPECT_EQ(core->get_CurrentPortNumber(&value), S_OK);
  EXPECT_EQ(value, host_.port());

  const std::string pw = kFactsPassword;
  BSTR password = SysAllocString(std::u16string(pw.begin(), pw.end()).c_str());
  EXPECT_EQ(core->SendLoginPassword(password, &result), S_OK);
  SysFreeString(password);
  ASSERT_TRUE(Pump([&] {
    const auto names = control_.GetNetworker().CallNames();
    return std::find(names.begin(), names.end(), "OnClientClearedToGoRcPost") != names.end();
  }));
  // The keyed session's encryption is a known level.
  EXPECT_EQ(core->get_CurrentEncryption(&value), S_OK);
  EXPECT_GE(value, QRavix::EncryptionLevel_Compatible);
  EXPECT_LE(value, QRavix::EncryptionLevel_VeryHigh);
  bool traced = false;
  for (const std::string& line : control_.Traces()) {
    traced = traced || line.find("GetCurrentEncryption(): actual=") != std::string::npos;
  }
  EXPECT_TRUE(traced);

  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0);
  // Closed: the presets stand.
  EXPECT_EQ(core->get_HostType(&value), S_OK);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(HostName(core), u"");
  EXPECT_EQ(core->get_IsMultiguestAdminOnHost(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
}

}  // namespace
}  // namespace pgr::e2e
