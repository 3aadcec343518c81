// What the chart panes count: each inventory's family and bucket by operating-system
// version or by physical memory, the charts made from the counts, and where one to six
// charts sit.

#include "products/winnt/guest/panes/inventory_charts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ui/afx_string.h"
#include "products/winnt/guest/panes/tests/inventory_fixtures.h"

namespace {

// A document of one Host: its summary's attributes and, for a server, its product type.
std::unique_ptr<KxXmlSystemInfo> ChartsHost(const std::string& summary, bool server = false) {
  // The caller's `summary` goes in unescaped as the attributes of one element, so it must already
  // be well-formed: names with quoted values, separated by spaces.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<System_Information><Summary " +
                     summary + "/>";
  // Without the flag there is no Software element at all, so the cases that pass false also show
  // that a Host with no product type is counted as plain Windows and not as a server.
  if (server) text += "<Software><Os_Environment OS_Product_Type=\"3\"/></Software>";
  text += "</System_Information>";
  return inventory_fixtures::LoadInventory(text.c_str());
}

// An index past the end gives "(none)" and not an out-of-range read, so a missing chart or slice
// shows up as a failed comparison and the rest of the test still runs.
std::string ChartsLabel(const std::vector<InventoryChart>& charts, std::size_t chart, std::size_t slice) {
  if (chart >= charts.size() || slice >= charts[chart].slices.size()) return "(none)";
  return CString(charts[chart].slices[slice].label.c_str()).ToUtf8();
}

// One Host's summary and where it is counted.
struct ChartsCase {
  // Shown through SCOPED_TRACE, so a failure in the shared loop tells which row of the table it
  // came from.
  const char* what;
  std::string summary;
  bool server;
  InventoryFamily family;
  // Buckets are numbered within their family: 9 is the 128-256 GB bucket for macOS, but for
  // Android it takes 3000000 KB. -1 marks a family that has no buckets by memory.
  int bucket;
};

// Runs one table through either classifier; both have the same signature, so the tests pass the
// function itself. The ASSERTs return from this helper, so a document that does not load or is not
// classified ends the table, while a wrong family or bucket is reported and the next case still
// runs.
void ChartsExpectPlaces(const std::vector<ChartsCase>& cases,
                        bool (*classify)(const KxXmlSystemInfo&, InventoryPlace*)) {
  for (const ChartsCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto document = ChartsHost(c.summary, c.server);
    ASSERT_NE(document, nullptr);
    InventoryPlace place;
    ASSERT_TRUE(classify(*document, &place));
    EXPECT_EQ(place.family, c.family);
    EXPECT_EQ(place.bucket, c.bucket);
  }
}

// The figures are in KB and the cases fit a division by 1000 against limits in steps of 1024.
// 8388608 KB gives 8388 MB, above 8192, hence "8 - 16 GB"; 256999 KB gives 256 MB and still falls
// into the bucket that ends there; 262145000 KB gives 262145 MB, one more than 256 * 1024, and
// lands in the next one up. The name of a Mobile OS is matched without regard to case, as
// "android" shows, and a missing total goes to bucket 0.
TEST(InventoryCharts, MemoryFallsIntoItsFamilysBucket) {
  const std::vector<ChartsCase> cases = {
      {"Windows with 8388608 KB", "Summary_OS_Type=\"NT-based\" Summary_Memory_Physical_Total=\"8388608\"",
       false, InventoryFamily::kWindows, 7},
      {"a Windows server with 2000000 KB",
       "Summary_OS_Type=\"NT-based\" Summary_Memory_Physical_Total=\"2000000\"", true,
       InventoryFamily::kWindowsServer, 4},
      {"Android with 3000000 KB",
       "Summary_OS_Type=\"Mobile OS\" Summary_OS_Name=\"Android\" Summary_Memory_Physical_Total=\"3000000\"",
       false, InventoryFamily::kAndroid, 9},
      {"Android with 50000 KB",
       "Summary_OS_Type=\"Mobile OS\" Summary_OS_Name=\"android\" Summary_Memory_Physical_Total=\"50000\"",
       false, InventoryFamily::kAndroid, 3},
      {"macOS with 200000000 KB", "Summary_OS_Type=\"OS_X-based\" Summary_Memory_Physical_Total=\"200000000\"",
       false, InventoryFamily::kMacOs, 9},
      {"Windows without memory", "Summary_OS_Type=\"NT-based\"", false, InventoryFamily::kWindows, 0},
      {"Windows with exactly 256 MB", "Summary_OS_Type=\"NT-based\" Summary_Memory_Physical_Total=\"256999\"",
       false, InventoryFamily::kWindows, 1},
      {"Windows above 256 GB", "Summary_OS_Type=\"NT-based\" Summary_Memory_Physical_Total=\"262145000\"",
       false, InventoryFamily::kWindows, 12},
      {"Symbian", "Summary_OS_Type=\"Mobile OS\" Summary_OS_Name=\"Symbian\" Summary_Memory_Physical_Total=\"9\"",
       false, InventoryFamily::kSymbian, -1},
      {"a Mobile OS of another name", "Summary_OS_Type=\"Mobile OS\" Summary_OS_Name=\"Other\"", false,
       InventoryFamily::kOther, -1},
      {"Windows CE", "Summary_OS_Type=\"Windows CE-based\" Summary_Memory_Physical_Total=\"64000\"", false,
       InventoryFamily::kWindowsMobile, 3},
  };
  ChartsExpectPlaces(cases, &ClassifyByMemory);
}

// Servers count as Windows here.
TEST(InventoryCharts, VersionsFallIntoTheirReleasesBucket) {
  // The version alone does not settle the bucket. 6.1 is bucket 7 for a server and 8 otherwise;
  // 10.0 needs the build (19045 gives 14, 20348 on a server gives 17) or, with no build, the
  // release ID (1607 gives 13). Windows CE 5.2 with build 19202 is counted as 6.1. A third part is
  // ignored for Android here: 4.4.2 falls into the bucket of 4.4. No version gives bucket 0, so
  // the Host is still counted.
  const std::vector<ChartsCase> cases = {
      {"Windows 10", "Summary_OS_Type=\"NT-based\" Summary_OS_Version=\"10.0\" Summary_OS_Build=\"19045\"",
       false, InventoryFamily::kWindows, 14},
      {"Windows Server 2022",
       "Summary_OS_Type=\"NT-based\" Summary_OS_Version=\"10.0\" Summary_OS_Build=\"20348\"", true,
       InventoryFamily::kWindows, 17},
      {"Server 2016 by its release",
       "Summary_OS_Type=\"NT-based\" Summary_OS_Version=\"10.0\" Summary_OS_ReleaseID=\"1607\"", true,
       InventoryFamily::kWindows, 13},
      {"Server 2008 R2", "Summary_OS_Type=\"NT-based\" Summary_OS_Version=\"6.1\"", true,
       InventoryFamily::kWindows, 7},
      {"Windows 7", "Summary_OS_Type=\"NT-based\" Summary_OS_Version=\"6.1\"", false,
       InventoryFamily::kWindows, 8},
      {"Windows 11", "Summary_OS_Type=\"NT-based\" Summary_OS_Version=\"11.0\"", false,
       InventoryFamily::kWindows, 19},
      {"Windows Server 2025",
       "Summary_OS_Type=\"NT-based\" Summary_OS_Version=\"11.0\" Summary_OS_Build=\"26100\"", true,
       InventoryFamily::kWindows, 20},
      {"Sonoma", "Summary_OS_Type=\"OS_X-based\" Summary_OS_Version=\"14.2\"", false,
       InventoryFamily::kMacOs, 13},
      {"Tahoe", "Summary_OS_Type=\"OS_X-based\" Summary_OS_Version=\"26.0\"", false,
       InventoryFamily::kMacOs, 15},
      {"Android 13", "Summary_OS_Type=\"Mobile OS\" Summary_OS_Name=\"Android\" Summary_OS_Version=\"13\"",
       false, InventoryFamily::kAndroid, 14},
      {"Android 4.4", "Summary_OS_Type=\"Mobile OS\" Summary_OS_Name=\"Android\" Summary_OS_Version=\"4.4.2\"",
       false, InventoryFamily::kAndroid, 5},
      {"WM 6.1 by its build",
       "Summary_OS_Type=\"Windows CE-based\" Summary_OS_Version=\"5.2\" Summary_OS_Build=\"19202\"", false,
       InventoryFamily::kWindowsMobile, 5},
      {"no version at all", "Summary_OS_Type=\"NT-based\"", false, InventoryFamily::kWindows, 0},
  };
  ChartsExpectPlaces(cases, &ClassifyByOperatingSystem);
}

TEST(InventoryCharts, ADocumentWithoutSummaryIsNotCounted) {
  auto document = inventory_fixtures::LoadInventory(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<System_Information></System_Information>");
  // The document itself must load, otherwise the test would not reach the case it is about: a
  // loaded document with no summary.
  ASSERT_NE(document, nullptr);
  InventoryPlace place;
  // The default document type may add an empty summary; one taken away is not counted.
  if (KxXmlTagInstance* summary = document->GetRootElement()->FindChild(3)) {
    document->GetRootElement()->DeleteChild(summary);
  }
  // A false result means that there is no place to count, which is why the other tests check the
  // result before they use `place`.
  EXPECT_FALSE(ClassifyByOperatingSystem(*document, &place));
  EXPECT_FALSE(ClassifyByMemory(*document, &place));
}

TEST(InventoryCharts, VersionKeysHaveFourPartsOfThreeDigits) {
  EXPECT_EQ(InventoryVersionKey(u"10.0"), "010.000.000.000");
  EXPECT_EQ(InventoryVersionKey(u"4.4.2"), "004.004.002.000");
  EXPECT_EQ(InventoryVersionKey(u""), "000.000.000.000");
  EXPECT_EQ(InventoryVersionKey(u"1.2.3.4.5"), "001.002.003.004");
  EXPECT_EQ(InventoryVersionKey(u"x.7"), "000.007.000.000");
}

TEST(InventoryCharts, WindowsAndroidAndMacMakeFourOperatingSystemCharts) {
  InventoryChartCounts counts;
  // The Hosts are counted in the order Windows, macOS, Android, but the slices are expected as
  // Windows, Android, macOS: the order comes from the families and not from the counting.
  for (const char* text : {inventory_fixtures::kWindowsInventory, inventory_fixtures::kMacInventory,
                           inventory_fixtures::kAndroidInventory}) {
    auto document = inventory_fixtures::LoadInventory(text);
    ASSERT_NE(document, nullptr);
    InventoryPlace place;
    ASSERT_TRUE(ClassifyByOperatingSystem(*document, &place));
    CountInventoryPlace(place, &counts);
  }
  const auto charts = OperatingSystemCharts(counts);
  // One overview with a slice per family, then one chart of releases for each of the three
  // families, in the order of the overview's slices.
  ASSERT_EQ(charts.size(), 4u);
  EXPECT_EQ(charts[0].title, u"Operating systems");
  ASSERT_EQ(charts[0].slices.size(), 3u);
  EXPECT_EQ(ChartsLabel(charts, 0, 0), "Windows");
  EXPECT_EQ(ChartsLabel(charts, 0, 1), "Android");
  EXPECT_EQ(ChartsLabel(charts, 0, 2), "macOS");
  // Version 10.0 with build 19045, 13 and 14.2 from the three fixtures.
  EXPECT_EQ(ChartsLabel(charts, 1, 0), "Windows 10");
  EXPECT_EQ(ChartsLabel(charts, 2, 0), "13");
  EXPECT_EQ(ChartsLabel(charts, 3, 0), "Sonoma");
  // Nothing counted: no chart.
  EXPECT_TRUE(OperatingSystemCharts(InventoryChartCounts{}).empty());
  EXPECT_TRUE(MemoryCharts(InventoryChartCounts{}).empty());
}

// Memory has no overview chart, so chart 0 is already the first family. macOS is counted first and
// still comes last.
TEST(InventoryCharts, MemoryChartsComeInTheirFamiliesOrder) {
  InventoryChartCounts counts;
  CountInventoryPlace({InventoryFamily::kMacOs, 9}, &counts);
  CountInventoryPlace({InventoryFamily::kWindowsServer, 4}, &counts);
  CountInventoryPlace({InventoryFamily::kWindows, 7}, &counts);
  // The same place counted twice must raise one slice to 2 and not add a second slice.
  CountInventoryPlace({InventoryFamily::kWindows, 7}, &counts);
  // A place with bucket -1 is accepted by the counter but makes no memory chart, so three charts
  // are expected from four families.
  CountInventoryPlace({InventoryFamily::kSymbian, -1}, &counts);
  const auto charts = MemoryCharts(counts);
  ASSERT_EQ(charts.size(), 3u);
  EXPECT_EQ(charts[0].title, u"Windows");
  EXPECT_EQ(ChartsLabel(charts, 0, 0), "8 - 16 GB");
  EXPECT_EQ(charts[0].slices[0].count, 2u);
  EXPECT_EQ(charts[1].title, u"Windows Server");
  EXPECT_EQ(ChartsLabel(charts, 1, 0), "1 - 2 GB");
  EXPECT_EQ(charts[2].title, u"macOS");
  EXPECT_EQ(ChartsLabel(charts, 2, 0), "128-256 GB");
}

// The two numbers after the pane's size are the horizontal and vertical margins. With two columns
// in 800, three margins of 10 leave 770, or 385 for each chart; with two rows in 600, three
// margins of 12 leave 564, or 282 each. With three columns or rows the gap between charts doubles:
// the lefts 10, 273 and 536 are 263 apart for a width of 243.
TEST(InventoryCharts, OneToSixChartsShareThePane) {
  struct Case {
    const char* what;
    int width, height, count;
    std::vector<InventoryChartRect> first;  // the places of charts 0 .. count-1
  } cases[] = {
      {"one, in a 2 x 2 grid", 800, 600, 1, {{10, 12, 385, 282}}},
      {"four, 2 x 2", 800, 600, 4, {{10, 12, 385, 282}, {405, 12, 385, 282}, {10, 306, 385, 282}, {405, 306, 385, 282}}},
      {"five in a wide pane, 3 x 2", 800, 600, 5,
       {{10, 12, 243, 282}, {273, 12, 243, 282}, {10, 306, 243, 282}, {273, 306, 243, 282}, {536, 12, 243, 282}}},
      {"six in a tall pane, 2 x 3", 600, 900, 6,
       {{10, 12, 285, 272}, {305, 12, 285, 272}, {10, 308, 285, 272}, {305, 308, 285, 272},
        {10, 604, 285, 272}, {305, 604, 285, 272}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rects = LayoutInventoryCharts(c.width, c.height, 10, 12, c.count);
    // Only the places of the charts in use are compared; whatever the layout returns beyond
    // `count` is left unchecked.
    for (std::size_t i = 0; i < c.first.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rects[i].left, c.first[i].left);
      EXPECT_EQ(rects[i].top, c.first[i].top);
      EXPECT_EQ(rects[i].width, c.first[i].width);
      EXPECT_EQ(rects[i].height, c.first[i].height);
    }
  }
}

}  // namespace
