/*
 * Fills a pane's picture table from a fixed list that pairs each key bit with the first of three
 * consecutive bitmap ids.
 */
#include "products/winnt/guest/panes/pane_pictures.h"

#include <iterator>

#include "products/winnt/guest/panes/base_action_dlg.h"

void FillPcImageTable(PaneImageSource* table, int count) {
  using namespace pane_pictures;
  struct Entry {
    DWORD keyBit;
    UINT firstId;
  };
  constexpr Entry kEntries[] = {
      {1, kPcSmall},
      {0x100000, kDesktopSmall},
      {0x200000, kTransferSmall},
      {0x400000, kChatSmall},
      {0x800000, kFrameSmall},
      {0x1000000, kManagementSmall},
      {0x2000000, kInputSmall},
      {kMessageRowImageKey, kNoticeSmall},
  };
  // Stops at the shorter of the two lengths. Key bit 1, for example, gets the ids 360, 361 and
  // 362.
  for (int i = 0; i < count && i < static_cast<int>(std::size(kEntries)); ++i) {
    table[i] = PaneImageSource{kEntries[i].keyBit, 1, kEntries[i].firstId, kEntries[i].firstId + 1,
                               kEntries[i].firstId + 2};
  }
}
