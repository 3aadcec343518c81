// The tests' in-process server: the four exports of a COM server and a counter class.

#include <atomic>

#include "platform/com/class_registry.h"
#include "platform/com/tests/test_inproc_server.h"
#include "platform/sys/sync.h"
#include "test_server.h"

// The C linkage keeps the names unmangled and the default visibility keeps them in the library's
// dynamic symbols, so a loader can find them by plain name.
#define SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Declared ahead of g_factory, which keeps a reference to it.
pgr::com::testing::ServerCounts g_server;

class Counter final : public ITestCounter {
 public:
  Counter() : creator_(GetCurrentThreadId()) { ++g_server.objects; }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITestCounter) {
      *object = static_cast<ITestCounter*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because `delete this` destroys refs_ before the return.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The pointer is checked before the sum changes, so a refused call adds nothing.
  HRESULT Add(LONG amount, LONG* total) override {
    if (total == nullptr) return E_POINTER;
    *total = (sum_ += amount);
    return S_OK;
  }
  HRESULT CreatorThread(DWORD* thread) override {
    if (thread == nullptr) return E_POINTER;
    *thread = creator_;
    return S_OK;
  }

 private:
  // Private, so an object can only end through Release, and its count with it.
  ~Counter() { --g_server.objects; }
  // Starts at one for the factory, whose CreateInstance queries and then releases: a granted
  // interface leaves one reference, a refused one leaves none and deletes the object.
  std::atomic<ULONG> refs_{1};
  LONG sum_ = 0;
  DWORD creator_;
};

pgr::com::testing::StaticClassFactory<Counter> g_factory(g_server);

pgr::com::ServerRegistration Registration(REFCLSID clsid) {
  pgr::com::ServerRegistration r;
  r.clsid = clsid;
  // The function's own address picks out this library, not the program that loaded it.
  r.libraryPath = pgr::com::ModulePathOf(reinterpret_cast<const void*>(&Registration));
  if (clsid == CLSID_TestCounter) {
    r.description = u"Test Counter";
    r.progId = u"PgrTest.Counter.1";
    r.versionIndependentProgId = u"PgrTest.Counter";
    r.threadingModel = u"Apartment";
    r.control = true;
    r.hasMiscStatus = true;
    r.miscStatus = 131473;
    r.toolboxBitmapId = 102;
    r.typeLib = IID_ITestCounter;
    r.version = u"1.0";
  } else {
    r.description = u"Free Test Counter";
    r.threadingModel = u"Free";
  }
  return r;
}

}  // namespace

SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  // One factory serves both ids; the classes differ only in what Registration writes for them.
  const bool served = clsid == CLSID_TestCounter || clsid == CLSID_TestFreeCounter;
  return g_factory.GetClassObject(served, iid, object);
}

SERVER_EXPORT HRESULT DllCanUnloadNow() { return g_server.CanUnloadNow(); }

SERVER_EXPORT HRESULT DllRegisterServer() {
  HRESULT hr = pgr::com::RegisterInprocServer(Registration(CLSID_TestCounter));
  if (SUCCEEDED(hr)) hr = pgr::com::RegisterInprocServer(Registration(CLSID_TestFreeCounter));
  return hr;
}

SERVER_EXPORT HRESULT DllUnregisterServer() {
  // Both classes are tried even when the first fails, and the first failure is the one returned.
  HRESULT hr = pgr::com::UnregisterInprocServer(Registration(CLSID_TestCounter));
  const HRESULT second = pgr::com::UnregisterInprocServer(Registration(CLSID_TestFreeCounter));
  return FAILED(hr) ? hr : second;
}

SERVER_EXPORT LONG TestServerObjectCount() { return g_server.objects.load(); }
