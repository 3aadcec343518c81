// From the request to connect to the Host's first full 1080p screen shown, on this machine
// over loopback TCP with a password login: through the Guest program's main window (its
// connect road, remote-control window and the engine control), beside the engine control
// alone in a bare container window, in the same run.
//
//   pgr_guest_connect_bench [--rounds N]
// Prints the median of each over N rounds (default 5) and their ratio. A round is over when
// the last block of the Host's screen (its bottom-right corner) shows in the control's
// window; the whole picture is then checked once against the Host's framebuffer. Each round
// has a test Host of its own. Run it offscreen with a screen large enough for the picture
// (the program sets one up when QT_QPA_PLATFORM is unset) or on an X server.

#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "container/test_container.h"
#include "host_process.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/window.h"
#include "products/control/com/com_events.h"
#include "products/control/module/sabrel_module.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"
#include "products/winnt/guest/shell/sabrel_helper.h"
#include "platform/sys/module.h"
#include "platform/ui/resource.h"
#include "support/test_env.h"
// Last: Qt's keyword macros must not reach the platform's headers.
#include "platform/ui/ui_qt.h"

namespace pgr::test {
void SetUpTestProcess();
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr char kPassword[] = "Bench-0pen!";

HRESULT CallExport(const char* library, const char* name) {
  HMODULE module = LoadLibraryA(library);
  if (module == nullptr) return E_FAIL;
  auto call = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
  const HRESULT hr = call != nullptr ? call() : E_FAIL;
  FreeLibrary(module);
  return hr;
}

bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    pgr::ui::PumpMessages();
    QApplication::processEvents();
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::string HostScript(const fs::path& framebuffer) {
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 BENCHHOST\nsecret @pw " << kPassword
         << "\nset timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit type=6\nexpect crypt keyed=1\n"
            "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000\n"
            "expect checkpw password=@pw\nsend pwanswer result=0\n"
            "expect rccontrol skip\n"
         << "send screen scene=desktop bits=32 width=" << kWidth << " height=" << kHeight
         << " save=" << framebuffer.string() << "\nexpect hangup\n";
  return script.str();
}

QImage Rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB888); }

