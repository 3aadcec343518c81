// The test container over the stand-in control, created by class id through the runtime:
// properties by DISPID, methods, recorded events with their arguments, answers through the
// event parameter object, and the two kinds of site a control can find itself in.

#include <gtest/gtest.h>

#include "container/test_container.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/sys/module.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/window.h"
#include "products/control/module/sabrel_module.h"

namespace {

using namespace pgr::testcontainer;
using QRavix::Module::LibraryIds;

constexpr DISPID kIsOpen = 12;
constexpr DISPID kHostAddress = 31;
constexpr DISPID kPortNumber = 32;
constexpr DISPID kOpen = 81;
constexpr DISPID kClose = 82;
constexpr DISPID kOnOpenPre = 1, kOnOpenPost = 2, kOnClosePre = 3, kOnClosePost = 4;
constexpr DISPID kOnLoginLdap = 19;
// The stand-in's own members.
constexpr DISPID kFireLoginLdap = 9001;
constexpr DISPID kSiteIsDesktop = 9002;
constexpr DISPID kPageAddress = 9003;

HRESULT CallExport(const char* path, const char* name) {
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) return E_FAIL;
  auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
  const HRESULT hr = fn ? fn() : E_FAIL;
  FreeLibrary(module);
  return hr;
}

std::vector<std::string> Described(const EventSink& sink) {
  std::vector<std::string> lines;
  for (const RecordedEvent& e : sink.Events()) lines.push_back(Describe(e));
  return lines;
}

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CallExport(SABREL_STANDIN_LIBRARY, "DllRegisterServer"), S_OK);
    ASSERT_EQ(container_.Create(LibraryIds().clsid), S_OK) << pgr::com::LastActivationError();
  }
  void TearDown() override {
    container_.Release();
    CallExport(SABREL_STANDIN_LIBRARY, "DllUnregisterServer");
    CoUninitialize();
  }
  bool BoolOf(DISPID id) {
    VARIANT v{};
    EXPECT_EQ(container_.Get(id, &v), S_OK);
    EXPECT_EQ(v.vt, VT_BOOL);
    return v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
  }

  TestContainer container_;
};

TEST_F(ContainerTest, PropertiesGoInAndComeBackByDispid) {
  ASSERT_EQ(container_.PutText(kHostAddress, u"host.example"), S_OK);
  ASSERT_EQ(container_.PutLong(kPortNumber, 5405), S_OK);
  std::u16string host;
  LONG port = 0;
  EXPECT_EQ(container_.GetText(kHostAddress, &host), S_OK);
  EXPECT_EQ(host, u"host.example");
  EXPECT_EQ(container_.GetLong(kPortNumber, &port), S_OK);
  EXPECT_EQ(port, 5405);
  // Coerced as a script's value would be.
  ASSERT_EQ(container_.PutText(kPortNumber, u"77"), S_OK);
  EXPECT_EQ(container_.GetLong(kPortNumber, &port), S_OK);
  EXPECT_EQ(port, 77);
  EXPECT_EQ(container_.PutText(kPortNumber, u"seventy"), DISP_E_TYPEMISMATCH);
  DISPID id = 0;
  EXPECT_EQ(container_.IdOf(u"hostaddress", &id), S_OK);
  EXPECT_EQ(id, kHostAddress);
}

