// A key pressed in the remote-control window until it reaches the Host's keyboard model, on
// this machine over loopback TCP: through the Guest program's main window (its
// remote-control window around the engine control), beside the engine control alone in a
// bare container window, in the same run.
//
//   pgr_guest_key_bench [--keys N]
// Prints the median and the 95th percentile of each over N keys (default 200) and the
// ratio of the medians. A key's time runs from just before the press reaches the control's
// window to its make byte's arrival at the test Host, which stamps every key byte with the
// steady clock (CLOCK_MONOTONIC, read alike by both processes) and writes the stamps out
// once the Guest has gone quiet. Between keys the bench waits a few milliseconds, pumping
// the window's messages, so that each key travels alone.

#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QTest>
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
#include "platform/ui/focus.h"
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
#include "products/winnt/guest/shell/tests/control_library.h"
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

constexpr int kKeyWidth = 320;
constexpr int kKeyHeight = 200;
constexpr char kKeyPassword[] = "Bench-0pen!";
// 'A' as the Host's keyboard sees it: its make and break bytes.
constexpr unsigned kMakeA = 0x1E;
constexpr unsigned kBreakA = 0x9E;
constexpr auto kKeyGap = 8ms;

using guest_test::CallLibraryExport;

bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    pgr::ui::PumpMessages();
    QApplication::processEvents();
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// The Host: the password login, a small screen, then every key byte checked (all of them
// 'A' pressed and let go) and stamped into `stamps` once the Guest has been quiet for a
// while.
std::string KeyHostScript(const fs::path& framebuffer, const fs::path& stamps, int keys) {
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 BENCHHOST\nsecret @pw " << kKeyPassword
         << "\nset timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit type=6\nexpect crypt keyed=1\n"
            "send initinfo features=0x80004800 ex=0x80001000 ex2=0x80000000\n"
            "expect checkpw password=@pw\nsend pwanswer result=0\n"
            "expect rccontrol skip\n"
         << "send screen scene=desktop bits=32 width=" << kKeyWidth << " height=" << kKeyHeight
         << " save=" << framebuffer.string() << "\nexpect rcinput ms=1500 held=0 keys=";
  for (int i = 0; i < keys; ++i) script << "1E9E";
  script << " stamps=" << stamps.string() << "\nexpect hangup\n";
  return script.str();
}

QImage Rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB888); }

bool PictureShown(QWidget* widget, const QImage& truth) {
  if (truth.isNull() || widget->width() < kKeyWidth || widget->height() < kKeyHeight) return false;
  return Rgb(widget->grab(QRect(0, 0, kKeyWidth, kKeyHeight)).toImage()) == Rgb(truth);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value below which `share` of the values lie (nearest rank).
double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  std::size_t rank = static_cast<std::size_t>(share * static_cast<double>(values.size()) + 0.999999);
  rank = std::clamp<std::size_t>(rank, 1, values.size());
  return values[rank - 1];
}

// Presses and lets go 'A' `keys` times in `widget`, noting when each press went in.
std::vector<Clock::time_point> TypeKeys(QWidget* widget, int keys) {
  std::vector<Clock::time_point> pressed;
  for (int i = 0; i < keys; ++i) {
    pressed.push_back(Clock::now());
    QTest::keyClick(widget, Qt::Key_A, Qt::NoModifier);
    const auto next = Clock::now() + kKeyGap;
    Pump([&] { return Clock::now() >= next; });
  }
  return pressed;
}

// Each key's time from its press to the Host's stamp of its make byte; empty when the
// stamps do not match the keys.
std::vector<double> Latencies(pgr_testhost::HostProcess& host, const fs::path& stamps,
                              const std::vector<Clock::time_point>& pressed, const char* road) {
  if (!Pump([&] { return fs::exists(stamps); })) {
    std::fprintf(stderr, "%s: no key stamps\n%s\n", road, host.Transcript().c_str());
    return {};
  }
  std::ifstream in(stamps);
  std::vector<long long> makes;
  std::string hex;
  long long ns = 0;
  std::size_t breaks = 0;
  while (in >> hex >> ns) {
    const unsigned byte = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
    if (byte == kMakeA) makes.push_back(ns);
    if (byte == kBreakA) ++breaks;
  }
  if (makes.size() != pressed.size() || breaks != pressed.size()) {
    std::fprintf(stderr, "%s: %zu presses, %zu releases stamped for %zu keys\n", road, makes.size(), breaks,
                 pressed.size());
    return {};
  }
  std::vector<double> out;
  for (std::size_t i = 0; i < makes.size(); ++i) {
    const auto arrived = Clock::time_point(std::chrono::nanoseconds(makes[i]));
    out.push_back(Ms(arrived - pressed[i]));
  }
  return out;
}

