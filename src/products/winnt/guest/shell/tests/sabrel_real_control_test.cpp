// The wrapper against the engine control itself, loaded by class id from its own library
// as the installed program loads it: created in the frame, its dual interface kept, the
// sink advised on its event point, then closed again.

#include <gtest/gtest.h>

#include <string>

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/com_types.h"
#include "platform/sys/module.h"
#include "platform/ui/afx_wnd.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/shell/sabrel_helper.h"
#include "products/winnt/guest/shell/tests/control_library.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace sabrel_real_control_test {

HRESULT CallControlLibrary(const char* name) {
  return guest_test::CallLibraryExport(PGR_GUEST_REAL_SABREL, name);
}

class SabrelRealControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CallControlLibrary("DllRegisterServer"), S_OK);
    ASSERT_TRUE(frame_.CreateEx(0, AfxRegisterWndClass(0), u"Main frame", WS_OVERLAPPEDWINDOW,
                                20, 20, 400, 300, nullptr, nullptr));
  }
  void TearDown() override {
    frame_.DestroyWindow();
    CoFreeUnusedLibraries();
    CallControlLibrary("DllUnregisterServer");
    while (pgr::com::ComInitializeCount() > 0) CoUninitialize();
  }
  CWnd frame_;
  CISabrelHelper owner_;
};

TEST_F(SabrelRealControl, TheWrapperHoldsTheEngineControlAndItsEventPoint) {
  auto* wrapper = new CISabrel(&owner_);
  ASSERT_TRUE(wrapper->Create(u"LumawebCtrl", nullptr, WS_CHILD | WS_VISIBLE,
                              RECT{0, 0, 150, 50}, &frame_, 10101, nullptr));
  ASSERT_NE(wrapper->Control(), nullptr);
  EXPECT_EQ(GetParent(wrapper->GetSafeHwnd()), frame_.GetSafeHwnd());
  EXPECT_EQ(GetDlgCtrlID(wrapper->GetSafeHwnd()), 10101);
  BSTR version = nullptr;
  ASSERT_EQ(wrapper->Control()->get_Version(&version), S_OK);
  EXPECT_GT(SysStringLen(version), 0u);
  SysFreeString(version);

  wrapper->Advise();
  ASSERT_NE(wrapper->Sink(), nullptr);
  EXPECT_NE(wrapper->Cookie(), 0u) << "the control's event point took the sink";
  const HWND window = wrapper->GetSafeHwnd();
  CISabrel::DestroyAndDelete(wrapper);
  EXPECT_FALSE(IsWindow(window));
}

// The main frame's control (WS_CHILD only, no sink) opened on a thread of its own: the
// start-up's wait ends with the control's own answer.
TEST_F(SabrelRealControl, TheFramesControlOpensOnAThreadOfItsOwn) {
  auto* wrapper = new CISabrel(&owner_);
  ASSERT_TRUE(wrapper->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, &frame_,
                              10101, nullptr));
  ASSERT_NE(wrapper->Control(), nullptr);
  SabrelOpenResult result;
  ASSERT_TRUE(result.Start(wrapper->Control()));
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return !result.Pending(); }, std::chrono::seconds(30)));
  EXPECT_EQ(result.Value(), 0);
  if (result.Opened()) {
    LONG closed = -1;
    EXPECT_EQ(wrapper->Control()->Close(&closed), S_OK);
  }
  CISabrel::DestroyAndDelete(wrapper);
}

}  // namespace sabrel_real_control_test
