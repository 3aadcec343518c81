#include "products/winnt/guest/shell/chat_font.h"

#include <algorithm>
#include <vector>

#include "lib/kx/kx_registry.h"

namespace {

// What is read of a stored name before it is cut to kChatFontNameMax.
constexpr DWORD kChatFontNameReadMax = 1024;

DWORD ReadNumber(const WCHAR* subKey, const WCHAR* name, DWORD fallback) {
  DWORD value = fallback;
  if (!RegReadDword(HKEY_CURRENT_USER, subKey, name, &value, false)) return fallback;
  return value;
}

}  // namespace

DWORD ChatFontDefaultHeight(std::u16string_view heightText) {
  std::size_t i = 0;
  while (i < heightText.size() && (heightText[i] == u' ' || heightText[i] == u'\t')) ++i;
  DWORD value = 0;
  bool any = false;
  for (; i < heightText.size() && heightText[i] >= u'0' && heightText[i] <= u'9'; ++i) {
    any = true;
    // No font is that high; a long text must not wrap round to a small one.
    value = std::min<DWORD>(value * 10 + static_cast<DWORD>(heightText[i] - u'0'), 100000);
  }
  return !any || value < 4 ? 10 : value;
}

ChatFontSettings ReadChatFont(const WCHAR* subKey, std::u16string_view defaultName,
                              std::u16string_view defaultHeightText) {
  ChatFontSettings font;
  std::vector<WCHAR> name(kChatFontNameReadMax + 1, 0);
  if (RegReadString(HKEY_CURRENT_USER, subKey, u"FontName", name.data(),
                    static_cast<DWORD>(name.size() * sizeof(WCHAR)), false)) {
    font.name = name.data();
    if (font.name.size() > kChatFontNameMax) font.name.resize(kChatFontNameMax);
  } else {
    font.name = std::u16string(defaultName.substr(0, kChatFontNameMax));
  }
  font.height = ReadNumber(subKey, u"FontHeight", ChatFontDefaultHeight(defaultHeightText));
  font.effects = ReadNumber(subKey, u"FontEffects", 0);
  font.weight = ReadNumber(subKey, u"FontWeight", 400);
  font.color = ReadNumber(subKey, u"FontColor", 0);
  return font;
}

bool WriteChatFont(const WCHAR* subKey, const ChatFontSettings& font) {
  bool ok = RegWriteString(HKEY_CURRENT_USER, subKey, u"FontName", font.name.c_str());
  ok = RegWriteDword(HKEY_CURRENT_USER, subKey, u"FontHeight", font.height) && ok;
  ok = RegWriteDword(HKEY_CURRENT_USER, subKey, u"FontEffects", font.effects) && ok;
  ok = RegWriteDword(HKEY_CURRENT_USER, subKey, u"FontWeight", font.weight) && ok;
  ok = RegWriteDword(HKEY_CURRENT_USER, subKey, u"FontColor", font.color) && ok;
  return ok;
}
