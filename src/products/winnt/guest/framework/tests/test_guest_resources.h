#pragma once
// A small resource module standing in for the Guest program's own in these tests:
// strings 40000..40015 form one block that English, German and Japanese have (40003 only
// in English), block 40096..40111 exists only in English, and Brazilian Portuguese has
// one text.

#include <iterator>

#include "platform/ui/resource.h"

namespace guest_test {

inline constexpr UINT kConnect = 40001;
inline constexpr UINT kCancel = 40002;
inline constexpr UINT kHelpOnlyEnglish = 40003;
inline constexpr UINT kEnglishBlock = 40100;
inline constexpr UINT kMissing = 40004;  // in the shared block, in no language
inline constexpr UINT kSplashBitmap = 556;

inline constexpr pgr::ui::ResString kEnglish[] = {
    {kConnect, u"Connect"},
    {kCancel, u"Cancel"},
    {kHelpOnlyEnglish, u"Help"},
    {kEnglishBlock, u"Only block in English"},
};
inline constexpr LANGID kGermanLanguage = 0x0407;

inline constexpr pgr::ui::ResString kGerman[] = {{kConnect, u"Verbinden"}, {kCancel, u"Abbrechen"}};
inline constexpr pgr::ui::ResString kJapanese[] = {{kConnect, u"接続"}, {kCancel, u"キャンセル"}};
inline constexpr pgr::ui::ResString kBrazilian[] = {{kConnect, u"Conectar"}};

// A 2x3 opaque red PNG.
inline constexpr unsigned char kRedPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x08, 0x06, 0x00, 0x00, 0x00, 0xB9,
    0xEA, 0xDE, 0x81, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
    0xCF, 0xC0, 0xF0, 0x1F, 0x84, 0x19, 0x30, 0x18, 0x00, 0xA1, 0x79, 0x0B, 0xF5, 0x4D, 0xC4,
    0x9A, 0x07, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
inline constexpr pgr::ui::ResImage kBitmaps[] = {{kSplashBitmap, kRedPng, sizeof(kRedPng)}};

inline constexpr pgr::ui::ResLanguage kLanguages[] = {
    {1033, kEnglish, std::size(kEnglish), nullptr, 0, kBitmaps, std::size(kBitmaps), nullptr, 0},
    {1031, kGerman, std::size(kGerman), nullptr, 0, nullptr, 0, nullptr, 0},
    {1041, kJapanese, std::size(kJapanese), nullptr, 0, nullptr, 0, nullptr, 0},
    {1046, kBrazilian, std::size(kBrazilian), nullptr, 0, nullptr, 0, nullptr, 0},
};
inline constexpr pgr::ui::ResModule kModule{"guest-test", kLanguages, std::size(kLanguages)};

}  // namespace guest_test