// The corner the Host sends last, as the window shows it, equals the framebuffer's.
bool CornerShown(QWidget* widget, const QImage& truth) {
  if (truth.isNull() || widget->width() < kWidth || widget->height() < kHeight) return false;
  const QRect corner(kWidth - 64, kHeight - 64, 64, 64);
  return Rgb(widget->grab(corner).toImage()) == Rgb(truth.copy(corner));
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// The engine control alone: seated in a bare container window at the Host's size.
double ControlAlone(int round) {
  const fs::path framebuffer = pgr::test::TestHome() / ("alone-" + std::to_string(round) + ".ppm");
  pgr_testhost::HostProcess host;
  std::string first;
  if (!host.Start(HostScript(framebuffer), &first)) {
    std::fprintf(stderr, "test Host: %s\n", first.c_str());
    return -1;
  }
  pgr::testcontainer::TestContainer container;
  const auto& ids = QRavix::Module::LibraryIds();
  if (container.Create(ids.clsid) != S_OK || container.Advise(ids.eventsIid) != S_OK) return -1;
  HWND window = CreateWindowExW(0, u"Static", u"Container", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                kWidth + 40, kHeight + 60, nullptr, nullptr, nullptr, nullptr);
  container.UseDesktopSite(window);
  container.DesktopSite()->UIActivate(RECT{0, 0, kWidth, kHeight});
  QWidget* widget = pgr::ui::WidgetOf(container.DesktopSite()->ControlWindow());
  auto id = [&](const char16_t* name) {
    DISPID d = DISPID_UNKNOWN;
    container.IdOf(name, &d);
    return d;
  };
  auto call = [&](const char16_t* name, std::vector<VARIANT> args) {
    VARIANT result{};
    container.Call(id(name), std::move(args), &result);
    return result.vt == VT_I4 ? result.lVal : -1;
  };
  const HRESULT aimed[] = {container.PutLong(id(u"CommProfile"), 0),
                           container.PutText(id(u"HostAddress"), u"127.0.0.1"),
                           container.PutLong(id(u"PortNumber"), host.port())};
  for (HRESULT hr : aimed)
    if (hr != S_OK) std::fprintf(stderr, "control alone: a property put failed: 0x%x\n", unsigned(hr));
  // The login is answered from the event, as a container does.
  bool answered = false;
  container.Sink()->OnEvent([&](const pgr::testcontainer::RecordedEvent& e) {
    if (e.id == QRavix::UI::EventId::OnLoginPassword) answered = true;
  });
  const LONG opened = call(u"Open", {});
  const auto start = Clock::now();
  const LONG begun = call(u"BeginSession", {pgr::testcontainer::LongArg(1)});
  if (opened != 0 || begun != 0) std::fprintf(stderr, "control alone: Open %ld, BeginSession %ld\n", long(opened), long(begun));
  QImage truth;
  bool sent = false;
  const bool shown = Pump([&] {
    if (answered) {
      answered = false;
      call(u"SendLoginPassword", {pgr::testcontainer::TextArg(u"Bench-0pen!")});
    }
    if (truth.isNull() && host.WaitFor("send screen", 2)) truth = QImage(QString::fromStdString(framebuffer.string()));
    sent = sent || !truth.isNull();
    return sent && CornerShown(widget, truth);
  });
  const auto end = Clock::now();
  if (!shown) {
    std::fprintf(stderr, "control alone: no full screen (window %dx%d, picture %s)\n%s\n", widget->width(),
                 widget->height(), truth.isNull() ? "not sent" : "sent", host.Transcript().c_str());
    if (!truth.isNull()) {
      const QRect corner(kWidth - 64, kHeight - 64, 64, 64);
      const QImage a = Rgb(widget->grab(corner).toImage()), b = Rgb(truth.copy(corner));
      std::fprintf(stderr, "  corner shown %dx%d %08x, truth %dx%d %08x (truth %dx%d)\n", a.width(), a.height(),
                   a.pixel(3, 3), b.width(), b.height(), b.pixel(3, 3), truth.width(), truth.height());
      widget->grab().toImage().save(QString::fromStdString((pgr::test::TestHome() / "shown.png").string()));
    }
  } else if (Rgb(widget->grab(QRect(0, 0, kWidth, kHeight)).toImage()) != Rgb(truth)) {
    std::fprintf(stderr, "control alone: the window does not show the Host's screen\n");
  }
  call(u"EndSession", {pgr::testcontainer::LongArg(1)});
  call(u"Close", {});
  container.Release();
  DestroyWindow(window);
  pgr::ui::PumpMessages();
  host.Finish(20000);
  if (!shown) std::fprintf(stderr, "control alone: the Host's transcript\n%s\n", host.Transcript().c_str());
  return shown ? Ms(end - start) : -1;
}

// The program's road: the main window asked to connect to a phonebook entry.
double ThroughTheProgram(CMainFrame* frame, int round) {
  const fs::path folder = pgr::test::TestHome();
  const fs::path framebuffer = folder / ("program-" + std::to_string(round) + ".ppm");
  pgr_testhost::HostProcess host;
  std::string first;
  if (!host.Start(HostScript(framebuffer), &first)) {
    std::fprintf(stderr, "test Host: %s\n", first.c_str());
    return -1;
  }
  KxXmlConfigKovraGuest* config = frame->GetGuestConfig();
  const std::string profile = "Bench TCP " + std::to_string(round);
  KxXmlTagInstance* tcp = KxGuestAddProfile(config, KxString(profile.c_str(), true), kKxGuestTagTcp);
  KxXmlSetNumberCreate(tcp, kKxGuestProfileEnable, 1);
  KxXmlSetNumberCreate(tcp, kKxGuestUseDefaultPorts, 0);
  KxXmlSetNumberCreate(tcp, kKxGuestSendPort, host.port());
  PhonebookEntry entry;
  const std::string path = (folder / ("bench-" + std::to_string(round) + ".rzp")).string();
  entry.Load(path.c_str(), nullptr, false);
  entry.SetAddress(KxString("127.0.0.1", true));
  entry.SetDescription(KxString("Bench", true));
  entry.SetProfileName(KxString(profile.c_str(), true));
  KxPasswordString password(u"Bench-0pen!");
  entry.SetLogin(KxString(), password, KxString(), false);
  entry.Save(path.c_str(), false);
  KxString file(path.c_str(), true);

  const auto start = Clock::now();
  if (!frame->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr, file, nullptr, nullptr,
                      false, nullptr)) {
    std::fprintf(stderr, "program: the connect failed\n");
    return -1;
  }
  QImage truth;
  QWidget* widget = nullptr;
  const bool shown = Pump([&] {
    if (truth.isNull() && host.WaitFor("send screen", 2)) truth = QImage(QString::fromStdString(framebuffer.string()));
    if (frame->Connections().empty()) return false;
    auto* window = dynamic_cast<CFrmRemoteControl*>(frame->Connections()[0]->remoteFrame);
    if (window == nullptr || !window->IsWindowVisible() || window->GetControl() == nullptr) return false;
    widget = pgr::ui::WidgetOf(window->GetControl()->GetSafeHwnd());
    return widget != nullptr && CornerShown(widget, truth);
  });
  const auto end = Clock::now();
  if (shown && Rgb(widget->grab(QRect(0, 0, kWidth, kHeight)).toImage()) != Rgb(truth)) {
    std::fprintf(stderr, "program: the window does not show the Host's screen\n");
  }
  if (!frame->Connections().empty()) {
    CWnd* window = frame->Connections()[0]->remoteFrame;
    if (window != nullptr) window->PostMessage(WM_CLOSE);
    Pump([&] { return frame->Connections().empty(); });
  }
  host.Finish(20000);
  return shown ? Ms(end - start) : -1;
}

