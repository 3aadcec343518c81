/*
 * Turns a Host's JSON text into picture bits and a system name, rebuilds a connection ID while it
 * is typed, and decides what the search compares. ReadNimbaraHostInfo parses the text once,
 * fetches each member through NpWord and maps the two words with the bit tables. The two search
 * functions share the sort column numbers 1 to 3 and must agree on them.
 */
#include "products/winnt/guest/panes/nimbara_pane_tables.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "platform/sys/codepage.h"

namespace {

// A member as text: strings as they are; numbers, true, false and null as their text;
// arrays, objects and missing members as nothing (false).
bool NpWord(const QJsonObject& object, const char* key, bool allowScalars, std::u16string* out) {
  const QJsonValue value = object.value(QLatin1String(key));
  QString text;
  if (value.isString()) {
    text = value.toString();
  } else if (allowScalars && value.isDouble()) {
    // QString::number keeps six significant digits by default, so 1234567 would become
    // "1.23457e+06".
    text = QString::number(value.toDouble());
  } else if (allowScalars && value.isBool()) {
    text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  } else if (allowScalars && value.isNull()) {
    text = QStringLiteral("null");
  } else {
    return false;
  }
  *out = std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
  return true;
}

}  // namespace

DWORD NimbaraDeviceBit(std::u16string_view word) {
  static constexpr struct {
    std::u16string_view word;
    DWORD bit;
  } kWords[] = {{u"pc", 0x1},     {u"laptop", 0x10}, {u"phone", 0x2},    {u"tablet", 0x4},
                {u"server", 0x8}, {u"car", 0x4},     {u"embedded", 0x40}, {u"handheld", 0x2}};
  for (const auto& w : kWords)
    if (w.word == word) return w.bit;
  // An unknown word counts as a pc. The comparison is exact, so "Server" with a capital also ends
  // here.
  return 0x1;
}

DWORD NimbaraSystemBit(std::u16string_view word) {
  static constexpr struct {
    std::u16string_view word;
    DWORD bit;
  } kWords[] = {{u"WNT", 0x200},   {u"WCE", 0x400},   {u"Android", 0x800},
                {u"WRT", 0x400},   {u"WPH", 0x400},   {u"Mac", 0x10000},
                {u"iOS", 0x1000},  {u"Linux", 0x20000}, {u"Ras", 0x40000}};
  for (const auto& w : kWords)
    if (w.word == word) return w.bit;
  return 0;
}

NimbaraHostInfo ReadNimbaraHostInfo(std::u16string_view info) {
  NimbaraHostInfo out;
  const QByteArray bytes =
      QString::fromUtf16(info.data(), static_cast<qsizetype>(info.size())).toUtf8();
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  // A top-level array parses without an error, so the object test is needed as well.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return out;
  const QJsonObject object = document.object();
  std::u16string word;
  if (NpWord(object, "dev-type", true, &word)) out.deviceBit = NimbaraDeviceBit(word);
  word.clear();
  if (NpWord(object, "os-fam", true, &word)) out.systemBit = NimbaraSystemBit(word);
  std::u16string name;
  if (NpWord(object, "os-name", false, &name)) out.osName = name;
  return out;
}

std::u16string FormatQuivenId(std::u16string_view typed, bool grew) {
  std::u16string out;
  const std::u16string_view head = typed.substr(0, 11);
  for (char16_t c : head) {
    // The place is judged by what has been written, not by the input position. "1234567" becomes
    // "123-456-7", because a digit arriving at length 3 or 7 gets its dash first; dashes anywhere
    // else are dropped.
    const bool dashPlace = out.size() == 3 || out.size() == 7;
    if (c == u'-' && dashPlace) {
      out += u'-';
    } else if (c >= u'0' && c <= u'9') {
      if (dashPlace) out += u'-';
      if (out.size() < 11) out += c;
    }
    if (out.size() >= 11) break;
  }
  // Only on growth: if "123-" is cut back to "123", a dash added here would return at once and
  // could not be deleted.
  if (grew && (out.size() == 3 || out.size() == 7)) out += u'-';
  return out;
}

std::u16string NimbaraLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = pgr::sys::WinLower(c);
  return out;
}

bool NimbaraSearchMatches(std::u16string_view search, bool reportView, int sortColumn,
                          std::u16string_view hostText, std::u16string_view label,
                          std::u16string_view system) {
  if (search.empty()) return true;
  std::u16string_view compared = label;
  if (reportView) {
    switch (sortColumn) {
      case 1: compared = hostText; break;
      case 2: compared = label; break;
      case 3: compared = system; break;
      default: return true;
    }
  }
  // Only the compared text is lowered here, so capitals in `search` would find nothing.
  return NimbaraLower(compared).find(search) != std::u16string::npos;
}

std::u16string NimbaraSearchCue(bool reportView, int sortColumn, std::u16string (*text)(UINT id)) {
  std::u16string cue = text(20178);
  // Index 0 is a filler so that the sort column can index directly; the range test below keeps it
  // from being used.
  static constexpr UINT kTitles[] = {0, 20728, 20705, 20706};
  if (reportView && sortColumn >= 1 && sortColumn <= 3)
    cue += u" '" + text(kTitles[sortColumn]) + u"'";
  return cue;
}
