// The test Host's clipboard and chat checks on their own: the format stream both ways,
// a Guest's send taken apart (and its faults found), the Host's commands, and the chat line
// rules.

#include <gtest/gtest.h>

#include <random>

#include "clipboard_host.h"
#include "lib/base/kx_codec.h"

namespace {

using namespace pgr_testhost;
using namespace pgr_testhost::clip;

TEST(TestHostClipboard, StreamRoundTripsAndRefusesCutEntries) {
  std::mt19937 random(23);
  for (int round = 0; round < 200; ++round) {
    std::vector<Entry> entries;
    for (int i = 0, n = static_cast<int>(random() % 5); i < n; ++i) {
      Entry e;
      if (random() % 2) e.name = std::string(1 + random() % 30, static_cast<char>('A' + random() % 26));
      else e.number = static_cast<std::uint16_t>(random());
      e.data.resize(random() % 500);
      for (auto& b : e.data) b = static_cast<std::uint8_t>(random());
      entries.push_back(e);
    }
    const Bytes stream = WriteStream(entries);
    std::vector<Entry> back;
    std::string why;
    ASSERT_TRUE(ParseStream(stream, &back, &why)) << why;
    EXPECT_EQ(back, entries);
    if (!stream.empty()) {
      const Bytes cut(stream.begin(), stream.end() - 1);
      EXPECT_FALSE(ParseStream(cut, &back, &why));
    }
  }
}

// An unasked push: a stream of the size asked (its header at least) holding one text
// entry, whose chunks fit a record of the Guest's largest receive size whichever packer.
TEST(TestHostClipboard, PushedClipboardsHaveTheAskedSizeAndFitTheGuestsRecords) {
  constexpr std::size_t kGuestRecordMax = 42000;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{20001}, std::size_t{4} << 20}) {
    const Bytes stream = PushStream(size, 5);
    EXPECT_EQ(stream.size(), std::max<std::size_t>(size, 7)) << size;
    std::vector<Entry> entries;
    std::string why;
    ASSERT_TRUE(ParseStream(stream, &entries, &why)) << size << ": " << why;
    ASSERT_EQ(entries.size(), 1u) << size;
    EXPECT_EQ(entries[0].number, 1) << size;
    EXPECT_EQ(PushStream(size, 5), stream) << "the same seed gives the same clipboard";
    for (const int method : {0, 1}) {
      const std::vector<Bytes> commands = HostClipboardCommands(stream, method, kHostChunkMax);
      ASSERT_GE(commands.size(), 3u);
      for (const Bytes& c : commands) {
        ASSERT_GE(c.size(), 4u);
        EXPECT_EQ(c.size(), 4u + (c[2] | (c[3] << 8))) << size << " method " << method;
        EXPECT_LT(c.size(), kGuestRecordMax) << size << " method " << method;
      }
    }
  }
}

Bytes GuestChunk(KxCompressState& state, std::uint8_t code, const Bytes& plain) {
  Bytes middle(65535), packed(65535);
  std::uint16_t m = 0, p = 0;
  EXPECT_TRUE(KxCompress(nullptr, 2, middle.data(), &m, 65535, plain.data(), static_cast<std::uint16_t>(plain.size())));
  EXPECT_TRUE(KxCompress(&state, 7, packed.data(), &p, 65535, middle.data(), m));
  Bytes out{0x40, code, static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8)};
  out.insert(out.end(), packed.begin(), packed.begin() + p);
  return out;
}

TEST(TestHostClipboard, GuestSendsAreCheckedChunkByChunk) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint8_t, std::size_t>> chunks;  // code, plain size
    bool last;
    bool ok;
  } cases[] = {
      {"three chunks", {{0, 3200}, {3, 3200}, {3, 600}}, true, true},
      {"a chunk above 3200 bytes", {{0, 3201}}, true, false},
      {"a first chunk coded 3", {{3, 100}}, true, false},
      {"a later chunk coded 0", {{0, 100}, {0, 100}}, true, false},
  };
  for (const Case& c : cases) {
    KxCompressState state{};
    KxCompressInitState(&state);
    GuestSend send;
    Bytes all;
    bool ok = true;
    std::string why;
    for (const auto& [code, size] : c.chunks) {
      Bytes plain(size);
      for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
      all.insert(all.end(), plain.begin(), plain.end());
      const Bytes command = GuestChunk(state, code, plain);
      ok = ok && send.Feed(command.data(), command.size(), &why);
    }
    const Bytes last{0x40, 4, 0, 0};
    if (ok) ok = send.Feed(last.data(), last.size(), &why);
    EXPECT_EQ(ok, c.ok) << c.what << ": " << why;
    if (c.ok) {
      EXPECT_TRUE(send.done());
      EXPECT_EQ(send.stream(), all);
      EXPECT_FALSE(send.Feed(last.data(), last.size(), &why)) << "nothing after the last data";
    }
  }
}

