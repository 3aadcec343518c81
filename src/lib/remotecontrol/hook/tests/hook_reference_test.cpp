// The test Host's scenes interpreted by the whole renderer (shell and drawing state) give
// the screen the test Host's reference painter gives, pixel for pixel outside the areas it
// marks as approximate. The reference is written apart from this renderer and from our
// drawing layer, so a shared misreading is unlikely to hide here.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/remotecontrol/hook/hook_stream.h"
#include "platform/gdi/gdi.h"
#include "support/top_down_dib.h"

#ifdef PGR_HOOK_REFERENCE
#include "hook/hook_compiler.h"
#include "hook/hook_painter.h"
#endif

std::unique_ptr<QddhDrawing> QddhMakeDrawing(QddhContext& ctx);

namespace {

// The client's side: the screen bitmap is made when the renderer reports the Host's
// screen, as the screen client does.
struct Client {
  std::uint32_t* bits = nullptr;
  HBITMAP screen = nullptr;
  HBITMAP window = nullptr;
  HDC windowDC = nullptr;
};

HBITMAP TopDown(int w, int h, void** bits) { return pgr::test::TopDownSection(nullptr, w, h, bits); }

void HostScreenChanged(QddhHookParams* block, std::uint32_t code) {
  auto* client = static_cast<Client*>(block->client);
  if (code != kQddhNotifyHostScreen || client->screen) return;
  void* bits = nullptr;
  client->screen = TopDown(static_cast<int>(block->hostWidth), static_cast<int>(block->hostHeight), &bits);
  client->bits = static_cast<std::uint32_t*>(bits);
  block->hostBitmap = client->screen;
  block->viewRight = static_cast<std::int32_t>(block->hostWidth);
  block->viewBottom = static_cast<std::int32_t>(block->hostHeight);
  block->windowWidth = block->viewRight;
  block->windowHeight = block->viewBottom;
}
void NoPost(QddhHookParams*) {}
void NoFree(QddhHookParams*, void*, std::uint32_t) {}

struct Scene {
  const char* name;
  int width, height;
  std::int32_t colours;
  int frames;
};
void PrintTo(const Scene& s, std::ostream* out) { *out << s.name; }

class HookReference : public ::testing::TestWithParam<Scene> {};

TEST_P(HookReference, RendererScreenEqualsTheReferencePainters) {
#ifndef PGR_HOOK_REFERENCE
  GTEST_SKIP() << "the test Host's scene compiler is not in this build";
#else
  using namespace pgr_testhost::hook;
  const Scene& s = GetParam();
  HookOptions options;
  options.width = s.width;
  options.height = s.height;
  options.colours = s.colours;
  const HookScene scene = MakeHookScene(s.name, options, s.frames);

  Client client;
  void* windowBits = nullptr;
  client.window = TopDown(s.width, s.height, &windowBits);
  client.windowDC = CreateCompatibleDC(nullptr);
  HGDIOBJ oldWindow = SelectObject(client.windowDC, client.window);
  HRGN update = CreateRectRgn(0, 0, 0, 0);
  QddhHookParams block{};
  block.apiVersion = kQddhApiVersion;
  block.maxRequested = 4;
  block.bufferCount = 50;
  block.myUpdSess = HostScreenChanged;
  block.mySendPost = NoPost;
  block.FreeHookBuffer = NoFree;
  block.errorNotify = NoPost;
  block.memoryBudget = 8192u << 10;
  block.windowDC = client.windowDC;
  block.updateRegion = update;
  block.client = &client;
  const QddhStartResult started = QddhInitDisplay(block, &QddhMakeDrawing);
  ASSERT_NE(started.handle, nullptr) << started.error;

  HookPainter painter;
  for (const auto& frame : scene.frames)
    for (const auto& buffer : frame) {
      painter.Interpret(buffer);
      QddhInterpretEntry(started.handle, buffer.data(), buffer.size());
    }
  GdiFlush();
  ASSERT_NE(client.bits, nullptr);
  ASSERT_EQ(painter.width(), s.width);

  std::vector<bool> approximate(static_cast<std::size_t>(s.width) * s.height, false);
  for (const TolerantArea& a : painter.tolerant())
    for (int y = std::max(a.box.top, 0); y < std::min(a.box.bottom, s.height); ++y)
      for (int x = std::max(a.box.left, 0); x < std::min(a.box.right, s.width); ++x)
        approximate[static_cast<std::size_t>(y) * s.width + x] = true;
  std::size_t wrong = 0;
  std::string first;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * s.width + x;
      if (approximate[i]) continue;
      const std::uint32_t want = painter.screen()[i] & 0xFFFFFF, got = client.bits[i] & 0xFFFFFF;
      if (want != got && wrong++ == 0)
        first = "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(want) + " shown as " +
                std::to_string(got);
    }
  EXPECT_EQ(wrong, 0u) << "first at " << first;

  QddhClose(started.handle);
  SelectObject(client.windowDC, oldWindow);
  DeleteDC(client.windowDC);
  DeleteObject(client.window);
  DeleteObject(client.screen);
  DeleteObject(update);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, HookReference,
    ::testing::Values(Scene{"desktop", 1024, 768, 1 << 24, 0}, Scene{"palette", 640, 480, -256, 0},
                      Scene{"typing", 800, 600, 1 << 24, 40},
                      Scene{"window", 800, 600, 1 << 24, 24}, Scene{"mixes", 640, 480, 1 << 24, 0}),
    [](const ::testing::TestParamInfo<Scene>& i) { return std::string(i.param.name); });

}  // namespace
