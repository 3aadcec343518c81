// How the device bar shares its height among its sections, and which rows count.

#include "products/winnt/guest/shell/device_bar_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct BarCase {
  const char* name;
  std::vector<DeviceBarSectionMetrics> sections;
  int clientHeight;
  std::vector<int> heights;      // each section's share
  std::vector<int> treeTops;     // each tree's y
  std::vector<int> treeHeights;  // each tree's height
};

TEST(DeviceBarLayout, SharesOfTheHeight) {
  // Row height 2: desired = 2 × visible + 26, minimum = 2 × |hint| + 26.
  const BarCase cases[] = {
      // Desired 200 and 100, minimum 80 and 50, in 230: 80 + 120 × 100 / 170 and
      // 50 + 50 × 100 / 170; the last tree takes what is below its header.
      {"shared", {{2, 87, -27}, {2, 37, -12}}, 230, {150, 79}, {22, 172}, {128, 58}},
      // Room for everything: desired heights; the last tree takes the rest.
      {"roomy", {{2, 87, -27}, {2, 37, -12}}, 400, {200, 100}, {22, 222}, {178, 178}},
      {"exact", {{2, 87, -27}, {2, 37, -12}}, 300, {200, 100}, {22, 222}, {178, 78}},
      // Lower than the minimums: minimums, and the last tree gets what is left.
      {"cramped", {{2, 87, -27}, {2, 37, -12}}, 120, {80, 50}, {22, 102}, {58, 18}},
      {"below the trees", {{2, 87, -27}, {2, 37, -12}}, 90, {80, 50}, {22, 102}, {58, 0}},
      {"at minimum", {{2, 87, -27}, {2, 37, -12}}, 130, {80, 50}, {22, 102}, {58, 28}},
      // Desired no more than minimum: nothing to share out.
      {"no slack", {{2, 2, -10}, {2, 3, -10}}, 60, {46, 46}, {22, 68}, {24, 0}},
      {"one section", {{18, 4, 3}}, 500, {98}, {22}, {478}},
      {"three",
       {{10, 10, 2}, {10, 20, -1}, {10, 5, 5}},
       200,
       {58, 65, 76},
       {22, 80, 145},
       {36, 43, 55}},
      {"empty tree", {{18, 0, 0}, {18, 3, 0}}, 100, {26, 74}, {22, 48}, {4, 52}},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DeviceBarSectionLayout> layout =
        ComputeDeviceBarLayout(c.sections, 180, c.clientHeight);
    ASSERT_EQ(layout.size(), c.sections.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
      EXPECT_EQ(layout[i].height, c.heights[i]) << i;
      EXPECT_EQ(layout[i].treeX, 0) << i;
      EXPECT_EQ(layout[i].treeY, c.treeTops[i]) << i;
      EXPECT_EQ(layout[i].treeWidth, 180) << i;
      EXPECT_EQ(layout[i].treeHeight, c.treeHeights[i]) << i;
    }
  }
  EXPECT_TRUE(ComputeDeviceBarLayout({}, 100, 100).empty());
}

TEST(DeviceBarLayout, RowHintsDecideScrolling) {
  const struct {
    int rowHint;
    int visible;
    bool scrolls;
  } cases[] = {
      {2, 5, true},  {5, 5, false}, {6, 5, false}, {1, 0, false},
      {-3, 1, true}, {-3, 9, true}, {0, 0, true},
  };
  for (const auto& c : cases) {
    const std::vector<DeviceBarSectionLayout> layout =
        ComputeDeviceBarLayout({{20, c.visible, c.rowHint}}, 100, 1000);
    EXPECT_EQ(layout[0].needsScrolling, c.scrolls) << c.rowHint << " " << c.visible;
    EXPECT_EQ(layout[0].desiredHeight, 20 * c.visible + 26);
    EXPECT_EQ(layout[0].minimumHeight, 20 * std::abs(c.rowHint) + 26);
  }
}

