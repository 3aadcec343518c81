// The Host's screen in hook mode, end to end: the test Host switches a real Guest session to
// drawing commands, checks the greeting the Guest's renderer sends back (capability flags,
// display colours, budget, resource and inventory records), then sends a scene's buffers
// as commands 60 or 61 and paints them with its own reference painter. The Guest's hook
// bitmap must equal the painter's screen exactly outside the areas the painter lists as
// tolerant; inside them sloped lines, stretching, alpha, transparency and gradients may be
// off by a pixel at edges and 2 a channel, and font text must ink its box as our drawing
// layer does when driven directly (bounds within 2 pixels, amount within 15 %). The
// knobs send buffers that stop at a bad record: the rest of that buffer is not drawn, the
// next buffer is. A mismatch saves expected, actual and difference pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_process.h"
#include "rc_screen_guest.h"
#include "support/test_env.h"
#include "products/control/engine/tests/gui_application.h"
#include "support/test_wait.h"
#include "support/top_down_dib.h"
#include "trace_capture.h"
#include "platform/ui/window.h"

#if __has_include("lib/remotecontrol/hook/hook_client.h")
#include "lib/remotecontrol/hook/hook_client.h"
#define PGR_E2E_HOOK_CLIENT 1
#endif

// After the project's headers: Qt's keywords would clash with their names.
#include <QApplication>

