#include "products/control/com/script_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "products/control/com/com_events.h"
#include "products/control/com/sabrel_ids.h"
#include "products/control/com/tests/event_test_sinks.h"

namespace QRavix::UI {
namespace {

using testing::RecordingDispatch;
using testing::SeenCall;

int moduleLocks = 0;
void LockModule() { ++moduleLocks; }
void UnlockModule() { --moduleLocks; }

class SabrinEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    moduleLocks = 0;
    events = SabrinEvents::Create(this, &LockModule, &UnlockModule);
    ASSERT_NE(events, nullptr);
    events->AddRef();
  }
  void TearDown() override {
    if (events != nullptr) events->Release();
  }

  HRESULT Put(DISPID id, VARIANT value, WORD flags = DISPATCH_PROPERTYPUT) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    return events->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, nullptr, nullptr, nullptr);
  }
  HRESULT Get(DISPID id, VARIANT* value) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return events->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
  }
  static VARIANT Dispatch(IDispatch* d) {
    VARIANT v{};
    v.vt = VT_DISPATCH;
    v.pdispVal = d;
    return v;
  }

  std::vector<SeenCall> log;
  RecordingDispatch handler{"script", &log};
  RecordingDispatch other{"other", &log};
  SabrinEvents* events = nullptr;
};

TEST_F(SabrinEventsTest, EveryEventOfTheTableHasAPropertyThatStartsNull) {
  for (std::size_t k = 0; k < EventTableSize(); ++k) {
    const EventInfo& e = EventTable()[k];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(SabrinEvents::SlotOf(e.id), static_cast<int>(k)) << "slots follow the event table";
    // By name, as a script finds it.
    std::u16string name(e.name, e.name + std::char_traits<char>::length(e.name));
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    ASSERT_EQ(events->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, e.id);
    VARIANT value{};
    ASSERT_EQ(Get(e.id, &value), S_OK);
    EXPECT_EQ(value.vt, VT_NULL);
    ASSERT_EQ(Put(e.id, Dispatch(&handler)), S_OK);
    EXPECT_EQ(events->Handler(e.id), &handler);
  }
  EXPECT_EQ(handler.refs, 1u + SabrinEvents::kSlotCount);
}

TEST_F(SabrinEventsTest, TheNimbaraLoginIsTheSeventeenthPropertyBetweenPasswordAndPelgar) {
  const auto& members = SabrinEventsTable::kMembers;
  static_assert(std::size(SabrinEventsTable::kMembers) == 2 * SabrinEvents::kSlotCount);
  EXPECT_EQ(std::u16string(members[2 * 15].name), u"OnLoginPassword");
  EXPECT_EQ(std::u16string(members[2 * 16].name), u"OnLoginNimbaraAccessControl");
  EXPECT_EQ(members[2 * 16].id, 150);
  EXPECT_EQ(members[2 * 16].kind, DISPATCH_PROPERTYGET);
  EXPECT_EQ(members[2 * 16 + 1].kind, DISPATCH_PROPERTYPUT);
  EXPECT_EQ(std::u16string(members[2 * 17].name), u"OnLoginPelgar");
  EXPECT_EQ(std::u16string(members[2 * 56].name), u"OnFullScreenMode");
  EXPECT_EQ(std::u16string(members[2 * 72].name), u"OnClipboardTransferFailed");
  EXPECT_EQ(SabrinEventsTable::Table().Problem(), "");
}

TEST_F(SabrinEventsTest, PutKeepsOneReferenceAndRefusesWhatIsNotAHandler) {
  ASSERT_EQ(events->put_OnOpenPost(Dispatch(&handler)), S_OK);
  ASSERT_EQ(events->put_OnOpenPost(Dispatch(&handler)), S_OK);
  EXPECT_EQ(handler.refs, 2u);

  struct Refused {
    const char* name;
    VARIANT value;
  };
  VARIANT empty{};
  VARIANT text{};
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"function () {}");
  VARIANT number{};
  number.vt = VT_I4;
  number.lVal = 1;
  for (const Refused& r : {Refused{"empty", empty}, Refused{"text", text}, Refused{"number", number}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(events->put_OnOpenPost(r.value), E_INVALIDARG);
    EXPECT_EQ(events->Handler(EventId::OnOpenPost), &handler);
  }
  SysFreeString(text.bstrVal);

  // Replacing swaps the references; VT_NULL and a null VT_DISPATCH empty the slot.
  ASSERT_EQ(events->put_OnOpenPost(Dispatch(&other)), S_OK);
  EXPECT_EQ(handler.refs, 1u);
  EXPECT_EQ(other.refs, 2u);
  VARIANT null{};
  null.vt = VT_NULL;
  ASSERT_EQ(events->put_OnOpenPost(null), S_OK);
  EXPECT_EQ(other.refs, 1u);
  EXPECT_EQ(events->Handler(EventId::OnOpenPost), nullptr);
  ASSERT_EQ(events->put_OnClosePost(Dispatch(&other)), S_OK);
  ASSERT_EQ(events->put_OnClosePost(Dispatch(nullptr)), S_OK);
  EXPECT_EQ(other.refs, 1u);
  EXPECT_EQ(events->Handler(EventId::OnClosePost), nullptr);
}

TEST_F(SabrinEventsTest, GetGivesAReferenceAndClearsWhatTheOutputHeld) {
  EXPECT_EQ(events->get_OnOpenPre(nullptr), E_POINTER);
  ASSERT_EQ(events->put_OnOpenPre(Dispatch(&handler)), S_OK);
  VARIANT out{};
  out.vt = VT_DISPATCH;
  out.pdispVal = &other;
  other.AddRef();
  ASSERT_EQ(events->get_OnOpenPre(&out), S_OK);
  EXPECT_EQ(out.vt, VT_DISPATCH);
  EXPECT_EQ(out.pdispVal, &handler);
  EXPECT_EQ(handler.refs, 3u);
  EXPECT_EQ(other.refs, 1u);
  VariantClear(&out);
  EXPECT_EQ(handler.refs, 2u);
}

TEST_F(SabrinEventsTest, TheLastReleaseReleasesEveryHandlerAndUnlocksTheModule) {
  EXPECT_EQ(moduleLocks, 1);
  ASSERT_EQ(events->put_OnOpenPre(Dispatch(&handler)), S_OK);
  ASSERT_EQ(events->put_OnClipboardTransferFailed(Dispatch(&handler)), S_OK);
  ASSERT_EQ(events->put_OnClosePre(Dispatch(&other)), S_OK);
  events->Release();
  events = nullptr;
  EXPECT_EQ(handler.refs, 1u);
  EXPECT_EQ(other.refs, 1u);
  EXPECT_EQ(moduleLocks, 0);
}

TEST_F(SabrinEventsTest, AnswersItsThreeInterfacesOnly) {
  for (const IID& iid : {IID_IUnknown, IID_IDispatch, DIID__ISabrinEvents}) {
    void* out = nullptr;
    ASSERT_EQ(events->QueryInterface(iid, &out), S_OK);
    EXPECT_EQ(out, static_cast<_ISabrinEvents*>(events));
    events->Release();
  }
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(events->QueryInterface(IID_IConnectionPoint, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(events->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
}  // namespace QRavix::UI
