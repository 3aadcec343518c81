#include "container/window_mode.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "container/event_names.h"
#include "container/test_container.h"
#include "platform/com/activation.h"
#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "products/control/com/com_events.h"

namespace pgr::testcontainer {
namespace {

namespace Ev = QRavix::UI::EventId;
using namespace std::chrono_literals;

constexpr LONG kRemoteControl = 1;  // SessionType_RemoteControl
constexpr UINT kAnswerLogin = WM_APP + 1;
constexpr UINT_PTR kWakeTimer = 1;
constexpr const char16_t* kWindowClass = u"SabrelContainerWindow";

// The control library of the build tree this program belongs to, when it is there:
// registering it makes the class id lead to this build's library, not another clone's.
std::string BuiltLibrary() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // <build>/tests/container/sabrel_container
  const fs::path library =
      self.parent_path().parent_path().parent_path() / "src/products/control/module/libSabrel.so";
  return fs::exists(library, ec) ? library.string() : std::string();
}

bool ParsePort(const std::string& text, LONG* port) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || value < 1 || value > 65535) return false;
  *port = static_cast<LONG>(value);
  return true;
}

bool Report(const char* step, HRESULT hr) {
  std::printf("%s: 0x%08X\n", step, static_cast<unsigned>(hr));
  if (FAILED(hr)) {
    const std::string why = pgr::com::LastActivationError();
    if (!why.empty()) std::printf("  %s\n", why.c_str());
  }
  std::fflush(stdout);
  return SUCCEEDED(hr);
}

class WindowSession {
 public:
  explicit WindowSession(const WindowModeOptions& options) : options_(options) {}

  int Run(REFCLSID clsid, REFIID eventsIid) {
    const bool ran = Start(clsid, eventsIid);
    if (ran) RunLoop([this] { return closing_ || over_; });
    End();
    return started_ && (endSessionPost_ || endedByHost_) ? 0 : 1;
  }

 private:
  // Up to the session's start: false when a step failed (what was made is ended by End).
  bool Start(REFCLSID clsid, REFIID eventsIid) {
    if (!options_.library.empty() &&
        !Report("register", CallExport(options_.library.c_str(), "DllRegisterServer")))
      return false;
    if (!Report("create", container_.Create(clsid))) return false;
    if (!Report("advise", container_.Advise(eventsIid))) return false;
    container_.Sink()->OnEvent([this](const RecordedEvent& e) { OnEvent(e); });

    WNDCLASSW wc{};
    wc.lpfnWndProc = &WindowSession::Proc;
    wc.lpszClassName = kWindowClass;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
    RegisterClassW(&wc);
    const std::u16string title =
        u"sabrel_container: " + Wide(options_.host) +
        (options_.port > 0 ? u":" + Wide(std::to_string(options_.port)) : u"");
    window_ = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                              0, 1024, 768, nullptr, nullptr, nullptr, nullptr);
    if (window_ == nullptr) {
      std::printf("no container window\n");
      return false;
    }
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // A desktop site: the control then knows it is no page of a web site, and begins a
    // session without asking the user to confirm the Host (a confirmation nobody answers
    // would hold BeginSession for good).
    if (!Report("desktop site", container_.UseDesktopSite(window_))) return false;
    RECT client{};
    GetClientRect(window_, &client);
    if (!Report("activate", container_.DesktopSite()->UIActivate(client))) return false;

