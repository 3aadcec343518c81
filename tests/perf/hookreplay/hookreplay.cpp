// The hook-mode replay: the test Host's hook scenes (typing, a dragged window) as raw
// (command 60) and deflated (command 61) buffers, fed record by record to the real client
// handler of a session, which starts its hook client on graphics mode 2 and lets the
// renderer draw into the hook's bitmap (decode+paint). Beside it, in the same run and on
// the same bytes, zlib's inflate of the deflated commands alone (the bare limit for the
// deflated chain; for the raw chain the bare limit is a copy of the buffers). Each arm is
// timed on the thread's CPU time after one warm-up pass; the figures are the median of the
// passes. Outside the timing the Guest's hook bitmap is compared with the test Host's
// reference painter.
//
//   pgr_hookreplay [--short] [--passes N] [--csv FILE]
//
// --short: 640 x 480 and 8 frames a scene (the CI smoke run); else 1920 x 1080, 200 typing
// frames and 120 window frames.

#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hook/hook_compiler.h"
#include "hook/hook_painter.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/window.h"
#include "screen/bitmap_encoder.h"
#include "support/top_down_dib.h"

#if __has_include("lib/remotecontrol/hook/hook_client.h")
#include "lib/remotecontrol/hook/hook_client.h"
#define HOOKREPLAY_CLIENT 1
#endif

// After the project's headers: Qt's keywords would clash with their names.
#include <QApplication>

using namespace pgr_testhost;

namespace {

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string CpuName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

struct Chain {
  std::string scene, framing;
  int frames = 0;
  std::vector<hook::Bytes> records;   // Host records, each ended by its zero
  std::vector<hook::Bytes> deflated;  // the payloads of the 61 commands, for the bare arm
  std::vector<hook::Bytes> buffers;   // the drawing-command buffers, for the bare copy
  std::size_t bytes = 0;
  hook::HookPainter painter;          // the reference screen at the end
};

// A remote-control session with its handler and a windowless window, as the Host's records
// leave it once the session is cleared.
// The renderer draws only with a window's drawing context: a hidden window of the screen's
// size serves every pass.
HWND g_window = nullptr;

struct Session {
  Session() : handler(&session) {
    session.SetHandler(&handler);
    session.SetStatusTo(9);
    session.SetWindow(new KxWindow(g_window, nullptr));
    const hook::Bytes mode{25, 2, 0};
    handler.ParseRecord(&session, mode.data(), static_cast<DWORD>(mode.size()));
  }
  ~Session() { session.SetHandler(nullptr); }
  KxSessionSingleClientRc session;
  KxHandlerSessionClientRc handler;
};

// How many pixels of the hook's bitmap differ from the painter's screen outside its
// tolerant areas; -1 when there is no bitmap to read.
long long Mismatches(Session& s, const hook::HookPainter& painter) {
#ifdef HOOKREPLAY_CLIENT
  KxGraphicsClientHookGDI* client = s.session.GetHookClient();
  if (client == nullptr || client->GetScreenBitmap() == nullptr) return -1;
  const int w = static_cast<int>(client->GetWidth()), h = static_cast<int>(client->GetHeight());
  if (w != painter.width() || h != painter.height()) return -1;
  std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
  if (!pgr::test::ReadTopDown(client->GetScreenBitmap(), w, h, px.data())) return -1;
  long long wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool tolerant = false;
      for (const auto& a : painter.tolerant()) tolerant = tolerant || a.box.Contains(x, y);
      wrong += !tolerant && (px[static_cast<std::size_t>(y * w + x)] & 0xFFFFFF) != painter.screen()[static_cast<std::size_t>(y * w + x)];
    }
  return wrong;
#else
  (void)s;
  (void)painter;
  return -1;
#endif
}

Chain Make(const std::string& scene, bool deflate, bool shortRun) {
  hook::HookOptions o;
  o.width = shortRun ? 640 : 1920;
  o.height = shortRun ? 480 : 1080;
  const hook::HookScene s = hook::MakeHookScene(scene, o, shortRun ? 8 : 0);
  Chain c;
  c.scene = scene;
  c.framing = deflate ? "hook deflated" : "hook raw";
  c.frames = static_cast<int>(s.frames.size());
  hook::Deflater deflater;
  for (const auto& frame : s.frames) {
    for (const hook::Bytes& b : frame) c.painter.Interpret(b);
    c.buffers.insert(c.buffers.end(), frame.begin(), frame.end());
    const std::vector<hook::Bytes> commands = deflate ? deflater.Commands(frame) : hook::RawCommands(frame);
    for (const hook::Bytes& cmd : commands)
      if (deflate) c.deflated.emplace_back(cmd.begin() + 3, cmd.end());
    for (hook::Bytes& r : screen::PackRecords(commands, 41999)) {
      r.push_back(0);
      c.bytes += r.size();
      c.records.push_back(std::move(r));
    }
  }
  return c;
}

