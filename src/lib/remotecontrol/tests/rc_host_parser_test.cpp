// The Host command parser of a running remote-control session: the walk over a record,
// commands whose fields the record does not hold, the commands the Guest passes over, the
// text-mode grid and its bounds, palette and pointer shape against their buffers, the
// session flags, chat messages and the deflated drawing commands.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/base/kx_block_packer.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/screen/tests/screen_cap_test_support.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"
#include "lib/session/status_record.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/wire_le.h"
#include "rc_test_bytes.h"

namespace pgr::rc_test {
namespace {

using Bytes = std::vector<BYTE>;
using kx_walk::kIncomplete;

// Keeps every posted event.
class PostApp : public KxApp {
 public:
  ~PostApp() override { ClearLists(); }
  DWORD Open() override { return 0; }
  DWORD PostEvent(KxEvent* event) override {
    if (event == nullptr) return 1;
    posted.emplace_back(event);
    return 0;
  }
  std::int32_t ReportStatus(Kx*, std::uint32_t kind, KxErrorStatus* status) override {
    if (status != nullptr) reported.emplace_back(kind, status->code);
    return 0;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reported;
  std::vector<std::uint32_t> Codes() const {
    std::vector<std::uint32_t> codes;
    for (const auto& e : posted) codes.push_back(e->code);
    return codes;
  }
  const KxEvent* Find(std::uint32_t code) const {
    for (const auto& e : posted)
      if (e->code == code) return e.get();
    return nullptr;
  }
  std::vector<std::unique_ptr<KxEvent>> posted;
};

// The Host's feature lists as its init info would have set them.
class TestHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  void SetHostSystem(DWORD type, DWORD flags, DWORD version) {
    hostType_ = type;
    hostOsVersionMask_ = flags;
    hostOsVersion_ = version;
  }
  void SetHostLists(DWORD ex, DWORD ex2, DWORD ex3) {
    featureListEx_ = ex;
    featureListEx2_ = ex2;
    featureListEx3_ = ex3;
  }
};

struct ParserFixture {
  explicit ParserFixture(bool withWindow = false) : handler(&session) {
    session.SetHandler(&handler);
    session.SetStatusTo(9);
    if (withWindow) session.SetWindow(new KxWindow());
  }
  ~ParserFixture() { session.SetHandler(nullptr); }
  DWORD Parse(const Bytes& command) {
    return handler.OnParseCommandFromServer(&session, command.data(), static_cast<DWORD>(command.size()));
  }
  DWORD Walk(const Bytes& record) {
    return handler.ParseRecord(&session, record.data(), static_cast<DWORD>(record.size()));
  }
  KxSessionSingleClientRc session;
  TestHandler handler;
};

// A text command (5 attributes, 13 characters) at a byte offset with runs.
Bytes TextCommand(BYTE code, DWORD byteOffset, const Bytes& runs) {
  Bytes c{code};
  KxAppendLe16(c, byteOffset);
  KxAppendLe16(c, static_cast<DWORD>(runs.size()));
  c.insert(c.end(), runs.begin(), runs.end());
  return c;
}
// One run: the literals after `repeats` copies of `repeated`.
void AddRun(Bytes& runs, DWORD repeats, BYTE repeated, const Bytes& literals) {
  runs.push_back(static_cast<BYTE>(literals.size()));
  runs.push_back(static_cast<BYTE>(repeats));
  runs.push_back(repeated);
  runs.insert(runs.end(), literals.begin(), literals.end());
}

// Packs `data` as the Host does at compress level 1 (stored).
Bytes Packed(const Bytes& data) {
  std::vector<std::uint64_t> block((KxPackBufferSize(0xFFFF) + 7) / 8);
  KxPackContext* context = KxPackInit(block.data(), 0xFFFF, nullptr, nullptr, nullptr);
  KxCompressState state{};
  KxCompressInitState(&state);
  Bytes out(data.size() + 64);
  std::uint16_t length = 0;
  EXPECT_TRUE(KxPack(context, &state, kKxPackCopy, out.data(), &length,
                     static_cast<std::uint16_t>(out.size()), data.data(),
                     static_cast<std::uint16_t>(data.size())));
  KxPackClose(context);
  out.resize(length);
  return out;
}

// ---- fields before reads ----

TEST(RcHostParser, ACommandWithoutAllItsFieldsIsNotRead) {
  // Each command is whole in memory, but the record given ends before its last field: what
  // lies behind the record's end must not be taken.
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint32_t event;  // an event the command would post, 0 for none
  };
  const Case cases[] = {
      {"compress level", {20, 9}, 0},
      {"graphics mode", {25, 2}, 0},
      {"Host value", {3, 7}, kx_rc_event::kHostValue},
      {"pointer position", {29, 1, 0, 2, 0}, 0},
      {"value 83", {83, 1, 0, 0, 0}, kx_rc_event::kHostValue83},
      {"value 84", {84, 1, 0, 0, 0}, kx_rc_event::kHostValue84},
      {"value 85", {85, 1, 0, 0, 0}, kx_rc_event::kHostValue85},
      {"session flags", {16, 1}, kx_rc_event::kControlRequested},
      {"text mode", {4, 3, 0}, 0},
      {"screen header", Bytes(19, 21), 0},
  };
  for (const Case& c : cases) {
    PostApp app;
    ParserFixture f;
    EXPECT_EQ(f.handler.OnParseCommandFromServer(&f.session, c.bytes.data(),
                                                 static_cast<DWORD>(c.bytes.size() - 1)),
              kIncomplete)
        << c.what;
    EXPECT_TRUE(app.posted.empty()) << c.what;
    EXPECT_EQ(f.handler.GetCompressLevel(), 1) << c.what;
    EXPECT_FALSE(f.handler.DrawingStreamInUse()) << c.what;
    EXPECT_FALSE(f.handler.GetControlRequested()) << c.what;
    EXPECT_EQ(f.handler.GetHostScreenMode(), 0u) << c.what;
    // Whole, each is read.
    EXPECT_EQ(f.Parse(c.bytes), c.bytes.size()) << c.what;
    if (c.event != 0) { EXPECT_NE(app.Find(c.event), nullptr) << c.what; }
  }
}

TEST(RcHostParser, CommandsTheGuestPassesOverAreSkippedWithTheirLengthField) {
  // The command's data holds bytes that read as a Host value command: only the value after
  // the command may be taken.
  for (const BYTE code : {BYTE{8}, BYTE{9}, BYTE{11}}) {
    PostApp app;
    ParserFixture f;
    const Bytes record{code, 2, 0, 3, 0x55, 3, 0x42, 0};
    EXPECT_EQ(f.Walk(record), 0u) << int{code};
    ASSERT_EQ(app.Codes(), std::vector<std::uint32_t>{kx_rc_event::kHostValue}) << int{code};
    EXPECT_EQ(app.posted[0]->param1, 0x42u) << int{code};
    EXPECT_EQ(f.handler.GetHostValue3(), 0x42) << int{code};
    // Cut inside its data it is incomplete.
    EXPECT_EQ(f.handler.OnParseCommandFromServer(&f.session, record.data(), 4), kIncomplete);
  }
}

// ---- the walk ----

TEST(RcHostParser, ARecordIsWalkedUntilACommandItDoesNotHoldWhole) {
  struct Case {
    const char* what;
    Bytes record;
    std::vector<std::uint32_t> events;
    DWORD result;
  };
  const Case cases[] = {
      {"two commands and the end", {3, 1, 84, 9, 0, 0, 0, 0}, {kx_rc_event::kHostValue, kx_rc_event::kHostValue84}, 0},
      {"a cut command is dropped", {3, 1, 84, 9, 0, 0}, {kx_rc_event::kHostValue}, 1},
      {"and so is the rest of the record", {3, 1, 61, 9, 0, 1, 3, 2}, {kx_rc_event::kHostValue}, 1},
      {"an unknown command ends the walk", {3, 1, 0x30, 3, 2}, {kx_rc_event::kHostValue}, 1},
      {"a zero byte ends it", {0, 3, 2}, {}, 0},
  };
  for (const Case& c : cases) {
    PostApp app;
    ParserFixture f;
    EXPECT_EQ(f.Walk(c.record), c.result) << c.what;
    EXPECT_EQ(app.Codes(), c.events) << c.what;
  }
  PostApp app;
  ParserFixture f;
  f.session.SetStatusTo(1025);
  const Bytes record{3, 1};
  EXPECT_EQ(f.Walk(record), 1u);
  EXPECT_TRUE(app.posted.empty()) << "a session that ends reads no more commands";
}

TEST(RcHostParser, GeneratedRecordsOfWholeCommandsAreWalkedToTheirEnd) {
  // Records of commands as a Host writes them, each with what the walk must give for it:
  // the walk reaches the record's end, posts each command's event in order and hands the
  // drawing records on whole.
  std::mt19937 random(20261217);
  auto byte = [&] { return static_cast<BYTE>(random()); };
  auto bytes = [&](std::size_t n) {
    Bytes out(n);
    for (BYTE& b : out) b = byte();
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    Bytes record;
    std::vector<std::uint32_t> events;
    std::vector<Bytes> drawn;
    const int commands = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < commands; ++i) {
      switch (random() % 10) {
        case 0: {
          const BYTE v = byte();
          Append(record, {3, v});
          events.push_back(kx_rc_event::kHostValue);
          break;
        }
        case 1: {
          const BYTE code = static_cast<BYTE>(83 + random() % 3);
          record.push_back(code);
          KxAppendLe32(record, code == 85 ? 0 : random());
          events.push_back(code == 83 ? kx_rc_event::kHostValue83
                                      : code == 84 ? kx_rc_event::kHostValue84 : kx_rc_event::kHostValue85);
          break;
        }
        case 2: {
          static constexpr BYTE kSkipped[] = {8, 9, 11};
          const Bytes data = bytes(random() % 40);
          record.push_back(kSkipped[random() % 3]);
          KxAppendLe16(record, static_cast<DWORD>(data.size()));
          Append(record, data);
          break;
        }
        case 3: {
          const Bytes data = bytes(random() % 40);
          Append(record, {6, byte(), byte()});
          KxAppendLe16(record, static_cast<DWORD>(data.size()));
          Append(record, data);
          break;
        }
        case 4:
          record.push_back(7);
          Append(record, bytes(8));
          break;
        case 5:
          record.push_back(static_cast<BYTE>(1 + random() % 2));
          Append(record, bytes(2));
          break;
        case 6: {
          Bytes data = bytes(random() % 30);
          if (!data.empty() && data[0] == 27) data[0] = 26;
          Append(record, {15, static_cast<BYTE>(data.size())});
          Append(record, data);
          break;
        }
        case 7: {
          const Bytes data = bytes(random() % 100);
          record.push_back(60);
          KxAppendLe16(record, static_cast<DWORD>(data.size()));
          Append(record, data);
          drawn.push_back(data);
          break;
        }
        case 8: {
          const Bytes text = bytes(random() % 256);
          Append(record, {75, static_cast<BYTE>(text.size())});
          Append(record, bytes(52));
          Append(record, text);
          events.push_back(kx_rc_event::kChatMessage);
          break;
        }
        default: {
          const Bytes data = bytes(random() % 40);
          record.push_back(91);
          KxAppendLe16(record, static_cast<DWORD>(data.size()));
          Append(record, data);
          break;
        }
      }
    }
    // A chat message needs a byte behind it.
    record.push_back(0);
    PostApp app;
    ParserFixture f;
    std::vector<Bytes> got;
    f.handler.SetDrawingClient([&](const BYTE* r, DWORD n) { got.emplace_back(r, r + n); });
    ASSERT_EQ(f.Walk(record), 0u) << "round " << round;
    ASSERT_EQ(app.Codes(), events) << "round " << round;
    ASSERT_EQ(got, drawn) << "round " << round;
  }
}

