#include "platform/com/apartment.h"

#include <atomic>
#include <mutex>

#include "platform/com/activation.h"
#include "platform/com/apartment_internal.h"
#include "platform/sys/sync.h"

namespace {

thread_local int t_count = 0;
thread_local DWORD t_model = COINIT_MULTITHREADED;

std::mutex g_mutex;
pgr::com::ApartmentHost* g_host = nullptr;  // guarded by g_mutex
DWORD g_openThread = 0;                     // the thread whose initialisation opened it

std::atomic<pgr::com::TraceSink> g_sink{nullptr};

constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE |
                              COINIT_SPEED_OVER_MEMORY;

pgr::com::ApartmentHost* Host() {
  std::lock_guard lock(g_mutex);
  return g_host;
}

}  // namespace

HRESULT CoInitializeEx(void* /*reserved*/, DWORD flags) {
  if ((flags & ~kKnownFlags) != 0) return E_INVALIDARG;
  const DWORD model = flags & COINIT_APARTMENTTHREADED;
  if (t_count > 0) {
    if (model != t_model) return RPC_E_CHANGED_MODE;
    ++t_count;
    return S_FALSE;
  }
  t_model = model;
  t_count = 1;
  if (model != COINIT_APARTMENTTHREADED) return S_OK;

  pgr::com::ApartmentHost* host = nullptr;
  const DWORD self = GetCurrentThreadId();
  {
    std::lock_guard lock(g_mutex);
    if (g_openThread != 0) return S_OK;  // another thread's apartment, or already open
    host = g_host;
    const DWORD hostThread = host ? host->HostThreadId() : 0;
    if (host && hostThread != 0 && hostThread != self) return S_OK;
    g_openThread = self;
  }
  if (host) host->ApartmentOpened();
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_count == 0) return;
  if (--t_count > 0) return;
  if (t_model != COINIT_APARTMENTTHREADED) return;
  pgr::com::ApartmentHost* host = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (g_openThread != GetCurrentThreadId()) return;
    g_openThread = 0;
    host = g_host;
  }
  // Objects still alive keep their libraries (their servers say so); the rest go now.
  CoFreeUnusedLibraries();
  if (host) host->ApartmentClosed();
}

namespace pgr::com {

int ComInitializeCount() { return t_count; }

bool ThreadIsApartmentThreaded() { return t_count > 0 && t_model == COINIT_APARTMENTTHREADED; }

DWORD ApartmentThreadId() {
  std::lock_guard lock(g_mutex);
  if (g_host) {
    const DWORD hostThread = g_host->HostThreadId();
    if (hostThread != 0) return hostThread;
  }
  return g_openThread;
}

bool OnApartmentThread() {
  const DWORD id = ApartmentThreadId();
  return id != 0 && id == GetCurrentThreadId();
}

bool ApartmentOpen() {
  std::lock_guard lock(g_mutex);
  return g_openThread != 0;
}

void SetApartmentHost(ApartmentHost* host) {
  std::lock_guard lock(g_mutex);
  g_host = host;
}

namespace {
struct CallRecord {
  ApartmentCall call;
  void* context;
  HRESULT result;
  bool ran;
};
void RunCallRecord(void* record) {
  auto* r = static_cast<CallRecord*>(record);
  r->result = r->call(r->context);
  r->ran = true;
}
}  // namespace

HRESULT CallInApartment(ApartmentCall call, void* context) {
  if (call == nullptr) return E_POINTER;
  if (OnApartmentThread()) return call(context);
  if (!ApartmentOpen()) {
    Trace("CallInApartment: no apartment is open (its thread has not initialised COM)");
    return CO_E_NOTINITIALIZED;
  }
  ApartmentHost* host = Host();
  if (host == nullptr) {
    Trace("CallInApartment: called off the apartment thread, and no host carries calls there");
    return RPC_E_WRONG_THREAD;
  }
  CallRecord record{call, context, E_UNEXPECTED, false};
  if (!host->SendToApartment(&RunCallRecord, &record) || !record.ran) {
    Trace("CallInApartment: the apartment closed before the call ran");
    return RPC_E_DISCONNECTED;
  }
  return record.result;
}

namespace {
struct InvokeRecord {
  IDispatch* object;
  DISPID id;
  WORD flags;
  DISPPARAMS* params;
  VARIANT* result;
  EXCEPINFO* exception;
  UINT* argError;
};
HRESULT RunInvoke(void* context) {
  auto* r = static_cast<InvokeRecord*>(context);
  return r->object->Invoke(r->id, IID_NULL, LOCALE_USER_DEFAULT, r->flags, r->params, r->result,
                           r->exception, r->argError);
}
}  // namespace

HRESULT InvokeInApartment(IDispatch* object, DISPID id, WORD flags, DISPPARAMS* params,
                          VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  if (object == nullptr) return E_POINTER;
  InvokeRecord record{object, id, flags, params, result, exception, argError};
  return CallInApartment(&RunInvoke, &record);
}

void SetTraceSink(TraceSink sink) { g_sink.store(sink); }

void Trace(const std::string& line) {
  TraceSink sink = g_sink.load();
  if (sink) {
    LastErrorKeeper keep;
    sink(line.c_str());
  }
}

}  // namespace pgr::com
