// The recorded-session replay: each .rcrec file (a scene in one chain) is loaded into
// memory and its Host records are decoded by the Guest's screen reader, driven the way the
// client handler drives it (its screen keeps only the blocks that a later difference or the
// final check reads), and, in turn, by the real client handler over a session of its
// own whose window decodes every block into its screen bitmap and then paints the parts
// that changed into the window's backing store, through the window layer's WM_PAINT, as a
// user's window is painted (decode+paint), on one core. Beside them, in the same run and on
// the same payloads, bare TurboJPEG decodes the JPEG blocks through tjDecompress2 with the
// reader's flags (bottom-up, blue first). Two more arms take the rectangles that changed in
// each record, caught once before the passes by a session of their own, and its screen
// bitmap as the scene left it: paint has a window show them (invalidated, then painted from
// the screen bitmap into the backing store by the window's WM_PAINT), and blit copies the
// same rectangles of the screen bitmap with memcpy, row by row, into memory of the screen's
// size: the least any paint can cost. The five arms keep their objects over the passes and
// take turns record by record, each record in another order, after one warm-up pass; each
// is timed on the thread's CPU time, and the figures are the median and the best pass, the
// ratios the median of the passes' ratios. Two bounds sit beside decode+paint: bare over
// decode alone plus the blit (the most a window painted from a screen bitmap of its own can
// reach, since every change is copied out of it at least once) and over decode alone plus
// the paint arm. The decoded and painted screens' hashes are
// checked against the recording at the scene's end, outside the timing. Then the bare codec
// (KxUnpack by method), memcpy of the unpacked bytes and zlib's inflate of the same bytes.
//
//   pgr_rcreplay [--dir DIR] [--passes N] [--csv FILE] [--only TEXT] [--callgrind]
//
// DIR defaults to the full recordings of the build (made by the pgr_rcrec_files target);
// the smoke test passes the short ones. --only keeps the files whose name holds TEXT.
// --callgrind cuts every scene after a few frames and runs each arm once, for
// `valgrind --tool=callgrind`. The windows are Qt's offscreen ones unless QT_QPA_PLATFORM
// names another platform.

#include <time.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <QApplication>
#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/screen/kx_dib.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "screen/agreement/handler_part.h"
#include "screen/rcrec.h"