// ---- session flags ----

TEST(RcHostParser, SessionFlagsFollowTheHostsControlRequest) {
  using E = std::vector<std::uint32_t>;
  struct Case {
    const char* what;
    std::vector<BYTE> flags;  // one command each
    E events;
    bool requested;
  };
  const Case cases[] = {
      {"a request is told once", {1, 1}, {kx_rc_event::kControlRequested}, true},
      {"released, then asked again", {1, 2, 1},
       {kx_rc_event::kControlRequested, kx_rc_event::kControlReleased, kx_rc_event::kControlRequested}, true},
      {"ended and released at once is only ended", {1, 6}, {kx_rc_event::kControlRequested, kx_rc_event::kControlEnded}, false},
  };
  for (const Case& c : cases) {
    PostApp app;
    ParserFixture f;
    for (BYTE flags : c.flags) EXPECT_EQ(f.Parse({16, flags}), 2u) << c.what;
    EXPECT_EQ(app.Codes(), c.events) << c.what;
    EXPECT_EQ(f.handler.GetControlRequested(), c.requested) << c.what;
  }
}

// ---- text mode ----

TEST(RcHostParser, TheVideoModeChoosesTheTextGrid) {
  struct Case {
    BYTE mode;
    DWORD columns, rows;
  };
  const Case cases[] = {{0, 40, 25}, {1, 40, 25}, {2, 80, 25}, {3, 80, 25}, {7, 80, 25}, {9, 80, 28},
                        {10, 80, 36}, {11, 80, 43}, {12, 80, 50}, {5, 40, 5}, {24, 0, 0}};
  for (const Case& c : cases) {
    ParserFixture f(true);
    ASSERT_EQ(f.Parse({4, c.mode, 0}), 3u);
    EXPECT_EQ(f.handler.GetTextColumns(), c.columns) << int{c.mode};
    EXPECT_EQ(f.handler.GetTextRows(), c.rows) << int{c.mode};
    EXPECT_EQ(f.handler.GetHostScreenMode(), c.mode);
    if (c.columns != 0) { EXPECT_EQ(f.handler.GetTextAttributes()[0], 7); }
  }
  // Mode 17 changes the mode only: the grid stays.
  ParserFixture f(true);
  f.Parse({4, 3, 0});
  f.Parse({4, 17, 0});
  EXPECT_EQ(f.handler.GetHostScreenMode(), 17u);
  EXPECT_EQ(f.handler.GetTextColumns() * f.handler.GetTextRows(), 2000u);
}

