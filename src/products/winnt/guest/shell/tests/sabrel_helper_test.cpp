// The wrapper of the engine control and its event sink against a stand-in control created
// by class id: every event the control fires reaches the owner or is left to the control,
// with Handled set as the program needs it; errors inside events stay inside the sink; a
// wrapper ended inside its own event goes once the event is over; the control's Open on a
// thread always ends with a result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/base/kx_markup.h"
#include "lib/base/q3hlp_thread.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "platform/ui/afx_wnd.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/com_events.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/winnt/guest/shell/sabrel_helper.h"
#include "products/winnt/guest/shell/tests/fake_sabrel/fake_sabrel.h"
#include "products/winnt/guest/shell/tests/control_library.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace sabrel_helper_test {

// ---- the event objects a control hands its sinks -------------------------------------------

template <typename Face>
class TestDispatchObject : public Face {
 public:
  // Answers for IUnknown, IDispatch and the one interface the derived class names. Success adds a
  // reference for the caller, and a refusal clears the result, as COM requires.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == FaceIid()) {
      *object = static_cast<Face*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // The count starts at 1 for whoever called new. The new count is copied to a local because the
  // object may be gone by the return.
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  ULONG refs() const { return refs_; }

 protected:
  virtual IID FaceIid() const = 0;
  virtual ~TestDispatchObject() = default;
  ULONG refs_ = 1;
};

// The event parameter whose Handled flag tells the control to stay quiet. A failing result given
// to the constructor makes each put_Handled refuse and leaves the flag as it was.
class TestEventParam final : public TestDispatchObject<ISabrinEventParam> {
 public:
  explicit TestEventParam(HRESULT putResult = S_OK) : putResult_(putResult) {}
  HRESULT get_Handled(VARIANT_BOOL* value) override {
    *value = handled;
    return S_OK;
  }
  HRESULT put_Handled(VARIANT_BOOL value) override {
    // Counted before the refusal, so a test can tell a refused put from one that was never tried.
    ++puts;
    if (FAILED(putResult_)) return putResult_;
    handled = value;
    return S_OK;
  }
  HRESULT get_Canceled(VARIANT_BOOL* value) override {
    *value = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_Canceled(VARIANT_BOOL) override { return S_OK; }

  VARIANT_BOOL handled = VARIANT_FALSE;
  int puts = 0;

 private:
  IID FaceIid() const override { return QRavix::IID_ISabrinEventParam; }
  HRESULT putResult_;
};

BSTR NewText(const char16_t* text) { return SysAllocString(text); }

// Login data with constant answers: flags 5, message id 2, code length 3 and the text "msg". They
// differ from each other so that swapped arguments show in the owner's record.
class TestLoginData final : public TestDispatchObject<ISabrinLoginData> {
 public:
  HRESULT get_Flags(LONG* v) override { return Read(v, 5); }
  HRESULT get_MessageId(LONG* v) override { return Read(v, 2); }
  HRESULT get_Message(BSTR* v) override {
    if (FAILED(failing)) return failing;
    *v = NewText(u"msg");
    return S_OK;
  }
  HRESULT get_HostTime(DATE* v) override {
    *v = 0;
    return S_OK;
  }
  HRESULT get_CodeLength(LONG* v) override { return Read(v, 3); }
  // When set to a failure code, the flags, message id, message and code length getters return it
  // and write nothing; the host time still succeeds.
  HRESULT failing = S_OK;

 private:
  HRESULT Read(LONG* v, LONG value) {
    if (FAILED(failing)) return failing;
    *v = value;
    return S_OK;
  }
  IID FaceIid() const override { return QRavix::IID_ISabrinLoginData; }
};

// Access-control data with a different short text per property, so that a mix-up shows in the
// record. The host id can be replaced to try text that is no number.
class TestNacData final : public TestDispatchObject<ISabrinLoginNACData> {
 public:
  HRESULT get_Url(BSTR* v) override { return Put(v, u"u"); }
  HRESULT get_Domain(BSTR* v) override { return Put(v, u"dm"); }
  HRESULT get_HostID(BSTR* v) override { return Put(v, hostId.c_str()); }
  HRESULT get_HostName(BSTR* v) override { return Put(v, u"h"); }
  HRESULT get_EncryptionContext(BSTR* v) override { return Put(v, u"ctx"); }
  std::u16string hostId = u"42";

 private:
  static HRESULT Put(BSTR* v, const char16_t* text) {
    *v = NewText(text);
    return S_OK;
  }
  IID FaceIid() const override { return QRavix::IID_ISabrinLoginNACData; }
};

// ---- the owner --------------------------------------------------------------------------

std::string U8(const CString& text) { return pgr::sys::Utf16ToUtf8String(text.GetString()); }

// Records each call as "Name(args)"; answers what `answers` says (false otherwise). A call
// for another wrapper than the expected one is recorded as "WRONG WRAPPER".
class RecordingOwner : public CISabrelHelper {
 public:
  // Kept in order of arrival, nested events included; tests clear it between firings.
  std::vector<std::string> calls;
  std::map<std::string, bool> answers;
  // Must be set again whenever a test makes a new wrapper, or its calls are recorded as wrong.
  CISabrel* expected = nullptr;
  // Borrowed, with no reference added: good for comparing addresses, not for calling once the
  // event is over.
  IDispatch* lastObject = nullptr;
  // Run inside the next call of that name (then cleared).
  std::map<std::string, std::function<void(CISabrel*)>> inside;

