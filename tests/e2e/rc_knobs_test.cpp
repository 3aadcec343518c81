// The Host's screen in bitmap mode under the test Host's knobs for error paths: records
// cut at a command's bytes, lengths past the record, codes the Guest does not know or
// passes over, bad screen geometry, cache references to nothing, corrupt packed bytes,
// deflated buffers, the end record in the middle of a frame. After each knob the Guest's
// session must still be up, its screen bitmap must equal the screen the test Host's
// encoder promises (the framebuffer, or the Host's own JPEG decode) in every block the
// knob did not spoil, and a refresh (the Guest asks, the Host sends the whole screen) must
// restore the spoiled ones. The end record must end the session as ended by the Host. A
// profile without the bits that gate some senders makes them answer 1 and send nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host_process.h"
#include "rc_screen_guest.h"
#include "screen_offers.h"
#include "support/test_env.h"
#include "support/test_wait.h"
#include "trace_capture.h"

namespace pgr::e2e {
namespace {

namespace fs = std::filesystem;
using pgr::test::WaitUntil;
using namespace std::chrono_literals;
using screen::Picture;

// The chain a knob strikes: what the Host's feature words and the Guest's entry make of
// the screen.
struct KnobChain {
  const char* what;  // what the Host's screen line must say of it
  int bits;
  int compress;
  int jpeg;  // the Guest's picture quality (JPEG blocks when not 0)
  std::uint32_t features, ex, ex2, ex3;
};

const KnobChain kPlain2{"24 bits, compress mode 2, cache mode 0", 24, 2, 0, 0, 0, 0, 0};
const KnobChain kPlain3Cache1{"32 bits, compress mode 3, cache mode 1", 32, 3, 0, kBandwidthOffer, 0, 0, 0};
const KnobChain kPlain8Bits{"8 bits, compress mode 2, cache mode 0", 8, 2, 0, 0, 0, 0, 0};
const KnobChain kEnhanced8{"24 bits, compress mode 8, enhanced, cache mode 0", 24, 8, 0, 0, 0, kEx2Enhanced, 0};
const KnobChain kEnhanced8Cache3{"24 bits, compress mode 8, enhanced, cache mode 3", 24, 8, 0, 0, 0,
                                 kEx2Enhanced | kEx2CacheOffer, 0};
const KnobChain kEnhanced2Cache2{"32 bits, compress mode 2, enhanced, cache mode 2", 32, 2, 0, kBandwidthOffer,
                                 kExNewestFirst, kEx2Enhanced, 0};
const KnobChain kEnhancedMode2{"24 bits, compress mode 3, enhanced, enhanced mode 2, cache mode 4", 24, 3, 0, 0,
                               kExFourthEnhanced2, kEx2Enhanced | kEx2CacheOffer, kEx3Enhanced2};
const KnobChain kJpegEnhanced{"24 bits, compress mode 31, enhanced, cache mode 0", 24, 8, 80, 0, 0, kEx2Enhanced, 0};

struct ScreenKnobCase {
  const char* name;
  const KnobChain* chain;
  const char* kind;
  unsigned code;
  bool restart;  // the refresh must open the screen again (a bad header or level)
};

void PrintTo(const ScreenKnobCase& c, std::ostream* out) { *out << c.name; }

// The spoiled blocks the test Host lists: the grid on the first line, the blocks on the
// second. An absent file lists none.
struct Spoiled {
  int columns = 0, rows = 0, blockWidth = 64, blockHeight = 64;
  std::set<int> blocks;
};
bool ReadSpoiled(const fs::path& path, Spoiled* spoiled) {
  std::ifstream in(path);
  if (!(in >> spoiled->columns >> spoiled->rows >> spoiled->blockWidth >> spoiled->blockHeight)) return false;
  for (int b; in >> b;) spoiled->blocks.insert(b);
  return true;
}

// Like screen::Differences, outside the spoiled blocks.
std::string DifferencesOutside(const Picture& expected, const Picture& actual, const Spoiled& spoiled) {
  if (expected.width != actual.width || expected.height != actual.height) return screen::Differences(expected, actual);
  Picture masked = actual;
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      const int block = (y / spoiled.blockHeight) * spoiled.columns + x / spoiled.blockWidth;
      if (!spoiled.blocks.count(block)) continue;
      const std::size_t at = (static_cast<std::size_t>(y) * actual.width + x) * 3;
      std::copy_n(&expected.rgb[at], 3, &masked.rgb[at]);
    }
  }
  return screen::Differences(expected, masked);
}

