#include "products/winnt/guest/panes/inventory_charts.h"

#include <cstdio>
#include <cstdlib>

#include "lib/kx/kx_inventory_schema.h"
#include "lib/kx/kx_xml_model.h"
#include "products/winnt/guest/panes/inventory_values.h"

namespace {

constexpr std::size_t kChartTextChars = 512;

// ASCII case folding is all these comparisons need: the texts compared with are ASCII.
char16_t ChartFold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }
bool ChartEqualNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ChartFold(a[i]) != ChartFold(b[i])) return false;
  return true;
}
bool ChartStartsNoCase(const std::u16string& text, const std::u16string& prefix) {
  return text.size() >= prefix.size() && ChartEqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The value text of attribute `number` on `element` (empty when it has none).
std::u16string ChartText(const KxXmlTagInstance* element, std::int32_t number) {
  std::u16string text;
  if (const KxXmlAttribute* attribute = FindInventoryAttribute(element, number)) {
    FormatInventoryValue(attribute, &text, kChartTextChars, -1, u".");
  }
  return text;
}

// A text read as a decimal number: its leading digits, 0 when there are none.
std::uint32_t ChartDecimal(const std::u16string& text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - u'0');
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

const KxXmlTagInstance* ChartSummary(const KxXmlSystemInfo& document) {
  const KxXmlTagInstance* root = document.GetRootElement();
  return root != nullptr ? root->FindChild(kInvTagSummary) : nullptr;
}

bool ChartIsServer(const KxXmlSystemInfo& document) {
  const KxXmlTagInstance* root = document.GetRootElement();
  const KxXmlTagInstance* software = root != nullptr ? root->FindChild(77) : nullptr;
  const KxXmlTagInstance* environment = software != nullptr ? software->FindChild(78) : nullptr;
  return environment != nullptr && ChartDecimal(ChartText(environment, 72)) > 1;
}

InventoryFamily ChartFamily(const KxXmlTagInstance* summary) {
  const std::u16string type = ChartText(summary, 9);
  const std::u16string name = ChartText(summary, 8);
  if (ChartEqualNoCase(type, u"Mobile OS")) {
    if (ChartEqualNoCase(name, u"Android")) return InventoryFamily::kAndroid;
    if (ChartEqualNoCase(name, u"Symbian")) return InventoryFamily::kSymbian;
    return InventoryFamily::kOther;
  }
  if (ChartEqualNoCase(type, u"Windows CE-based")) return InventoryFamily::kWindowsMobile;
  if (ChartStartsNoCase(type, u"NT-based")) return InventoryFamily::kWindows;
  if (ChartStartsNoCase(type, u"OS_X-based")) return InventoryFamily::kMacOs;
  return InventoryFamily::kOther;
}

// The first of `bounds` (upper bounds from bucket 1) that holds m; the bucket above the
// last otherwise; 0 for nothing.
template <std::size_t N>
int ChartBoundBucket(std::uint32_t m, const std::uint32_t (&bounds)[N]) {
  if (m == 0) return 0;
  for (std::size_t i = 0; i < N; ++i)
    if (m <= bounds[i]) return static_cast<int>(i + 1);
  return static_cast<int>(N + 1);
}

struct ChartThreshold {
  const char* key;
  int bucket;
};
template <std::size_t N>
int ChartFirstBelow(const std::string& key, const ChartThreshold (&table)[N], int otherwise) {
  for (const ChartThreshold& t : table)
    if (key < t.key) return t.bucket;
  return otherwise;
}

int WindowsBucket(const std::string& key, bool s, std::uint32_t b, std::uint32_t r) {
  if (key < "004.999.999.999") return 0;
  if (key < "005.000.999.999") return 1;
  if (key < "005.001.999.999") return 2;
  if (key < "005.002.999.999") return s ? 4 : 3;
  if (key < "006.000.999.999") return s ? 6 : 5;
  if (key < "006.001.999.999") return s ? 7 : 8;
  if (key < "006.002.999.999") return s ? 9 : 10;
  if (key < "006.003.999.999") return s ? 11 : 12;
  if (key == "010.000.000.000") {
    if (!s) return 14;
    if (b == 0) {
      if (r < 1608) return 13;
      if (r < 1910) return 15;
      if (r < 2010) return 16;
      if (r <= 2109) return 17;
      return 0;
    }
    if (b < 17623) return 13;
    if (b < 17764) return 15;
    if (b < 19043) return 16;
    if (b < 20349) return 17;
    if (b < 25399) return 18;
    return 0;
  }
  if (key == "011.000.000.000") {
    if (!s) return 19;
    if (b == 26100) return 20;
    if (b >= 20348 && b < 26100) return 18;
    return 0;
  }
  return 0;
}

void ChartAdd(std::vector<InventoryChart>* charts, const char16_t* title,
              const char16_t* const* labels, const DWORD* colours, int count,
              const std::array<std::uint32_t, kInventoryBuckets>& buckets) {
  InventoryChart chart;
  chart.title = title;
  for (int i = 0; i < count && i < kInventoryBuckets; ++i) {
    if (buckets[static_cast<std::size_t>(i)] > 0) {
      chart.slices.push_back({labels[i], colours[i], buckets[static_cast<std::size_t>(i)]});
    }
  }
  charts->push_back(std::move(chart));
}

constexpr std::size_t BucketsOf(InventoryFamily family) {
  return static_cast<std::size_t>(family);
}

}  // namespace

