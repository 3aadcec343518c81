// A control in its own library, as a container meets a real one: created by class id,
// its window made from this library's window class in the container's window.

#include "platform/com/class_registry.h"
#include "platform/com/tests/test_inproc_server.h"
#include "platform/ui/ole_control.h"
#include "platform/ui/window.h"
#include "test_control_server.h"

#define SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

pgr::com::testing::ServerCounts g_server;

LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The window class lives as long as the library: its procedure is in here.
struct WindowClass {
  bool registered = false;
  bool Register() {
    if (!registered) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &ControlProc;
      wc.lpszClassName = kTestServedControlClass;
      registered = RegisterClassExW(&wc) != 0;
    }
    return registered;
  }
  ~WindowClass() {
    if (registered) UnregisterClassW(kTestServedControlClass, nullptr);
  }
} g_class;

class ServedControl final : public pgr::ui::OleControlBase {
 public:
  ServedControl()
      : OleControlBase(CLSID_TestServedControl,
                       OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE) {
    ++g_server.objects;
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (QueryContainmentInterface(iid, object)) return S_OK;
    if (iid == IID_IUnknown) {
      *object = static_cast<IOleObject*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void Focus(bool gained) { OnControlFocus(gained); }
  void Destroyed() { OnControlWindowDestroyed(); }

 protected:
  IUnknown* ControllingUnknown() override { return static_cast<IOleObject*>(this); }
  HWND CreateControlWindow(HWND parent, const RECT& r) override {
    if (!g_class.Register()) return nullptr;
    return CreateWindowExW(0, kTestServedControlClass, u"", WS_CHILD | WS_VISIBLE, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, this);
  }

 private:
  ~ServedControl() override { --g_server.objects; }
  ULONG refs_ = 1;
};

LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* control = reinterpret_cast<ServedControl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (control != nullptr) {
    if (message == WM_SETFOCUS) control->Focus(true);
    if (message == WM_KILLFOCUS) control->Focus(false);
    if (message == WM_DESTROY) control->Destroyed();
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

pgr::com::testing::StaticClassFactory<ServedControl> g_factory(g_server);

pgr::com::ServerRegistration Registration() {
  pgr::com::ServerRegistration r;
  r.clsid = CLSID_TestServedControl;
  r.description = u"Served Test Control";
  r.libraryPath = pgr::com::ModulePathOf(reinterpret_cast<const void*>(&Registration));
  r.threadingModel = u"Apartment";
  r.control = true;
  return r;
}

}  // namespace

SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return g_factory.GetClassObject(clsid == CLSID_TestServedControl, iid, object);
}

SERVER_EXPORT HRESULT DllCanUnloadNow() {
  return g_server.CanUnloadNow();
}

SERVER_EXPORT HRESULT DllRegisterServer() { return pgr::com::RegisterInprocServer(Registration()); }

SERVER_EXPORT HRESULT DllUnregisterServer() { return pgr::com::UnregisterInprocServer(Registration()); }
