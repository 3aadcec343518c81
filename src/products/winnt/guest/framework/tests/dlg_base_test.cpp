/*
 * Checks CDlgBase against real windows made from a small in-memory resource module, whose English
 * texts are complete for the test's needs and whose German texts are partial. TestDialog supplies
 * the control records and logs the order in which the base class calls it, while its accessors
 * hand out the protected measurements. The fixture starts the resource manager before a dialog is
 * created and stops it after the test, so dialogs must live in between. One group of tests covers
 * creation, record building and language switching. The other puts controls at known pixel
 * positions in a bare dialog, calls one layout helper and compares the resulting rectangles.
 */
#include "products/winnt/guest/framework/dlg_base.h"

#include <gtest/gtest.h>

#include <QTest>

#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "support/ui_screens.h"
#include "window_texts.h"

namespace {

using guest_test::kChild;

// ---- the test module: a settings dialog with its texts, and a bare dialog to lay out ----

constexpr UINT kSettings = 300;
constexpr UINT kLayout = 301;

constexpr int kHostLabel = 1001;   // static
constexpr int kHostEdit = 1002;    // no record
constexpr int kRemember = 1003;    // check box, no German text
constexpr int kQuality = 1004;     // combo, five items
constexpr int kPrompt = 1005;      // combo, two items, never selected
constexpr int kInfoIcon = 1006;    // icon record
constexpr int kDlgBaseOrphan = 1007;  // its string exists in no language

// Combo records take these string ids as a list, in display order; unlike the other texts they are
// not derived from the control id.
constexpr int kQualityItems[] = {42001, 42002, 42003, 42004, 42005};
constexpr int kPromptItems[] = {42011, 42012};

// Apart from the combo items, a string id is the control or template id plus 40000: label 1001
// reads 41001, IDOK (1) reads 40001, and template 300 takes its caption from 40300. A renumbered
// control needs its string renumbered too.
constexpr pgr::ui::ResString kDlgBaseEnglish[] = {
    {40001, u"OK"},
    {40002, u"Cancel"},
    {40300, u"Connection settings"},
    {41001, u"Host name:"},
    {41003, u"Remember password"},
    {42001, u"Low"},
    {42002, u"Medium"},
    {42003, u"High"},
    {42004, u"Very high"},
    {42005, u"Custom"},
    {42011, u"Ask"},
    {42012, u"Never"},
};
// 41003 has to stay absent here: the language switch test uses it to see the English fall-back,
// and the LoadUiString test to see that there is none.
constexpr pgr::ui::ResString kDlgBaseGerman[] = {
    {40001, u"OK"},        {40002, u"Abbrechen"}, {40300, u"Verbindungseinstellungen"},
    {41001, u"Hostname:"}, {42001, u"Niedrig"},   {42002, u"Mittel"},
    {42003, u"Hoch"},      {42004, u"Sehr hoch"}, {42005, u"Benutzerdefiniert"},
    {42011, u"Fragen"},    {42012, u"Nie"},
};

// The template texts ("host", "ok", "settings") differ from the string tables on purpose of the
// checks, so a control showing its table text proves that localising replaced it. The orphan label
// is the reverse case: its template text has to survive.
constexpr pgr::ui::ResDialogItem kSettingsItems[] = {
    {kHostLabel, u"Static", u"host", kChild | SS_LEFT, 0, 7, 9, 50, 8},
    {kHostEdit, u"Edit", u"", kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 60, 7, 120, 12},
    {kRemember, u"Button", u"remember", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 24, 120, 10},
    {kQuality, u"ComboBox", nullptr, kChild | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 7, 40, 90, 80},
    {kPrompt, u"ComboBox", nullptr, kChild | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 104, 40, 76, 60},
    {kInfoIcon, u"Static", nullptr, kChild, 0, 7, 58, 21, 20},
    {kDlgBaseOrphan, u"Static", u"Stays as the template says", kChild | SS_LEFT, 0, 34, 62, 146, 8},
    {IDOK, u"Button", u"ok", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 76, 82, 50, 14},
    {IDCANCEL, u"Button", u"cancel", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 130, 82, 50, 14},
};

// Controls the layout tests move to pixel positions of their own.
constexpr int kButtonA = 1101, kButtonB = 1102, kButtonC = 1103;
constexpr int kBox = 1104;
constexpr int kLabel1 = 1105, kLabel2 = 1106, kField1 = 1107, kField2 = 1108;
constexpr int kCheck = 1109;
constexpr int kWrapped = 1110;
// Every item starts at the origin, so a test has to place a control before its position means
// anything. The label and check box texts matter, since the expected edges are computed from their
// measured widths.
constexpr pgr::ui::ResDialogItem kLayoutItems[] = {
    {kButtonA, u"Button", u"A", kChild | BS_PUSHBUTTON, 0, 0, 0, 40, 14},
    {kButtonB, u"Button", u"B", kChild | BS_PUSHBUTTON, 0, 0, 0, 40, 14},
    {kButtonC, u"Button", u"C", kChild | BS_PUSHBUTTON, 0, 0, 0, 40, 14},
    {kBox, u"Edit", u"", kChild | WS_BORDER, 0, 0, 0, 40, 12},
    {kLabel1, u"Static", u"Host name:", kChild | SS_LEFT, 0, 0, 0, 40, 8},
    {kLabel2, u"Static", u"Port:", kChild | SS_LEFT, 0, 0, 0, 40, 8},
    {kField1, u"Edit", u"", kChild | WS_BORDER, 0, 0, 0, 40, 12},
    {kField2, u"Edit", u"", kChild | WS_BORDER, 0, 0, 0, 40, 12},
    {kCheck, u"Button", u"Remember password", kChild | BS_AUTOCHECKBOX, 0, 0, 0, 40, 10},
    {kWrapped, u"Static", u"The quick brown fox jumps over the lazy dog again and again and again",
     kChild | SS_LEFT, 0, 0, 0, 40, 8},
};

constexpr pgr::ui::ResDialog kDlgBaseDialogs[] = {
    {kSettings, u"settings", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, u"MS Shell Dlg",
     8, 0, 0, 190, 102, kSettingsItems, std::size(kSettingsItems)},
    // No frame and no caption: the window rectangle is the client rectangle on screen.
    {kLayout, u"layout", WS_POPUP, 0, u"MS Shell Dlg", 8, 0, 0, 200, 150, kLayoutItems,
     std::size(kLayoutItems)},
};

// German brings strings but no dialogs, so both templates exist under 1033 alone and a switch to
// 1031 changes texts without offering another template.
constexpr pgr::ui::ResLanguage kDlgBaseLanguages[] = {
    {1033, kDlgBaseEnglish, std::size(kDlgBaseEnglish), kDlgBaseDialogs, std::size(kDlgBaseDialogs),
     nullptr, 0, nullptr, 0},
    {1031, kDlgBaseGerman, std::size(kDlgBaseGerman), nullptr, 0, nullptr, 0, nullptr, 0},
};
constexpr pgr::ui::ResModule kDlgBaseModule{"dlg-base-test", kDlgBaseLanguages,
                                            std::size(kDlgBaseLanguages)};

// ---- the dialog under test ----------------------------------------------------------------

class TestDialog : public CDlgBase {
 public:
  explicit TestDialog(UINT templateId) : CDlgBase(templateId) {}