void NoInstanceWait(DWORD) {}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  // A home of the run's own, so that the program's settings and files are a first user's.
  pgr::test::SetUpTestProcess();
  // A screen that holds the picture and the window around it.
  const fs::path screens = pgr::test::TestHome() / "bench-screens.json";
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    fs::create_directories(screens.parent_path());
    std::ofstream(screens) << R"({"screens":[{"name":"bench","x":0,"y":0,"width":2560,"height":1600,)"
                              R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str(), 1);
  }
  unsetenv("http_proxy");
  QApplication app(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (CallExport(SABREL_LIBRARY, "DllRegisterServer") != S_OK) {
    std::fprintf(stderr, "cannot register the engine control\n");
    return 1;
  }
  std::vector<double> alone, program;
  for (int r = 0; r < rounds; ++r) alone.push_back(ControlAlone(r));

  pgr::ui::RegisterResourceModule(guest_res::GuestResourceModule(), GetModuleHandleW(nullptr));
  {
    CPgrGuestApp guest;
    guest.SetRegistryKey(u"Pelgar");
    CMainFrame::SetInstanceWaitForTesting(&NoInstanceWait);
    const fs::path shared = pgr::test::TestHome() / "bench-shared";
    fs::create_directories(shared);
    setenv("PGR_SHARED_CONFIG_DIR", shared.c_str(), 1);
    auto* frame = new CMainFrame;
    if (!frame->LoadFrame(100, WS_OVERLAPPEDWINDOW) || !Pump([&] { return frame->IsStartupComplete(); })) {
      std::fprintf(stderr, "the main window did not start\n");
      return 1;
    }
    for (int r = 0; r < rounds; ++r) program.push_back(ThroughTheProgram(frame, r));
    frame->DestroyWindow();
    pgr::ui::PumpMessages();
  }
  const double a = Median(alone), p = Median(program);
  std::printf("first full %dx%d screen from the request (median of %d, loopback TCP, password login)\n",
              kWidth, kHeight, rounds);
  std::printf("  control alone in a container   %8.1f ms\n", a);
  std::printf("  through the Guest program      %8.1f ms\n", p);
  std::printf("  ratio program / control alone %8.2f\n", a > 0 ? p / a : -1.0);
  CallExport(SABREL_LIBRARY, "DllUnregisterServer");
  return (a > 0 && p > 0) ? 0 : 1;
}
