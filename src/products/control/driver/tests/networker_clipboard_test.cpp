// The driver's clipboard and chat without an engine: chat lines as the Host's chat takes
// them, when the Host's clipboard notice is acted on (focus, the Guest's own send 20 s
// before, on a clock the test sets), what the engine's clipboard events raise, and which
// received formats reach the local clipboard.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/remotecontrol/clipboard/clipboard_store.h"
#include "platform/ui/clipboard_mime.h"
#include "platform/ui/message.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

namespace {

using QRavix::X::Networker;

std::string Ascii(char32_t c) { return std::string(1, static_cast<char>(c)); }
std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// What every cut must keep: the header at each line's start, a line feed at each end,
// "..." at every closed line's end, the message whole and in order, and the bytes of a
// closed line (with the header once more) just reaching the limit, cut after a space
// past 200 bytes when there was one.
void CheckLines(const std::vector<std::string>& lines, const std::string& header, const std::u16string& message,
                bool utf8) {
  const std::string head = header.substr(0, 100);
  std::string joined, expected;
  for (const char16_t c : message) expected += utf8 ? Utf8(c) : Ascii(c);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_EQ(line.rfind(head, 0), 0u) << i;
    ASSERT_EQ(line.back(), '\n') << i;
    const bool last = i + 1 == lines.size();
    std::string body = line.substr(head.size(), line.size() - head.size() - 1);
    if (!last) {
      ASSERT_GE(body.size(), 3u);
      EXPECT_EQ(body.substr(body.size() - 3), "...") << i;
      body.resize(body.size() - 3);
      const std::size_t bytes = head.size() + body.size();
      EXPECT_LE(bytes + head.size(), 250u + 3) << i;  // one character may pass the limit
      const std::size_t lastSpace = (head + body).find_last_of(' ');
      if (bytes + head.size() < 250) {
        // Cut early: right after a space that lies past 200 bytes.
        EXPECT_EQ(lastSpace, bytes - 1) << i;
        EXPECT_GT(bytes, 200u) << i;
      }
    }
    joined += body;
  }
  EXPECT_EQ(joined, expected);
}

TEST(ChatLines, AreCutAsTheHostsChatTakesThem) {
  std::u16string words;
  for (int i = 0; i < 100; ++i) words += u"words ";
  struct Case {
    const char* what;
    std::string header;
    std::u16string message;
    bool utf8;
    std::size_t lines;
  } cases[] = {
      {"short", "Guest>\n", u"hello", false, 1},
      {"600 characters under a 7-byte header", "Guest>\n", words, false, 3},
      {"one long word: cut where the limit falls", "G>\n", std::u16string(600, u'x'), false, 3},
      {"two-byte characters", "Guest>\n", std::u16string(300, u'\u00E9'), true, 3},
      {"three-byte characters with spaces", "Guest>\n", std::u16string(20, u'\u4E2D') + u" " + std::u16string(90, u'\u4E2D'), true, 2},
      {"a header above 100 bytes is cut to 100", std::string(130, 'n') + ">\n", std::u16string(100, u'y'), false, 2},
      {"kind 2: the name alone", "Guest", u"abc", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lines = Networker::CutChatLines(c.header, c.message, [&](char32_t ch) {
      return c.utf8 ? Utf8(ch) : Ascii(ch);
    });
    EXPECT_EQ(lines.size(), c.lines);
    CheckLines(lines, c.header, c.message, c.utf8);
  }
}

TEST(ChatLines, KeepEveryMessageWholeOverGeneratedMessages) {
  std::mt19937 random(17);
  for (int round = 0; round < 300; ++round) {
    std::u16string message;
    const std::size_t n = 1 + random() % 2000;
    for (std::size_t i = 0; i < n; ++i) {
      static const char16_t kUnits[] = u"abc  .\u00E9\u4E2D";
      message.push_back(kUnits[random() % 8]);
    }
    const std::string header = std::string(random() % 120, 'h') + ">\n";
    const auto lines = Networker::CutChatLines(header, message, Utf8);
    CheckLines(lines, header, message, true);
    if (HasFatalFailure() || HasFailure()) {
      ADD_FAILURE() << "round " << round;
      return;
    }
  }
}

class DriverClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control_.CreateTaskWindow());
    N().clipboardClock = [this] { return now_; };
    control_.clipboardMode = 2;
    control_.clipboardMaxSize = 300000;
  }
  void TearDown() override { control_.DestroyTaskWindow(); }

  Networker& N() { return control_.GetNetworker(); }
  // The raised events since the last call, "name v1 v2 ...".
  std::vector<std::string> Raised() {
    for (int round = 0; round < 5; ++round) pgr::ui::PumpMessages();
    std::vector<std::string> out;
    const auto all = control_.RaisedEvents();
    for (std::size_t i = raisedSeen_; i < all.size(); ++i) {
      std::string line = all[i].name;
      for (const auto v : all[i].values) line += " " + std::to_string(v);
      out.push_back(line);
    }
    raisedSeen_ = all.size();
    return out;
  }
  std::vector<BYTE> Notice(DWORD flags, WORD sizeKb) {
    std::vector<BYTE> r(27, 0);
    r[0] = 74;
    r[5] = static_cast<BYTE>(flags);
    r[17] = 9;
    r[21] = 3;
    r[25] = static_cast<BYTE>(sizeKb);
    r[26] = static_cast<BYTE>(sizeKb >> 8);
    return r;
  }

  CQRavixCtrl control_;
  DWORD now_ = 100000;
  std::size_t raisedSeen_ = 0;
};

