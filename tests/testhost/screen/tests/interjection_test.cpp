// Commands 19 and 25 between the frames of a scene and among the blocks of a frame, in
// every chain: the decoder written from the decoding rules, which restarts its work state B
// at each 19, ends on the screen the encoder promises, and for lossless chains on the
// framebuffer. A reset the encoder did not follow (or followed at another place) shows in
// the chains that pack on work state B.

#include <gtest/gtest.h>

#include <string>

#include "reference_decoder.h"
#include "screen/chain_cases.h"
#include "screen/interjection.h"
#include "screen/scenes.h"

namespace pgr_testhost::screen {
namespace {

class Interjections : public ::testing::TestWithParam<ChainCase> {};

TEST_P(Interjections, DecodeToTheScreenTheEncoderPromises) {
  const EncoderSettings& s = GetParam().settings;
  const bool lossy = s.jpegLevel != 0 || s.subSample != 0;
  struct Step {
    const char* name;
    Interjection what;
    int frames;
  };
  const Step steps[] = {{"19 inside", {19, true, -1}, 4},
                        {"19 before", {19, false, -1}, 3},
                        {"25 to drawing and back inside", {25, true, -1}, 3},
                        {"25 bitmap before", {25, false, 1}, 2},
                        {"19 inside again", {19, true, -1}, 4}};
  Framebuffer fb(s.width, s.height, s.colourBits);
  BitmapEncoder encoder(s);
  testing::ReferenceDecoder decoder(s);
  auto scene = MakeScene("blink", 3);
  int frame = 0;
  scene->Draw(fb, frame);
  std::vector<Bytes> opening = encoder.Start(fb);
  for (Bytes& c : encoder.EncodeChanges(fb)) opening.push_back(std::move(c));
  std::vector<std::vector<Bytes>> groups{opening};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (auto& g : FramesWithInterjection(encoder, fb, *scene, &frame, step.frames, step.what)) groups.push_back(std::move(g));
    for (const auto& group : groups) {
      for (const Bytes& record : PackRecords(group, 20000)) {
        std::string why;
        ASSERT_TRUE(decoder.Feed(record, &why)) << "frame " << frame << ": " << why;
      }
    }
    groups.clear();
    ASSERT_TRUE(decoder.screen() == encoder.guestBlocks()) << "frame " << frame;
    if (!lossy) { ASSERT_EQ(encoder.GuestRgbBytes(fb), fb.RgbBytes()) << "frame " << frame; }
  }
}

// A 19 inside a frame that the encoder does not follow: in a chain that packs on work state
// B the decoder's screen then leaves the encoder's, so the test above would see a step out
// of place.
TEST(InterjectionWithoutReset, AResetTheEncoderDoesNotFollowShows) {
  EncoderSettings s;
  s.width = 1024;
  s.height = 768;
  s.colourBits = 16;
  s.compressLevel = 3;
  s.enhanced = false;
  Framebuffer fb(s.width, s.height, s.colourBits);
  BitmapEncoder encoder(s);
  testing::ReferenceDecoder decoder(s);
  auto scene = MakeScene("typing", 1);
  scene->Draw(fb, 0);
  std::vector<Bytes> commands = encoder.Start(fb);
  for (Bytes& c : encoder.EncodeChanges(fb)) commands.push_back(std::move(c));
  commands.push_back(UnpackerResetCommand());
  for (int frame = 1; frame < 6; ++frame) {
    scene->Draw(fb, frame);
    for (Bytes& c : encoder.EncodeChanges(fb)) commands.push_back(std::move(c));
  }
  for (const Bytes& record : PackRecords(commands, 20000)) {
    std::string why;
    if (!decoder.Feed(record, &why)) break;  // a block that no longer unpacks shows it too
  }
  EXPECT_FALSE(decoder.screen() == encoder.guestBlocks());
}

INSTANTIATE_TEST_SUITE_P(Chains, Interjections, ::testing::ValuesIn(ChainCases()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace pgr_testhost::screen