TEST(RcHostParser, TextRunsFillTheGridFromTheirCell) {
  ParserFixture f(true);
  f.Parse({4, 3, 0});
  // Attributes: two copies of 0x1E, then 0x4F, from cell 10 (byte offset 20).
  Bytes runs;
  AddRun(runs, 2, 0x1E, {0x4F});
  const Bytes attributes = TextCommand(5, 20, runs);
  EXPECT_EQ(f.Parse(attributes), attributes.size());
  const BYTE* a = f.handler.GetTextAttributes();
  EXPECT_EQ(Bytes(a + 9, a + 14), (Bytes{7, 0x1E, 0x1E, 0x4F, 7}));
  // Characters: "AB" at cell 100, skip 3, "C"; "D" at the grid's last cell.
  Bytes groups{2, 'A', 'B', 3, 1, 'C', 0};
  Bytes charRuns;
  AddRun(charRuns, 0, 0, groups);
  const Bytes characters = TextCommand(13, 200, charRuns);
  EXPECT_EQ(f.Parse(characters), characters.size());
  const BYTE* t = f.handler.GetTextCharacters();
  EXPECT_EQ(Bytes(t + 100, t + 107), (Bytes{'A', 'B', 0, 0, 0, 'C', 0}));
  Bytes last;
  AddRun(last, 0, 0, {1, 'D'});
  EXPECT_EQ(f.Parse(TextCommand(13, 2 * 1999, last)), 5 + last.size());
  EXPECT_EQ(t[1999], 'D');
}