int MemoryBucket(InventoryFamily family, std::uint32_t m) {
  static constexpr std::uint32_t kWindows[] = {256,  512,   1024,  2048,   4096,  8192,
                                               16384, 32768, 65536, 131072, 262144};
  static constexpr std::uint32_t kMobile[] = {16,   32,   64,   128,  256,  512,
                                              1024, 2048, 4096, 8192, 16384, 32768};
  static constexpr std::uint32_t kMac[] = {1024,  2048,  4096,   8192,  16384,
                                           32768, 65536, 131072, 262144};
  switch (family) {
    case InventoryFamily::kWindows:
    case InventoryFamily::kWindowsServer: return ChartBoundBucket(m, kWindows);
    case InventoryFamily::kAndroid:
    case InventoryFamily::kWindowsMobile: return ChartBoundBucket(m, kMobile);
    case InventoryFamily::kMacOs: return ChartBoundBucket(m, kMac);
    default: return -1;
  }
}

std::string InventoryVersionKey(const std::u16string& version) {
  std::uint32_t parts[4] = {0, 0, 0, 0};
  std::size_t at = 0;
  for (int p = 0; p < 4 && at <= version.size(); ++p) {
    const std::size_t dot = version.find(u'.', at);
    parts[p] = ChartDecimal(version.substr(at, dot == std::u16string::npos ? std::u16string::npos : dot - at));
    if (dot == std::u16string::npos) break;
    at = dot + 1;
  }
  char key[64];
  std::snprintf(key, sizeof key, "%03u.%03u.%03u.%03u", parts[0], parts[1], parts[2], parts[3]);
  return key;
}

int VersionBucket(InventoryFamily family, const std::string& key, bool server, std::uint32_t b,
                  std::uint32_t r) {
  switch (family) {
    case InventoryFamily::kAndroid: {
      static constexpr ChartThreshold kTable[] = {
          {"002.999.999.999", 1},  {"003.999.999.999", 2},  {"004.000.999.999", 3},
          {"004.003.999.999", 4},  {"005.000.000.000", 5},  {"005.001.999.999", 6},
          {"006.999.999.999", 7},  {"007.999.999.999", 8},  {"008.999.999.999", 9},
          {"009.999.999.999", 10}, {"010.999.999.999", 11}, {"011.999.999.999", 12},
          {"012.999.999.999", 13}, {"013.999.999.999", 14}, {"014.999.999.999", 15},
          {"015.999.999.999", 16}, {"016.999.999.999", 17}, {"017.999.999.999", 18}};
      return ChartFirstBelow(key, kTable, 0);
    }
    case InventoryFamily::kWindowsMobile:
      if (key < "004.010.999.999") return 1;
      if (key < "004.021.999.999") return 2;
      if (key < "005.001.999.999") return 3;
      if (key < "005.002.999.999") return b < 19202 ? 4 : b < 21234 ? 5 : 6;
      if (key < "005.999.999.999") return 0;
      if (key < "006.999.999.999") return 7;
      if (key < "007.999.999.999") return 8;
      if (key < "008.999.999.999") return 9;
      return 0;
    case InventoryFamily::kWindows:
    case InventoryFamily::kWindowsServer:
      return WindowsBucket(key, server, b, r);
    case InventoryFamily::kMacOs: {
      // The table's thresholds as they are, odd widths included.
      static constexpr ChartThreshold kTable[] = {
          {"010.007.999.999", 1},  {"010.008.999.999", 2},   {"010.009.999.999", 3},
          {"010.010.999.999", 4},  {"010.011.999.999", 5},   {"010.012.999.999", 6},
          {"010.013.999.999", 7},  {"010.014.999.999", 8},   {"010.015.999.999", 9},
          {"011.009.999.999", 10}, {"012.009.999.999", 11},  {"013.009.999.999", 12},
          {"014.009.999.999", 13}, {"015.5009.999.999", 14}, {"026.9999.999.999", 15},
          {"027.9999.999.999", 16}};
      return ChartFirstBelow(key, kTable, 0);
    }
    default: return -1;
  }
}

