// The hook-mode screen client: the hand-over of the renderer's records to the Host, the
// screen bitmap in the Host's size, the repaint requests, start failures, and its place
// in the session (graphics mode 2, drawing commands).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/remotecontrol/hook/hook_client.h"
#include "lib/remotecontrol/hook/tests/hook_test_support.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/screen/tests/screen_cap_test_support.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/engine_object.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/sys_testing.h"

namespace hook_test {
namespace {

// A window of 800 x 600 without a view that keeps its repaint requests.
class TestWindow : public KxWindow {
 public:
  BOOL GetClientRect(RECT* rect) override {
    *rect = RECT{0, 0, 800, 600};
    return TRUE;
  }
  BOOL ClientToScreen(POINT*) override { return TRUE; }
  BOOL InvalidateRect(const RECT* rect, BOOL) override {
    invalidated.push_back(*rect);
    return TRUE;
  }
  bool GetStretch() override { return stretch; }
  std::vector<RECT> invalidated;
  bool stretch = false;
};

// Draws "into the window" through a memory context of the window's size.
class TestClient : public KxGraphicsClientHookGDI {
 public:
  TestClient() {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateBitmap(800, 600, 1, 32, nullptr);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~TestClient() override {
    if (closeFirst) Close();
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  int taken = 0;
  // False: goes as the session deletes it, without a close first.
  bool closeFirst = true;

 protected:
  HDC TakeWindowDC() override {
    ++taken;
    return dc_;
  }
  void GiveWindowDC(HDC) override { --taken; }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

class FakeLink : public KxHookSessionLink {
 public:
  void SetHostScreenSize(DWORD width, DWORD height) override {
    sizes.push_back({static_cast<LONG>(width), static_cast<LONG>(height)});
  }
  bool PostSessionEvent(std::uint32_t code) override {
    events.push_back(code);
    return true;
  }
  BYTE* TakeSendBuffer(QtlDcb**, WORD size) override {
    if (refuseBuffers) return nullptr;
    buffers.push_back(std::make_unique<BYTE[]>(size + 1u));
    return buffers.back().get();
  }
  DWORD Send(BYTE* buffer, WORD length, QtlDcb*) override {
    messages.emplace_back(buffer, buffer + length);
    return 0;
  }
  void GiveBack(BYTE*) override { ++givenBack; }
  void ReportScreenRefused() override { ++refusals; }

  std::vector<SIZE> sizes;
  std::vector<std::uint32_t> events;
  std::vector<std::unique_ptr<BYTE[]>> buffers;
  std::vector<Bytes> messages;
  int givenBack = 0;
  int refusals = 0;
  bool refuseBuffers = false;
};

struct Started {
  Started() {
    client.SetLink(&link);
    EXPECT_EQ(client.Init(&window), 1u);
  }
  TestWindow window;
  FakeLink link;
  TestClient client;
  QddhContext& ctx() { return *QddhContextOf(client.Handle()); }
};

// What the client traces while it lives.
class HookClientTrace : public KxDebugSink {
 public:
  HookClientTrace() : before_(KxSetDebugSink(this)) {}
  ~HookClientTrace() override { KxSetDebugSink(before_); }
  HookClientTrace(const HookClientTrace&) = delete;
  HookClientTrace& operator=(const HookClientTrace&) = delete;
  void Text(const char* text) override { traced += text; }
  bool Has(const char* text) const { return traced.find(text) != std::string::npos; }
  std::string traced;

 private:
  KxDebugSink* before_;
};

TEST(HookClient, EveryQueuedByteReachesTheHostInMessagesOfAtMost4999Bytes) {
  Started s;
  EXPECT_NE(std::find(s.link.events.begin(), s.link.events.end(), kx_hook_event::kNeedToSend),
            s.link.events.end());
  // Records that together are far more than one message, each less than one.
  Bytes expected;
  for (int i = 0; i < 15; ++i) {
    const Bytes payload(1500, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(QddhQueueRecord(s.ctx(), 7, static_cast<std::uint16_t>(i), payload.data(), payload.size()));
    expected.insert(expected.end(), {7, static_cast<std::uint8_t>(i), 0});
    expected.insert(expected.end(), payload.begin(), payload.end());
  }
  ASSERT_EQ(s.client.SendHookData(nullptr), 0);
  Bytes received;
  for (const Bytes& m : s.link.messages) {
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(m[0], '<');
    const std::size_t n = m[1] | (m[2] << 8);
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 4999u);
    EXPECT_EQ(m.size(), n + 3);
    received.insert(received.end(), m.begin() + 3, m.end());
  }
  // The greeting first, then every record whole and in order.
  ASSERT_GE(received.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), received.end() - static_cast<long>(expected.size())));
  EXPECT_EQ(received[0], 31);
  EXPECT_EQ(s.link.givenBack, 1);
  EXPECT_NE(s.client.GetLastHandOver(), 0u);
  // Drawing data clear the hand-over time.
  s.client.Interpret(Draw(1).data(), 0);
  EXPECT_EQ(s.client.GetLastHandOver(), 0u);
}

TEST(HookClient, AHandOverThatCannotGoSendsNothingAndLosesNoBuffer) {
  {
    // Never ready: the hand-over gives up without a buffer.
    TestClient client;
    FakeLink link;
    client.SetLink(&link);
    client.SetReadyWaitRounds(0);
    EXPECT_EQ(client.SendHookData(nullptr), -1);
    EXPECT_TRUE(link.buffers.empty());
  }
  {
    // Hand-overs the renderer posted before the Host left hook mode arrive after the close:
    // nothing can become ready, so they give up at once instead of holding the exec thread
    // for the whole wait each.
    Started s;
    ASSERT_EQ(s.client.Close(), 0u);
    s.link.buffers.clear();
    std::string traced;
    {
      const HookClientTrace trace;
      EXPECT_EQ(s.client.SendHookData(nullptr), -1);
      EXPECT_EQ(s.client.SendHookData(nullptr), -1);
      traced = trace.traced;
    }
    EXPECT_EQ(traced.find("semaphore clear timeout"), std::string::npos) << traced;
    EXPECT_TRUE(s.link.buffers.empty());
  }
  {
    // A renderer that failed to start: idle, ready, drawing data ignored.
    TestWindow window;
    TestClient client;
    FakeLink link;
    client.SetLink(&link);
    client.SetDrawingFactory([](QddhContext&) { return std::unique_ptr<QddhDrawing>(); });
    EXPECT_EQ(client.Init(&window), 0u);
    EXPECT_FALSE(client.Running());
    EXPECT_TRUE(client.Ready());
    EXPECT_EQ(client.taken, 0);
    const Bytes init = InitRecord(9, 640, 480, 256);
    {
      // The drawing data are only traced.
      const HookClientTrace trace;
      EXPECT_EQ(client.Interpret(init.data(), static_cast<DWORD>(init.size())), 0u);
      EXPECT_TRUE(trace.Has("KxGraphicsClientHookGDI::Interpret: NULL Hook ")) << trace.traced;
    }
    EXPECT_EQ(client.GetScreenBitmap(), nullptr);
    EXPECT_EQ(client.SendHookData(nullptr), -1);
    EXPECT_TRUE(link.messages.empty());
    EXPECT_EQ(link.givenBack, static_cast<int>(link.buffers.size()));
  }
  {
    // No send buffer: the records stay queued for the next hand-over.
    Started s;
    s.link.refuseBuffers = true;
    EXPECT_EQ(s.client.SendHookData(nullptr), -1);
    s.link.refuseBuffers = false;
    EXPECT_EQ(s.client.SendHookData(nullptr), 0);
    ASSERT_FALSE(s.link.messages.empty());
    EXPECT_EQ(s.link.messages[0][3], 31);
  }
}

// A client that goes while the Host has sent no drawing data for more than 5 s since the
// last hand-over says the Host's side went silent (the user saw a gray screen); drawing
// data after the hand-over, or no hand-over at all, say nothing.
TEST(HookClient, AClientGoneSilentSinceItsLastHandOverSaysSoWhenItGoes) {
  struct Case {
    const char* name;
    bool handOver;
    bool drawingAfter;
    DWORD silentMs;
    bool grayScreen;
  } const cases[] = {
      {"silent past 5 s", true, false, 5001, true},
      {"silent for exactly 5 s", true, false, 5000, false},
      {"drawing data after the hand-over", true, true, 60000, false},
      {"no hand-over", false, false, 60000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pgr::sys::SetTickForTest(100000);
    auto s = std::make_unique<Started>();
    s->client.closeFirst = false;
    if (c.handOver) {
      ASSERT_EQ(s->client.SendHookData(nullptr), 0);
    }
    if (c.drawingAfter) s->client.Interpret(Draw(1).data(), 0);
    pgr::sys::AdvanceTickForTest(c.silentMs);
    std::string traced;
    {
      const HookClientTrace trace;
      s.reset();
      traced = trace.traced;
    }
    pgr::sys::ReleaseTickForTest();
    EXPECT_EQ(traced.find("Command mode failed sending data (Gray screen)!!!") != std::string::npos, c.grayScreen)
        << traced;
  }
}

TEST(HookClient, TheHostsScreenGetsABitmapOfItsSizeAndTheSessionIsTold) {
  struct Case {
    std::int32_t colours;
    bool mono;
  } const cases[] = {{2, true}, {16, false}, {-256, false}, {1 << 24, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    Started s;
    const Bytes init = InitRecord(8, 1024, 768, c.colours);
    s.client.Interpret(init.data(), static_cast<DWORD>(init.size()));
    ASSERT_NE(s.client.GetScreenBitmap(), nullptr);
    BITMAP info{};
    ASSERT_NE(GetObjectW(s.client.GetScreenBitmap(), sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 1024);
    EXPECT_EQ(info.bmHeight, 768);
    EXPECT_EQ(info.bmBitsPixel == 1, c.mono);
    EXPECT_EQ(s.client.GetWidth(), 1024u);
    ASSERT_EQ(s.link.sizes.size(), 1u);
    EXPECT_EQ(s.link.sizes[0].cx, 1024);
    EXPECT_EQ(s.link.sizes[0].cy, 768);
    EXPECT_NE(std::find(s.link.events.begin(), s.link.events.end(), kx_hook_event::kScreenSize),
              s.link.events.end());
    EXPECT_EQ(s.client.taken, 0);
  }
  // A screen no bitmap may have is refused, the one before goes, and buffers go on.
  Started s;
  const Bytes first = InitRecord(8, 640, 480, 256);
  s.client.Interpret(first.data(), static_cast<DWORD>(first.size()));
  ASSERT_NE(s.client.GetScreenBitmap(), nullptr);
  const Bytes huge = Cat({InitRecord(8, 65535, 65535, 256), Draw(1)});
  s.client.Interpret(huge.data(), static_cast<DWORD>(huge.size()));
  EXPECT_EQ(s.client.GetScreenBitmap(), nullptr);
  EXPECT_EQ(s.link.sizes.size(), 1u);
  EXPECT_EQ(s.link.refusals, 1);
}

TEST(HookClient, AHostScreenBeyondTheCapGetsNoBitmapAndALaterOneThatFitsDoes) {
  const screen_cap_test::ScopedLowScreenCap low;
  for (const auto& c : screen_cap_test::LowCapScreenSizes()) {
    SCOPED_TRACE(c.what);
    Started s;
    const Bytes first = InitRecord(8, 640, 480, 1 << 24);
    s.client.Interpret(first.data(), static_cast<DWORD>(first.size()));
    ASSERT_NE(s.client.GetScreenBitmap(), nullptr);
    s.link.sizes.clear();
    // The renderer's report of the Host's screen, as it makes it after an init record.
    QddhHookParams* block = s.client.Handle();
    block->hostWidth = static_cast<std::uint32_t>(c.width);
    block->hostHeight = static_cast<std::uint32_t>(c.height);
    block->hostColors = 1 << 24;
    screen_cap_test::ScreenCapTrace trace;
    block->myUpdSess(block, kQddhNotifyHostScreen);
    if (c.fits) {
      ASSERT_NE(s.client.GetScreenBitmap(), nullptr);
      BITMAP info{};
      ASSERT_NE(GetObjectW(s.client.GetScreenBitmap(), sizeof info, &info), 0);
      EXPECT_EQ(info.bmWidth, c.width);
      EXPECT_EQ(info.bmHeight, c.height);
      EXPECT_EQ(s.link.refusals, 0);
      continue;
    }
    EXPECT_EQ(s.client.GetScreenBitmap(), nullptr);
    EXPECT_EQ(block->hostBitmap, nullptr);
    EXPECT_EQ(s.link.refusals, 1);
    EXPECT_TRUE(s.link.sizes.empty());
    EXPECT_TRUE(trace.Has(screen_cap_test::LowCapRefusal(c.width, c.height))) << trace.traced;
    // The client runs on: the next screen that fits gets its bitmap.
    EXPECT_TRUE(s.client.Running());
    const Bytes later = InitRecord(8, 800, 600, 1 << 24);
    s.client.Interpret(later.data(), static_cast<DWORD>(later.size()));
    EXPECT_NE(s.client.GetScreenBitmap(), nullptr);
    EXPECT_EQ(s.client.GetWidth(), 800u);
  }
}

TEST(HookClient, ChangedAreasBecomeRepaintRequestsLargerWhenStretched) {
  // 150 separate squares need more than 2000 bytes of rectangles: one bounding box.
  std::vector<RECT> many;
  for (int i = 0; i < 150; ++i) many.push_back(RECT{i * 4, i * 2, i * 4 + 2, i * 2 + 1});
  struct Case {
    const char* name;
    bool stretch;
    std::vector<RECT> changed;
    std::vector<RECT> invalidated;
  } const cases[] = {
      {"plain", false, {{10, 10, 20, 20}, {100, 0, 110, 5}}, {{100, 0, 110, 5}, {10, 10, 20, 20}}},
      {"stretched, clamped at 0", true, {{1, 10, 20, 20}}, {{0, 8, 22, 22}}},
      {"many", false, many, {{0, 0, 598, 299}}},
      {"many, stretched", true, many, {{0, 0, 600, 301}}},
      {"nothing", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s;
    s.window.stretch = c.stretch;
    s.window.invalidated.clear();
    s.client.BeginBatch();
    HRGN region = s.client.Handle()->updateRegion;
    ASSERT_NE(region, nullptr);
    for (const RECT& r : c.changed) {
      HRGN part = CreateRectRgnIndirect(&r);
      CombineRgn(region, region, part, RGN_OR);
      DeleteObject(part);
    }
    s.client.EndBatch();
    EXPECT_EQ(s.client.Handle()->updateRegion, nullptr);
    ASSERT_EQ(s.window.invalidated.size(), c.invalidated.size());
    for (std::size_t i = 0; i < c.invalidated.size(); ++i) {
      const RECT& got = s.window.invalidated[i];
      const RECT& want = c.invalidated[i];
      EXPECT_TRUE(EqualRect(&got, &want)) << got.left << "," << got.top << "," << got.right
                                          << "," << got.bottom;
    }
  }
}

TEST(HookClient, AFillFromTheHostReachesTheScreenBitmapAndTheWindow) {
  Started s;
  // An opcode-7 pattern fill (raster index 0xF0) with a solid white brush at (10, 20),
  // 30 x 40: flags raster, brush, cache field 0, destination position and size given.
  const Bytes fill = Writer()
                         .U8(7)
                         .U16(0x0001 | 0x0080 | 0x0004 | 0x0010)
                         .U8(0xF0)
                         .U8(0x00)
                         .U8(255).U8(255).U8(255)
                         .U8(0)
                         .U32(10 | (20u << 16))
                         .U32(30 | (40u << 16))
                         .bytes;
  // The Host's screen as large as the window: the view is not scaled.
  const Bytes buffer = Cat({InitRecord(9, 800, 600, 1 << 24), fill});
  s.window.invalidated.clear();
  s.client.Interpret(buffer.data(), static_cast<DWORD>(buffer.size()));
  ASSERT_NE(s.client.GetScreenBitmap(), nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, s.client.GetScreenBitmap());
  EXPECT_EQ(GetPixel(dc, 10, 20) & 0xFFFFFF, RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 39, 59) & 0xFFFFFF, RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 40, 60) & 0xFFFFFF, 0u);
  EXPECT_EQ(GetPixel(dc, 9, 20) & 0xFFFFFF, 0u);
  SelectObject(dc, old);
  DeleteDC(dc);
  RECT covered{};
  for (const RECT& r : s.window.invalidated) UnionRect(&covered, &covered, &r);
  EXPECT_LE(covered.left, 10);
  EXPECT_LE(covered.top, 20);
  EXPECT_GE(covered.right, 40);
  EXPECT_GE(covered.bottom, 60);
}

TEST(HookClient, AFullLifeLeavesNoDrawingObjectBehind) {
  const int before = pgr::gdi::LiveObjectCount();
  {
    Started s;
    const Bytes buffer = Cat({InitRecord(9, 320, 200, 256), Draw(1)});
    s.client.Interpret(buffer.data(), static_cast<DWORD>(buffer.size()));
    s.client.SendHookData(nullptr);
    s.client.Close();
    EXPECT_FALSE(s.client.Running());
    EXPECT_EQ(s.client.GetScreenBitmap(), nullptr);
    // A second start after a close works as the first did.
    EXPECT_EQ(s.client.Init(&s.window), 1u);
    s.client.Interpret(buffer.data(), static_cast<DWORD>(buffer.size()));
    EXPECT_NE(s.client.GetScreenBitmap(), nullptr);
  }
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

// ---- in the session --------------------------------------------------------------------------
TEST(HookClient, GraphicsMode2StartsTheSessionsClientAndDrawingCommandsReachIt) {
  KxSessionSingleClientRc session;
  KxHandlerSessionClientRc handler(&session);
  session.SetHandler(&handler);
  session.SetStatusTo(9);
  session.SetWindow(new TestWindow());
  KxGraphicsClientHookGDI* client = session.GetHookClient();
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->Running());

  const Bytes init = InitRecord(9, 1000, 700, 1 << 24);
  Bytes record = {25, 2, 60};
  record.push_back(static_cast<std::uint8_t>(init.size()));
  record.push_back(static_cast<std::uint8_t>(init.size() >> 8));
  record.insert(record.end(), init.begin(), init.end());
  handler.ParseRecord(&session, record.data(), static_cast<DWORD>(record.size()));
  EXPECT_TRUE(client->Running());
  EXPECT_EQ(client->GetWidth(), 1000u);
  DWORD width = 0, height = 0;
  session.GetHostScreenSize(&width, &height);
  EXPECT_EQ(width, 1000u);
  EXPECT_EQ(height, 700u);

  const Bytes bitmapMode = {25, 1};
  handler.ParseRecord(&session, bitmapMode.data(), static_cast<DWORD>(bitmapMode.size()));
  EXPECT_FALSE(client->Running());
  session.SetHandler(nullptr);
}

TEST(HookClient, ASessionKeepsOneScreenWhicheverModeMadeItLast) {
  // Graphics mode 2 and the Host's drawing-command screen; a bitmap-mode screen (header and
  // a rectangle); graphics mode 1.
  const Bytes init = InitRecord(9, 1000, 700, 1 << 24);
  Bytes hookScreen = {25, 2, 60, static_cast<std::uint8_t>(init.size()),
                      static_cast<std::uint8_t>(init.size() >> 8)};
  hookScreen.insert(hookScreen.end(), init.begin(), init.end());
  Bytes bitmapScreen = screen_cap_test::CapScreenHeader(640, 480);
  const Bytes rectangle = screen_cap_test::CapScreenRectangle();
  bitmapScreen.insert(bitmapScreen.end(), rectangle.begin(), rectangle.end());
  const Bytes bitmapMode = {25, 1};
  enum Screen { kNone, kWindows, kHooks };
  struct Case {
    const char* what;
    std::vector<const Bytes*> records;
    Screen left;
  } const cases[] = {
      {"bitmap mode, then hook mode", {&bitmapScreen, &hookScreen}, kHooks},
      {"hook mode, then a bitmap-mode screen", {&hookScreen, &bitmapScreen}, kWindows},
      {"hook mode, bitmap mode, its screen", {&hookScreen, &bitmapMode, &bitmapScreen}, kWindows},
      {"there and back", {&bitmapScreen, &hookScreen, &bitmapScreen}, kWindows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KxSessionSingleClientRc session;
    KxHandlerSessionClientRc handler(&session);
    session.SetHandler(&handler);
    session.SetStatusTo(9);
    auto* window = new TestWindow();
    session.SetWindow(window);
    for (const Bytes* record : c.records)
      handler.ParseRecord(&session, record->data(), static_cast<DWORD>(record->size()));
    const bool windows = window->GetLargeBitmap() != nullptr || window->GetSmallBitmap() != nullptr;
    const bool hooks = session.GetHookClient()->GetScreenBitmap() != nullptr;
    EXPECT_EQ(windows, c.left == kWindows);
    EXPECT_EQ(hooks, c.left == kHooks);
    session.SetHandler(nullptr);
  }
}

}  // namespace
}  // namespace hook_test