TEST(RcHostParser, ATextCommandThatWouldPassTheGridWritesNothing) {
  Bytes twoAttributes;
  AddRun(twoAttributes, 2, 0x70, {});
  Bytes pastByGroup;  // x fits, the second group passes the end
  AddRun(pastByGroup, 0, 0, {1, 'x', 0, 3, 'y', 'z', 'w'});
  Bytes pastBySkip;
  AddRun(pastBySkip, 0, 0, {1, 'x', 255, 1, 'y'});
  Bytes overExpansion;  // 5 x 255 repeated bytes: past the 1024-byte expansion
  for (int i = 0; i < 5; ++i) AddRun(overExpansion, 255, 0, {});
  Bytes cutRun{3, 0, 0, 'a'};  // three literals announced, one there
  struct Case {
    const char* what;
    Bytes command;
  };
  const Case cases[] = {
      {"attributes past the last cell", TextCommand(5, 2 * 1999, twoAttributes)},
      {"attributes from beyond the grid", TextCommand(5, 2 * 2000, twoAttributes)},
      {"characters past the last cell", TextCommand(13, 2 * 1997, pastByGroup)},
      {"a skip past the last cell", TextCommand(13, 2 * 1990, pastBySkip)},
      {"characters expanding past their limit", TextCommand(13, 0, overExpansion)},
      {"a run cut inside its literals", TextCommand(13, 0, cutRun)},
  };
  for (const Case& c : cases) {
    ParserFixture f(true);
    f.Parse({4, 3, 0});
    const Bytes before(f.handler.GetTextCharacters(), f.handler.GetTextCharacters() + 2000);
    const Bytes beforeAttributes(f.handler.GetTextAttributes(), f.handler.GetTextAttributes() + 2000);
    EXPECT_EQ(f.Parse(c.command), kIncomplete) << c.what;
    EXPECT_EQ(Bytes(f.handler.GetTextCharacters(), f.handler.GetTextCharacters() + 2000), before) << c.what;
    EXPECT_EQ(Bytes(f.handler.GetTextAttributes(), f.handler.GetTextAttributes() + 2000), beforeAttributes)
        << c.what;
  }
  // Without a grid (or a window) the commands are passed over.
  ParserFixture none(true);
  const Bytes command = TextCommand(5, 0, twoAttributes);
  EXPECT_EQ(none.Parse(command), command.size());
}

TEST(RcHostParser, TextColoursComeFromTheAttributeBits) {
  struct Case {
    BYTE attribute;
    DWORD foreground, background;
  };
  const Case cases[] = {
      {0x07, 0xD0D0D0, 0x000000},
      {0x0F, 0xFFFFFF, 0x000000},
      {0x1C, 0x0000FF, 0xD00000},
      {0xC1, 0xD00000, 0x0000FF},
      {0x4A, 0x00FF00, 0x0000D0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KxHandlerSessionClientRc::TextForeground(c.attribute), c.foreground) << int{c.attribute};
    EXPECT_EQ(KxHandlerSessionClientRc::TextBackground(c.attribute), c.background) << int{c.attribute};
  }
}

// ---- screen header, palette, pointer shape ----

TEST(RcHostParser, TheScreenHeaderIsKeptAndOldSixteenBitFormatsAreFiveFiveFive) {
  struct Case {
    WORD bits;
    BYTE pixelFormat;
    bool agreed;
    WORD kept;
  };
  const Case cases[] = {{16, 0, false, 15}, {16, 1, false, 15}, {16, 2, false, 16},
                        {16, 1, true, 16}, {24, 0, false, 24}, {8, 0, false, 8}};
  for (const Case& c : cases) {
    ParserFixture f;
    // Agreed: the Host offers the format (its third extended list) and confirms it (its
    // extended list); this Guest asks for it by default.
    if (c.agreed) f.handler.SetHostLists(1u, 0, 1u << 25);
    Bytes header{21};
    KxAppendLe16(header, 1000);
    KxAppendLe16(header, 700);
    KxAppendLe32(header, 0x12345678);
    KxAppendLe16(header, c.bits);
    header.push_back(c.pixelFormat);
    header.push_back(0);
    header.push_back(64);
    header.push_back(32);
    KxAppendLe16(header, 64 * 32 * 4);
    KxAppendLe16(header, 9);
    ASSERT_EQ(header.size(), 19u);
    ASSERT_EQ(f.Parse(header), 19u);
    const KxHostScreenHeader& h = f.handler.GetScreenHeader();
    EXPECT_EQ(h.width, 1000);
    EXPECT_EQ(h.height, 700);
    EXPECT_EQ(h.imageValue, 0x12345678u);
    EXPECT_EQ(h.blockWidth, 64);
    EXPECT_EQ(h.blockHeight, 32);
    EXPECT_EQ(h.blockBytes, 64 * 32 * 4);
    EXPECT_EQ(h.value, 9);
    EXPECT_EQ(h.colourBits, c.kept) << c.bits << "/" << int{c.pixelFormat};
    EXPECT_TRUE(f.handler.GetImageRecreate());
    EXPECT_EQ(f.handler.GetHostScreenMode(), 23u);
  }
}

