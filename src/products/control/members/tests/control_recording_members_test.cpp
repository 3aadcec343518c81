// The session-recording members as a container calls them through the control's face: the
// next connection's settings, and the running session's recording switched and read
// through a test control that answers for the driver.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/tests/control_app_fixture.h"

namespace {

class RecordingCtrl : public CQRavixCtrl {
 public:
  DWORD RecordingRequest(DWORD operation, DWORD* state) override {
    operations.push_back(operation);
    if (state != nullptr) *state = driverState;
    return driverAnswer;
  }
  bool AllowSafetyLevel(QRavix::SafetyLevel level) override {
    return trusted || level != QRavix::SafetyLevel::TrustedSite;
  }
  QRavix::ISabrinCore20* Core() { return Face().Core(); }

  std::vector<DWORD> operations;
  DWORD driverState = 0;
  DWORD driverAnswer = 0;
  bool trusted = true;
};

using RecordingMembers = pgr::control_test::GuiControlTest<pgr::control_test::TaskRavix>;

TEST_F(RecordingMembers, SettingsAreKeptForTheNextConnectionOnTrustedPages) {
  RecordingCtrl control;
  auto* core = control.Core();
  VARIANT_BOOL enabled = VARIANT_TRUE;
  EXPECT_EQ(core->get_SessionRecordingEnabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_FALSE);
  BSTR folder = nullptr;
  EXPECT_EQ(core->get_SessionRecordingFolder(&folder), S_OK);
  EXPECT_TRUE(folder == nullptr || SysStringLen(folder) == 0) << "never set: nothing to read";
  SysFreeString(folder);
  folder = nullptr;

  EXPECT_EQ(core->put_SessionRecordingEnabled(VARIANT_TRUE), S_OK);
  BSTR text = SysAllocString(u"/srv/recordings");
  EXPECT_EQ(core->put_SessionRecordingFolder(text), S_OK);
  EXPECT_EQ(core->put_SessionRecordingFolder(nullptr), E_INVALIDARG);
  EXPECT_EQ(core->get_SessionRecordingEnabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  EXPECT_EQ(core->get_SessionRecordingFolder(&folder), S_OK);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(std::u16string(folder), u"/srv/recordings");
  SysFreeString(folder);
  EXPECT_TRUE(control.sessionRecordingEnabled);
  EXPECT_EQ(control.sessionRecordingFolder, u"/srv/recordings");

  // An untrusted page changes nothing, and is not told so.
  control.trusted = false;
  EXPECT_EQ(core->put_SessionRecordingEnabled(VARIANT_FALSE), S_OK);
  BSTR other = SysAllocString(u"/tmp");
  EXPECT_EQ(core->put_SessionRecordingFolder(other), S_OK);
  EXPECT_EQ(core->get_SessionRecordingEnabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  EXPECT_EQ(control.sessionRecordingFolder, u"/srv/recordings");
  SysFreeString(text);
  SysFreeString(other);
}

// Active and Paused: reads false before Open, refuses to switch then; once open the
// driver's operations and state bits, E_FAIL when the driver fails, E_ACCESSDENIED on an
// untrusted page.
TEST_F(RecordingMembers, ActiveAndPausedSwitchAndReadTheSessionsRecording) {
  using Core = QRavix::ISabrinCore20;
  struct Member {
    const char* name;
    std::function<HRESULT(Core*, VARIANT_BOOL*)> get;
    std::function<HRESULT(Core*, VARIANT_BOOL)> put;
    DWORD bit, on, off;
  };
  const Member members[] = {
      {"SessionRecordingActive", [](Core* c, VARIANT_BOOL* v) { return c->get_SessionRecordingActive(v); },
       [](Core* c, VARIANT_BOOL v) { return c->put_SessionRecordingActive(v); }, 1, 1, 2},
      {"SessionRecordingPaused", [](Core* c, VARIANT_BOOL* v) { return c->get_SessionRecordingPaused(v); },
       [](Core* c, VARIANT_BOOL v) { return c->put_SessionRecordingPaused(v); }, 2, 3, 4},
  };
  RecordingCtrl control;
  ASSERT_TRUE(control.CreateTaskWindow());
  auto* core = control.Core();
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    VARIANT_BOOL value = VARIANT_TRUE;
    EXPECT_EQ(m.get(core, &value), S_OK);
    EXPECT_EQ(value, VARIANT_FALSE);
    EXPECT_EQ(m.get(core, nullptr), E_POINTER);
    EXPECT_EQ(m.put(core, VARIANT_TRUE), E_UNEXPECTED);
  }
  EXPECT_TRUE(control.operations.empty()) << "nothing reaches the driver before Open";

  OpenControl(control);
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    control.operations.clear();
    control.driverAnswer = 0;
    control.driverState = 3;
    VARIANT_BOOL value = VARIANT_FALSE;
    EXPECT_EQ(m.get(core, &value), S_OK);
    EXPECT_EQ(value, VARIANT_TRUE);
    control.driverState = 3 & ~m.bit;
    EXPECT_EQ(m.get(core, &value), S_OK);
    EXPECT_EQ(value, VARIANT_FALSE);
    EXPECT_EQ(m.put(core, VARIANT_TRUE), S_OK);
    EXPECT_EQ(m.put(core, VARIANT_FALSE), S_OK);
    EXPECT_EQ(control.operations, (std::vector<DWORD>{0, 0, m.on, m.off}));

    control.driverAnswer = 4098;
    EXPECT_EQ(m.get(core, &value), E_FAIL);
    EXPECT_EQ(value, VARIANT_FALSE);
    EXPECT_EQ(m.put(core, VARIANT_TRUE), E_FAIL);

    control.driverAnswer = 0;
    control.trusted = false;
    control.operations.clear();
    EXPECT_EQ(m.put(core, VARIANT_TRUE), static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(m.get(core, &value), S_OK) << "reading needs no trust";
    EXPECT_EQ(control.operations, (std::vector<DWORD>{0}));
    control.trusted = true;
  }
  CloseControl(control);
}

}  // namespace
