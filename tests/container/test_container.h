#pragma once
// A container for the control as the end-to-end tests and the sabrel_container program use
// it: it creates the control by class id through the COM runtime (registry and dlopen, as
// the Guest program does), sets and reads properties and calls methods by DISPID through
// IDispatch, advises an event sink that records every event with its arguments and answers
// the events that ask (Handled, Canceled on the event parameter object), and can seat the
// control in a scripting site that gives a page address and never offers the
// desktop-container service, as a page in a browser would.
//
// Everything runs on the apartment thread (the control is apartment-threaded).

#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/com/com_types.h"
#include "platform/com/connection_point.h"
#include "platform/ui/ole_interfaces.h"
#include "platform/ui/ole_page.h"
#include "platform/ui/ole_site.h"
#include "platform/sys/module.h"

namespace pgr::testcontainer {

// One argument of a recorded event, as the sink saw it.
struct EventArg {
  VARTYPE vt = VT_EMPTY;
  LONGLONG number = 0;      // VT_I4, VT_BOOL (the 16-bit value), VT_I2, ...
  std::u16string text;      // VT_BSTR
  bool object = false;      // VT_DISPATCH / VT_UNKNOWN, not null
  bool operator==(const EventArg&) const = default;
};
EventArg Long(LONG value);
EventArg Bool(bool value);
EventArg Text(std::u16string value);
EventArg Object();
// How a test failure shows an argument (vt, number, text, object).
void PrintTo(const EventArg& arg, std::ostream* out);

struct RecordedEvent {
  DISPID id = DISPID_UNKNOWN;
  std::vector<EventArg> args;  // in the event's argument order (first argument first)
};
std::string Describe(const RecordedEvent& event);

// The sink a container advises on the control's event source: answers the source's
// dispinterface and IDispatch, records each Invoke, and answers events that carry an
// event parameter object by putting its "Handled" and "Canceled" properties.
class EventSink final : public IDispatch {
 public:
  static EventSink* Create(REFIID eventsIid);  // one reference

  std::vector<RecordedEvent> Events() const;
  std::vector<DISPID> Ids() const;
  void Clear();
  // The answers given to event `id` from now on (through its event parameter object).
  void AnswerHandled(DISPID id, bool handled);
  void AnswerCanceled(DISPID id, bool canceled);
  // Called after each recorded event, on the thread that fired it.
  void OnEvent(std::function<void(const RecordedEvent&)> callback);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                        DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  explicit EventSink(REFIID eventsIid) : eventsIid_(eventsIid) {}
  ~EventSink() = default;

  IID eventsIid_;
  ULONG refs_ = 1;
  mutable std::mutex lock_;
  std::vector<RecordedEvent> events_;
  std::map<DISPID, bool> handled_;
  std::map<DISPID, bool> canceled_;
  std::function<void(const RecordedEvent&)> callback_;
};

// A client site as a scripting host offers it: IOleClientSite and IServiceProvider with the
// page-location service, but not the desktop-container service.
class ScriptingSite final : public IOleClientSite, public IServiceProvider, public IPgrPageLocation {
 public:
  // One reference. `zone` is what the host maps the page to.
  static ScriptingSite* Create(std::u16string pageUrl, LONG zone = URLZONE_INTERNET);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IOleClientSite
  HRESULT SaveObject() override;
  HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** out) override;
  HRESULT GetContainer(IOleContainer** out) override;
  HRESULT ShowObject() override;
  HRESULT OnShowWindow(BOOL show) override;
  HRESULT RequestNewObjectLayout() override;
  // IServiceProvider
  HRESULT QueryService(REFGUID service, REFIID iid, void** object) override;
  // IPgrPageLocation
  HRESULT GetLocationURL(BSTR* url) override;
  HRESULT MapUrlToZone(LPCOLESTR url, LONG* zone) override;

 private:
  ScriptingSite(std::u16string pageUrl, LONG zone) : url_(std::move(pageUrl)), zone_(zone) {}
  ~ScriptingSite() = default;
  ULONG refs_ = 1;
  std::u16string url_;
  LONG zone_;
};

class TestContainer {
 public:
  TestContainer() = default;
  ~TestContainer();
  TestContainer(const TestContainer&) = delete;
  TestContainer& operator=(const TestContainer&) = delete;

  // CoCreateInstance of the class (in-process server) for its IDispatch. The runtime's
  // failure comes back as it is (pgr::com::LastActivationError says why).
  HRESULT Create(REFCLSID clsid);
  IDispatch* Control() const { return control_; }

  // By DISPID through IDispatch::Invoke.
  HRESULT Put(DISPID id, const VARIANT& value);
  HRESULT PutLong(DISPID id, LONG value);
  HRESULT PutText(DISPID id, std::u16string_view value);
  HRESULT PutBool(DISPID id, bool value);
  // *value receives the result (the caller clears it).
  HRESULT Get(DISPID id, VARIANT* value);
  HRESULT GetLong(DISPID id, LONG* value);
  HRESULT GetText(DISPID id, std::u16string* value);
  // A method with its arguments in declaration order; *result (may be null) its result.
  HRESULT Call(DISPID id, std::vector<VARIANT> args, VARIANT* result);
  // The DISPID of a member name (the control's GetIDsOfNames).
  HRESULT IdOf(std::u16string_view name, DISPID* id);

  // Advises a new recording sink on the control's source `eventsIid`.
  HRESULT Advise(REFIID eventsIid);
  HRESULT Unadvise();
  EventSink* Sink() const { return sink_; }

  // Seats the control in a desktop site of our containment layer in `window` (a container
  // window of the GUI thread): the site offers the desktop-container service.
  HRESULT UseDesktopSite(HWND window);
  // That site while the control sits in it (in-place activation, the control's window).
  pgr::ui::OleControlSite* DesktopSite() const { return desktopSite_; }
  // Seats the control in a scripting site with this page address (IOleObject::SetClientSite).
  HRESULT UseScriptingSite(std::u16string pageUrl, LONG zone = URLZONE_INTERNET);

  // Takes the client site back, unadvises, and lets the control go.
  void Release();

 private:
  IDispatch* control_ = nullptr;
  EventSink* sink_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
  ScriptingSite* site_ = nullptr;
  pgr::ui::OleControlSite* desktopSite_ = nullptr;
};

// Calls one export of a server library taking no arguments (loaded for the call; a library
// the runtime holds stays loaded); E_FAIL when the library or the export is missing.
template <typename Result = HRESULT>
Result CallExport(const char* path, const char* name) {
  HMODULE module = LoadLibraryA(path);
  if (module == nullptr) return static_cast<Result>(E_FAIL);
  auto fn = reinterpret_cast<Result (*)()>(GetProcAddress(module, name));
  const Result result = fn ? fn() : static_cast<Result>(E_FAIL);
  FreeLibrary(module);
  return result;
}

// Variant helpers for Call.
VARIANT LongArg(LONG value);
VARIANT TextArg(std::u16string_view value);  // the caller's Call frees it
VARIANT BoolArg(bool value);

}  // namespace pgr::testcontainer