TEST_F(ContainerTest, TheSinkRecordsEveryEventWithItsArgumentsInOrder) {
  ASSERT_EQ(container_.Advise(LibraryIds().eventsIid), S_OK);
  EXPECT_EQ(container_.Advise(LibraryIds().eventsIid), E_UNEXPECTED) << "one sink per container";
  EXPECT_FALSE(BoolOf(kIsOpen));
  VARIANT result{};
  ASSERT_EQ(container_.Call(kOpen, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 0);
  EXPECT_TRUE(BoolOf(kIsOpen));
  ASSERT_EQ(container_.Call(kClose, {}, nullptr), S_OK);
  EXPECT_EQ(Described(*container_.Sink()),
            (std::vector<std::string>{"event 1()", "event 2(true)", "event 3()", "event 4(true)"}));
  const std::vector<RecordedEvent> events = container_.Sink()->Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].args, std::vector<EventArg>{Bool(true)});
  // Unadvised, the sink hears nothing more.
  EXPECT_EQ(container_.Unadvise(), S_OK);
  container_.Sink()->Clear();
  ASSERT_EQ(container_.Call(kOpen, {}, nullptr), S_OK);
  EXPECT_TRUE(container_.Sink()->Events().empty());
  (void)kOnOpenPre, (void)kOnOpenPost, (void)kOnClosePre, (void)kOnClosePost;
}

TEST_F(ContainerTest, TheSinkAnswersThroughTheEventParameter) {
  ASSERT_EQ(container_.Advise(LibraryIds().eventsIid), S_OK);
  struct Case {
    const char* name;
    int answer;  // -1 none, 0 not handled, 1 handled
    bool expected;
  };
  for (const Case& c : {Case{"no answer", -1, false}, Case{"handled", 1, true},
                        Case{"not handled", 0, false}}) {
    SCOPED_TRACE(c.name);
    if (c.answer >= 0) container_.Sink()->AnswerHandled(kOnLoginLdap, c.answer == 1);
    container_.Sink()->Clear();
    VARIANT handled{};
    ASSERT_EQ(container_.Call(kFireLoginLdap, {LongArg(7)}, &handled), S_OK);
    EXPECT_EQ(handled.vt, VT_BOOL);
    EXPECT_EQ(handled.boolVal != VARIANT_FALSE, c.expected);
    const std::vector<RecordedEvent> events = container_.Sink()->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, kOnLoginLdap);
    EXPECT_EQ(events[0].args, (std::vector<EventArg>{Long(7), Object()}));
  }
}

TEST_F(ContainerTest, AScriptingSiteGivesItsPageAndIsNoDesktop) {
  ASSERT_EQ(container_.UseScriptingSite(u"https://pages.example/control.html"), S_OK);
  EXPECT_FALSE(BoolOf(kSiteIsDesktop));
  std::u16string page;
  EXPECT_EQ(container_.GetText(kPageAddress, &page), S_OK);
  EXPECT_EQ(page, u"https://pages.example/control.html");

  // The site alone: the page service answers, the desktop-container service does not.
  ScriptingSite* site = ScriptingSite::Create(u"file:///tmp/x.html", URLZONE_LOCAL_MACHINE);
  EXPECT_FALSE(pgr::ui::IsDesktopContainerSite(site));
  IPgrPageLocation* location = nullptr;
  ASSERT_EQ(site->QueryService(SID_PgrPageLocation, IID_IPgrPageLocation,
                               reinterpret_cast<void**>(&location)),
            S_OK);
  LONG zone = -1;
  EXPECT_EQ(location->MapUrlToZone(u"file:///tmp/x.html", &zone), S_OK);
  EXPECT_EQ(zone, URLZONE_LOCAL_MACHINE);
  EXPECT_EQ(location->GetLocationURL(nullptr), E_POINTER);
  location->Release();
  site->Release();
}

TEST_F(ContainerTest, ADesktopSiteIsADesktopContainerWithoutAPage) {
  HWND window = CreateWindowExW(0, u"Static", u"Container", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(container_.UseDesktopSite(window), S_OK);
  EXPECT_TRUE(BoolOf(kSiteIsDesktop));
  std::u16string page = u"unset";
  EXPECT_EQ(container_.GetText(kPageAddress, &page), S_OK);
  EXPECT_EQ(page, u"");
  EXPECT_EQ(container_.UseScriptingSite(u"https://x.example/"), E_UNEXPECTED);
  container_.Release();
  DestroyWindow(window);
}

}  // namespace
