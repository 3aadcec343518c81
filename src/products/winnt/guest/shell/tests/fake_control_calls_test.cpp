// The stand-in control's call log, which the connection tests read: what reaches the
// control is recorded in order with its values, and answers come from what a test set.

#include <gtest/gtest.h>

#include "products/control/com/aux_objects.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/tests/fake_control_calls.h"
#include "products/winnt/guest/shell/tests/program_frame_fixture.h"

namespace fake_control_calls_test {

class FakeControlCalls : public guest_test::ProgramFrameTest {
 protected:
  void SetUp() override {
    ProgramFrameTest::SetUp();
    parent_.CreateEx(0, nullptr, u"parent", WS_OVERLAPPEDWINDOW, RECT{0, 0, 300, 200}, nullptr, 0);
    control_ = new CISabrel(nullptr);
    ASSERT_TRUE(control_->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, &parent_,
                                 10101, nullptr));
    ASSERT_NE(control_->Control(), nullptr);
  }
  void TearDown() override {
    CISabrel::DestroyAndDelete(control_);
    parent_.DestroyWindow();
    ProgramFrameTest::TearDown();
  }
  CWnd parent_;
  CISabrel* control_ = nullptr;
};

TEST_F(FakeControlCalls, RecordsPutsGetsMethodsAndSettingsObjectsInOrder) {
  guest_test::FakeOf fake(control_);
  ASSERT_TRUE(fake);
  _ISabrel20* control = control_->Control();
  BSTR host = SysAllocString(u"host.example");
  EXPECT_EQ(control->put_HostAddress(host), S_OK);
  SysFreeString(host);
  EXPECT_EQ(control->put_PortNumber(5650), S_OK);
  EXPECT_EQ(control->put_RemoteCursor(VARIANT_TRUE), S_OK);

  IDispatch* object = nullptr;
  ASSERT_EQ(control->get_RcArea(&object), S_OK);
  ASSERT_NE(object, nullptr);
  ISabrinRcArea* area = nullptr;
  ASSERT_EQ(object->QueryInterface(QRavix::IID_ISabrinRcArea, reinterpret_cast<void**>(&area)), S_OK);
  EXPECT_EQ(area->put_Mode(2), S_OK);
  LONG mode = 0;
  EXPECT_EQ(area->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, 2) << "a put is read back";
  area->Release();
  object->Release();

  LONG opened = -1;
  EXPECT_EQ(control->Open(&opened), S_OK);
  EXPECT_EQ(opened, 0);
  BSTR password = SysAllocString(u"secret");
  LONG sent = -1;
  EXPECT_EQ(control->SendLoginPassword(password, &sent), S_OK);
  SysFreeString(password);
  EXPECT_EQ(sent, 0);

  const std::vector<std::string> expected = {
      "put_HostAddress=host.example", "put_PortNumber=5650", "put_RemoteCursor=-1",
      "get_RcArea", "RcArea.put_Mode=2", "RcArea.get_Mode", "Open()",
      "SendLoginPassword(secret)"};
  EXPECT_EQ(fake.Calls(), expected);
  fake->ClearCalls();
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(FakeControlCalls, AnswersWithTheValuesAndResultsATestSet) {
  guest_test::FakeOf fake(control_);
  ASSERT_TRUE(fake);
  _ISabrel20* control = control_->Control();
  LONG opened = -1;
  ASSERT_EQ(control->Open(&opened), S_OK);

  fake.SetNumber("HostType", 12);
  LONG type = 0;
  EXPECT_EQ(control->get_HostType(&type), S_OK);
  EXPECT_EQ(type, 12);

  fake->SetResult("SendCtrlAltDel", 4098);
  LONG result = 0;
  EXPECT_EQ(control->SendCtrlAltDel(&result), S_OK);
  EXPECT_EQ(result, 4098);

  fake.SetNumber("GetEleRequestStatusBitsErr.winErr", 5);
  fake->SetResult("GetEleRequestStatusBitsErr", 0x13);
  LONG windowsError = 0;
  result = 0;
  EXPECT_EQ(control->GetEleRequestStatusBitsErr(&windowsError, &result), S_OK);
  EXPECT_EQ(windowsError, 5) << "an out argument is written from its set value";
  EXPECT_EQ(result, 0x13);

  IDispatch* object = nullptr;
  ASSERT_EQ(control->GetKeyboardShortcut(4, &object), S_OK);
  ASSERT_NE(object, nullptr);
  ISabrinShortcut* shortcut = nullptr;
  ASSERT_EQ(object->QueryInterface(QRavix::IID_ISabrinShortcut, reinterpret_cast<void**>(&shortcut)),
            S_OK);
  EXPECT_EQ(shortcut->put_VkCode(0x7A), S_OK);
  shortcut->Release();
  object->Release();
  EXPECT_TRUE(fake.Called("Shortcut4.put_VkCode=122"));
}

}  // namespace fake_control_calls_test
