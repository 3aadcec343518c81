// What each of many sessions at once costs the Guest program: 1, 8, 16 and 32 test Hosts
// with 640x480 screens that move every 100 ms, each reached through the main window's
// connect road with a remote-control window of its own. For each count it prints per
// session the growth of the process's memory (RSS and PSS, /proc/self/smaps_rollup) and of
// its threads (/proc/self/task), and the process's CPU time over a quiet 5 s while the
// screens keep moving; then whether memory stays within 64 MB a session and how CPU a
// session at 32 compares with 8 (near 1 when it grows linearly).
//
//   pgr_guest_connect_many_bench
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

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

#include "host_fleet.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/sys/module.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/shell/pgr_guest_app.h"
#include "products/winnt/guest/shell/sabrel_helper.h"
#include "products/winnt/guest/shell/tests/control_library.h"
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

using guest_test::CallLibraryExport;

// Runs the GUI thread as the program's loop does, resting 5 ms between rounds.
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    pgr::ui::PumpMessages();
    QApplication::processEvents();
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

struct Sample {
  double rssKb = 0, pssKb = 0;
  int threads = 0;
};

Sample Measure() {
  Sample s;
  std::ifstream rollup("/proc/self/smaps_rollup");
  // The first line names the range the figures cover; each after it is "Key: value kB".
  std::string line;
  while (std::getline(rollup, line)) {
    double value = 0;
    if (std::sscanf(line.c_str(), "Rss: %lf", &value) == 1) s.rssKb = value;
    if (std::sscanf(line.c_str(), "Pss: %lf", &value) == 1) s.pssKb = value;
  }
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++s.threads;
  }
  return s;
}

double CpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

QWidget* ShownControl(CMainFrame* frame, std::size_t i) {
  if (i >= frame->Connections().size()) return nullptr;
  auto* window = dynamic_cast<CFrmRemoteControl*>(frame->Connections()[i]->remoteFrame);
  if (window == nullptr || !window->IsWindowVisible() || window->GetControl() == nullptr) return nullptr;
  return pgr::ui::WidgetOf(window->GetControl()->GetSafeHwnd());
}

struct Figures {
  std::size_t count = 0;
  bool live = false;
  double rssMb = 0, pssMb = 0, threads = 0, cpuPercent = 0;  // per session
};

Figures Run(CMainFrame* frame, std::size_t count, int round) {
  Figures f;
  f.count = count;
  pgr_testhost::FleetScreen screen;
  pgr_testhost::HostFleet fleet;
  std::string why;
  if (!fleet.Start(count, pgr_testhost::HostFleet::MovingScreen(screen), &why, "BENCHHOST")) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return f;
  }
  Pump([] { return false; }, 300ms);
  const Sample before = Measure();
  const fs::path folder = pgr::test::TestHome();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "Bench " + std::to_string(round) + "-" + std::to_string(i + 1);
    KxXmlTagInstance* tcp = KxGuestAddProfile(frame->GetGuestConfig(), KxString(name.c_str(), true), kKxGuestTagTcp);
    KxXmlSetNumberCreate(tcp, kKxGuestProfileEnable, 1);
    KxXmlSetNumberCreate(tcp, kKxGuestUseDefaultPorts, 0);
    KxXmlSetNumberCreate(tcp, kKxGuestSendPort, fleet.port(i));
    PhonebookEntry entry;
    const std::string path = (folder / (name + ".rzp")).string();
    entry.Load(path.c_str(), nullptr, false);
    entry.SetAddress(KxString("127.0.0.1", true));
    entry.SetDescription(KxString(name.c_str(), true));
    entry.SetProfileName(KxString(name.c_str(), true));
    entry.Save(path.c_str(), false);
    if (!frame->Connect(KxString(), KxString(), KxString(), 1, 0, false, nullptr, KxString(path.c_str(), true),
                        nullptr, nullptr, false, nullptr))
      std::fprintf(stderr, "connection %zu: the connect failed\n", i + 1);
  }
  // Every window shows its Host's screen and has seen it move.
  std::vector<QImage> first(count);
  std::vector<bool> moved(count, false);
  std::size_t movedCount = 0;
  f.live = Pump(
      [&] {
        for (std::size_t i = 0; i < count; ++i) {
          QWidget* w = moved[i] ? nullptr : ShownControl(frame, i);
          if (w == nullptr || w->width() != screen.width || w->height() != screen.height) continue;
          QImage now = w->grab().toImage();
          if (first[i].isNull()) {
            first[i] = now;
          } else if (now != first[i]) {
            moved[i] = true;
            ++movedCount;
          }
        }
        return movedCount == count;
      },
      120s);
  if (!f.live) std::fprintf(stderr, "%zu sessions: only %zu live\n", count, movedCount);
  Pump([] { return false; }, 1s);
  const Sample after = Measure();
  const double cpu0 = CpuSeconds();
  Pump([] { return false; }, 5s);
  const double cpu = CpuSeconds() - cpu0;
  f.rssMb = (after.rssKb - before.rssKb) / 1024.0 / count;
  f.pssMb = (after.pssKb - before.pssKb) / 1024.0 / count;
  f.threads = double(after.threads - before.threads) / count;
  f.cpuPercent = cpu / 5.0 * 100.0 / count;
  for (std::size_t i = 0; i < frame->Connections().size(); ++i)
    if (CWnd* window = frame->Connections()[i]->remoteFrame) window->PostMessage(WM_CLOSE);
  if (!Pump([&] { return frame->Connections().empty(); }, 60s))
    std::fprintf(stderr, "%zu sessions: %zu left open\n", count, frame->Connections().size());
  fleet.FinishAll(20000, &why);
  return f;
}