    if (!Put(u"CommProfile", LongArg(options_.commProfile)) ||
        !Put(u"HostAddress", TextArg(Wide(options_.host))) ||
        (options_.port > 0 && !Put(u"PortNumber", LongArg(options_.port))))
      return false;
    if (CallLong(u"Open", {}) != 0) return false;
    opened_ = true;
    if (CallLong(u"BeginSession", {LongArg(kRemoteControl)}) != 0) return false;
    begun_ = true;
    return true;
  }

  // Ends the session (unless it is over already) and the control, then the window.
  void End() {
    if (begun_ && !over_ && CallLong(u"EndSession", {LongArg(kRemoteControl)}) == 0) {
      const auto limit = std::chrono::steady_clock::now() + 30s;
      RunLoop([&] { return endSessionPost_ || over_ || std::chrono::steady_clock::now() > limit; });
      if (!endSessionPost_ && !over_) std::printf("the session did not end within 30 s\n");
    }
    if (opened_) CallLong(u"Close", {});
    container_.Release();
    if (window_ != nullptr) {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
      window_ = nullptr;
    }
    pgr::ui::PumpMessages();
    UnregisterClassW(kWindowClass, nullptr);
    std::fflush(stdout);
  }

  // The GUI thread's loop (Qt's events with it) until `done`; a timer wakes it now and
  // then so that a limit in `done` is seen.
  void RunLoop(std::function<bool()> done) {
    if (done()) return;
    if (window_ != nullptr) SetTimer(window_, kWakeTimer, 200, nullptr);
    int quitCode = 0;
    auto check = [](void* context) { return (*static_cast<std::function<bool()>*>(context))(); };
    if (!pgr::ui::RunMessageLoopUntil(check, &done, nullptr, nullptr, &quitCode)) closing_ = true;
    if (window_ != nullptr) KillTimer(window_, kWakeTimer);
  }

  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<WindowSession*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
      case WM_SIZE:
        if (pgr::ui::OleControlSite* site = self->container_.DesktopSite();
            site != nullptr && site->InPlaceActive()) {
          site->SetRect(RECT{0, 0, LOWORD(static_cast<std::uintptr_t>(lParam)),
                             HIWORD(static_cast<std::uintptr_t>(lParam))});
        }
        return 0;
      case WM_CLOSE:
        // The window stays until the session has ended in it.
        self->closing_ = true;
        return 0;
      case WM_TIMER: return 0;
      case kAnswerLogin:
        self->CallLong(u"SendLoginPassword", {TextArg(Wide(*self->options_.password))});
        return 0;
      default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
  }

  // On the GUI thread, while the control fires: what needs the control again is posted.
  void OnEvent(const RecordedEvent& e) {
    const char* name = EventName(e.id);
    std::printf("%s %s\n", Describe(e).c_str(), name ? name : "");
    switch (e.id) {
      case Ev::OnLoginPassword:
        if (!options_.password) {
          std::printf("the Host asks for a password: give --password\n");
          over_ = true;
        } else if (loginAnswered_) {
          std::printf("the Host asks for the password again: it refused it\n");
          over_ = true;
        } else {
          loginAnswered_ = true;
          PostMessageW(window_, kAnswerLogin, 0, 0);
        }
        break;
      case Ev::OnLoginPelgar:
      case Ev::OnLoginWindows:
      case Ev::OnLoginLdap:
      case Ev::OnLoginRsa:
      case Ev::OnLoginNimbaraAccessControl:
        std::printf("the Host asks for a login this container does not answer (only a password)\n");
        over_ = true;
        break;
      case Ev::OnBeginSessionPost:
        if (e.args.size() >= 2 && e.args[1].number == 0) over_ = true;
        break;
      case Ev::OnSessionStarted:
        started_ = true;
        if (options_.closeWhenStarted) PostMessageW(window_, WM_CLOSE, 0, 0);
        break;
      case Ev::OnEndedByHost:
        endedByHost_ = true;
        over_ = true;
        break;
      case Ev::OnConnectionLost:
      case Ev::OnLoginFailed: over_ = true; break;
      case Ev::OnEndSessionPost: endSessionPost_ = true; break;
      default: break;
    }
    std::fflush(stdout);
  }

  DISPID Id(const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    container_.IdOf(name, &id);
    return id;
  }
  // A method's result, or -1 when the call failed.
  LONG CallLong(const char16_t* name, std::vector<VARIANT> args) {
    VARIANT result{};
    const HRESULT hr = container_.Call(Id(name), std::move(args), &result);
    const LONG value = SUCCEEDED(hr) && result.vt == VT_I4 ? result.lVal : -1;
    VariantClear(&result);
    std::printf("%s: ", Utf8(name).c_str());
    if (FAILED(hr)) std::printf("0x%08X\n", static_cast<unsigned>(hr));
    else std::printf("%d\n", static_cast<int>(value));
    std::fflush(stdout);
    return value;
  }
  bool Put(const char16_t* name, VARIANT value) {
    const HRESULT hr = container_.Put(Id(name), value);
    VariantClear(&value);
    return Report(("put " + Utf8(name)).c_str(), hr);
  }

  static std::u16string Wide(const std::string& text) {
    return pgr::sys::Utf8ToUtf16String(text.c_str());
  }
  static std::string Utf8(std::u16string_view text) {
    std::string out;
    pgr::sys::Utf16ToUtf8String(std::u16string(text), &out);
    return out;
  }

  const WindowModeOptions& options_;
  TestContainer container_;
  HWND window_ = nullptr;
  bool opened_ = false;
  bool begun_ = false;
  bool loginAnswered_ = false;
  bool started_ = false;
  bool over_ = false;  // the session ended, or cannot go on, without the container ending it
  bool endedByHost_ = false;
  bool endSessionPost_ = false;
  bool closing_ = false;
};

}  // namespace

bool ParseWindowMode(int argc, char** argv, WindowModeOptions* options, std::string* error) {
  *options = WindowModeOptions{};
  bool registerGiven = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--window") continue;
    if (arg == "--close-when-started") {
      options->closeWhenStarted = true;
      continue;
    }
    if (arg != "--host" && arg != "--port" && arg != "--line" && arg != "--password" &&
        arg != "--register") {
      *error = "unknown argument " + arg;
      return false;
    }
    if (i + 1 >= argc) {
      *error = arg + " needs a value";
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--host") {
      if (value.empty()) {
        *error = "--host is empty";
        return false;
      }
      options->host = value;
    } else if (arg == "--port") {
      if (!ParsePort(value, &options->port)) {
        *error = "--port " + value + " is no port (1 to 65535)";
        return false;
      }
    } else if (arg == "--line") {
      LONG profile = -1;
      for (LONG p = 0; p < static_cast<LONG>(std::size(kLineNames)); ++p) {
        if (value == kLineNames[p]) profile = p;
      }
      if (profile < 0) {
        *error = "--line " + value + " is none of tcp, http, udp";
        return false;
      }
      options->commProfile = profile;
    } else if (arg == "--password") {
      options->password = value;
    } else {
      options->library = value;
      registerGiven = true;
    }
  }
  if (options->host.empty()) {
    *error = "--host is missing";
    return false;
  }
  if (!registerGiven) options->library = BuiltLibrary();
  return true;
}

int RunWindowMode(const WindowModeOptions& options, REFCLSID clsid, REFIID eventsIid) {
  WindowSession session(options);
  return session.Run(clsid, eventsIid);
}

}  // namespace pgr::testcontainer
