#pragma once
// What the inventory chart panes count and draw, apart from any window: each document's
// operating-system family and its bucket (by version for the operating-system charts, by
// physical memory for the memory charts), the charts made from the counts (titles, slices
// with their labels, colours and counts), and where one to six charts sit in the pane.
//
// Pure functions of their input; any thread may call them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/types.h"

class KxXmlSystemInfo;

enum class InventoryFamily : int {
  kWindows = 0,
  kWindowsServer = 1,
  kAndroid = 2,
  kWindowsMobile = 3,
  kSymbian = 4,
  kMacOs = 5,
  kOther = 6,
};
inline constexpr int kInventoryFamilies = 7;
inline constexpr int kInventoryBuckets = 30;

// The counters of one rebuild, cleared together.
struct InventoryChartCounts {
  std::array<std::uint32_t, kInventoryFamilies> families{};
  // Buckets of Windows, Windows Server, Android, Windows Mobile/CE, Symbian, macOS.
  std::array<std::array<std::uint32_t, kInventoryBuckets>, 6> buckets{};
  std::uint32_t documents = 0;
};

// One document's place: its family and bucket (-1 for none); false when the document has
// no Summary directly under its root and is not counted.
struct InventoryPlace {
  InventoryFamily family = InventoryFamily::kOther;
  int bucket = -1;
};
bool ClassifyByOperatingSystem(const KxXmlSystemInfo& document, InventoryPlace* place);
bool ClassifyByMemory(const KxXmlSystemInfo& document, InventoryPlace* place);
// Counts the place (its family, and its bucket when it has one).
void CountInventoryPlace(const InventoryPlace& place, InventoryChartCounts* counts);

// The memory bucket of `megabytes` for a family (-1 for Symbian and Other).
int MemoryBucket(InventoryFamily family, std::uint32_t megabytes);
// "%03u.%03u.%03u.%03u" of up to four dot-separated numbers (missing parts 0).
std::string InventoryVersionKey(const std::u16string& version);
// The version bucket; `server` matters for Windows, `build` and `release` for Windows and
// Windows Mobile/CE.
int VersionBucket(InventoryFamily family, const std::string& key, bool server, std::uint32_t build,
                  std::uint32_t release);

struct InventorySlice {
  std::u16string label;
  DWORD colour;  // ARGB
  std::uint32_t count;
};
struct InventoryChart {
  std::u16string title;
  std::vector<InventorySlice> slices;
};
// The charts of the counts, in their order: none when no document was counted.
std::vector<InventoryChart> OperatingSystemCharts(const InventoryChartCounts& counts);
std::vector<InventoryChart> MemoryCharts(const InventoryChartCounts& counts);

struct InventoryChartRect {
  int left, top, width, height;
};
// Where chart i of `count` charts sits in a client area of `width` x `height` with the
// dialog's left and top margins. Always six entries; charts at or beyond `count` keep the
// places of a 2 x 2 grid (count 4 or fewer) or their own cell.
std::array<InventoryChartRect, 6> LayoutInventoryCharts(int width, int height, int marginX,
                                                        int marginY, int count);
