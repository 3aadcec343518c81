// sabrel_container: drives the control the way a container does, from the command line.
//
//   sabrel_container [--register LIBRARY] [--script-site URL] [--events]
//                    [--handled DISPID] [--set DISPID=VALUE]... [--get DISPID]...
//                    [--open] [--call DISPID[:ARG,...]] [--close] [--unregister LIBRARY]
//
// Steps run in the order given. --register calls the library's DllRegisterServer (the
// registry is the user's: point HOME somewhere else to keep it clean); the control is then
// created by class id through the COM runtime. --set takes a number when the text is one,
// else a text, and so does each argument of --call. Every event the control raises is printed with its arguments.

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container/test_container.h"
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
               "       [--handled DISPID] [--set DISPID=VALUE]... [--get DISPID]... [--open]\n"
               "       [--call DISPID[:ARG,...]] [--close] [--unregister LIB]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "COM does not initialise\n");
    return 1;
  }
  const QRavix::Module::Ids& ids = QRavix::Module::LibraryIds();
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
          std::printf("%s\n", pgr::testcontainer::Describe(e).c_str());
        });
      }
    } else if (arg == "--handled" && hasValue) {
      if (container.Sink() == nullptr) return Usage();
      container.Sink()->AnswerHandled(std::atoi(argv[++i]), true);
    } else if (arg == "--set" && hasValue) {
      const std::string setting = argv[++i];
      const std::size_t eq = setting.find('=');
      if (eq == std::string::npos) return Usage();
      const DISPID id = std::atoi(setting.substr(0, eq).c_str());
      if (!created()) {
        status = 1;
        break;
      }
      VARIANT value = Argument(setting.substr(eq + 1));
      if (!Check(("set " + setting).c_str(), container.Put(id, value))) status = 1;
      VariantClear(&value);
    } else if (arg == "--get" && hasValue) {
      VARIANT v{};
      if (!created() || !Check((std::string("get ") + argv[i + 1]).c_str(),
                               container.Get(std::atoi(argv[i + 1]), &v))) {
        status = 1;
      } else {
        PrintVariant(v);
      }
      ++i;
      VariantClear(&v);
    } else if (arg == "--open" || arg == "--close" || (arg == "--call" && hasValue)) {
      std::vector<VARIANT> args;
      DISPID id = arg == "--open" ? 81 : 82;
      if (arg == "--call") {
        const std::string call = argv[++i];
        const std::size_t colon = call.find(':');
        id = std::atoi(call.substr(0, colon).c_str());
        for (std::size_t at = colon; at != std::string::npos;) {
          const std::size_t next = call.find(',', at + 1);
          args.push_back(Argument(call.substr(at + 1, next == std::string::npos ? next : next - at - 1)));
          at = next;
        }
      }
      VARIANT result{};
      if (!created()) {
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
