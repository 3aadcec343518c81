// Progress bars, links, statics, fonts and parent colours on every basic control, and a
// picture of a window holding one of each.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "ctl_test_fixture.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

// The empty subclasses only give each group of tests its own suite name; the helpers all come from
// CtlFixture. Tests drive a control through SendMessageW or simulated Qt input, then look at the
// Qt widget behind the same handle, so the Win32 answers and the widget state have to agree.
class UiCtlProgress : public CtlFixture {};

// The steps share one control and run in order, so each expected answer depends on the rows before
// it. Adding or moving a row changes what the later ones must expect.
TEST_F(UiCtlProgress, PositionsClampStepsWrapAndEachCallAnswersThePreviousValue) {
  HWND h = Make(PROGRESS_CLASSW, 0, u"", 61, 10, 10, 200, 18);
  struct Step {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT answer;
    int posAfter;
  };
  // The first answer, 0 and 100, is the range a new control starts with. -5 travels in an unsigned
  // WPARAM and has to be read back as signed, or it would clamp to 50 instead of 10. In the second
  // PBM_STEPIT, 45 + 20 = 65 is 15 beyond 50, which gives 10 + 15 = 25. PBM_SETRANGE32 passes each
  // limit in its own parameter because 100000 does not fit in a 16-bit half.
  const Step steps[] = {
      {PBM_SETRANGE, 0, MAKELPARAM(10, 50), MAKELRESULT(0, 100), 10},  // old pos 0 clamps up
      {PBM_SETPOS, 30, 0, 10, 30},
      {PBM_SETPOS, 80, 0, 30, 50},                                     // clamped to the top
      {PBM_SETPOS, static_cast<WPARAM>(-5), 0, 50, 10},                // and to the bottom
      {PBM_DELTAPOS, 15, 0, 10, 25},
      {PBM_SETSTEP, 20, 0, 10, 25},                                    // answers the old step
      {PBM_STEPIT, 0, 0, 25, 45},
      {PBM_STEPIT, 0, 0, 45, 25},  // 65 is 15 past the end: 15 past the start
      {PBM_SETRANGE32, static_cast<WPARAM>(-100), 100000, MAKELRESULT(10, 50), 25},
      {PBM_SETPOS, 99999, 0, 25, 99999},
  };
  for (const Step& s : steps) {
    // The signed cast makes the -5 and -100 rows readable in a failure trace where WPARAM is 64
    // bits wide.
    SCOPED_TRACE("message " + std::to_string(s.message) + " wParam " + std::to_string(static_cast<long long>(s.wParam)));
    EXPECT_EQ(SendMessageW(h, s.message, s.wParam, s.lParam), s.answer);
    EXPECT_EQ(SendMessageW(h, PBM_GETPOS, 0, 0), s.posAfter);
  }
  PBRANGE range{};
  // TRUE answers the low limit and FALSE the high one. A non-null lParam receives both limits
  // whichever is asked for, and null is allowed when the answer is enough.
  EXPECT_EQ(SendMessageW(h, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), -100);
  EXPECT_EQ(SendMessageW(h, PBM_GETRANGE, FALSE, 0), 100000);
  EXPECT_EQ(range.iLow, -100);
  EXPECT_EQ(range.iHigh, 100000);
  EXPECT_EQ(As<QProgressBar>(h)->value(), 99999);
}

class UiCtlLink : public CtlFixture {};

