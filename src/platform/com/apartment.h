#pragma once
// COM initialisation per thread and the one apartment.
//
// Every apartment-threaded object of the program lives on one thread, the apartment
// thread: the GUI thread when the window layer is loaded (it installs the apartment host
// below), else the first thread that initialises COM apartment-threaded. Other threads may
// initialise COM too (their calls are counted, and the multithreaded model may be asked
// for), but they reach apartment-threaded objects only through CallInApartment, which
// sends the call to the apartment thread and waits for its result.
//
// The apartment thread keeps serving such calls whenever it waits in the layer's waits,
// as an apartment thread does while it waits on Windows; what it has queued for itself
// (posted messages, UI tasks) stays queued until the wait ends.

#include "platform/com/com_types.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);

// Counted per thread: the first call on a thread gives S_OK, later ones S_FALSE; a call
// asking for the other threading model than the thread's first gives RPC_E_CHANGED_MODE
// and is not counted. Each successful call (S_OK or S_FALSE) wants its CoUninitialize.
// The first apartment-threaded call on the apartment thread opens the apartment; the
// CoUninitialize that brings that thread's count back to 0 closes it (libraries whose
// objects are all gone are unloaded then). E_INVALIDARG for flags this layer does not know.
PGR_COM_API HRESULT CoInitializeEx(void* reserved, DWORD flags);
PGR_COM_API HRESULT CoInitialize(void* reserved);
// One too many does nothing.
PGR_COM_API void CoUninitialize();

namespace pgr::com {

// How many successful CoInitializeEx calls of the calling thread still want their
// CoUninitialize.
PGR_COM_API int ComInitializeCount();
// Whether the calling thread has initialised COM apartment-threaded (false when not at all).
PGR_COM_API bool ThreadIsApartmentThreaded();

// The thread apartment-threaded objects live on: the host's thread when a host is
// installed, else the thread that opened the apartment; 0 when there is none yet.
PGR_COM_API DWORD ApartmentThreadId();
PGR_COM_API bool OnApartmentThread();
// Whether the apartment is open (its thread has initialised COM apartment-threaded).
PGR_COM_API bool ApartmentOpen();

// Carries calls to the apartment thread. The window layer installs one for the GUI thread
// when it loads; without one, the apartment thread is the first apartment-threaded
// initialiser and calls from other threads fail with RPC_E_WRONG_THREAD.
class ApartmentHost {
 public:
  virtual ~ApartmentHost() = default;
  // The thread that hosts the apartment (0 while not known).
  virtual DWORD HostThreadId() = 0;
  // On the host thread, when its apartment opens and when it closes.
  virtual void ApartmentOpened() = 0;
  virtual void ApartmentClosed() = 0;
  // From another thread: runs call(context) on the host thread and returns once it has
  // run (served also while the host thread waits); false when it could not be delivered
  // (the apartment closed first).
  virtual bool SendToApartment(void (*call)(void* context), void* context) = 0;
};
// Null removes it. Installed before any apartment opens.
PGR_COM_API void SetApartmentHost(ApartmentHost* host);

// Runs call(context) on the apartment thread and returns its HRESULT. On the apartment
// thread the call runs at once. From another thread it is sent there and waited for:
// CO_E_NOTINITIALIZED when no apartment is open, RPC_E_WRONG_THREAD without a host,
// RPC_E_DISCONNECTED when the apartment closed before the call ran.
using ApartmentCall = HRESULT (*)(void* context);
PGR_COM_API HRESULT CallInApartment(ApartmentCall call, void* context);

// IDispatch::Invoke of an apartment object from any thread, through CallInApartment: the
// arguments and the result stay the caller's (the caller waits while they are used), and
// the call's own HRESULT comes back, or CallInApartment's failure.
PGR_COM_API HRESULT InvokeInApartment(IDispatch* object, DISPID id, WORD flags,
                                      DISPPARAMS* params, VARIANT* result,
                                      EXCEPINFO* exception, UINT* argError);

// Lines describing why an activation or a call failed ("CoCreateInstance {...}: ...").
// The runtime has no log of its own: a program connects its trace here. The sink may be
// called from any thread. Null removes it.
using TraceSink = void (*)(const char* line);
PGR_COM_API void SetTraceSink(TraceSink sink);

}  // namespace pgr::com
