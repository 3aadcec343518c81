#pragma once
// The row pictures the Guest program's panes compose: the bitmap resources (three sizes
// each: the 108 x 16 strip, 64 x 64, 128 x 128, at consecutive ids) and the picture table
// of a pane whose Hosts are PCs.

#include "platform/sys/types.h"

struct PaneImageSource;

namespace pane_pictures {
inline constexpr UINT kPcSmall = 360;
inline constexpr UINT kDesktopSmall = 363;
inline constexpr UINT kTransferSmall = 366;
inline constexpr UINT kChatSmall = 369;
inline constexpr UINT kFrameSmall = 372;
inline constexpr UINT kManagementSmall = 375;
inline constexpr UINT kInputSmall = 378;
inline constexpr UINT kNoticeSmall = 381;
}  // namespace pane_pictures

// The table of a pane of PCs (key bit 1) with the marks of the open kinds and the notice
// picture; the rest of the table's `count` entries are left as they are.
void FillPcImageTable(PaneImageSource* table, int count);
