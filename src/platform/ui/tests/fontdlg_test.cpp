// The font dialog answered as a user would: pick a face, a style and a size, then OK or
// Cancel; the caller's LOGFONT, point size and colour follow only on OK.

#include <gtest/gtest.h>

#include <string>

#include "ctl_test_fixture.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/fontdlg.h"
#include "platform/ui/testing/modal_answerer.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

using testing::ClickControl;
using testing::ModalAnswerer;

// Chooses a combo item as a user would. CB_SETCURSEL changes the selection without notifying the
// parent, so CBN_SELCHANGE is sent by hand; without it the dialog would not learn of the choice.
// The start index -1 searches the list from its beginning. ASSERT_GE returns from this helper
// only: a missing item fails the test, but the calling lambda goes on and can still close the
// dialog.
void Pick(HWND dialog, int combo, const char16_t* text) {
  const LRESULT index = SendDlgItemMessageW(dialog, combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                            reinterpret_cast<LPARAM>(text));
  ASSERT_GE(index, 0) << "no item " << QString::fromUtf16(text).toStdString();
  SendDlgItemMessageW(dialog, combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(combo, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, combo)));
}

std::u16string FaceOf(const LOGFONTW& lf) { return std::u16string(lf.lfFaceName); }

class UiFontDialog : public CtlFixture {
 public:
  // The structure keeps the pointer lf, so the LOGFONT must outlive each ChooseFontW call made
  // with it. The navy start colour is there to be recognised afterwards: tests compare against it
  // to see whether the dialog wrote a colour back.
  CHOOSEFONTW Choose(LOGFONTW* lf, DWORD flags) {
    CHOOSEFONTW cf{};
    cf.lStructSize = sizeof(cf);
    cf.hwndOwner = Parent();
    cf.lpLogFont = lf;
    cf.Flags = flags;
    cf.rgbColors = RGB(0, 0, 128);
    return cf;
  }
};

TEST_F(UiFontDialog, OkReturnsTheChosenFaceStyleSizeAndColour) {
  LOGFONTW lf{};
  lf.lfHeight = -13;
  std::u16string face = u"Tahoma";
  // The copy leaves out the terminating null; the zero-initialised structure supplies it.
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  CHOOSEFONTW cf = Choose(&lf, CF_SCREENFONTS | CF_EFFECTS | CF_INITTOLOGFONTSTRUCT);
  ModalAnswerer answerer;
  // The answer is registered before ChooseFontW is called, because that call is modal and returns
  // only after the lambda has closed the dialog.
  answerer.ExpectDialog(kFontDialogTemplateId, [](HWND dialog) {
    // Starts on the caller's font and colour.
    WCHAR size[16]{};
    GetDlgItemTextW(dialog, kFontDlgSize, size, 16);
    // 13 * 72 / 96 is 9.75 points, shown rounded as 10.
    EXPECT_EQ(std::u16string(size), u"10");  // 13 px at 96 dpi
    Pick(dialog, kFontDlgFace, u"Courier New");
    Pick(dialog, kFontDlgStyle, u"Bold");
    Pick(dialog, kFontDlgSize, u"12");
    Pick(dialog, kFontDlgColor, u"Red");
    // ClickControl returns a callable that takes the dialog, so it is invoked on the spot here.
    ClickControl(kFontDlgUnderline)(dialog);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kFontDlgUnderline), static_cast<UINT>(BST_CHECKED));
    EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(dialog), "UiFontDialog").empty());
    ClickControl(IDOK)(dialog);
  });
  ASSERT_TRUE(ChooseFontW(&cf));
  EXPECT_EQ(FaceOf(lf), u"Courier New");
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 0);
  EXPECT_EQ(lf.lfUnderline, 1);
  // 12 * 96 / 72 is 16, stored negative because lfHeight then means the character height rather
  // than the cell height.
  EXPECT_EQ(lf.lfHeight, -16);  // 12 points at 96 dpi
  // iPointSize counts tenths of a point.
  EXPECT_EQ(cf.iPointSize, 120);
  EXPECT_EQ(cf.rgbColors, RGB(255, 0, 0));
  EXPECT_EQ(cf.lpLogFont, &lf);
  EXPECT_TRUE(cf.nFontType & BOLD_FONTTYPE);
}