// The engine control alone: seated in a bare container window at the Host's size.
std::vector<double> ControlAlone(int keys) {
  const fs::path framebuffer = pgr::test::TestHome() / "key-alone.ppm";
  const fs::path stamps = pgr::test::TestHome() / "key-alone.stamps";
  fs::remove(stamps);
  fs::remove(framebuffer);
  pgr_testhost::HostProcess host;
  std::string first;
  if (!host.Start(KeyHostScript(framebuffer, stamps, keys), &first)) {
    std::fprintf(stderr, "test Host: %s\n", first.c_str());
    return {};
  }
  pgr::testcontainer::TestContainer container;
  const auto& ids = QRavix::Module::LibraryIds();
  if (container.Create(ids.clsid) != S_OK || container.Advise(ids.eventsIid) != S_OK) return {};
  HWND window = CreateWindowExW(0, u"Static", u"Container", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                kKeyWidth + 40, kKeyHeight + 60, nullptr, nullptr, nullptr, nullptr);
  container.UseDesktopSite(window);
  container.DesktopSite()->UIActivate(RECT{0, 0, kKeyWidth, kKeyHeight});
  const HWND controlWindow = container.DesktopSite()->ControlWindow();
  QWidget* widget = pgr::ui::WidgetOf(controlWindow);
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
  bool answered = false;
  container.Sink()->OnEvent([&](const pgr::testcontainer::RecordedEvent& e) {
    if (e.id == QRavix::UI::EventId::OnLoginPassword) answered = true;
  });
  const LONG opened = call(u"Open", {});
  const LONG begun = call(u"BeginSession", {pgr::testcontainer::LongArg(1)});
  if (opened != 0 || begun != 0)
    std::fprintf(stderr, "control alone: Open %ld, BeginSession %ld\n", long(opened), long(begun));
  QImage truth;
  bool sent = false;
  const bool shown = Pump([&] {
    if (answered) {
      answered = false;
      call(u"SendLoginPassword", {pgr::testcontainer::TextArg(u"Bench-0pen!")});
    }
    // The Host writes its framebuffer as it sends the screen; a file still being written
    // does not load yet.
    sent = sent || fs::exists(framebuffer);
    if (sent && truth.isNull()) truth = QImage(QString::fromStdString(framebuffer.string()));
    return PictureShown(widget, truth);
  });
  std::vector<double> out;
  if (!shown) {
    std::fprintf(stderr, "control alone: no screen (window %dx%d, picture %s)\n", widget->width(), widget->height(),
                 truth.isNull() ? (sent ? "unreadable" : "not sent") : "sent");
  } else {
    ::SetFocus(controlWindow);
    out = Latencies(host, stamps, TypeKeys(widget, keys), "control alone");
  }
  call(u"EndSession", {pgr::testcontainer::LongArg(1)});
  call(u"Close", {});
  container.Release();
  DestroyWindow(window);
  pgr::ui::PumpMessages();
  host.Finish(20000);
  if (out.empty()) std::fprintf(stderr, "control alone: the Host's transcript\n%s\n", host.Transcript().c_str());
  return out;
}