bool ClassifyByOperatingSystem(const KxXmlSystemInfo& document, InventoryPlace* place) {
  const KxXmlTagInstance* summary = ChartSummary(document);
  if (summary == nullptr || place == nullptr) return false;
  place->family = ChartFamily(summary);
  const std::string key = InventoryVersionKey(ChartText(summary, 10));
  const std::uint32_t build = ChartDecimal(ChartText(summary, 11));
  const std::uint32_t release = ChartDecimal(ChartText(summary, 312));
  const bool server = place->family == InventoryFamily::kWindows && ChartIsServer(document);
  place->bucket = VersionBucket(place->family, key, server, build, release);
  return true;
}

bool ClassifyByMemory(const KxXmlSystemInfo& document, InventoryPlace* place) {
  const KxXmlTagInstance* summary = ChartSummary(document);
  if (summary == nullptr || place == nullptr) return false;
  place->family = ChartFamily(summary);
  if (place->family == InventoryFamily::kWindows && ChartIsServer(document)) {
    place->family = InventoryFamily::kWindowsServer;
  }
  const KxXmlAttributeNumber* total = summary->FindNumberAttribute(37);
  const std::uint32_t kilobytes =
      total != nullptr && total->IsSet() ? static_cast<std::uint32_t>(total->GetValue()) : 0;
  place->bucket = MemoryBucket(place->family, kilobytes / 1000);
  return true;
}

void CountInventoryPlace(const InventoryPlace& place, InventoryChartCounts* counts) {
  if (counts == nullptr) return;
  ++counts->documents;
  const auto family = static_cast<std::size_t>(place.family);
  if (family < counts->families.size()) ++counts->families[family];
  if (place.bucket >= 0 && place.bucket < kInventoryBuckets && family < counts->buckets.size()) {
    ++counts->buckets[family][static_cast<std::size_t>(place.bucket)];
  }
}

