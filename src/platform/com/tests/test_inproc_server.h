#pragma once
// What the tests' in-process servers share: the counts their DllCanUnloadNow answers from,
// and the class object that makes their one class. Everything here is inline, so each
// server library keeps its own counts, as each real server has its own module state.

#include <atomic>

#include "platform/com/com_base.h"

namespace pgr::com::testing {

// The server's living objects (each object counts itself in and out) and its locks: a
// client holding the class object, or having locked the server.
struct ServerCounts {
  std::atomic<LONG> objects{0};
  std::atomic<LONG> locks{0};

  HRESULT CanUnloadNow() const { return objects.load() == 0 && locks.load() == 0 ? S_OK : S_FALSE; }
};

// The class object of `Object`, a class made with one reference and never aggregated. It
// lives as long as the library; while referenced it locks the server.
template <class Object>
class StaticClassFactory final : public IClassFactory {
 public:
  explicit StaticClassFactory(ServerCounts& counts) : counts_(counts) {}

  // What DllGetClassObject answers: the factory when the server makes `served` classes.
  HRESULT GetClassObject(bool served, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!served) return CLASS_E_CLASSNOTAVAILABLE;
    return QueryInterface(iid, object);
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++counts_.locks); }
  ULONG Release() override { return static_cast<ULONG>(--counts_.locks); }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* made = new Object;
    const HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ++counts_.locks;
    } else {
      --counts_.locks;
    }
    return S_OK;
  }

 private:
  ServerCounts& counts_;
};

}  // namespace pgr::com::testing