TEST(DeviceBarLayout, SharesStayBetweenMinimumAndDesiredAndFillTheBar) {
  std::mt19937 random(1122);
  for (int round = 0; round < 2000; ++round) {
    std::vector<DeviceBarSectionMetrics> sections(1 + random() % 4);
    for (DeviceBarSectionMetrics& s : sections) {
      s.itemHeight = 14 + static_cast<int>(random() % 10);
      s.visibleCount = static_cast<int>(random() % 40);
      s.rowHint = static_cast<int>(random() % 21) - 10;
    }
    const int client = static_cast<int>(random() % 1200);
    const std::vector<DeviceBarSectionLayout> layout =
        ComputeDeviceBarLayout(sections, 200, client);
    int sumDesired = 0;
    int sumMinimum = 0;
    int sumHeights = 0;
    for (const DeviceBarSectionLayout& l : layout) {
      sumDesired += l.desiredHeight;
      sumMinimum += l.minimumHeight;
      sumHeights += l.height;
    }
    for (std::size_t i = 0; i < layout.size(); ++i) {
      const DeviceBarSectionLayout& l = layout[i];
      EXPECT_GE(l.treeHeight, 0);
      EXPECT_GE(l.height, std::min(l.minimumHeight, l.desiredHeight));
      EXPECT_LE(l.height, std::max(l.minimumHeight, l.desiredHeight));
      // Trees follow each other, a header apart.
      if (i > 0) {
        EXPECT_EQ(l.treeY, layout[i - 1].treeY + layout[i - 1].treeHeight + 22);
      }
    }
    if (client >= sumMinimum && client < sumDesired && sumDesired - sumMinimum >= 1) {
      // The shares fill the bar, but for less than a pixel per section of rounding.
      EXPECT_LT(std::abs(sumHeights - client), static_cast<int>(layout.size()));
    }
    // The last tree reaches the bottom unless the bar is lower than the trees above it.
    const DeviceBarSectionLayout& last = layout.back();
    if (last.treeY <= client) {
      EXPECT_EQ(last.treeY + last.treeHeight, client);
    }
  }
}

// A tree of the shape a tree control gives: items by number, 0 for none.
struct FakeBarTree {
  struct Node {
    int firstChild = 0;
    int nextSibling = 0;
    bool expanded = false;
  };
  std::vector<Node> nodes = std::vector<Node>(1);  // node 0 is the root
  int Add(int parent, bool expanded) {
    nodes.push_back({0, 0, expanded});
    const int id = static_cast<int>(nodes.size()) - 1;
    int* link = &nodes[parent].firstChild;
    while (*link) link = &nodes[*link].nextSibling;
    *link = id;
    return id;
  }
  int GetChildItem(int item) const { return nodes[item].firstChild; }
  int GetNextSiblingItem(int item) const { return nodes[item].nextSibling; }
  bool IsExpanded(int item) const { return nodes[item].expanded; }
};

TEST(DeviceBarLayout, VisibleRowsAreThoseOfExpandedItems) {
  FakeBarTree tree;
  const int open = tree.Add(0, true);
  const int closed = tree.Add(0, false);
  const int leafExpanded = tree.Add(0, true);  // expanded, but nothing below it
  const int openChild = tree.Add(open, true);
  tree.Add(open, false);
  tree.Add(openChild, false);
  tree.Add(openChild, false);
  tree.Add(closed, true);
  tree.Add(closed, false);

  EXPECT_EQ(CountDeviceBarVisibleItems(tree, 0, true, false), 3);
  EXPECT_EQ(CountDeviceBarVisibleItems(tree, 0, true, true), 3 + 2 + 2);
  EXPECT_EQ(CountDeviceBarVisibleItems(tree, open, false, false), 2);
  EXPECT_EQ(CountDeviceBarVisibleItems(tree, open, false, true), 4);
  EXPECT_EQ(CountDeviceBarVisibleItems(tree, closed, false, true), 0);
  EXPECT_EQ(CountDeviceBarVisibleItems(tree, leafExpanded, false, true), 0);
  FakeBarTree empty;
  EXPECT_EQ(CountDeviceBarVisibleItems(empty, 0, true, true), 0);
}

}  // namespace
