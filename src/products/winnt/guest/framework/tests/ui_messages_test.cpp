// The program's message boxes and the hosted service's error messages, shown for real and
// answered as a user answers them.

#include "products/winnt/guest/framework/ui_messages.h"

#include <gtest/gtest.h>

#include <QTest>

#include <iterator>
#include <string>

#include "platform/sys/error.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/resource.h"
#include "platform/ui/taskdlg.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "support/ui_screens.h"
#include "guest_test_fixture.h"
#include "window_texts.h"

namespace {

using guest_test::Text;
using pgr::ui::kTaskDialogTemplateId;
using pgr::ui::testing::ClickControl;
using pgr::ui::testing::ClickResult;
using pgr::ui::testing::ModalAnswerer;

// ---- plain message boxes over a small module of their own ---------------------------------------

constexpr UINT kHostDown = 100, kErrorNumber = 101, kMessagesPlain = 102, kMessagesCaption = 103,
               kWriteFailed = 104;
constexpr UINT kMessagesMissing = 999;
constexpr pgr::ui::ResString kMessagesEnglish[] = {
    {kHostDown, u"Host %s is down"},
    {kErrorNumber, u"Error %lu"},
    {kMessagesPlain, u"Plain"},
    {kMessagesCaption, u"Caption"},
    {kWriteFailed, u"Write failed (%lu): %s"},
};
constexpr pgr::ui::ResString kMessagesGerman[] = {{kHostDown, u"Host %s ist aus"}};
constexpr pgr::ui::ResLanguage kMessagesLanguages[] = {
    {1033, kMessagesEnglish, std::size(kMessagesEnglish), nullptr, 0, nullptr, 0, nullptr, 0},
    {1031, kMessagesGerman, std::size(kMessagesGerman), nullptr, 0, nullptr, 0, nullptr, 0},
};
constexpr pgr::ui::ResModule kMessagesModule{"ui-messages-test", kMessagesLanguages,
                                             std::size(kMessagesLanguages)};

class GuestUiMessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgr::ui::RegisterResourceModule(kMessagesModule, module_);
    AfxSetResourceHandle(module_);
    SetUiLanguageId(1033);
  }
  void TearDown() override {
    AfxSetResourceHandle(nullptr);
    pgr::ui::UnregisterResourceModule(module_);
    SetUiLanguageId(1033);
  }
  HINSTANCE module_ = reinterpret_cast<HINSTANCE>(0x6C60);
};

