// Activation by class id through the registry and a real in-process server library.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/class_registry.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "platform/sys/registry.h"
#include "platform/sys/sync.h"
#include "server/test_server.h"
#include "support/test_env.h"

namespace {

using pgr::com::FormatGuid;

// Test text is UTF-8, while the registry and COM functions take UTF-16.
std::u16string Wide(const char* text) { return pgr::sys::Utf8ToUtf16String(text); }

// COM initialised on the test's thread for the test's length.
class ComScope {
 public:
  explicit ComScope(DWORD flags = COINIT_APARTMENTTHREADED) : hr_(CoInitializeEx(nullptr, flags)) {}
  ~ComScope() {
    // SUCCEEDED accepts S_FALSE too, so an initialisation nested in another is also balanced. A
    // refused one added nothing to the thread's count, and undoing it would take away a count that
    // belongs to someone else.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// Whether the dynamic loader still holds the library.
bool LibraryMapped(const char* path) {
  // RTLD_NOLOAD makes dlopen answer only for a library already mapped, so the probe itself loads
  // nothing. A successful probe still takes a reference, and without the dlclose below it the
  // library would stay mapped and later checks would see it.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Calls one export of the server library (loaded only for the call).
HRESULT CallExport(const char* path, const char* name) {
  // The call holds a loader reference of its own, separate from activation's table, and gives it
  // back at the end. E_FAIL stands both for a library that does not load and for an export that is
  // missing.
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) return E_FAIL;
  auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
  const HRESULT hr = fn ? fn() : E_FAIL;
  FreeLibrary(module);
  return hr;
}

// An open that fails for whatever reason counts as a missing key.
bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::u16string ReadText(const std::u16string& path, const WCHAR* name) {
  WCHAR buffer[1024] = {};
  // One character is held back from the size offered, so the zero-filled buffer stays terminated
  // whatever is written: of its 2048 bytes, 2046 are offered.
  DWORD size = sizeof(buffer) - sizeof(WCHAR);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, &type, buffer, &size) !=
      ERROR_SUCCESS) {
    // A marker rather than an empty text, so that a value registered as empty can be told from one
    // that is absent or not a REG_SZ.
    return u"<missing>";
  }
  return buffer;
}

// Writes a server entry by hand, past the library's own registration, so that a test can plant one
// that does not work. A null model leaves ThreadingModel unwritten.
void WriteInproc(REFCLSID clsid, const std::u16string& path, const WCHAR* model) {
  const std::u16string keyPath = u"CLSID\\" + FormatGuid(clsid) + u"\\InprocServer32";
  HKEY key = nullptr;
  // A failed ASSERT_EQ returns from this helper only, and the calling test goes on. It also
  // requires the helper to return void.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the terminating zero: the 26 characters of
  // "/nonexistent/libnothing.so" give (26 + 1) * 2 = 54.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * 2));
  if (model) {
    const std::u16string m(model);
    RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(m.c_str()),
                   static_cast<DWORD>((m.size() + 1) * 2));
  }
  RegCloseKey(key);
}

// Creates the key or opens the one already there, and returns the registry's code so that the
// caller chooses how to check it.
LONG MakeKey(const std::u16string& path) {
  HKEY key = nullptr;
  const LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc;
}

// The result is ignored because the class is often not registered when this runs.
void RemoveClass(REFCLSID clsid) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + FormatGuid(clsid)).c_str());
}

// The trace sink receives a line and no context pointer, so what it records has to be global. The
// mutex is there because activation also runs on a worker thread in these tests.
std::mutex g_traceMutex;
std::vector<std::string> g_trace;
void RecordTrace(const char* line) {
  std::lock_guard lock(g_traceMutex);
  g_trace.emplace_back(line);
}