  void OnConnectPost(CISabrel* w, BOOL ok) override { Rec(w, "OnConnectPost", {N(ok)}); }
  void OnClosePost(CISabrel* w, BOOL ok) override { Rec(w, "OnClosePost", {N(ok)}); }
  void OnBeginSessionPost(CISabrel* w, LONG type, BOOL ok) override {
    Rec(w, "OnBeginSessionPost", {N(type), N(ok)});
  }
  // Operations that return bool hand back the answer set for their name, through which a test
  // plays an owner that takes the event or leaves it.
  bool OnEndSessionPost(CISabrel* w, LONG type) override {
    return Rec(w, "OnEndSessionPost", {N(type)});
  }
  void OnSessionStarted(CISabrel* w, LONG type) override { Rec(w, "OnSessionStarted", {N(type)}); }
  void OnConnectionLost(CISabrel* w) override { Rec(w, "OnConnectionLost", {}); }
  void OnEndedByHost(CISabrel* w) override { Rec(w, "OnEndedByHost", {}); }
  bool OnCommunicationError(LONG no, CISabrel* w, CString text) override {
    return Rec(w, "OnCommunicationError", {N(no), U8(text)});
  }
  bool OnEncryptionError(LONG no, CISabrel* w, CString text) override {
    return Rec(w, "OnEncryptionError", {N(no), U8(text)});
  }
  bool OnLoginPassword(CISabrel* w, LONG r, LONG f, LONG c, LONG id, CString m) override {
    return Rec(w, "OnLoginPassword", {N(r), N(f), N(c), N(id), U8(m)});
  }
  bool OnLoginNimbaraAccessControl(CISabrel* w, LONG r, CString url, CString domain,
                                   CString host, LONGLONG id, const WCHAR* context) override {
    return Rec(w, "OnLoginNimbaraAccessControl",
               {N(r), U8(url), U8(domain), U8(host), std::to_string(id), U8(CString(context))});
  }
  bool OnLoginPelgar(CISabrel* w, LONG r, LONG f, LONG c, LONG id, CString m) override {
    return Rec(w, "OnLoginPelgar", {N(r), N(f), N(c), N(id), U8(m)});
  }
  bool OnLoginWindows(CISabrel* w, LONG r, LONG f, LONG c, LONG id, CString m) override {
    return Rec(w, "OnLoginWindows", {N(r), N(f), N(c), N(id), U8(m)});
  }
  bool OnLoginLdap(CISabrel* w, LONG r, LONG f, LONG c, LONG id, CString m) override {
    return Rec(w, "OnLoginLdap", {N(r), N(f), N(c), N(id), U8(m)});
  }
  void OnLoginFailed(CISabrel* w, LONG r) override { Rec(w, "OnLoginFailed", {N(r)}); }
  void OnCredentialsError(LONG no, CISabrel* w, CString text) override {
    Rec(w, "OnCredentialsError", {N(no), U8(text)});
  }
  void OnWaitForAccessConfirmation(CISabrel* w) override {
    Rec(w, "OnWaitForAccessConfirmation", {});
  }
  void OnAccessConfirmed(CISabrel* w, BOOL allowed) override {
    Rec(w, "OnAccessConfirmed", {N(allowed)});
  }
  void OnErrorMsg(CISabrel* w, LONG no, CString text) override {
    Rec(w, "OnErrorMsg", {N(no), U8(text)});
  }
  void OnInfoMsg(CISabrel* w, LONG no, CString text) override {
    Rec(w, "OnInfoMsg", {N(no), U8(text)});
  }
  void OnInfoWindow(CISabrel* w, LONG r) override { Rec(w, "OnInfoWindow", {N(r)}); }
  void OnHostScreenSizeInfo(CISabrel* w, LONG x, LONG y) override {
    Rec(w, "OnHostScreenSizeInfo", {N(x), N(y)});
  }
  void OnHostAndSkinSizeInfo(CISabrel* w, LONG x, LONG y) override {
    Rec(w, "OnHostAndSkinSizeInfo", {N(x), N(y)});
  }
  void OnHostMultiGuestInfo(CISabrel* w, LONG e, LONG n) override {
    Rec(w, "OnHostMultiGuestInfo", {N(e), N(n)});
  }
  void OnInventoryProgress(CISabrel* w, LONG l, LONG t) override {
    Rec(w, "OnInventoryProgress", {N(l), N(t)});
  }
  void OnInventoryFile(CISabrel* w, LONG s, CString f) override {
    Rec(w, "OnInventoryFile", {N(s), U8(f)});
  }
  void OnInventoryData(CISabrel* w, LONG s, CString d) override {
    Rec(w, "OnInventoryData", {N(s), U8(d)});
  }
  void OnScriptOperationResult(CISabrel* w, LONG s, LONG e, LONG i) override {
    Rec(w, "OnScriptOperationResult", {N(s), N(e), N(i)});
  }
  bool OnQfmUIStart(CISabrel* w) override { return Rec(w, "OnQfmUIStart", {}); }
  void OnQfmUIEnd(CISabrel* w, CString l, CString r) override {
    Rec(w, "OnQfmUIEnd", {U8(l), U8(r)});
  }
  void OnSkinDownload(CISabrel* w, LONG s, LONG a, LONG t) override {
    Rec(w, "OnSkinDownload", {N(s), N(a), N(t)});
  }
  void OnSkinSystemMenu(CISabrel* w, LONG x, LONG y) override {
    Rec(w, "OnSkinSystemMenu", {N(x), N(y)});
  }
  void OnHostClipboard(CISabrel* w, LONG s) override { Rec(w, "OnHostClipboard", {N(s)}); }
  void OnGuestClipboard(CISabrel* w, LONG s) override { Rec(w, "OnGuestClipboard", {N(s)}); }
  void OnClipboardTransfer(CISabrel* w, LONG d, LONG x, LONG t) override {
    Rec(w, "OnClipboardTransfer", {N(d), N(x), N(t)});
  }
  void OnClipboardTransferBegin(CISabrel* w) override { Rec(w, "OnClipboardTransferBegin", {}); }
  void OnClipboardTransferEnd(CISabrel* w, BOOL ok) override {
    Rec(w, "OnClipboardTransferEnd", {N(ok)});
  }
  void OnClipboardTransferFailed(CISabrel* w, LONG r) override {
    Rec(w, "OnClipboardTransferFailed", {N(r)});
  }
  void OnAutoScrollXY(CISabrel* w, LONG x, LONG y) override {
    Rec(w, "OnAutoScrollXY", {N(x), N(y)});
  }
  void OnFullScreenMode(CISabrel* w) override { Rec(w, "OnFullScreenMode", {}); }
  bool OnBlankScreenResult(CISabrel* w, LONG r) override {
    return Rec(w, "OnBlankScreenResult", {N(r)});
  }
  bool OnInstallMonitorDriverResult(CISabrel* w, LONG r) override {
    return Rec(w, "OnInstallMonitorDriverResult", {N(r)});
  }
  bool OnSmartCardEnumerateReaders(CISabrel* w, CString id, BOOL last) override {
    return Rec(w, "OnSmartCardEnumerateReaders", {U8(id), N(last)});
  }
  void OnFileBoxAction(CISabrel* w, IDispatch* a) override {
    lastObject = a;
    // Only presence is written to the record; which object it was is checked through lastObject.
    Rec(w, "OnFileBoxAction", {a != nullptr ? "object" : "null"});
  }
  void OnFileTransferStatus(CISabrel* w, IDispatch* s) override {
    lastObject = s;
    Rec(w, "OnFileTransferStatus", {s != nullptr ? "object" : "null"});
  }
  void OnSessionRecordingState(CISabrel* w, BOOL a, LONG e) override {
    Rec(w, "OnSessionRecordingState", {N(a), N(e)});
  }
  void OnHostUserStateChanged(CISabrel* w, LONG s, CString n, CString d) override {
    Rec(w, "OnHostUserStateChanged", {N(s), U8(n), U8(d)});
  }
  void OnHostUACStateChanged(CISabrel* w, LONG s) override {
    Rec(w, "OnHostUACStateChanged", {N(s)});
  }