TEST(RcHostParser, APaletteIsUnpackedIntoItsBufferOrRefused) {
  Bytes colours;
  for (DWORD i = 0; i < 256; ++i) KxAppendLe32(colours, i * 0x010203u);
  const Bytes packed = Packed(colours);
  Bytes command{22};
  KxAppendLe16(command, static_cast<DWORD>(packed.size()));
  command.insert(command.end(), packed.begin(), packed.end());
  ParserFixture f;
  EXPECT_EQ(f.Parse(command), command.size());
  EXPECT_EQ(f.handler.GetPaletteSize(), 256);
  EXPECT_EQ(Bytes(f.handler.GetPalette(), f.handler.GetPalette() + 1024), colours);
  EXPECT_TRUE(f.handler.GetImageRecreate());

  // Announcing more packed bytes than the palette holds is refused before anything is
  // read, whatever the record holds; so is a block that would unpack past the palette.
  Bytes tooLong{22};
  KxAppendLe16(tooLong, 2049);
  tooLong.resize(3 + 2049, 0x11);
  Bytes runs{20, static_cast<BYTE>(kKxPackRun8)};
  std::vector<std::uint64_t> block((KxPackBufferSize(0xFFFF) + 7) / 8);
  KxPackContext* context = KxPackInit(block.data(), 0xFFFF, nullptr, nullptr, nullptr);
  KxCompressState state{};
  KxCompressInitState(&state);
  const Bytes zeros(4096, 0);
  Bytes packedZeros(4096);
  std::uint16_t length = 0;
  ASSERT_TRUE(KxPack(context, &state, kKxPackRun8, packedZeros.data(), &length, 4096, zeros.data(), 4096));
  KxPackClose(context);
  ASSERT_LE(length, 2048);
  Bytes over{22};
  KxAppendLe16(over, length);
  over.insert(over.end(), packedZeros.begin(), packedZeros.begin() + length);
  struct Case {
    const char* what;
    Bytes level;
    Bytes command;
  };
  const Case cases[] = {{"more packed bytes than the palette holds", {20, 1}, tooLong},
                        {"more colours than the palette holds", runs, over}};
  for (const Case& c : cases) {
    ParserFixture g;
    ASSERT_EQ(g.Parse(c.level), 2u);
    EXPECT_EQ(g.Parse(c.command), kIncomplete) << c.what;
    EXPECT_EQ(g.handler.GetPaletteSize(), 0) << c.what;
    EXPECT_FALSE(g.handler.GetImageRecreate()) << c.what;
  }
}

TEST(RcHostParser, APointerShapeIsUnpackedWhole) {
  Bytes shape(3000);
  for (std::size_t i = 0; i < shape.size(); ++i) shape[i] = static_cast<BYTE>(i * 7);
  const Bytes packed = Packed(shape);
  Bytes command{24, 1, 2, 3, 4};
  KxAppendLe16(command, static_cast<DWORD>(packed.size()));
  command.insert(command.end(), packed.begin(), packed.end());
  ParserFixture f;
  EXPECT_EQ(f.Parse(command), command.size());
  ASSERT_EQ(f.handler.GetPointerShapeLength(), shape.size());
  EXPECT_EQ(Bytes(f.handler.GetPointerShape(), f.handler.GetPointerShape() + shape.size()), shape);
  // Cut: nothing is taken.
  ParserFixture g;
  EXPECT_EQ(g.handler.OnParseCommandFromServer(&g.session, command.data(),
                                               static_cast<DWORD>(command.size() - 1)),
            kIncomplete);
  EXPECT_EQ(g.handler.GetPointerShapeLength(), 0u);
}

Bytes ScreenHeader(WORD width, WORD height, WORD bits, BYTE block) {
  Bytes h{21};
  KxAppendLe16(h, width);
  KxAppendLe16(h, height);
  KxAppendLe32(h, 0);
  KxAppendLe16(h, bits);
  h.insert(h.end(), {2, 0, block, block});
  KxAppendLe16(h, DWORD{block} * block * bits / 8);
  KxAppendLe16(h, 0);
  return h;
}

TEST(RcHostParser, AScreenRectangleUsesWhatTheReaderCountsOnceItCanStart) {
  PostApp app;
  ParserFixture f;
  // Column 16 lies beyond a 1000-pixel screen's 16 columns: its bytes count, nothing is
  // drawn.
  const Bytes rectangle{23, 16, 0, 3, 0, 1, 2, 3};
  // Before a screen header the reader cannot start.
  EXPECT_EQ(f.Parse(rectangle), kIncomplete);
  EXPECT_FALSE(f.handler.TakeScreenActivity());
  Bytes record = ScreenHeader(1000, 700, 8, 64);
  record.insert(record.end(), rectangle.begin(), rectangle.end());
  record.insert(record.end(), {3, 5});
  EXPECT_EQ(f.Walk(record), 0u);
  EXPECT_NE(app.Find(kx_rc_event::kHostValue), nullptr) << "the walk went on behind the rectangle";
  EXPECT_TRUE(f.handler.TakeScreenActivity());
  // A rectangle the record cuts is incomplete; a new compress level restarts the reader.
  EXPECT_EQ(f.handler.OnParseCommandFromServer(&f.session, rectangle.data(), 7), kIncomplete);
  EXPECT_EQ(f.Parse({20, 2}), 2u);
  EXPECT_EQ(f.Parse(rectangle), rectangle.size());
}

