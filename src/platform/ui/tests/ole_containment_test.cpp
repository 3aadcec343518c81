// Control containment: a test control embedded through the layer's site in a container
// window, activated in place and for the user interface, moved, focused, deactivated and
// closed; ambient properties and the desktop-container service.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/focus.h"
#include "platform/ui/ole_control.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "control_server/test_control_server.h"
#include "support/ui_screens.h"
#include "ui_test_window.h"
#include "support/test_env.h"

namespace pgr::ui {
namespace {

// A small windowed control is embedded in a container window through OleControlSite and taken
// through activation, focus, moving and closing. The fixture makes the window, the site and the
// control; a test attaches the control before activating it. ControlProc passes the window's focus
// changes and destruction to TestControl, whose base class carries them on to the site, so both
// sides can be checked after one action. TestControl logs its calls and counts its live objects,
// which must be back at zero after TearDown.
constexpr CLSID CLSID_TestOleControl{
    0x2C0F7A51, 0x66E1, 0x4B8D, {0x90, 0x3A, 0x51, 0x0B, 0x7C, 0x22, 0x19, 0x01}};
constexpr UINT VK_F5_KEY = 0x74;
constexpr UINT VK_TAB_KEY = 0x09;

// Declared ahead because the three depend on one another: ControlClass needs this address,
// TestControl creates a window of that class, and the procedure's body needs the complete
// TestControl.
LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

const WCHAR* ControlClass() {
  return test::TestClass(u"PgrTestOleControl", ControlProc);
}

// A windowed control: a coloured face with its name; F5 is its own key.
class TestControl final : public OleControlBase, public IPersistStreamInit {
 public:
  // OLEMISC_SETCLIENTSITEFIRST asks the container to set the site before initialising the control,
  // which is what lets InitNew read an ambient property.
  TestControl() : OleControlBase(CLSID_TestOleControl, OLEMISC_SETCLIENTSITEFIRST |
                                                           OLEMISC_ACTIVATEWHENVISIBLE) {
    ++alive;
  }

  // Raised in the constructor and lowered in the destructor, so a reference left over by either
  // side shows in TearDown as a count above zero.
  static int alive;
  // Calls in order of arrival; the tests use it to check that the site comes before InitNew and
  // that closing takes it away last.
  std::vector<std::string> calls;
  std::vector<DISPID> ambientChanges;
  int ownKeys = 0;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // A hit here returns before the AddRef below, so the base must have counted that reference
    // itself. IUnknown is answered through IOleObject, the same pointer ControllingUnknown gives,
    // because COM identifies an object by a single IUnknown pointer.
    if (QueryContainmentInterface(iid, object)) return S_OK;
    if (iid == IID_IUnknown) {
      *object = static_cast<IOleObject*>(this);
    } else if (iid == IID_IPersist || iid == IID_IPersistStreamInit) {
      *object = static_cast<IPersistStreamInit*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied first because the member is gone once the object deletes itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Logged before forwarding, with null told apart, so that a test can see the site being given
  // back on close.
  HRESULT SetClientSite(IOleClientSite* site) override {
    calls.push_back(site ? "SetClientSite" : "SetClientSite(null)");
    return OleControlBase::SetClientSite(site);
  }

  // IPersistStreamInit
  HRESULT GetClassID(CLSID* clsid) override { return GetUserClassID(clsid); }
  // The control has no state to save, so it is not dirty and loading and saving are not
  // implemented; InitNew is how it gets initialised.
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT InitNew() override {
    // The site is there already: the control can read its ambient properties now.
    VARIANT userMode;
    const HRESULT hr = GetAmbientProperty(DISPID_AMBIENT_USERMODE, &userMode);
    // The second text stands for any failure: no answer, a value of another type, or a user mode
    // that is not true. The type is tested before boolVal is read.
    calls.push_back(SUCCEEDED(hr) && userMode.vt == VT_BOOL && userMode.boolVal == VARIANT_TRUE
                        ? "InitNew(user mode)"
                        : "InitNew(no site)");
    return S_OK;
  }

  // ControlProc is a free function and reaches the base class's handlers through this and
  // Destroyed.
  void Focus(bool gained) { OnControlFocus(gained); }
  void Destroyed() { OnControlWindowDestroyed(); }

 protected:
  IUnknown* ControllingUnknown() override { return static_cast<IOleObject*>(this); }
  HWND CreateControlWindow(HWND parent, const RECT& r) override {
    // The rectangle holds edges while the call wants a size, hence the subtractions. The last
    // argument hands the object to ControlProc, which picks it up in WM_NCCREATE.
    return CreateWindowExW(0, ControlClass(), u"Test control", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                           r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                           reinterpret_cast<HMENU>(100), nullptr, this);
  }
  // True means the key is used up. For any other key the false lets it go on to the container's
  // key handler.
  bool OnTranslateKey(const MSG& msg) override {
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F5_KEY) {
      ++ownKeys;
      return true;
    }
    return false;
  }
  void OnAmbientChanged(DISPID id) override { ambientChanges.push_back(id); }