TEST_F(UiFontDialog, CancelAndBadSizesLeaveTheCallersRecords) {
  LOGFONTW lf{};
  lf.lfHeight = -16;
  lf.lfWeight = 400;
  std::u16string face = u"Arial";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  CHOOSEFONTW cf = Choose(&lf, CF_SCREENFONTS | CF_EFFECTS | CF_INITTOLOGFONTSTRUCT);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFontDialogTemplateId, [](HWND dialog) {
    // A style is picked first so that Cancel has a change to throw away.
    Pick(dialog, kFontDlgStyle, u"Bold Italic");
    // No number, zero, too large and empty: OK must refuse each and keep the dialog open. One
    // dialog goes through all four, so a size accepted too early would close it under the
    // remaining steps.
    for (const char16_t* bad : {u"abc", u"0", u"5000", u""}) {
      SetDlgItemTextW(dialog, kFontDlgSize, bad);
      ClickControl(IDOK)(dialog);
      EXPECT_TRUE(IsWindowVisible(dialog)) << "OK with size '" << QString::fromUtf16(bad).toStdString() << "'";
    }
    ClickControl(IDCANCEL)(dialog);
  });
  EXPECT_FALSE(ChooseFontW(&cf));
  // ChooseFontW returns FALSE for Cancel and for failure alike; only the extended error tells them
  // apart, with 0 for Cancel.
  EXPECT_EQ(CommDlgExtendedError(), 0u) << "Cancel is no failure";
  EXPECT_EQ(lf.lfWeight, 400);
  EXPECT_EQ(lf.lfHeight, -16);
  EXPECT_EQ(FaceOf(lf), u"Arial");
  EXPECT_EQ(cf.rgbColors, RGB(0, 0, 128));

  // Records the dialog cannot work with fail without showing it.
  cf.lStructSize = 12;
  EXPECT_FALSE(ChooseFontW(&cf));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
  // The size is put right again so that the null lpLogFont is the only thing wrong in the next
  // call.
  cf.lStructSize = sizeof(cf);
  cf.lpLogFont = nullptr;
  EXPECT_FALSE(ChooseFontW(&cf));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
  // A null structure is reported with the same code as one of the wrong size.
  EXPECT_FALSE(ChooseFontW(nullptr));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

TEST_F(UiFontDialog, WithoutEffectsTheEffectControlsAreHidden) {
  LOGFONTW lf{};
  CHOOSEFONTW cf = Choose(&lf, CF_SCREENFONTS);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFontDialogTemplateId, [](HWND dialog) {
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, kFontDlgUnderline)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, kFontDlgColor)));
    ClickControl(IDOK)(dialog);
  });
  ASSERT_TRUE(ChooseFontW(&cf));
  EXPECT_EQ(FaceOf(lf), u"Arial");  // the starting face without CF_INITTOLOGFONTSTRUCT
  // 100 tenths, a starting size of 10 points when the caller's font is not used.
  EXPECT_EQ(cf.iPointSize, 100);
  EXPECT_EQ(cf.rgbColors, RGB(0, 0, 128));  // untouched without CF_EFFECTS
}

TEST_F(UiFontDialog, CFontDialogConvertsACharacterFormatBothWays) {
  CHARFORMAT2W in{};
  in.cbSize = sizeof(in);
  in.dwMask = CFM_FACE | CFM_SIZE | CFM_BOLD | CFM_ITALIC | CFM_COLOR;
  // The mask covers bold as well, so the format states that bold is off rather than leaving it
  // open.
  in.dwEffects = CFE_ITALIC;
  // yHeight is in twips, 20 to a point: 14 * 20 = 280.
  in.yHeight = 280;  // 14 points
  in.crTextColor = RGB(0, 128, 0);
  std::u16string face = u"Verdana";
  std::copy(face.begin(), face.end(), in.szFaceName);
  CFontDialog dlg(in, CF_SCREENFONTS);
  ModalAnswerer answerer;
  answerer.ExpectDialog(kFontDialogTemplateId, [](HWND dialog) {
    WCHAR size[16]{};
    GetDlgItemTextW(dialog, kFontDlgSize, size, 16);
    EXPECT_EQ(std::u16string(size), u"14");
    // Bold replaces the italic style the format came with, so one effect must turn on and the
    // other off.
    Pick(dialog, kFontDlgStyle, u"Bold");
    ClickControl(IDOK)(dialog);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(std::u16string(dlg.GetFaceName().GetString()), u"Verdana");
  // One size in two units: 140 tenths of a point here, 280 twips in the character format below.
  EXPECT_EQ(dlg.GetSize(), 140);
  EXPECT_TRUE(dlg.IsBold());
  EXPECT_FALSE(dlg.IsItalic());
  EXPECT_EQ(dlg.GetColor(), RGB(0, 128, 0));
  CHARFORMAT2W out{};
  out.cbSize = sizeof(out);
  dlg.GetCharFormat(out);
  EXPECT_EQ(out.yHeight, 280);
  // Masking with both bits checks in one comparison that bold is set and italic is clear.
  EXPECT_EQ(out.dwEffects & (CFE_BOLD | CFE_ITALIC), CFE_BOLD);
  EXPECT_EQ(out.crTextColor, RGB(0, 128, 0));
  EXPECT_EQ(std::u16string(out.szFaceName), u"Verdana");
}

}  // namespace
}  // namespace pgr::ui::test
