#include "lib/base/ini_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/os_ini.h"
#include "lib/base/qtl_trace.h"
#include "platform/sys/codepage.h"
#include "platform/sys/ini.h"

namespace {

// The request goes out part by part, so that each part is one write into the log.
void TraceRequest(const char* kind, const char* section, const char* key) {
  QtlLogText(kind);
  QtlLogText(section ? section : "(null)");
  QtlLogText(":");
  QtlLogText(key ? key : "(null)");
}

bool EqualsNoCase(const char* text, const char* word) {
  for (; *text && *word; ++text, ++word) {
    if (CharUpperCharA(*text) != CharUpperCharA(*word)) return false;
  }
  return *text == 0 && *word == 0;
}

// The string a missing key gives; a value that reads exactly like it counts as absent.
constexpr const char kAbsentMarker[] = "xxxxx";

}  // namespace

std::uint16_t GetIniFileInt(const char* section, const char* key, std::uint16_t defaultValue) {
  TraceRequest("\r\nGetIniFile INT   :", section, key);
  QtlLogPrintf(" (%u", static_cast<unsigned>(defaultValue));
  QtlLogText(")");
  const std::uint16_t value =
      static_cast<std::uint16_t>(GetPrivateProfileIntA(section, key, defaultValue, OsIniPathA()));
  QtlLogPrintf(" Value=%u", static_cast<unsigned>(value));
  return value;
}

std::uint16_t GetIniFileString(const char* section, const char* key, const char* defaultText,
                               char* buffer, std::uint16_t size) {
  TraceRequest("\r\nGetIniFile STRING:", section, key);
  QtlLogText("(\"");
  QtlLogText(defaultText ? defaultText : "(null)");
  QtlLogText("\")");
  if (!buffer || size == 0) return 0;
  GetPrivateProfileStringA(section, key, defaultText, buffer, size, OsIniPathA());
  buffer[size - 1] = 0;
  QtlLogText(" Value=\"");
  QtlLogText(buffer);
  QtlLogText("\"");
  return static_cast<std::uint16_t>(std::strlen(buffer));
}

std::uint8_t GetIniFileBool(const char* section, const char* key, std::uint8_t defaultValue) {
  TraceRequest("\r\nGetIniFile BOOL  :", section, key);
  QtlLogPrintf(" (%u", static_cast<unsigned>(defaultValue));
  QtlLogText(")");

  char text[50];
  GetPrivateProfileStringA(section, key, kAbsentMarker, text, sizeof text, OsIniPathA());
  text[sizeof text - 1] = 0;

  std::uint8_t value = defaultValue;
  if (EqualsNoCase(text, "TRUE")) {
    value = 1;
  } else if (EqualsNoCase(text, "FALSE")) {
    value = 0;
  } else if (text[0] != 0 && std::strcmp(text, kAbsentMarker) != 0) {
    char* end = nullptr;
    const int savedErrno = errno;
    const unsigned long long number = std::strtoull(text, &end, 0);
    errno = savedErrno;
    if (end && end != text && *end == 0) value = number != 0 ? 1 : 0;
  }
  // The byte is shown as the engine has always shown it: signed, widened to 16 bits.
  QtlLogPrintf(" Value=%u ",
               static_cast<unsigned>(static_cast<std::uint16_t>(static_cast<std::int8_t>(value))));
  return value;
}