TEST_F(UiCtlLink, AClickOrEnterSendsNmClickWithTheLinksIdAndUrlAndOpensNothing) {
  HWND h = Make(WC_LINK, WS_TABSTOP, u"<a href=\"https://example.test/help\" id=\"help\">Help</a> or <a id=\"more\">more</a>",
                71, 10, 10, 300, 20);
  auto* label = As<QLabel>(h);
  ASSERT_NE(label, nullptr);
  // With this off, QLabel reports an activated link instead of opening the URL itself, which
  // leaves the decision to the parent.
  EXPECT_FALSE(label->openExternalLinks());
  // The point has to land on the text of the first link, which starts at the left edge.
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(6, 8));
  // This must be an ASSERT, since the next line calls back(), which needs at least one entry.
  ASSERT_EQ(CountNotify(h, NM_CLICK), 1);
  // This refers to an entry inside notifies_, so its fields are checked before the key press adds
  // another notification.
  const NMLINK& first = notifies_.back().link;
  EXPECT_EQ(first.hdr.idFrom, 71u);
  EXPECT_EQ(first.item.iLink, 0);
  EXPECT_EQ(std::u16string(first.item.szID), u"help");
  EXPECT_EQ(std::u16string(first.item.szUrl), u"https://example.test/help");
  // The count is a running total: one from the mouse and one more from Return.
  SetFocus(h);
  QTest::keyClick(label, Qt::Key_Return);
  EXPECT_EQ(CountNotify(h, NM_CLICK), 2);

  LITEM item{};
  // LIF_ITEMINDEX makes iLink the key of the lookup; the other two flags ask for the id and URL to
  // be filled in.
  item.mask = LIF_ITEMINDEX | LIF_ITEMID | LIF_URL;
  item.iLink = 1;
  EXPECT_TRUE(SendMessageW(h, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(std::u16string(item.szID), u"more");
  // The second link has no href, so its URL comes back empty while its id is still found.
  EXPECT_EQ(std::u16string(item.szUrl), u"");
  // Indexes start at zero, so with two links 2 is the first one out of range.
  item.iLink = 2;
  EXPECT_FALSE(SendMessageW(h, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)));
}

class UiCtlStatic : public CtlFixture {};

TEST_F(UiCtlStatic, MnemonicsAreUnderlinedUnlessNoPrefixAndIconsComeAndGo) {
  HWND shown = Make(WC_STATICW, SS_LEFT, u"&Name && more", 81);
  HWND plain = Make(WC_STATICW, SS_NOPREFIX, u"&Name", 82, 10, 40);
  // The label holds rich text: &N turns into an underlined N, while && stands for one literal
  // ampersand, which must then be escaped as &amp;.
  EXPECT_EQ(As<QLabel>(shown)->text(), QStringLiteral("<u>N</u>ame &amp; more"));
  EXPECT_EQ(As<QLabel>(plain)->text(), QStringLiteral("&Name"));
  // The window text stays as the caller gave it, markers included, and not as the markup shown by
  // the label.
  EXPECT_EQ(Text(shown), u"&Name && more");

  HWND icon = Make(WC_STATICW, SS_ICON, u"", 83, 10, 70, 32, 32);
  QImage art(16, 16, QImage::Format_ARGB32_Premultiplied);
  art.fill(Qt::red);
  HICON hicon = gdi::CreateIconFromImage(art);
  EXPECT_EQ(SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(hicon), 0), 0);
  EXPECT_EQ(SendMessageW(icon, STM_GETICON, 0, 0), reinterpret_cast<LRESULT>(hicon));
  EXPECT_FALSE(As<QLabel>(icon)->pixmap().isNull());
  // Setting a null icon clears the picture and hands back the old handle, which the test still has
  // to destroy.
  EXPECT_EQ(SendMessageW(icon, STM_SETICON, 0, 0), reinterpret_cast<LRESULT>(hicon));
  EXPECT_TRUE(As<QLabel>(icon)->pixmap().isNull());
  DestroyIcon(hicon);
}