 private:
  static std::string N(LONGLONG v) { return std::to_string(v); }
  // Records the call, runs the action planted for this name, then looks up the answer. The
  // arguments 10 and t1 for OnInfoMsg give "OnInfoMsg(10,t1)". An action that throws leaves its
  // call recorded but gives no answer.
  bool Rec(CISabrel* w, const std::string& name, const std::vector<std::string>& args) {
    std::string line = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) line += (i ? "," : "") + args[i];
    line += ")";
    calls.push_back(w == expected ? line : "WRONG WRAPPER " + line);
    const auto run = inside.find(name);
    if (run != inside.end()) {
      // Moved out and erased before it runs, because the action may fire another event that comes
      // back here and uses the same map.
      auto action = std::move(run->second);
      inside.erase(run);
      action(w);
    }
    const auto answer = answers.find(name);
    return answer != answers.end() && answer->second;
  }
};

// ---- traces -----------------------------------------------------------------------------

std::vector<std::string>* g_traces = nullptr;
// The hook is a plain function and carries no state, so the list to fill is reached through a
// global. While that is null, lines are dropped.
void RecordTrace(const char* line) {
  if (g_traces != nullptr) g_traces->push_back(line);
}

// A wrapper that says when it goes.
class WatchedSabrel : public CISabrel {
 public:
  // The flag is written from the destructor, so it must outlive the wrapper; in the fixture it is
  // a member.
  WatchedSabrel(CISabrelHelper* owner, bool* deleted) : CISabrel(owner), deleted_(deleted) {}
  ~WatchedSabrel() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

// ---- the fixture ------------------------------------------------------------------------

// Registers the stand-in control's library for the whole suite, as installing the real
// control would.
class SabrelWrapper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CallServer("DllRegisterServer"), S_OK); }
  static void TearDownTestSuite() { CallServer("DllUnregisterServer"); }
  static HRESULT CallServer(const char* name) {
    return guest_test::CallLibraryExport(PGR_GUEST_FAKE_SABREL, name);
  }

  // COM comes up before anything that uses the control, and the trace hook is in place before the
  // wrapper exists, so traces from its creation are caught too.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    traces_.clear();
    g_traces = &traces_;
    SetSabrelTraceHookForTesting(&RecordTrace);
    ASSERT_TRUE(parent_.CreateEx(0, AfxRegisterWndClass(0), u"Remote control", WS_OVERLAPPEDWINDOW,
                                 20, 20, 400, 300, nullptr, nullptr));
    wrapper_ = new WatchedSabrel(&owner_, &deleted_);
    owner_.expected = wrapper_;
  }

  void TearDown() override {
    // A test may have ended the wrapper already; the flag keeps it from being deleted twice.
    if (!deleted_) CISabrel::DestroyAndDelete(wrapper_);
    wrapper_ = nullptr;
    if (fake_ != nullptr) fake_->Release();
    fake_ = nullptr;
    parent_.DestroyWindow();
    SetSabrelTraceHookForTesting(nullptr);
    g_traces = nullptr;
    while (pgr::com::ComInitializeCount() > 0) CoUninitialize();
  }

  // The connect road's creation: a child of the frame, (0, 0, 150, 50), id 10101.
  bool CreateAndAdvise(DWORD style = WS_CHILD | WS_VISIBLE) {
    // False at any step means that no event will arrive, so tests assert on the result. The style
    // is a parameter because some tests want the control invisible.
    if (!wrapper_->Create(u"LumawebCtrl", nullptr, style, RECT{0, 0, 150, 50}, &parent_, 10101,
                          nullptr)) {
      return false;
    }
    if (wrapper_->Control() == nullptr) return false;
    void* out = nullptr;
    if (FAILED(wrapper_->Control()->QueryInterface(IID_IFakeSabrelControl, &out))) return false;
    fake_ = static_cast<IFakeSabrelControl*>(out);
    wrapper_->Advise();
    return true;
  }

  // Takes the arguments in the order the event declares them and clears them afterwards, which
  // frees texts and drops object references. A test that wants to read an object later must hold a
  // reference of its own.
  HRESULT Fire(DISPID id, std::vector<VARIANT> args) {
    const HRESULT hr = fake_->Fire(id, args.data(), static_cast<UINT>(args.size()));
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }

  static VARIANT Long(LONG v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
  }
  static VARIANT Bool(bool v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BOOL;
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
  }
  static VARIANT Text(const char16_t* text) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    // The string is owned by the variant and freed when Fire clears it.
    r.bstrVal = SysAllocString(text);
    return r;
  }
  // The variant takes its own reference.
  static VARIANT Object(IDispatch* object) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_DISPATCH;
    r.pdispVal = object;
    // Balances the release done when the variant is cleared. Null is allowed and stands for an
    // event object the control did not supply.
    if (object != nullptr) object->AddRef();
    return r;
  }

  CWnd parent_;
  RecordingOwner owner_;
  // Owned by the test until it is ended through DestroyAndDelete or deleted; deleted_ says whether
  // that has happened.
  CISabrel* wrapper_ = nullptr;
  bool deleted_ = false;
  IFakeSabrelControl* fake_ = nullptr;
  std::vector<std::string> traces_;
};

// ---- the map ------------------------------------------------------------------------------

