// The recorded-session files: what the writer writes the reader takes back for generated
// files; every cut, a flipped byte, an unknown kind, a non-zero reserved word and a frame
// end of the wrong size are refused with a reason. A recorded scene replayed through the
// test decoder ends on the screen whose hash its last frame end carries.

#include <gtest/gtest.h>

#include <random>

#include "reference_decoder.h"
#include "screen/rcrec.h"
#include "screen/session_recorder.h"

namespace pgr_testhost::screen {
namespace {

Rcrec RandomFile(std::mt19937& rng) {
  Rcrec f;
  RcrecHeader& h = f.header;
  h.generatorVersion = static_cast<std::uint16_t>(rng());
  h.seed = static_cast<std::uint64_t>(rng()) << 32 | rng();
  h.width = static_cast<std::uint16_t>(rng());
  h.height = static_cast<std::uint16_t>(rng());
  h.mode = static_cast<std::uint8_t>(1 + rng() % 2);
  h.colourBits = static_cast<std::uint8_t>(rng());
  h.blockWidth = static_cast<std::uint8_t>(rng());
  h.blockHeight = static_cast<std::uint8_t>(rng());
  h.compressLevel = static_cast<std::uint8_t>(rng());
  h.jpegLevel = static_cast<std::uint8_t>(rng());
  h.cacheMode = static_cast<std::uint8_t>(rng());
  h.cacheSize = static_cast<std::uint32_t>(rng());
  h.cacheStrict = static_cast<std::uint8_t>(rng() % 2);
  for (auto& w : h.hostFeatures) w = static_cast<std::uint32_t>(rng());
  for (auto& w : h.guestFeatures) w = static_cast<std::uint32_t>(rng());
  const int n = static_cast<int>(rng() % 20);
  for (int i = 0; i < n; ++i) {
    const std::uint32_t time = static_cast<std::uint32_t>(rng());
    switch (rng() % 3) {
      case 0: {
        RcrecEntry e;
        e.timeMicros = time;
        e.flags = static_cast<std::uint8_t>(rng());
        e.payload.resize(rng() % 3000);
        for (auto& b : e.payload) b = static_cast<std::uint8_t>(rng());
        f.entries.push_back(e);
        break;
      }
      case 1: {
        RcrecFrameEnd end;
        end.number = static_cast<std::uint32_t>(rng());
        end.changed = static_cast<std::uint32_t>(rng());
        end.hashed = rng() % 2;
        if (end.hashed) for (auto& b : end.sha256) b = static_cast<std::uint8_t>(rng());
        f.entries.push_back(FrameEndEntry(time, end));
        break;
      }
      default: {
        RcrecEntry e;
        e.kind = RcrecKind::kSceneName;
        e.timeMicros = time;
        const std::string name = "scene" + std::to_string(rng() % 100);
        e.payload.assign(name.begin(), name.end());
        f.entries.push_back(e);
        break;
      }
    }
  }
  return f;
}

// Rewrites the trailer's CRC after a deliberate change, so the reader's other checks speak.
void Reseal(Bytes* file) {
  const std::size_t body = file->size() - kRcrecTrailerBytes;
  const std::uint32_t crc = Crc32(file->data(), body);
  for (int i = 0; i < 4; ++i) (*file)[body + 12 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

TEST(Rcrec, GeneratedFilesRoundTrip) {
  std::mt19937 rng(1217);
  for (int round = 0; round < 200; ++round) {
    const Rcrec f = RandomFile(rng);
    const Bytes bytes = WriteRcrec(f);
    Rcrec back;
    std::string why;
    ASSERT_TRUE(ReadRcrec(bytes, &back, &why)) << why;
    EXPECT_EQ(back, f);
    for (const RcrecEntry& e : back.entries) {
      if (e.kind != RcrecKind::kFrameEnd) continue;
      RcrecFrameEnd end;
      ASSERT_TRUE(ReadFrameEnd(e, &end, &why));
      EXPECT_EQ(FrameEndEntry(e.timeMicros, end), e);
    }
  }
}

TEST(Rcrec, RefusesDamagedFiles) {
  std::mt19937 rng(99);
  Rcrec f = RandomFile(rng);
  while (f.entries.size() < 3) f = RandomFile(rng);
  const Bytes good = WriteRcrec(f);
  Rcrec out;
  std::string why;
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    ASSERT_FALSE(ReadRcrec(good.data(), cut, &out, &why)) << "cut at " << cut;
  }
  for (std::size_t at : {std::size_t{0}, std::size_t{20}, kRcrecHeaderBytes + 3, good.size() / 2,
                         good.size() - 1}) {
    Bytes bad = good;
    bad[at] ^= 0x40;
    EXPECT_FALSE(ReadRcrec(bad, &out, &why)) << "flip at " << at;
  }
  const struct {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  } edits[] = {{"kind 0", kRcrecHeaderBytes, 0},
               {"kind 4", kRcrecHeaderBytes, 4},
               {"reserved word", kRcrecHeaderBytes + 2, 1},
               {"length past the trailer", kRcrecHeaderBytes + 11, 0x7F},
               {"format version", 5, 9}};
  for (const auto& e : edits) {
    Bytes bad = good;
    bad[e.offset] = e.value;
    Reseal(&bad);
    why.clear();
    EXPECT_FALSE(ReadRcrec(bad, &out, &why)) << e.what;
    EXPECT_FALSE(why.empty()) << e.what;
  }
  RcrecEntry shortEnd;
  shortEnd.kind = RcrecKind::kFrameEnd;
  shortEnd.payload.assign(39, 0);
  Rcrec withShort;
  withShort.entries.push_back(shortEnd);
  EXPECT_FALSE(ReadRcrec(WriteRcrec(withShort), &out, &why));
  EXPECT_NE(why.find("frame end"), std::string::npos) << why;
}

TEST(RecordedScene, ReplaysToTheHashOfItsLastFrame) {
  for (const ReplayChain& chain : ReplayChains(320, 200)) {
    const RecordResult r = RecordScene("window", chain.settings, 11, 6);
    EXPECT_EQ(r.exactAtEnd, chain.settings.jpegLevel == 0) << chain.name;
    Rcrec file;
    std::string why;
    ASSERT_TRUE(ReadRcrec(WriteRcrec(r.file), &file, &why)) << why;
    EXPECT_EQ(file.header, HeaderFor(chain.settings, 11));
    testing::ReferenceDecoder decoder(chain.settings);
    Framebuffer format(320, 200, chain.settings.colourBits);
    BlockGeometry g = BlockGeometry::Of(320, 200, format.bitsPerPixel(), 64, 64);
    int frames = 0;
    for (const RcrecEntry& e : file.entries) {
      if (e.kind == RcrecKind::kHostRecord) {
        ASSERT_LE(e.payload.size(), 42000u);
        ASSERT_TRUE(decoder.Feed(e.payload, &why)) << chain.name << ": " << why;
      } else if (e.kind == RcrecKind::kFrameEnd) {
        RcrecFrameEnd end;
        ASSERT_TRUE(ReadFrameEnd(e, &end, &why));
        EXPECT_EQ(end.number, static_cast<std::uint32_t>(frames++));
        if (end.hashed) {
          EXPECT_EQ(end.sha256, Sha256(RgbBytesOfBlocks(format, g, decoder.screen()))) << chain.name;
        }
      }
    }
    EXPECT_EQ(frames, 6);
  }
}

TEST(RecordedScene, SameSeedSameBytes) {
  for (const ReplayChain& chain : ReplayChains(256, 192)) {
    const Bytes a = WriteRcrec(RecordScene("photo", chain.settings, 3, 4).file);
    const Bytes b = WriteRcrec(RecordScene("photo", chain.settings, 3, 4).file);
    EXPECT_EQ(a, b) << chain.name;
    EXPECT_NE(a, WriteRcrec(RecordScene("photo", chain.settings, 4, 4).file)) << chain.name;
  }
}

}  // namespace
}  // namespace pgr_testhost::screen