// Each test starts with the test server registered through its own export and with an empty trace.
// The registry and the server table are shared by the whole process, so TearDown has to undo both.
class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The inner block releases the mutex before the server registers. RecordTrace takes the same
      // mutex, so a trace line sent while it was held here would deadlock.
      std::lock_guard lock(g_traceMutex);
      g_trace.clear();
    }
    pgr::com::SetTraceSink(&RecordTrace);
    ASSERT_EQ(CallExport(PGR_COM_TEST_SERVER, "DllRegisterServer"), S_OK);
  }
  void TearDown() override {
    // The result is not checked, since a test may already have unregistered the server, which is
    // no error.
    CallExport(PGR_COM_TEST_SERVER, "DllUnregisterServer");
    RemoveClass(CLSID_TestUnserved);
    // Drops servers that a test left idle, so that the next test counts loaded libraries from the
    // start. The sink is removed after this step, so lines traced during the cleanup still have
    // somewhere to go.
    CoFreeUnusedLibraries();
    pgr::com::SetTraceSink(nullptr);
  }
  static std::string LastTrace() {
    // The text is copied out under the lock, because a later line can make the vector move its
    // strings.
    std::lock_guard lock(g_traceMutex);
    return g_trace.empty() ? std::string() : g_trace.back();
  }
};

// Follows one server through its whole life. The order matters: the unload checks need every
// earlier object released, and the final activation must find the library out of the table and the
// registry keys gone.
TEST_F(ActivationTest, RegisterCreateCallReleaseUnloadUnregister) {
  const std::u16string classKey = u"CLSID\\" + FormatGuid(CLSID_TestCounter);
  EXPECT_EQ(ReadText(classKey, nullptr), u"Test Counter");
  EXPECT_EQ(ReadText(classKey + u"\\InprocServer32", nullptr), Wide(PGR_COM_TEST_SERVER));
  EXPECT_EQ(ReadText(classKey + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  EXPECT_EQ(ReadText(classKey + u"\\ProgID", nullptr), u"PgrTest.Counter.1");
  EXPECT_EQ(ReadText(classKey + u"\\VersionIndependentProgID", nullptr), u"PgrTest.Counter");
  EXPECT_EQ(ReadText(classKey + u"\\MiscStatus", nullptr), u"0");
  EXPECT_EQ(ReadText(classKey + u"\\MiscStatus\\1", nullptr), u"131473");
  EXPECT_EQ(ReadText(classKey + u"\\ToolboxBitmap32", nullptr), Wide(PGR_COM_TEST_SERVER) + u", 102");
  EXPECT_EQ(ReadText(classKey + u"\\TypeLib", nullptr), FormatGuid(IID_ITestCounter));
  EXPECT_EQ(ReadText(classKey + u"\\Version", nullptr), u"1.0");
  EXPECT_TRUE(KeyExists(classKey + u"\\Control"));
  // The version-independent program id leads to the versioned one through CurVer.
  EXPECT_EQ(ReadText(u"PgrTest.Counter\\CurVer", nullptr), u"PgrTest.Counter.1");

  CLSID byProgId{};
  EXPECT_EQ(CLSIDFromProgID(u"PgrTest.Counter.1", &byProgId), S_OK);
  EXPECT_EQ(byProgId, CLSID_TestCounter);
  EXPECT_EQ(CLSIDFromProgID(u"PgrTest.Nothing", &byProgId), CO_E_CLASSSTRING);

  // The registry and program id checks above run without COM initialised on this thread; creating
  // an object requires it.
  ComScope com;
  ASSERT_EQ(com.hr(), S_OK);
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  // A successful activation leaves no error text behind.
  EXPECT_EQ(pgr::com::LastActivationError(), "");
  LONG total = 0;
  EXPECT_EQ(counter->Add(5, &total), S_OK);
  EXPECT_EQ(counter->Add(7, &total), S_OK);
  // 5 + 7 = 12 shows that both calls reached the same object and that it keeps its sum between
  // them.
  EXPECT_EQ(total, 12);
  EXPECT_TRUE(pgr::com::ServerLoaded(Wide(PGR_COM_TEST_SERVER)));

  // A second object comes from the library already loaded.
  IUnknown* second = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown,
                             reinterpret_cast<void**>(&second)),
            S_OK);
  // The table counts libraries, not objects: two objects are alive here and the count is 1.
  EXPECT_EQ(pgr::com::LoadedServerCount(), 1);

  // Objects alive keep the library.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(pgr::com::ServerLoaded(Wide(PGR_COM_TEST_SERVER)));
  EXPECT_TRUE(LibraryMapped(PGR_COM_TEST_SERVER));
  EXPECT_EQ(counter->Add(1, &total), S_OK);  // still callable
  // One of the two objects goes, and the other must still hold the library through the next call
  // to CoFreeUnusedLibraries.
  counter->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(pgr::com::ServerLoaded(Wide(PGR_COM_TEST_SERVER)));
  second->Release();
  CoFreeUnusedLibraries();
  // Two views of the same unload: ServerLoaded asks activation's own table, LibraryMapped asks the
  // dynamic loader. A loader reference left over would show only in the second.
  EXPECT_FALSE(pgr::com::ServerLoaded(Wide(PGR_COM_TEST_SERVER)));
  EXPECT_FALSE(LibraryMapped(PGR_COM_TEST_SERVER));

  // A locked class object keeps it too.
  IClassFactory* factory = nullptr;
  // The reference to the class object is all that holds the library here: no object is made from
  // it.
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(pgr::com::ServerLoaded(Wide(PGR_COM_TEST_SERVER)));
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(pgr::com::ServerLoaded(Wide(PGR_COM_TEST_SERVER)));

  ASSERT_EQ(CallExport(PGR_COM_TEST_SERVER, "DllUnregisterServer"), S_OK);
  EXPECT_FALSE(KeyExists(classKey));
  EXPECT_FALSE(KeyExists(u"CLSID\\" + FormatGuid(CLSID_TestFreeCounter)));
  EXPECT_FALSE(KeyExists(u"PgrTest.Counter.1"));
  EXPECT_FALSE(KeyExists(u"PgrTest.Counter"));
  // Unregistering deletes the class's own keys and must leave the CLSID key that all classes
  // share.
  EXPECT_TRUE(KeyExists(u"CLSID"));
  // A pointer value that is not null, so the check for null below proves that the failed call
  // cleared it. It is never dereferenced.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_NE(pgr::com::LastActivationError().find("not registered"), std::string::npos);
  // Unregistering twice is no error.
  EXPECT_EQ(CallExport(PGR_COM_TEST_SERVER, "DllUnregisterServer"), S_OK);
}