// The sink's map and the control's own event table name the same 73 events, in the same
// order, with the same DISPIDs and argument types: an event missing from the map, the
// undeclared 148 above all, would be refused by the sink's Invoke.
TEST(SabrelSinkMap, AgreesWithTheControlsEventTable) {
  // The count is written out, so an event dropped from both tables alike is noticed too.
  ASSERT_EQ(CISabrinSink::EventCount(), 73u);
  ASSERT_EQ(QRavix::UI::EventTableSize(), 73u);
  std::set<DISPID> ids;
  for (std::size_t i = 0; i < CISabrinSink::EventCount(); ++i) {
    const CISabrinSink::EventEntry& ours = CISabrinSink::Events()[i];
    const QRavix::UI::EventInfo& theirs = QRavix::UI::EventTable()[i];
    SCOPED_TRACE(theirs.name);
    EXPECT_EQ(ours.id, theirs.id);
    EXPECT_EQ(pgr::sys::Utf16ToUtf8String(ours.name), theirs.name);
    const std::string kinds = theirs.args;
    ASSERT_EQ(ours.argCount, kinds.size());
    for (std::size_t a = 0; a < kinds.size(); ++a) {
      // Maps the table's type letters: l is a long, b a truth value, s a text, and whatever letter
      // is left is an object. The letters p, d and n, for instance, all expect VT_DISPATCH.
      const VARTYPE expected = kinds[a] == 'l'   ? VT_I4
                               : kinds[a] == 'b' ? VT_BOOL
                               : kinds[a] == 's' ? VT_BSTR
                                                 : VT_DISPATCH;
      EXPECT_EQ(ours.args[a], expected) << "argument " << a;
    }
    ids.insert(ours.id);
  }
  // A set keeps one of each, so 73 entries here mean that no DISPID occurs twice.
  EXPECT_EQ(ids.size(), 73u);
  EXPECT_TRUE(ids.count(106) && ids.count(148));

  // The names answer too, without case.
  CISabrel helper;
  auto* sink = new CISabrinSink(&helper);
  // The interface takes writable text, so the name lives in a string of its own and not in a
  // literal.
  std::u16string name = u"onclipboardtransferfailed";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 148);
  sink->Detach();
}

// ---- every event ---------------------------------------------------------------------------

struct EventCase {
  // One event as the control fires it, with what should come of it.
  DISPID id;
  const char* reaches;  // the owner's record; "" when the event is left to the control
  // Whether Handled should be true afterwards on an event parameter; false also covers events that
  // carry none.
  bool handled;
};

// Fired with longs 10, 20, 30... by position, truth values true, texts "t0", "t1"... by
// position, a fresh event parameter for each event parameter, login data (flags 5, message
// id 2, code length 3, "msg"), access-control data (Url "u", Domain "dm", HostID "42",
// HostName "h", EncryptionContext "ctx") and for other objects a plain object.
const EventCase kEventCases[] = {
    {1, "", false},
    {2, "", false},
    {3, "", false},
    {4, "OnClosePost(1)", false},
    {5, "", false},
    {6, "OnConnectPost(1)", false},
    {7, "", false},
    {8, "", false},
    {9, "", false},
    {10, "OnBeginSessionPost(10,1)", false},
    {11, "", false},
    {12, "OnEndSessionPost(10)", false},
    {13, "OnSessionStarted(10)", false},
    {14, "OnEndedByHost()", false},
    {15, "OnConnectionLost()", false},
    {16, "OnLoginPassword(10,5,3,2,msg)", true},
    {150, "OnLoginNimbaraAccessControl(10,u,dm,h,42,ctx)", true},
    {17, "OnLoginPelgar(10,5,3,2,msg)", true},
    {18, "OnLoginWindows(10,5,3,2,msg)", true},
    {19, "OnLoginLdap(10,0,0,0,)", true},
    {20, "", false},
    {21, "OnLoginFailed(10)", false},
    {22, "", false},
    {23, "OnHostScreenSizeInfo(10,20)", false},
    {24, "OnHostMultiGuestInfo(10,20)", false},
    {25, "", false},
    {26, "", false},
    {27, "", false},
    {28, "", false},  // message number 10: the control's own message
    {29, "OnInfoMsg(10,t1)", true},
    {30, "", false},
    {31, "", false},
    {32, "", false},
    {33, "OnBeginSessionPost(4,1)", false},
    {34, "OnEndSessionPost(4)", false},
    {35, "OnInfoWindow(10)", true},
    {100, "OnHostAndSkinSizeInfo(10,20)", false},
    {101, "", false},
    {102, "", false},
    {105, "", false},
    {106, "", false},
    {107, "OnInventoryProgress(10,20)", false},
    {108, "OnInventoryFile(10,t1)", false},
    {109, "OnInventoryData(10,t1)", false},
    {110, "OnSkinSystemMenu(10,20)", false},
    {120, "OnQfmUIStart()", false},  // the owner answers false
    {121, "OnQfmUIEnd(t0,t1)", false},
    {122, "", false},
    {123, "", false},
    {124, "OnSkinDownload(10,20,30)", false},
    {126, "OnHostClipboard(10)", false},
    {127, "OnGuestClipboard(10)", false},
    {128, "OnClipboardTransfer(10,20,30)", false},
    {129, "OnClipboardTransferBegin()", false},
    {130, "OnClipboardTransferEnd(1)", false},
    {131, "OnAutoScrollXY(10,20)", false},
    {132, "OnFullScreenMode()", false},
    {133, "OnBlankScreenResult(10)", true},
    {134, "OnInstallMonitorDriverResult(10)", true},
    {135, "OnScriptOperationResult(10,20,30)", false},
    {136, "", false},
    {137, "", false},
    {138, "", false},
    {139, "", false},
    {140, "", false},
    {141, "OnSmartCardEnumerateReaders(t0,1)", false},
    {142, "OnFileBoxAction(object)", false},
    {143, "OnFileTransferStatus(object)", false},
    {144, "OnSessionRecordingState(1,20)", false},
    {145, "OnHostUserStateChanged(10,t1,t2)", false},
    {146, "OnHostUACStateChanged(10)", false},
    {147, "OnHostUACStateChanged(10)", false},
    {148, "OnClipboardTransferFailed(10)", false},
};