 private:
  // Private, so that code outside the class cannot delete the control or put it on the stack;
  // Release is the way it ends.
  ~TestControl() override { --alive; }
  // Starts at the creator's own reference, which the fixture gives up in TearDown.
  ULONG refs_ = 1;
};

int TestControl::alive = 0;

LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The pointer is stored here and the message still goes on to DefWindowProcW, whose result lets
  // the creation continue. Messages that come earlier find a null pointer, hence the checks below.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* control = reinterpret_cast<TestControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_SETFOCUS:
      // This is how a plain SetFocus on the window, as after a click, leads to UI activation.
      if (control) control->Focus(true);
      return 0;
    case WM_KILLFOCUS:
      if (control) control->Focus(false);
      return 0;
    case WM_DESTROY:
      // Without this report the control would keep the handle of a dead window when its container
      // is destroyed.
      if (control) control->Destroyed();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint marks the area as painted; without it the system would go on asking for
      // WM_PAINT.
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client;
      GetClientRect(hwnd, &client);
      HBRUSH brush = CreateSolidBrush(RGB(40, 90, 160));
      FillRect(dc, &client, brush);
      DeleteObject(brush);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(255, 255, 255));
      DrawTextW(dc, u"Test control", -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

const WCHAR* ContainerClass() {
  return test::TestClass(u"PgrTestOleContainer", DefWindowProcW, [](WNDCLASSEXW& wc) {
    // A system colour is given as a class brush by its index plus one, so that index 0 does not
    // look like no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
  });
}

RECT ChildRect(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  // The rectangle is converted from screen to parent coordinates as two corner points. With the
  // parent's client origin at (40, 60), a child at screen (60, 90) comes out at (20, 30).
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct GivenBack {
  std::vector<WPARAM> keys;
};
// The context is the GivenBack given to SetKeyHandler. The result becomes the answer of OfferKey:
// true for Tab gives S_OK, false for a letter gives S_FALSE.
bool RecordGivenBack(void* context, const MSG& msg, DWORD) {
  static_cast<GivenBack*>(context)->keys.push_back(msg.wParam);
  return msg.wParam == VK_TAB_KEY;  // the container uses Tab, nothing else
}

// Holds one reference to the site and one to the control, apart from those the two hold on each
// other. The control is left unattached, because some tests are about attaching.
class UiOleContainment : public test::NoWindowsTest {
 protected:
  void SetUp() override {
    NoWindowsTest::SetUp();
    // S_OK and not merely success: S_FALSE would mean that COM was already initialised on this
    // thread.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    container_ = CreateWindowExW(0, ContainerClass(), u"Container", WS_OVERLAPPEDWINDOW, 30, 30,
                                 420, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(container_, nullptr);
    // A sibling of the control that can take the focus away from it.
    other_ = CreateWindowExW(0, ContainerClass(), u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 300,
                             200, 60, 30, container_, reinterpret_cast<HMENU>(200), nullptr, nullptr);
    ShowWindow(container_, SW_SHOW);
    site_ = OleControlSite::Create(container_);
    ASSERT_NE(site_, nullptr);
    control_ = new TestControl;
  }
  void TearDown() override {
    if (site_) {
      // Closing comes before the releases, so that the control is deactivated and the site and
      // control let go of each other while both exist. The null checks cover a SetUp that stopped
      // early.
      site_->Close();
      site_->Release();
      site_ = nullptr;
    }
    if (control_) {
      control_->Release();
      control_ = nullptr;
    }
    NoWindowsTest::TearDown();
    // Uninitialising waits until the objects are released, and is skipped when SetUp did not get
    // as far as initialising.
    if (pgr::com::ComInitializeCount() > 0) CoUninitialize();
    EXPECT_EQ(TestControl::alive, 0);
  }

  HWND container_ = nullptr;
  HWND other_ = nullptr;
  OleControlSite* site_ = nullptr;
  TestControl* control_ = nullptr;
};

TEST_F(UiOleContainment, ActivationFocusMovesDeactivationAndClose) {
  ASSERT_EQ(site_->Attach(static_cast<IOleObject*>(control_)), S_OK);
  EXPECT_EQ(control_->calls, (std::vector<std::string>{"SetClientSite", "InitNew(user mode)"}));
  // The site holds one control at a time, so a second attach is refused.
  EXPECT_EQ(site_->Attach(static_cast<IOleObject*>(control_)), E_UNEXPECTED);

  // In the container's client coordinates, 240 wide and 140 high.
  const RECT first{20, 30, 260, 170};
  ASSERT_EQ(site_->InPlaceActivate(first), S_OK);
  const HWND window = site_->ControlWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, control_->ControlWindow());
  EXPECT_EQ(GetParent(window), container_);
  EXPECT_TRUE(IsChild(container_, window));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(SameRect(ChildRect(window), first));
  EXPECT_TRUE(site_->InPlaceActive());
  // Activation in place shows the window but makes the control neither UI-active nor the frame's
  // active object; that takes UIActivate or the focus.
  EXPECT_FALSE(site_->UIActive());
  EXPECT_EQ(site_->ActiveObject(), nullptr);

  // UI activation: the control takes the focus and becomes the frame's active object.
  ASSERT_EQ(site_->UIActivate(first), S_OK);
  EXPECT_TRUE(site_->UIActive());
  EXPECT_EQ(GetFocus(), window);
  EXPECT_TRUE(site_->ControlHasFocus());
  EXPECT_EQ(site_->ActiveObject(), static_cast<IOleInPlaceActiveObject*>(control_));
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(container_), "UiOleContainment-active").empty());

