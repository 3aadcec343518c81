#include "products/control/com/ui_language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace QRavix::UI {
namespace {

TEST(LanguageIdMap, MapsEveryIdentifierByItsPrimaryLanguage) {
  const struct {
    DWORD id;
    LONG language;
    bool supported;
  } cases[] = {
      {1025, 1025, true}, {0x3801, 1025, true},  // Arabic (U.A.E.)
      {2052, 2052, true}, {3076, 3076, true},   {4100, 2052, true}, {1028, 2052, true},
      {5124, 2052, true},                        // Chinese (Macao) is not Hong Kong
      {1029, 1029, true}, {1030, 1030, true},   {1031, 1031, true}, {3079, 1031, true},
      {1033, 1033, true}, {2057, 1033, true},   {1034, 1034, true}, {3082, 1034, true},
      {1035, 1035, true}, {1036, 1036, true},   {3084, 1036, true}, {1037, 1037, true},
      {1040, 1040, true}, {1041, 1041, true},   {1042, 1042, true}, {1043, 1043, true},
      {2067, 1043, true}, {1044, 1044, true},   {2068, 1044, true}, {1046, 1046, true},
      {2070, 2070, true}, {1049, 1049, true},   {1053, 1053, true}, {2077, 1053, true},
      {1045, 1033, false},  // Polish
      {1038, 1033, false},  // Hungarian
      {1055, 1033, false},  // Turkish
      {0x10404, 2052, true},  // Taiwan with a sort id: the whole identifier is not 3076
      {0x10C04, 2052, true},
  };
  for (const auto& c : cases) {
    bool supported = !c.supported;
    EXPECT_EQ(LanguageId::Map(c.id, &supported), c.language) << c.id;
    EXPECT_EQ(supported, c.supported) << c.id;
    EXPECT_EQ(LanguageId::Map(c.id), c.language) << c.id;
  }
  EXPECT_EQ(QRavixDefaultLanguageId(), 1033);
}

// The user's interface language for one test.
class UserLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  static void Use(const char* locale) {
    unsetenv("LANGUAGE");
    unsetenv("LC_MESSAGES");
    setenv("LC_ALL", locale, 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UserLanguage, IdentifierZeroAsksTheSystem) {
  const struct {
    const char* locale;
    LONG language;
    bool supported;
  } cases[] = {{"de_DE.UTF-8", 1031, true}, {"pt_BR.UTF-8", 1046, true},
               {"pt_PT.UTF-8", 2070, true}, {"zh_HK.UTF-8", 3076, true},
               {"zh_TW.UTF-8", 2052, true}, {"pl_PL.UTF-8", 1033, false},
               {"C", 1033, true}};
  for (const auto& c : cases) {
    Use(c.locale);
    bool supported = !c.supported;
    EXPECT_EQ(LanguageId::Map(0, &supported), c.language) << c.locale;
    EXPECT_EQ(supported, c.supported) << c.locale;
  }
}

TEST_F(UserLanguage, ChoiceStartsFromTheUserAndTakesOnlySupportedLanguages) {
  Use("pl_PL.UTF-8");
  LanguageId polishUser;
  EXPECT_EQ(polishUser.Get(), 1033);  // a Polish user starts with English

  Use("fr_FR.UTF-8");
  LanguageId choice;
  EXPECT_EQ(choice.Get(), 1036);
  choice.Set(1041);
  EXPECT_EQ(choice.Get(), 1041);
  choice.Set(1045);  // not spoken: unchanged
  EXPECT_EQ(choice.Get(), 1041);
  choice.Set(4100);
  EXPECT_EQ(choice.Get(), 2052);
  Use("sv_SE.UTF-8");
  choice.Set(0);  // back to the user's
  EXPECT_EQ(choice.Get(), 1053);
  Use("pl_PL.UTF-8");
  choice.Set(0);
  EXPECT_EQ(choice.Get(), 1033);
}

}  // namespace
}  // namespace QRavix::UI