class RcKnobs : public ::testing::TestWithParam<ScreenKnobCase> {};

TEST_P(RcKnobs, TheSessionLivesAndARefreshRestoresWhatTheKnobSpoiled) {
  const ScreenKnobCase& c = GetParam();
  const KnobChain& chain = *c.chain;
  const bool ends = std::string(c.kind) == "end";
  const bool early = std::string(c.kind) == "early";
  const fs::path folder = pgr::test::TestHome() / "rc-knobs" / c.name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path knobShown = folder / "knob.ppm", knobSpoiled = folder / "spoiled.txt",
                 refreshed = folder / "refresh.ppm";
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nset timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit name=GUEST type=6\nexpect crypt keyed=1\n"
         << "send initinfo features=" << (kFeatures | chain.features) << " ex=" << (0x80001000u | chain.ex)
         << " ex2=" << (0x80000000u | chain.ex2) << " ex3=" << chain.ex3 << "\n"
         << "expect rccontrol\n";
  if (early) script << "send screenknob kind=early\n";
  script << "send screen scene=desktop width=640 height=480 bits=" << chain.bits << " compress=" << chain.compress
         << (early ? " save=" + knobShown.string() : "") << "\n";
  const bool pointer = std::string(c.kind) == "pointer";
  const fs::path shapeSent = folder / "shape.ppm";
  // A good pointer shape first, which the corrupt one must leave in place.
  if (pointer)
    script << "send pointershape size=32 bits=1\nsend screenframes frames=0 save=" << shapeSent.string()
           << "\nact wait ms=1500\n";
  if (!early)
    script << "send screenknob kind=" << c.kind << " code=" << c.code << " save=" << knobShown.string()
           << " spoiled=" << knobSpoiled.string() << "\n";
  if (!ends)
    script << "expect rccontrol skip format=2 refresh=1 reset=1\n"
           << "send screenrefresh save=" << refreshed.string() << (c.restart ? " restart=1" : "") << "\n";
  script << "expect hangup\n";

  TraceCapture trace;
  pgr_testhost::HostProcess host;
  std::string first, error;
  ASSERT_TRUE(host.Start(script.str(), &first)) << first;
  screen::ScreenGuest guest;
  guest.hostPort = host.port();
  guest.pictureQuality = chain.jpeg;
  if (pointer) guest.mouseMode = kx_pb::kMoRemote;
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin(), 0u);
  HCURSOR shape = nullptr;
  if (pointer && WaitUntil([&] { return fs::exists(shapeSent); }, 60s))
    WaitUntil([&] { return (shape = guest.ShownPointer()) != nullptr; }, 10s);

  // Reads the Guest's screen until it equals `expected` outside the spoiled blocks.
  auto settle = [&](const fs::path& expectedPath, const Spoiled& spoiled, const std::string& stage) {
    Picture expected, actual;
    std::string differences = "the expected screen is unreadable";
    if (screen::ReadPpm(expectedPath, &expected)) {
      WaitUntil(
          [&] {
            if (!guest.ReadScreen(&actual, &differences)) return false;
            differences = DifferencesOutside(expected, actual, spoiled);
            return differences.empty();
          },
          20s, screen::kScreenPoll);
    }
    if (!differences.empty()) {
      const std::string saved = screen::SaveMismatch(std::string(c.name) + "-" + stage, expected, actual);
      std::ofstream(fs::path(saved) / (std::string(c.name) + "-" + stage + "-guest-trace.txt")) << trace.Text();
      differences += "\npictures in " + saved;
    }
    return differences;
  };

  const bool sent = WaitUntil([&] { return fs::exists(knobShown); }, 60s);
  Spoiled spoiled;
  if (sent && !early) {
    ASSERT_TRUE(ReadSpoiled(knobSpoiled, &spoiled)) << host.Transcript();
  }
  std::string afterKnob, afterRefresh;
  DWORD refreshAsked = ~DWORD{0};
  if (sent && ends) {
    WaitUntil([&] { return guest.ended.load(); }, 20s);
  } else if (sent) {
    // Every block the knob left alone is right (all spoiled: nothing to look at yet).
    if (spoiled.blocks.size() < static_cast<std::size_t>(spoiled.columns * spoiled.rows) || early)
      afterKnob = settle(knobShown, spoiled, "knob");
    if (pointer) {
      EXPECT_NE(shape, nullptr) << "the good pointer shape made no pointer";
      EXPECT_EQ(guest.ShownPointer(), shape) << "the corrupt pointer shape changed the pointer";
    }
    KxSessionSingleClientRc* session = guest.Session();
    if (session != nullptr) refreshAsked = session->SendRefreshScreen();
    if (WaitUntil([&] { return fs::exists(refreshed); }, 60s))
      afterRefresh = settle(refreshed, Spoiled{}, "refresh");
    else
      afterRefresh = "no refresh came";
  }
  const bool alive = guest.Session() != nullptr;
  guest.Shut();
  const int exitCode = host.Finish(30000);
  ASSERT_TRUE(sent) << "the Host did not send the knob\n" << host.Transcript();
  std::string line;
  for (const std::string& l : host.lines())
    if (l.find("send screen:") != std::string::npos) line = l;
  EXPECT_NE(line.find(chain.what), std::string::npos) << "the chain is not " << chain.what << ": " << line;
  if (ends) {
    EXPECT_TRUE(guest.ended.load()) << host.Transcript();
    EXPECT_EQ(guest.endReason.load(), 4u);
    EXPECT_TRUE(guest.hostSentEnd.load());
  } else {
    EXPECT_TRUE(alive) << "the session ended\n" << host.Transcript();
    EXPECT_EQ(afterKnob, "") << host.Transcript();
    EXPECT_EQ(refreshAsked, 0u);
    EXPECT_EQ(afterRefresh, "") << host.Transcript();
    // The knob did spoil what it lists: the Host's own screens before and after the refresh
    // differ in every block it names (a restart's list is the whole screen).
    Picture before, restored;
    if (!c.restart && screen::ReadPpm(knobShown, &before) && screen::ReadPpm(refreshed, &restored)) {
      for (int block : spoiled.blocks) {
        Spoiled others = spoiled;
        others.blocks.clear();
        for (int b = 0; b < spoiled.columns * spoiled.rows; ++b)
          if (b != block) others.blocks.insert(b);
        EXPECT_NE(DifferencesOutside(restored, before, others), "") << "block " << block << " was not spoiled";
      }
    }
  }
  EXPECT_EQ(exitCode, 0) << host.Transcript();
}