  // Keys: the control's own first, then what it gives back to the container's site.
  GivenBack givenBack;
  site_->SetKeyHandler(&RecordGivenBack, &givenBack);
  MSG f5{window, WM_KEYDOWN, VK_F5_KEY, 0, 0, {}};
  MSG tab{window, WM_KEYDOWN, VK_TAB_KEY, 0, 0, {}};
  MSG letter{window, WM_KEYDOWN, 'A', 0, 0, {}};
  EXPECT_EQ(site_->OfferKey(&f5), S_OK);
  EXPECT_EQ(site_->OfferKey(&tab), S_OK);
  EXPECT_EQ(site_->OfferKey(&letter), S_FALSE);
  EXPECT_EQ(control_->ownKeys, 1);
  // F5 is missing because the control used it. Tab and the letter were both handed on, and they
  // differ in whether the container used them.
  EXPECT_EQ(givenBack.keys, (std::vector<WPARAM>{VK_TAB_KEY, 'A'}));

  // The container moves the control.
  const RECT second{10, 10, 110, 60};
  ASSERT_EQ(site_->SetRect(second), S_OK);
  EXPECT_TRUE(SameRect(ChildRect(window), second));
  EXPECT_TRUE(SameRect(site_->Rect(), second));

  // The focus moves elsewhere: the control leaves UI activation, stays in place.
  SetFocus(other_);
  EXPECT_FALSE(site_->ControlHasFocus());
  EXPECT_FALSE(site_->UIActive());
  EXPECT_TRUE(site_->InPlaceActive());
  EXPECT_EQ(site_->ActiveObject(), nullptr);
  EXPECT_EQ(site_->OfferKey(&f5), S_FALSE);  // no UI-active control to offer it to
  // ...and back: clicking into the control (the focus) UI-activates it again.
  SetFocus(window);
  EXPECT_TRUE(site_->UIActive());
  EXPECT_TRUE(site_->ControlHasFocus());

  // Deactivation destroys the control's window.
  ASSERT_EQ(site_->Deactivate(), S_OK);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(site_->InPlaceActive());
  EXPECT_FALSE(site_->UIActive());
  EXPECT_EQ(site_->ControlWindow(), nullptr);
  EXPECT_EQ(control_->ControlWindow(), nullptr);

  // Activation again makes a new window; close ends everything and gives the site back.
  ASSERT_EQ(site_->InPlaceActivate(first), S_OK);
  const HWND again = site_->ControlWindow();
  EXPECT_NE(again, nullptr);
  EXPECT_NE(again, window);
  // Closed straight from the active state: Close has to do the deactivation itself.
  ASSERT_EQ(site_->Close(), S_OK);
  EXPECT_FALSE(IsWindow(again));
  EXPECT_EQ(control_->calls.back(), "SetClientSite(null)");
  EXPECT_EQ(control_->ClientSite(), nullptr);
  EXPECT_EQ(site_->Control(), nullptr);
  EXPECT_EQ(site_->InPlaceActivate(first), OLE_E_NOCONNECTION);
}