using namespace pgr_testhost::screen;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string CpuName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// The source tree's commit as the program runs (a configure-time value would go stale).
std::string Commit() {
  std::string out;
  if (FILE* pipe = popen("git -C " RCREPLAY_SOURCE_DIR " rev-parse --short HEAD 2>/dev/null", "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe)) out = line;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "unknown" : out;
}

EncoderSettings SettingsOf(const RcrecHeader& h) {
  EncoderSettings s;
  s.width = h.width;
  s.height = h.height;
  s.colourBits = h.colourBits;
  s.blockWidth = h.blockWidth;
  s.blockHeight = h.blockHeight;
  s.compressLevel = h.compressLevel;
  s.jpegLevel = h.jpegLevel;
  s.enhanced = (h.hostFeatures[1] & (1u << 13)) != 0;
  s.enhanced2Agreed = (h.hostFeatures[2] & (1u << 25)) && (h.hostFeatures[3] & 1u) &&
                      (h.guestFeatures[1] & (1u << 30)) && (h.guestFeatures[2] & (1u << 12));
  s.cacheMode = h.cacheMode;
  s.cacheSize = h.cacheSize;
  s.cacheStrict = h.cacheStrict != 0;
  return s;
}

// A payload the bare rates decode: its method and bytes.
struct Payload {
  std::uint32_t method;
  const std::uint8_t* data;
  std::uint16_t length;
};

// The payloads of the rectangle commands of one record, by the decoder's method. Walks
// only the screen commands this replay's recordings hold.
// The reader decodes JPEG again for every reference to a cached JPEG entry (cache mode 4):
// to give bare TurboJPEG the same work, the walk feeds each command to a reader of its own,
// follows the cache with the test Host's mirror (re-packing difference blocks as the Guest
// does) and lists the referenced JPEG entries too.
struct CacheFollower {
  explicit CacheFollower(const EncoderSettings& s, const EffectiveSettings& e, const BlockGeometry& geometry)
      : handler(s), g(geometry),
        mirror(CacheSetup{e.cacheMode, s.cacheSize, s.cacheStrict,
                          static_cast<std::uint16_t>(geometry.blocks()), static_cast<std::uint16_t>(geometry.blockBytes)}) {
    block.assign(KxPackBufferSize(0xFFFF) / 8 + 1, 0);
    context = KxPackInit(block.data(), 0xFFFF, nullptr, nullptr, nullptr);
    handler.Trace(&events);
  }
  ~CacheFollower() { KxPackClose(context); }
  HandlerPart handler;
  BlockGeometry g;
  BlockCacheMirror mirror;
  std::vector<std::uint64_t> block;
  KxPackContext* context = nullptr;
  std::vector<Bytes> kept;  // referenced entries, alive for the bare passes
  std::vector<HandlerPart::Event> events;  // where the reader's blocks land, for the reader arm's keeping
};

void CollectPayloads(const EncoderSettings& s, const EffectiveSettings& e, const Bytes& record,
                     std::vector<Payload>* out, std::map<std::string, std::uint64_t>* bytesByKind,
                     CacheFollower* follow) {
  auto plain = [&](std::uint8_t cm) -> std::uint32_t {
    switch (cm) { case 1: return 1; case 2: return 12; case 3: return 13; case 8: return 30; default: return 31; }
  };
  auto family = [&](std::uint8_t cm) -> std::uint32_t {
    switch (cm) { case 1: return 10; case 2: return 12; case 3: return 13; default: return 30; }
  };
  std::size_t at = 0;
  while (at < record.size() && record[at] != 0) {
    const std::uint8_t* p = record.data() + at;
    std::size_t used = 0;
    switch (p[0]) {
      case 19: used = 1; break;
      case 20: case 25: used = 2; break;
      case 21: used = 19; break;
      case 22: used = 3u + (p[1] | p[2] << 8); break;
      case 33: used = 4; (*bytesByKind)["33"] += used; break;
      case 90: {
        used = 6;
        (*bytesByKind)["90"] += used;
        if (follow->mirror.mode() == 4) {
          Bytes entry;
          std::uint8_t kind = 0;
          if (follow->mirror.LookUp(static_cast<std::uint16_t>(p[1] | p[2] << 8), 0, &entry, &kind) &&
              e.compressMode == 31 && !(kind & 0x20)) {
            follow->kept.push_back(std::move(entry));
          }
        }
        break;
      }
      case 23: {
        const std::uint16_t l = static_cast<std::uint16_t>(p[3] | p[4] << 8);
        used = 5u + l;
        const std::uint32_t m = s.enhanced ? plain(e.compressMode) : (e.compressMode == 3 ? 7 : 2);
        if (s.enhanced || e.compressMode != 1) out->push_back({m, p + 5, l});
        (*bytesByKind)[m == 31 ? "23 jpeg" : "23"] += used;
        break;
      }
      case 100: {
        const std::uint8_t f = p[1];
        const std::uint16_t l = static_cast<std::uint16_t>(p[2] | p[3] << 8);
        const std::size_t head = 6u + ((f & 0x40) ? 2 : 0) + ((f & 0x10) ? 4 : 0);
        used = head + l;
        const std::uint32_t m = (f & 0x20) ? family(e.compressMode) : plain(e.compressMode);
        if (l) out->push_back({m, p + head, l});
        (*bytesByKind)[(f & 0xC0) ? "100 delta" : (m == 31 ? "100 jpeg" : "100")] += used;
        if (f & 0x40) {
          Bytes unused;
          follow->mirror.LookUp(static_cast<std::uint16_t>(p[6] | p[7] << 8), 0, &unused);
        }
        if (l && !(f & 0xC0)) follow->mirror.Add(f & 0x33, Bytes(p + head, p + head + l));
        if (f & 0xC0) {
          // The Guest re-packs the shown block: row delta, the family's method, kind 0x20.
          std::string why;
          follow->handler.Feed(p, used, &why);
          Bytes coded = follow->handler.screen()[static_cast<std::size_t>(p[5] * follow->g.columns + p[4])];
          for (std::size_t i = coded.size(); i-- > static_cast<std::size_t>(follow->g.rowBytes);) {
            coded[i] ^= coded[i - static_cast<std::size_t>(follow->g.rowBytes)];
          }
          Bytes packed(static_cast<std::size_t>(std::max(follow->g.blockBytes, 5100) + 404));
          std::uint16_t n = 0;
          if (KxPack(follow->context, nullptr, family(e.compressMode), packed.data(), &n,
                     static_cast<std::uint16_t>(packed.size()), coded.data(),
                     static_cast<std::uint16_t>(coded.size())) && n) {
            packed.resize(n);
            follow->mirror.Add(0x20, packed);
          }
          at += used;
          continue;
        }
        break;
      }
      default:
        std::fprintf(stderr, "unexpected command %u in a recording\n", p[0]);
        return;
    }
    std::string why;
    follow->handler.Feed(p, used, &why);
    at += used;
  }
}

// The client handler as the Host's init info leaves it. The recording keeps the Host's
// four feature words in the order the reader takes them; the handler keeps the fourth in
// its first extended list and the second and third in the lists after it.
class ReplayHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  void TakeHostFeatures(const RcrecHeader& h) {
    featureList_ = h.hostFeatures[0];
    featureListEx2_ = h.hostFeatures[1];
    featureListEx3_ = h.hostFeatures[2];
    featureListEx_ = h.hostFeatures[3];
  }
};

// The view a user's window gives the screen: a top-level window of the screen's size whose
// WM_PAINT copies the asked part of the screen bitmap into it, as the control's window does.
std::size_t g_viewPaints = 0;  // WM_PAINTs the views answered, so a run shows that they paint

LRESULT ReplayViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    ++g_viewPaints;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    auto* screen = reinterpret_cast<KxWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    const RECT& r = ps.rcPaint;
    if (dc != nullptr && screen != nullptr && r.right > r.left && r.bottom > r.top)
      screen->PaintTo(dc, 0, 0, r.left, r.top, r.right - r.left, r.bottom - r.top);
    EndPaint(hwnd, &ps);
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;  // the screen covers it
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeReplayView() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ReplayViewProc;
    wc.lpszClassName = u"RcReplayView";
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, u"RcReplayView", u"rcreplay", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr,
                         nullptr, nullptr);
}

// Paints what is invalid in a view into its backing store now: the update request Qt
// delivers to the top-level widget once invalidating asked for one.
void PaintReplayView(HWND view) {
  if (QWidget* widget = pgr::ui::WidgetOf(view)) {
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(widget->window(), &request);
  }
}

