#pragma once
// The row pictures the Guest program's panes compose: the bitmap resources (three sizes
// each: the 108 x 16 strip, 64 x 64, 128 x 128, at consecutive ids) and the picture table
// of a pane whose Hosts are PCs.

#include "platform/sys/types.h"

struct PaneImageSource;

namespace pane_pictures {
inline constexpr UINT kPcSmall = 330;
inline constexpr UINT kDesktopSmall = 333;
inline constexpr UINT kTransferSmall = 336;
inline constexpr UINT kChatSmall = 339;
inline constexpr UINT kFrameSmall = 342;
inline constexpr UINT kManagementSmall = 345;
inline constexpr UINT kInputSmall = 348;
inline constexpr UINT kNoticeSmall = 351;
}  // namespace pane_pictures

// The table of a pane of PCs (key bit 1) with the marks of the open kinds and the notice
// picture; the rest of the table's `count` entries are left as they are.
void FillPcImageTable(PaneImageSource* table, int count);