TEST_F(DriverClipboard, TheHostsNoticeIsFetchedOnlyWithTheFocusAndNotRightAfterOwnSend) {
  struct Case {
    const char* what;
    bool focus;
    long sentAgoMs;  // -1: no send yet
    DWORD flags;
    LONG mode;
    bool fetched;
  } cases[] = {
      {"focus, nothing sent", true, -1, 0x88, 2, true},
      {"no focus", false, -1, 0x88, 2, false},
      {"own send 19999 ms ago", true, 19999, 0x88, 2, false},
      {"own send 20000 ms ago", true, 20000, 0x88, 2, true},
      {"no clipboard flag", true, -1, 0x08, 2, false},
      {"clipboard off", true, -1, 0x88, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    N().ClipboardConnectionReset();
    N().m_ClipSent.store(c.sentAgoMs >= 0);
    N().m_ClipLastSendTick.store(now_ - static_cast<DWORD>(c.sentAgoMs < 0 ? 0 : c.sentAgoMs));
    control_.hasFocus = c.focus;
    control_.clipboardMode = c.mode;
    const auto record = Notice(c.flags, 7);
    N().OnHostMultiGuestRecord(record.data(), static_cast<DWORD>(record.size()));
    // An automatic request records the Host's size before anything else.
    EXPECT_EQ(N().m_ClipboardState[Networker::kClipHostSize], c.fetched ? 7u * 1024 : 0u);
    EXPECT_EQ(Raised(), (std::vector<std::string>{"OnHostMultiGuestInfo " + std::to_string(c.flags) + " 3 9"}));
  }
  // A record shorter than 26 bytes is not read at all.
  const auto record = Notice(0x88, 7);
  N().OnHostMultiGuestRecord(record.data(), 25);
  EXPECT_TRUE(Raised().empty());
}

TEST_F(DriverClipboard, RequestsOutsideRemoteControl) {
  control_.clipboardMode = 0;
  EXPECT_EQ(N().ClipboardSendRequest(false), 0u);
  EXPECT_EQ(N().ClipboardReceiveRequest(false, 0), 0u);
  EXPECT_EQ(N().ClipboardCancelRequest(), 0u);
  control_.clipboardMode = 1;
  EXPECT_EQ(N().ClipboardSendRequest(false), static_cast<DWORD>(QRavix::QGA_ERR_NO_SESSION));
  EXPECT_EQ(N().ClipboardReceiveRequest(true, 0), 0u) << "an automatic receive without a size";
  EXPECT_EQ(N().ClipboardReceiveRequest(false, 0), static_cast<DWORD>(QRavix::QGA_ERR_NO_SESSION));
  EXPECT_EQ(N().ClipboardCancelRequest(), static_cast<DWORD>(QRavix::QGA_ERR_NO_SESSION));
  EXPECT_FALSE(control_.SetClipboardMode(3));
  EXPECT_TRUE(control_.SetClipboardMode(0));
  EXPECT_EQ(control_.clipboardMode, 0);
}

TEST_F(DriverClipboard, EngineEventsEndTheTransferAndRateLimitProgress) {
  N().m_ClipboardState[Networker::kClipState] = Networker::kClipReceiving;
  N().OnClipboardProgress(0, 5000);
  now_ += 300;
  N().OnClipboardProgress(1000, 0);
  now_ += 401;
  N().OnClipboardProgress(2000, 0);
  EXPECT_EQ(Raised(), (std::vector<std::string>{"OnClipboardTransfer 1 0 5000", "OnClipboardTransfer 1 2000 5000"}));
  N().OnClipboardFailed(2);
  EXPECT_EQ(N().m_ClipboardState[Networker::kClipState], 0u);
  N().m_ClipboardState[Networker::kClipState] = Networker::kClipReceiving;
  N().OnClipboardEmpty();
  EXPECT_EQ(N().m_ClipboardState[Networker::kClipState], 0u);
  N().m_ClipboardState[Networker::kClipState] = Networker::kClipSending;
  N().ClipboardFinalEvents();
  N().ClipboardFinalEvents();
  EXPECT_EQ(Raised(), (std::vector<std::string>{"OnClipboardTransferFailed 2", "OnClipboardTransferEnd 0",
                                                "OnClipboardTransferEnd 0"}));
}

TEST_F(DriverClipboard, OnlyAnAskedClipboardIsPutAndOnlyTheTablesFormats) {
  auto received = [] {
    auto store = std::make_unique<KxClipboardStore>();
    store->Add({0, "FileNameW"}, {'C', ':', '\\', 'x', 0});
    store->Add({15, ""}, {20, 0, 0, 0});
    store->Add({13, ""}, {'h', 0, 'i', 0, 0, 0});
    store->Add({0, "Rich Text Format"}, {'{', '}'});
    return store;
  };
  ASSERT_TRUE(pgr::ui::WriteClipboardItems({{CF_UNICODETEXT, "", {'o', 0, 'l', 0, 'd', 0, 0, 0}}}, nullptr));
  // Not asked for (idle): nothing changes.
  N().OnClipboardData(received());
  EXPECT_TRUE(Raised().empty());
  std::vector<pgr::ui::ClipboardItem> items;
  ASSERT_TRUE(pgr::ui::ReadClipboardItems(&items));
  EXPECT_EQ(items.front().bytes, (std::vector<std::uint8_t>{'o', 0, 'l', 0, 'd', 0, 0, 0}));
  // Asked for: the text and the RTF arrive, the file name and the file list do not.
  N().m_ClipboardState[Networker::kClipState] = Networker::kClipReceiving;
  N().OnClipboardData(received());
  EXPECT_EQ(Raised(), (std::vector<std::string>{"OnClipboardTransferEnd 1"}));
  EXPECT_EQ(N().m_ClipboardState[Networker::kClipState], 0u);
  ASSERT_TRUE(pgr::ui::ReadClipboardItems(&items));
  std::vector<std::string> kinds;
  for (const auto& item : items) kinds.push_back(item.name.empty() ? std::to_string(item.format) : item.name);
  EXPECT_EQ(kinds, (std::vector<std::string>{"13", "Rich Text Format", "1"}));
  EXPECT_EQ(items[0].bytes, (std::vector<std::uint8_t>{'h', 0, 'i', 0, 0, 0}));
}

}  // namespace
