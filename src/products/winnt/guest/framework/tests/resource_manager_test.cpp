/*
 * Checks how the guest's translator settles on a language and then finds texts, images and icons,
 * with English as the fallback. The fixture registers a small resource module under a made-up
 * handle, and Make builds a translator whose platform languages come from the test instead of the
 * machine. The tests select a language and then look at GetLanguage or at what gets loaded; the
 * later ones go through CResourceManager, its shared instance and the real locale detection.
 * Module registrations, the shared instance and the locale variables outlive a single test, so
 * they are undone at its end.
 */
#include "products/winnt/guest/framework/resource_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/sys/module.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/tests/test_guest_resources.h"
#include "test_guest_resources.h"

namespace {

using guest_test::kCancel;
using guest_test::kConnect;
using guest_test::kEnglishBlock;
using guest_test::kGermanLanguage;
using guest_test::kHelpOnlyEnglish;
using guest_test::kMissing;

// A LANGID holds the primary language in its low ten bits and the country variant above them. The
// two Portuguese ids share primary 0x16 and differ only in the variant: 0x0816 is 2070, 0x0416 is
// 1046.
constexpr LANGID kSwedish = 0x041D;
constexpr LANGID kGreek = 0x0408;
constexpr LANGID kPortugalPortuguese = 0x0816;
constexpr LANGID kBrazilianPortuguese = 0x0416;

// A translator over the test module with the platform's three languages under the test's
// control, and the program's eight languages added as the main frame adds them.
class ResourceManagerTest : public ::testing::Test {
 protected:
  // The handle is only the key under which the resources are registered; no library is loaded for
  // it. TearDown has to take the same key out again.
  void SetUp() override { pgr::ui::RegisterResourceModule(guest_test::kModule, module_); }
  void TearDown() override { pgr::ui::UnregisterResourceModule(module_); }

  std::unique_ptr<CResourceManagerTranslator> Make(std::array<LANGID, 3> platform,
                                                   bool addLanguages = true) {
    // Set before the translator is built, because its constructor already asks for the platform's
    // language. The lambda reads the member at each call, so a later Make in the same test changes
    // the answer for earlier translators too, and no translator may outlive the fixture.
    platform_ = platform;
    auto translator = std::make_unique<CResourceManagerTranslator>(
        module_, [this] { return platform_; });
    if (addLanguages) {
      for (const auto& language : kGuestLanguages) {
        // An entry with id 0 is not a language that can be offered: SelectLanguage takes 0 as
        // Automatic.
        if (language.id) translator->AddLanguage(language.id);
      }
    }
    return translator;
  }

  // Gives nullopt when there is no such string, which keeps a missing text apart from an empty
  // one.
  std::optional<std::u16string> Text(IResourceManagerImpl& impl, UINT id) {
    std::u16string text;
    if (!impl.LoadString(id, text)) return std::nullopt;
    return text;
  }

