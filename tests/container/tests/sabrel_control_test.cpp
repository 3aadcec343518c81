// The control library itself, loaded by class id as the Guest program loads it: two
// controls in one container share the engine application, which the first Open starts and
// the last Close ends.

#include <gtest/gtest.h>

#include <memory>

#include "container/test_container.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/sys/module.h"
#include "products/control/module/sabrel_module.h"
#include "support/test_env.h"

namespace {

using namespace pgr::testcontainer;
using QRavix::Module::LibraryIds;

class SabrelControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);
  }
  void TearDown() override {
    first_.Release();
    second_.Release();
    CallExport(SABREL_LIBRARY, "DllUnregisterServer");
    CoUninitialize();
  }
  bool Create(TestContainer& container) {
    const HRESULT hr = container.Create(LibraryIds().clsid);
    EXPECT_EQ(hr, S_OK) << pgr::com::LastActivationError();
    return SUCCEEDED(hr);
  }
  DISPID Id(TestContainer& container, const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(container.IdOf(name, &id), S_OK);
    return id;
  }
  bool IsOpen(TestContainer& container) {
    VARIANT v{};
    EXPECT_EQ(container.Get(Id(container, u"IsOpen"), &v), S_OK);
    return v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
  }
  LONG CallLong(TestContainer& container, const char16_t* name) {
    VARIANT result{};
    EXPECT_EQ(container.Call(Id(container, name), {}, &result), S_OK);
    return result.vt == VT_I4 ? result.lVal : -1;
  }

  TestContainer first_;
  TestContainer second_;
};

TEST_F(SabrelControlTest, TwoControlsShareTheApplicationFromFirstOpenToLastClose) {
  ASSERT_TRUE(Create(first_));
  ASSERT_TRUE(Create(second_));
  ASSERT_EQ(first_.Advise(LibraryIds().eventsIid), S_OK);
  ASSERT_EQ(second_.Advise(LibraryIds().eventsIid), S_OK);
  EXPECT_FALSE(IsOpen(first_));

  EXPECT_EQ(CallLong(first_, u"Open"), 0);
  EXPECT_EQ(CallLong(second_, u"Open"), 0);
  EXPECT_TRUE(IsOpen(first_));
  EXPECT_TRUE(IsOpen(second_));
  ASSERT_EQ(first_.Sink()->Ids(), (std::vector<DISPID>{1, 2}));
  EXPECT_EQ(first_.Sink()->Events()[1].args, std::vector<EventArg>{Bool(true)});

  EXPECT_EQ(CallLong(first_, u"Close"), 0);
  EXPECT_FALSE(IsOpen(first_));
  EXPECT_TRUE(IsOpen(second_)) << "the other control keeps the application";
  EXPECT_EQ(CallLong(second_, u"Close"), 0);
  // OnOpenPre, OnOpenPost, OnClosePre, OnInfoWindow (closing, with its event parameter),
  // OnClosePost.
  ASSERT_EQ(second_.Sink()->Ids(), (std::vector<DISPID>{1, 2, 3, 35, 4}));
  EXPECT_EQ(second_.Sink()->Events()[3].args, (std::vector<EventArg>{Long(5), Object()}));
  EXPECT_EQ(second_.Sink()->Events()[4].args, std::vector<EventArg>{Bool(true)});
  EXPECT_EQ(first_.Sink()->Ids(), second_.Sink()->Ids());
  // Opened again after the last Close: a new application.
  EXPECT_EQ(CallLong(first_, u"Open"), 0);
  EXPECT_EQ(CallLong(first_, u"Close"), 0);
}

}  // namespace
