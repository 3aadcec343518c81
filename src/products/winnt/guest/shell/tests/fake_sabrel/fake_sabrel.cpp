// The stand-in engine control (fake_sabrel.h): one windowed control per instance, made by
// this library's class factory.

#include "fake_sabrel.h"

#include "fake_sabrel_calls.h"

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/com/tests/test_inproc_server.h"
#include "platform/ui/ole_control.h"
#include "platform/ui/tests/served_control_window.h"
#include "platform/ui/window.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

pgr::com::testing::ServerCounts g_server;

class FakeSabrel;
pgr::ui::testing::ServedControlWindowClass<FakeSabrel> g_class(kFakeSabrelWindowClass);

class FakeSabrel final : public pgr::ui::OleControlBase,
                         public IConnectionPointContainer,
                         public IFakeSabrelControl,
                         public fake_sabrel::RecordingSabrel {
 public:
  FakeSabrel()
      : OleControlBase(QRavix::CLSID_Sabrel20,
                       OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE),
        face_(*this, ControllingUnknown()),
        point_(ControllingUnknown(), this, QRavix::DIID__ISabrinControlCP20) {
    ++g_server.objects;
  }

  // ---- IUnknown ----
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (QueryContainmentInterface(iid, object)) return S_OK;
    if (face_.QueryFace(iid, object)) return S_OK;
    if (iid == IID_IUnknown) {
      *object = ControllingUnknown();
    } else if (iid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_IFakeSabrelControl) {
      *object = static_cast<IFakeSabrelControl*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // ---- IConnectionPointContainer ----
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    pgr::com::ConnectionPoint* all[] = {&point_};
    return pgr::com::EnumConnectionPointsOf(all, 1, points);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    pgr::com::ConnectionPoint* all[] = {&point_};
    return pgr::com::FindConnectionPointIn(all, 1, iid, point);
  }

  // ---- IFakeSabrelControl ----
  HRESULT Fire(DISPID id, const VARIANT* args, UINT count) override {
    // The firing holds the control, as the real one does while its event runs.
    AddRef();
    std::vector<VARIANT> reversed(args, args + count);
    std::vector<VARIANT> ordered(reversed.rbegin(), reversed.rend());
    const HRESULT hr = point_.Fire(id, ordered.data(), count);
    Release();
    return hr;
  }
  void SetOpen(FakeOpen mode, LONG value) override {
    openMode_ = mode;
    openValue_ = value;
  }
  LONG OpenCalls() override { return openCalls_.load(); }
  ULONG SinkCount() override { return static_cast<ULONG>(point_.SinkCount()); }
  LONG EndSessionCalls(LONG* types, LONG capacity) override {
    for (LONG i = 0; i < capacity && i < static_cast<LONG>(endSessions_.size()); ++i) {
      types[i] = endSessions_[static_cast<std::size_t>(i)];
    }
    return static_cast<LONG>(endSessions_.size());
  }
  LONG CloseCalls() override { return closeCalls_; }
  void Calls(std::vector<std::string>* out) override {
    if (out != nullptr) *out = Log().Calls();
  }
  void ClearCalls() override { Log().Clear(); }
  void SetValue(const char* member, const VARIANT& value) override {
    fake_sabrel::StoredValue stored;
    if (value.vt == VT_BSTR) {
      stored.isText = true;
      if (value.bstrVal != nullptr) stored.text = value.bstrVal;
    } else if (value.vt == VT_BOOL) {
      stored.number = value.boolVal ? -1 : 0;
    } else {
      stored.number = value.lVal;
    }
    Log().Set(member, std::move(stored));
  }
  void SetResult(const char* member, LONG result) override { Log().SetResult(member, result); }

  // ---- SabrelImpl ----
  bool IsOpenedFlag() override { return opened_; }
  bool AllowSafetyLevel(QRavix::SafetyLevel) override { return true; }
  void TraceLine(std::string_view) override {}
  HRESULT Open__nocheck(LONG* result) override {
    ++openCalls_;
    Log().Add("Open()");
    switch (openMode_) {
      case FakeOpen::Answer:
        opened_ = openValue_ == 0;
        *result = openValue_;
        return S_OK;
      case FakeOpen::FailHresult:
        return static_cast<HRESULT>(openValue_);
      case FakeOpen::Throw:
        throw std::runtime_error("the fake control's Open raises");
    }
    return E_UNEXPECTED;
  }

  HRESULT EndSession__nocheck(LONG type, LONG* result) override {
    endSessions_.push_back(type);
    Log().Add("EndSession(" + std::to_string(type) + ")");
    *result = Log().Result("EndSession");
    return S_OK;
  }
  HRESULT Close__nocheck(LONG* result) override {
    ++closeCalls_;
    Log().Add("Close()");
    return SabrelImpl::Close__nocheck(result);
  }

  HRESULT GetKeyboardShortcut__nocheck(LONG type, IDispatch** result) override {
    shortcutName_ = "Shortcut" + std::to_string(type);
    return RecordingSabrel::GetKeyboardShortcut__nocheck(type, result);
  }

  void Focus(bool gained) { OnControlFocus(gained); }
  void Destroyed() { OnControlWindowDestroyed(); }

 protected:
  IUnknown* ControllingUnknown() override { return static_cast<IOleObject*>(this); }
  HWND CreateControlWindow(HWND parent, const RECT& r) override {
    return g_class.Create(parent, r, this);
  }

 private:
  ~FakeSabrel() override { --g_server.objects; }

  QRavix::SabrelFace face_;
  pgr::com::ConnectionPoint point_;
  std::atomic<ULONG> refs_{1};
  FakeOpen openMode_ = FakeOpen::Answer;
  LONG openValue_ = 0;
  std::atomic<LONG> openCalls_{0};
  bool opened_ = false;
  std::vector<LONG> endSessions_;
  LONG closeCalls_ = 0;
};

pgr::com::testing::StaticClassFactory<FakeSabrel> g_factory(g_server);

pgr::com::ServerRegistration Registration() {
  pgr::com::ServerRegistration r;
  r.clsid = QRavix::CLSID_Sabrel20;
  r.description = u"Fake Sabrel Control";
  r.libraryPath = pgr::com::ModulePathOf(reinterpret_cast<const void*>(&Registration));
  r.threadingModel = u"Apartment";
  r.control = true;
  return r;
}

}  // namespace

FAKE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return g_factory.GetClassObject(clsid == QRavix::CLSID_Sabrel20, iid, object);
}

FAKE_EXPORT HRESULT DllCanUnloadNow() {
  return g_server.CanUnloadNow();
}

FAKE_EXPORT HRESULT DllRegisterServer() { return pgr::com::RegisterInprocServer(Registration()); }

FAKE_EXPORT HRESULT DllUnregisterServer() {
  return pgr::com::UnregisterInprocServer(Registration());
}
