// The chat window against a control of the test's: what the history shows of each chat
// event, the typing line on a clock of the test's, what the input sends (Enter, Ctrl+Enter,
// typing notices), pictures only from the picture folder, the font, the save, the ways the
// window goes, and its texts in two languages.

#include "products/control/ui/chat_window.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTextEdit>
#include <QtTest/QTest>

#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/sys/codepage.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/focus.h"
#include "platform/ui/fontdlg.h"
#include "platform/ui/message.h"
#include "platform/ui/richedit_picture.h"
#include "platform/ui/richedit_types.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_objects.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/string_table.h"
#include "products/control/ui/tests/builtin_ui_fake.h"
#include "support/test_env.h"
#include "support/ui_screens.h"

namespace QRavix::UI {
namespace {

namespace fs = std::filesystem;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ModalAnswerer;

// Asks for the length first and adds one unit for the terminating null. The number of units really
// copied then sets the final size, so an empty control gives an empty string with no null at its
// end.
std::u16string ChatItemText(HWND window, int id) {
  const HWND item = GetDlgItem(window, id);
  const int length = GetWindowTextLengthW(item);
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const int got = GetWindowTextW(item, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got));
  return text;
}

// The buffer starts zeroed, so a call that copies nothing gives an empty string. A caption of more
// than 255 units would come back cut.
std::u16string ChatCaption(HWND window) {
  WCHAR text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

// The history's format over [from, to).
CHARFORMAT2W ChatFormatAt(HWND window, LONG from, LONG to) {
  // Moves the history's selection to the range, since SCF_SELECTION reports on the selected text.
  // Offsets count a line break as one position, although History() returns it as two characters,
  // \r\n.
  const HWND history = GetDlgItem(window, IDC_CHAT_HISTORY);
  CHARRANGE range{from, to};
  SendMessageW(history, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
  CHARFORMAT2W format{};
  // The size tells the control which version of the structure it is to fill, so it must be set
  // before the message goes out.
  format.cbSize = sizeof format;
  SendMessageW(history, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  return format;
}

// A failed assertion here marks the test as failed but only returns from this helper; the calling
// test runs on.
void ChatSaveBmp(const fs::path& file, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "BMP"));
}

// Colours are COLORREF values, with red in the lowest byte: 0x0000FF is red. A height of 0 makes
// the record that the typing line test uses as "no font".
ChatFontRecord ChatFontOf(COLORREF colour, std::int16_t height = -16) {
  ChatFontRecord font;
  font.height = height;
  font.weight = 400;
  font.fgColor = colour;
  font.bgColor = 0xFFFFFF;
  std::snprintf(font.faceName, sizeof font.faceName, "%s", "Arial");
  return font;
}

// Fixture that joins a fake control, the built-in interface and one chat window. Tests push events
// in through fake_.Root() and read the result from the window's controls or from what the fake
// recorded. Time passes only when a test changes now_.
class ChatWindowTest : public ::testing::Test {
 public:
  void SetUp() override {
    EnsureGuiApplication();
    StringTable::Instance().NotifyLanguage(1033);
    pictures_ = pgr::test::TestHome() / "chat-pictures";
    // Files left by an earlier test would change the picture list, and one test relies on the
    // folder being empty.
    fs::remove_all(pictures_);
    fs::create_directories(pictures_);
    SetChatPictureFolder(pgr::sys::Utf8ToUtf16String(pictures_.string()));
    // The fixture keeps this reference until TearDown, while the fake control uses the same
    // object. A test can therefore see a font change through font_.
    ASSERT_EQ(SabrinFont::Create(&font_), S_OK);
    fake_.chatFont = font_;
    fake_.hostName = u"HOST-7";
    fake_.Link(&ui_);
  }
  // Many tests have already ended their window, so the handle is checked before it is destroyed.
  // Language and picture folder are put back because they are set outside the fixture and would
  // carry over into later tests. The font goes last, after the window that may show it.
  void TearDown() override {
    if (hwnd_ != nullptr && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    pgr::ui::PumpMessages();
    StringTable::Instance().NotifyLanguage(1033);
    SetChatPictureFolder(u"");
    if (font_ != nullptr) font_->Release();
  }

  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded with
  // EXPECT and reported as null. Callers must stop on null, because the other helpers use window_
  // unchecked.
  HWND Open() {
    window_ = ChatWindow::Show(ui_, fake_);
    EXPECT_NE(window_, nullptr);
    if (window_ == nullptr) return nullptr;
    // The lambda reads now_ at each call, so a later change to now_ is seen by the open window
    // without setting the clock again.
    window_->SetClock([this] { return now_; });
    hwnd_ = window_->Handle();
    return hwnd_;
  }
  std::u16string History() const { return ChatItemText(window_->Handle(), IDC_CHAT_HISTORY); }
  std::u16string Input() const { return ChatItemText(window_->Handle(), IDC_CHAT_INPUT); }
  // Key clicks need the Qt widget behind the handle. The cast gives null if the input is not a
  // QTextEdit.
  QTextEdit* InputWidget() const {
    return dynamic_cast<QTextEdit*>(WidgetOf(GetDlgItem(window_->Handle(), IDC_CHAT_INPUT)));
  }
  // Each call passes a fresh event record, so no Handled mark is left from an earlier event. In
  // these tests sub-command 0 is a contribution and 1 a typing notice.
  void In(const char16_t* text, LONG subCommand, const ChatFontRecord& font = ChatFontOf(0x000000)) {
    EventParamRecord param;
    fake_.Root().OnChatMessageIn(text, subCommand, &font, &param);
  }
  void Out(const char16_t* text, LONG subCommand = 0, const ChatFontRecord& font = ChatFontOf(0x000000)) {
    EventParamRecord param;
    fake_.Root().OnChatMessageOut(text, subCommand, &font, &param);
  }
  // Delivers the timer message by hand, so no real time passes. Move now_ first, or the window
  // sees no time gone by.
  void Tick() { SendMessageW(window_->Handle(), WM_TIMER, 5001, 0); }
  // SendMessageW returns only after the command has been processed. A dialog or message box opened
  // by the button therefore runs inside this call, and its answer must be registered beforehand.
  void Click(int id) {
    SendMessageW(window_->Handle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_->Handle(), id)));
  }
  // Sends real key events, so typing also causes notices with sub-command 1, not just text in the
  // input.
  void Type(const char* text) {
    SetFocus(GetDlgItem(window_->Handle(), IDC_CHAT_INPUT));
    QTest::keyClicks(InputWidget(), text);
  }
  // Keeps the order of sending, so back() is the latest text of that sub-command.
  std::vector<std::u16string> Sent(LONG subCommand) const {
    std::vector<std::u16string> texts;
    for (const auto& chat : fake_.chats) {
      if (chat.subCommand == subCommand) texts.push_back(chat.text);
    }
    return texts;
  }

  fakes::FakeBuiltInControl fake_;
  // Must stay declared after fake_: it is built with the fake's address, and members are destroyed
  // in reverse order, so the fake outlives it.
  SubscriberU_Dlg ui_{&fake_};
  SabrinFont* font_ = nullptr;
  ChatWindow* window_ = nullptr;
  // Kept apart from window_ so that TearDown can ask whether the window still exists without
  // touching an object that may be gone.
  HWND hwnd_ = nullptr;
  // Milliseconds on the test's clock: adding 15000 moves it on by 15 seconds.
  DWORD now_ = 100000;
  fs::path pictures_;
};

TEST_F(ChatWindowTest, IncomingContributionsShowTheirFirstLineUnderTheHostName) {
  ASSERT_NE(Open(), nullptr);
  // The first line names the sender and is replaced by the control's host name; the second is
  // shown and the third dropped.
  In(u"someone\nHello there\nsecond line dropped", 0);
  EXPECT_EQ(History(), u"HOST-7>\r\nHello there");
  // Empty parts are skipped: the sender is the first non-empty line.
  In(u"\n\nsomeone\n\nAgain\n", 0);
  EXPECT_EQ(History(), u"HOST-7>\r\nHello there\r\nHOST-7>\r\nAgain");
  // A contribution a container handled is not shown.
  EventParamRecord handled;
  handled.Handled = 1;
  const ChatFontRecord font = ChatFontOf(0);
  fake_.Root().OnChatMessageIn(u"x\nhidden", 0, &font, &handled);
  EXPECT_EQ(History().find(u"hidden"), std::u16string::npos);
  // Another sub-command is shown as it came.
  In(u"raw text", 7);
  // No name and no line break are put before this text, so it runs on directly from "Again".
  EXPECT_EQ(History(), u"HOST-7>\r\nHello there\r\nHOST-7>\r\nAgainraw text");
}

TEST_F(ChatWindowTest, TheHostsTextsAreShownAsPlainTextNeverAsMarkup) {
  fake_.hostName = u"<b>x</b>";
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(ChatCaption(window_->Handle()), u"Chat with <b>x</b>");
  In(u"s\n<i>y</i> {\\rtf1 z}", 0);
  EXPECT_EQ(History(), u"<b>x</b>>\r\n<i>y</i> {\\rtf1 z}");
  // Positions 0 to 3 hold the literal "<b>". The name line is 9 characters long and its break
  // takes position 9, so the range 10 to 13 below is the literal "<i>".
  const CHARFORMAT2W name = ChatFormatAt(window_->Handle(), 0, 3);
  EXPECT_FALSE(name.dwEffects & CFE_BOLD);
  EXPECT_FALSE(ChatFormatAt(window_->Handle(), 10, 13).dwEffects & CFE_ITALIC);
  In(u"", 1);
  EXPECT_NE(History().find(u"'<b>x</b>' is typing . . ."), std::u16string::npos);
}

// The clock runs from the last notice. The notices come at 100000 and 115000; at 130000 the line
// still stands, 15000 ms after the second. At 135001, 20001 ms after it, the line is gone together
// with the break before it.
TEST_F(ChatWindowTest, TheTypingLineComesGoesAndGivesWayToTheContribution) {
  ASSERT_NE(Open(), nullptr);
  In(u"s\nfirst", 0);
  In(u"", 1);
  EXPECT_TRUE(window_->TypingLineShown());
  EXPECT_EQ(History(), u"HOST-7>\r\nfirst\r\n'HOST-7' is typing . . .");
  // The same side again only refreshes the limit.
  now_ += 15000;
  In(u"", 1);
  EXPECT_EQ(History(), u"HOST-7>\r\nfirst\r\n'HOST-7' is typing . . .");
  now_ += 15000;  // 30 s after the first, 15 s after the last notice
  Tick();
  EXPECT_TRUE(window_->TypingLineShown());
  now_ += 5001;
  Tick();
  EXPECT_FALSE(window_->TypingLineShown());
  EXPECT_EQ(History(), u"HOST-7>\r\nfirst");
  // A contribution takes the typing line's place.
  In(u"", 1);
  In(u"s\nsecond", 0);
  EXPECT_FALSE(window_->TypingLineShown());
  EXPECT_EQ(History(), u"HOST-7>\r\nfirst\r\nHOST-7>\r\nsecond");
  // The Guest's own contribution too.
  In(u"", 1);
  Out(u"GUEST>\nmine");
  EXPECT_EQ(History(), u"HOST-7>\r\nfirst\r\nHOST-7>\r\nsecond\r\nYou>\r\nmine");
}

TEST_F(ChatWindowTest, TheTypingLineIsGreyOrAHalfOfTheSendersColour) {
  struct Case {
    const char* name;
    ChatFontRecord font;
    COLORREF shown;
  };
  // The colour is halved byte by byte: FF, 80 and 42 become 7F, 40 and 21. Shifting the whole
  // number would carry a bit between bytes and give 7FC021. Half of black would still be black, so
  // grey is used, as it is for a height of 0 whatever the colour.
  const Case cases[] = {
      {"no font", ChatFontOf(0x123456, 0), 0x808080},
      {"black", ChatFontOf(0x000000), 0x808080},
      {"coloured", ChatFontOf(0x00FF8042), 0x007F4021},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Open(), nullptr);
    In(u"", 1, c.font);
    const CHARFORMAT2W format = ChatFormatAt(window_->Handle(), 0, 5);
    EXPECT_EQ(format.crTextColor, c.shown);
    // Each case needs an empty history, because the format is read at positions 0 to 5, where the
    // typing line must start.
    DestroyWindow(window_->Handle());
    pgr::ui::PumpMessages();
  }
  window_ = nullptr;
}