TEST_F(UiCtlStatic, ClicksNotifyOnlyWithSsNotify) {
  HWND quiet = Make(WC_STATICW, SS_LEFT, u"quiet", 84, 10, 10);
  HWND notify = Make(WC_STATICW, SS_LEFT | SS_NOTIFY, u"notify", 85, 10, 40);
  QTest::mouseClick(WidgetOf(quiet), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(WidgetOf(notify), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(Codes(quiet).empty());
  EXPECT_EQ(Codes(notify), std::vector<WORD>{STN_CLICKED});
}

// Both bitmaps have the same pixels but separate handles, so the answers show which one the
// control held.
TEST_F(UiCtlStatic, BitmapsAndButtonImagesAnswerThePreviousHandle) {
  QImage art(12, 10, QImage::Format_RGB32);
  art.fill(Qt::blue);
  HBITMAP first = gdi::BitmapFromImage(art);
  HBITMAP second = gdi::BitmapFromImage(art);
  HWND picture = Make(WC_STATICW, SS_BITMAP, u"", 86, 10, 10, 40, 40);
  EXPECT_EQ(SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(first)), 0);
  // The 12 by 10 bitmap keeps its own size inside the 40 by 40 control.
  EXPECT_EQ(As<QLabel>(picture)->pixmap().size(), QSize(12, 10));
  EXPECT_EQ(SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(second)),
            reinterpret_cast<LRESULT>(first));
  EXPECT_EQ(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(second));

  HWND button = Make(WC_BUTTONW, BS_PUSHBUTTON | BS_BITMAP, u"", 87, 10, 60, 40, 30);
  EXPECT_EQ(SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(first)), 0);
  EXPECT_EQ(SendMessageW(button, BM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(first));
  // The image is stored as a bitmap, so asking for an icon finds nothing.
  EXPECT_EQ(SendMessageW(button, BM_GETIMAGE, IMAGE_ICON, 0), 0);
  EXPECT_FALSE(As<QAbstractButton>(button)->icon().isNull());
  // The controls go first, so neither still holds a bitmap when it is deleted.
  DestroyWindow(picture);
  DestroyWindow(button);
  DeleteObject(first);
  DeleteObject(second);
}

class UiCtlCommon : public CtlFixture {};

