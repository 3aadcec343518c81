// The templates of the Connection Properties sheet (205) and its eight pages. Their texts
// are placeholders: the sheet and every page apply their own from the UI text table.

#include <iterator>

#include "platform/ui/resource.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/trackbar_types.h"
#include "products/control/ui/property_pages.h"
#include "products/control/ui/window_template_styles.h"

namespace QRavix::UI {
namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using namespace template_styles;

constexpr DWORD kPageStyle = WS_CHILD | DS_CONTROL | DS_SETFONT;
constexpr DWORD kRadio = kStop | BS_AUTORADIOBUTTON;
constexpr DWORD kFirstRadio = kRadio | WS_GROUP;
constexpr DWORD kBox = kStop | BS_AUTOCHECKBOX;
constexpr DWORD kText = kChild | SS_LEFT | SS_NOPREFIX;
constexpr DWORD kList = kStop | CBS_DROPDOWNLIST | WS_VSCROLL;
constexpr DWORD kNumber = kField | ES_NUMBER;
constexpr DWORD kSlider = kStop | TBS_AUTOTICKS;
constexpr short kPageWidth = 254;
constexpr short kPageHeight = 232;

const ResDialogItem kSheetItems[] = {
    {IDC_SHEET_TABS, WC_TABCONTROLW, nullptr, kStop, 0, 4, 4, 262, 258},
    {IDC_SHEET_OK, u"Button", nullptr, kStop | WS_GROUP | BS_DEFPUSHBUTTON, 0, 108, 266, 50, 16},
    {IDC_SHEET_CANCEL, u"Button", nullptr, kStop | BS_PUSHBUTTON, 0, 162, 266, 50, 16},
    {IDC_SHEET_APPLY, u"Button", nullptr, kStop | WS_DISABLED | BS_PUSHBUTTON, 0, 216, 266, 50, 16},
};

const ResDialogItem kKeyboardItems[] = {
    {203, u"Button", nullptr, kGroup, 0, 4, 2, 246, 122},
    {216, u"Button", nullptr, kFirstRadio, 0, 10, 12, 200, 10},
    {206, u"Static", nullptr, kText, 0, 22, 22, 224, 16},
    {218, u"Button", nullptr, kRadio, 0, 10, 40, 200, 10},
    {209, u"Static", nullptr, kText, 0, 22, 50, 224, 16},
    {220, u"Button", nullptr, kRadio, 0, 10, 68, 200, 10},
    {211, u"Static", nullptr, kText, 0, 22, 78, 224, 8},
    {238, u"Button", nullptr, kBox | WS_GROUP, 0, 10, 92, 230, 10},
    {214, u"Static", nullptr, kText, 0, 22, 102, 224, 16},
    {204, u"Button", nullptr, kGroup | WS_GROUP, 0, 4, 126, 246, 104},
    {229, u"Static", nullptr, kLabel, 0, 10, 138, 156, 8},
    {208, u"Button", nullptr, kStop | BS_PUSHBUTTON, 0, 168, 134, 78, 14},
    {232, u"Static", nullptr, kLabel, 0, 104, 152, 22, 8},
    {235, u"Static", nullptr, kLabel, 0, 126, 152, 22, 8},
    {263, u"Static", nullptr, kLabel, 0, 148, 152, 24, 8},
    {266, u"Static", nullptr, kLabel, 0, 10, 164, 92, 8},
    {241, u"Button", nullptr, kBox, 0, 108, 163, 10, 10},
    {244, u"Button", nullptr, kBox, 0, 130, 163, 10, 10},
    {246, u"Button", nullptr, kBox, 0, 152, 163, 10, 10},
    {258, u"ComboBox", nullptr, kList, 0, 174, 162, 72, 120},
    {271, u"Static", nullptr, kLabel, 0, 10, 178, 92, 8},
    {248, u"Button", nullptr, kBox, 0, 108, 177, 10, 10},
    {250, u"Button", nullptr, kBox, 0, 130, 177, 10, 10},
    {252, u"Button", nullptr, kBox, 0, 152, 177, 10, 10},
    {260, u"ComboBox", nullptr, kList, 0, 174, 176, 72, 120},
    {272, u"Static", nullptr, kLabel, 0, 10, 192, 92, 8},
    {254, u"Button", nullptr, kBox, 0, 108, 191, 10, 10},
    {256, u"Button", nullptr, kBox, 0, 130, 191, 10, 10},
    {249, u"Button", nullptr, kBox, 0, 152, 191, 10, 10},
    {261, u"ComboBox", nullptr, kList, 0, 174, 190, 72, 120},
    {273, u"Static", nullptr, kLabel, 0, 10, 206, 92, 8},
    {257, u"Button", nullptr, kBox, 0, 108, 205, 10, 10},
    {459, u"Button", nullptr, kBox, 0, 130, 205, 10, 10},
    {460, u"Button", nullptr, kBox, 0, 152, 205, 10, 10},
    {262, u"ComboBox", nullptr, kList, 0, 174, 204, 72, 120},
    {274, u"Static", nullptr, kLabel, 0, 10, 220, 92, 8},
    {461, u"Button", nullptr, kBox, 0, 108, 219, 10, 10},
    {462, u"Button", nullptr, kBox, 0, 130, 219, 10, 10},
    {463, u"Button", nullptr, kBox, 0, 152, 219, 10, 10},
    {264, u"ComboBox", nullptr, kList, 0, 174, 218, 72, 120},
};

const ResDialogItem kCompressionItems[] = {
    {283, u"Static", nullptr, kText, 0, 6, 6, 240, 26},
    {280, u"Button", nullptr, kFirstRadio, 0, 10, 38, 230, 10},
    {286, u"Static", nullptr, kText, 0, 22, 50, 224, 18},
    {281, u"Button", nullptr, kRadio, 0, 10, 72, 230, 10},
    {287, u"Static", nullptr, kText, 0, 22, 84, 224, 10},
    {282, u"Button", nullptr, kRadio, 0, 10, 100, 230, 10},
    {288, u"Static", nullptr, kText, 0, 22, 112, 224, 10},
    {278, u"Button", nullptr, kRadio, 0, 10, 128, 230, 10},
    {289, u"Static", nullptr, kText, 0, 22, 140, 224, 10},
};

const ResDialogItem kEncryptionItems[] = {
    {370, u"Static", nullptr, kLabel, 0, 6, 6, 240, 8},
    {371, u"Button", nullptr, kFirstRadio, 0, 10, 18, 230, 10},
    {372, u"Static", nullptr, kText, 0, 22, 28, 224, 8},
    {281, u"Button", nullptr, kRadio, 0, 10, 40, 230, 10},
    {373, u"Static", nullptr, kText, 0, 22, 50, 224, 8},
    {282, u"Button", nullptr, kRadio, 0, 10, 62, 230, 10},
    {374, u"Static", nullptr, kText, 0, 22, 72, 224, 8},
    {284, u"Button", nullptr, kRadio, 0, 10, 84, 230, 10},
    {375, u"Static", nullptr, kText, 0, 22, 94, 224, 8},
    {285, u"Button", nullptr, kRadio, 0, 10, 106, 230, 10},
    {292, u"Static", nullptr, kText, 0, 22, 116, 224, 16},
    {287, u"Button", nullptr, kRadio, 0, 10, 134, 230, 10},
    {293, u"Static", nullptr, kText, 0, 22, 144, 224, 8},
    {288, u"Button", nullptr, kRadio, 0, 10, 156, 230, 10},
    {376, u"Static", nullptr, kText, 0, 22, 166, 224, 8},
    {377, u"Static", nullptr, kChild | SS_ICON | WS_GROUP, 0, 6, 186, 21, 20},
    {295, u"Static", nullptr, kText, 0, 32, 186, 214, 34},
};

const ResDialogItem kMouseItems[] = {
    {291, u"Static", nullptr, kLabel, 0, 6, 6, 240, 8},
    {297, u"Button", nullptr, kFirstRadio, 0, 10, 18, 230, 10},
    {292, u"Static", nullptr, kText, 0, 22, 30, 224, 16},
    {279, u"Button", nullptr, kRadio, 0, 10, 50, 230, 10},
    {293, u"Static", nullptr, kText, 0, 22, 62, 224, 16},
    {296, u"Button", nullptr, kRadio, 0, 10, 82, 230, 10},
    {294, u"Static", nullptr, kText, 0, 22, 94, 224, 10},
    {412, u"Button", nullptr, kBox | BS_MULTILINE | WS_GROUP, 0, 10, 114, 236, 28},
};

const ResDialogItem kHostProtectionItems[] = {
    {382, u"Button", nullptr, kGroup, 0, 4, 2, 246, 56},
    {239, u"Button", nullptr, kBox | WS_GROUP, 0, 10, 14, 230, 10},
    {240, u"Button", nullptr, kBox, 0, 10, 28, 230, 10},
    {241, u"Button", nullptr, kBox, 0, 10, 42, 230, 10},
    {372, u"Button", nullptr, kGroup | WS_GROUP, 0, 4, 62, 246, 90},
    {242, u"Button", nullptr, kBox | WS_GROUP, 0, 10, 74, 230, 10},
    {391, u"Static", nullptr, kText, 0, 22, 88, 222, 58},
};

const ResDialogItem kDisplayItems[] = {
    {419, u"Button", nullptr, kGroup, 0, 4, 2, 246, 106},
    {421, u"Button", nullptr, kFirstRadio, 0, 10, 14, 236, 10},
    {217, u"Button", nullptr, kRadio, 0, 10, 28, 236, 10},
    {388, u"Static", nullptr, kLabel, 0, 22, 43, 30, 8},
    {416, u"Edit", nullptr, kNumber, 0, 54, 41, 44, 12},
    {384, u"Static", nullptr, kLabel, 0, 110, 43, 30, 8},
    {417, u"Edit", nullptr, kNumber, 0, 142, 41, 44, 12},
    {385, u"Static", nullptr, kLabel, 0, 22, 59, 30, 8},
    {269, u"Edit", nullptr, kNumber, 0, 54, 57, 44, 12},
    {386, u"Static", nullptr, kLabel, 0, 110, 59, 30, 8},
    {271, u"Edit", nullptr, kNumber, 0, 142, 57, 44, 12},
    {218, u"Button", nullptr, kRadio, 0, 10, 74, 236, 10},
    {387, u"Static", nullptr, kLabel, 0, 22, 90, 50, 8},
    {418, u"Edit", nullptr, kNumber, 0, 76, 88, 44, 12},
    {420, u"Button", nullptr, kGroup | WS_GROUP, 0, 4, 112, 246, 116},
    {380, u"Static", nullptr, kLabel, 0, 10, 124, 230, 8},
    {422, u"Button", nullptr, kFirstRadio, 0, 10, 136, 236, 10},
    {219, u"Button", nullptr, kRadio, 0, 10, 150, 236, 10},
    {220, u"Button", nullptr, kRadio, 0, 10, 164, 236, 10},
    {239, u"Button", nullptr, kBox | WS_GROUP, 0, 10, 182, 236, 10},
    {381, u"Static", nullptr, kText, 0, 22, 194, 224, 26},
};

const ResDialogItem kRemoteDesktopItems[] = {
    {348, u"Button", nullptr, kGroup, 0, 4, 2, 246, 144},
    {349, u"Static", nullptr, kLabel, 0, 10, 12, 230, 8},
    {350, u"Button", nullptr, kFirstRadio, 0, 10, 22, 230, 10},
    {353, u"Static", nullptr, kText, 0, 22, 32, 224, 16},
    {351, u"Button", nullptr, kRadio, 0, 10, 50, 230, 10},
    {210, u"Static", nullptr, kText, 0, 22, 60, 224, 8},
    {451, u"Static", nullptr, kLabel, 0, 22, 74, 30, 8},
    {450, u"msctls_trackbar32", nullptr, kSlider | WS_GROUP, 0, 54, 72, 100, 14},
    {452, u"Static", nullptr, kLabel, 0, 156, 74, 30, 8},
    {352, u"Static", nullptr, kText, 0, 22, 88, 200, 8},
    {455, u"Button", nullptr, kBox, 0, 22, 100, 200, 10},
    {454, u"Static", nullptr, kLabel, 0, 22, 114, 30, 8},
    {453, u"msctls_trackbar32", nullptr, kSlider, 0, 54, 112, 100, 14},
    {354, u"Static", nullptr, kText, 0, 156, 114, 60, 8},
    {355, u"Static", nullptr, kLabel, 0, 22, 130, 110, 8},
    {356, u"ComboBox", nullptr, kList, 0, 136, 128, 104, 60},
    {357, u"Button", nullptr, kGroup, 0, 4, 150, 246, 80},
    {358, u"Static", nullptr, kLabel, 0, 10, 160, 230, 8},
    {221, u"Button", nullptr, kFirstRadio, 0, 10, 171, 104, 10},
    {222, u"Button", nullptr, kRadio, 0, 120, 171, 120, 10},
    {359, u"Button", nullptr, kBox | WS_GROUP, 0, 10, 184, 108, 10},
    {360, u"Button", nullptr, kBox, 0, 10, 195, 108, 10},
    {361, u"Button", nullptr, kBox, 0, 10, 206, 108, 10},
    {362, u"Button", nullptr, kBox, 0, 10, 217, 108, 10},
    {363, u"Button", nullptr, kBox, 0, 120, 184, 126, 10},
    {364, u"Button", nullptr, kBox, 0, 120, 195, 126, 10},
    {365, u"Button", nullptr, kBox, 0, 120, 206, 126, 10},
};

const ResDialogItem kAboutItems[] = {
    {216, u"Static", nullptr, kText, 0, 10, 10, 234, 10},
    {215, u"Static", nullptr, kText, 0, 10, 26, 234, 40},
    {367, u"Button", nullptr, kGroup, 0, 4, 76, 246, 40},
    {368, u"Static", nullptr, kLabel, 0, 10, 94, 90, 8},
    {369, u"ComboBox", nullptr, kList, 0, 104, 92, 130, 160},
};

ResDialog PageTemplate(UINT id, const ResDialogItem* items, std::size_t count) {
  return {id, u"", kPageStyle, 0, u"MS Shell Dlg", 8, 0, 0, kPageWidth, kPageHeight, items, count};
}

}  // namespace

