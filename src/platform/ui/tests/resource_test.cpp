/*
 * Checks how strings, dialog templates and images are looked up by module handle, id and language
 * in constant tables. The fixture registers two small modules under made-up handles before each
 * test and removes them afterwards, also resetting the thread's UI language, which several lookups
 * depend on. The tables leave gaps on purpose, so each lookup shows its own rule: exact language
 * only, fallback to English, or a match in any language. Failures are told apart by the last error
 * as well as by the result.
 */
#include "platform/ui/resource.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "platform/sys/error.h"
#include "platform/sys/module.h"
#include "platform/sys/ui_language.h"

using namespace std::literals;

namespace {

using pgr::ui::ResDialog;
using pgr::ui::ResDialogItem;
using pgr::ui::ResImage;
using pgr::ui::ResLanguage;
using pgr::ui::ResModule;
using pgr::ui::ResString;

// Strings 96..111 form one block: German has the block but not string 102, so 102 shows
// the per-string fallback; block 12 (200) exists only in English.
constexpr ResString kEnglishStrings[] = {
    {100, u"Connect"}, {101, u"Disconnect"}, {102, u"Only in English"},
    {103, u"a\0b"sv},  {104, u""},          {200, u"English block"},
};
// Ids 100 and 101 are in both languages with different texts, so the text loaded tells which table
// answered.
constexpr ResString kGermanStrings[] = {{100, u"Verbinden"}, {101, u"Trennen"}};
// Reuses id 100 with another text, so an answer from the wrong module would be noticed.
constexpr ResString kOtherModuleStrings[] = {{100, u"Other module"}};

constexpr ResDialogItem kEnglishItems[] = {
    {1, u"Button", u"OK", 0x50010001, 0, 10, 20, 50, 14},
};
// Only the width differs from the English item, 60 against 50, which shows whose items a template
// brought along.
constexpr ResDialogItem kGermanItems[] = {
    {1, u"Button", u"OK", 0x50010001, 0, 10, 20, 60, 14},
};
constexpr ResDialog kEnglishDialogs[] = {
    {700, u"About", 0x80C800C0, 0, u"MS Shell Dlg", 8, 0, 0, 200, 100, kEnglishItems, 1},
    {701, u"Only English", 0x80C800C0, 0, u"MS Shell Dlg", 8, 0, 0, 100, 50, nullptr, 0},
};
constexpr ResDialog kGermanDialogs[] = {
    {700, u"Info", 0x80C800C0, 0, u"MS Shell Dlg", 8, 0, 0, 220, 100, kGermanItems, 1},
};

constexpr unsigned char kPngA[] = {0x89, 'P', 'N', 'G', 1};
constexpr unsigned char kPngB[] = {0x89, 'P', 'N', 'G', 2};
// The bitmap exists only in German and the icon only in English, so asking for either in the other
// language tests the search across languages.
constexpr ResImage kGermanBitmaps[] = {{416, kPngA, sizeof(kPngA)}};
constexpr ResImage kEnglishIcons[] = {{205, kPngB, sizeof(kPngB)}};

// Each pointer is followed by its count, in the order strings, dialogs, bitmaps, icons; a kind the
// language lacks is null and 0. English (1033) stands before German (1031), the order
// ResourceLanguages is expected to report.
constexpr ResLanguage kResourceLanguages[] = {
    {1033, kEnglishStrings, std::size(kEnglishStrings), kEnglishDialogs, std::size(kEnglishDialogs),
     nullptr, 0, kEnglishIcons, std::size(kEnglishIcons)},
    {1031, kGermanStrings, std::size(kGermanStrings), kGermanDialogs, std::size(kGermanDialogs),
     kGermanBitmaps, std::size(kGermanBitmaps), nullptr, 0},
};
constexpr ResModule kResourceModule{"resource-test", kResourceLanguages,
                                    std::size(kResourceLanguages)};

constexpr ResLanguage kOtherLanguages[] = {
    {1033, kOtherModuleStrings, std::size(kOtherModuleStrings), nullptr, 0, nullptr, 0, nullptr, 0},
};
constexpr ResModule kOtherModule{"other", kOtherLanguages, std::size(kOtherLanguages)};

HINSTANCE FakeInstance(std::intptr_t value) { return reinterpret_cast<HINSTANCE>(value); }

class UiResource : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration answers with the handle it was given.
    ASSERT_EQ(pgr::ui::RegisterResourceModule(kResourceModule, instance_), instance_);
    pgr::ui::RegisterResourceModule(kOtherModule, other_);
  }
  // ModulesKeepTheirOwnIdSpaces has already unregistered other_ by this point, so the second call
  // here meets a handle that is no longer registered.
  void TearDown() override {
    pgr::ui::UnregisterResourceModule(instance_);
    pgr::ui::UnregisterResourceModule(other_);
    // Tests share the thread; a German setting left behind would break those that expect English
    // without choosing a language.
    SetThreadUILanguage(0);
  }

  std::u16string Load(UINT id) {
    WCHAR buffer[64];
    const int length = LoadStringW(instance_, id, buffer, 64);
    // Built from the returned length, not up to a terminator, so a failed load gives an empty
    // string.
    return std::u16string(buffer, length);
  }

  HINSTANCE instance_ = FakeInstance(0x7100);
  HINSTANCE other_ = FakeInstance(0x7200);
};