TEST_F(ChatWindowTest, WhiteTextOnTheWhiteBackgroundIsWrittenBlack) {
  // The expected black depends on a white window background, so the test stops here if the system
  // colour differs.
  ASSERT_EQ(GetSysColor(COLOR_WINDOW), 0xFFFFFFu);
  ASSERT_NE(Open(), nullptr);
  In(u"s\nwhite", 0, ChatFontOf(0xFFFFFF));
  // "HOST-7>" takes positions 0 to 6 and the break 7, so "white" is 8 to 13. After the next break
  // at 13, the second name fills 14 to 20 and its break 21, which puts "red" at 22 to 25.
  EXPECT_EQ(ChatFormatAt(window_->Handle(), 8, 13).crTextColor, 0u);
  In(u"s\nred", 0, ChatFontOf(0x0000FF));
  EXPECT_EQ(ChatFormatAt(window_->Handle(), 22, 25).crTextColor, 0x0000FFu);
}

TEST_F(ChatWindowTest, EnterSendsCtrlEnterBreaksTheLineAndAnEmptyInputSendsNothing) {
  ASSERT_NE(Open(), nullptr);
  SetFocus(GetDlgItem(window_->Handle(), IDC_CHAT_INPUT));
  QTest::keyClick(InputWidget(), Qt::Key_Return);
  EXPECT_TRUE(Sent(0).empty());
  Type("hi");
  // The break made here stays in the input and reaches the control as \r\n inside a single
  // contribution.
  QTest::keyClick(InputWidget(), Qt::Key_Return, Qt::ControlModifier);
  Type("there");
  EXPECT_TRUE(Sent(0).empty());
  QTest::keyClick(InputWidget(), Qt::Key_Return);
  EXPECT_EQ(Sent(0), (std::vector<std::u16string>{u"hi\r\nthere"}));
  EXPECT_EQ(Input(), u"");
  // The Send button sends the same way.
  Type("by button");
  Click(IDC_CHAT_SEND);
  EXPECT_EQ(Sent(0).back(), u"by button");
}