  // Clears the old records first, so a second call replaces them instead of doubling them. The
  // offset has to be set before the root and the Add calls, because both derive their string ids
  // from it.
  void BuildControlRecords() override {
    // Records whether the data exchange flag was already set at this moment, which lets a test
    // check the order and not just the fact of the call.
    events.push_back(m_bDataExchanged ? "build after exchange" : "build before exchange");
    CSimpleControl::ClearLayout(m_records);
    m_nStringIdOffset = kControlStringIdOffset;
    m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
    Add(kRecordStatic, kHostLabel);
    Add(kRecordSimple, kRemember);
    Add(kRecordSimple, kDlgBaseOrphan);
    Add(kRecordSimple, IDOK);
    Add(kRecordSimple, IDCANCEL);
    CSimpleControl::AddControl(m_records, kRecordCombo, kQuality,
                               std::vector<int>(std::begin(kQualityItems), std::end(kQualityItems)));
    CSimpleControl::AddControl(m_records, kRecordCombo, kPrompt,
                               std::vector<int>(std::begin(kPromptItems), std::end(kPromptItems)));
    // For an icon record the list holds an icon id, not a string id, so the offset is not added.
    CSimpleControl::AddControl(m_records, kRecordIcon, kInfoIcon, {IDI_ASTERISK_ID});
  }
  // Logs after the base class returns; records built from inside the base exchange would therefore
  // show up ahead of "exchange" in the list.
  void DoDataExchange(CDataExchange* dx) override {
    CDlgBase::DoDataExchange(dx);
    events.push_back("exchange");
  }

