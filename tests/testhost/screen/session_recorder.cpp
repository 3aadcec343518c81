/*
 * Turns a generated scene into a replay file by running each drawn frame through one encoder. The
 * header comes from the settings and seed, the scene name is the first entry, and each frame then
 * adds its host records followed by a frame end. Framebuffer and encoder live across the whole
 * loop, so frames must be drawn and encoded in order: each one is coded against the state the
 * previous one left.
 */
#include "screen/session_recorder.h"

#include "screen/scenes.h"

namespace pgr_testhost::screen {
namespace {

// Rounded down, so frame 30 is stamped 999990, not 1000000.
constexpr std::uint32_t kFrameMicros = 33333;  // 30 frames a second

}  // namespace

RcrecHeader HeaderFor(const EncoderSettings& s, std::uint64_t seed) {
  RcrecHeader h;
  h.generatorVersion = kGeneratorVersion;
  h.seed = seed;
  h.width = static_cast<std::uint16_t>(s.width);
  h.height = static_cast<std::uint16_t>(s.height);
  h.mode = 1;
  h.colourBits = s.colourBits;
  h.blockWidth = s.blockWidth;
  h.blockHeight = s.blockHeight;
  h.compressLevel = s.compressLevel;
  h.jpegLevel = s.jpegLevel;
  h.cacheMode = s.cacheMode;
  h.cacheSize = s.cacheSize;
  h.cacheStrict = s.cacheStrict ? 1 : 0;
  // With enhanced set and enhanced mode 2 not agreed, the last three words are 0x04002000, 0x2000
  // and 0.
  h.hostFeatures = {1u << 14 | 1u << 26 | 1u << 5 | 1u << 7 | 1u << 18,
                    (s.enhanced ? 1u << 13 : 0u) | 1u << 26,
                    s.enhanced2Agreed ? (1u << 13 | 1u << 25) : 1u << 13,
                    s.enhanced2Agreed ? 1u : 0u};
  h.guestFeatures = {0, s.enhanced2Agreed ? 1u << 30 : 0u, s.enhanced2Agreed ? 1u << 12 : 0u};
  return h;
}

std::vector<ReplayChain> ReplayChains(int width, int height) {
  EncoderSettings base;
  base.width = width;
  base.height = height;
  base.colourBits = 32;
  base.enhanced = true;
  ReplayChain c3{"c3", base};
  c3.settings.compressLevel = 3;
  ReplayChain c8{"c8m4", base};
  c8.settings.compressLevel = 8;
  // Cache mode 4 is refused unless enhanced mode 2 is agreed, and that in turn needs a cache size,
  // so these three settings go together.
  c8.settings.enhanced2Agreed = true;
  c8.settings.cacheMode = 4;
  c8.settings.cacheSize = 16u << 20;
  // Copies the finished c8 settings, so this must stay below the edits to c8.
  ReplayChain jpeg{"jpeg80m4", c8.settings};
  jpeg.settings.jpegLevel = 80;
  return {c3, c8, jpeg};
}

RecordResult RecordScene(std::string_view sceneName, const EncoderSettings& settings,
                         std::uint64_t seed, int frames) {
  auto scene = MakeScene(sceneName, seed, frames);
  Framebuffer fb(settings.width, settings.height, settings.colourBits);
  BitmapEncoder encoder(settings);
  RecordResult result;
  Rcrec& file = result.file;
  file.header = HeaderFor(settings, seed);
  RcrecEntry name;
  name.kind = RcrecKind::kSceneName;
  name.payload.assign(sceneName.begin(), sceneName.end());
  file.entries.push_back(std::move(name));

  const int count = scene->frames();
  for (int frame = 0; frame < count; ++frame) {
    scene->Draw(fb, frame);
    std::vector<Bytes> commands;
    if (frame == 0) commands = encoder.Start(fb);
    // The counters run over the whole session. Taking the sum after Start and before EncodeChanges
    // limits the difference below to this frame's changes: 40 before and 47 after gives 7.
    const std::uint32_t before = encoder.stats().full + encoder.stats().references +
                                 encoder.stats().screenDeltas + encoder.stats().cacheDeltas;
    std::vector<Bytes> changes = encoder.EncodeChanges(fb);
    commands.insert(commands.end(), std::make_move_iterator(changes.begin()),
                    std::make_move_iterator(changes.end()));
    const std::uint32_t time = static_cast<std::uint32_t>(frame) * kFrameMicros;
    // Commands are never split across records, and all records of a frame share its time.
    for (Bytes& record : PackRecords(commands)) {
      RcrecEntry entry;
      entry.kind = RcrecKind::kHostRecord;
      entry.timeMicros = time;
      entry.payload = std::move(record);
      file.entries.push_back(std::move(entry));
    }
    RcrecFrameEnd end;
    end.number = static_cast<std::uint32_t>(frame);
    end.changed = encoder.stats().full + encoder.stats().references +
                  encoder.stats().screenDeltas + encoder.stats().cacheDeltas - before;
    if (frame == count - 1) {
      // The hash covers the Guest's picture, not the framebuffer, so it also holds for lossy JPEG
      // chains. With no frames, nothing is hashed and exactAtEnd stays false.
      const Bytes shown = encoder.GuestRgbBytes(fb);
      end.hashed = true;
      end.sha256 = Sha256(shown);
      result.exactAtEnd = shown == fb.RgbBytes();
    }
    file.entries.push_back(FrameEndEntry(time, end));
  }
  result.stats = encoder.stats();
  result.frames = static_cast<std::uint32_t>(count);
  return result;
}

}  // namespace pgr_testhost::screen
