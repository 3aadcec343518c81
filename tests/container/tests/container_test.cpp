// The test container over the control library, created by class id through the runtime:
// properties and methods found by name, recorded events with their arguments, answers
// through the event parameter object, and the two kinds of site a control can find itself
// in (the desktop site lets desktop-only members run, the scripting site does not).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/test_container.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/sys/module.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/window.h"
#include "products/control/module/sabrel_module.h"
#include "support/test_env.h"

namespace {

using namespace pgr::testcontainer;
using QRavix::Module::LibraryIds;

constexpr DISPID kOnOpenPre = 1, kOnOpenPost = 2, kOnClosePre = 3, kOnClosePost = 4;
constexpr DISPID kOnLoginLdap = 19;
constexpr DISPID kOnInfoWindow = 35;

std::vector<std::string> Described(const EventSink& sink) {
  std::vector<std::string> lines;
  for (const RecordedEvent& e : sink.Events()) lines.push_back(Describe(e));
  return lines;
}

// An event parameter object as the control hands one out: "Handled" and "Canceled" found
// by name and put by the sink.
class ParamObject final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return DISP_E_UNKNOWNNAME;
    const std::u16string name = names[0];
    if (name == u"Handled") {
      ids[0] = 1;
    } else if (name == u"Canceled") {
      ids[0] = 2;
    } else {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    if ((flags & DISPATCH_PROPERTYPUT) == 0 || params == nullptr || params->cArgs != 1 ||
        params->rgvarg[0].vt != VT_BOOL) {
      return DISP_E_TYPEMISMATCH;
    }
    puts.emplace_back(id, params->rgvarg[0].boolVal != VARIANT_FALSE);
    return S_OK;
  }
  std::vector<std::pair<DISPID, bool>> puts;
  ULONG refs_ = 1;
};

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CallExport(SABREL_LIBRARY, "DllRegisterServer"), S_OK);
    ASSERT_EQ(container_.Create(LibraryIds().clsid), S_OK) << pgr::com::LastActivationError();
  }
  void TearDown() override {
    container_.Release();
    CallExport(SABREL_LIBRARY, "DllUnregisterServer");
    CoUninitialize();
  }
  DISPID Id(const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(container_.IdOf(name, &id), S_OK) << "no member named so";
    return id;
  }
  bool BoolOf(const char16_t* name) {
    VARIANT v{};
    EXPECT_EQ(container_.Get(Id(name), &v), S_OK);
    EXPECT_EQ(v.vt, VT_BOOL);
    return v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
  }
  // GenerateRegId's answer for `context`.
  std::u16string RegId(std::u16string_view context) {
    VARIANT result{};
    EXPECT_EQ(container_.Call(Id(u"GenerateRegId"), {TextArg(context)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    std::u16string text =
        result.vt == VT_BSTR && result.bstrVal != nullptr ? result.bstrVal : u"<none>";
    VariantClear(&result);
    return text;
  }

  TestContainer container_;
};

// The way in to the control's members, by name and with a script's coercions: a coerced
// value is stored as the number it stands for, a refused one leaves the stored value.
TEST_F(ContainerTest, MembersAreFoundByNameAndTheirArgumentsCoerced) {
  const DISPID host = Id(u"HostAddress");
  const DISPID port = Id(u"PortNumber");
  DISPID id = 0;
  EXPECT_EQ(container_.IdOf(u"hostaddress", &id), S_OK) << "names are found in any case";
  EXPECT_EQ(id, host);
  EXPECT_EQ(container_.IdOf(u"NoSuchMember", &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(container_.PutText(host, u"host.example"), S_OK);
  EXPECT_EQ(container_.PutLong(port, 5405), S_OK);
  EXPECT_EQ(container_.PutText(port, u"77"), S_OK) << "coerced as a script's value would be";
  EXPECT_EQ(container_.PutText(port, u"seventy"), DISP_E_TYPEMISMATCH);
  LONG number = 0;
  EXPECT_EQ(container_.GetLong(port, &number), S_OK);
  EXPECT_EQ(number, 77) << "the coerced value";
  std::u16string text;
  EXPECT_EQ(container_.GetText(host, &text), S_OK);
  EXPECT_EQ(text, u"host.example");
  VARIANT result{};
  EXPECT_EQ(container_.Call(Id(u"Open"), {LongArg(1)}, &result), DISP_E_BADPARAMCOUNT);
  EXPECT_FALSE(BoolOf(u"IsOpen"));
}

TEST_F(ContainerTest, TheSinkRecordsEveryEventWithItsArgumentsInOrder) {
  ASSERT_EQ(container_.Advise(LibraryIds().eventsIid), S_OK);
  EXPECT_EQ(container_.Advise(LibraryIds().eventsIid), E_UNEXPECTED) << "one sink per container";
  EXPECT_FALSE(BoolOf(u"IsOpen"));
  VARIANT result{};
  ASSERT_EQ(container_.Call(Id(u"Open"), {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 0);
  EXPECT_TRUE(BoolOf(u"IsOpen"));
  ASSERT_EQ(container_.Call(Id(u"Close"), {}, nullptr), S_OK);
  const std::vector<RecordedEvent> events = container_.Sink()->Events();
  std::vector<DISPID> ids;
  for (const RecordedEvent& e : events) ids.push_back(e.id);
  ASSERT_EQ(ids, (std::vector<DISPID>{kOnOpenPre, kOnOpenPost, kOnClosePre, kOnInfoWindow,
                                      kOnClosePost}))
      << testing::PrintToString(Described(*container_.Sink()));
  EXPECT_EQ(events[1].args, std::vector<EventArg>{Bool(true)});
  EXPECT_EQ(events[3].args, (std::vector<EventArg>{Long(5), Object()}));
  EXPECT_EQ(Describe(events[4]), "event 4(true)");
  // Unadvised, the sink hears nothing more.
  EXPECT_EQ(container_.Unadvise(), S_OK);
  container_.Sink()->Clear();
  ASSERT_EQ(container_.Call(Id(u"Open"), {}, nullptr), S_OK);
  ASSERT_EQ(container_.Call(Id(u"Close"), {}, nullptr), S_OK);
  EXPECT_TRUE(container_.Sink()->Events().empty());
}

TEST_F(ContainerTest, TheSinkAnswersThroughTheEventParameter) {
  EventSink* sink = EventSink::Create(LibraryIds().eventsIid);
  struct Case {
    const char* name;
    int handled;   // -1 no answer, 0 false, 1 true
    int canceled;  // likewise
    std::vector<std::pair<DISPID, bool>> puts;
  };
  const Case cases[] = {
      {"no answer", -1, -1, {}},
      {"handled", 1, -1, {{1, true}}},
      {"not handled, canceled", 0, 1, {{1, false}, {2, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventSink* fresh = EventSink::Create(LibraryIds().eventsIid);
    if (c.handled >= 0) fresh->AnswerHandled(kOnLoginLdap, c.handled == 1);
    if (c.canceled >= 0) fresh->AnswerCanceled(kOnLoginLdap, c.canceled == 1);
    ParamObject param;
    // Arguments in reverse order, as Invoke gets them: (7, param).
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = &param;
    VariantInit(&args[1]);
    args[1].vt = VT_I4;
    args[1].lVal = 7;
    DISPPARAMS params{args, nullptr, 2, 0};
    ASSERT_EQ(fresh->Invoke(kOnLoginLdap, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                            nullptr, nullptr),
              S_OK);
    EXPECT_EQ(param.puts, c.puts);
    const std::vector<RecordedEvent> events = fresh->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, kOnLoginLdap);
    EXPECT_EQ(events[0].args, (std::vector<EventArg>{Long(7), Object()}));
    fresh->Release();
  }
  sink->Release();
}

TEST_F(ContainerTest, AScriptingSiteRefusesDesktopMembersWithoutAnError) {
  ASSERT_EQ(container_.UseScriptingSite(u"https://pages.example/control.html"), S_OK);
  EXPECT_EQ(RegId(u"https://portal.example/a"), u"") << "DesktopOnly in a web context";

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
  BSTR url = nullptr;
  EXPECT_EQ(location->GetLocationURL(&url), S_OK);
  EXPECT_EQ(std::u16string(url), u"file:///tmp/x.html");
  SysFreeString(url);
  EXPECT_EQ(location->GetLocationURL(nullptr), E_POINTER);
  location->Release();
  site->Release();
}

TEST_F(ContainerTest, ADesktopSiteGetsTheComputerId) {
  HWND window = CreateWindowExW(0, u"Static", u"Container", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(container_.UseDesktopSite(window), S_OK);
  // Worked out with the engine's modules started for it (no control is open) and with
  // them running (this one is), alike.
  const std::u16string first = RegId(u"https://portal.example/a");
  EXPECT_EQ(first.size(), 52u);
  VARIANT opened{};
  ASSERT_EQ(container_.Call(Id(u"Open"), {}, &opened), S_OK);
  EXPECT_EQ(opened.lVal, 0);
  EXPECT_EQ(RegId(u"https://portal.example/a"), first);
  EXPECT_NE(RegId(u"https://portal.example/b"), first);
  ASSERT_EQ(container_.Call(Id(u"Close"), {}, nullptr), S_OK);
  EXPECT_EQ(RegId(u""), u"") << "no context, no id";
  EXPECT_EQ(container_.UseScriptingSite(u"https://x.example/"), E_UNEXPECTED);
  container_.Release();
  DestroyWindow(window);
}

}  // namespace
