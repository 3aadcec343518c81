// sabrel_container: drives the control the way a container does, from the command line.
//
//   sabrel_container [--register LIBRARY] [--script-site URL] [--events]
//                    [--handled EVENT] [--set MEMBER=VALUE]... [--get MEMBER]...
//                    [--open] [--call MEMBER[:ARG,...]] [--close] [--unregister LIBRARY]
//   sabrel_container --window --host ADDRESS [--port N] [--line tcp|http|udp]
//                    [--password TEXT] [--register LIBRARY]
//
// Steps run in the order given. --register calls the library's DllRegisterServer (the
// registry is the user's: point HOME somewhere else to keep it clean); the control is then
// created by class id through the COM runtime. A member is named as the control names it
// (through GetIDsOfNames) or given by its DISPID, an event by its name or DISPID. --set
// takes a number when the text is one, else a text, and so does each argument of --call.
// Every event the control raises is printed with its arguments.
//
// These steps seat the control in no desktop site, so it takes itself for part of a web
// page: it would begin a session only after the user confirmed the Host, and nothing here
// runs the messages its events come with. --window is the way to a session: the control sits
// in a container window as in a desktop program, calls the Host, answers its password
// login and shows its screen until the window is closed, which ends the session. Without
// --register it registers the control library of its own build tree.

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container/event_names.h"
#include "container/test_container.h"
#include "container/window_mode.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "products/control/module/sabrel_module.h"

namespace {

using pgr::testcontainer::TestContainer;

std::u16string Wide(const char* text) { return pgr::sys::Utf8ToUtf16String(text); }

HRESULT CallExport(const char* library, const char* name) {
  HMODULE module = LoadLibraryA(library);
  if (module == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
  const HRESULT hr = fn ? fn() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  FreeLibrary(module);
  return hr;
}

bool Check(const char* step, HRESULT hr) {
  std::printf("%s: 0x%08X\n", step, static_cast<unsigned>(hr));
  if (FAILED(hr)) {
    const std::string why = pgr::com::LastActivationError();
    if (!why.empty()) std::printf("  %s\n", why.c_str());
  }
  return SUCCEEDED(hr);
}

void PrintVariant(const VARIANT& v) {
  VARIANT text{};
  if (SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR))) {
    std::string out;
    pgr::sys::Utf16ToUtf8String(std::u16string(pgr::com::BstrView(text.bstrVal)), &out);
    std::printf("  = %s\n", out.c_str());
  } else {
    std::printf("  = (type %u)\n", static_cast<unsigned>(v.vt));
  }
  VariantClear(&text);
}

// A number when the text is one, else a text.
VARIANT Argument(const std::string& text) {
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (!text.empty() && *end == 0) return pgr::testcontainer::LongArg(static_cast<LONG>(number));
  return pgr::testcontainer::TextArg(Wide(text.c_str()));
}

int Usage() {
  std::fprintf(stderr,
               "usage: sabrel_container [--register LIB] [--script-site URL] [--events]\n"
               "       [--handled EVENT] [--set MEMBER=VALUE]... [--get MEMBER]... [--open]\n"
               "       [--call MEMBER[:ARG,...]] [--close] [--unregister LIB]\n"
               "   or: sabrel_container --window --host ADDRESS [--port N] [--line tcp|http|udp]\n"
               "       [--password TEXT] [--register LIB]\n"
               "MEMBER and EVENT: a name or a DISPID. --window seats the control in a window,\n"
               "begins a remote-control session with the Host and answers its password login;\n"
               "closing the window ends the session.\n");
  return 2;
}

bool IsNumber(const std::string& text) {
  char* end = nullptr;
  std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == 0;
}

// A member by DISPID or by name (the control's GetIDsOfNames).
bool MemberId(TestContainer& container, const std::string& member, DISPID* id) {
  if (IsNumber(member)) {
    *id = std::atoi(member.c_str());
    return true;
  }
  const HRESULT hr = container.IdOf(Wide(member.c_str()), id);
  if (FAILED(hr)) Check(("member " + member).c_str(), hr);
  return SUCCEEDED(hr);
}

std::string DescribeEvent(const pgr::testcontainer::RecordedEvent& e) {
  const char* name = pgr::testcontainer::EventName(e.id);
  return pgr::testcontainer::Describe(e) + (name ? std::string(" ") + name : std::string());
}

}  // namespace