  HINSTANCE module_ = reinterpret_cast<HINSTANCE>(0x6A00);
  std::array<LANGID, 3> platform_{};
};

TEST(ResourceManagerLanguages, NormalisationKeepsTranslationsAndFoldsTheRest) {
  for (LANGID kept : {1030, 1031, 1034, 1035, 1036, 1040, 1041, 1042, 1044, 1049, 1053}) {
    EXPECT_EQ(NormaliseGuestLanguage(kept), kept);
  }
  // Here the whole id counts, not just the primary language: Austrian German 3079 becomes English
  // 1033, not German 1031. Portuguese is the exception, with 2070 going to 1046. SelectLanguage,
  // tested next, does map 3079 (0x0C07) to 1031.
  struct Case {
    LANGID language;
    LANGID expected;
  } cases[] = {{1046, 1046}, {2070, 1046}, {1033, 1033}, {2057, 1033}, {3079, 1033},
               {1032, 1033}, {0, 1033},    {3082, 1033}, {2052, 1033}};
  for (const auto& c : cases) EXPECT_EQ(NormaliseGuestLanguage(c.language), c.expected) << c.language;
}

TEST_F(ResourceManagerTest, SelectMapsThePrimaryLanguage) {
  struct Case {
    LANGID choice;
    LANGID selected;  // what GetLanguage gives afterwards, starting from Japanese
  } cases[] = {
      {0x0406, 1030}, {0x0C07, 1031}, {0x0809, 1033}, {0x0C0A, 1034}, {0x080A, 1034},
      {0x040B, 1035}, {0x0C0C, 1036}, {0x0810, 1040}, {0x0412, 1042}, {0x0814, 1044},
      {0x0419, 1049}, {0x081D, 1053}, {kBrazilianPortuguese, 1046},
      {kPortugalPortuguese, 1046},  // stored as 2070, read through the Brazilian texts
      {kGreek, 1041},               // no mapping: the selection stays
      {0x0804, 1041},
  };
  for (const auto& c : cases) {
    auto translator = Make({kGermanLanguage, kGermanLanguage, kGermanLanguage});
    translator->SelectLanguage(1041);
    // The call reports success even for a language without a mapping. Only GetLanguage shows that
    // Japanese was kept.
    EXPECT_TRUE(translator->SelectLanguage(c.choice));
    EXPECT_EQ(translator->GetLanguage(), c.selected) << std::hex << c.choice;
  }
  // What is stored and what is read can differ: GetLanguage gives 1046 for this choice, while
  // Selected() still holds 2070.
  auto translator = Make({kGermanLanguage, kGermanLanguage, kGermanLanguage});
  translator->SelectLanguage(kPortugalPortuguese);
  EXPECT_EQ(translator->Languages().Selected(), 2070) << "the selection keeps the country";
}

TEST_F(ResourceManagerTest, AutomaticTakesThePlatformLanguageOnlyWhenOffered) {
  struct Case {
    std::array<LANGID, 3> platform;
    LANGID expected;
    const char* why;
  } cases[] = {
      {{kSwedish, kSwedish, kSwedish}, 1033, "Swedish is mapped but not offered"},
      {{kGermanLanguage, kSwedish, kSwedish}, 1031, "German user interface"},
      {{0, kGermanLanguage, kSwedish}, 1031, "the first non-zero one decides"},
      {{0x0400, 0, kSwedish}, 1033, "primary 0 counts as unset: Swedish"},
      {{0, 0, 0}, 1033, "nothing reported: English"},
      {{kBrazilianPortuguese, 0, 0}, 1033, "Portuguese is not among the offered"},
      {{0x0411, kGermanLanguage, kGermanLanguage}, 1041, "Japanese"},
  };
  for (const auto& c : cases) {
    auto translator = Make(c.platform);
    // French is selected first because no row expects it. If Automatic changed nothing, 1036 would
    // show up as a failure.
    translator->SelectLanguage(1036);
    translator->SelectLanguage(0);
    EXPECT_EQ(translator->GetLanguage(), c.expected) << c.why;
  }
}

TEST_F(ResourceManagerTest, DetectionAtCreationNeedsNoOfferedLanguages) {
  // Before the main frame adds or selects anything the platform's language already
  // serves, offered or not.
  EXPECT_EQ(Make({kSwedish, 0, 0}, false)->GetLanguage(), 1053);
  // The first language reported decides even when it has no mapping. Greek comes first here, so
  // the German behind it is never tried.
  EXPECT_EQ(Make({kGreek, kGermanLanguage, 0}, false)->GetLanguage(), 1033)
      << "unmapped platform language: the English start value";

  // Later an unmapped platform language keeps whatever is selected, and Automatic then
  // takes it when it is offered.
  auto translator = Make({kGreek, 0, 0});
  // Japanese is selected, Automatic then finds only Greek and leaves the selection alone. Japanese
  // is among the offered languages, so it passes the check and stays.
  translator->SelectLanguage(1041);
  translator->SelectLanguage(0);
  EXPECT_EQ(translator->GetLanguage(), 1041);
}

TEST_F(ResourceManagerTest, TextsComeInTheSelectedLanguageElseEnglish) {
  auto translator = Make({kGermanLanguage, 0, 0});
  translator->SelectLanguage(1041);
  EXPECT_EQ(Text(*translator, kConnect), u"接続");
  EXPECT_EQ(Text(*translator, kHelpOnlyEnglish), u"Help") << "string missing in Japanese";
  EXPECT_EQ(Text(*translator, kEnglishBlock), u"Only block in English");
  EXPECT_EQ(Text(*translator, kMissing), std::nullopt);

  translator->SelectLanguage(kPortugalPortuguese);
  EXPECT_EQ(Text(*translator, kConnect), u"Conectar");
  // The fallback works for each string by itself: the Portuguese texts have this Connect but no
  // Cancel, so one selection gives "Conectar" and the English "Cancel".
  EXPECT_EQ(Text(*translator, kCancel), u"Cancel");

  translator->SelectLanguage(kSwedish);
  EXPECT_EQ(translator->GetLanguage(), 1053);
  EXPECT_EQ(Text(*translator, kConnect), u"Connect") << "no Swedish texts: English";

  // On failure the caller's text must stay as it was, so it starts out with a content that can be
  // recognised.
  std::u16string untouched = u"keep";
  EXPECT_FALSE(translator->LoadString(kMissing, untouched));
  EXPECT_EQ(untouched, u"keep");
}

TEST_F(ResourceManagerTest, OverridesOnlyForStringsTheModuleHas) {
  auto translator = Make({kGermanLanguage, 0, 0});
  translator->SelectLanguage(kGermanLanguage);
  // Overrides are accepted for all three ids but only take effect where the module has the string,
  // in the selected language or in English. 40200 has neither, so its override never shows.
  translator->SetOverride(kConnect, u"Los");
  translator->SetOverride(kEnglishBlock, u"Reached through English");
  translator->SetOverride(40200, u"No such block");
  EXPECT_EQ(Text(*translator, kConnect), u"Los");
  EXPECT_EQ(Text(*translator, kEnglishBlock), u"Reached through English");
  EXPECT_EQ(Text(*translator, 40200), std::nullopt);

  translator->SelectLanguage(1041);
  EXPECT_EQ(Text(*translator, kConnect), u"Los") << "an override holds in every language";
}

TEST_F(ResourceManagerTest, HasResourceAsksTheSelectedLanguageThenEnglish) {
  auto translator = Make({kGermanLanguage, 0, 0});
  translator->SelectLanguage(1041);
  EXPECT_TRUE(translator->HasResource(kConnect, RT_STRING));
  EXPECT_TRUE(translator->HasResource(kEnglishBlock, RT_STRING));
  EXPECT_FALSE(translator->HasResource(40200, RT_STRING));
  EXPECT_TRUE(translator->HasResource(guest_test::kSplashBitmap, RT_BITMAP));
  // The type is part of the question: the same id exists as a bitmap but not as a dialog.
  EXPECT_FALSE(translator->HasResource(guest_test::kSplashBitmap, RT_DIALOG));
  EXPECT_TRUE(translator->HasDialogResource(9999));
}

TEST_F(ResourceManagerTest, ImagesFromTheModuleIconsFromThePlatform) {
  auto translator = Make({kGermanLanguage, 0, 0});
  translator->SelectLanguage(1041);
  const int liveBefore = pgr::gdi::LiveObjectCount();
  auto image = std::make_unique<CImage>();
  ASSERT_TRUE(translator->LoadImage(guest_test::kSplashBitmap, *image));
  EXPECT_EQ(image->GetWidth(), 2);
  EXPECT_EQ(image->GetHeight(), 3);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, static_cast<HBITMAP>(*image));
  // The image is 2 by 3, so (1, 2) is its last pixel. Reading it shows that the picture was
  // decoded over its full extent.
  EXPECT_EQ(GetPixel(dc, 1, 2), RGB(255, 0, 0));
  // The bitmap has to leave the device context before the image is released, since GDI doesn't
  // delete a bitmap that is still selected. The count of live objects below would otherwise not
  // return to its start.
  SelectObject(dc, old);
  DeleteDC(dc);
  image.reset();
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), liveBefore) << "the image owns its bitmap";
  CImage none;
  EXPECT_FALSE(translator->LoadImage(417, none));
  EXPECT_TRUE(none.IsNull());
}