TEST_F(ActivationTest, ReRegistrationReplacesWhatWasThere) {
  const std::u16string classKey = u"CLSID\\" + FormatGuid(CLSID_TestCounter);
  // SetUp has already registered the class, so the extra key sits inside a live registration.
  // Writing the values over the old ones would leave it there; it goes only if the old class key
  // is deleted first.
  ASSERT_EQ(MakeKey(classKey + u"\\Stale"), ERROR_SUCCESS);
  ASSERT_EQ(CallExport(PGR_COM_TEST_SERVER, "DllRegisterServer"), S_OK);
  EXPECT_FALSE(KeyExists(classKey + u"\\Stale"));
  EXPECT_TRUE(KeyExists(classKey + u"\\InprocServer32"));
}

TEST_F(ActivationTest, UnregisterLeavesAProgIdThatNamesAnotherClass) {
  // Another server took the version-independent program id over.
  const std::u16string other = FormatGuid(CLSID_TestUnserved);
  HKEY key = nullptr;
  // SetUp's registration made this key name CLSID_TestCounter. Opening it and replacing its
  // default value makes it name another class, while PgrTest.Counter.1 still names the server's
  // own.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"PgrTest.Counter\\CLSID", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                 static_cast<DWORD>((other.size() + 1) * 2));
  RegCloseKey(key);
  ASSERT_EQ(CallExport(PGR_COM_TEST_SERVER, "DllUnregisterServer"), S_OK);
  EXPECT_FALSE(KeyExists(u"PgrTest.Counter.1"));
  EXPECT_TRUE(KeyExists(u"PgrTest.Counter"));
  // Removed by hand, because TearDown's unregistration would leave this program id alone for the
  // reason just tested.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, u"PgrTest.Counter");
}