TEST_F(UiCtlCommon, EveryControlTakesItsFontFromWmSetFont) {
  // A negative height gives the character height rather than the cell height, so -16 must arrive
  // as a pixel size of 16. The face is expected to resolve to a substitute family, checked below.
  HFONT font = CreateFontW(-16, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Courier New");
  ASSERT_NE(font, nullptr);
  for (const WCHAR* cls : {WC_STATICW, WC_BUTTONW, WC_EDITW, WC_COMBOBOXW, WC_LISTBOXW, PROGRESS_CLASSW, WC_LINK}) {
    SCOPED_TRACE(QString::fromUtf16(cls).toStdString());
    HWND h = Make(cls, 0, u"x", 91);
    EXPECT_EQ(SendMessageW(h, WM_GETFONT, 0, 0), 0) << "the dialog font until one is set";
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    EXPECT_EQ(SendMessageW(h, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
    const QFont f = WidgetOf(h)->font();
    EXPECT_EQ(f.family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(f.pixelSize(), 16);
    EXPECT_TRUE(f.bold());
    // Each control goes before the next is made with the same id, and all are gone before the font
    // is deleted.
    DestroyWindow(h);
  }
  DeleteObject(font);
}

TEST_F(UiCtlCommon, TheParentsCtlColorBrushAndTextColourPaintTheControl) {
  HBRUSH brush = CreateSolidBrush(RGB(200, 0, 0));
  std::vector<UINT> asked;
  // The hook is set before the controls exist, so requests made during creation are answered too.
  // The range test covers the whole block of WM_CTLCOLOR messages, and nullopt means the hook has
  // no answer for anything else.
  onMessage_ = [&](UINT message, LPARAM) -> std::optional<LRESULT> {
    if (message < WM_CTLCOLORMSGBOX || message > WM_CTLCOLORSTATIC) return std::nullopt;
    asked.push_back(message);
    return reinterpret_cast<LRESULT>(brush);
  };
  HWND label = Make(WC_STATICW, SS_LEFT, u"Coloured", 81, 10, 10, 120, 24);
  HWND edit = Make(WC_EDITW, WS_BORDER, u"Edit", 82, 10, 40, 120, 24);
  const QImage picture = WidgetOf(label)->grab().toImage();
  // The sample sits near the bottom right corner, away from the left-aligned text, so it shows the
  // background.
  EXPECT_EQ(picture.pixelColor(picture.width() - 2, picture.height() - 2), QColor(200, 0, 0));
  // The image is dropped; the grab is there to make the edit paint.
  WidgetOf(edit)->grab();
  EXPECT_NE(std::find(asked.begin(), asked.end(), WM_CTLCOLORSTATIC), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), WM_CTLCOLOREDIT), asked.end());
  EXPECT_EQ(WidgetOf(edit)->palette().color(QPalette::Base), QColor(200, 0, 0));
  // The hook captures asked and brush by reference, so it is removed before the windows are
  // destroyed and before those locals end.
  onMessage_ = nullptr;
  DestroyWindow(label);
  DestroyWindow(edit);
  DeleteObject(brush);
}

// The picture is for a person to look at: the test checks only that saving gave a non-empty
// result, not how the controls are drawn.
TEST_F(UiCtlCommon, PictureOfEveryControlInSeveralStates) {
  MoveWindow(Parent(), 40, 40, 520, 420, TRUE);
  Make(WC_STATICW, SS_LEFT, u"&Name:", 1, 10, 12, 80, 20);
  HWND name = Make(WC_EDITW, WS_BORDER, u"", 2, 90, 10, 180, 22);
  // The edit is left empty because a cue banner shows only while there is no text.
  SendMessageW(name, EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(u"Your name"));
  Make(WC_EDITW, WS_BORDER | ES_PASSWORD, u"secret", 3, 280, 10, 120, 22);
  Make(WC_EDITW, WS_BORDER | ES_MULTILINE | ES_READONLY, u"Read-only text\r\nsecond line", 4, 10, 40, 260, 50);
  Make(WC_BUTTONW, BS_DEFPUSHBUTTON, u"OK", 5, 280, 40, 80, 26);
  HWND off = Make(WC_BUTTONW, BS_PUSHBUTTON, u"Disabled", 6, 370, 40, 90, 26);
  EnableWindow(off, FALSE);
  Make(WC_BUTTONW, BS_GROUPBOX, u"Options", 7, 10, 100, 250, 110);
  HWND check = Make(WC_BUTTONW, BS_AUTOCHECKBOX, u"Checked", 8, 20, 120, 110, 20);
  SendMessageW(check, BM_SETCHECK, BST_CHECKED, 0);
  HWND mixed = Make(WC_BUTTONW, BS_AUTO3STATE, u"Mixed", 9, 20, 145, 110, 20);
  SendMessageW(mixed, BM_SETCHECK, BST_INDETERMINATE, 0);
  Make(WC_BUTTONW, BS_AUTOCHECKBOX, u"Off", 10, 20, 170, 110, 20);
  // WS_GROUP starts a new group here, which Second joins by not having the style.
  HWND radio = Make(WC_BUTTONW, BS_AUTORADIOBUTTON | WS_GROUP, u"First", 11, 140, 120, 110, 20);
  Make(WC_BUTTONW, BS_AUTORADIOBUTTON, u"Second", 12, 140, 145, 110, 20);
  SendMessageW(radio, BM_SETCHECK, BST_CHECKED, 0);
  HWND combo = Make(WC_COMBOBOXW, CBS_DROPDOWNLIST, u"", 13, 280, 100, 180, 24);
  for (const WCHAR* s : {u"English", u"Deutsch", u"Français"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  // Selection indexes start at zero, so 1 picks Deutsch here and beta in the list below.
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  HWND list = Make(WC_LISTBOXW, WS_BORDER | LBS_NOTIFY, u"", 14, 280, 130, 180, 80);
  for (const WCHAR* s : {u"alpha", u"beta", u"gamma"}) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  HWND progress = Make(PROGRESS_CLASSW, 0, u"", 15, 10, 225, 450, 18);
  // No range is set, so the bar keeps its initial 0 to 100 and 40 fills two fifths of it.
  SendMessageW(progress, PBM_SETPOS, 40, 0);
  Make(WC_LINK, 0, u"Read the <a href=\"https://example.test/\">documentation</a>.", 16, 10, 255, 300, 20);
  const auto file = pgr::test::SaveScreen(WidgetOf(Parent()), "UiCtl-controls");
  EXPECT_FALSE(file.empty());
}

}  // namespace
}  // namespace pgr::ui::test