std::vector<InventoryChart> OperatingSystemCharts(const InventoryChartCounts& c) {
  std::vector<InventoryChart> charts;
  if (c.documents == 0) return charts;
  InventoryChart overview;
  overview.title = u"Operating systems";
  const struct {
    InventoryFamily family;
    const char16_t* label;
    DWORD colour;
  } families[] = {{InventoryFamily::kWindows, u"Windows", 0xFF0000FF},
                  {InventoryFamily::kAndroid, u"Android", 0xFF008000},
                  {InventoryFamily::kWindowsMobile, u"Windows Mobile/CE", 0xFFF5DEB3},
                  {InventoryFamily::kSymbian, u"Symbian", 0xFFFFA500},
                  {InventoryFamily::kMacOs, u"macOS", 0xFFA9A9A9},
                  {InventoryFamily::kOther, u"Other", 0xFFDC143C}};
  for (const auto& f : families) {
    const std::uint32_t count = c.families[static_cast<std::size_t>(f.family)];
    if (count > 0) overview.slices.push_back({f.label, f.colour, count});
  }
  charts.push_back(std::move(overview));
  if (c.families[BucketsOf(InventoryFamily::kWindows)] > 0) {
    static const char16_t* const kLabels[] = {
        u"Other", u"Windows 2000", u"XP", u"XP-64", u"Server 2003/2003 R2", u"Vista",
        u"Server 2008", u"Server 2008 R2", u"Windows 7", u"Server 2012", u"Windows 8",
        u"Server 2012 R2", u"Windows 8.1 ", u"Windows Server 2016", u"Windows 10",
        u"Windows Server 2019", u"Windows Server 2020-04/20H2", u"Windows Server 2022",
        u"Windows Server 23H2", u"Windows 11", u"Windows Server 2025"};
    static constexpr DWORD kColours[] = {
        0xFF00BFFF, 0xFF00008B, 0xFF4682B4, 0xFF483D8B, 0xFF6495ED, 0xFFB0E0E6, 0xFF7B68EE,
        0xFF8A2BE2, 0xFF0000FF, 0xFFADD8E6, 0xFF5F9EA0, 0xFFF0FFFF, 0xFF0000CD, 0xFF000080,
        0xFF800080, 0xFF87CEFA, 0xFF1E90FF, 0xFF191970, 0xFFF0F8FF, 0xFFAFEEEE, 0xFF9370DB};
    ChartAdd(&charts, u"Windows/Windows Server", kLabels, kColours, 21,
             c.buckets[BucketsOf(InventoryFamily::kWindows)]);
  }
  if (c.families[BucketsOf(InventoryFamily::kAndroid)] > 0) {
    static const char16_t* const kLabels[] = {
        u"Other", u"2.2 - 2.3.7", u"3.x", u"4.0", u"4.1-4.3", u"4.4", u"5.0-5.1", u"6.0",
        u"7.0-7.1", u"8.0-8.1", u"9.0", u"10.0", u"11", u"12", u"13", u"14", u"15", u"16", u"17"};
    static constexpr DWORD kColours[] = {
        0xFF20B2AA, 0xFF20B2AA, 0xFF90EE90, 0xFF32CD32, 0xFF7CFC00, 0xFF6B8E23, 0xFF8FBC8B,
        0xFF808000, 0xFF556B2F, 0xFFF5FFFA, 0xFF00FA9A, 0xFF00CED1, 0xFF00FF00, 0xFF008000,
        0xFF006400, 0xFF98FB98, 0xFF32CD32, 0xFF90EE90, 0xFF20B2AA};
    ChartAdd(&charts, u"Android", kLabels, kColours, 19, c.buckets[BucketsOf(InventoryFamily::kAndroid)]);
  }
  if (c.families[BucketsOf(InventoryFamily::kWindowsMobile)] > 0) {
    static const char16_t* const kLabels[] = {u"Other",   u"PPC 2000/2002", u"WM 2003/2003 SE",
                                              u"WM 5.0",  u"WM 6.0",        u"WM 6.1",
                                              u"WM 6.5",  u"CE 6.0",        u"CE 7.0",
                                              u"WCE 2013"};
    static constexpr DWORD kColours[] = {0xFFBC8F8F, 0xFFFA8072, 0xFFF5F5F5, 0xFFFFE4C4,
                                         0xFFFFEBCD, 0xFFF5DEB3, 0xFFF4A460, 0xFFA52A2A,
                                         0xFF8B4513, 0xFFD2691E};
    ChartAdd(&charts, u"Windows Mobile/CE", kLabels, kColours, 10,
             c.buckets[BucketsOf(InventoryFamily::kWindowsMobile)]);
  }
  if (c.families[BucketsOf(InventoryFamily::kMacOs)] > 0) {
    static const char16_t* const kLabels[] = {
        u"Other",    u"Lion",     u"Moutain Lion", u"Maverics", u"Yosemite", u"El Capitan",
        u"Sierra",   u"High Sierra", u"Mojave",    u"Catalina", u"Big Sur",  u"Monterey",
        u"Ventura",  u"Sonoma",   u"Sequoia ",     u"Tahoe ",   u"Golden Gate "};
    static constexpr DWORD kColours[] = {
        0xFFFFFFFF, 0xFFFFFFFF, 0xFF696969, 0xFFD3D3D3, 0xFF808080, 0xFF778899,
        0xFF708090, 0xFFF5F5F5, 0xFFF5DEB3, 0xFFA0522D, 0xFFC0C0C0, 0xFFA9A9A9,
        0xFF696969, 0xFFF5F5DC, 0xFFD3D3D3, 0xFFFFFAF0, 0xFF696969};
    ChartAdd(&charts, u"macOS", kLabels, kColours, 17, c.buckets[BucketsOf(InventoryFamily::kMacOs)]);
  }
  return charts;
}