// The program's own icons come from its module, the platform's icons by their system ids;
// an id neither has fails and leaves the handle alone. Icons are shared: loading again
// gives the same handle and makes no new object, so the icon records that never destroy
// them leak nothing.
TEST_F(ResourceManagerTest, LoadsTheProgramsIconsAndTheSystemsOnes) {
  constexpr UINT kProgramIcon = 205;
  // These tables are static because they refer to each other by pointer and the registered module
  // has to stay valid until it is unregistered.
  static constexpr pgr::ui::ResImage kIcons[] = {{kProgramIcon, guest_test::kRedPng,
                                                  sizeof guest_test::kRedPng}};
  static constexpr pgr::ui::ResLanguage kWithIcon[] = {
      {1033, nullptr, 0, nullptr, 0, nullptr, 0, kIcons, std::size(kIcons)}};
  const HINSTANCE withIcon = reinterpret_cast<HINSTANCE>(0x6B00);
  static constexpr pgr::ui::ResModule kIconModule{"icons", kWithIcon, std::size(kWithIcon)};
  pgr::ui::RegisterResourceModule(kIconModule, withIcon);
  CResourceManagerTranslator translator(withIcon, [] { return std::array<LANGID, 3>{1031, 0, 0}; });
  translator.AddLanguage(1031);
  translator.SelectLanguage(1031);  // no German icon: pictures serve every language

  HICON program = nullptr;
  ASSERT_TRUE(translator.LoadIcon(kProgramIcon, program));
  ASSERT_NE(program, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(program, &info));
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  EXPECT_EQ(colour.bmWidth, GetSystemMetrics(SM_CXICON)) << "scaled to the system's icon size";
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, info.hbmColor);
  EXPECT_EQ(GetPixel(dc, colour.bmWidth / 2, colour.bmHeight / 2), RGB(255, 0, 0));
  SelectObject(dc, old);
  DeleteDC(dc);
  // GetIconInfo makes new copies of both bitmaps, and the caller has to delete them. That is done
  // before the objects are counted, so the count covers only what a second load would add.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);

  const int live = pgr::gdi::LiveObjectCount();
  HICON again = nullptr;
  ASSERT_TRUE(translator.LoadIcon(kProgramIcon, again));
  EXPECT_EQ(again, program);
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), live);

  HICON system = nullptr;
  ASSERT_TRUE(translator.LoadIcon(IDI_APPLICATION_ID, system));
  EXPECT_EQ(system, LoadIconW(nullptr, IDI_APPLICATION));

  // An id next to the program's icon, zero, and the first value that no longer fits a 16-bit
  // resource id. The made-up handle shows that a failed load writes nothing.
  for (const UINT unknown : {206u, 0u, 0x10000u}) {
    SCOPED_TRACE(unknown);
    HICON none = reinterpret_cast<HICON>(0x1234);
    EXPECT_FALSE(translator.LoadIcon(unknown, none));
    EXPECT_EQ(none, reinterpret_cast<HICON>(0x1234));
  }
  pgr::ui::UnregisterResourceModule(withIcon);
}

