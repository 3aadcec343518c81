// The Host's bitmap screen through the session handler: a screen header, the compress
// level and rectangle commands a test Host packs are walked as records, and the window
// shows every block the Host meant, edge blocks included.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/screen/tests/screen_test_host.h"
#include "platform/sys/wire_le.h"

namespace pgr::rc_test {
namespace {

using Bytes = std::vector<BYTE>;


Bytes ScreenHeader(const screen_test::HostSetup& setup, DWORD blockBytes) {
  Bytes h{21};
  KxAppendLe16(h, setup.width);
  KxAppendLe16(h, setup.height);
  h.insert(h.end(), {0, 0, 0, 0});
  KxAppendLe16(h, setup.colourBits);
  h.insert(h.end(), {2, 0, static_cast<BYTE>(setup.blockWidth), static_cast<BYTE>(setup.blockHeight)});
  KxAppendLe16(h, blockBytes);
  KxAppendLe16(h, 0);
  return h;
}

// The Host's enhanced screen as its feature list announces it.
class EnhancedHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  void SetEnhanced(bool on) { featureListEx2_ = on ? 1u << 13 : 0; }
};

TEST(RcHandlerScreen, EveryBlockTheHostSendsIsShownAsItMeantIt) {
  struct Case {
    std::uint8_t colourBits;
    std::uint8_t compressMode;
    std::uint8_t jpegLevel;
  };
  const Case cases[] = {{24, 1, 0}, {24, 2, 0}, {24, 3, 0}, {32, 1, 0}, {32, 3, 0},
                        {16, 2, 0}, {15, 1, 0}, {24, 31, 80}, {32, 31, 60},
                        {24, 8, 0}, {32, 8, 0}, {16, 8, 0}};
  for (const Case& c : cases) {
    screen_test::HostSetup setup;
    setup.colourBits = c.colourBits;
    setup.compressMode = c.compressMode;
    setup.jpegLevel = c.jpegLevel;
    // JPEG and compress 8 blocks come on the enhanced screen only.
    setup.enhanced = c.compressMode == 31 || c.compressMode == 8;
    SCOPED_TRACE(setup.Name());
    screen_test::Host host(setup);
    KxSessionSingleClientRc session;
    EnhancedHandler handler(&session);
    session.SetHandler(&handler);
    session.SetStatusTo(9);
    session.SetWindow(new KxWindow());

    // The session's JPEG choice comes first; the Host's compress level then picks JPEG.
    handler.SetJpegLevel(c.jpegLevel);
    handler.SetEnhanced(setup.enhanced);
    Bytes record{20, static_cast<BYTE>(c.compressMode == 31 ? 8 : c.compressMode)};
    const Bytes header = ScreenHeader(setup, host.BlockBytes());
    record.insert(record.end(), header.begin(), header.end());
    ASSERT_EQ(handler.ParseRecord(&session, record.data(), static_cast<DWORD>(record.size())), 0u);

    EXPECT_TRUE(handler.KxDibDecoderStart(&session));
    EXPECT_TRUE(handler.KxDibDecoderStart(&session)) << "a running reader starts at once";
    std::mt19937 random(7);
    // Inner blocks and the right, bottom and corner edge blocks of a 1000 x 700 screen.
    const std::pair<std::uint32_t, std::uint32_t> places[] = {
        {0, 0}, {3, 2}, {host.Columns() - 1, 4}, {5, host.Rows() - 1}, {host.Columns() - 1, host.Rows() - 1}};
    for (const auto& [column, row] : places) {
      const screen_test::Command command = host.Full(column, row, host.MakeBlock(random, column, row));
      ASSERT_TRUE(command.drawn.has_value());
      Bytes walk = command.bytes;
      walk.push_back(0);
      ASSERT_EQ(handler.ParseRecord(&session, walk.data(), static_cast<DWORD>(walk.size())), 0u)
          << command.what;
      KxWindow* window = session.GetWindow();
      ASSERT_TRUE(handler.GetImageCreated());
      ASSERT_TRUE(handler.GetBackgroundCreated());
      Bytes shown(host.BlockBytes());
      ASSERT_TRUE(window->ReadBlock(shown.data(), shown.size(), static_cast<int>(column * setup.blockWidth),
                                    static_cast<int>(row * setup.blockHeight)))
          << command.what;
      // A 32-bit pixel's fourth byte and a 5-5-5 pixel's top bit are no colour: the screen
      // does not keep them.
      Bytes drawn = *command.drawn;
      if (setup.colourBits == 32) {
        for (std::size_t i = 3; i < drawn.size(); i += 4) shown[i] = drawn[i] = 0;
      }
      if (setup.colourBits == 15) {
        for (std::size_t i = 1; i < drawn.size(); i += 2) {
          shown[i] &= 0x7F;
          drawn[i] &= 0x7F;
        }
      }
      EXPECT_TRUE(shown == drawn) << command.what << " at " << column << "," << row;
    }
    session.SetHandler(nullptr);
  }
}

}  // namespace
}  // namespace pgr::rc_test