namespace pgr::e2e {
namespace {

namespace fs = std::filesystem;
using pgr::test::WaitUntil;
using namespace std::chrono_literals;
using screen::Picture;
using screen::ScreenGuest;

struct Area {
  bool font = false;
  int left = 0, top = 0, right = 0, bottom = 0;
  // Font text: where and how the record drew it.
  int x = 0, y = 0, height = 0, weight = 0;
  std::uint32_t ink = 0, paper = 0;
  bool opaque = false;
  std::string face, text;
};

std::string Unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; h != "-" && i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

[[maybe_unused]] std::vector<Area> ReadAreas(const fs::path& path) {
  std::vector<Area> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, face, text;
    Area a;
    if (!(fields >> kind >> a.left >> a.top >> a.right >> a.bottom)) continue;
    a.font = kind == "font";
    int opaque = 0;
    if (a.font && fields >> a.x >> a.y >> a.height >> a.weight >> a.ink >> a.paper >> opaque >> face >> text) {
      a.opaque = opaque != 0;
      a.face = Unhex(face);
      a.text = Unhex(text);
    }
    out.push_back(a);
  }
  return out;
}

// The ink of font text in its box: pixels other than the paper, their count and bounds.
struct Ink {
  std::size_t count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  void Add(int x, int y) {
    ++count;
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
};

std::uint32_t Ref(std::uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

// The text drawn by our drawing layer directly, in a bitmap of the box's size.
Ink ReferenceInk(const Area& a) {
  Ink ink;
  const int w = a.right - a.left, h = a.bottom - a.top;
  if (w <= 0 || h <= 0) return ink;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bitmap = test::TopDownSection(dc, w, h, &bits);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  LOGFONTW lf{};
  lf.lfHeight = a.height;
  lf.lfWeight = a.weight;
  lf.lfQuality = 1;
  lf.lfPitchAndFamily = 1;
  for (std::size_t i = 0; i < a.face.size() && i + 1 < LF_FACESIZE; ++i) lf.lfFaceName[i] = static_cast<WCHAR>(a.face[i]);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextColor(dc, Ref(a.ink));
  SetBkColor(dc, Ref(a.paper));
  RECT box{0, 0, w, h};
  std::vector<WCHAR> units(a.text.begin(), a.text.end());
  ExtTextOutW(dc, a.x - a.left, a.y - a.top, ETO_OPAQUE | ETO_CLIPPED, &box, units.data(),
              static_cast<UINT>(units.size()), nullptr);
  const auto* px = static_cast<const std::uint32_t*>(bits);
  for (int y = 0; px != nullptr && y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((px[y * w + x] & 0xFFFFFF) != a.paper) ink.Add(x, y);
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return ink;
}

#ifdef PGR_E2E_HOOK_CLIENT
// The hook's screen bitmap in 32 bits, read under the hook's lock.
bool ReadHookScreen(KxSessionSingleClientRc* session, Picture* picture, std::string* missing) {
  KxGraphicsClientHookGDI* client = session != nullptr ? session->GetHookClient() : nullptr;
  *missing = session == nullptr ? "no session" : client == nullptr ? "no hook client" : "no hook bitmap";
  if (client == nullptr) return false;
  client->Lock();
  const int w = static_cast<int>(client->GetWidth()), h = static_cast<int>(client->GetHeight());
  std::vector<std::uint8_t> rgb;
  const bool ok = test::ReadTopDownRgb(client->GetScreenBitmap(), w, h, &rgb);
  client->Unlock();
  if (!ok) return false;
  picture->width = w;
  picture->height = h;
  picture->rgb = std::move(rgb);
  return true;
}

// ReadHookScreen on the application's exec thread, where a session that ends (a Host that
// ends it early, say) is deleted: a read from the test's thread could meet it deleted.
bool ReadHookScreenOnExec(ScreenGuest* guest, Picture* picture, std::string* missing) {
  struct Read : KxTask {
    ScreenGuest* guest;
    Picture* picture;
    std::string* missing;
    bool ok = false;
    void Run() override { ok = ReadHookScreen(guest->Session(), picture, missing); }
    void Done() override {}
  } task;
  task.guest = guest;
  task.picture = picture;
  task.missing = missing;
  if (guest->RunTaskSync(&task) != 0) {
    *missing = "the application has ended";
    return false;
  }
  return task.ok;
}
#endif

// Empty when the Guest's screen is the painter's by the comparison table.
[[maybe_unused]] std::string HookDifferences(const Picture& expected, const Picture& actual, const std::vector<Area>& areas) {
  if (expected.width != actual.width || expected.height != actual.height)
    return "screen " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
           std::to_string(expected.width) + "x" + std::to_string(expected.height);
  const int w = expected.width, h = expected.height;
  auto px = [&](const Picture& p, int x, int y) { return &p.rgb[(static_cast<std::size_t>(y) * w + x) * 3]; };
  auto near = [](const std::uint8_t* a, const std::uint8_t* b) {
    return std::abs(a[0] - b[0]) <= 2 && std::abs(a[1] - b[1]) <= 2 && std::abs(a[2] - b[2]) <= 2;
  };
  std::vector<std::uint8_t> kind(static_cast<std::size_t>(w) * h, 0);  // 0 exact, 1 shape, 2 font
  for (const Area& a : areas)
    for (int y = std::max(a.top, 0); y < std::min(a.bottom, h); ++y)
      for (int x = std::max(a.left, 0); x < std::min(a.right, w); ++x)
        kind[static_cast<std::size_t>(y) * w + x] = std::max<std::uint8_t>(kind[static_cast<std::size_t>(y) * w + x], a.font ? 2 : 1);
  std::size_t wrong = 0;
  int fx = -1, fy = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t k = kind[static_cast<std::size_t>(y) * w + x];
      const std::uint8_t *e = px(expected, x, y), *a = px(actual, x, y);
      bool ok = std::equal(e, e + 3, a);
      if (!ok && k == 1) {
        // A pixel off by one place, or 2 a channel.
        for (int dy = -1; dy <= 1 && !ok; ++dy)
          for (int dx = -1; dx <= 1 && !ok; ++dx)
            if (x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h) ok = near(px(expected, x + dx, y + dy), a);
      }
      if (k == 2) ok = true;  // font areas: judged as a whole below
      if (!ok && wrong++ == 0) fx = x, fy = y;
    }
  }
  std::ostringstream out;
  if (wrong != 0) {
    const std::uint8_t *e = px(expected, fx, fy), *a = px(actual, fx, fy);
    out << wrong << " pixels differ, the first at (" << fx << "," << fy << "): expected " << std::hex << int{e[0]} << ","
        << int{e[1]} << "," << int{e[2]} << " shown " << int{a[0]} << "," << int{a[1]} << "," << int{a[2]} << std::dec
        << "; ";
  }
  for (const Area& a : areas) {
    if (!a.font) continue;
    // Inside the box: the ink's bounds within 2 pixels and its amount within 15 % of the
    // same text drawn by our drawing layer directly.
    const Ink want = ReferenceInk(a);
    Ink got;
    for (int y = std::max(a.top, 0); y < std::min(a.bottom, h); ++y)
      for (int x = std::max(a.left, 0); x < std::min(a.right, w); ++x) {
        const std::uint8_t* p = px(actual, x, y);
        const std::uint32_t v = static_cast<std::uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
        if (v != a.paper) got.Add(x - a.left, y - a.top);
      }
    const double slack = 0.15 * static_cast<double>(want.count);
    const bool amount = std::abs(static_cast<double>(got.count) - static_cast<double>(want.count)) <= slack;
    const bool bounds = want.count == 0 ? got.count == 0
                                        : std::abs(got.left - want.left) <= 2 && std::abs(got.top - want.top) <= 2 &&
                                              std::abs(got.right - want.right) <= 2 && std::abs(got.bottom - want.bottom) <= 2;
    if (!amount || !bounds)
      out << "font text at (" << a.left << "," << a.top << "): " << got.count << " ink pixels in (" << got.left << ","
          << got.top << ")-(" << got.right << "," << got.bottom << "), drawn directly " << want.count << " in ("
          << want.left << "," << want.top << ")-(" << want.right << "," << want.bottom << "); ";
  }
  return out.str();
}

struct HookCase {
  const char* name;
  const char* scene;
  int width;
  int height;
  int frames;
  bool deflate;
  std::vector<std::string> knobs;
  std::vector<std::string> before = {};  // knobs sent before the scene
};
void PrintTo(const HookCase& c, std::ostream* out) { *out << c.name; }

class HookScreen : public ::testing::TestWithParam<HookCase> {};


#ifdef PGR_E2E_HOOK_CLIENT
// The renderer draws only with a window's drawing context: the session's drawing window
// gets a real (hidden) window, made on this thread.
class HookGuest : public ScreenGuest {
 public:
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc* session) override {
    delete ScreenGuest::OnStartGuiRc(session);
    return new KxWindow(window, nullptr);
  }
  HWND window = nullptr;
};
#endif

TEST_P(HookScreen, TheGuestsHookBitmapIsTheReferencePaintersScreen) {
#ifndef PGR_E2E_HOOK_CLIENT
  GTEST_SKIP() << "this build has no hook-mode client";
#else
  // Text drawn with a font needs the fonts of a GUI application, the renderer's and the
  // reference's alike.
  EnsureGuiApplication();
  const HookCase& c = GetParam();
  const fs::path folder = pgr::test::TestHome() / "hook-screen";
  fs::create_directories(folder);
  const fs::path expectedPath = folder / (std::string(c.name) + ".ppm");
  const fs::path areasPath = folder / (std::string(c.name) + ".tolerant");
  fs::remove(expectedPath);
  const std::string last = " save=" + expectedPath.string() + " tolerant=" + areasPath.string();
  const std::string deflate = c.deflate ? " deflate=1" : " deflate=0";
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nset timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit name=GUEST type=6\nexpect crypt keyed=1\n"
            "send initinfo features=" << 0x84004000u << " ex=" << 0x80001000u << " ex2=" << 0x80000000u << " ex3=0\n"
         << "expect rccontrol\nsend hookmode\nexpect hookreplies colours=16777216 budget=8192\n";
  for (const std::string& k : c.before) script << "send hookknob kind=" << k << deflate << "\n";
  script << "send hookscene scene=" << c.scene << " width=" << c.width << " height=" << c.height
         << " frames=" << c.frames << deflate << (c.knobs.empty() ? last : "") << "\n";
  for (std::size_t i = 0; i < c.knobs.size(); ++i)
    script << "send hookknob kind=" << c.knobs[i] << deflate << (i + 1 == c.knobs.size() ? last : "") << "\n";
  script << "expect hangup\n";

  TraceCapture trace;
  pgr_testhost::HostProcess host;
  std::string first, error;
  ASSERT_TRUE(host.Start(script.str(), &first)) << first;
  HookGuest guest;
  guest.window = CreateWindowExW(0, u"Static", u"Hook", WS_OVERLAPPEDWINDOW, 0, 0, c.width, c.height, nullptr, nullptr,
                                 nullptr, nullptr);
  ASSERT_NE(guest.window, nullptr);
  guest.hostPort = host.port();
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin(), 0u);

