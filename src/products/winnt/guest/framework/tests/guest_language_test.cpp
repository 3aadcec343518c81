/*
 * Checks how the Guest picks its interface language on a platform that reports German: at start,
 * on a switch while running, and when one string is read in a given language. It also checks the
 * dialog background of each visual style. The fixture sets up a test resource module and a
 * process-wide manager, and the tests then read the outcome from the manager, the thread's UI
 * language and the UI language id. All of these outlive a test, so TearDown resets them.
 */
#include "products/winnt/guest/framework/guest_language.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/sys/module.h"
#include "platform/sys/ui_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/framework/tests/test_guest_resources.h"
#include "test_guest_resources.h"

namespace {

using guest_test::kGermanLanguage;

// The process-wide manager over the test module, with a German platform, as the main
// frame finds it at start.
class GuestLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgr::ui::RegisterResourceModule(guest_test::kModule, module_);
    auto translator = std::make_unique<CResourceManagerTranslator>(module_, [] {
      return std::array<LANGID, 3>{kGermanLanguage, kGermanLanguage, kGermanLanguage};
    });
    // The raw pointer is taken before the move, because the manager owns the translator
    // afterwards. It may be used only until TearDown replaces the manager.
    translator_ = translator.get();
    CResourceManager::SetInstance(std::make_unique<CResourceManager>(std::move(translator)));
  }
  void TearDown() override {
    // The manager goes first, while the module its translator was built over is still registered.
    CResourceManager::SetInstance(nullptr);
    pgr::ui::UnregisterResourceModule(module_);
    SetThreadUILanguage(0);
    SetUiLanguageId(1033);
    SetGuestVisualStyle(GuestVisualStyle::System);
  }

  HINSTANCE module_ = reinterpret_cast<HINSTANCE>(0x6B00);
  CResourceManagerTranslator* translator_ = nullptr;
};

TEST_F(GuestLanguageTest, StartupSelectsTheStoredLanguageEverywhere) {
  struct Case {
    LANGID stored;
    // A stored 0 means no choice, so the platform's German (1031) wins. 0x0816 is 2070 and ends at
    // 1046, a related language.
    LANGID expected;
  } cases[] = {{0, 1031}, {1041, 1041}, {0x0816, 1046}, {0x0408, 1041}};
  // Each start-up runs on a fresh manager, as at process start; the Greek value (no
  // mapping) keeps the selection made at creation, which the previous case cannot touch.
  for (const auto& c : cases) {
    // The fixture has already run SetUp once and runs TearDown once more after the loop, so both
    // have to bear being repeated.
    SetUp();
    if (c.stored == 0x0408) translator_->SelectLanguage(1041);
    EXPECT_EQ(GuestLanguageStartup(c.stored), c.expected) << c.stored;
    EXPECT_EQ(GetUiLanguageId(), c.expected);
    EXPECT_EQ(GetThreadUILanguage(), c.expected);
    // 1046 is not in this list although the 0x0816 case selects it, so being selected does not
    // depend on being listed here.
    EXPECT_EQ(translator_->Languages().Supported(),
              (std::vector<int>{1030, 1031, 1033, 1034, 1036, 1041, 1042, 1049}));
    TearDown();
  }
}

TEST_F(GuestLanguageTest, ThreadLanguageSetAtStartupServesTheLayersLoader) {
  GuestLanguageStartup(0x0411);
  WCHAR buffer[32];
  // LoadStringW takes no language argument, so Japanese text can only come from the thread
  // language that start-up set (0x0411 is 1041).
  ASSERT_GT(LoadStringW(module_, guest_test::kConnect, buffer, 32), 0);
  EXPECT_EQ(std::u16string(buffer), u"接続");
  LANGID other = 0;
  std::thread([&] { other = GetThreadUILanguage(); }).join();
  EXPECT_NE(other, 0x0411) << "only the GUI thread's language is set";
}

TEST_F(GuestLanguageTest, SwitchStoresTheChoiceAndTellsListenersInOrder) {
  GuestLanguageStartup(0);
  std::vector<std::string> calls;
  const int first = AddLanguageChangeListener([&](LANGID language) {
    calls.push_back("first " + std::to_string(language));
  });
  // Declared before the listener is added, so that the lambda, which captures it by reference,
  // finds the assigned id when it is called.
  int second = 0;
  second = AddLanguageChangeListener([&](LANGID language) {
    calls.push_back("second " + std::to_string(language));
    RemoveLanguageChangeListener(second);  // a window closing while it re-localises
  });
  std::vector<LANGID> stored;
  const auto store = [&](LANGID choice) { stored.push_back(choice); };

  EXPECT_EQ(GuestLanguageSwitch(0x0411, store), 1041);
  EXPECT_EQ(GetUiLanguageId(), 1041);
  EXPECT_EQ(GetThreadUILanguage(), 1041);
  EXPECT_EQ(GuestLanguageSwitch(0, store), 1031) << "back to Automatic on a German system";
  EXPECT_EQ(stored, (std::vector<LANGID>{0x0411, 0})) << "the choice is stored, not the result";
  // The second listener removed itself during the first switch, so that round still completes and
  // the switch to 1031 reaches only the first.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1041", "second 1041", "first 1031"}));
  // The listener refers to the local `calls`, so it must be gone before this test returns.
  RemoveLanguageChangeListener(first);

  std::u16string text;
  ASSERT_TRUE(CResourceManager::Instance().LoadString(guest_test::kCancel, text));
  EXPECT_EQ(text, u"Abbrechen");
}

TEST_F(GuestLanguageTest, LoadStringForLanguageReadsExactlyThatLanguage) {
  std::u16string text = u"keep";
  EXPECT_TRUE(LoadStringForLanguage(text, module_, guest_test::kConnect, 1046));
  EXPECT_EQ(text, u"Conectar");
  text = u"keep";
  // Each refused load has to leave the text alone; one check of "keep" after the three calls
  // covers them all.
  EXPECT_FALSE(LoadStringForLanguage(text, module_, guest_test::kHelpOnlyEnglish, 1031));
  EXPECT_FALSE(LoadStringForLanguage(text, module_, guest_test::kEnglishBlock, 1041));
  EXPECT_FALSE(LoadStringForLanguage(text, module_, guest_test::kConnect, 2070))
      << "no normalisation here";
  EXPECT_EQ(text, u"keep");
}

TEST_F(GuestLanguageTest, DialogBackgroundFollowsTheVisualStyle) {
  struct Case {
    GuestVisualStyle style;
    // A COLORREF holds blue, green, red from the high byte down, so 0xF8F1E9 is red E9, green F1,
    // blue F8.
    COLORREF colour;
  } cases[] = {
      {GuestVisualStyle::Style1, 0xF8F1E9}, {GuestVisualStyle::Style2, 0xF5F5F5},
      {GuestVisualStyle::Style3, 0xFAF2F2}, {GuestVisualStyle::Style4, 0xEEE7E4},
      {GuestVisualStyle::Style5, 0xFFFDFB}, {GuestVisualStyle::System, GetSysColor(COLOR_BTNFACE)},
  };
  for (const auto& c : cases) {
    SetGuestVisualStyle(c.style);
    EXPECT_EQ(GetDialogBackgroundColor(), c.colour) << static_cast<int>(c.style);
  }
}

}  // namespace