TEST_F(GuestUiMessageBoxTest, TextAndCaptionRules) {
  struct Case {
    const char* what;
    LANGID language;
    UINT textId;
    UINT captionId;
    const char16_t* caption;
    const char16_t* argument;
    DWORD number;
    const char16_t* appended;
    const char16_t* text;
    const char16_t* shownCaption;
  } cases[] = {
      {"string argument", 1033, kHostDown, kMessagesCaption, nullptr, u"pc1", kUiNoNumber, nullptr,
       u"Host pc1 is down", u"Caption"},
      {"in the windows' language", 1031, kHostDown, kMessagesCaption, nullptr, u"pc1", kUiNoNumber,
       nullptr, u"Host pc1 ist aus", u"Caption"},
      {"format missing in that language", 1031, kErrorNumber, kMessagesCaption, nullptr, nullptr, 7,
       nullptr, u"? 7", u"Caption"},
      {"number argument", 1033, kErrorNumber, kMessagesCaption, nullptr, nullptr, 4294967294u,
       nullptr, u"Error 4294967294", u"Caption"},
      {"missing format, string", 1033, kMessagesMissing, kMessagesCaption, nullptr, u"pc1",
       kUiNoNumber, nullptr, u"? pc1", u"Caption"},
      {"plain text, appended", 1033, kMessagesPlain, kMessagesCaption, nullptr, nullptr,
       kUiNoNumber, u" (more)", u"Plain (more)", u"Caption"},
      {"missing text", 1033, kMessagesMissing, kMessagesCaption, nullptr, nullptr, kUiNoNumber,
       nullptr, u"?", u"Caption"},
      {"caption text wins", 1033, kMessagesPlain, kMessagesCaption, u"Given", nullptr, kUiNoNumber,
       nullptr, u"Plain", u"Given"},
      {"missing caption", 1033, kMessagesPlain, kMessagesMissing, nullptr, nullptr, kUiNoNumber,
       nullptr, u"Plain", u"?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUiLanguageId(c.language);
    ModalAnswerer answerer;
    std::u16string text, caption;
    answerer.ExpectMessageBox(c.textId, MB_OKCANCEL | MB_ICONWARNING, [&](HWND box) {
      text = pgr::ui::MessageBoxText(box);
      caption = Text(box);
      ClickResult(IDCANCEL)(box);
    });
    EXPECT_EQ(UiMessageBoxNoOwner(c.textId, c.captionId, MB_OKCANCEL | MB_ICONWARNING, c.caption,
                                  c.argument, c.number, c.appended),
              IDCANCEL);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(caption, c.shownCaption);
  }
}

TEST_F(GuestUiMessageBoxTest, FileBoxShowsTheLastSystemError) {
  ModalAnswerer answerer;
  std::u16string text;
  answerer.ExpectMessageBox(kWriteFailed, [&](HWND box) {
    text = pgr::ui::MessageBoxText(box);
    ClickResult(IDOK)(box);
  });
  SetLastError(5);
  EXPECT_EQ(FileBoxMessageBox(kWriteFailed, kMessagesCaption, MB_OK), IDOK);
  const std::u16string reason = GetSystemErrorText(5);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(text, u"Write failed (5): " + reason);
}

TEST(GuestSystemErrorText, Win32HresultsStandForTheirCode) {
  EXPECT_EQ(GetSystemErrorText(0x80070005u), GetSystemErrorText(5));
  EXPECT_EQ(GetSystemErrorText(0x80070000u), GetSystemErrorText(1287)) << "no failure reads as success";
  EXPECT_NE(GetSystemErrorText(0x80070000u), GetSystemErrorText(0));
  EXPECT_NE(GetSystemErrorText(2).find(u"file"), std::u16string::npos);
}

// ---- the hosted service's failures --------------------------------------------------------------

TEST(GuestNimbaraErrors, CodeAndContextToStringId) {
  struct Case {
    int code;
    int context;
    UINT id;
  } cases[] = {
      {1, 0, 23016},     {3, 0, 23019},     {52, 0, 23019},    {13, 0, 23029},   {-1, 0, 23029},
      {16, 0, 23031},    {22, 0, 23015},    {31, 0, 23032},    {32, 0, 23033},   {33, 0, 23034},
      {35, 0, 23036},    {37, 0, 23039},    {39, 0, 23042},    {54, 0, 23043},   {56, 0, 23045},
      {100, 0, 0},       {200, 0, 0},       {204, 0, 23051},   {206, 0, 23052},  {301, 0, 23053},
      {305, 0, 23054},   {307, 0, 23055},   {400, 0, 23056},   {401, 0, 23057},  {401, 2, 20325},
      {401, 3, 23057},   {403, 0, 23059},   {403, 2, 20325},   {403, 3, 20326},  {404, 2, 23060},
      {408, 0, 23063},   {414, 0, 23064},   {500, 0, 23050},   {501, 0, 23065},  {504, 0, 23068},
      {12007, 0, 23069}, {14000, 0, 23070}, {14005, 0, 23070}, {14003, 0, 23071}, {15, 0, 23071},
      {0, 0, 23071},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NimbaraErrorToStringId(c.code, c.context), c.id) << c.code << " in context " << c.context;
  }
}

// The program's own module, as the program runs with it.
class GuestNimbaraErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered again for each test: a test before may have put another module in its place.
    AfxSetResourceHandle(guest_test::RegisterGuestResources());
    SetUiLanguageId(1033);
    SetNimbaraServicePages({});
  }
  void TearDown() override {
    AfxSetResourceHandle(nullptr);
    SetNimbaraErrorUsesTaskDialog(true);
    SetNimbaraServicePages({});
  }
};