int main(int argc, char** argv) {
  auto given = [&](const char* option) {
    return std::find_if(argv + 1, argv + argc,
                        [&](const char* a) { return std::strcmp(a, option) == 0; }) != argv + argc;
  };
  // Before Qt, which needs a display: the usage comes without one.
  if (given("--help")) {
    Usage();
    return 0;
  }
  const bool window = given("--window");
  pgr::testcontainer::WindowModeOptions windowOptions;
  if (window) {
    std::string why;
    if (!pgr::testcontainer::ParseWindowMode(argc - 1, argv + 1, &windowOptions, &why)) {
      std::fprintf(stderr, "sabrel_container: %s\n", why.c_str());
      return Usage();
    }
  }
  QApplication app(argc, argv);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "COM does not initialise\n");
    return 1;
  }
  const QRavix::Module::Ids& ids = QRavix::Module::LibraryIds();
  if (window) {
    const int status = pgr::testcontainer::RunWindowMode(windowOptions, ids.clsid, ids.eventsIid);
    CoUninitialize();
    return status;
  }
  TestContainer container;
  int status = 0;
  auto created = [&] {
    if (container.Control() != nullptr) return true;
    return Check("create", container.Create(ids.clsid));
  };
  for (int i = 1; i < argc && status == 0; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--register" && hasValue) {
      if (!Check("register", CallExport(argv[++i], "DllRegisterServer"))) status = 1;
    } else if (arg == "--unregister" && hasValue) {
      container.Release();
      CoFreeUnusedLibraries();
      if (!Check("unregister", CallExport(argv[++i], "DllUnregisterServer"))) status = 1;
    } else if (arg == "--script-site" && hasValue) {
      if (!created() || !Check("scripting site", container.UseScriptingSite(Wide(argv[++i])))) status = 1;
    } else if (arg == "--events") {
      if (!created() || !Check("advise", container.Advise(ids.eventsIid))) status = 1;
      if (container.Sink()) {
        container.Sink()->OnEvent([](const pgr::testcontainer::RecordedEvent& e) {
          std::printf("%s\n", DescribeEvent(e).c_str());
        });
      }
    } else if (arg == "--handled" && hasValue) {
      if (container.Sink() == nullptr) return Usage();
      const std::string event = argv[++i];
      const DISPID id =
          IsNumber(event) ? std::atoi(event.c_str()) : pgr::testcontainer::EventIdOf(event);
      if (id == DISPID_UNKNOWN) return Usage();
      container.Sink()->AnswerHandled(id, true);
    } else if (arg == "--set" && hasValue) {
      const std::string setting = argv[++i];
      const std::size_t eq = setting.find('=');
      if (eq == std::string::npos) return Usage();
      DISPID id = DISPID_UNKNOWN;
      if (!created() || !MemberId(container, setting.substr(0, eq), &id)) {
        status = 1;
        break;
      }
      VARIANT value = Argument(setting.substr(eq + 1));
      if (!Check(("set " + setting).c_str(), container.Put(id, value))) status = 1;
      VariantClear(&value);
    } else if (arg == "--get" && hasValue) {
      VARIANT v{};
      DISPID id = DISPID_UNKNOWN;
      if (!created() || !MemberId(container, argv[i + 1], &id) ||
          !Check((std::string("get ") + argv[i + 1]).c_str(), container.Get(id, &v))) {
        status = 1;
      } else {
        PrintVariant(v);
      }
      ++i;
      VariantClear(&v);
    } else if (arg == "--open" || arg == "--close" || (arg == "--call" && hasValue)) {
      std::vector<VARIANT> args;
      std::string member = arg == "--open" ? "Open" : "Close";
      if (arg == "--call") {
        const std::string call = argv[++i];
        const std::size_t colon = call.find(':');
        member = call.substr(0, colon);
        for (std::size_t at = colon; at != std::string::npos;) {
          const std::size_t next = call.find(',', at + 1);
          args.push_back(Argument(call.substr(at + 1, next == std::string::npos ? next : next - at - 1)));
          at = next;
        }
      }
      VARIANT result{};
      DISPID id = DISPID_UNKNOWN;
      if (!created() || !MemberId(container, member, &id)) {
        for (VARIANT& a : args) VariantClear(&a);
        status = 1;
      } else if (!Check(arg.c_str() + 2, container.Call(id, std::move(args), &result))) {
        status = 1;
      } else {
        PrintVariant(result);
      }
      VariantClear(&result);
    } else {
      return Usage();
    }
  }
  container.Release();
  CoUninitialize();
  return status;
}