  // Same order as the arguments of SetMargins: left, right, top, bottom, then horizontal and
  // vertical spacing.
  std::array<int, 6> Margins() const {
    return {m_nMarginLeft, m_nMarginRight, m_nMarginTop, m_nMarginBottom, m_nSpacingH, m_nSpacingV};
  }
  std::array<int, 5> Distances() const {
    return {m_nFontThird, m_nFontLess5, m_nFontHeight, m_nFontLess8, m_nFontPlus5};
  }
  bool DataExchanged() const { return m_bDataExchanged; }
  UINT RecordTemplateId() const { return m_nTemplateId; }
  // Sets the flag directly. It keeps the four margins through creation, but not the two spacings,
  // which are still taken from the font.
  void FixMargins() { m_bMarginsFixed = true; }

  // Grows for the whole life of the dialog and is not cleared, so a test that compares it exactly
  // needs a fresh dialog.
  std::vector<std::string> events;

 private:
  // Relies on m_nStringIdOffset being set already: with 40000, control 1003 gets string 41003.
  void Add(int kind, int id) {
    CSimpleControl::AddControl(m_records, kind, id, {id + m_nStringIdOffset});
  }
};

using guest_test::ComboItems;
using guest_test::Text;

// The process-wide resource manager over the test module, English at start as the main
// frame leaves it, and the module as the program's resource module.
class DlgBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { guest_test::StartEnglishResources(kDlgBaseModule, module_); }
  void TearDown() override {
    guest_test::StopResources(module_);
  }

  // A handle made from a plain number with no loaded module behind it; it serves as the identity
  // under which the test resources are started and stopped.
  HINSTANCE module_ = reinterpret_cast<HINSTANCE>(0x6C20);
};

// Runs creation twice, with margins measured from the font and with margins fixed beforehand, and
// compares the results with metrics read independently from the window's DC.
TEST_F(DlgBaseTest, InitialisationExchangesBuildsLocalisesAndMeasures) {
  struct Case {
    bool fixed;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixed ? "margins fixed" : "margins from the font");
    TestDialog dialog(kSettings);
    EXPECT_EQ(dialog.RecordTemplateId(), kSettings);
    EXPECT_FALSE(dialog.DataExchanged());
    // Has to happen before Create, because that is where the margins are measured and would
    // otherwise be replaced.
    if (c.fixed) {
      dialog.SetMargins(1, 2, 3, 4, 5, 6);
      dialog.FixMargins();
    }
    ASSERT_TRUE(dialog.Create(kSettings));

    // Comparing the whole list also proves that creation exchanges once and builds once.
    EXPECT_EQ(dialog.events, (std::vector<std::string>{"exchange", "build after exchange"}));
    EXPECT_EQ(Text(dialog.m_hWnd), u"Connection settings");
    EXPECT_EQ(Text(GetDlgItem(dialog.m_hWnd, kHostLabel)), u"Host name:");

    // The window's DC as the platform hands it out, no font chosen.
    TEXTMETRICW metrics{};
    HDC dc = GetDC(dialog.m_hWnd);
    ASSERT_TRUE(GetTextMetricsW(dc, &metrics));
    ReleaseDC(dialog.m_hWnd, dc);
    const int w = metrics.tmMaxCharWidth;
    const int h = metrics.tmHeight;
    // Keeps the smallest distance, h - 8, above zero, so the comparisons below are made with
    // meaningful values.
    ASSERT_GT(h, 8);
    if (c.fixed) {
      // The spacings 5 and 6 passed to SetMargins are gone: fixing protects the margins alone, and
      // both spacings become the maximum character width.
      EXPECT_EQ(dialog.Margins(), (std::array<int, 6>{1, 2, 3, 4, w, w}));
    } else {
      EXPECT_EQ(dialog.Margins(), (std::array<int, 6>{w, w, h, h, w, w}));
    }
    // With a height of 16 this expects 5, 11, 16, 8 and 21; the third is an integer division.
    EXPECT_EQ(dialog.Distances(), (std::array<int, 5>{h / 3, h - 5, h, h - 8, h + 5}));
    dialog.DestroyWindow();
  }
}

