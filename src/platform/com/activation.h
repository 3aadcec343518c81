#pragma once
// Creating objects by class id: the class's in-process server is read from the registry
// (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32: the default value is the library's path,
// "ThreadingModel" its threading model), loaded with dlopen, and asked through its
// exported DllGetClassObject. A library stays loaded until CoFreeUnusedLibraries finds
// that its DllCanUnloadNow answers S_OK (a library without that export stays for the life
// of the process).
//
// The program's activation manifest (manifest.h) is read before the registry.
//
// Threading models: a class registered "Apartment", or with no model ("single"), is
// created only on the apartment thread (elsewhere RPC_E_WRONG_THREAD: send the creation
// there with CallInApartment); "Both", "Free" and "Neutral" classes on any thread that has
// initialised COM.
//
// Each failure leaves a line saying why in LastActivationError and the trace sink
// (apartment.h).

#include <string>

#include "platform/com/com_base.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// The class object (usually IClassFactory) of the class. E_POINTER for a null out;
// CO_E_NOTINITIALIZED when the calling thread has not initialised COM;
// REGDB_E_CLASSNOTREG when the class has no in-process server registered (or `context`
// does not allow one); REGDB_E_INVALIDVALUE when the registered path is not a string;
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when the library does not load;
// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) when it exports no DllGetClassObject;
// RPC_E_WRONG_THREAD for an apartment-threaded class off the apartment thread; otherwise
// what the server's DllGetClassObject answers (CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE).
PGR_COM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo,
                                     REFIID iid, void** object);
// The class object's CreateInstance: the errors above, and whatever the factory answers
// (E_NOINTERFACE when the object lacks the interface, CLASS_E_NOAGGREGATION).
PGR_COM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                     REFIID iid, void** object);
// Unloads every loaded server library whose DllCanUnloadNow answers S_OK.
PGR_COM_API void CoFreeUnusedLibraries();
PGR_COM_API void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);

// A program id ("Vendor.Class.1") or a braced class id to the class id, through
// HKEY_CLASSES_ROOT\<progid>\CLSID. CO_E_CLASSSTRING for an unknown program id or a bad
// stored class id, E_INVALIDARG for null arguments.
PGR_COM_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);

namespace pgr::com {

// Why the calling thread's last failed activation failed; empty after a success.
PGR_COM_API std::string LastActivationError();

// The server libraries loaded now, by path (for diagnostics and tests).
PGR_COM_API int LoadedServerCount();
PGR_COM_API bool ServerLoaded(const std::u16string& path);

}  // namespace pgr::com