TEST(RcHostParser, TheFirstRectangleAfterAHeaderMakesTheScreenOrReportsWhyNot) {
  const Bytes outside{23, 16, 0, 3, 0, 1, 2, 3};
  {
    PostApp app;
    ParserFixture f(true);
    Bytes record = ScreenHeader(1000, 700, 24, 64);
    Append(record, outside);
    EXPECT_EQ(f.Walk(record), 0u);
    EXPECT_TRUE(f.handler.GetImageCreated());
    EXPECT_TRUE(f.handler.GetBackgroundCreated());
    EXPECT_FALSE(f.handler.GetImageRecreate());
    KxWindow* window = f.session.GetWindow();
    EXPECT_NE(window->GetSmallBitmap(), nullptr);
    EXPECT_EQ(window->GetWidth(), 1000u);
    EXPECT_EQ(window->GetHeight(), 700u);
    EXPECT_TRUE(app.reported.empty());
  }
  // A screen the window cannot make (a block of no size): the handler says so.
  PostApp app;
  ParserFixture f(true);
  Bytes record = ScreenHeader(1000, 700, 24, 0);
  Append(record, outside);
  f.Walk(record);
  EXPECT_FALSE(f.handler.GetImageCreated());
  EXPECT_EQ(app.reported, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                              {2, kx_rc_status::kImageFailed}}));
}

TEST(RcHostParser, AScreenHeaderBeyondTheCapMakesNothingAndTheSessionGoesOn) {
  using screen_cap_test::CapScreenHeader;
  using screen_cap_test::CapScreenRectangle;
  const screen_cap_test::ScopedLowScreenCap low;
  for (const auto& c : screen_cap_test::LowCapScreenSizes()) {
    SCOPED_TRACE(c.what);
    PostApp app;
    ParserFixture f(true);
    KxWindow* window = f.session.GetWindow();
    // A screen of a size that fits is up before the header arrives.
    Bytes record = CapScreenHeader(640, 480);
    Append(record, CapScreenRectangle());
    ASSERT_EQ(f.Walk(record), 0u);
    ASSERT_NE(window->GetLargeBitmap(), nullptr);
    app.posted.clear();

    screen_cap_test::ScreenCapTrace trace;
    record = CapScreenHeader(static_cast<WORD>(c.width), static_cast<WORD>(c.height));
    Append(record, CapScreenRectangle());
    f.Walk(record);
    DWORD width = 0, height = 0;
    f.session.GetHostScreenSize(&width, &height);
    if (c.fits) {
      EXPECT_TRUE(app.reported.empty());
      EXPECT_EQ(window->GetWidth(), static_cast<DWORD>(c.width));
      EXPECT_EQ(window->GetHeight(), static_cast<DWORD>(c.height));
      EXPECT_EQ(width, static_cast<DWORD>(c.width));
      continue;
    }
    EXPECT_EQ(
        app.reported,
        (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, kx_rc_status::kImageFailed}}));
    EXPECT_TRUE(trace.Has(screen_cap_test::LowCapRefusal(c.width, c.height))) << trace.traced;
    // Nothing was made for it, the screen before is gone, and the size is not announced.
    EXPECT_EQ(window->GetLargeBitmap(), nullptr);
    EXPECT_EQ(window->GetSmallBitmap(), nullptr);
    EXPECT_TRUE(f.handler.GetScreenRefused());
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
    EXPECT_EQ(app.Find(kx_rc_session_event::kHostScreenSize), nullptr);
    // The session goes on: a header that fits brings the screen back.
    EXPECT_EQ(f.session.GetStatus(), 9u);
    record = CapScreenHeader(800, 600);
    Append(record, CapScreenRectangle());
    EXPECT_EQ(f.Walk(record), 0u);
    EXPECT_EQ(window->GetWidth(), 800u);
    EXPECT_FALSE(f.handler.GetScreenRefused());
    EXPECT_EQ(app.reported.size(), 1u);
  }
}

TEST(RcHostParser, TextCellsArePaintedInTheirAttributesColours) {
  ParserFixture f(true);
  f.Parse({4, 3, 0});
  // Cell 81 (column 1, row 1) gets a white-on-red attribute and a blank.
  Bytes attribute;
  AddRun(attribute, 0, 0, {0x4F});
  f.Parse(TextCommand(5, 2 * 81, attribute));
  Bytes blank;
  AddRun(blank, 0, 0, {1, ' '});
  f.Parse(TextCommand(13, 2 * 81, blank));
  KxWindow* window = f.session.GetWindow();
  int cw = 0, ch = 0;
  window->GetTextCellSize(&cw, &ch);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, window->GetLargeBitmap());
  // The middle of the blank cell shows its background; a cell never written shows none.
  EXPECT_EQ(GetPixel(dc, cw + cw / 2, ch + ch / 2) & 0xFFFFFF, 0x0000D0u);
  EXPECT_NE(GetPixel(dc, 5 * cw + cw / 2, 5 * ch + ch / 2) & 0xFFFFFF, 0x0000D0u);
  SelectObject(dc, old);
  DeleteDC(dc);
}