void NoInstanceWait(DWORD) {}

}  // namespace

int main(int argc, char** argv) {
  pgr::test::SetUpTestProcess();
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("http_proxy");
  QApplication app(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (CallLibraryExport(SABREL_LIBRARY, "DllRegisterServer") != S_OK) {
    std::fprintf(stderr, "cannot register the engine control\n");
    return 1;
  }
  pgr::ui::RegisterResourceModule(guest_res::GuestResourceModule(), GetModuleHandleW(nullptr));
  std::vector<Figures> all;
  {
    CPgrGuestApp guest;
    guest.SetRegistryKey(u"Pelgar");
    CMainFrame::SetInstanceWaitForTesting(&NoInstanceWait);
    const fs::path shared = pgr::test::TestHome() / "bench-shared";
    fs::create_directories(shared);
    setenv("PGR_SHARED_CONFIG_DIR", shared.c_str(), 1);
    auto* frame = new CMainFrame;
    if (!frame->LoadFrame(100, WS_OVERLAPPEDWINDOW) || !Pump([&] { return frame->IsStartupComplete(); }, 60s)) {
      std::fprintf(stderr, "the main window did not start\n");
      return 1;
    }
    int round = 0;
    for (std::size_t count : {1, 8, 16, 32}) all.push_back(Run(frame, count, round++));
    frame->DestroyWindow();
    pgr::ui::PumpMessages();
  }
  std::printf("sessions through the Guest program, 640x480 screens moving every 100 ms (per session)\n");
  std::printf("  sessions  live   RSS MB   PSS MB  threads  CPU %% of a core over 5 s\n");
  bool ok = true;
  for (const Figures& f : all) {
    std::printf("  %8zu  %4s  %7.2f  %7.2f  %7.2f  %7.2f\n", f.count, f.live ? "yes" : "NO", f.rssMb, f.pssMb,
                f.threads, f.cpuPercent);
    ok = ok && f.live;
  }
  bool within = true;
  for (const Figures& f : all) within = within && f.rssMb <= 64 && f.pssMb <= 64;
  const double ratio = all[1].cpuPercent > 0 ? all[3].cpuPercent / all[1].cpuPercent : -1;
  std::printf("  memory within 64 MB a session: %s\n", within ? "yes" : "no");
  std::printf("  CPU a session at 32 / at 8: %.2f (%s)\n", ratio,
              ratio > 0 && ratio < 1.5 ? "linear" : "not linear");
  CallLibraryExport(SABREL_LIBRARY, "DllUnregisterServer");
  return ok ? 0 : 1;
}