TEST_F(UiOleContainment, DestroyingTheContainerEndsTheActivation) {
  ASSERT_EQ(site_->Attach(static_cast<IOleObject*>(control_)), S_OK);
  ASSERT_EQ(site_->UIActivate(RECT{0, 0, 100, 100}), S_OK);
  const HWND window = site_->ControlWindow();
  // The child window is destroyed along with its parent, and its WM_DESTROY is what tells the
  // control, and through it the site, that the activation is over.
  DestroyWindow(container_);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(control_->InPlaceActive());
  EXPECT_EQ(control_->ControlWindow(), nullptr);
  EXPECT_FALSE(site_->InPlaceActive());
  EXPECT_FALSE(site_->UIActive());
  EXPECT_EQ(site_->Close(), S_OK);  // nothing left to deactivate
}

TEST_F(UiOleContainment, AmbientPropertiesAnswerAndChangesReachTheControl) {
  ASSERT_EQ(site_->Attach(static_cast<IOleObject*>(control_)), S_OK);
  struct Expected {
    DISPID id;
    VARTYPE vt;
    LONG value;
  };
  const Expected table[] = {
      {DISPID_AMBIENT_USERMODE, VT_BOOL, VARIANT_TRUE},
      {DISPID_AMBIENT_UIDEAD, VT_BOOL, VARIANT_FALSE},
      {DISPID_AMBIENT_SHOWHATCHING, VT_BOOL, VARIANT_FALSE},
      {DISPID_AMBIENT_SHOWGRABHANDLES, VT_BOOL, VARIANT_FALSE},
      {DISPID_AMBIENT_MESSAGEREFLECT, VT_BOOL, VARIANT_FALSE},
      {DISPID_AMBIENT_LOCALEID, VT_I4, 1033},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.id);
    VARIANT v;
    ASSERT_EQ(control_->GetAmbientProperty(e.id, &v), S_OK);
    EXPECT_EQ(v.vt, e.vt);
    // A VT_BOOL value fills the 16-bit boolVal, where true is -1, so it has to be read through
    // that member and not through lVal.
    EXPECT_EQ(e.vt == VT_BOOL ? v.boolVal : v.lVal, e.value);
  }
  VARIANT v;
  EXPECT_EQ(control_->GetAmbientProperty(-9999, &v), DISP_E_MEMBERNOTFOUND);
  // The variant was not initialised by the test, so a failed read must leave it empty for the
  // caller.
  EXPECT_EQ(v.vt, VT_EMPTY);

  // A put is refused; the ambient properties are the container's.
  IDispatch* ambient = nullptr;
  ASSERT_EQ(static_cast<IOleClientSite*>(site_)->QueryInterface(IID_IDispatch,
                                                                reinterpret_cast<void**>(&ambient)),
            S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none,
                            nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // A get has to have somewhere to put its result, so a null result pointer is refused even for a
  // known property.
  EXPECT_EQ(ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                            nullptr, nullptr, nullptr),
            E_POINTER);
  ambient->Release();

  VARIANT name;
  VariantInit(&name);
  name.vt = VT_BSTR;
  name.bstrVal = SysAllocString(u"Control 1");
  ASSERT_EQ(site_->SetAmbientProperty(DISPID_AMBIENT_DISPLAYNAME, name), S_OK);
  // The test's string is freed before the property is read back, so the site must have kept a copy
  // of its own.
  VariantClear(&name);
  EXPECT_EQ(control_->ambientChanges, std::vector<DISPID>{DISPID_AMBIENT_DISPLAYNAME});
  ASSERT_EQ(control_->GetAmbientProperty(DISPID_AMBIENT_DISPLAYNAME, &v), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(pgr::com::BstrView(v.bstrVal), u"Control 1");
  VariantClear(&v);
}

TEST_F(UiOleContainment, TheSiteIsADesktopContainerUnlessToldOtherwise) {
  ASSERT_EQ(site_->Attach(static_cast<IOleObject*>(control_)), S_OK);
  EXPECT_TRUE(control_->SiteIsDesktopContainer());
  // A scripting site (a page's host) leaves the service out.
  site_->SetDesktopContainer(false);
  // The answer changes after the control is attached, so it follows the site's current setting.
  EXPECT_FALSE(control_->SiteIsDesktopContainer());
  EXPECT_FALSE(IsDesktopContainerSite(nullptr));
  // Other services are never offered.
  IServiceProvider* provider = nullptr;
  ASSERT_EQ(static_cast<IOleClientSite*>(site_)->QueryInterface(
                IID_IServiceProvider, reinterpret_cast<void**>(&provider)),
            S_OK);
  // Starts as a non-null value so that the check below shows the refusal cleared it.
  void* service = reinterpret_cast<void*>(1);
  EXPECT_EQ(provider->QueryService(IID_IDispatch, IID_IUnknown, &service), E_NOINTERFACE);
  EXPECT_EQ(service, nullptr);
  provider->Release();
}