double BareInflate(const Chain& c) {
  z_stream z{};
  inflateInit(&z);
  std::vector<std::uint8_t> out(1 << 16);
  const double t0 = ThreadSeconds();
  for (const hook::Bytes& in : c.deflated) {
    z.next_in = const_cast<std::uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      if (inflate(&z, Z_SYNC_FLUSH) < 0) break;
    } while (z.avail_out == 0);
  }
  const double t = ThreadSeconds() - t0;
  inflateEnd(&z);
  return t;
}

double BareCopy(const Chain& c) {
  std::vector<std::uint8_t> out(1 << 16);
  const double t0 = ThreadSeconds();
  for (const hook::Bytes& b : c.buffers) std::memcpy(out.data(), b.data(), b.size());
  const volatile std::uint8_t keep = out[0];
  (void)keep;
  return ThreadSeconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  bool shortRun = false;
  int passes = 3;
  std::string csv;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--short") shortRun = true;
    else if (a == "--passes" && i + 1 < argc) passes = std::max(1, std::atoi(argv[++i]));
    else if (a == "--csv" && i + 1 < argc) csv = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--short] [--passes N] [--csv FILE]\n", argv[0]);
      return 2;
    }
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  g_window = CreateWindowExW(0, u"Static", u"Hook replay", WS_OVERLAPPEDWINDOW, 0, 0, shortRun ? 640 : 1920,
                             shortRun ? 480 : 1080, nullptr, nullptr, nullptr, nullptr);
  std::printf("hook-mode replay: %s, %u cores, %s, build %s, zlib %s\n", CpuName().c_str(),
              std::thread::hardware_concurrency(), __VERSION__, HOOKREPLAY_BUILD_TYPE, zlibVersion());
#ifndef HOOKREPLAY_CLIENT
  std::printf("this build has no hook-mode client: only the bare figures are measured\n");
#endif
  std::printf("%-8s %-14s %6s %8s %10s %12s %12s %8s %10s\n", "scene", "chain", "frames", "records", "bytes",
              "paint fps", "bare fps", "ratio %", "mismatch");
  int failed = 0;
  for (const char* scene : {"typing", "window"}) {
    for (bool deflate : {false, true}) {
      Chain c = Make(scene, deflate, shortRun);
      std::vector<double> paint, bare;
      long long mismatch = -1;
      for (int pass = 0; pass <= passes; ++pass) {
        auto s = std::make_unique<Session>();
        const double t0 = ThreadSeconds();
        for (const hook::Bytes& r : c.records) s->handler.ParseRecord(&s->session, r.data(), static_cast<DWORD>(r.size()));
        const double t = ThreadSeconds() - t0;
        const double b = deflate ? BareInflate(c) : BareCopy(c);
        if (pass == 0) {
          mismatch = Mismatches(*s, c.painter);
          continue;  // the warm-up pass
        }
        paint.push_back(t);
        bare.push_back(b);
      }
      const double paintFps = c.frames / std::max(Median(paint), 1e-9), bareFps = c.frames / std::max(Median(bare), 1e-9);
      std::printf("%-8s %-14s %6d %8zu %10zu %12.1f %12.1f %8.2f %10lld\n", scene, c.framing.c_str(), c.frames,
                  c.records.size(), c.bytes, paintFps, bareFps, 100.0 * paintFps / bareFps, mismatch);
      if (!csv.empty()) {
        std::ofstream(csv, std::ios::app) << scene << "," << c.framing << "," << c.frames << "," << c.records.size() << ","
                                          << c.bytes << "," << paintFps << "," << bareFps << "\n";
      }
#ifdef HOOKREPLAY_CLIENT
      if (mismatch != 0) ++failed;
#endif
    }
  }
  if (failed) std::printf("%d chains end on a screen other than the reference painter's\n", failed);
  return failed ? 1 : 0;
}