// Create has already built the records once, so the explicit call is the second build. The eight
// are one static, four simple, two combo and one icon record; the root is reached through Root()
// and not counted.
TEST_F(DlgBaseTest, BuildingTwiceGivesOneRecordPerControlAndOneRoot) {
  TestDialog dialog(kSettings);
  ASSERT_TRUE(dialog.Create(kSettings));
  const size_t count = dialog.ControlRecords().size();
  dialog.BuildControlRecords();
  EXPECT_EQ(dialog.ControlRecords().size(), count);
  EXPECT_EQ(count, 8u);
  ASSERT_NE(dialog.ControlRecords().Root(), nullptr);
  EXPECT_EQ(dialog.ControlRecords().Root()->ControlId(), static_cast<int>(kSettings));
  EXPECT_EQ(dialog.ControlRecords().Root()->StringId(), 40300);
  dialog.DestroyWindow();
}

// The user picks an item, the program switches to German and back; every text follows,
// English where German has none, and what the user chose stays chosen.
TEST_F(DlgBaseTest, LanguageSwitchReappliesEveryTextOnAShownDialog) {
  TestDialog dialog(kSettings);
  ASSERT_TRUE(dialog.Create(kSettings));
  dialog.ShowWindow(SW_SHOW);
  // The listener is what links a language switch to this dialog. It holds the dialog by reference,
  // so it has to be removed before the dialog goes out of scope.
  const int cookie = AddLanguageChangeListener(
      [&](LANGID) { dialog.Localize(CResourceManager::Instance()); });
  const HWND quality = GetDlgItem(dialog.m_hWnd, kQuality);
  const HWND prompt = GetDlgItem(dialog.m_hWnd, kPrompt);

  // Filling the combo must not select anything by itself; the later checks on the kept choice
  // depend on this start.
  EXPECT_EQ(SendMessageW(quality, CB_GETCURSEL, 0, 0), CB_ERR);
  QWidget* qualityWidget = pgr::ui::WidgetOf(quality);
  ASSERT_NE(qualityWidget, nullptr);
  SetFocus(quality);
  // Goes from no selection to index 3 by keyboard, as a user would. If the first press lands on
  // index 0, four presses are needed, which is the bound; the condition stops earlier if the index
  // is reached sooner.
  for (int i = 0; i < 4 && SendMessageW(quality, CB_GETCURSEL, 0, 0) != 3; ++i) {
    QTest::keyClick(qualityWidget, Qt::Key_Down);
  }
  ASSERT_EQ(SendMessageW(quality, CB_GETCURSEL, 0, 0), 3) << "the user's choice: Very high";
  EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(dialog.m_hWnd), "DlgBase-settings-english").empty());

  GuestLanguageSwitch(1031, nullptr);
  EXPECT_EQ(Text(dialog.m_hWnd), u"Verbindungseinstellungen");
  EXPECT_EQ(Text(GetDlgItem(dialog.m_hWnd, kHostLabel)), u"Hostname:");
  EXPECT_EQ(Text(GetDlgItem(dialog.m_hWnd, kRemember)), u"Remember password") << "German lacks it";
  EXPECT_EQ(Text(GetDlgItem(dialog.m_hWnd, IDCANCEL)), u"Abbrechen");
  EXPECT_EQ(Text(GetDlgItem(dialog.m_hWnd, kDlgBaseOrphan)), u"Stays as the template says");
  // The list is refilled in German, and the choice is kept by index: 3 was "Very high" and is now
  // "Sehr hoch".
  EXPECT_EQ(ComboItems(quality), (std::vector<std::u16string>{u"Niedrig", u"Mittel", u"Hoch",
                                                              u"Sehr hoch", u"Benutzerdefiniert"}));
  EXPECT_EQ(SendMessageW(quality, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(ComboItems(prompt), (std::vector<std::u16string>{u"Fragen", u"Nie"}));
  // A combo without a choice must come out of the refill still without one, not with its first
  // item selected.
  EXPECT_EQ(SendMessageW(prompt, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(dialog.m_hWnd), "DlgBase-settings-german").empty());

  // Switching back shows that the texts are read afresh from the tables and that the German pass
  // left nothing behind.
  GuestLanguageSwitch(1033, nullptr);
  EXPECT_EQ(Text(dialog.m_hWnd), u"Connection settings");
  EXPECT_EQ(Text(GetDlgItem(dialog.m_hWnd, IDCANCEL)), u"Cancel");
  EXPECT_EQ(ComboItems(quality)[3], u"Very high");
  EXPECT_EQ(SendMessageW(quality, CB_GETCURSEL, 0, 0), 3);

  RemoveLanguageChangeListener(cookie);
  dialog.DestroyWindow();
}

// Sets the language id directly, without a switch and without a dialog. A string the current
// language lacks gives "?", even when English has it, unlike the dialog's own localising, which
// falls back to English.
TEST_F(DlgBaseTest, LoadUiStringReadsTheWindowsLanguageOnly) {
  EXPECT_EQ(LoadUiString(41001).str(), u"Host name:");
  SetUiLanguageId(1031);
  EXPECT_EQ(LoadUiString(41001).str(), u"Hostname:");
  EXPECT_EQ(LoadUiString(41003).str(), u"?") << "no fall-back to English here";
  EXPECT_EQ(LoadUiString(49999).str(), u"?");
}

// ---- layout helpers --------------------------------------------------------------------------

// The bare dialog at (100, 50) on screen, 400 x 300 pixels, with margins 10/12/8/6 and
// spacings 5/4; every case puts its controls at pixel positions first, so the expected
// numbers follow from the helper's rule alone.
class DlgBaseLayoutTest : public DlgBaseTest {
 protected:
  // The resources have to be up before Create can find the template. The two rectangle checks
  // guard the numbers in all layout tests: if the window had a frame or another size, every
  // expected position would be off.
  void SetUp() override {
    DlgBaseTest::SetUp();
    ASSERT_TRUE(dialog_.Create(kLayout));
    MoveWindow(dialog_.m_hWnd, 100, 50, 400, 300, TRUE);
    dialog_.ShowWindow(SW_SHOW);
    CRect client;
    GetClientRect(dialog_.m_hWnd, &client);
    ASSERT_EQ(client, CRect(0, 0, 400, 300));
    GetWindowRect(dialog_.m_hWnd, &window_);
    ASSERT_EQ(window_, CRect(100, 50, 500, 350));
    // Comes after Create, which would otherwise overwrite these values with ones measured from the
    // font.
    dialog_.SetMargins(10, 12, 8, 6, 5, 4);
  }
  // Destroys the dialog while the resources still exist, then lets the base fixture stop them.
  void TearDown() override {
    dialog_.DestroyWindow();
    DlgBaseTest::TearDown();
  }

  CWnd* Item(int id) { return dialog_.GetDlgItem(id); }
  void Put(int id, const CRect& rect) {
    MoveWindow(GetDlgItem(dialog_.m_hWnd, id), rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
  }
  // Gives the rectangle in the dialog's client coordinates, the same system Put uses.
  // GetWindowRect answers in screen coordinates, so both corners are mapped: a control at (408,
  // 322) on screen is at (308, 272) here.
  CRect At(int id) {
    CRect rect;
    GetWindowRect(GetDlgItem(dialog_.m_hWnd, id), &rect);
    MapWindowPoints(nullptr, dialog_.m_hWnd, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }
  // The window text's width in the control's font, as a user of GDI measures it.
  int TextWidth(int id) {
    // Measures the text as a single unwrapped line. The previous font is selected back before the
    // DC is released.
    const HWND control = GetDlgItem(dialog_.m_hWnd, id);
    const std::u16string text = Text(control);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
  }

  TestDialog dialog_{kLayout};
  // The dialog's rectangle in screen coordinates, passed as the reference to the anchor helpers.
  CRect window_;
};

TEST_F(DlgBaseLayoutTest, ButtonsAnchoredRightToLeft) {
  for (int id : {kButtonA, kButtonB, kButtonC}) Put(id, CRect(0, 0, 80, 24));
  // Right margin 12 from 400, vertical spacing 4 from 300; then 5 pixels between buttons.
  const int a = dialog_.AnchorControlRight(Item(kButtonA), window_);
  // Each call returns the left edge it placed, in client coordinates, and the next one continues
  // from it: 400 - 12 - 80 = 308, then 308 - 5 - 80 = 223, then 223 - 5 - 80 = 138. The top is 300
  // - 4 - 24 = 272, so the bottom margin of 6 plays no part.
  const int b = dialog_.AnchorControlRightOf(Item(kButtonB), window_, a);
  const int c = dialog_.AnchorControlRightOf(Item(kButtonC), window_, b);
  EXPECT_EQ(a, 308);
  EXPECT_EQ(b, 223);
  EXPECT_EQ(c, 138);
  EXPECT_EQ(At(kButtonA), CRect(308, 272, 388, 296));
  EXPECT_EQ(At(kButtonB), CRect(223, 272, 303, 296));
  EXPECT_EQ(At(kButtonC), CRect(138, 272, 218, 296));
}

// The width helper spans the reference between the left and right margins: 50 + 10 = 60 to 250 -
// 12 = 238 for the part. The other one keeps the left edge and ends one horizontal spacing before
// the reference's right: 400 - 5 = 395, or 20 + 100 = 120 when capped at 100. In the last case the
// control goes down by 10, the part's top 30 less the given 20. A -1 leaves a value out.
TEST_F(DlgBaseLayoutTest, StretchHelpersReadScreenOrClientReferences) {
  const CRect client(0, 0, 400, 300);  // top 0: taken as it is
  const CRect part(150, 80, 350, 180);  // on screen: (50, 30)-(250, 130) in the dialog
  const CRect start(20, 30, 120, 50);
  struct Case {
    const char* what;
    int kind;  // 0: StretchControlWidth(top, bottom), 1: StretchControlToRight(max, refTop)
    CRect reference;
    int a, b;
    CRect expected;
  } cases[] = {
      {"width, client, new top", 0, client, 40, -1, CRect(10, 40, 388, 60)},
      {"width, part, new bottom", 0, part, -1, 90, CRect(60, 30, 238, 90)},
      {"width, part, both", 0, part, 5, 45, CRect(60, 5, 238, 45)},
      {"to right, client", 1, client, -1, -1, CRect(20, 30, 395, 50)},
      {"to right, capped", 1, client, 100, -1, CRect(20, 30, 120, 50)},
      {"to right, cap not reached", 1, client, 1000, -1, CRect(20, 30, 395, 50)},
      {"to right, part moved down", 1, part, -1, 20, CRect(20, 40, 245, 60)},
  };
  for (const auto& c : cases) {
    // Every case starts from the same rectangle, as the helpers keep whatever edge or height is
    // not given.
    Put(kBox, start);
    if (c.kind == 0) {
      dialog_.StretchControlWidth(Item(kBox), c.reference, c.a, c.b);
    } else {
      dialog_.StretchControlToRight(Item(kBox), c.reference, c.a, c.b);
    }
    EXPECT_EQ(At(kBox), c.expected) << c.what;
  }
}

// -1 and -2 both mean "not given", but they act in opposite ways on the two axes. With a right
// edge of 200, left -1 moves the control at its width of 100 (100 to 200), while -2 leaves the
// left at 20 and stretches it. With a bottom of 90, top -1 stretches from 30, while -2 moves it at
// its height of 20 (70 to 90). Note the argument order: bottom comes before top.
TEST_F(DlgBaseLayoutTest, SetControlRectSentinels) {
  struct Case {
    int left, right, bottom, top;
    CRect expected;
  } cases[] = {
      {40, -1, -1, -1, CRect(40, 30, 140, 50)},    // left, width kept
      {40, 200, -1, -1, CRect(40, 30, 200, 50)},   // both edges
      {-1, 200, -1, -1, CRect(100, 30, 200, 50)},  // moved to the right edge
      {-2, 200, -1, -1, CRect(20, 30, 200, 50)},   // only the right edge
      {-1, -1, -1, 60, CRect(20, 60, 120, 80)},    // top, height kept
      {-1, -1, 90, 60, CRect(20, 60, 120, 90)},    // both edges
      {-1, -1, 90, -1, CRect(20, 30, 120, 90)},    // only the bottom edge
      {-1, -1, 90, -2, CRect(20, 70, 120, 90)},    // moved to the bottom edge
      {-2, -1, -1, -2, CRect(20, 30, 120, 50)},    // nothing given
  };
  for (const auto& c : cases) {
    Put(kBox, CRect(20, 30, 120, 50));
    dialog_.SetControlRect(Item(kBox), c.left, c.right, c.bottom, c.top);
    EXPECT_EQ(At(kBox), c.expected) << c.left << " " << c.right << " " << c.bottom << " " << c.top;
  }
}

TEST_F(DlgBaseLayoutTest, LabelsFitTheirTextAndPushTheNextControl) {
  Put(kLabel1, CRect(20, 100, 120, 120));
  Put(kField1, CRect(200, 140, 260, 160));
  // Changes the horizontal position alone: 120 + 7 = 127, with the field's width of 60 and its own
  // top of 140 kept, although the label sits higher.
  dialog_.MoveControlRightOf(Item(kField1), Item(kLabel1), 7);
  EXPECT_EQ(At(kField1), CRect(127, 140, 187, 160));

  const int label = TextWidth(kLabel1);
  ASSERT_GT(label, 20);
  // The gap becomes part of the label, so its right edge and the field's left edge are the same
  // number. With a text of 50 pixels that is 10 + 50 + 6 = 66; the field then runs to 156 with its
  // width of 90 kept, or still to 300 when its right edge is kept.
  for (bool keepRight : {false, true}) {
    Put(kLabel1, CRect(10, 60, 200, 80));
    Put(kField1, CRect(210, 60, 300, 80));
    dialog_.FitLabelAndPlaceNext(Item(kField1), Item(kLabel1), 6, keepRight);
    const int edge = 10 + label + 6;
    EXPECT_EQ(At(kLabel1), CRect(10, 60, edge, 80));
    EXPECT_EQ(At(kField1), CRect(edge, 60, keepRight ? 300 : edge + 90, 80)) << keepRight;
  }

  const int check = TextWidth(kCheck);
  Put(kCheck, CRect(10, 90, 200, 110));
  Put(kField2, CRect(210, 90, 300, 110));
  dialog_.FitCheckBoxAndPlaceNext(Item(kField2), Item(kCheck), 3);
  // A check box gets 14 pixels more than its text and the gap: a text of 100 gives 10 + 100 + 3 +
  // 14 = 127.
  const int edge = 10 + check + 3 + 14;
  EXPECT_EQ(At(kCheck), CRect(10, 90, edge, 110));
  EXPECT_EQ(At(kField2), CRect(edge, 90, edge + 90, 110));
  EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(dialog_.m_hWnd), "DlgBase-layout-fitted").empty());
}

TEST_F(DlgBaseLayoutTest, AlignLabelColumn) {
  // The helper takes its gap in dialog units. Mapping the 4 through the same dialog gives the
  // pixels to expect, whatever the font; it sits in the right member so that it is scaled
  // horizontally.
  RECT gap{0, 0, 4, 0};
  ASSERT_TRUE(MapDialogRect(dialog_.m_hWnd, &gap));
  const int widest = std::max(TextWidth(kLabel1), TextWidth(kLabel2));
  // The field column starts after the widest label, counted from the labels' common left edge of
  // 10.
  const int x = 10 + widest + gap.right;
  // Resets all four controls and varies just the first field's right edge, which decides whether
  // the column fits.
  auto place = [&](int firstFieldRight) {
    Put(kLabel1, CRect(10, 150, 60, 170));
    Put(kLabel2, CRect(10, 180, 40, 200));
    Put(kField1, CRect(70, 150, firstFieldRight, 170));
    Put(kField2, CRect(90, 180, 300, 200));
  };
  const std::vector<CWnd*> labels{Item(kLabel1), Item(kLabel2)};
  const std::vector<CWnd*> fields{Item(kField1), Item(kField2)};

  // Lists that do not pair up, and a column that would not be left of the first field's
  // right edge, move nothing.
  place(380);
  EXPECT_EQ(dialog_.AlignLabelColumn(&dialog_, labels, {Item(kField1), Item(kField2), Item(kBox)}, 4), -1);
  EXPECT_EQ(dialog_.AlignLabelColumn(&dialog_, {}, {}, 4), -1);
  // The boundary case: the column would start exactly at the first field's right edge and leave it
  // no width, so the call is refused.
  place(x);
  EXPECT_EQ(dialog_.AlignLabelColumn(&dialog_, labels, fields, 4), -1);
  EXPECT_EQ(At(kLabel1), CRect(10, 150, 60, 170));
  EXPECT_EQ(At(kField1), CRect(70, 150, x, 170));
  EXPECT_EQ(At(kField2), CRect(90, 180, 300, 200));

  // One pixel more is enough. Both fields end at the first field's right edge, so the second
  // shrinks from 300 to x + 1 as well.
  place(x + 1);
  EXPECT_EQ(dialog_.AlignLabelColumn(&dialog_, labels, fields, 4), x);
  EXPECT_EQ(At(kLabel1), CRect(10, 150, x - gap.right, 170));
  EXPECT_EQ(At(kLabel2), CRect(10, 180, x - gap.right, 200));
  EXPECT_EQ(At(kField1), CRect(x, 150, x + 1, 170));
  EXPECT_EQ(At(kField2), CRect(x, 180, x + 1, 200));
}

// The line height is read in the control's own font, since that is the unit the results are
// counted in.
TEST_F(DlgBaseLayoutTest, TextHeightGrowsByWholeLinesAsTheWidthShrinks) {
  const HWND control = GetDlgItem(dialog_.m_hWnd, kWrapped);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  const int line = metrics.tmHeight;
  ASSERT_GT(line, 0);

  EXPECT_EQ(dialog_.GetTextHeightForWidth(Item(kWrapped), 2000), line);
  const int narrow = dialog_.GetTextHeightForWidth(Item(kWrapped), 90);
  // A lower bound, because where the lines break depends on the font; the remainder check then
  // makes sure that no partial line is returned.
  EXPECT_GE(narrow, 3 * line);
  EXPECT_EQ(narrow % line, 0);
}

}  // namespace
