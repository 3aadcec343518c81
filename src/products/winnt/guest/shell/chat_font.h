#pragma once
// The chat window's font, kept per user in the program's registry section "History\Chat"
// and handed to each connection's control before its session starts.
//
// Values: "FontName" (text; string, expandable string or multi-string, at most 32
// characters are used), "FontHeight", "FontEffects", "FontWeight" and "FontColor" (32-bit
// numbers of either byte order). A value that is missing or of another type gives its
// default: the program's default font name, the default height (below 4 counts as 10),
// effects 0, weight 400 and colour 0.

#include <string>
#include <string_view>

#include "platform/sys/types.h"

inline constexpr char16_t kChatFontSection[] = u"History\\Chat";
inline constexpr std::size_t kChatFontNameMax = 32;
// String ids of the defaults of the name ("Arial") and of the height ("10").
inline constexpr UINT kIdsChatFontName = 20610;
inline constexpr UINT kIdsChatFontHeight = 20611;

struct ChatFontSettings {
  std::u16string name;
  DWORD height = 10;
  DWORD effects = 0;
  DWORD weight = 400;
  DWORD color = 0;

  friend bool operator==(const ChatFontSettings&, const ChatFontSettings&) = default;
};

// The height a default text gives: its leading decimal number, 10 when that is below 4
// (or there is none).
DWORD ChatFontDefaultHeight(std::u16string_view heightText);

// The font kept under that key of the current user (for the program,
// GuestRegistrySection(kChatFontSection)); the defaults are the texts of kIdsChatFontName
// and kIdsChatFontHeight in the user-interface language.
ChatFontSettings ReadChatFont(const WCHAR* subKey, std::u16string_view defaultName,
                              std::u16string_view defaultHeightText);

// Keeps the font under that key of the current user; false when a value could not be
// written.
bool WriteChatFont(const WCHAR* subKey, const ChatFontSettings& font);
