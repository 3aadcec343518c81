// The file manager window's receive processing on whatever records a peer sends a pane:
// Host information, epochs, drive lists with known folders, folder and file entries,
// errors, new-folder, rename and delete answers, in any order and shape. What must hold
// whatever comes: the window reads nothing past a record, the rows it shows are names of
// the folder (no separator, no file named "." or ".."), and it stands to the end.
//
// Input: records, each a pane byte (0 to 2), a selector byte (an index into the commands a
// serving engine answers a pane with), a length byte pair and the payload, read with the
// answer layouts as the pane's comm object reads them. The seeds are the conversation a
// test Host's files role journals for a pane that lists a folder.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "fuzz_check.h"
#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/ui/qfm_window.h"
#include "lib/qfm/ui/qfm_window_testing.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace {

const WORD kCommands[] = {1, 3, 4, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 2, 99};

HWND g_window = nullptr;
int g_inputs = 0;

void IgnoreMessage(const std::u16string&) {}

HWND OpenPaneWindow() {
  QfmWindowStart start;
  std::strcpy(start.localAddress, "0qtl02000000000000");
  std::strcpy(start.hostAddress, "0qtl02000000000000");
  HWND window = QfmOpenWindowUnconnected(&start);
  FUZZ_CHECK(window != nullptr);
  pgr::ui::PumpMessages();
  return window;
}

// Every row the window shows is one name of the folder.
void CheckRows(HWND window) {
  for (int pane = 0; pane < 3; ++pane) {
    HWND list = GetDlgItem(window, 4900 + 2 * pane);
    const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    FUZZ_CHECK(n == QfmWindowRowCount(window, pane));
    for (int i = 0; i < n; ++i) {
      WCHAR name[400] = {};
      WCHAR type[400] = {};
      LVITEMW item{};
      item.pszText = name;
      item.cchTextMax = 400;
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      item.iSubItem = 1;
      item.pszText = type;
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      const std::u16string shown(name);
      FUZZ_CHECK(!shown.empty());
      FUZZ_CHECK(shown.find(u'/') == std::u16string::npos && shown.find(u'\\') == std::u16string::npos);
      const bool folder = std::u16string(type) == u"<DIR>";
      if (!folder) FUZZ_CHECK(shown != u"." && shown != u"..");
      FUZZ_CHECK(shown != u".");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Kept for the process, as the Guest application keeps its own.
  static QApplication* gui = new QApplication(*argc, *argv);
  (void)gui;
  QfmSetMessageHook(&IgnoreMessage);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh window now and then: one that closed itself, or grew large, starts anew.
  if (g_window == nullptr || !IsWindow(g_window) || ++g_inputs % 200 == 0) {
    if (g_window != nullptr && IsWindow(g_window)) DestroyWindow(g_window);
    g_window = OpenPaneWindow();
  }
  std::vector<std::uint8_t> wire(kQfmRecordMax);
  auto record = std::make_unique<QfmWireRecord>();
  std::size_t at = 0;
  while (at + 4 <= size) {
    const int pane = data[at] % 3;
    const WORD command = kCommands[data[at + 1] % (sizeof kCommands / sizeof kCommands[0])];
    std::size_t length = KxLoadLe16(data + at + 2) % (kQfmRecordPayloadMax + 1);
    at += 4;
    if (length > size - at) length = size - at;
    KxStoreLe16(wire.data(), command);
    KxStoreLe16(wire.data() + 2, static_cast<WORD>(length));
    std::memcpy(wire.data() + 4, data + at, length);
    at += length;
    *record = QfmWireRecord{};
    if (QfmRecordDecode(record.get(), wire.data(), 4 + length, QfmRecordTable::kAnswer, nullptr) == nullptr) continue;
    QfmWindowFeed(g_window, pane, *record);
  }
  CheckRows(g_window);
  return 0;
}