// ---- chat ----

TEST(RcHostParser, AChatMessageReachesTheApplicationAsItsRecord) {
  auto message = [](const std::string& text) {
    Bytes c{75, static_cast<BYTE>(text.size()), 1, 2, 3, 4};
    KxAppendLe16(c, 0x1111);
    KxAppendLe16(c, 0x2222);
    c.insert(c.end(), {5, 6, 7, 8});
    KxAppendLe32(c, 0x33333333);
    KxAppendLe32(c, 0x44444444);
    std::string face = "Courier";
    face.resize(32, '\0');
    c.insert(c.end(), face.begin(), face.end());
    c.insert(c.end(), text.begin(), text.end());
    return c;
  };
  struct Case {
    const char* what;
    std::string text;
    bool marked;
  };
  const Case cases[] = {{"a message", "hello there", false},
                        {"a marked message", "hi", true},
                        {"the longest", std::string(255, 'w'), false}};
  for (const Case& c : cases) {
    PostApp app;
    ParserFixture f;
    if (c.marked) f.handler.SetHostLists(0, 1u << 11, 0);
    Bytes command = message(c.text);
    command.push_back(0);  // the walk's next byte
    EXPECT_EQ(f.handler.OnParseCommandFromServer(&f.session, command.data(),
                                                 static_cast<DWORD>(command.size())),
              54 + c.text.size())
        << c.what;
    ASSERT_EQ(app.posted.size(), 1u) << c.what;
    const KxEvent* e = app.posted[0].get();
    EXPECT_EQ(e->code, kx_rc_event::kChatMessage);
    EXPECT_EQ(e->Param4Object(), &f.session);
    const auto* r = static_cast<const KxChatMessageRecord*>(e->data);
    // The record is packed: its fields are read by value.
    const DWORD textLength = r->textLength;
    const WORD firstValue = r->values[0];
    const DWORD secondSize = r->sizes[1];
    EXPECT_EQ(textLength, c.text.size());
    EXPECT_EQ(firstValue, 0x1111);
    EXPECT_EQ(secondSize, 0x44444444u);
    EXPECT_STREQ(r->faceName, "Courier");
    EXPECT_EQ(Bytes(r->colours, r->colours + 4), (Bytes{BYTE(c.marked ? 0xFE : 5), 6, 7, 8})) << c.what;
    EXPECT_EQ(std::string(r->text, textLength), c.text) << c.what;
  }
  // An empty message needs more than its 54 bytes, and uses 54.
  PostApp app;
  ParserFixture f;
  const Bytes empty = message("");
  EXPECT_EQ(f.Parse(empty), kIncomplete);
  Bytes followed = empty;
  followed.push_back(0);
  EXPECT_EQ(f.Parse(followed), 54u);
}

// ---- drawing commands ----

// Deflates records (a 16-bit length and the bytes each) with sync flushes after the
// given cut points, as the Host sends them in pieces.
std::vector<Bytes> Deflated(const Bytes& stream, const std::vector<std::size_t>& cuts) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 6), Z_OK);
  std::vector<Bytes> pieces;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (std::size_t end : ends) {
    Bytes out(stream.size() + 1024);
    z.next_in = const_cast<BYTE*>(stream.data() + from);
    z.avail_in = static_cast<uInt>(end - from);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - z.avail_out);
    pieces.push_back(out);
    from = end;
  }
  deflateEnd(&z);
  return pieces;
}

TEST(RcHostParser, DeflatedDrawingCommandsReachTheClientWholeAndInOrder) {
  std::vector<Bytes> records;
  Bytes stream;
  for (int i = 0; i < 40; ++i) {
    Bytes r(static_cast<std::size_t>(1 + (i * 37) % 300));
    for (std::size_t j = 0; j < r.size(); ++j) r[j] = static_cast<BYTE>(i + j);
    KxAppendLe16(stream, static_cast<DWORD>(r.size()));
    stream.insert(stream.end(), r.begin(), r.end());
    records.push_back(r);
  }
  // Cut in the middle of records and of a length field.
  const std::vector<Bytes> pieces = Deflated(stream, {5, 1001, 1002, 3333});
  ParserFixture f;
  std::vector<Bytes> got;
  f.handler.SetDrawingClient([&](const BYTE* r, DWORD n) { got.emplace_back(r, r + n); });
  ASSERT_EQ(f.Parse({25, 2}), 2u);
  ASSERT_TRUE(f.handler.DrawingStreamInUse());
  for (const Bytes& piece : pieces) {
    Bytes command{61};
    KxAppendLe16(command, static_cast<DWORD>(piece.size()));
    command.insert(command.end(), piece.begin(), piece.end());
    EXPECT_EQ(f.Parse(command), command.size());
  }
  EXPECT_EQ(got, records);
  EXPECT_EQ(f.handler.GetDrawingPending(), 0u);
  // A zero length where a record starts drops all output that waits; what comes in the
  // next command is read again.
  Bytes reset;
  KxAppendLe16(reset, 2);
  reset.insert(reset.end(), {5, 5});
  KxAppendLe16(reset, 0);
  KxAppendLe16(reset, 2);
  reset.insert(reset.end(), {9, 9});
  KxAppendLe16(reset, 2);
  reset.insert(reset.end(), {7, 7});
  got.clear();
  // A new deflate stream goes to a handler whose inflate stream is new too.
  ParserFixture g;
  g.handler.SetDrawingClient([&](const BYTE* r, DWORD n) { got.emplace_back(r, r + n); });
  g.Parse({25, 2});
  for (const Bytes& piece : Deflated(reset, {10})) {
    Bytes command{61};
    KxAppendLe16(command, static_cast<DWORD>(piece.size()));
    command.insert(command.end(), piece.begin(), piece.end());
    EXPECT_EQ(g.Parse(command), command.size());
  }
  EXPECT_EQ(got, (std::vector<Bytes>{{5, 5}, {7, 7}}));
  // Leaving the mode closes the stream.
  EXPECT_EQ(g.Parse({25, 1}), 2u);
  EXPECT_FALSE(g.handler.DrawingStreamInUse());
}

