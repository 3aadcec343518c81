// The test Host's readers and writers of remote-control commands: every reader takes back
// what its writer wrote for generated commands, the walk splits generated records into the
// commands they were built from, and cut or foreign commands are refused.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "guest_rc_records.h"
#include "host_login_records.h"
#include "host_rc_commands.h"
#include "lib/base/kx_block_packer.h"

namespace pgr_testhost::rc {
namespace {

class Generated : public ::testing::Test {
 protected:
  std::mt19937 rng{20261217};
  unsigned Pick(unsigned n) { return static_cast<unsigned>(rng() % n); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(rng()); }
  std::uint16_t Word16() { return static_cast<std::uint16_t>(rng()); }
  std::uint32_t Word() { return static_cast<std::uint32_t>(rng()); }
  Bytes Random(std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = Byte();
    return b;
  }
  std::string Text(std::size_t max, bool allowEmpty = true) {
    std::string t(Pick(static_cast<unsigned>(max + 1)), 'x');
    for (char& c : t) c = static_cast<char>(1 + Pick(255));  // anything but the zero
    if (t.empty() && !allowEmpty) t = "u";
    return t;
  }
  Mask RandomMask() {
    Mask m;
    for (auto& b : m) b = Byte();
    return m;
  }

  // A command of the given code as a Guest would send it, its contents random.
  Bytes Command(std::uint8_t code) {
    auto with16 = [&](std::initializer_list<std::uint8_t> head, std::size_t n) {
      Bytes b(head);
      b.push_back(static_cast<std::uint8_t>(n));
      b.push_back(static_cast<std::uint8_t>(n >> 8));
      Bytes body = Random(n);
      b.insert(b.end(), body.begin(), body.end());
      return b;
    };
    switch (code) {
      case kCmdControl:
      case kCmdControlEx: {
        ControlRecord r;
        r.colors = Byte();
        r.opt = Word();
        return WriteControl(r, code == kCmdControl ? 0 : 1 + static_cast<int>(Pick(3)));
      }
      case kCmdKeys: {
        Bytes b{kCmdKeys, static_cast<std::uint8_t>(1 + Pick(20))};
        Bytes body = Random(b[1]);
        b.insert(b.end(), body.begin(), body.end());
        return b;
      }
      case kCmdMouse: return WriteMousePosition({Word16(), Word16()});
      case kCmdExtended: return WriteExtended({static_cast<std::uint8_t>(Pick(7)), Word(), Word()}, RandomMask());
      case kCmdChat: {
        Bytes b{kCmdChat, static_cast<std::uint8_t>(1 + Pick(255))};
        Bytes body = Random(52u + b[1]);
        b.insert(b.end(), body.begin(), body.end());
        return b;
      }
      case kCmdSmartCard: return with16({kCmdSmartCard}, Pick(300));
      case kCmdClipboard: return with16({kCmdClipboard, static_cast<std::uint8_t>(Pick(5))}, Pick(300));
      case kCmdHookReply: return with16({kCmdHookReply}, 1 + Pick(300));
      case kCmdElevation: return with16({kCmdElevation}, Pick(100));
      case kCmdKeyboardLock:
      case kCmdScreenBlank: return {code, static_cast<std::uint8_t>(Pick(2)), 0};
      case kCmdSessionFlag: return {kCmdSessionFlag, 1, Byte()};
      case kCmdMarkerMode: return {kCmdMarkerMode, static_cast<std::uint8_t>(Pick(2)), 0, 0, 0};
      case kCmdRemoteManagement: {
        // A bridge record: tag, type, kind, encoding, flags, sequence, length, data.
        const std::size_t n = Pick(300);
        Bytes b{kCmdRemoteManagement, static_cast<std::uint8_t>(Pick(5)), 0, 1, 0, Byte(), Byte(), 0, 0,
                static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0, 0};
        Bytes body = Random(n);
        b.insert(b.end(), body.begin(), body.end());
        return b;
      }
      default: return {code};
    }
  }
};

const std::uint8_t kGuestCodes[] = {kCmdControl, kCmdControlEx, kCmdKeys, kCmdMouse, kCmdExtended,
                                    kCmdChat, kCmdSmartCard, kCmdClipboard, kCmdHookReply, kCmdElevation,
                                    kCmdKeyboardLock, kCmdScreenBlank, kCmdSessionFlag, kCmdMarkerMode,
                                    kCmdCheckScreen, kCmdMonitorDriver, kCmdDisconnect,
                                    kCmdRemoteManagement};

TEST_F(Generated, WalkSplitsRecordsIntoTheCommandsTheyWereBuiltFrom) {
  for (int i = 0; i < 300; ++i) {
    std::vector<Bytes> parts;
    std::vector<GuestCommand> want;
    std::size_t at = 0;
    for (unsigned n = 1 + Pick(6); n > 0; --n) {
      const std::uint8_t code = kGuestCodes[Pick(sizeof kGuestCodes)];
      parts.push_back(Command(code));
      want.push_back({code, at, parts.back().size()});
      at += parts.back().size();
    }
    const Bytes record = EndRecord(parts);
    std::vector<GuestCommand> got;
    std::string why;
    ASSERT_TRUE(WalkGuestRecord(record, &got, &why)) << why;
    EXPECT_EQ(got, want);
    // A record cut inside its last command is refused; cut right after a command it is not.
    const std::size_t lastStart = want.back().offset;
    for (std::size_t cut = lastStart + 1; cut < record.size() - 1; ++cut) {
      Bytes shorter(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(WalkGuestRecord(shorter, &got, &why))
          << "cut at " << cut << " inside command 0x" << std::hex << int(want.back().code);
    }
  }
}

TEST(GuestWalk, RefusesEveryCodeAGuestNeverSends) {
  std::set<std::uint8_t> known(std::begin(kGuestCodes), std::end(kGuestCodes));
  for (unsigned code = 1; code < 256; ++code) {
    if (known.count(static_cast<std::uint8_t>(code))) continue;
    Bytes record(80, 0x11);
    record[0] = static_cast<std::uint8_t>(code);
    record.push_back(0);
    std::vector<GuestCommand> commands;
    std::string why;
    EXPECT_FALSE(WalkGuestRecord(record, &commands, &why)) << "code " << code;
    EXPECT_NE(why.find("none a Guest sends"), std::string::npos) << why;
  }
}

TEST(GuestWalk, RefusesASizeFieldThatEndsTheControlRecordBeforeIt) {
  Bytes record = WriteControl(ControlRecord{}, 2);
  record[22] = 10;
  record.push_back(0);
  std::vector<GuestCommand> commands;
  std::string why;
  EXPECT_FALSE(WalkGuestRecord(record, &commands, &why));
  EXPECT_NE(why.find("size field 10"), std::string::npos) << why;
}

TEST(GuestWalk, StopsAtTheZeroInCommandPosition) {
  // After the zero come bytes that are no command: the walk never reaches them.
  const Bytes record{kCmdCheckScreen, 0, 0x99, 0x99};
  std::vector<GuestCommand> commands;
  std::string why;
  ASSERT_TRUE(WalkGuestRecord(record, &commands, &why)) << why;
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].code, kCmdCheckScreen);
}

TEST_F(Generated, KeyGroupsAndElevationShareOneIndexThatWrapsAt34) {
  for (int i = 0; i < 200; ++i) {
    const Mask mask = RandomMask();
    Scrambler guest(mask), host(mask);
    std::size_t written = 0;
    for (unsigned n = 1 + Pick(8); n > 0; --n) {
      if (Pick(4) == 0) {
        const ElevationLogin login{Text(20), Text(20, false), Text(20, false)};
        const Bytes cmd = WriteElevationLogin(login, &guest);
        written += login.domain.size() + login.user.size() + login.password.size() + 3;
        bool request = true;
        ElevationLogin back;
        std::string why;
        ASSERT_TRUE(ReadElevation(cmd.data(), cmd.size(), &host, &request, &back, &why)) << why;
        EXPECT_FALSE(request);
        EXPECT_EQ(back, login);
      } else {
        std::vector<std::uint8_t> keys(1 + Pick(20));
        for (auto& k : keys) k = Byte();
        const Bytes cmd = WriteKeyGroup(keys, &guest);
        written += keys.size();
        std::vector<std::uint8_t> back;
        std::string why;
        ASSERT_TRUE(ReadKeyGroup(cmd.data(), cmd.size(), &host, &back, &why)) << why;
        EXPECT_EQ(back, keys);
      }
      EXPECT_EQ(host.index(), written % 34);
      EXPECT_EQ(guest.index(), host.index());
    }
  }
}

TEST_F(Generated, InputRecordsRoundTrip) {
  for (int i = 0; i < 300; ++i) {
    const Mask mask = RandomMask();
    const MousePosition p{Word16(), Word16()};
    const Bytes mouse = WriteMousePosition(p);
    MousePosition pb;
    std::string why;
    ASSERT_EQ(mouse.size(), 7u);
    ASSERT_TRUE(ReadMousePosition(mouse.data(), mouse.size(), &pb, &why)) << why;
    EXPECT_EQ(pb, p);
    const ExtendedInput e{static_cast<std::uint8_t>(Pick(7)), Word(), Word()};
    const Bytes ext = WriteExtended(e, mask);
    ASSERT_EQ(ext.size(), 10u);
    ExtendedInput eb;
    ASSERT_TRUE(ReadExtended(ext.data(), ext.size(), mask, &eb, &why)) << why;
    EXPECT_EQ(eb, e);
    // Cut short, each is refused.
    EXPECT_FALSE(ReadMousePosition(mouse.data(), 6, &pb, &why));
    EXPECT_FALSE(ReadExtended(ext.data(), 9, mask, &eb, &why));
  }
}

TEST(InputRecords, RefuseWhatTheGuestNeverWrites) {
  Mask mask{};
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(0x31 + i);
  Scrambler s(mask);
  std::vector<std::uint8_t> keys;
  std::string why;
  const Bytes empty{kCmdKeys, 0};
  EXPECT_FALSE(ReadKeyGroup(empty.data(), empty.size(), &s, &keys, &why));
  Bytes big{kCmdKeys, 21};
  big.resize(23, 0x1E);
  EXPECT_FALSE(ReadKeyGroup(big.data(), big.size(), &s, &keys, &why));
  EXPECT_EQ(s.index(), 0u) << "a refused group moved the index";
  const Bytes value2{kCmdMouse, 1, 0, 1, 0, 2, 0};
  MousePosition p;
  EXPECT_FALSE(ReadMousePosition(value2.data(), value2.size(), &p, &why));
  const Bytes kind7 = WriteExtended({7, 0x41, 0}, mask);
  ExtendedInput e;
  EXPECT_FALSE(ReadExtended(kind7.data(), kind7.size(), mask, &e, &why));
}

TEST(Elevation, RequestAndTheCredentialsFaults) {
  Mask mask{};
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(0x80 + i);
  const Bytes request = WriteElevationRequest();
  Scrambler host(mask);
  bool isRequest = false;
  ElevationLogin login;
  std::string why;
  ASSERT_TRUE(ReadElevation(request.data(), request.size(), &host, &isRequest, &login, &why)) << why;
  EXPECT_TRUE(isRequest);
  EXPECT_EQ(host.index(), 0u);

  struct Case {
    const char* name;
    std::string plain;
  } cases[] = {
      {"empty user", std::string("dom\0\0pw\0", 8)},
      {"empty password", std::string("dom\0user\0\0", 10)},
      {"two texts only", std::string("user\0pw\0", 8)},
      {"bytes after the password", std::string("d\0u\0p\0x", 7)},
  };
  for (const Case& c : cases) {
    Scrambler guest(mask);
    Bytes cmd{kCmdElevation, static_cast<std::uint8_t>(c.plain.size()), 0};
    for (char ch : c.plain) cmd.push_back(guest.Next(static_cast<std::uint8_t>(ch)));
    Scrambler h(mask);
    EXPECT_FALSE(ReadElevation(cmd.data(), cmd.size(), &h, &isRequest, &login, &why)) << c.name;
    EXPECT_EQ(h.index(), 0u) << c.name << ": a refused command moved the index";
  }
}

// A control record with every field its format carries filled at random.
ControlRecord RandomControl(std::mt19937& rng, int format) {
  auto b = [&] { return static_cast<std::uint8_t>(rng()); };
  auto w = [&] { return static_cast<std::uint16_t>(rng()); };
  ControlRecord r;
  r.colors = b(), r.initCompress = b(), r.compressLevel = b(), r.graphicsMode = b(), r.refreshView = b();
  r.enableView = b(), r.returnPalette = b(), r.returnCursorShape = b(), r.setViewport = b();
  r.viewportLeft = w(), r.viewportRight = w(), r.viewportTop = w(), r.viewportBottom = w(), r.maxentX = w();
  r.maxentY = w();
  if (format == 0) return r;
  r.validOpt = b();
  r.opt = format == 2 ? w() : static_cast<std::uint32_t>(rng());
  r.returnMouse = b(), r.resetView = b(), r.stretch = b(), r.stretchWidth = w(), r.stretchHeight = w();
  r.dibChangeEx = b();
  if (format == 2) return r;
  for (auto& e : r.ext) e = b();
  if (format == 3) return r;
  r.areaKind = w();
  for (auto& v : r.area) v = static_cast<std::uint32_t>(rng());
  r.jpegRequested = b(), r.jpegLevel = b();
  return r;
}

TEST_F(Generated, ControlRecordsRoundTripInEveryFormatAndAgreeWithTheLoginReader) {
  for (int i = 0; i < 400; ++i) {
    const int format = static_cast<int>(Pick(4));
    const ControlRecord r = RandomControl(rng, format);
    const Bytes bytes = WriteControl(r, format);
    ASSERT_EQ(bytes.size(), kControlBytes[format]);
    ControlRecord back;
    int backFormat = -1;
    std::string why;
    ASSERT_TRUE(ReadControl(bytes.data(), bytes.size(), &back, &backFormat, &why)) << why;
    EXPECT_EQ(backFormat, format);
    EXPECT_EQ(back, r);
    // The session reader of the test Host reads the same bytes the same way.
    Bytes sent = bytes;
    sent.push_back(0);
    DisplayRequest other;
    ASSERT_TRUE(ReadDisplayRequest(sent, &other, &why)) << why;
    EXPECT_EQ(other.flags[0], r.colors);
    EXPECT_EQ(other.flags[3], r.graphicsMode);
    EXPECT_EQ(other.viewport[1], r.viewportRight);
    EXPECT_EQ(other.opt, r.opt);
    EXPECT_EQ(other.options, r.ext);
    EXPECT_EQ(other.selectionKind, r.areaKind);
    EXPECT_EQ(other.selection, r.area);
    EXPECT_EQ(other.jpegLevel, r.jpegLevel);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_FALSE(ReadControl(bytes.data(), cut, &back, &backFormat, &why)) << "format " << format << " cut " << cut;
  }
}

TEST(ControlRecords, RefuseSizeFieldsOfNoFormatAndBytesAfterTheAreaKind) {
  ControlRecord r;
  Bytes bytes = WriteControl(r, 1);
  ControlRecord back;
  int format;
  std::string why;
  Bytes wrongSize = bytes;
  wrongSize[22] = 40;
  EXPECT_FALSE(ReadControl(wrongSize.data(), wrongSize.size(), &back, &format, &why));
  Bytes reserved = bytes;
  reserved[46] = 1;
  EXPECT_FALSE(ReadControl(reserved.data(), reserved.size(), &back, &format, &why));
}

TEST(ControlRecords, JpegLevelFollowsTheQuality) {
  const std::pair<unsigned, unsigned> cases[] = {{0, 0},   {1, 20},  {20, 20}, {21, 21}, {75, 75},
                                                 {90, 90}, {91, 90}, {99, 90}, {100, 0}, {250, 0}};
  for (auto [quality, level] : cases) EXPECT_EQ(JpegLevelForQuality(quality), level) << "quality " << quality;
}

TEST_F(Generated, HostCommandsRoundTrip) {
  for (int i = 0; i < 200; ++i) {
    std::string why;
    const std::uint8_t flags = Byte();
    std::uint8_t got = 0;
    ASSERT_TRUE(ReadLockFlags(WriteLockFlags(flags), &got, &why)) << why;
    EXPECT_EQ(got, flags);
    ASSERT_TRUE(ReadSessionFlags(WriteSessionFlags(flags), &got, &why)) << why;
    EXPECT_EQ(got, flags);
    const std::uint16_t x = Word16(), y = Word16();
    std::uint16_t bx = 0, by = 0;
    ASSERT_TRUE(ReadPointerPosition(WritePointerPosition(x, y), &bx, &by, &why)) << why;
    EXPECT_EQ(bx, x);
    EXPECT_EQ(by, y);

    PointerShape shape;
    for (auto& h : shape.header) h = Byte();
    shape.packed = Random(Pick(400));
    PointerShape shapeBack;
    ASSERT_TRUE(ReadPointerShape(WritePointerShape(shape), &shapeBack, &why)) << why;
    EXPECT_EQ(shapeBack, shape);

    HostStatus s;
    s.flags = Word() & ~(kStatusMonitors | kStatusHostRecord | kStatusElevation);
    if (Pick(2)) s.flags |= kStatusMonitors;
    if (Pick(2)) s.flags |= kStatusHostRecord;
    if (Pick(2)) s.flags |= kStatusElevation;
    s.a = Word(), s.b = Word(), s.hostValue = Word16(), s.requestValue = Word16();
    s.entries.resize(Pick(3));
    for (auto& e : s.entries)
      for (auto& v : e) v = Byte();
    if (s.flags & kStatusMonitors) {
      s.currentMonitorId = Word();
      s.monitors.resize(Pick(5));
      for (auto& m : s.monitors)
        for (auto& v : m.values) v = Word();
    }
    if (s.flags & kStatusHostRecord) {
      s.recordValue = Word();
      s.recordText1 = Text(127);
      s.recordText2 = Text(127);
    }
    if (s.flags & kStatusElevation) {
      s.elevationState = Word();
      if (Pick(2)) s.elevationError = Word();
    }
    const Bytes status = WriteHostStatus(s);
    HostStatus statusBack;
    ASSERT_TRUE(ReadHostStatus(status, &statusBack, &why)) << why;
    EXPECT_EQ(statusBack, s);
    EXPECT_EQ(status[1] | status[2] << 8 | status[3] << 16 | status[4] << 24, static_cast<int>(status.size() - 1));
  }
}

TEST(HostCommands, ShapesAndFixedLayouts) {
  EXPECT_EQ(WriteLockFlags(kLockCaps), (Bytes{3, 0x40}));
  EXPECT_EQ(WriteSessionFlags(kSessionEnded), (Bytes{16, 8}));
  EXPECT_EQ(WritePointerPosition(0x0102, 0x0304), (Bytes{29, 2, 1, 4, 3}));
  EXPECT_EQ(HostRecord({WriteLockFlags(0), WritePointerPosition(1, 2)}), (Bytes{3, 0, 29, 1, 0, 2, 0, 0}));
  HostStatus bare;
  EXPECT_EQ(WriteHostStatus(bare).size(), kStatusFixedBytes);
  HostStatus elevation;
  elevation.flags = kStatusElevation;
  elevation.elevationState = 3;
  EXPECT_EQ(WriteHostStatus(elevation).size(), kStatusFixedBytes + 4);
  elevation.elevationError = 1326;
  EXPECT_EQ(WriteHostStatus(elevation).size(), kStatusFixedBytes + 8);
}

TEST(HostCommands, PackedPointerShapesUnpackToTheShape) {
  Bytes shape(32 * 32 * 4 + 256);
  for (std::size_t i = 0; i < shape.size(); ++i) shape[i] = static_cast<std::uint8_t>((i / 7) % 5 == 0 ? i : 0);
  for (std::uint32_t method : {kKxPackCopy, kKxPackRun16, kKxPackRun16Adaptive}) {
    KxCompressState hostState, guestState;
    KxCompressInitState(&hostState);
    KxCompressInitState(&guestState);
    const Bytes packed = PackPointerShape(shape, method, &hostState);
    ASSERT_FALSE(packed.empty()) << "method " << method;
    const std::uint32_t size = KxPackBufferSize(0xFFFF);
    std::vector<std::uint64_t> block((size + 7) / 8);
    KxPackContext* context = KxPackInit(block.data(), 0xFFFF, nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    Bytes out(0xFFFF);
    std::uint16_t length = 0;
    ASSERT_TRUE(KxUnpack(context, &guestState, method, out.data(), &length, 0xFFFF, packed.data(),
                         static_cast<std::uint16_t>(packed.size())))
        << "method " << method;
    KxPackClose(context);
    out.resize(length);
    EXPECT_EQ(out, shape) << "method " << method;
  }
}

}  // namespace
}  // namespace pgr_testhost::rc