// Builds arguments for each event from its type letters, fires it, and compares the owner's record
// and the Handled flag with the table above. No event may leave a trace, as that would mean a
// failure inside the sink.
TEST_F(SabrelWrapper, EveryEventReachesItsOwnerOperationOrIsLeftToTheControl) {
  ASSERT_TRUE(CreateAndAdvise());
  // Equal sizes make a newly added event fail here until it gets a row.
  ASSERT_EQ(std::size(kEventCases), QRavix::UI::EventTableSize());
  for (const EventCase& c : kEventCases) {
    const QRavix::UI::EventInfo* info = QRavix::UI::FindEvent(c.id);
    ASSERT_NE(info, nullptr) << c.id;
    SCOPED_TRACE(info->name);
    std::vector<VARIANT> args;
    std::vector<TestEventParam*> params;
    IDispatch* plain = nullptr;
    const std::string kinds = info->args;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // Indexed by argument position, not by how many texts came before: event 145 takes a long
      // and two texts and so records 10, t1 and t2.
      const char16_t texts[][3] = {u"t0", u"t1", u"t2", u"t3", u"t4", u"t5", u"t6"};
      switch (kinds[i]) {
        // The value also follows the position: event 144 has a truth value first, so its long is
        // 20, while event 10 starts with its long and gets 10.
        case 'l': args.push_back(Long(static_cast<LONG>(10 * (i + 1)))); break;
        case 'b': args.push_back(Bool(true)); break;
        case 's': args.push_back(Text(texts[i])); break;
        case 'p': {
          auto* param = new TestEventParam;
          params.push_back(param);
          args.push_back(Object(param));
          // Gives up the creator's reference, so that for now the variant alone keeps the object
          // alive.
          param->Release();
          break;
        }
        case 'd': {
          auto* data = new TestLoginData;
          args.push_back(Object(data));
          data->Release();
          break;
        }
        case 'n': {
          auto* data = new TestNacData;
          args.push_back(Object(data));
          data->Release();
          break;
        }
        default: {
          // An event parameter serves as the plain object too, but it stays out of params, so its
          // flag does not count towards handled.
          auto* object = new TestEventParam;
          plain = object;
          args.push_back(Object(object));
          object->Release();
          break;
        }
      }
    }
    // The parameters live past the firing so that Handled can be read afterwards.
    for (TestEventParam* p : params) p->AddRef();
    if (plain != nullptr) plain->AddRef();
    owner_.calls.clear();
    owner_.lastObject = nullptr;
    EXPECT_EQ(Fire(c.id, std::move(args)), S_OK);
    if (*c.reaches == '\0') {
      // The message is built only when the expectation fails, so front() is never asked of an
      // empty list.
      EXPECT_TRUE(owner_.calls.empty()) << owner_.calls.front();
    } else {
      EXPECT_EQ(owner_.calls, std::vector<std::string>{c.reaches});
    }
    bool handled = false;
    // An event may have several parameters or none: one marked is enough, and with none the result
    // stays false.
    for (TestEventParam* p : params) {
      handled = handled || p->handled == VARIANT_TRUE;
      p->Release();
    }
    EXPECT_EQ(handled, c.handled);
    if (plain != nullptr) {
      // For the two file events the owner must receive the very object that was fired, not merely
      // some object.
      if (c.id == 142 || c.id == 143) {
        EXPECT_EQ(owner_.lastObject, plain);
      }
      plain->Release();
    }
  }
  EXPECT_TRUE(traces_.empty()) << traces_.front();
}

// ---- message numbers ---------------------------------------------------------------------

struct MessageCase {
  // The same number can mean different things in the two events. 2026 is an ordinary text as
  // information but a refused access as an error.
  DISPID event;  // 28 OnErrorMsg, 29 OnInfoMsg
  LONG number;
  // Used for the encryption and communication operations alone; the other rows do not depend on
  // it.
  bool ownerAnswer;
  const char* reaches;
  // True keeps the control from showing its own message. Number 2108 is the row where this happens
  // without the owner being told.
  bool handled;
};

// Groups the numbers by outcome: those where Handled follows the owner's answer (2017, 2018, 2022,
// 2045), those marked whatever the owner says, and errors such as 9999 that stay with the control.
const MessageCase kMessageCases[] = {
    {29, 2025, false, "OnWaitForAccessConfirmation()", true},
    {29, 2027, false, "OnAccessConfirmed(1)", true},
    {29, 2026, false, "OnInfoMsg(2026,text)", true},
    {29, 0, false, "OnInfoMsg(0,text)", true},
    {28, 1225, false, "OnErrorMsg(1225,text)", true},
    {28, 2063, false, "OnErrorMsg(2063,text)", true},
    {28, 2091, false, "OnErrorMsg(2091,text)", true},
    {28, 2107, false, "OnErrorMsg(2107,text)", true},
    {28, 2017, true, "OnEncryptionError(2017,text)", true},
    {28, 2018, false, "OnEncryptionError(2018,text)", false},
    {28, 2022, true, "OnCommunicationError(2022,text)", true},
    {28, 2045, false, "OnCommunicationError(2045,text)", false},
    {28, 2026, false, "OnAccessConfirmed(0)", true},
    {28, 2035, false, "OnCredentialsError(2035,text)", true},
    {28, 2043, false, "OnCredentialsError(2043,text)", true},
    {28, 2108, false, "", true},
    {28, 2025, false, "", false},
    {28, 2027, false, "", false},
    {28, 9999, false, "", false},
};

TEST_F(SabrelWrapper, MessageNumbersChooseTheOwnerOperationAndWhetherTheControlStaysQuiet) {
  ASSERT_TRUE(CreateAndAdvise());
  for (const MessageCase& c : kMessageCases) {
    SCOPED_TRACE(std::to_string(c.event) + " " + std::to_string(c.number));
    owner_.calls.clear();
    // Replaces the whole map, so no answer is carried over from the previous row.
    owner_.answers = {{"OnEncryptionError", c.ownerAnswer}, {"OnCommunicationError", c.ownerAnswer}};
    auto* param = new TestEventParam;
    // Object adds a reference of its own; the one from new keeps param readable until the release
    // below.
    EXPECT_EQ(Fire(c.event, {Long(c.number), Text(u"text"), Object(param)}), S_OK);
    if (*c.reaches == '\0') {
      EXPECT_TRUE(owner_.calls.empty());
    } else {
      EXPECT_EQ(owner_.calls, std::vector<std::string>{c.reaches});
    }
    EXPECT_EQ(param->handled == VARIANT_TRUE, c.handled);
    param->Release();
  }
}

// The flag must follow the answer both ways: a start the owner declines has to stay unhandled so
// that the control can go on with it.
TEST_F(SabrelWrapper, AFileManagerStartIsHandledOnlyWhenTheOwnerTakesIt) {
  ASSERT_TRUE(CreateAndAdvise());
  for (const bool takes : {true, false}) {
    owner_.answers["OnQfmUIStart"] = takes;
    auto* param = new TestEventParam;
    EXPECT_EQ(Fire(120, {Object(param)}), S_OK);
    EXPECT_EQ(param->handled == VARIANT_TRUE, takes);
    param->Release();
  }
}

// Missing or foreign event objects: nothing is marked, the login reaches the owner with
// nothing read.
TEST_F(SabrelWrapper, EventsWithoutTheirObjectsStillReachTheOwner) {
  ASSERT_TRUE(CreateAndAdvise());
  // It answers QueryInterface for the login data interface only, so it is refused both as an event
  // parameter and as access-control data.
  auto* foreign = new TestLoginData;  // no ISabrinEventParam
  EXPECT_EQ(Fire(16, {Long(1), Object(foreign), Object(nullptr)}), S_OK);
  EXPECT_EQ(Fire(150, {Long(2), Object(nullptr), Object(foreign)}), S_OK);
  // Unread numbers arrive as 0 and unread texts as empty, and the reason code from the event
  // itself (1 and 2) still gets through.
  EXPECT_EQ(owner_.calls, (std::vector<std::string>{"OnLoginPassword(1,0,0,0,)",
                                                    "OnLoginNimbaraAccessControl(2,,,,0,)"}));
  foreign->Release();
  EXPECT_TRUE(traces_.empty());
}