TEST_F(ChatWindowTest, AFailedSendSaysSoAndKeepsTheInput) {
  ASSERT_NE(Open(), nullptr);
  Type("keep me");
  // Queued after the typing, because the typing makes chat calls of its own and this result is
  // meant for the send that Enter starts.
  fake_.chatResults.push_back(5);
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(2207, pgr::ui::testing::ClickResult(IDOK));
  QTest::keyClick(InputWidget(), Qt::Key_Return);
  EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kMessageBox, 2207), 1);
  EXPECT_EQ(Input(), u"keep me");
}

// The first notice goes at 100000. At 105000 exactly 5000 ms have passed, which is not enough; at
// 105001 the second goes. The send resets the wait, so "e" causes a third only 10 ms later.
TEST_F(ChatWindowTest, TypingNoticesGoAtMostEveryFiveSecondsAndAtOnceAfterASend) {
  ASSERT_NE(Open(), nullptr);
  Type("a");
  EXPECT_EQ(Sent(1).size(), 1u);
  now_ += 1000;
  Type("b");
  now_ += 4000;  // 5 s since the notice: not more
  Type("c");
  EXPECT_EQ(Sent(1).size(), 1u);
  now_ += 1;
  Type("d");
  EXPECT_EQ(Sent(1).size(), 2u);
  EXPECT_EQ(Sent(1).back(), u"");
  QTest::keyClick(InputWidget(), Qt::Key_Return);
  EXPECT_EQ(Sent(0), (std::vector<std::u16string>{u"abcd"}));
  now_ += 10;
  Type("e");
  EXPECT_EQ(Sent(1).size(), 3u);
}