TEST_F(GuestNimbaraErrorTest, WhatIsShownForACode) {
  struct Case {
    const char* what;
    int error, status;
    UINT type;
    int extraId;
    int context;
    UINT contentId;
    UINT buttons;
    bool extra;
  } cases[] = {
      {"status when the error is 0", 0, 401, MB_OK, 0, 2, 20325, MB_OK, false},
      {"status when the error is 200", 200, 404, MB_OK, 0, 0, 23060, MB_OK, false},
      {"the error itself", 5, 404, MB_YESNO, 20326, 0, 23021, MB_YESNO, true},
      {"locked: a Yes/No question becomes OK", 32, 0, MB_YESNO | MB_ICONWARNING, 20326, 0, 23033, MB_OK, false},
      {"disabled: Yes/No/Cancel becomes OK/Cancel", 33, 0, MB_YESNOCANCEL, 20326, 0, 23034, MB_OKCANCEL, false},
      {"locked: other buttons stay", 32, 0, MB_RETRYCANCEL, 20326, 0, 23033, MB_RETRYCANCEL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NimbaraErrorView view = BuildNimbaraErrorView(0, 20383, c.extraId, c.error, c.status, c.type, u"pc1", c.context);
    EXPECT_EQ(view.contentId, c.contentId);
    EXPECT_EQ(view.buttons, c.buttons);
    EXPECT_EQ(view.icon, c.type & MB_ICONMASK);
    EXPECT_EQ(!view.extra.empty(), c.extra);
    EXPECT_EQ(view.title, u"Update request");
    EXPECT_TRUE(view.instruction.empty());
  }
  const NimbaraErrorView host = BuildNimbaraErrorView(20326, 20383, 0, 31, 0, MB_OK, u"pc1", 0);
  EXPECT_EQ(host.content.substr(0, 27), u"Could not connect to: pc1 \n");
  EXPECT_EQ(host.instruction, u"Do you want to continue without configuring Nimbara?");
  EXPECT_TRUE(BuildNimbaraErrorView(0, 20383, 0, 200, 200, MB_OK, nullptr, 0).content.empty());
}

TEST_F(GuestNimbaraErrorTest, ServicePagesAreTheCallersSetting) {
  EXPECT_EQ(BuildNimbaraErrorView(0, 20383, 0, 54, 0, MB_OK, nullptr, 0).content,
            u"Your Nimbara password has expired and must be updated before you can continue.")
      << "no page given: no link, and no host name of our own";
  SetNimbaraServicePages({u"https://service.test/expired", u"https://service.test/new",
                          u"https://service.test/2fa", u"https://service.test/firewall"});
  struct Case {
    int code;
    const char16_t* link;
  } cases[] = {
      {54, u"\n\n<a href=\"https://service.test/expired\">Update password</a>"},
      {55, u"\n\n<a href=\"https://service.test/new\">Set new password</a>"},
      {56, u"\n\n<a href=\"https://service.test/2fa\">Configure two-factor authentication</a>"},
      {408, u"\n\n<a href=\"https://service.test/firewall\">https://service.test/firewall</a>"},
  };
  for (const Case& c : cases) {
    const std::u16string content = BuildNimbaraErrorView(0, 20383, 0, c.code, 0, MB_OK, nullptr, 0).content;
    const std::u16string link = c.link;
    ASSERT_GT(content.size(), link.size());
    EXPECT_EQ(content.substr(content.size() - link.size()), link) << c.code;
  }
  EXPECT_EQ(guest_ui_detail::PlainLinks(u"a <a href=\"u1\">one</a> b <a href=\"u2\">two</a>"),
            u"a one (u1) b two (u2)");
}

TEST_F(GuestNimbaraErrorTest, TaskDialogSetupByTypeAndLength) {
  struct Case {
    UINT type;
    UINT buttons;
    const WCHAR* icon;
  } cases[] = {
      {MB_OK, 0, nullptr},
      {MB_OKCANCEL | MB_ICONWARNING, TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON, TD_WARNING_ICON},
      {MB_ABORTRETRYIGNORE | MB_ICONERROR, TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON | TDCBF_RETRY_BUTTON, TD_ERROR_ICON},
      {MB_YESNOCANCEL | MB_ICONINFORMATION, TDCBF_YES_BUTTON | TDCBF_NO_BUTTON | TDCBF_CANCEL_BUTTON, TD_INFORMATION_ICON},
      {MB_YESNO | MB_ICONQUESTION, TDCBF_YES_BUTTON | TDCBF_NO_BUTTON, nullptr},
      {MB_RETRYCANCEL, TDCBF_RETRY_BUTTON | TDCBF_CANCEL_BUTTON, nullptr},
      {MB_CANCELTRYCONTINUE, 0, nullptr},
  };
  for (const Case& c : cases) {
    const NimbaraErrorView view = BuildNimbaraErrorView(0, 20383, 20326, 5, 0, c.type, nullptr, 0);
    const guest_ui_detail::NimbaraTaskDialogSetup setup = guest_ui_detail::NimbaraTaskDialogSetupOf(view);
    EXPECT_EQ(setup.commonButtons, c.buttons) << c.type;
    EXPECT_EQ(setup.icon, c.icon) << c.type;
    EXPECT_EQ(setup.flags, TDF_ENABLE_HYPERLINKS | TDF_USE_COMMAND_LINKS | TDF_POSITION_RELATIVE_TO_WINDOW);
    EXPECT_EQ(setup.content, view.content + u"\n\n" + view.extra);
  }
  // 23021 is 122 characters, 23071 is longer than 150.
  const auto width = [](int code) {
    return guest_ui_detail::NimbaraTaskDialogSetupOf(BuildNimbaraErrorView(0, 20383, 0, code, 0, MB_OK, nullptr, 0)).width;
  };
  EXPECT_EQ(width(5), 0u);
  EXPECT_EQ(width(15), kNimbaraWideDialogUnits);
}

TEST_F(GuestNimbaraErrorTest, TaskDialogShowsTheMessageAndReturnsTheChoice) {
  ModalAnswerer answerer;
  answerer.ExpectDialog(kTaskDialogTemplateId, [](HWND dialog) {
    EXPECT_EQ(Text(dialog), u"Update request");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDYES)));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDNO)));
    EXPECT_EQ(GetDlgItem(dialog, IDOK), nullptr);
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, pgr::ui::TaskDialogPixelWidth(kNimbaraWideDialogUnits)) << "long content";
    EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(dialog), "GuestNimbaraError-task-dialog").empty());
    ClickControl(IDNO)(dialog);
  });
  EXPECT_EQ(ShowNimbaraError(nullptr, 20326, 20383, 0, 0, 14003, MB_YESNO | MB_ICONERROR, u"pc1", 0), IDNO);

  // A locked user is told so, with nothing to decide and no follow-up text.
  answerer.ExpectDialog(kTaskDialogTemplateId, [](HWND dialog) {
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDOK)));
    EXPECT_EQ(GetDlgItem(dialog, IDYES), nullptr);
    EXPECT_EQ(GetDlgItem(dialog, IDNO), nullptr);
    EXPECT_EQ(Text(GetDlgItem(dialog, pgr::ui::kTaskDialogContentId)), u"The Nimbara user is locked.");
    ClickControl(IDOK)(dialog);
  });
  EXPECT_EQ(ShowNimbaraError(nullptr, 0, 20383, 20326, 32, 0, MB_YESNO | MB_ICONWARNING, nullptr, 0), IDOK);
}