// Leading spaces and one sign are accepted, and reading stops at the first character that is no
// digit: "  12x" gives 12 and "x12" gives 0. Numbers out of range stop at the nearest 64-bit limit
// and do not wrap.
TEST(SabrelHostId, DecimalTextToASigned64BitNumber) {
  const struct {
    const char16_t* text;
    LONGLONG id;
  } cases[] = {
      {u"42", 42},
      {u"-7", -7},
      {u"+8", 8},
      {u"  12x", 12},
      {u"x12", 0},
      {u"", 0},
      {u"Host", 0},
      {u"9223372036854775807", INT64_MAX},
      {u"99999999999999999999", INT64_MAX},
      {u"-9223372036854775808", INT64_MIN},
      {u"-99999999999999999999", INT64_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SabrelParseHostId(c.text), c.id) << pgr::sys::Utf16ToUtf8String(c.text);
  }
  // Null is taken like text without digits.
  EXPECT_EQ(SabrelParseHostId(nullptr), 0);
}

// A bad host id alone becomes 0; the other texts still arrive and the event is still marked as
// handled.
TEST_F(SabrelWrapper, AnAccessControlHostIdThatIsNoNumberGivesZero) {
  ASSERT_TRUE(CreateAndAdvise());
  auto* nac = new TestNacData;
  nac->hostId = u"not a number";
  auto* param = new TestEventParam;
  EXPECT_EQ(Fire(150, {Long(3), Object(param), Object(nac)}), S_OK);
  EXPECT_EQ(owner_.calls, std::vector<std::string>{"OnLoginNimbaraAccessControl(3,u,dm,h,0,ctx)"});
  EXPECT_EQ(param->handled, VARIANT_TRUE);
  nac->Release();
  param->Release();
}

// ---- errors inside events ------------------------------------------------------------------

// A failing Handled put, a failing login-data read and an owner that raises: each event
// fails towards the control with its HRESULT and a trace, and the next event is served.
TEST_F(SabrelWrapper, ErrorsInsideAnEventStayInsideTheSink) {
  ASSERT_TRUE(CreateAndAdvise());
  constexpr HRESULT kRefused = static_cast<HRESULT>(0x80070005u);

  auto* failing = new TestEventParam(kRefused);
  // The owner's call is recorded although the event fails, so the owner is asked before Handled is
  // put. The refusal then becomes the event's result.
  EXPECT_EQ(Fire(19, {Long(1), Object(failing)}), kRefused);
  EXPECT_EQ(failing->puts, 1);
  EXPECT_EQ(owner_.calls, std::vector<std::string>{"OnLoginLdap(1,0,0,0,)"});
  failing->Release();

  owner_.calls.clear();
  auto* data = new TestLoginData;
  data->failing = E_UNEXPECTED;
  auto* param = new TestEventParam;
  // Here the failure comes earlier, while the login data is read: the owner is not called and the
  // flag is not touched.
  EXPECT_EQ(Fire(18, {Long(1), Object(param), Object(data)}), E_UNEXPECTED);
  EXPECT_TRUE(owner_.calls.empty());
  EXPECT_EQ(param->handled, VARIANT_FALSE);
  data->Release();
  param->Release();

  // A COM error keeps its own code on the way out, while a standard exception has none and becomes
  // E_FAIL.
  owner_.inside["OnConnectPost"] = [](CISabrel*) { throw KxComError(E_NOINTERFACE); };
  EXPECT_EQ(Fire(6, {Bool(true)}), E_NOINTERFACE);
  owner_.inside["OnConnectionLost"] = [](CISabrel*) { throw std::runtime_error("lost"); };
  EXPECT_EQ(Fire(15, {}), E_FAIL);

  // One trace for each of the four failures, in order, each naming its event or its cause.
  ASSERT_EQ(traces_.size(), 4u);
  EXPECT_NE(traces_[0].find("OnLoginLdap"), std::string::npos) << traces_[0];
  EXPECT_NE(traces_[0].find("0x80070005"), std::string::npos) << traces_[0];
  EXPECT_NE(traces_[1].find("OnLoginWindows"), std::string::npos) << traces_[1];
  EXPECT_NE(traces_[2].find("OnConnectPost"), std::string::npos) << traces_[2];
  EXPECT_NE(traces_[3].find("lost"), std::string::npos) << traces_[3];

  owner_.calls.clear();
  // An event after all these failures runs as usual, which shows that they left nothing behind in
  // the sink.
  EXPECT_EQ(Fire(13, {Long(2)}), S_OK);
  EXPECT_EQ(owner_.calls, std::vector<std::string>{"OnSessionStarted(2)"});
}

// With an exception record the control gets the message itself.
TEST_F(SabrelWrapper, AFailedEventTellsTheControlWhyThroughTheExceptionRecord) {
  ASSERT_TRUE(CreateAndAdvise());
  owner_.inside["OnEndedByHost"] = [](CISabrel*) { throw KxComError(E_ACCESSDENIED); };
  DISPPARAMS none{};
  EXCEPINFO info{};
  // Calls the sink directly to pass an exception record. With one, the result is DISP_E_EXCEPTION
  // and the real code moves to scode; without one, as in the test before, the code is returned
  // itself.
  EXPECT_EQ(wrapper_->Sink()->Invoke(14, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &info,
                                     nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_ACCESSDENIED);
  ASSERT_NE(info.bstrDescription, nullptr);
  EXPECT_NE(pgr::sys::Utf16ToUtf8String(info.bstrDescription).find("OnEndedByHost"),
            std::string::npos);
  // The receiver of the record owns its three strings. Freeing a null one is allowed.
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  // An unknown DISPID is the dispatch map's refusal, not an error of ours.
  EXPECT_EQ(wrapper_->Sink()->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr,
                                     nullptr),
            DISP_E_MEMBERNOTFOUND);
}