const ScreenKnobCase kKnobCases[] = {
    // truncate, length: the rest of the record is dropped, the next record parsed.
    {"TruncatePlainStateful", &kPlain3Cache1, "truncate", 0, false},
    {"TruncateEnhancedMode2", &kEnhancedMode2, "truncate", 0, false},
    {"TruncateJpeg", &kJpegEnhanced, "truncate", 0, false},
    {"LengthPastRecordPlain", &kPlain2, "length", 0, false},
    {"LengthPastRecordCache3", &kEnhanced8Cache3, "length", 0, false},
    {"LengthPastRecordEnhancedMode2", &kEnhancedMode2, "length", 0, false},
    {"Code100WithoutEnhancedMode2", &kEnhanced8Cache3, "code100", 0, false},
    {"Code100OnThePlainPath", &kPlain2, "code100", 0, false},
    // unknown: a zero byte or a code nobody reads ends the record; 8, 9 and 11 are passed over.
    {"ZeroMidRecord", &kPlain3Cache1, "zero", 0, false},
    {"ZeroMidRecordEnhancedMode2", &kEnhancedMode2, "zero", 0, false},
    {"Unknown12", &kPlain2, "unknown", 12, false},
    {"Unknown26", &kEnhanced8Cache3, "unknown", 26, false},
    {"Unknown34", &kEnhancedMode2, "unknown", 34, false},
    {"Unknown101", &kJpegEnhanced, "unknown", 101, false},
    {"Unknown255", &kPlain3Cache1, "unknown", 255, false},
    {"Skipped8", &kPlain3Cache1, "skipped", 8, false},
    {"Skipped9", &kEnhancedMode2, "skipped", 9, false},
    {"Skipped11", &kEnhanced8Cache3, "skipped", 11, false},
    // geometry: nothing is decoded until a good header.
    {"BlockBeyondTheColumns", &kPlain2, "beyond", 0, false},
    {"BlockBeyondTheRows", &kJpegEnhanced, "beyond", 1, false},
    {"HeaderOfZeroSize", &kEnhanced8Cache3, "header", 0, true},
    {"HeaderOfTwoColourBits", &kPlain2, "header", 1, true},
    {"CompressLevel4", &kPlain3Cache1, "level", 0, true},
    {"RectangleBeforeAnyHeader", &kPlain2, "early", 0, false},
    // cache: the command is used, no block drawn.
    {"CacheAbsentEntryMode1", &kPlain3Cache1, "cache", 0, false},
    {"CacheOutsideTheGridMode2", &kEnhanced2Cache2, "cache", 1, false},
    {"CacheAbsentEntryMode3", &kEnhanced8Cache3, "cache", 0, false},
    {"CacheAbsentEntryMode4", &kEnhancedMode2, "cache", 0, false},
    {"CacheOutsideTheGridMode4", &kEnhancedMode2, "cache", 1, false},
    // packed: no block; palette and pointer stay.
    {"PackedCorruptPlain", &kPlain2, "packed", 0, false},
    {"PackedCutPlain", &kPlain2, "packed", 1, false},
    {"PackedCorruptEnhanced8", &kEnhanced8, "packed", 0, false},
    {"PackedCorruptJpeg", &kJpegEnhanced, "packed", 0, false},
    {"PackedCutJpeg", &kJpegEnhanced, "packed", 1, false},
    {"PaletteCutShort", &kPlain8Bits, "palette", 0, false},
    {"PointerShapeCorrupt", &kPlain2, "pointer", 0, false},
    // deflate: in bitmap mode, and under drawing commands and back.
    {"DeflateInBitmapMode", &kEnhanced8Cache3, "deflate", 0, false},
    {"DeflateUnderDrawingCommands", &kPlain2, "deflate", 2, false},
    // end: the end record in the middle of a frame.
    {"EndMidFrame", &kEnhancedMode2, "end", 0, false},
};