TEST_F(ChatWindowTest, OwnContributionsShowUnderYouAndTypingNoticesOfOursAreNotShown) {
  ASSERT_NE(Open(), nullptr);
  Out(u"GUEST-NAME>\nmine");
  // Sub-command 1 on the outgoing side is the Guest's own notice; the same sub-command coming in
  // would show the typing line.
  Out(u"GUEST-NAME", 1);
  EXPECT_EQ(History(), u"You>\r\nmine");
}

TEST(ChatPictureNames, OnlyNamesInsideThePictureFolderPass) {
  // Blanks are allowed. Two dots in a row are refused even inside a name, as in "a..b.bmp", and so
  // are slashes of both kinds, a drive colon and a line break.
  const struct {
    const char16_t* name;
    bool ok;
  } cases[] = {
      {u"smile.bmp", true},      {u"two words.bmp", true}, {u"", false},
      {u"../secret.bmp", false}, {u"..", false},           {u"a..b.bmp", false},
      {u"/etc/x.bmp", false},    {u"sub/x.bmp", false},    {u"sub\\x.bmp", false},
      {u"C:x.bmp", false},       {u"a\nb.bmp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsChatPictureName(c.name), c.ok) << pgr::sys::Utf16ToUtf8String(c.name);
  }
}

TEST_F(ChatWindowTest, OwnPictureTagsShowPicturesOnlyFromThePictureFolder) {
  ChatSaveBmp(pictures_ / "smile.bmp", 6, 4);
  // This file really exists one level above the folder, so the tag below stays text because of its
  // name and not because the file is missing.
  ChatSaveBmp(pictures_.parent_path() / "secret.bmp", 5, 5);
  ASSERT_NE(Open(), nullptr);
  const HWND history = GetDlgItem(window_->Handle(), IDC_CHAT_HISTORY);
  Out(u"G>\nlook !img=smile.bmp! here");
  // Must be an ASSERT, since the next line indexes the first picture.
  ASSERT_EQ(pgr::ui::RichEditPictures(history).size(), 1u);
  EXPECT_EQ(pgr::ui::RichEditPictures(history)[0].width, 6);
  const std::u16string before = History();
  // The text before a picture keeps its blanks at the end; the line break after the
  // picture and the one before the next text both stand.
  EXPECT_EQ(before, u"You>\r\nlook \r\n\uFFFC\r\n\r\nhere");
  // Names that leave the folder stay text; so does a picture that is not there.
  Out(u"G>\n!img=../secret.bmp! !img=/etc/passwd! !img=sub\\x.bmp!");
  Out(u"G>\n!img=missing.bmp!");
  EXPECT_EQ(pgr::ui::RichEditPictures(history).size(), 1u);
  EXPECT_NE(History().find(u"!img=../secret.bmp! !img=/etc/passwd! !img=sub\\x.bmp!"), std::u16string::npos);
  EXPECT_NE(History().find(u"!img=missing.bmp!"), std::u16string::npos);
  // Tags from the Host are never pictures.
  In(u"s\n!img=smile.bmp!", 0);
  EXPECT_EQ(pgr::ui::RichEditPictures(history).size(), 1u);
}

TEST_F(ChatWindowTest, WithoutPicturesTheListIsHiddenAndTagsAreText) {
  ASSERT_NE(Open(), nullptr);
  // SetUp has just emptied the picture folder, so the list has nothing to offer.
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window_->Handle(), IDC_CHAT_PICTURES)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window_->Handle(), IDC_CHAT_INSERT_PICTURE)));
  Out(u"G>\n!img=smile.bmp!");
  EXPECT_EQ(History(), u"You>\r\n!img=smile.bmp!");
}