// One way for activation to fail. The test runs `arrange` first to set up the registry, then asks
// for `clsid` with `context` and `iid`, and expects both the result and a text containing `why`.
struct FailureCase {
  const char* name;
  void (*arrange)();
  CLSID clsid;
  DWORD context;
  IID iid;
  HRESULT expected;
  const char* why;  // part of the trace line
};

// For the rows that need only what SetUp registered, or no registration at all.
void NoArrangement() {}
void RegisterBadPath() { WriteInproc(CLSID_TestUnserved, u"/nonexistent/libnothing.so", u"Apartment"); }
// This library is there and loads, so the failure comes one step later than with a bad path, at
// the search for DllGetClassObject.
void RegisterNoExport() {
  WriteInproc(CLSID_TestUnserved, Wide(PGR_COM_TEST_NOEXPORT), u"Apartment");
}
// Points the class id at the real test server, which loads and has the export but answers that it
// does not have this class.
void RegisterUnservedClass() {
  WriteInproc(CLSID_TestUnserved, Wide(PGR_COM_TEST_SERVER), u"Apartment");
}
void RegisterEmptyPath() { WriteInproc(CLSID_TestUnserved, u"", u"Apartment"); }
// WriteInproc writes text only, so the REG_DWORD default value is set here directly.
void RegisterNumericPath() {
  const std::u16string keyPath = u"CLSID\\" + FormatGuid(CLSID_TestUnserved) + u"\\InprocServer32";
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  const DWORD value = 42;
  RegSetValueExW(key, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}
// The class key exists without an InprocServer32 key below it, which must give the same answer as
// no class key.
void RegisterClassWithoutServer() {
  ASSERT_EQ(MakeKey(u"CLSID\\" + FormatGuid(CLSID_TestUnserved)), ERROR_SUCCESS);
}

TEST_F(ActivationTest, FailuresSayWhy) {
  // The rows for CLSID_TestUnserved depend on their arrangement. The last two use
  // CLSID_TestCounter, which is registered, and fail on the context asked for and on the interface
  // asked for.
  const FailureCase cases[] = {
      {"not registered", NoArrangement, CLSID_TestUnserved, CLSCTX_INPROC_SERVER, IID_IUnknown,
       REGDB_E_CLASSNOTREG, "not registered"},
      {"class key without server", RegisterClassWithoutServer, CLSID_TestUnserved,
       CLSCTX_INPROC_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG, "not registered"},
      {"bad path", RegisterBadPath, CLSID_TestUnserved, CLSCTX_INPROC_SERVER, IID_IUnknown,
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "does not load"},
      {"no export", RegisterNoExport, CLSID_TestUnserved, CLSCTX_INPROC_SERVER, IID_IUnknown,
       HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "exports no DllGetClassObject"},
      {"class not served", RegisterUnservedClass, CLSID_TestUnserved, CLSCTX_INPROC_SERVER,
       IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE, "does not serve this class"},
      {"empty path", RegisterEmptyPath, CLSID_TestUnserved, CLSCTX_INPROC_SERVER, IID_IUnknown,
       REGDB_E_CLASSNOTREG, "names no library"},
      {"path not a string", RegisterNumericPath, CLSID_TestUnserved, CLSCTX_INPROC_SERVER,
       IID_IUnknown, REGDB_E_INVALIDVALUE, "not a string"},
      {"local server only", NoArrangement, CLSID_TestCounter, CLSCTX_LOCAL_SERVER, IID_IUnknown,
       REGDB_E_CLASSNOTREG, "in-process"},
      {"missing interface", NoArrangement, CLSID_TestCounter, CLSCTX_INPROC_SERVER,
       IID_IDispatch, E_NOINTERFACE, "no interface"},
  };
  ComScope com;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without the entry of the row before. Otherwise the server path one row wrote
    // would still answer in the next.
    RemoveClass(CLSID_TestUnserved);
    c.arrange();
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, c.iid, &object), c.expected);
    EXPECT_EQ(object, nullptr);
    // The text must give the reason and the class id, and the last trace line must be the very
    // same text, so a log alone is enough to tell which class failed.
    const std::string why = pgr::com::LastActivationError();
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_NE(why.find(pgr::com::FormatGuidA(c.clsid)), std::string::npos) << why;
    EXPECT_EQ(LastTrace(), why);
  }
  // A library that serves nothing stays out of the table.
  EXPECT_FALSE(pgr::com::ServerLoaded(Wide(PGR_COM_TEST_NOEXPORT)));
  // The "no export" row had to load this library to find the export missing. Nothing here calls
  // CoFreeUnusedLibraries after it, so the failed activation itself must have let go of it.
  EXPECT_FALSE(LibraryMapped(PGR_COM_TEST_NOEXPORT));
}