// The guard every handler, command and event body runs under: whatever the body raises
// becomes a traced failure with its HRESULT and a message naming the operation.
TEST(SabrelGuardTest, WhatABodyRaisesBecomesATracedFailure) {
  std::vector<std::string> traces;
  g_traces = &traces;
  SetSabrelTraceHookForTesting(&RecordTrace);
  // S_FALSE is a success code and passes. A thrown error carrying S_OK still has to count as a
  // failure, so its code becomes E_FAIL while the message keeps the 0x00000000 it came with.
  const struct {
    std::function<void()> body;
    HRESULT hr;
    const char* why;
  } cases[] = {
      {[] {}, S_OK, nullptr},
      {[] { SabrelCheck(S_FALSE); }, S_OK, nullptr},
      {[] { SabrelCheck(E_NOINTERFACE); }, E_NOINTERFACE, "0x80004002"},
      {[] { throw KxComError(S_OK); }, E_FAIL, "0x00000000"},
      {[] { throw std::runtime_error("broken"); }, E_FAIL, "broken"},
      {[] { throw std::bad_alloc(); }, E_OUTOFMEMORY, "memory"},
      {[] { throw 7; }, E_FAIL, "unknown"},
  };
  for (const auto& c : cases) {
    traces.clear();
    const SabrelFailure failure = SabrelGuard("command Connect", c.body);
    EXPECT_EQ(failure.hr, c.hr);
    // No reason given means that the body succeeds: no message, no trace, and the checks below do
    // not apply.
    if (c.why == nullptr) {
      EXPECT_FALSE(failure.Failed());
      EXPECT_TRUE(failure.message.empty());
      EXPECT_TRUE(traces.empty());
      continue;
    }
    EXPECT_TRUE(failure.Failed());
    const std::string message = pgr::sys::Utf16ToUtf8String(failure.message);
    EXPECT_NE(message.find("command Connect"), std::string::npos) << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
    // Exactly one, so a failure is not reported twice on its way out.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find(c.why), std::string::npos) << traces[0];
  }
  SetSabrelTraceHookForTesting(nullptr);
  g_traces = nullptr;
}

// ---- the wrapper's life --------------------------------------------------------------------

TEST_F(SabrelWrapper, CreateMakesTheControlAChildWithTheGivenIdAndKeepsItsInterface) {
  // Without WS_VISIBLE, which the visibility check below relies on.
  ASSERT_TRUE(CreateAndAdvise(WS_CHILD));
  const HWND window = wrapper_->GetSafeHwnd();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetParent(window), parent_.GetSafeHwnd());
  EXPECT_EQ(GetDlgCtrlID(window), 10101);
  EXPECT_FALSE(IsWindowVisible(window));  // the main frame's control: WS_CHILD only
  WCHAR className[64] = {};
  GetClassNameW(window, className, 64);
  EXPECT_EQ(std::u16string(className), kFakeSabrelWindowClass);
  RECT r{};
  GetWindowRect(window, &r);
  EXPECT_EQ(r.right - r.left, 150);
  EXPECT_EQ(r.bottom - r.top, 50);

  CISabrinSink* sink = wrapper_->Sink();
  ASSERT_NE(sink, nullptr);
  EXPECT_NE(wrapper_->Cookie(), 0u);
  EXPECT_EQ(fake_->SinkCount(), 1u);
  wrapper_->Advise();  // a second advise keeps the sink
  EXPECT_EQ(wrapper_->Sink(), sink);
  EXPECT_EQ(fake_->SinkCount(), 1u);

  wrapper_->Unadvise();
  EXPECT_EQ(wrapper_->Sink(), nullptr);
  EXPECT_EQ(fake_->SinkCount(), 0u);
  // With no sink connected the firing still succeeds and simply reaches nobody.
  EXPECT_EQ(Fire(15, {}), S_OK);
  EXPECT_TRUE(owner_.calls.empty());

  // Ends the control's window but not the wrapper, which TearDown deletes.
  wrapper_->Destroy();
  EXPECT_FALSE(IsWindow(window));
}

// Takes the registration away for the length of one creation attempt, which must fail, leave
// neither interface nor window behind, and say so in a trace.
TEST_F(SabrelWrapper, AControlThatIsNotRegisteredCannotBeCreated) {
  ASSERT_EQ(CallServer("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(wrapper_->Create(u"LumawebCtrl", nullptr, WS_CHILD | WS_VISIBLE,
                                RECT{0, 0, 150, 50}, &parent_, 10101, nullptr));
  EXPECT_EQ(wrapper_->Control(), nullptr);
  EXPECT_EQ(wrapper_->GetSafeHwnd(), nullptr);
  // The library is registered once for the suite, so the tests that follow need it back. The
  // checks in between are EXPECTs, which do not return early, so this step is reached even when
  // they fail.
  ASSERT_EQ(CallServer("DllRegisterServer"), S_OK);
  EXPECT_FALSE(traces_.empty());
}

// The owner ends the connection inside the control's event: the wrapper stays until the
// event is over (also when the end comes from an event nested inside another), and then
// goes, with its sink, its control and its window.
TEST_F(SabrelWrapper, AWrapperEndedInsideItsOwnEventGoesWhenTheEventReturns) {
  // Event 14 fires event 15 from inside its handler, and that one ends the wrapper. Two events are
  // then under way, and the wrapper may go only when the outer one has returned.
  ASSERT_TRUE(CreateAndAdvise());
  const HWND window = wrapper_->GetSafeHwnd();
  IFakeSabrelControl* fake = fake_;
  // Both flags start as true, so the checks fail if a planted action never runs.
  bool deletedInside = true;
  bool deletedAfterNested = true;
  owner_.inside["OnEndedByHost"] = [&](CISabrel* w) {
    // A nested event whose handling ends the connection.
    fake->Fire(15, nullptr, 0);
    // The inner event is over here but the outer one is not, so the wrapper must still exist.
    deletedAfterNested = deleted_;
    // The wrapper is still usable here.
    EXPECT_EQ(w->Sink(), nullptr);
  };
  owner_.inside["OnConnectionLost"] = [&](CISabrel* w) {
    // The sink is dropped at once, as the outer action then checks, but the deletion waits.
    CISabrel::DestroyAndDelete(w);
    deletedInside = deleted_;
  };
  EXPECT_EQ(Fire(14, {}), S_OK);
  EXPECT_FALSE(deletedInside);
  EXPECT_FALSE(deletedAfterNested);
  EXPECT_TRUE(deleted_);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(fake->SinkCount(), 0u);
  EXPECT_EQ(owner_.calls, (std::vector<std::string>{"OnEndedByHost()", "OnConnectionLost()"}));

  // Outside an event the wrapper goes at once.
  deleted_ = false;
  wrapper_ = new WatchedSabrel(&owner_, &deleted_);
  owner_.expected = wrapper_;
  // CreateAndAdvise overwrites fake_, so the reference to the first control is given back
  // beforehand.
  fake_->Release();
  fake_ = nullptr;
  ASSERT_TRUE(CreateAndAdvise());
  CISabrel::DestroyAndDelete(wrapper_);
  // The set flag also tells TearDown that there is no wrapper left to end.
  EXPECT_TRUE(deleted_);
}

