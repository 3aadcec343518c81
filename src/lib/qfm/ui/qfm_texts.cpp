#include "lib/qfm/ui/qfm_texts.h"

#include <atomic>
#include <cstring>

namespace {

struct TextDef {
  int id;
  const char16_t* text;
};

const TextDef kEnglish[] = {
    {1028, u"Name"}, {1029, u"Ext"}, {1030, u"Size"}, {1031, u"Date"}, {1032, u"Attrib"},
    {1474, u"%I64d bytes in %lu selected file(s)"},
    {1475, u"Copy File(s)"}, {1476, u"Move File(s)"}, {1477, u"Synchronize File(s)"},
    {1478, u"Clone File(s)"}, {1479, u"Make New Folder"}, {1480, u"Delete File(s)"},
    {1481, u"Properties"}, {1482, u"Select Files(s)"}, {1483, u"Options"},
    {1484, u"Script Editor"}, {1485, u"Local"}, {1486, u"Large Icons"}, {1487, u"Small Icons"},
    {1488, u"List"}, {1489, u"Details"},
    {1490, u""}, {1491, u"&File"}, {1492, u"&Edit"}, {1493, u"&View"}, {1494, u"&Options"},
    {1496, u"&Copy File(s)"}, {1497, u"&Move File(s)"}, {1498, u"&Sync File(s)"},
    {1499, u"C&lone File(s)"}, {1500, u"&New Folder"}, {1501, u"Drive &Info"},
    {1502, u"&Delete"}, {1503, u"&Rename"}, {1504, u"&Properties"}, {1505, u"Cl&ose"},
    {1509, u"Select &All"}, {1510, u"Select &By"}, {1511, u"&Deselect By"},
    {1512, u"&Invert Selection"}, {1513, u"C&lear Selection"}, {1514, u"by &Name"},
    {1515, u"by &Type"}, {1516, u"by Si&ze"}, {1517, u"by &Date"}, {1518, u"&Auto Arrange"},
    {1519, u"Lar&ge Icons"}, {1520, u"S&mall Icons"}, {1521, u"&List"}, {1522, u"L&ocal"},
    {1523, u"&Details"}, {1524, u"Arrange &Icons"}, {1525, u"&Refresh"}, {1526, u"&Options"},
    {1527, u"&View File Manager log file"}, {1528, u"&Script"},
    {1547, u""}, {1548, u""}, {1549, u""}, {1550, u""}, {1551, u"Break"}, {1552, u"Backspace"},
    {1553, u"Tab"}, {1554, u"Backtab"}, {1556, u"Shift"}, {1557, u"Ctrl"}, {1558, u"Alt"},
    {1559, u"AltGraf"}, {1560, u"Pause"}, {1561, u"Caps lock"}, {1562, u"Escape"},
    {1563, u"Space"}, {1564, u"PgUp"}, {1565, u"PgDn"}, {1566, u"End"}, {1567, u"Home"},
    {1568, u"Left Arrow"}, {1569, u"Up Arrow"}, {1570, u"Right Arrow"}, {1571, u"Down Arrow"},
    {1572, u"Print Screen"}, {1573, u"Insert"}, {1574, u"Delete"}, {1575, u"Scroll Lock"},
    {1576, u"Num Lock"}, {1577, u"Enter"}, {1578, u"Sys Req"}, {1579, u"F1"}, {1580, u"F2"},
    {1581, u"F3"}, {1582, u"F4"}, {1583, u"F5"}, {1584, u"F6"}, {1585, u"F7"}, {1586, u"F8"},
    {1587, u"F9"}, {1588, u"F10"}, {1589, u"F11"}, {1590, u"F12"}, {1591, u"*"}, {1592, u"+"},
    {1593, u"-"},
};

int SlotOf(int id) {
  if (id >= 1001 && id <= 1596) return id - 1000;
  if (id >= 2001 && id <= 2062) return id - 1404;
  return -1;
}

void FillEnglish(QfmTextTable& table) {
  for (const TextDef& def : kEnglish) table[SlotOf(def.id)] = def.text;
}

struct LanguageFiller {
  std::uint16_t id;
  QfmTextFiller filler;
};
// Only the English texts are built in so far: Norwegian and Chinese (Hong Kong) write them
// by design, the other languages read every text from the English table.
const LanguageFiller kFillers[] = {{1033, &FillEnglish}, {1044, &FillEnglish}, {3076, &FillEnglish}};

QfmTextTable g_chosen = {};
QfmTextTable g_english = {};
std::atomic<std::uint16_t> g_requested{0};
std::atomic<int> g_users{0};

void Refill(std::uint16_t languageId) {
  std::memset(static_cast<void*>(g_chosen), 0, sizeof g_chosen);
  std::memset(static_cast<void*>(g_english), 0, sizeof g_english);
  if (QfmTextFiller filler = QfmGetLanguageTable(languageId)) filler(g_chosen);
  FillEnglish(g_english);
}

// The tables before any language was set: English, so that a look-up never misses.
const bool g_initialised = [] {
  Refill(0);
  return true;
}();

}  // namespace

QfmTextFiller QfmGetLanguageTable(std::uint16_t languageId) {
  for (const LanguageFiller& f : kFillers)
    if (f.id == languageId) return f.filler;
  return nullptr;
}

void QfmSetLanguage(std::uint16_t languageId) {
  g_requested.store(languageId);
  // Alone: nobody reads the tables while they change; a window that holds them keeps its
  // texts until it closes.
  if (g_users.fetch_add(1) == 0) Refill(languageId);
  g_users.fetch_sub(1);
}

void QfmHoldLanguage() {
  QfmSetLanguage(g_requested.load());
  g_users.fetch_add(1);
}

void QfmReleaseLanguage() {
  if (g_users.load() > 0) g_users.fetch_sub(1);
}

std::uint16_t QfmRequestedLanguage() { return g_requested.load(); }

const char16_t* QfmTableText(const QfmTextTable& table, int id) {
  const int slot = SlotOf(id);
  return slot < 0 ? nullptr : table[slot];
}

const char16_t* QfmGetText(int id) {
  (void)g_initialised;
  if (const char16_t* text = QfmTableText(g_chosen, id)) return text;
  return QfmTableText(g_english, id);
}

void QfmCollectShortcuts(const QfmMenuEntry* menu, int column, QfmAccelEntry* out, int capacity,
                         int* count) {
  if (menu == nullptr || count == nullptr || column < 0 || column > 1) return;
  for (const QfmMenuEntry* e = menu; e->textId != 0; ++e) {
    const QfmShortcut& s = e->layouts[column];
    if (s.key != 0 && *count < capacity) out[(*count)++] = {s.modifiers, s.key, e->command};
    if (e->sub != nullptr) QfmCollectShortcuts(e->sub, column, out, capacity, count);
  }
}