std::vector<InventoryChart> MemoryCharts(const InventoryChartCounts& c) {
  std::vector<InventoryChart> charts;
  if (c.documents == 0) return charts;
  static const char16_t* const kWindowsLabels[] = {
      u"Unknown ", u"< 256 MB", u"256 - 512 MB", u"512 - 1024 MB", u"1 - 2 GB",   u"2 - 4 GB",
      u"4 - 8 GB", u"8 - 16 GB", u"16 - 32 GB",  u"32-64 GB",      u"64-128 GB", u"128-256 GB",
      u">256 GB"};
  static constexpr DWORD kWindowsColours[] = {0xFFADD8E6, 0xFF5F9EA0, 0xFFB0E0E6, 0xFFF0FFFF,
                                              0xFF6495ED, 0xFF6496BC, 0xFF4682B4, 0xFF4880A8,
                                              0xFF0000CD, 0xFF0000FF, 0xFF8A2BE2, 0xFF483D8B,
                                              0xFF00BFFF};
  // The bucket of 33 to 64 MB had no label and the one above 32 GB no colour: ours.
  static const char16_t* const kMobileLabels[] = {
      u"Unknown ",     u"< 16 MB",       u"16 - 32 MB",    u"32 - 64 MB", u"64 - 128 MB",
      u"128 - 256 MB", u"256 - 512 MB",  u"512 - 1024 MB", u"1 - 2 GB",   u"2 - 4 GB",
      u"4 - 8 GB",     u"8 - 16 GB",     u"16 - 32 GB",    u"> 32 GB"};
  static constexpr DWORD kAndroidColours[] = {0xFF98FB98, 0xFF8FBC8B, 0xFF8FBC8B, 0xFF90EE90,
                                              0xFF32CD32, 0xFF008000, 0xFF006400, 0xFF7CFC00,
                                              0xFF228B22, 0xFF00FA9A, 0xFFADFF2F, 0xFFBDB76B,
                                              0xFF556B2F, 0xFF2E8B57};
  static constexpr DWORD kMobileColours[] = {0xFFFAEBD7, 0xFFF5F5DC, 0xFFFFE4C4, 0xFFA52A2A,
                                             0xFFFFEBCD, 0xFFD2691E, 0xFFF0FFF0, 0xFF8B4513,
                                             0xFFF5DEB3, 0xFFBDB76B, 0xFFFFE4B5, 0xFFF4A460,
                                             0xFFDEB887, 0xFFCD853F};
  static const char16_t* const kMacLabels[] = {
      u"Unknown ", u"<1024 MB",   u"1 - 2 GB",   u"2 - 4 GB",   u"4 - 8 GB", u"8 - 16 GB",
      u"16 - 32 GB", u"32-64 GB", u"64-128 GB", u"128-256 GB", u">256 GB"};
  static constexpr DWORD kMacColours[] = {0xFFFFFFFF, 0xFFF8F8FF, 0xFFFFDEAD, 0xFF696969,
                                          0xFFD3D3D3, 0xFF808080, 0xFF778899, 0xFF708090,
                                          0xFF000000, 0xFFC0C0C0, 0xFFFFD700};
  const struct {
    InventoryFamily family;
    const char16_t* title;
    const char16_t* const* labels;
    const DWORD* colours;
    int count;
  } kinds[] = {
      {InventoryFamily::kWindows, u"Windows", kWindowsLabels, kWindowsColours, 13},
      {InventoryFamily::kWindowsServer, u"Windows Server", kWindowsLabels, kWindowsColours, 13},
      {InventoryFamily::kAndroid, u"Android", kMobileLabels, kAndroidColours, 14},
      {InventoryFamily::kWindowsMobile, u"Windows Mobile/CE", kMobileLabels, kMobileColours, 14},
      {InventoryFamily::kMacOs, u"macOS", kMacLabels, kMacColours, 11},
  };
  for (const auto& k : kinds) {
    if (c.families[static_cast<std::size_t>(k.family)] == 0) continue;
    ChartAdd(&charts, k.title, k.labels, k.colours, k.count, c.buckets[BucketsOf(k.family)]);
  }
  return charts;
}

std::array<InventoryChartRect, 6> LayoutInventoryCharts(int w, int h, int mx, int my, int n) {
  std::array<InventoryChartRect, 6> rects{};
  int cw = 0, ch = 0;
  std::array<std::pair<int, int>, 6> offsets{};
  if (n <= 4) {
    cw = (w - mx) / 2;
    ch = (h - my) / 2;
    offsets = {{{0, 0}, {cw, 0}, {0, ch}, {cw, ch}, {0, ch}, {cw, ch}}};
  } else if (3 * w < 4 * h) {
    cw = (w - mx) / 2;
    ch = (h - 4 * my) / 3;
    offsets = {{{0, 0}, {cw, 0}, {0, ch + my}, {cw, ch + my}, {0, 2 * (ch + my)}, {cw, 2 * (ch + my)}}};
  } else {
    cw = (w - 4 * mx) / 3;
    ch = (h - my) / 2;
    offsets = {{{0, 0}, {cw + mx, 0}, {0, ch}, {cw + mx, ch}, {2 * (cw + mx), 0}, {2 * (cw + mx), ch}}};
  }
  for (std::size_t i = 0; i < rects.size(); ++i) {
    rects[i] = {mx + offsets[i].first, my + offsets[i].second, cw - mx, ch - my};
  }
  return rects;
}