TEST_F(SabrelWrapper, AWrapperWithoutOwnerServesEventsWithTheDefaults) {
  // The fixture's wrapper has no control yet, so a plain delete will do. With the flag set,
  // TearDown leaves the old pointer alone.
  delete wrapper_;
  deleted_ = true;
  // Created through its runtime class, which passes no owner.
  auto* bare = static_cast<CISabrel*>(RUNTIME_CLASS(CISabrel)->CreateObject());
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Owner(), nullptr);
  ASSERT_TRUE(bare->Create(u"LumawebCtrl", nullptr, WS_CHILD, RECT{0, 0, 150, 50}, &parent_,
                           10101, nullptr));
  bare->Advise();
  void* out = nullptr;
  ASSERT_EQ(bare->Control()->QueryInterface(IID_IFakeSabrelControl, &out), S_OK);
  // Stored in the fixture so that Fire works on this control and TearDown releases it.
  fake_ = static_cast<IFakeSabrelControl*>(out);
  auto* param = new TestEventParam;
  EXPECT_EQ(Fire(120, {Object(param)}), S_OK);  // the default answers false
  EXPECT_EQ(param->handled, VARIANT_FALSE);
  // Fired second on the same parameter: the start of the file manager had to leave the flag false,
  // and this login sets it even without an owner.
  EXPECT_EQ(Fire(19, {Long(1), Object(param)}), S_OK);
  EXPECT_EQ(param->handled, VARIANT_TRUE);
  param->Release();
  // TearDown does not know this wrapper, so the test ends it here.
  CISabrel::DestroyAndDelete(bare);
}

// ---- Open on its thread ----------------------------------------------------------------------

std::intptr_t NoThread(Q3HlpThreadRoutine, std::uint32_t, void*, std::uint32_t) { return -1; }
// The second way a thread can fail to start: NoThread returns -1, this one throws. Both fit the
// parameter through which Start takes its thread function.
std::intptr_t ThrowingThreadStart(Q3HlpThreadRoutine, std::uint32_t, void*, std::uint32_t) {
  throw std::runtime_error("no threads");
}

TEST_F(SabrelWrapper, OpenResultsEndTheStartUpWaitWhateverOpenDoes) {
  ASSERT_TRUE(CreateAndAdvise(WS_CHILD));
  // Zero and positive answers pass through as they are, so 4099 stays 4099. A negative answer, a
  // failing HRESULT and an exception all become kOpenFailed, so no outcome leaves the result
  // pending.
  const struct {
    FakeOpen mode;
    LONG value;
    LONG result;
  } cases[] = {
      {FakeOpen::Answer, 0, 0},
      {FakeOpen::Answer, 4099, 4099},
      {FakeOpen::Answer, -3, SabrelOpenResult::kOpenFailed},
      {FakeOpen::FailHresult, static_cast<LONG>(0x80004005u), SabrelOpenResult::kOpenFailed},
      {FakeOpen::Throw, 0, SabrelOpenResult::kOpenFailed},
  };
  for (const auto& c : cases) {
    fake_->SetOpen(c.mode, c.value);
    std::atomic<LONG> result{SabrelOpenResult::kPending};
    // Called directly on the test's own thread, so the result is there on return and no waiting is
    // needed.
    SabrelOpenResult::RunOpen(wrapper_->Control(), &result);
    EXPECT_EQ(result.load(), c.result) << static_cast<int>(c.mode) << " " << c.value;
  }
  std::atomic<LONG> none{SabrelOpenResult::kPending};
  // With no control to open, the result is a failure and not an endless wait.
  SabrelOpenResult::RunOpen(nullptr, &none);
  EXPECT_EQ(none.load(), SabrelOpenResult::kOpenFailed);
}

// The same outcomes through a real thread: Start returns true even when Open then fails, so
// success has to be read from the result.
TEST_F(SabrelWrapper, OpenRunsOnAThreadOfItsOwn) {
  ASSERT_TRUE(CreateAndAdvise(WS_CHILD));
  for (const FakeOpen mode : {FakeOpen::Answer, FakeOpen::FailHresult, FakeOpen::Throw}) {
    fake_->SetOpen(mode, mode == FakeOpen::Answer ? 0 : static_cast<LONG>(0x8000FFFFu));
    SabrelOpenResult result;
    EXPECT_TRUE(result.Pending());
    ASSERT_TRUE(result.Start(wrapper_->Control()));
    // The limit of 30 seconds turns an Open that never reports into a failed test and not a hang.
    ASSERT_TRUE(pgr::test::WaitUntil([&] { return !result.Pending(); }, std::chrono::seconds(30)));
    EXPECT_EQ(result.Opened(), mode == FakeOpen::Answer);
    EXPECT_EQ(result.Value(), mode == FakeOpen::Answer ? 0 : SabrelOpenResult::kOpenFailed);
  }
  // One call for each mode, failing ones included: Open is not tried again.
  EXPECT_EQ(fake_->OpenCalls(), 3);
}

TEST_F(SabrelWrapper, AnOpenThreadThatCannotStartEndsTheWaitAtOnce) {
  ASSERT_TRUE(CreateAndAdvise(WS_CHILD));
  for (const SabrelOpenResult::ThreadStart start : {&NoThread, &ThrowingThreadStart}) {
    SabrelOpenResult result;
    // False here comes together with a settled result, so code that waits on Pending stops at once
    // even if it ignores the return value.
    EXPECT_FALSE(result.Start(wrapper_->Control(), start));
    EXPECT_FALSE(result.Pending());
    EXPECT_EQ(result.Value(), SabrelOpenResult::kOpenFailed);
  }
  SabrelOpenResult noControl;
  // A missing control is refused in the same way, with the default way of starting a thread.
  EXPECT_FALSE(noControl.Start(nullptr));
  EXPECT_EQ(noControl.Value(), SabrelOpenResult::kOpenFailed);
  // Puts a settled result back to pending, so the object can be used for another attempt.
  noControl.Reset();
  EXPECT_TRUE(noControl.Pending());
  // In none of these attempts did Open reach the control.
  EXPECT_EQ(fake_->OpenCalls(), 0);
}

}  // namespace sabrel_helper_test