TEST_F(ActivationTest, CallerMistakes) {
  void* object = nullptr;
  // Runs before the ComScope below on purpose: the class is registered, and only the thread's
  // initialisation is missing.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_NE(pgr::com::LastActivationError().find("CoInitializeEx"), std::string::npos);
  ComScope com;
  // With no place to store the object, the call has to be refused.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
  IUnknown* outer = reinterpret_cast<IUnknown*>(&object);  // never called: refused first
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ActivationTest, ThreadingModelDecidesWhichThreadsMayCreate) {
  // This thread holds the apartment while the worker runs and then waits in join, so nothing here
  // can carry a call over from the worker.
  ComScope com;  // this thread's apartment
  ASSERT_TRUE(pgr::com::OnApartmentThread());
  // The starting values differ from the expected ones, so a result that the worker never wrote
  // fails its check.
  HRESULT apartmentClass = S_OK;
  HRESULT freeClass = E_FAIL;
  HRESULT notInitialised = S_OK;
  DWORD creator = 0;
  std::thread worker([&] {
    void* object = nullptr;
    // Made before the worker initialises COM: initialisation belongs to a thread, and the one made
    // by the test's thread does not cover this one.
    notInitialised = CoCreateInstance(CLSID_TestFreeCounter, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IUnknown, &object);
    // Declared after `object` and outlives the counter, which is released before the scope's
    // destructor uninitialises COM on this thread.
    ComScope mta(COINIT_MULTITHREADED);
    apartmentClass = CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ITestCounter, &object);
    ITestCounter* counter = nullptr;
    freeClass = CoCreateInstance(CLSID_TestFreeCounter, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_ITestCounter, reinterpret_cast<void**>(&counter));
    if (counter) {
      counter->CreatorThread(&creator);
      counter->Release();
    }
    // Compared here because the worker's id is known only on the worker. 1 means the object was
    // made on this thread; 2 means another thread or no object, since `creator` then stays 0.
    creator = creator == GetCurrentThreadId() ? 1 : 2;
  });
  worker.join();
  // The results are read after the join, so no lock is needed.
  EXPECT_EQ(notInitialised, CO_E_NOTINITIALIZED);
  EXPECT_EQ(apartmentClass, RPC_E_WRONG_THREAD);
  EXPECT_EQ(freeClass, S_OK);
  EXPECT_EQ(creator, 1u);  // made on the calling thread
}

}  // namespace