TEST(RcHostParser, PlainDrawingCommandsGoToTheClientAsTheyCame) {
  ParserFixture f;
  std::vector<Bytes> got;
  f.handler.SetDrawingClient([&](const BYTE* r, DWORD n) { got.emplace_back(r, r + n); });
  const Bytes command{60, 3, 0, 7, 8, 9};
  EXPECT_EQ(f.Parse(command), 6u);
  EXPECT_EQ(got, (std::vector<Bytes>{{7, 8, 9}}));
  EXPECT_EQ(f.handler.OnParseCommandFromServer(&f.session, command.data(), 5), kIncomplete);
  EXPECT_EQ(got.size(), 1u);
}

// ---- the console's start parameters ----

TEST(RcHostParser, TheHostsSystemIsNamedByTypePlatformAndVersion) {
  struct Case {
    DWORD type, flags, version;
    std::u16string text;
  };
  const Case cases[] = {
      {2, 0x10, 0x501, u"Microsoft Windows XP"},
      {5, 0x10 | 0x1000 | 0x2000, 0xA00, u"Microsoft Windows 10 (Console)"},
      {2, 0x10 | 0x1000, 0x603, u"Microsoft Windows 8.1 (Terminal)"},
      {2, 0x10, 0x999, u"Microsoft Windows NT platform"},
      {2, 0x8, 0x45A, u"Microsoft Windows Me"},
      {2, 0x8, 0x123, u"Microsoft Windows 9x"},
      {2, 0x4, 0, u"Microsoft Windows 3.1"},
      {2, 0, 0x601, u"Microsoft Windows "},
      {4, 0x10, 0x501, u"Microsoft Windows CE"},
      {9, 0, 0, u"Apple Macintosh"},
      {11, 0, 0, u"Apple iOS"},
      {12, 0, 0, u"Android"},
      {7, 0x10, 0x501, u"Unknown"},
  };
  for (const Case& c : cases) {
    ParserFixture f;
    f.handler.SetHostSystem(c.type, c.flags, c.version);
    EXPECT_EQ(f.handler.HostSystemText(), c.text) << c.type << "/" << c.flags << "/" << c.version;
  }
}

TEST(RcHostParser, TheConsolesStartParametersHoldTheirFieldsBounded) {
  ParserFixture f;
  f.handler.SetHostSystem(2, 0x10 | 0x1000 | 0x2000, 0x601);
  const std::u16string longName(50, u'n');
  Bytes out(KxHandlerSessionClientRc::kRmStartParametersBytes + 16, 0xEE);
  f.handler.BuildRemoteManagementStartParameters(u"alice", longName.c_str(), 256, out.data());
  auto wide = [&](std::size_t at, std::size_t units) {
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
      const char16_t c = static_cast<char16_t>(out[at + 2 * i] | (out[at + 2 * i + 1] << 8));
      if (c == 0) return text;
      text.push_back(c);
    }
    ADD_FAILURE() << "no terminator in the field at " << at;
    return text;
  };
  auto u32 = [&](std::size_t at) {
    return DWORD{out[at]} | DWORD{out[at + 1]} << 8 | DWORD{out[at + 2]} << 16 | DWORD{out[at + 3]} << 24;
  };
  EXPECT_EQ(u32(0), 582u);
  EXPECT_EQ(wide(102, 33), u"alice");
  EXPECT_EQ(wide(168, 33), longName.substr(0, 32));
  EXPECT_EQ(wide(238, 65), u"Microsoft Windows 7 (Console)");
  EXPECT_EQ(u32(368), 256u);
  EXPECT_EQ(u32(372), 3u);
  EXPECT_EQ(u32(234), f.session.GetEncryptionType());
  EXPECT_EQ(out[4 + 32], 0) << "the host name keeps its terminator";
  EXPECT_EQ(wide(458, 31), u"");
  EXPECT_EQ(wide(520, 31), u"");
  // Nothing is written past the record.
  EXPECT_EQ(Bytes(out.begin() + 582, out.end()), Bytes(16, 0xEE));
}

}  // namespace
}  // namespace pgr::rc_test