TEST_F(GuestNimbaraErrorTest, MessageBoxPathJoinsInstructionContentAndExtra) {
  SetNimbaraErrorUsesTaskDialog(false);
  SetNimbaraServicePages({u"https://service.test/expired", {}, {}, {}});
  ModalAnswerer answerer;
  std::u16string text, caption;
  answerer.ExpectMessageBox(23043, MB_YESNO | MB_ICONWARNING, [&](HWND box) {
    text = pgr::ui::MessageBoxText(box);
    caption = Text(box);
    ClickResult(IDYES)(box);
  });
  EXPECT_EQ(ShowNimbaraError(nullptr, 20326, 20383, 20325, 54, 0, MB_YESNO | MB_ICONWARNING, nullptr, 0), IDYES);
  EXPECT_EQ(text,
            u"Do you want to continue without configuring Nimbara?\n\n"
            u"Your Nimbara password has expired and must be updated before you can continue.\n\n"
            u"Update password (https://service.test/expired)\n\n"
            u"Could not log into Nimbara. Please verify that the account is correct.");
  EXPECT_EQ(caption, u"Update request");

  answerer.ExpectMessageBox(23033, MB_OK | MB_ICONWARNING, [&](HWND box) {
    text = pgr::ui::MessageBoxText(box);
    ClickResult(IDOK)(box);
  });
  EXPECT_EQ(ShowNimbaraError(nullptr, 0, 20383, 20325, 32, 0, MB_YESNO | MB_ICONWARNING, nullptr, 0), IDOK);
  EXPECT_EQ(text, u"The Nimbara user is locked.");
}

}  // namespace
