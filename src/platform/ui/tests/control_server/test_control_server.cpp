// A control in its own library, as a container meets a real one: created by class id,
// its window made from this library's window class in the container's window.

#include "platform/com/class_registry.h"
#include "platform/com/tests/test_inproc_server.h"
#include "platform/ui/ole_control.h"
#include "platform/ui/tests/served_control_window.h"
#include "platform/ui/window.h"
#include "test_control_server.h"

// Serves one COM control class from a loadable library through four exported entry points. A class
// object request goes through the factory to a ServedControl, which makes its window from the
// shared window class inside the container's window. The server's counts, which each control
// raises and lowers, give the answer to whether the library can unload.
#define SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Stands before the factory built on it: globals in one source file are constructed in order and
// destroyed in reverse.
pgr::com::testing::ServerCounts g_server;

class ServedControl;
pgr::ui::testing::ServedControlWindowClass<ServedControl> g_class(kTestServedControlClass);

class ServedControl final : public pgr::ui::OleControlBase {
 public:
  ServedControl()
      : OleControlBase(CLSID_TestServedControl,
                       OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE) {
    ++g_server.objects;
  }
  // IUnknown is answered with the same IOleObject pointer that ControllingUnknown gives, as COM
  // identity needs one stable address. On failure the out pointer is set to null.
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
    // The count is copied first because refs_ no longer exists after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void Focus(bool gained) { OnControlFocus(gained); }
  void Destroyed() { OnControlWindowDestroyed(); }

 protected:
  IUnknown* ControllingUnknown() override { return static_cast<IOleObject*>(this); }
  HWND CreateControlWindow(HWND parent, const RECT& r) override {
    return g_class.Create(parent, r, this);
  }

 private:
  // Private, so that the object can end only through Release.
  ~ServedControl() override { --g_server.objects; }
  // Starts at 1: the creator already holds a reference and must release it.
  ULONG refs_ = 1;
};

pgr::com::testing::StaticClassFactory<ServedControl> g_factory(g_server);

pgr::com::ServerRegistration Registration() {
  pgr::com::ServerRegistration r;
  r.clsid = CLSID_TestServedControl;
  r.description = u"Served Test Control";
  // The address of a function in this library makes the path that of the library, not of the
  // program that loaded it.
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
