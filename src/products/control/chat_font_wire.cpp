#include "products/control/chat_font_wire.h"

#include <cstring>

namespace QRavix::X {

KxRcChatFont ChatFontToWire(const ::QRavix::ChatFontRecord& record) {
  KxRcChatFont font;
  font.value1 = static_cast<WORD>(record.height);
  font.value2 = record.weight;
  font.bytes[0] = record.charset;
  font.bytes[1] = record.effects;
  font.bytes[2] = record.underline;
  font.bytes[3] = 0;
  font.value3 = record.fgColor;
  font.value4 = record.bgColor;
  std::memset(font.face, 0, sizeof font.face);
  std::memcpy(font.face, record.faceName, strnlen(record.faceName, sizeof font.face - 1));
  return font;
}

::QRavix::ChatFontRecord ChatFontFromWire(const KxRcChatFont& font) {
  ::QRavix::ChatFontRecord record;
  record.height = static_cast<std::int16_t>(font.value1);
  record.weight = font.value2;
  record.charset = font.bytes[0];
  record.effects = font.bytes[1];
  record.underline = font.bytes[2];
  record.fgColor = font.value3;
  record.bgColor = font.value4;
  std::memcpy(record.faceName, font.face, strnlen(font.face, sizeof record.faceName - 1));
  return record;
}

}  // namespace QRavix::X