// A session's window with a view; while catching is on, it keeps the rectangles it is asked
// to repaint (the blocks of the tile path and those decoded straight onto the screen).
class CatchingWindow : public KxWindow {
 public:
  CatchingWindow() : KxWindow(MakeReplayView(), nullptr) {
    if (HWND view = GetWindowHandle())
      SetWindowLongPtrW(view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~CatchingWindow() override {
    if (HWND view = GetWindowHandle()) DestroyWindow(view);
  }
  CatchingWindow(const CatchingWindow&) = delete;
  CatchingWindow& operator=(const CatchingWindow&) = delete;

  bool CreateBitmap(int width, int height, int requested) override {
    const bool ok = KxWindow::CreateBitmap(width, height, requested);
    // The view takes the screen's size, as a window showing it unscaled would.
    if (HWND view = GetWindowHandle(); ok && view != nullptr) {
      SetWindowPos(view, nullptr, 0, 0, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      // Qt paints a window only once the platform has exposed it.
      QCoreApplication::processEvents();
    }
    return ok;
  }
  BOOL InvalidateRect(const RECT* rect, BOOL erase) override {
    if (caught != nullptr && rect != nullptr) caught->push_back(*rect);
    return KxWindow::InvalidateRect(rect, erase);
  }
  std::vector<RECT>* caught = nullptr;
};

// The plainest paint: each changed rectangle's rows copied out of the screen bitmap's
// memory into memory of the screen's size, 32 bits a pixel as a backing store holds them.
class BlitScreen {
 public:
  bool Size(HBITMAP screen) {
    if (!pgr::gdi::GetBitmapMemory(screen, &from_)) return false;
    stride_ = static_cast<std::size_t>(from_.width) * 4;
    bits_.assign(stride_ * static_cast<std::size_t>(from_.height), 0);
    return true;
  }
  void Paint(const RECT& r) {
    const int left = std::max<int>(r.left, 0), top = std::max<int>(r.top, 0);
    const int right = std::min<int>(r.right, from_.width),
              bottom = std::min<int>(r.bottom, from_.height);
    if (right <= left || bottom <= top) return;
    const std::size_t n =
        static_cast<std::size_t>(right - left) * static_cast<std::size_t>(from_.pixelBytes);
    for (int y = top; y < bottom; ++y) {
      std::memcpy(
          bits_.data() + static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(left) * 4,
          from_.top + y * from_.stride + left * from_.pixelBytes, n);
    }
  }

 private:
  pgr::gdi::BitmapMemory from_;
  std::size_t stride_ = 0;
  Bytes bits_;
};

// A cleared remote-control session with its handler and a window with a view: every block
// decoded into the screen bitmap, every changed part painted into the view when asked.
struct PaintingSession {
  explicit PaintingSession(const RcrecHeader& h) : handler(&session) {
    session.SetHandler(&handler);
    session.SetStatusTo(9);
    session.SetWindow(window = new CatchingWindow());
    session.SetGuestFlags(h.guestFeatures[0], h.guestFeatures[1], h.guestFeatures[2]);
    session.SetBandwidthOffer(h.cacheSize, h.cacheStrict != 0, h.cacheMode);
    handler.TakeHostFeatures(h);
    handler.SetJpegLevel(h.jpegLevel);
  }
  ~PaintingSession() { session.SetHandler(nullptr); }
  PaintingSession(const PaintingSession&) = delete;
  PaintingSession& operator=(const PaintingSession&) = delete;

  // Paints the view's invalid parts now.
  void Show() { PaintReplayView(window->GetWindowHandle()); }

  // Whether the view's backing store holds the screen bitmap's pixels: 1 yes, 0 no, -1 when
  // the platform's backing store is no image to read.
  int ShownMatches() {
    QWidget* widget = pgr::ui::WidgetOf(window->GetWindowHandle());
    QBackingStore* store = widget != nullptr ? widget->window()->backingStore() : nullptr;
    QPaintDevice* device = store != nullptr ? store->paintDevice() : nullptr;
    const QImage* screen =
        window->GetLargeBitmap() ? pgr::gdi::ImageOf(window->GetLargeBitmap()) : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image || screen == nullptr) return -1;
    const QImage& shown = *static_cast<QImage*>(device);
    const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
    if (shown.width() < at.x() + screen->width() || shown.height() < at.y() + screen->height())
      return 0;
    for (int y = 0; y < screen->height(); ++y) {
      const auto* a =
          reinterpret_cast<const std::uint32_t*>(shown.constScanLine(at.y() + y)) + at.x();
      const auto* b = reinterpret_cast<const std::uint32_t*>(screen->constScanLine(y));
      for (int x = 0; x < screen->width(); ++x)
        if (((a[x] ^ b[x]) & 0xFFFFFF) != 0) return 0;
    }
    return 1;
  }

  // The screen bitmap read back block by block, in the reader's layout.
  std::vector<Bytes> Screen(const BlockGeometry& g) {
    std::vector<Bytes> blocks(static_cast<std::size_t>(g.blocks()), Bytes(static_cast<std::size_t>(g.blockBytes)));
    KxWindow* shown = session.GetWindow();
    for (int row = 0; row < g.rows; ++row) {
      for (int column = 0; column < g.columns; ++column) {
        Bytes& b = blocks[static_cast<std::size_t>(row * g.columns + column)];
        if (shown == nullptr ||
            !shown->ReadBlock(b.data(), b.size(), column * g.blockWidth, row * g.blockHeight))
          std::fill(b.begin(), b.end(), 0x5A);
      }
    }
    return blocks;
  }

  KxSessionSingleClientRc session;
  ReplayHandler handler;
  CatchingWindow* window = nullptr;  // the session's
};

// A screen command's length and the kind it is counted under; 0 for anything else.
std::size_t CommandLength(const std::uint8_t* p, std::uint8_t compressMode, std::string* kind) {
  switch (p[0]) {
    case 19: *kind = "setup"; return 1;
    case 20: case 25: *kind = "setup"; return 2;
    case 21: *kind = "setup"; return 19;
    case 22: *kind = "setup"; return 3u + (p[1] | p[2] << 8);
    case 33: *kind = "33"; return 4;
    case 90: *kind = "90"; return 6;
    case 23: *kind = compressMode == 31 ? "23 jpeg" : "23"; return 5u + (p[3] | p[4] << 8);
    case 65: *kind = "65"; return 5u + (p[3] | p[4] << 8);
    case 100: {
      const std::uint8_t f = p[1];
      *kind = (f & 0xC0) ? "100 delta" : ((f & 0x20) || compressMode != 31) ? "100" : "100 jpeg";
      return 6u + (p[2] | p[3] << 8) + ((f & 0x40) ? 2 : 0) + ((f & 0x10) ? 4 : 0);
    }
    default: return 0;
  }
}

// The CPU time this thread has had. The arms are timed on it rather than on the wall
// clock: the machine is shared, and a neighbour that takes the core away for a while would
// otherwise count against whichever arm ran then.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

struct Options {
  std::string dir = RCREPLAY_FILES;
  int passes = 5;
  std::string csv;
  std::string only;
  bool callgrind = false;
};

// Under --callgrind each scene is cut after this many frames and every arm runs once.
constexpr std::uint32_t kCallgrindFrames = 8;

// The timed arms.
enum Arm { kBare, kReader, kPaint, kPaintOnly, kBlit, kArms };
const char* const kArmNames[kArms] = {"bare", "decode", "decode+paint", "paint", "blit"};
// The order of the arms on record r of a pass: rotated by one each record, and run
// backwards every other round, so that no arm always runs on the caches another one left.
int ArmAt(std::size_t turn, int i) {
  const int at = static_cast<int>((turn + static_cast<std::size_t>(i)) % kArms);
  return (turn / kArms) % 2 ? kArms - 1 - at : at;
}

struct Row {
  std::string name;
  std::uint32_t frames = 0;
  std::size_t records = 0;
  std::uint64_t bytes = 0;
  double changedMpixels = 0;
  std::vector<double> seconds[kArms];
  std::vector<double> readerRatios;  // bare over reader, pass by pass
  std::vector<double> paintRatios;   // bare over decode+paint, pass by pass
  std::vector<double> blitRatios;    // blit over paint, pass by pass
  // Bare over decode alone plus the blit, and plus this paint, pass by pass: the most
  // decode+paint can reach while the screen bitmap is memory of its own that every change
  // is copied out of once, and what it reaches with the paint measured here.
  std::vector<double> blitBoundRatios;
  std::vector<double> paintBoundRatios;
  std::size_t paintedRects = 0;
  double paintedMpixels = 0;
  std::size_t jpegBlocks = 0;
  bool hashOk = false;
  bool paintHashOk = false;
  int shownOk = -1;  // the views' backing stores against their screen bitmaps
};

// Bare KxUnpack by method over the payloads, memcpy of what it gives and zlib's inflate of
// the same bytes, each the median of the passes.
void PrintCodecRates(const std::vector<Payload>& payloads, const BlockGeometry& g, int passes) {
  std::vector<std::uint64_t> block(KxPackBufferSize(0xFFFF) / 8 + 1);
  KxPackContext* context = KxPackInit(block.data(), 0xFFFF, nullptr, nullptr, nullptr);
  KxCompressState state{};
  Bytes unpacked(0xFFFF);
  std::map<std::uint32_t, std::vector<double>> perMethod;
  std::map<std::uint32_t, std::uint64_t> outBytes;
  std::vector<double> copies;
  std::uint64_t copied = 0;
  // The unpacked blocks deflated once (zlib's default level), for the inflate rate.
  std::vector<Bytes> deflated;
  std::vector<std::uint32_t> deflatedFrom;
  for (int pass = 0; pass <= passes; ++pass) {
    std::map<std::uint32_t, double> sums;
    std::uint64_t passCopied = 0;
    KxCompressInitState(&state);
    for (const Payload& p : payloads) {
      if (p.method == 31) continue;
      std::uint16_t length = 0;
      const double t0 = ThreadSeconds();
      KxUnpack(context, &state, p.method, unpacked.data(), &length, 0xFFFF, p.data, p.length);
      sums[p.method] += ThreadSeconds() - t0;
      if (pass == 1) outBytes[p.method] += length;
      if (pass == 0 && length) {
        uLongf n = compressBound(length);
        Bytes packed(n);
        if (compress2(packed.data(), &n, unpacked.data(), length, Z_DEFAULT_COMPRESSION) == Z_OK) {
          packed.resize(n);
          deflated.push_back(std::move(packed));
          deflatedFrom.push_back(length);
        }
      }
      passCopied += length;
    }
    Bytes target(0xFFFF);
    const double c0 = ThreadSeconds();
    std::uint64_t left = passCopied;
    while (left) {
      const std::size_t n = std::min<std::uint64_t>(left, g.blockBytes);
      std::memcpy(target.data(), unpacked.data(), n);
      left -= n;
    }
    if (pass > 0) {
      copies.push_back(ThreadSeconds() - c0);
      for (auto& [m, t] : sums) perMethod[m].push_back(t);
    }
    copied = passCopied;
  }
  KxPackClose(context);
  std::vector<double> inflates;
  std::uint64_t inflated = 0;
  for (int pass = 0; pass <= passes && !deflated.empty(); ++pass) {
    std::uint64_t bytes = 0;
    const double t0 = ThreadSeconds();
    for (std::size_t i = 0; i < deflated.size(); ++i) {
      uLongf n = 0xFFFF;
      if (uncompress(unpacked.data(), &n, deflated[i].data(), deflated[i].size()) == Z_OK) bytes += n;
    }
    if (pass > 0) inflates.push_back(ThreadSeconds() - t0);
    inflated = bytes;
  }
  for (const auto& [m, v] : perMethod) {
    std::printf("  KxUnpack method %2u bare: %8.1f MB/s out", m, outBytes[m] / 1e6 / Median(v));
    if (!copies.empty() && Median(copies) > 0) {
      std::printf("  (memcpy of all unpacked bytes %8.1f MB/s", copied / 1e6 / Median(copies));
      if (!inflates.empty()) std::printf(", zlib inflate of the same bytes %7.1f MB/s", inflated / 1e6 / Median(inflates));
      std::printf(")");
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const bool value = i + 1 < argc;
    if (!std::strcmp(argv[i], "--callgrind")) o.callgrind = true;
    else if (value && !std::strcmp(argv[i], "--dir")) o.dir = argv[++i];
    else if (value && !std::strcmp(argv[i], "--passes")) o.passes = std::max(1, std::atoi(argv[++i]));
    else if (value && !std::strcmp(argv[i], "--csv")) o.csv = argv[++i];
    else if (value && !std::strcmp(argv[i], "--only")) o.only = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--dir DIR] [--passes N] [--csv FILE] [--only TEXT] [--callgrind]\n", argv[0]);
      return 2;
    }
  }
  if (o.callgrind) o.passes = 1;
  // The views are windows: Qt's offscreen platform unless another is named.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || *platform == '\0') setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(o.dir, ec)) {
    if (entry.path().extension() == ".rcrec" &&
        entry.path().filename().string().find(o.only) != std::string::npos)
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no .rcrec files%s%s in %s (build the pgr_rcrec_files target)\n",
                 o.only.empty() ? "" : " matching ", o.only.c_str(), o.dir.c_str());
    return 2;
  }

  std::printf("rcreplay: %s, %u cores, gcc %s, %s build, libjpeg-turbo %s, commit %s\n",
              CpuName().c_str(), std::thread::hardware_concurrency(), __VERSION__,
              RCREPLAY_BUILD_TYPE, RCREPLAY_TURBOJPEG_VERSION, Commit().c_str());
  if (o.callgrind) {
    std::printf("callgrind run: the first %u frames of each scene, every arm once, no warm-up\n\n",
                kCallgrindFrames);
  } else {
    std::printf("one core, thread CPU time; a warm-up, then %d timed pass(es) over the same objects, the arms"
                " taking turns record by record; median and best pass; hashes checked outside the timing\n\n",
                o.passes);
  }

  std::FILE* csvFile = o.csv.empty() ? nullptr : std::fopen(o.csv.c_str(), "a");
  if (csvFile) {
    std::fprintf(csvFile, "# commit %s, %s, %s build\n", Commit().c_str(), CpuName().c_str(),
                 RCREPLAY_BUILD_TYPE);
    std::fprintf(csvFile,
                 "file,frames,records,bytes,changed_mpixels,decode_fps,jpeg_blocks,bare_jpeg_fps_"
                 "ceiling,ratio,paint_fps,paint_ratio,paint_only_fps,blit_ratio,blit_bound,paint_bound\n");
  }
  int failures = 0;
  tjhandle tj = tjInitDecompress();
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Rcrec file;
    std::string why;
    if (!ReadRcrec(bytes, &file, &why)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
      ++failures;
      continue;
    }
    const EncoderSettings s = SettingsOf(file.header);
    const EffectiveSettings e = Effective(s);
    const BlockGeometry g = BlockGeometry::Of(s.width, s.height, e.bitsPerPixel, s.blockWidth, s.blockHeight);
    Row row;
    row.name = path.stem().string();
    std::vector<const Bytes*> records;
    std::vector<Bytes> terminated;  // the records as the handler takes them, each closed by a zero
    std::vector<Payload> payloads;
    std::map<std::string, std::uint64_t> bytesByKind;
    RcrecFrameEnd last;
    auto follow = std::make_unique<CacheFollower>(s, e, g);
    // Where each record's payloads and referenced cache entries start.
    std::vector<std::size_t> payloadsAt;
    std::vector<std::size_t> keptAt;
    for (const RcrecEntry& entry : file.entries) {
      if (o.callgrind && row.frames == kCallgrindFrames) break;
      if (entry.kind == RcrecKind::kHostRecord) {
        records.push_back(&entry.payload);
        terminated.push_back(entry.payload);
        if (terminated.back().empty() || terminated.back().back() != 0) terminated.back().push_back(0);
        row.bytes += entry.payload.size();
        payloadsAt.push_back(payloads.size());
        keptAt.push_back(follow->kept.size());
        CollectPayloads(s, e, entry.payload, &payloads, &bytesByKind, follow.get());
      } else if (entry.kind == RcrecKind::kFrameEnd) {
        ReadFrameEnd(entry, &last, &why);
        ++row.frames;
        row.changedMpixels += last.changed * double(g.blockWidth) * g.blockHeight / 1e6;
      }
    }
    row.records = records.size();
    payloadsAt.push_back(payloads.size());
    keptAt.push_back(follow->kept.size());

    // The JPEG blocks the reader decodes, record by record: the payloads and the cached
    // entries referenced.
    // Bare TurboJPEG writes where the reader's decoder does: into a block as far past a
    // cache line as the decoder's buffers are. Where a row starts decides whether TurboJPEG
    // stores it through the cache or around it, which changes its speed by more than half.
    struct Free {
      void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kKxDibBufferAlignment}); }
    };
    const std::unique_ptr<std::uint8_t[], Free> outBlock(
        new (std::align_val_t{kKxDibBufferAlignment}) std::uint8_t[kKxDibBufferOffset + g.blockBytes]());
    std::uint8_t* const out = outBlock.get() + kKxDibBufferOffset;
    std::vector<std::vector<Payload>> jpegs(records.size());
    std::size_t referenced = 0;
    for (std::size_t r = 0; r < records.size(); ++r) {
      for (std::size_t i = payloadsAt[r]; i < payloadsAt[r + 1]; ++i)
        if (payloads[i].method == 31) jpegs[r].push_back(payloads[i]);
      for (std::size_t i = keptAt[r]; i < keptAt[r + 1]; ++i) {
        const Bytes& entry = follow->kept[i];
        jpegs[r].push_back({31, entry.data(), static_cast<std::uint16_t>(entry.size())});
      }
      row.jpegBlocks += jpegs[r].size();
      referenced += keptAt[r + 1] - keptAt[r];
    }

    // Every arm keeps its objects over the passes, as a session keeps its reader and its
    // window from one screen header to the next: a pass replays the scene from its start
    // (its first record resets the reader and remakes the screen), so it meets the block
    // cache's memory as the pass before left it rather than fresh pages.
    // The reader's arm keeps only the blocks a later difference or the final check reads:
    // copying every block into the screen is this harness's work, not the reader's, and bare
    // TurboJPEG keeps none.
    HandlerPart reader(s);
    reader.KeepOnly(HandlerPart::ReadBlocks(follow->events, static_cast<std::size_t>(g.blocks())));
    auto painting = std::make_unique<PaintingSession>(file.header);
    bool ok = true;
    // The rectangles that change in each record, caught by a session of their own; its
    // window, with the screen bitmap the scene left, is the paint arm's.
    auto catching = std::make_unique<PaintingSession>(file.header);
    std::vector<std::vector<RECT>> caught(records.size());
    for (std::size_t r = 0; r < records.size() && ok; ++r) {
      catching->window->caught = &caught[r];
      const Bytes& t = terminated[r];
      ok = catching->handler.ParseRecord(&catching->session, t.data(),
                                         static_cast<DWORD>(t.size())) == 0;
      catching->Show();
    }
    catching->window->caught = nullptr;
    CatchingWindow& paintWindow = *catching->window;
    if (ok && (paintWindow.GetWindowHandle() == nullptr ||
               pgr::ui::WidgetOf(paintWindow.GetWindowHandle()) == nullptr)) {
      std::fprintf(stderr, "%s: no window to paint\n", row.name.c_str());
      ok = false;
    }
    BlitScreen blit;
    if (ok && !blit.Size(paintWindow.GetLargeBitmap())) {
      std::fprintf(stderr, "%s: the screen bitmap's memory cannot be read\n", row.name.c_str());
      ok = false;
    }
    const RECT screenRect{0, 0, static_cast<LONG>(paintWindow.GetWidth()),
                          static_cast<LONG>(paintWindow.GetHeight())};
    for (auto& list : caught) {
      row.paintedRects += list.size();
      for (const RECT& c : list) {
        RECT part{};
        if (IntersectRect(&part, &c, &screenRect))
          row.paintedMpixels += double(part.right - part.left) * (part.bottom - part.top) / 1e6;
      }
    }
    // One arm's work on record r.
    auto run = [&](int arm, std::size_t r) {
      if (arm == kBare) {
        for (const Payload& p : jpegs[r]) {
          tjDecompress2(tj, p.data, p.length, out, g.blockWidth, g.rowBytes, g.blockHeight,
                        g.bpp == 24 ? TJPF_BGR : TJPF_BGRX, TJFLAG_BOTTOMUP);
        }
      } else if (arm == kReader) {
        if (!reader.Feed(*records[r], &why)) {
          std::fprintf(stderr, "%s: %s\n", row.name.c_str(), why.c_str());
          ok = false;
        }
      } else if (arm == kPaintOnly) {
        for (const RECT& c : caught[r]) paintWindow.InvalidateRect(&c, FALSE);
        catching->Show();
      } else if (arm == kBlit) {
        for (const RECT& c : caught[r]) blit.Paint(c);
      } else {
        const Bytes& t = terminated[r];
        const DWORD rc = painting->handler.ParseRecord(&painting->session, t.data(), static_cast<DWORD>(t.size()));
        painting->Show();
        if (rc != 0) {
          std::fprintf(stderr, "%s: the handler refused record %zu of %zu (%u), size %zu:", row.name.c_str(), r,
                       terminated.size(), static_cast<unsigned>(rc), t.size());
          for (std::size_t i = 0; i < std::min<std::size_t>(t.size(), 12); ++i) std::fprintf(stderr, " %02X", t[i]);
          std::fprintf(stderr, "\n");
          ok = false;
        }
      }
    };
    // The arms take turns record by record, each record in another order: JPEG decoding is
    // sensitive to where its short-lived work memory lands, and taking turns this closely
    // gives the three the same heap, the same caches and the same neighbours on the
    // machine, where whole passes one after the other could each meet another layout.
    g_viewPaints = 0;
    for (int pass = o.callgrind ? 1 : 0; pass <= o.passes && ok; ++pass) {
      double t[kArms] = {};
      reader.Rewind();
      for (std::size_t r = 0; r < records.size() && ok; ++r) {
        for (int i = 0; i < kArms && ok; ++i) {
          const int arm = ArmAt(static_cast<std::size_t>(pass) + r, i);
          const double t0 = ThreadSeconds();
          run(arm, r);
          t[arm] += ThreadSeconds() - t0;
        }
      }
      if (pass == 0 || !ok) continue;
      for (int arm = 0; arm < kArms; ++arm) {
        if (arm != kBare || row.jpegBlocks) row.seconds[arm].push_back(t[arm]);
      }
      if (row.jpegBlocks) {
        row.readerRatios.push_back(t[kBare] / t[kReader]);
        row.paintRatios.push_back(t[kBare] / t[kPaint]);
      }
      if (row.paintedRects) row.blitRatios.push_back(t[kBlit] / t[kPaintOnly]);
      if (row.jpegBlocks && row.paintedRects) {
        row.blitBoundRatios.push_back(t[kBare] / (t[kReader] + t[kBlit]));
        row.paintBoundRatios.push_back(t[kBare] / (t[kReader] + t[kPaintOnly]));
      }
    }
    if (!ok) {
      ++failures;
      continue;
    }
    const std::vector<Bytes>& shown = reader.screen();
    const std::vector<Bytes> painted = painting->Screen(g);
    const std::vector<Bytes> paintedOnly = catching->Screen(g);
    Framebuffer format(s.width, s.height, s.colourBits);
    row.hashOk = !last.hashed || Sha256(RgbBytesOfBlocks(format, g, shown)) == last.sha256;
    row.paintHashOk =
        !last.hashed || (Sha256(RgbBytesOfBlocks(format, g, painted)) == last.sha256 &&
                         Sha256(RgbBytesOfBlocks(format, g, paintedOnly)) == last.sha256);
    if (painting->ShownMatches() == 0 || catching->ShownMatches() == 0) {
      row.shownOk = 0;
    } else if (painting->ShownMatches() == 1 && catching->ShownMatches() == 1) {
      row.shownOk = 1;
    }
    if (!row.hashOk || !row.paintHashOk || row.shownOk == 0) ++failures;
    // Where the painted screen and the reader's part, block by block (what a mismatch is).
    std::size_t blocksApart = 0;
    int firstApart = -1;
    {
      const Bytes a = RgbBytesOfBlocks(format, g, shown);
      const Bytes b = RgbBytesOfBlocks(format, g, painted);
      for (int block = 0; block < g.blocks() && a.size() == b.size(); ++block) {
        const int column = block % g.columns, top = (block / g.columns) * g.blockHeight;
        bool apart = false;
        for (int y = top; y < std::min(top + g.blockHeight, g.height) && !apart; ++y) {
          const std::size_t at = (static_cast<std::size_t>(y) * g.width + column * g.blockWidth) * 4;
          const std::size_t n = static_cast<std::size_t>(std::min(g.blockWidth, g.width - column * g.blockWidth)) * 4;
          apart = std::memcmp(a.data() + at, b.data() + at, n) != 0;
        }
        if (apart && firstApart < 0) firstApart = block;
        blocksApart += apart ? 1 : 0;
      }
    }

    const double readerSeconds = Median(row.seconds[kReader]);
    const double paintSeconds = Median(row.seconds[kPaint]);
    std::printf(
        "%-22s %4u frames %6zu records %10llu bytes %8.2f changed Mpixels  hash %s, painted %s, "
        "shown %s\n",
        row.name.c_str(), row.frames, row.records, static_cast<unsigned long long>(row.bytes),
        row.changedMpixels, row.hashOk ? "ok" : "DIFFERS", row.paintHashOk ? "ok" : "DIFFERS",
        row.shownOk == 1   ? "ok"
        : row.shownOk == 0 ? "DIFFERS"
                           : "not checked");
    if (blocksApart != 0) {
      std::printf("  the painted screen differs from the reader's in %zu of %d blocks, the first at column %d, row %d\n",
                  blocksApart, g.blocks(), firstApart % g.columns, firstApart / g.columns);
    }
    for (int arm = kReader; arm < kArms; ++arm) {
      const double median = Median(row.seconds[arm]);
      std::printf("  %-13s %9.1f fps (best pass %9.1f)  %8.1f Mpixel/s  %9.0f records/s", kArmNames[arm],
                  row.frames / median, row.frames / Least(row.seconds[arm]), row.changedMpixels / median,
                  row.records / median);
      if (arm == kPaint) std::printf("  (%.3f of decode alone)", readerSeconds / paintSeconds);
      std::printf("\n");
    }
    if (row.paintedRects) {
      const double paintOnly = Median(row.seconds[kPaintOnly]),
                   blitOnly = Median(row.seconds[kBlit]);
      const double blitRatio = Median(row.blitRatios);
      std::printf(
          "  changed rectangles painted: %zu, %.2f Mpixel; paint %8.1f Mpixel/s, memcpy blit %8.1f "
          "Mpixel/s;"
          " %zu WM_PAINTs of the views in all passes\n",
          row.paintedRects, row.paintedMpixels, row.paintedMpixels / paintOnly,
          row.paintedMpixels / blitOnly, g_viewPaints);
      std::printf(
          "  paint        at %.1f%% of the memcpy blit: ratio %.3f (median of the passes' ratios; "
          "passes %.3f to %.3f)\n",
          100.0 * blitRatio, blitRatio, Least(row.blitRatios),
          *std::max_element(row.blitRatios.begin(), row.blitRatios.end()));
    }
    std::printf("  bytes by kind  ");
    for (const auto& [kind, n] : bytesByKind) {
      std::printf(" %s %.1f%%", kind.c_str(), 100.0 * double(n) / double(std::max<std::uint64_t>(row.bytes, 1)));
    }
    std::printf("\n");
    if (!o.callgrind) {
      // Where the reader's time goes: one more pass, each command timed on its own.
      std::map<std::string, double> timeByKind;
      double timedTotal = 0;
      HandlerPart handler(s);
      for (const Bytes* r : records) {
        std::size_t at = 0;
        while (at < r->size() && (*r)[at] != 0) {
          std::string kind;
          const std::size_t used = CommandLength(r->data() + at, e.compressMode, &kind);
          if (used == 0 || at + used > r->size()) break;
          // The wall clock here: a thread-time reading costs a system call, more than a
          // small command takes.
          const auto t0 = std::chrono::steady_clock::now();
          handler.Feed(r->data() + at, used, &why);
          const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          timeByKind[kind] += t;
          timedTotal += t;
          at += used;
        }
      }
      std::printf("  time by kind   ");
      for (const auto& [kind, t] : timeByKind) {
        std::printf(" %s %.1f%%", kind.c_str(), 100.0 * t / std::max(timedTotal, 1e-12));
      }
      std::printf("\n");
    }
    double ceiling = 0;
    const double ratio = Median(row.readerRatios);
    const double paintRatio = Median(row.paintRatios);
    if (row.jpegBlocks) {
      const double bareSeconds = Median(row.seconds[kBare]);
      ceiling = row.frames / bareSeconds;
      std::printf("  libjpeg-turbo bare: %zu blocks (%zu of them cached entries referenced), %9.0f blocks/s, %8.1f Mpixel/s,"
                  " ceiling %.1f fps (best pass %.1f)\n",
                  row.jpegBlocks, referenced, row.jpegBlocks / bareSeconds,
                  row.jpegBlocks * double(g.blockWidth) * g.blockHeight / 1e6 / bareSeconds, ceiling,
                  row.frames / Least(row.seconds[kBare]));
      std::printf(
          "  decode       at %.1f%% of the libjpeg-turbo ceiling: ratio %.3f (median of the "
          "passes' ratios; "
          "best pass over best pass %.3f, passes %.3f to %.3f)\n",
          100.0 * ratio, ratio, Least(row.seconds[kBare]) / Least(row.seconds[kReader]),
          Least(row.readerRatios),
          *std::max_element(row.readerRatios.begin(), row.readerRatios.end()));
      std::printf("  decode+paint at %.1f%% of the libjpeg-turbo ceiling: ratio %.3f (median of the passes' ratios; "
                  "best pass over best pass %.3f, passes %.3f to %.3f)\n",
                  100.0 * paintRatio, paintRatio, Least(row.seconds[kBare]) / Least(row.seconds[kPaint]),
                  Least(row.paintRatios), *std::max_element(row.paintRatios.begin(), row.paintRatios.end()));
      if (!row.blitBoundRatios.empty()) {
        std::printf("  decode+paint bounds: decode alone plus the memcpy blit %.3f, decode alone plus paint %.3f"
                    " (medians of the passes' ratios to the libjpeg-turbo ceiling)\n",
                    Median(row.blitBoundRatios), Median(row.paintBoundRatios));
      }
    }
    if (!o.callgrind) PrintCodecRates(payloads, g, o.passes);
    if (csvFile) {
      std::fprintf(
          csvFile, "%s,%u,%zu,%llu,%.3f,%.2f,%zu,%.2f,%.4f,%.2f,%.4f,%.2f,%.4f,%.4f,%.4f\n", row.name.c_str(),
          row.frames, row.records, static_cast<unsigned long long>(row.bytes), row.changedMpixels,
          row.frames / readerSeconds, row.jpegBlocks, ceiling, ratio, row.frames / paintSeconds,
          paintRatio, row.frames / Median(row.seconds[kPaintOnly]), Median(row.blitRatios),
          Median(row.blitBoundRatios), Median(row.paintBoundRatios));
    }
  }
  tjDestroy(tj);
  if (csvFile) std::fclose(csvFile);
  return failures ? 1 : 0;
}
