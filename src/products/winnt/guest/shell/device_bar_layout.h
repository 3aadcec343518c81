#pragma once
// How the device bar shares its height among its sections.
//
// The bar stacks titled sections; each is a header band of kDeviceBarHeaderHeight pixels
// above a tree. A section asks for the height that shows all its visible rows (its desired
// height) and can make do with its row hint's rows (its minimum height): a positive hint n
// asks for at most n rows before the tree scrolls, zero or a negative -n for at least n
// rows. When the bar is too low for every desired height, each section gets its minimum
// plus a share of what is left in proportion to what it lacks; when it is too low even
// for the minimums, each gets its minimum and the last tree takes what remains.

#include <vector>

#include "platform/sys/types.h"

inline constexpr int kDeviceBarHeaderHeight = 22;
// A section's height beyond its rows: its header and the tree's frame.
inline constexpr int kDeviceBarSectionExtra = 26;

struct DeviceBarSectionMetrics {
  int itemHeight = 0;    // the tree's row height
  int visibleCount = 0;  // rows shown (CountDeviceBarVisibleItems of the root, recursive)
  int rowHint = 0;
};

struct DeviceBarSectionLayout {
  int desiredHeight = 0;
  int minimumHeight = 0;
  int visibleCount = 0;
  bool needsScrolling = false;
  int height = 0;  // the section's share of the bar, header included
  // The tree's place in the bar's client area.
  int treeX = 0;
  int treeY = 0;
  int treeWidth = 0;
  int treeHeight = 0;
};

// The layout of the sections, top to bottom, in a client area of that size. Trees are
// never given a negative height: a bar lower than its headers shows empty trees.
std::vector<DeviceBarSectionLayout> ComputeDeviceBarLayout(
    const std::vector<DeviceBarSectionMetrics>& sections, int clientWidth, int clientHeight);

// The number of rows shown below an item of a tree: for the root (null or TVI_ROOT) its
// top-level items, for another item its children when it has any and is expanded, else
// none; with `recursive`, what is shown below each of those too. The tree type gives
// GetChildItem, GetNextSiblingItem and IsExpanded (the item's expanded state bit); the
// caller passes the selected item for a null one of the bar's own operation.
template <typename Tree, typename Item>
int CountDeviceBarVisibleItems(const Tree& tree, Item item, bool isRoot, bool recursive) {
  if (!isRoot && !tree.IsExpanded(item)) return 0;
  int count = 0;
  for (Item child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child)) {
    ++count;
    if (recursive) count += CountDeviceBarVisibleItems(tree, child, false, true);
  }
  return count;
}