std::vector<ResDialog> PropertySheetTemplates() {
  return {
      {IDD_PROPERTIES_SHEET, u"", kPopup, 0, u"MS Shell Dlg", 8, 0, 0, 270, 288, kSheetItems, std::size(kSheetItems)},
      PageTemplate(IDD_PAGE_KEYBOARD, kKeyboardItems, std::size(kKeyboardItems)),
      PageTemplate(IDD_PAGE_COMPRESSION, kCompressionItems, std::size(kCompressionItems)),
      PageTemplate(IDD_PAGE_DISPLAY, kDisplayItems, std::size(kDisplayItems)),
      PageTemplate(IDD_PAGE_REMOTE_DESKTOP, kRemoteDesktopItems, std::size(kRemoteDesktopItems)),
      PageTemplate(IDD_PAGE_ABOUT, kAboutItems, std::size(kAboutItems)),
      PageTemplate(IDD_PAGE_ENCRYPTION, kEncryptionItems, std::size(kEncryptionItems)),
      PageTemplate(IDD_PAGE_MOUSE, kMouseItems, std::size(kMouseItems)),
      PageTemplate(IDD_PAGE_HOST_PROTECTION, kHostProtectionItems, std::size(kHostProtectionItems)),
  };
}

}  // namespace QRavix::UI