TEST_F(ChatWindowTest, TheInsertButtonPutsTheChosenPicturesTagIntoTheInput) {
  ChatSaveBmp(pictures_ / "wink.bmp", 4, 4);
  ChatSaveBmp(pictures_ / "Apple.BMP", 4, 4);
  std::ofstream(pictures_ / "notes.txt") << "not a picture";
  ASSERT_NE(Open(), nullptr);
  const HWND list = GetDlgItem(window_->Handle(), IDC_CHAT_PICTURES);
  // Three files are in the folder, but notes.txt is left out. Apple.BMP counts, so the ending is
  // matched whatever its case.
  ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(IsWindowVisible(list));
  Click(IDC_CHAT_INSERT_PICTURE);
  EXPECT_EQ(Input(), u"!img=Apple.BMP!");
  // CB_SETCURSEL sends no change notification, so the insert button has to take the selection as
  // it stands at the click.
  SendMessageW(list, CB_SETCURSEL, 1, 0);
  Click(IDC_CHAT_INSERT_PICTURE);
  // The second tag is set off from the first by a blank.
  EXPECT_EQ(Input(), u"!img=Apple.BMP! !img=wink.bmp!");
}

TEST_F(ChatWindowTest, TheFontDialogChangesTheControlsChatFont) {
  ASSERT_NE(Open(), nullptr);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFontDialogTemplateId, [](HWND dialog) {
    const HWND style = GetDlgItem(dialog, kFontDlgStyle);
    // A start index of -1 searches the list from its beginning.
    const LRESULT bold = SendMessageW(style, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"Bold"));
    ASSERT_GE(bold, 0);
    SendMessageW(style, CB_SETCURSEL, static_cast<WPARAM>(bold), 0);
    // Selecting by message does not notify the parent, so the notification a user's choice would
    // cause is sent by hand.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kFontDlgStyle, CBN_SELCHANGE), reinterpret_cast<LPARAM>(style));
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  Click(IDC_CHAT_FONT);
  EXPECT_EQ(font_->GetRecord().weight, 700);
  Type("bold");
  CHARFORMAT2W format{};
  format.cbSize = sizeof format;
  const HWND input = GetDlgItem(window_->Handle(), IDC_CHAT_INPUT);
  SendMessageW(input, EM_SETSEL, 0, -1);
  SendMessageW(input, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  // Bold may be reported as a weight or as an effect flag, and either is accepted.
  EXPECT_TRUE(format.wWeight >= 700 || (format.dwEffects & CFE_BOLD));
}

TEST_F(ChatWindowTest, SaveWritesTheConversationAsUtf8) {
  ASSERT_NE(Open(), nullptr);
  In(u"s\nGr\u00FC\u00DFe \u2713 \u4E2D", 0);
  const fs::path file = pictures_ / "saved.txt";
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND dialog) {
    const std::u16string proposed = ChatItemText(dialog, kFileDlgName);
    // Only the start of the proposed name is checked; what follows the last dash is left open.
    EXPECT_EQ(proposed.rfind(u"HOST-7 - Pelgar Chat - ", 0), 0u) << pgr::sys::Utf16ToUtf8String(proposed);
    SetDlgItemTextW(dialog, kFileDlgName, pgr::sys::Utf8ToUtf16String(file.string()).c_str());
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  Click(IDC_CHAT_SAVE);
  // Binary mode keeps \r\n as two bytes, so the comparison covers the line ends. It also shows
  // that no byte order mark comes before the text.
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The literal is split before "e" because e is a hex digit and would otherwise be read as part
  // of the \x9F escape.
  EXPECT_EQ(bytes.str(), "HOST-7>\r\nGr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xE4\xB8\xAD");
}

TEST_F(ChatWindowTest, ASaveThatFailsIsRaisedOnTheChainAndTheWindowStays) {
  ASSERT_NE(Open(), nullptr);
  // The parent folder is never created, so opening the file fails with system error 2, which the
  // message box text repeats.
  const fs::path file = pictures_ / "no-such-folder" / "saved.txt";
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFileDialogTemplateId, [&](HWND dialog) {
    SetDlgItemTextW(dialog, kFileDlgName, pgr::sys::Utf8ToUtf16String(file.string()).c_str());
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  answerer.ExpectMessageBoxText(u"Failed to save the chat session: The system cannot find the file specified. (2)",
                                pgr::ui::testing::ClickResult(IDOK));
  Click(IDC_CHAT_SAVE);
  ASSERT_EQ(fake_.errors.size(), 1u);
  EXPECT_EQ(fake_.errors[0].rfind(u"2211 Failed to save the chat session: ", 0), 0u)
      << pgr::sys::Utf16ToUtf8String(fake_.errors[0]);
  EXPECT_TRUE(IsWindow(window_->Handle()));
}

// Only the two ways the user closes the window, the End chat button and the close box, ask the
// control to end the session. When the control reports the end, the window just goes. In every
// case the control reference and the event subscription must be given back.
TEST_F(ChatWindowTest, TheWindowGoesWithTheChatAndGivesItsControlReferenceBack) {
  struct Case {
    const char* name;
    std::function<void(ChatWindowTest&)> end;
    bool endsSession;
  };
  const Case cases[] = {
      {"chat state 3", [](ChatWindowTest& t) { t.fake_.Root().OnChatChanged(2, 3); }, false},
      {"chat UI end", [](ChatWindowTest& t) { t.fake_.Root().OnChatUIEnd(); }, false},
      {"ended by Host", [](ChatWindowTest& t) { t.fake_.Root().OnEndedByHost(); }, false},
      {"connection lost", [](ChatWindowTest& t) { t.fake_.Root().OnConnectionLost(); }, false},
      {"End chat", [](ChatWindowTest& t) { t.Click(IDC_CHAT_END); }, true},
      {"close box", [](ChatWindowTest& t) { SendMessageW(t.window_->Handle(), WM_CLOSE, 0, 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the record of the round before, so an "EndSession 4" found below belongs to this
    // case.
    fake_.calls.clear();
    const HWND window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(fake_.controlRefs, 1);
    fake_.Root().OnChatChanged(0, 2);  // running: stays
    EXPECT_TRUE(IsWindow(window));
    c.end(*this);
    // The window may finish closing through posted messages, so these are run before its absence
    // is checked.
    pgr::ui::PumpMessages();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(fake_.controlRefs, 0);
    EXPECT_EQ(fake_.Second().MemberCount(), 0u);
    const bool ended = std::find(fake_.calls.begin(), fake_.calls.end(), "EndSession 4") != fake_.calls.end();
    EXPECT_EQ(ended, c.endsSession);
    window_ = nullptr;
  }
}

TEST_F(ChatWindowTest, EveryUnhandledChatStartOpensAWindowOfItsOwn) {
  EventParamRecord param;
  fake_.Root().OnChatUIStart(&param);
  fake_.Root().OnChatUIStart(&param);
  EXPECT_EQ(fake_.Second().MemberCount(), 2u);
  EXPECT_EQ(fake_.controlRefs, 2);
  EventParamRecord handled;
  handled.Handled = 1;
  // Goes straight to the built-in interface with a handled event, which must not open a third
  // window.
  ui_.OnChatUIStart(&handled);
  EXPECT_EQ(fake_.Second().MemberCount(), 2u);
  // A single end event closes both windows, and each gives back its own reference.
  fake_.Root().OnChatUIEnd();
  pgr::ui::PumpMessages();
  EXPECT_EQ(fake_.Second().MemberCount(), 0u);
  EXPECT_EQ(fake_.controlRefs, 0);
}

// A control that goes while its chat window is open (a container may let it go) takes the
// window with it; the window touches the control no more, and a later language change
// reaches no window.
TEST_F(ChatWindowTest, AWindowStillOpenGoesWithTheBuiltInInterface) {
  // Uses an interface of its own instead of ui_, so that it can be destroyed in the middle of the
  // test.
  auto ui = std::make_unique<SubscriberU_Dlg>(&fake_);
  ChatWindow* window = ChatWindow::Show(*ui, fake_);
  ASSERT_NE(window, nullptr);
  const HWND handle = window->Handle();
  EXPECT_EQ(ui->OpenChatWindows(), 1u);
  // Drops the calls made while opening, so the check below sees only what the destruction causes.
  fake_.calls.clear();
  ui.reset();
  pgr::ui::PumpMessages();
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_EQ(fake_.Second().MemberCount(), 0u);
  EXPECT_TRUE(fake_.calls.empty()) << "the going control is not asked to end the chat";
  // Nothing is checked after these calls: a window still registered for language changes would be
  // reached here after its end.
  StringTable::Instance().NotifyLanguage(1031);
  StringTable::Instance().NotifyLanguage(1033);
}

TEST_F(ChatWindowTest, TheWindowFollowsTheLanguageWhileOpen) {
  ChatSaveBmp(pictures_ / "smile.bmp", 6, 4);
  ASSERT_NE(Open(), nullptr);
  const HWND window = window_->Handle();
  In(u"s\nHello", 0);
  Out(u"G>\nHi !img=smile.bmp!");
  // The typing line is left standing so that the saved screens show it beside a contribution and a
  // picture.
  In(u"", 1);
  EXPECT_EQ(ChatCaption(window), u"Chat with HOST-7");
  EXPECT_EQ(ChatItemText(window, IDC_CHAT_SEND), u"Send");
  EXPECT_EQ(ChatItemText(window, IDC_CHAT_END), u"End chat");
  pgr::test::SaveScreen(WidgetOf(window), "control_chat_window_en");
  // Changes the language under the open window; caption, buttons and label must follow without
  // reopening it, while the host name stays.
  StringTable::Instance().NotifyLanguage(1031);
  EXPECT_EQ(ChatCaption(window), u"Chat mit HOST-7");
  EXPECT_EQ(ChatItemText(window, IDC_CHAT_SEND), u"Senden");
  EXPECT_EQ(ChatItemText(window, IDC_CHAT_END), u"Chat beenden");
  EXPECT_EQ(ChatItemText(window, IDC_CHAT_INPUT_LABEL), u"Chatbeitrag eingeben und auf Senden klicken:");
  pgr::test::SaveScreen(WidgetOf(window), "control_chat_window_de");
}

}  // namespace
}  // namespace QRavix::UI
