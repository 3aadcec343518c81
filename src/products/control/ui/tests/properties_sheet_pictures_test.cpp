// The Connection Properties sheet with each of its eight pages shown, in English and then
// switched to German while it stays open: the caption and the tab labels follow, and a
// picture of each page in each language goes to the screens folder. test.sh runs this
// suite a second time on an X display through Qt's xcb platform.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/testing/modal_answerer.h"
#include "products/control/ui/properties_sheet.h"
#include "products/control/ui/tests/properties_sheet_driver.h"
#include "products/control/ui/tests/ui_window_test.h"
#include "products/control/ui/tests/window_picture.h"

namespace QRavix::UI {
namespace {

using namespace sheet_driver;

class PropertySheetPictures : public ui_window_testing::UiWindowTest {};

TEST_F(PropertySheetPictures, EveryPageIsPicturedInEnglishAndGermanAndTheTabsFollow) {
  const char* const names[] = {"desktop", "keyboard", "mouse", "compression", "encryption", "display", "protection", "about"};
  const std::vector<std::u16string> german{u"Remote-Desktop", u"Tastatur", u"Maus", u"Kompression",
                                           u"Verschl\u00fcsselung", u"Anzeige", u"Host-Schutz", u"Info"};
  int pictured = 0;
  pgr::ui::testing::ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PROPERTIES_SHEET, [&](HWND sheet) {
    for (int tab = 0; tab < 8; ++tab) {
      SCOPED_TRACE(names[tab]);
      ASSERT_NE(ShowTab(sheet, tab), nullptr);
      const std::string name = std::string("control_ui_sheet_") + names[tab];
      const std::u16string english = TabLabel(sheet, tab);
      window_picture::PictureWindow(sheet, name + "_en");
      StringTable::Instance().NotifyLanguage(1031);
      EXPECT_EQ(TabLabel(sheet, tab), german[static_cast<std::size_t>(tab)]);
      WCHAR caption[128] = {};
      GetWindowTextW(sheet, caption, 128);
      EXPECT_EQ(std::u16string(caption), u"Sabrel Verbindungseigenschaften");
      window_picture::PictureWindow(sheet, name + "_de");
      StringTable::Instance().NotifyLanguage(1033);
      EXPECT_EQ(TabLabel(sheet, tab), english);
      ++pictured;
    }
    PressButton(sheet, IDC_SHEET_CANCEL);
  });
  RunPropertiesSheet(&ui_, control_.window, control_.SecondRelaySet());
  EXPECT_EQ(pictured, 8);
}

}  // namespace
}  // namespace QRavix::UI