  const bool sent = WaitUntil([&] { return fs::exists(expectedPath); }, 60s);
  Picture expected, actual;
  std::vector<Area> areas = ReadAreas(areasPath);
  std::string differences = sent ? "the expected screen is unreadable" : "no screen sent";
  if (sent && screen::ReadPpm(expectedPath, &expected)) {
    WaitUntil(
        [&] {
          if (!ReadHookScreenOnExec(&guest, &actual, &differences)) return false;
          differences = HookDifferences(expected, actual, areas);
          return differences.empty();
        },
        20s);
  }
  std::string saved;
  if (!differences.empty()) {
    saved = screen::SaveMismatch(std::string("hook-") + c.name, expected, actual);
    std::ofstream(fs::path(saved) / (std::string("hook-") + c.name + "-guest-trace.txt")) << trace.Text();
  }
  const bool live = guest.Session() != nullptr && !guest.ended.load();
  guest.Shut();
  DestroyWindow(guest.window);
  const int exitCode = host.Finish(30000);
  ASSERT_TRUE(sent) << "the Host did not send the screen\n" << host.Transcript();
  EXPECT_TRUE(live) << "the session ended under the hook scene";
  EXPECT_EQ(differences, "") << (saved.empty() ? "" : "pictures in " + saved + "\n") << host.Transcript();
  EXPECT_EQ(exitCode, 0) << host.Transcript();
#endif
}

const HookCase kHookCases[] = {
    {"DesktopRaw", "desktop", 1024, 768, 0, false, {}},
    {"DesktopDeflated", "desktop", 1024, 768, 0, true, {}},
    {"PaletteScreen", "palette", 640, 480, 0, false, {}},
    {"TypingDeflated", "typing", 800, 600, 40, true, {}},
    {"WindowDragged", "window", 800, 600, 24, false, {}},
    {"MixesRaw", "mixes", 640, 480, 0, false, {}},
    {"KnobsStopOnlyTheirBuffer", "typing", 640, 480, 2, true,
     {"unknown", "complement", "version6", "version10", "subop5", "subop6", "vertices17", "font50", "short",
      "nested8080"}},
    {"DrawingBeforeInitialisationIsIgnored", "palette", 640, 480, 0, false, {}, {"early"}},
};

INSTANTIATE_TEST_SUITE_P(Scenes, HookScreen, ::testing::ValuesIn(kHookCases),
                         [](const ::testing::TestParamInfo<HookCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e

// A unity build of the program goes on with other files after this one.
#undef PGR_E2E_HOOK_CLIENT
