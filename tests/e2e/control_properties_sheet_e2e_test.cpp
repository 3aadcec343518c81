// The control's own Connection Properties sheet during a session with the test Host: the
// sheet opened before the connection reloads its pages when remote control runs (state
// 5), locks what a running connection cannot change, and OK then changes the running
// connection at the Host: compression, the remote-control area and the colour limit, in
// the order the sheet applies its pages.

#include <gtest/gtest.h>

#include "control_running_e2e.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/ui/tests/properties_sheet_driver.h"

namespace pgr::e2e {
namespace {

using namespace QRavix::UI::sheet_driver;

class ControlPropertiesSheetE2e : public RunningControlE2e {
 protected:
  ControlPropertiesSheetE2e() : RunningControlE2e("control-sheet-e2e") {}
  void SetUp() override {
    RunningControlE2e::SetUp();
    EnsureGuiApplication();
  }
};

TEST_F(ControlPropertiesSheetE2e, ApplyingDuringRemoteControlChangesTheRunningConnectionAtTheHost) {
  ASSERT_TRUE(StartHost("expect rccontrol skip\n"
                        "send screen scene=desktop bits=32 width=640 height=480\n"
                        "expect rccontrol compress=3 skip\n"
                        "expect rccontrol area=1 left=10 top=20 skip\n"
                        // 256 colours travel as the record's colour code 3.
                        "expect rccontrol colors=3 skip\n"));
  QRavix::ISabrinCore20* core = control_.Face().Core();
  ASSERT_EQ(core->put_CompressionLevel(QRavix::CompressionLevel_None), S_OK);
  ASSERT_EQ(core->put_GraphicsMode(QRavix::GraphicsMode_AccBitmap), S_OK);
  ASSERT_EQ(core->put_GraphicsCompression(0), S_OK);
  ASSERT_EQ(core->put_GraphicsMaxColors(QRavix::MaxColors_Actual), S_OK);

  // Opened before the connection: the pages reload once remote control runs.
  pgr::ui::testing::ModalAnswerer answerer;
  bool encryptionOpenBefore = false, modeLockedDuring = false;
  answerer.ExpectDialog(IDD_PROPERTIES_SHEET, [&](HWND sheet) {
    HWND page = ShowTab(sheet, kEncryptionTab);
    encryptionOpenBefore = IsEnabled(page, 371);
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The session's changes reach the pages through the control's UI tasks.
    ASSERT_TRUE(Pump([&] { return !IsEnabled(page, 371); })) << "the pages reloaded at state 5";
    page = ShowTab(sheet, kCompressionTab);
    Click(page, 278);  // High
    page = ShowTab(sheet, kDesktopTab);
    modeLockedDuring = !IsEnabled(page, 350) && !IsEnabled(page, 351);
    page = ShowTab(sheet, kDisplayTab);
    Click(page, 217);
    Type(page, 416, u"10");
    Type(page, 417, u"20");
    Type(page, 269, u"300");
    Type(page, 271, u"200");
    PressButton(sheet, IDC_SHEET_OK);
  });
  QRavix::UI::EventParamRecord param;
  control_.Chain().Root().OnPropertyWindow(&param);
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kDialog, IDD_PROPERTIES_SHEET), 1);
  EXPECT_TRUE(encryptionOpenBefore);
  EXPECT_TRUE(modeLockedDuring);
  EXPECT_TRUE(host_.WaitFor("STEP 16 expect rccontrol: matched", 20000)) << "compression and area";
  LONG level = -1;
  ASSERT_EQ(core->get_CurrentCompressionLevel(&level), S_OK);
  EXPECT_EQ(level, QRavix::CompressionLevel_High);
  ASSERT_EQ(core->get_CompressionLevel(&level), S_OK);
  EXPECT_EQ(level, QRavix::CompressionLevel_High) << "the next connection's too";

  // The colour limit means something once the Host's bitmap screen runs; opened then, the
  // sheet shows the running connection's limit and changes it.
  ASSERT_TRUE(Pump([&] {
    LONG mode = -1;
    return core->get_CurrentGraphicsMode(&mode) == S_OK && mode == QRavix::GraphicsMode_AccBitmap;
  }));
  bool colorsOpen = false;
  answerer.ExpectDialog(IDD_PROPERTIES_SHEET, [&](HWND sheet) {
    HWND page = ShowTab(sheet, kDesktopTab);
    colorsOpen = IsEnabled(page, 356);
    Pick(page, 356, 3);  // 256 colours
    PressButton(sheet, IDC_SHEET_OK);
  });
  control_.Chain().Root().OnPropertyWindow(&param);
  EXPECT_TRUE(colorsOpen);
  EXPECT_TRUE(host_.WaitFor("STEP 17 expect rccontrol: matched", 20000)) << "the colour limit";

  LONG result = -1;
  ASSERT_EQ(control_.Close(&result), S_OK);
  EXPECT_EQ(host_.Finish(20000), 0);
}

}  // namespace
}  // namespace pgr::e2e