TEST_F(ResourceManagerTest, ManagerForwardsAndRefusesWithoutImplementation) {
  // A manager without an implementation refuses to select or load, but still names English as its
  // language, so a caller gets a usable id.
  CResourceManager empty(nullptr);
  std::u16string text;
  EXPECT_FALSE(empty.SelectLanguage(1031));
  EXPECT_FALSE(empty.LoadString(kConnect, text));
  EXPECT_EQ(empty.GetLanguage(), 1033);

  CResourceManager manager(Make({kGermanLanguage, 0, 0}));
  EXPECT_TRUE(manager.SelectLanguage(0));
  EXPECT_EQ(manager.GetLanguage(), 1031);
  ASSERT_TRUE(manager.LoadString(kConnect, text));
  EXPECT_EQ(text, u"Verbinden");
}

TEST_F(ResourceManagerTest, InstanceIsMadeOverTheProgramsModule) {
  HINSTANCE program = GetModuleHandleW(nullptr);
  // Instance() builds its translator over the program's own module and not over the fixture's
  // handle, so the test resources are registered there as well.
  pgr::ui::RegisterResourceModule(guest_test::kModule, program);
  // Drops an instance an earlier test may have made, so that the next call creates a new one. At
  // the end it is dropped again before its module is unregistered, and `manager` must not be used
  // after that.
  CResourceManager::SetInstance(nullptr);
  CResourceManager& manager = CResourceManager::Instance();
  EXPECT_EQ(&manager, &CResourceManager::Instance());
  manager.SelectLanguage(kGermanLanguage);
  std::u16string text;
  ASSERT_TRUE(manager.LoadString(kConnect, text));
  EXPECT_EQ(text, u"Verbinden");
  CResourceManager::SetInstance(nullptr);
  pgr::ui::UnregisterResourceModule(program);
}

// The default detector reads the platform's settings: the POSIX locale environment.
TEST_F(ResourceManagerTest, AutomaticFollowsTheLocaleEnvironment) {
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"LANGUAGE", "LC_ALL"}) {
    const char* value = std::getenv(name);
    // Copied into a string, because the pointer from getenv may become invalid once the
    // environment changes. The optional remembers whether the variable was set at all.
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // LANGUAGE and the system's locale file could decide in place of LC_ALL. With the first removed
  // and the second pointed at a path that isn't there, only the locale of the row counts.
  unsetenv("LANGUAGE");
  pgr::sys::SetSystemLocaleFileForTest("/nonexistent");
  struct Case {
    const char* locale;
    LANGID expected;
  } cases[] = {{"sv_SE.UTF-8", 1033}, {"de_DE.UTF-8", 1031}, {"ko_KR.UTF-8", 1042}};
  for (const auto& c : cases) {
    setenv("LC_ALL", c.locale, 1);
    // Built without a detector, so the default one is used, and built anew for each row so that no
    // selection carries over. Swedish is recognised but isn't among the offered languages, so
    // "sv_SE" ends in English 1033.
    CResourceManagerTranslator translator(module_);
    for (const auto& language : kGuestLanguages) {
      if (language.id) translator.AddLanguage(language.id);
    }
    translator.SelectLanguage(0);
    EXPECT_EQ(translator.GetLanguage(), c.expected) << c.locale;
  }
  pgr::sys::ReleaseSystemLocaleFileForTest();
  for (const auto& [name, value] : saved) {
    // A variable that was not set before is removed again. Setting it to an empty string would
    // leave the environment different for the tests that follow.
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
}

}  // namespace