TEST(TestHostClipboard, ChatLineRules) {
  const std::string header = "Guest>\n";
  const std::string h = header;
  struct Case {
    const char* what;
    std::string text;
    bool last;
    bool ok;
  } cases[] = {
      {"the last line", h + "hello\n", true, true},
      {"no header", "hello\n", true, false},
      {"no line feed", h + "hello", true, false},
      {"full line", h + std::string(250 - 2 * 7, 'x') + "...\n", false, true},
      {"too long", h + std::string(250 - 2 * 7 + 4, 'x') + "...\n", false, false},
      {"cut after a space past 200", h + std::string(200, 'x') + " ...\n", false, true},
      {"closed early without a space", h + std::string(200, 'x') + "...\n", false, false},
      {"closed without dots", h + std::string(236, 'x') + "\n", false, false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(CheckChatLine(header, c.text, c.last, &why), c.ok) << c.what << ": " << why;
  }
}

// A chat command as the Guest lays it out: 'J', N, three zero bytes, the kind, the 48-byte
// font, then N text bytes ending in 0.
Bytes ChatCommand(const std::string& text, std::uint8_t kind, const std::uint8_t font[48]) {
  Bytes c{'J', static_cast<std::uint8_t>(text.size() + 1), 0, 0, 0, kind};
  c.insert(c.end(), font, font + 48);
  c.insert(c.end(), text.begin(), text.end());
  c.push_back(0);
  return c;
}

// A font with every numeric field drawn from `random`; the face is the caller's.
ChatFont RandomChatFontFields(std::mt19937& random) {
  ChatFont f;
  f.height = static_cast<std::int16_t>(random());
  f.weight = static_cast<std::uint16_t>(random());
  f.charset = static_cast<std::uint8_t>(random());
  f.effects = static_cast<std::uint8_t>(random());
  f.underline = static_cast<std::uint8_t>(random());
  f.fg = static_cast<std::uint32_t>(random());
  f.bg = static_cast<std::uint32_t>(random());
  return f;
}

TEST(TestHostClipboard, ChatFontsAreReadFieldByFieldAndWrittenAsScriptsGiveThem) {
  // The script form reads back what it wrote, over generated fonts.
  std::mt19937 random(41);
  for (int round = 0; round < 300; ++round) {
    ChatFont f = RandomChatFontFields(random);
    for (std::size_t i = 0, n = random() % 32; i < n; ++i) f.face += " AZaz09-,"[random() % 9];
    ChatFont back;
    std::string why;
    ASSERT_TRUE(ParseChatFont(DescribeChatFont(f), &back, &why)) << DescribeChatFont(f) << ": " << why;
    EXPECT_EQ(back, f) << DescribeChatFont(f);
  }

  // Every field where the layout puts it, the face up to its terminator.
  const std::uint8_t bytes[48] = {0xF0, 0xFF, 0xBC, 0x02, 238, 3, 1, 0, 0xFF, 0, 0, 0, 0xEE, 0xDD, 0xCC, 0,
                                  'C',  'o',  'u',  'r',  'i', 'e', 'r', ' ', 'N', 'e', 'w'};
  ChatLine line;
  std::string why;
  const Bytes command = ChatCommand("Tester>\nhi\n", 0, bytes);
  ASSERT_TRUE(ReadChat(command.data(), command.size(), &line, &why)) << why;
  EXPECT_EQ(DescribeChatFont(line.font), "-16,700,238,3,1,0x0000FF,0xCCDDEE,Courier_New");
  EXPECT_FALSE(line.defaultFont);
  EXPECT_EQ(line.text, "Tester>\nhi\n");

  // The default font, and what spoils it.
  struct Case {
    const char* what;
    int at;
    std::uint8_t value;
    bool isDefault;
  } cases[] = {
      {"as sent", -1, 0, true},
      {"another weight", 2, 51, false},
      {"the reserved byte set", 7, 1, false},
      {"bytes after the face's terminator", 47, 'x', false},
  };
  for (const Case& c : cases) {
    std::uint8_t font[48] = {15, 0, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 'M', 'S', ' ', 'S', 'a', 'n',
                             's', ' ', 'S', 'e', 'r', 'i', 'f'};
    if (c.at >= 0) font[c.at] = c.value;
    const Bytes chat = ChatCommand("x\n", 0, font);
    ASSERT_TRUE(ReadChat(chat.data(), chat.size(), &line, &why)) << c.what;
    EXPECT_EQ(line.defaultFont, c.isDefault) << c.what;
  }

  // Script forms that are not a font.
  for (const char* bad : {"1,2,3,4,5,6,7", "1,2,x,4,5,6,7,Arial", "1,2,3,4,5,6,,Arial",
                          "1,2,3,4,5,6,7,0123456789012345678901234567890123"}) {
    ChatFont f;
    EXPECT_FALSE(ParseChatFont(bad, &f, &why)) << bad;
  }
}

// The Host's chat message written and read back over generated texts and fonts: the
// layout is the Guest's 'J' under code 75.
TEST(TestHostClipboard, HostChatMessagesRoundTrip) {
  std::mt19937 random(20261230);
  for (int round = 0; round < 300; ++round) {
    ChatFont f = RandomChatFontFields(random);
    f.face.assign(random() % 32, 'a' + static_cast<char>(random() % 26));
    std::string text(random() % 300, '\0');
    for (char& c : text) c = static_cast<char>(1 + random() % 255);  // no terminator inside
    const std::uint8_t kind = static_cast<std::uint8_t>(random() % 3);
    const Bytes command = WriteHostChat(text, kind, f);
    ChatLine line;
    std::string why;
    ASSERT_TRUE(ReadChatCommand(kHostChatCode, command.data(), command.size(), &line, &why)) << why;
    EXPECT_EQ(line.text, text.substr(0, 254));
    EXPECT_EQ(line.kind, kind);
    EXPECT_EQ(line.font, f);
    EXPECT_FALSE(ReadChat(command.data(), command.size(), &line, &why)) << "not a Guest's command";
  }
}

TEST(TestHostClipboard, ScriptChatTextsTakeBlanksAndLineFeeds) {
  EXPECT_EQ(ScriptChatText("HOSTUSER\\nhello_there"), "HOSTUSER\nhello there");
  EXPECT_EQ(ScriptChatText("a\\b\\"), "a\\b\\");
  EXPECT_EQ(ScriptChatText(""), "");
}

// The chat steps on a call of the test's: `send chat` goes as one Host command, and
// `expect chat name=*` takes the name the first line carries and holds every line to it.
TEST(TestHostClipboard, ChatStepsSendTheHostsMessageAndLearnTheGuestsName) {
  const ChatFont font = DefaultChatFont();
  const Bytes fontBytes = [&] {
    const Bytes c = WriteHostChat("", 0, font);
    return Bytes(c.begin() + 6, c.begin() + 54);
  }();
  std::vector<Bytes> incoming, sent;
  StepIo io;
  io.receive = [&](Bytes* record, std::uint32_t) -> std::uint8_t {
    if (incoming.empty()) return 1;
    *record = incoming.front();
    incoming.erase(incoming.begin());
    return 0;
  };
  io.send = [&](const Bytes& record) -> std::uint8_t {
    sent.push_back(record);
    return 0;
  };
  Step send;
  send.verb = "send";
  send.object = "chat";
  send.fields = {{"text", "HOST\\nhi_there"}, {"kind", "0"}};
  std::string detail;
  ASSERT_TRUE(RunStep(send, io, &detail)) << detail;
  ASSERT_EQ(sent.size(), 1u);
  Bytes expected = WriteHostChat("HOST\nhi there", 0, font);
  expected.push_back(0);
  EXPECT_EQ(sent[0], expected);

  Step expect;
  expect.verb = "expect";
  expect.object = "chat";
  expect.fields = {{"name", "*"}, {"lines", "2"}};
  auto record = [&](const std::string& text) {
    Bytes r = ChatCommand(text, 0, fontBytes.data());
    r.push_back(0);
    return r;
  };
  // A line followed by more is full (250 bytes counting the header twice) and ends "...".
  const std::string full = "Op er>\n" + std::string(237, 'x') + "...\n";
  incoming = {record(full), record("Op er>\nsecond\n")};
  ASSERT_TRUE(RunStep(expect, io, &detail)) << detail;
  EXPECT_EQ(detail, "2 lines under \"Op er>\"");
  incoming = {record(full), record("Other>\nsecond\n")};
  EXPECT_FALSE(RunStep(expect, io, &detail));
  incoming = {record("no name at all\n")};
  EXPECT_FALSE(RunStep(expect, io, &detail));
  // Typing notices are the name alone.
  expect.fields = {{"name", "*"}, {"lines", "2"}, {"kind", "1"}};
  auto notice = [&](const std::string& text) {
    Bytes r = ChatCommand(text, 1, fontBytes.data());
    r.push_back(0);
    return r;
  };
  incoming = {notice("Op er"), notice("Op er")};
  ASSERT_TRUE(RunStep(expect, io, &detail)) << detail;
  EXPECT_EQ(detail, "2 lines under \"Op er\"");
  incoming = {notice("Op er"), notice("Other")};
  EXPECT_FALSE(RunStep(expect, io, &detail));
}

}  // namespace