TEST_F(UiOleContainment, ControlsByClassIdAndRefusals) {
  // Nothing is registered under the test control's class id.
  EXPECT_EQ(site_->CreateControl(CLSID_TestOleControl), REGDB_E_CLASSNOTREG);
  // The failed creation leaves the site empty, which is why an attach can still succeed further
  // down.
  EXPECT_EQ(site_->Control(), nullptr);
  // An object without IOleObject cannot be embedded.
  IUnknown* plain = static_cast<IPersistStreamInit*>(control_);
  struct NoOle final : IUnknown {
    HRESULT QueryInterface(REFIID, void** o) override {
      *o = nullptr;
      return E_NOINTERFACE;
    }
    // The object lives on the stack, so the counts are fixed numbers and a release deletes
    // nothing.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } noOle;
  EXPECT_EQ(site_->Attach(&noOle), E_NOINTERFACE);
  EXPECT_EQ(site_->Attach(nullptr), E_POINTER);
  // The pointer passed is the one for IPersistStreamInit, so the site has to ask the object for
  // IOleObject.
  EXPECT_EQ(site_->Attach(plain), S_OK);
  // A verb the control lacks runs the primary one (UI activation) and says so.
  EXPECT_EQ(control_->DoVerb(7, nullptr, site_, 0, container_, nullptr), OLEOBJ_S_INVALIDVERB);
  EXPECT_TRUE(site_->UIActive());
  EXPECT_EQ(control_->DoVerb(OLEIVERB_OPEN, nullptr, site_, 0, container_, nullptr), E_NOTIMPL);
  // Right and bottom lie before left and top.
  RECT bad{50, 50, 10, 10};
  EXPECT_EQ(control_->SetObjectRects(&bad, &bad), E_INVALIDARG);
}

// The whole way a container meets a control: register its library, create it by class id,
// activate it (its window, of its library's class, a child of ours), close it, unload the
// library and unregister it.
TEST_F(UiOleContainment, AControlFromItsOwnLibraryByClassId) {
  HMODULE library = LoadLibraryA(PGR_UI_TEST_CONTROL);
  ASSERT_NE(library, nullptr);
  auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, "DllRegisterServer"));
  auto unregisterServer =
      reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, "DllUnregisterServer"));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_EQ(registerServer(), S_OK);
  // The test gives up its own hold, so that from here on activation is what loads the library and
  // the checks of whether it is loaded mean something.
  FreeLibrary(library);

  const std::u16string path = pgr::sys::Utf8ToUtf16String(PGR_UI_TEST_CONTROL);
  ASSERT_EQ(site_->CreateControl(CLSID_TestServedControl), S_OK);
  ASSERT_EQ(site_->UIActivate(RECT{15, 25, 215, 125}), S_OK);
  const HWND window = site_->ControlWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetParent(window), container_);
  EXPECT_TRUE(SameRect(ChildRect(window), RECT{15, 25, 215, 125}));
  WCHAR className[64] = {};
  GetClassNameW(window, className, 64);
  EXPECT_EQ(std::u16string(className), kTestServedControlClass);
  EXPECT_EQ(GetFocus(), window);
  EXPECT_TRUE(site_->ControlHasFocus());

  // While the control lives its library stays.
  CoFreeUnusedLibraries();
  // The call above frees libraries that have no more use; the live control must keep this one in.
  // After Close the same call lets it go.
  EXPECT_TRUE(pgr::com::ServerLoaded(path));
  ASSERT_EQ(site_->Close(), S_OK);
  EXPECT_FALSE(IsWindow(window));
  CoFreeUnusedLibraries();
  EXPECT_FALSE(pgr::com::ServerLoaded(path));
  // Its window class went with it.
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  EXPECT_FALSE(GetClassInfoExW(nullptr, kTestServedControlClass, &info));

  library = LoadLibraryA(PGR_UI_TEST_CONTROL);
  ASSERT_NE(library, nullptr);
  // The library was unloaded after the first lookup, so the address has to be fetched again from
  // the new load.
  unregisterServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, "DllUnregisterServer"));
  EXPECT_EQ(unregisterServer(), S_OK);
  FreeLibrary(library);
  // Creating by class id fails again, so the registration made here does not reach later tests.
  EXPECT_EQ(site_->CreateControl(CLSID_TestServedControl), REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace pgr::ui
