// The rich-text reader on any input, and the writer on whatever the reader accepts. What
// must hold whatever the bytes:
// - reading never crashes, and a refusal leaves the document empty;
// - the writer's RTF is 7-bit ASCII and its own reader accepts it;
// - reading it back gives the same text, less the characters the writer leaves out
//   (controls other than the tab, object marks);
// - writing that second document gives the same RTF again.
//
// Input: byte 0 bit 0 makes the rest a list of fragment numbers, so that random bytes
// still build control words, escapes and groups; bit 1 puts the RTF header in front.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QString>
#include <QTextDocument>

#include "fuzz_check.h"
#include "fuzz_fragments.h"
#include "platform/ui/rtf.h"

namespace {

const char* const kFragments[] = {
    "{", "}", "\\", "\\b", "\\b0", "\\i", "\\i0", "\\ul", "\\ulnone", "\\par", "\\pard",
    "\\tab", "\\line", "\\~", "\\-", "\\_", "\\'", "\\'01", "\\'e9", "\\'8", "\\u", "\\u-4?",
    "\\u8364?", "\\uc2", "\\fs", "\\f", "\\cf", "\\fonttbl", "{\\f0 Arial;}", "\\colortbl",
    "\\red255", ";", "{\\*", "\\bin", "\\pict", "0", "1", "99999999999", "-", " ", "\r\n",
    "text", "\\plain", "\\ansicpg1251", "\\ansicpg932", "\\deff0"};

QString WithoutDropped(const QString& text) {
  QString kept;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != u'\t' && u != u'\n') || u == 0x7F || u == 0xFFFC) continue;
    kept.append(c);
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Text documents measure fonts, which wants a GUI application; no display is needed.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string rtf = (data[0] & 1) ? ExpandFragments(kFragments, data + 1, size - 1)
                                  : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 2) rtf = "{\\rtf1\\ansi " + rtf + "}";

  QTextDocument first;
  std::string error;
  if (!pgr::ui::ReadRtf(rtf, &first, &error)) {
    FUZZ_CHECK(first.isEmpty());
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  const std::string written = pgr::ui::WriteRtf(first);
  for (const unsigned char c : written) FUZZ_CHECK(c < 0x80);
  QTextDocument second;
  FUZZ_CHECK(pgr::ui::ReadRtf(written, &second, &error));
  FUZZ_CHECK(second.toPlainText() == WithoutDropped(first.toPlainText()));
  FUZZ_CHECK(pgr::ui::WriteRtf(second) == written);
  return 0;
}