TEST_F(UiResource, ExactLanguageNeedsTheBlockAndTheString) {
  struct Case {
    UINT id;
    LANGID language;
    bool found;
    std::u16string text;
  } cases[] = {
      {100, 1031, true, u"Verbinden"},
      {100, 1033, true, u"Connect"},
      {102, 1031, false, u""},   // block present, string absent
      {200, 1031, false, u""},   // block absent
      {100, 1041, false, u""},   // language absent
      {999, 1033, false, u""},
  };
  for (const auto& c : cases) {
    std::u16string text = u"untouched";
    // A marker text, so that a failed lookup that clears or overwrites the output is caught.
    EXPECT_EQ(pgr::ui::LoadStringForLanguage(instance_, c.id, c.language, &text), c.found)
        << c.id << " in " << c.language;
    if (c.found) EXPECT_EQ(text, c.text);
    else EXPECT_EQ(text, u"untouched") << "a failed load leaves the text";
  }
  // No module is registered under 0x7300. That gives a different error from an unknown id in a
  // registered module, which is ERROR_RESOURCE_NAME_NOT_FOUND.
  EXPECT_FALSE(pgr::ui::LoadStringForLanguage(FakeInstance(0x7300), 100, 1033, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

TEST_F(UiResource, LoadStringUsesTheThreadLanguageAndFallsBackPerString) {
  SetThreadUILanguage(1031);
  EXPECT_EQ(Load(100), u"Verbinden");
  EXPECT_EQ(Load(102), u"Only in English") << "string missing from the German block";
  EXPECT_EQ(Load(200), u"English block") << "block missing in German";
  SetThreadUILanguage(1041);
  EXPECT_EQ(Load(101), u"Disconnect") << "language missing altogether";

  // Filled with x so that the zero checked below must have been written by the failing call.
  WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
  SetLastError(0);
  EXPECT_EQ(LoadStringW(instance_, 999, buffer, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(UiResource, LoadStringCutsToTheBufferAndGivesTheTextItselfForSizeZero) {
  WCHAR small[4];
  // Four units hold three characters and the terminator, so "Connect" becomes "Con" and the result
  // counts only the three.
  EXPECT_EQ(LoadStringW(instance_, 100, small, 4), 3);
  EXPECT_EQ(std::u16string(small), u"Con");

  const WCHAR* text = nullptr;
  // With size 0 the buffer argument is taken as the address of a pointer, which is set to the
  // stored text. The returned length, 10, is what bounds that text, so the check below does not
  // look for a terminator.
  EXPECT_EQ(LoadStringW(instance_, 101, reinterpret_cast<WCHAR*>(&text), 0), 10);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, 10), u"Disconnect");

  // Counted texts keep an embedded zero; an empty string counts as absent for callers.
  WCHAR buffer[8];
  EXPECT_EQ(LoadStringW(instance_, 103, buffer, 8), 3);
  EXPECT_EQ(std::u16string(buffer, 3), u"a\0b"s);
  EXPECT_EQ(LoadStringW(instance_, 104, buffer, 8), 0);

  EXPECT_EQ(LoadStringW(instance_, 100, nullptr, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(UiResource, ModulesKeepTheirOwnIdSpaces) {
  WCHAR buffer[32];
  ASSERT_GT(LoadStringW(other_, 100, buffer, 32), 0);
  EXPECT_EQ(std::u16string(buffer), u"Other module");
  EXPECT_EQ(Load(100), u"Connect");
  // The first module has 101, but a miss in one module is not looked up in another.
  EXPECT_EQ(LoadStringW(other_, 101, buffer, 32), 0);

  pgr::ui::UnregisterResourceModule(other_);
  EXPECT_EQ(LoadStringW(other_, 100, buffer, 32), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

TEST_F(UiResource, NullInstanceIsTheProgramsOwnModule) {
  HINSTANCE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  pgr::ui::RegisterResourceModule(kOtherModule, program);
  WCHAR buffer[32];
  EXPECT_GT(LoadStringW(nullptr, 100, buffer, 32), 0);
  EXPECT_EQ(std::u16string(buffer), u"Other module");
  // TearDown knows only instance_ and other_, so this registration has to be undone here.
  pgr::ui::UnregisterResourceModule(program);
}

TEST_F(UiResource, HasResourceLooksForTheStringBlockInExactlyThatLanguage) {
  EXPECT_TRUE(pgr::ui::HasResource(instance_, RT_STRING, 102, 1031)) << "block 7 exists in German";
  // A block holds 16 ids and its number is id / 16 + 1: 102 and 111 both give 7, while 112 gives
  // 8. That is why 111 is reported though no such string exists, and 112 is not.
  EXPECT_TRUE(pgr::ui::HasResource(instance_, RT_STRING, 111, 1031));
  EXPECT_FALSE(pgr::ui::HasResource(instance_, RT_STRING, 112, 1031));
  EXPECT_FALSE(pgr::ui::HasResource(instance_, RT_STRING, 200, 1031));
  EXPECT_TRUE(pgr::ui::HasResource(instance_, RT_STRING, 200, 1033));
  EXPECT_TRUE(pgr::ui::HasResource(instance_, RT_DIALOG, 700, 1031));
  EXPECT_FALSE(pgr::ui::HasResource(instance_, RT_DIALOG, 701, 1031));
  EXPECT_TRUE(pgr::ui::HasResource(instance_, RT_BITMAP, 416, 1031));
  EXPECT_FALSE(pgr::ui::HasResource(instance_, RT_BITMAP, 416, 1033));
  EXPECT_TRUE(pgr::ui::HasResource(instance_, RT_ICON, 205, 1033));
  EXPECT_FALSE(pgr::ui::HasResource(instance_, RT_MENU, 700, 1033));
}

TEST_F(UiResource, TemplatesFallBackToEnglish) {
  const ResDialog* german = pgr::ui::FindDialogTemplate(instance_, 700, 1031);
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(std::u16string(german->caption), u"Info");
  EXPECT_EQ(german->items[0].cx, 60);

  const ResDialog* fallback = pgr::ui::FindDialogTemplate(instance_, 701, 1031);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(std::u16string(fallback->caption), u"Only English");

  // Comparing addresses shows that the lookup returns the table entry itself, not a copy.
  EXPECT_EQ(pgr::ui::FindDialogTemplate(instance_, 700, 1041), &kEnglishDialogs[0]);
  SetThreadUILanguage(1031);
  EXPECT_EQ(pgr::ui::FindDialogTemplate(instance_, 700, 0), &kGermanDialogs[0])
      << "language 0 is the thread's";

  // Id 702 is in neither language, so the English fallback finds nothing either.
  EXPECT_EQ(pgr::ui::FindDialogTemplate(instance_, 702, 1033), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST_F(UiResource, ImagesAreFoundInAnyLanguage) {
  // Neither the requested language, 1041, nor English has this bitmap, so the search must go on to
  // the German table.
  const ResImage* bitmap = pgr::ui::FindImage(instance_, RT_BITMAP, 416, 1041);
  ASSERT_NE(bitmap, nullptr) << "only the German table has it";
  EXPECT_EQ(bitmap->png, kPngA);
  EXPECT_EQ(bitmap->size, sizeof(kPngA));
  ASSERT_NE(pgr::ui::FindImage(instance_, RT_ICON, 205, 1031), nullptr);
  EXPECT_EQ(pgr::ui::FindImage(instance_, RT_ICON, 416, 1031), nullptr) << "types stay apart";
  // Strings exist under id 100, but the kind is not an image, so the error names the type rather
  // than the id.
  EXPECT_EQ(pgr::ui::FindImage(instance_, RT_STRING, 100, 1033), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

  EXPECT_EQ(pgr::ui::ResourceLanguages(instance_), (std::vector<LANGID>{1033, 1031}));

  // The bytes above are no picture: loading fails instead of giving an empty bitmap.
  SetLastError(0);
  // Id 416 is found but its bytes cannot be decoded, hence invalid data; 417 below fails because
  // there is no such entry.
  EXPECT_EQ(pgr::ui::LoadBitmapResource(instance_, 416, 1031), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_EQ(pgr::ui::LoadBitmapResource(instance_, 417, 1031), nullptr);
}

}  // namespace