INSTANTIATE_TEST_SUITE_P(Knobs, RcKnobs, ::testing::ValuesIn(kKnobCases),
                         [](const ::testing::TestParamInfo<ScreenKnobCase>& i) { return std::string(i.param.name); });

// features: the senders of commands the Host's profile gates answer 1 and send nothing
// when the profile lacks their bit, and the session and its screen carry on; without the
// size field the refresh goes in the short control record.
struct FeatureCase {
  const char* name;
  std::uint32_t features;
  std::uint32_t extendedBits;  // set in the second and third extended lists alike
  // SendKeyboardLock (bit 5), SendScreenBlank (bit 7), SendTakeControl (bit 26, the size
  // field), SendNtSmartCardData (bits 12 and 25), SendCommandR (not with bit 25). Which
  // extended word carries bits 12 and 25 is still open: the Host sets or clears them in
  // both its second and third extended lists.
  DWORD keyboardLock, screenBlank, takeControl, smartCard, commandR;
};

void PrintTo(const FeatureCase& c, std::ostream* out) { *out << c.name; }

class RcFeatures : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(RcFeatures, SendersTheProfileLacksAnswer1AndTheScreenCarriesOn) {
  const FeatureCase& c = GetParam();
  const bool sizeField = (c.features & (1u << 26)) != 0;
  const fs::path folder = pgr::test::TestHome() / "rc-features" / c.name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path opened = folder / "opened.ppm", refreshed = folder / "refresh.ppm";
  std::ostringstream script;
  script << "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nset timeout ms=60000\n"
            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
            "expect guestinit name=GUEST type=6\nexpect crypt keyed=1\n"
         << "send initinfo features=" << c.features << " ex=" << 0x80001000u
         << " ex2=" << (0x80000000u | kEx2Enhanced | c.extendedBits)
         << " ex3=" << c.extendedBits << "\n"
         << "expect rccontrol\n"
         << "send screen scene=typing width=640 height=480 bits=24 compress=8 save=" << opened.string() << "\n"
         << "expect rccontrol skip refresh=1 format=" << (sizeField ? 2 : 0) << "\n"
         << "send screenrefresh save=" << refreshed.string() << "\n"
         << "expect hangup\n";
  pgr_testhost::HostProcess host;
  std::string first, error;
  ASSERT_TRUE(host.Start(script.str(), &first)) << first;
  screen::ScreenGuest guest;
  guest.hostPort = host.port();
  ASSERT_TRUE(guest.Start(&error)) << error;
  ASSERT_EQ(guest.Begin(), 0u);
  Picture expected, actual;
  std::string differences = "no screen sent";
  if (WaitUntil([&] { return fs::exists(opened); }, 60s) && screen::ReadPpm(opened, &expected)) {
    screen::WaitForScreen(guest, expected, &actual, &differences, 20s);
  }
  DWORD got[5] = {~DWORD{0}, ~DWORD{0}, ~DWORD{0}, ~DWORD{0}, ~DWORD{0}};
  DWORD refreshAsked = ~DWORD{0};
  if (KxSessionSingleClientRc* session = guest.Session()) {
    got[0] = session->SendKeyboardLock(true);
    got[1] = session->SendScreenBlank(true);
    got[2] = session->SendTakeControl(true);
    const BYTE packet[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    got[3] = session->SendNtSmartCardData(packet, sizeof packet);
    got[4] = session->SendCommandR();
    refreshAsked = sizeField ? session->SendRefreshScreen() : session->SendRefresh();
  }
  std::string afterRefresh = "no refresh came";
  if (WaitUntil([&] { return fs::exists(refreshed); }, 60s) && screen::ReadPpm(refreshed, &expected)) {
    screen::WaitForScreen(guest, expected, &actual, &afterRefresh, 20s);
  }
  const bool alive = guest.Session() != nullptr;
  guest.Shut();
  const int exitCode = host.Finish(30000);
  EXPECT_EQ(differences, "") << host.Transcript();
  EXPECT_EQ(got[0], c.keyboardLock) << "SendKeyboardLock";
  EXPECT_EQ(got[1], c.screenBlank) << "SendScreenBlank";
  EXPECT_EQ(got[2], c.takeControl) << "SendTakeControl";
  EXPECT_EQ(got[3], c.smartCard) << "SendNtSmartCardData";
  EXPECT_EQ(got[4], c.commandR) << "SendCommandR";
  EXPECT_EQ(refreshAsked, 0u);
  EXPECT_TRUE(alive);
  EXPECT_EQ(afterRefresh, "") << host.Transcript();
  EXPECT_EQ(exitCode, 0) << host.Transcript();
}

constexpr std::uint32_t kKeyboardLockBit = 1u << 5, kBlankBit = 1u << 7;
constexpr std::uint32_t kEx3SmartCards = (1u << 12) | (1u << 25);

const FeatureCase kFeatureCases[] = {
    {"EveryBitOffered", kFeatures | kKeyboardLockBit | kBlankBit, kEx3SmartCards, 0, 0, 0, 0, 1},
    {"EveryBitCleared", kFeatures & ~(1u << 26), 0, 1, 1, 1, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Profiles, RcFeatures, ::testing::ValuesIn(kFeatureCases),
                         [](const ::testing::TestParamInfo<FeatureCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pgr::e2e