// The program's road: the main window connects to a phonebook entry, the keys go into its
// remote-control window.
std::vector<double> ThroughTheProgram(CMainFrame* frame, int keys) {
  const fs::path folder = pgr::test::TestHome();
  const fs::path framebuffer = folder / "key-program.ppm";
  const fs::path stamps = folder / "key-program.stamps";
  fs::remove(stamps);
  fs::remove(framebuffer);
  pgr_testhost::HostProcess host;
  std::string first;
  if (!host.Start(KeyHostScript(framebuffer, stamps, keys), &first)) {
    std::fprintf(stderr, "test Host: %s\n", first.c_str());
    return {};
  }
  KxXmlConfigKovraGuest* config = frame->GetGuestConfig();
  KxXmlTagInstance* tcp = KxGuestAddProfile(config, KxString("Key bench TCP", true), kKxGuestTagTcp);
  KxXmlSetNumberCreate(tcp, kKxGuestProfileEnable, 1);
  KxXmlSetNumberCreate(tcp, kKxGuestUseDefaultPorts, 0);
  KxXmlSetNumberCreate(tcp, kKxGuestSendPort, host.port());
  PhonebookEntry entry;
  const std::string path = (folder / "key-bench.rzp").string();
  entry.Load(path.c_str(), nullptr, false);
  entry.SetAddress(KxString("127.0.0.1", true));
  entry.SetDescription(KxString("Key bench", true));
  entry.SetProfileName(KxString("Key bench TCP", true));
  KxPasswordString password(u"Bench-0pen!");
  entry.SetLogin(KxString(), password, KxString(), false);
  entry.Save(path.c_str(), false);
  if (!frame->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr, KxString(path.c_str(), true),
                      nullptr, nullptr, false, nullptr)) {
    std::fprintf(stderr, "program: the connect failed\n");
    return {};
  }
  QImage truth;
  bool sent = false;
  QWidget* widget = nullptr;
  HWND controlWindow = nullptr;
  const bool shown = Pump([&] {
    // The Host writes its framebuffer as it sends the screen; a file still being written
    // does not load yet.
    sent = sent || fs::exists(framebuffer);
    if (sent && truth.isNull()) truth = QImage(QString::fromStdString(framebuffer.string()));
    if (frame->Connections().empty()) return false;
    auto* window = dynamic_cast<CFrmRemoteControl*>(frame->Connections()[0]->remoteFrame);
    if (window == nullptr || !window->IsWindowVisible() || window->GetControl() == nullptr) return false;
    controlWindow = window->GetControl()->GetSafeHwnd();
    widget = pgr::ui::WidgetOf(controlWindow);
    return widget != nullptr && PictureShown(widget, truth);
  });
  std::vector<double> out;
  if (!shown) {
    std::fprintf(stderr, "program: no screen\n%s\n", host.Transcript().c_str());
  } else {
    ::SetFocus(controlWindow);
    out = Latencies(host, stamps, TypeKeys(widget, keys), "program");
  }
  if (!frame->Connections().empty()) {
    CWnd* window = frame->Connections()[0]->remoteFrame;
    if (window != nullptr) window->PostMessage(WM_CLOSE);
    Pump([&] { return frame->Connections().empty(); });
  }
  host.Finish(20000);
  return out;
}

void NoInstanceWait(DWORD) {}

}  // namespace

int main(int argc, char** argv) {
  int keys = 200;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--keys") keys = std::max(1, std::atoi(argv[i + 1]));
  // A home of the run's own, so that the program's settings and files are a first user's.
  pgr::test::SetUpTestProcess();
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("http_proxy");
  QApplication app(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (CallLibraryExport(SABREL_LIBRARY, "DllRegisterServer") != S_OK) {
    std::fprintf(stderr, "cannot register the engine control\n");
    return 1;
  }
  const std::vector<double> alone = ControlAlone(keys);

  std::vector<double> program;
  pgr::ui::RegisterResourceModule(guest_res::GuestResourceModule(), GetModuleHandleW(nullptr));
  {
    CPgrGuestApp guest;
    guest.SetRegistryKey(u"Pelgar");
    CMainFrame::SetInstanceWaitForTesting(&NoInstanceWait);
    const fs::path shared = pgr::test::TestHome() / "key-bench-shared";
    fs::create_directories(shared);
    setenv("PGR_SHARED_CONFIG_DIR", shared.c_str(), 1);
    auto* frame = new CMainFrame;
    if (!frame->LoadFrame(100, WS_OVERLAPPEDWINDOW) || !Pump([&] { return frame->IsStartupComplete(); })) {
      std::fprintf(stderr, "the main window did not start\n");
      return 1;
    }
    program = ThroughTheProgram(frame, keys);
    frame->DestroyWindow();
    pgr::ui::PumpMessages();
  }
  const double am = Percentile(alone, 0.5), a95 = Percentile(alone, 0.95);
  const double pm = Percentile(program, 0.5), p95 = Percentile(program, 0.95);
  std::printf("key press to the Host's keyboard model (%d keys, loopback TCP)\n", keys);
  std::printf("                                  median      95th\n");
  std::printf("  control alone in a container  %7.3f ms %7.3f ms\n", am, a95);
  std::printf("  through the Guest program     %7.3f ms %7.3f ms\n", pm, p95);
  std::printf("  ratio program / control alone %7.2f\n", am > 0 ? pm / am : -1.0);
  CallLibraryExport(SABREL_LIBRARY, "DllUnregisterServer");
  return (!alone.empty() && !program.empty()) ? 0 : 1;
}
