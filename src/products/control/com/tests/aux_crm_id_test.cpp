#include "products/control/com/aux_crm_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/kx_module.h"
#include "lib/qel/qel_modules.h"

namespace QRavix {
namespace {

TEST(ReplaceMessagePlaceholders, ArgumentsGoInOnePassEach) {
  const struct {
    const char* text;
    std::vector<std::string> arguments;
    const char* expected;
  } cases[] = {
      {"{1} and {1} then {2}", {"x", "y"}, "x and x then y"},
      // What argument 1 inserts is seen by the second pass.
      {"a {1} b", {"{2}", "y"}, "a y b"},
      // ... but a pass never rescans its own insertion.
      {"{1}", {"{1}{1}"}, "{1}{1}"},
      {"{2} {1} {3}", {"one"}, "{2} one {3}"},
      {"no placeholders", {"x"}, "no placeholders"},
      {"{1}{1}{1}", {""}, ""},
      {"{10} {1}", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "j a"},
      {"{ 1} {1 } {{1}}", {"x"}, "{ 1} {1 } {x}"},
      {"", {"x"}, ""},
      {"\xC3\xA9{1}\xC3\xA9", {"\xE2\x82\xAC"}, "\xC3\xA9\xE2\x82\xAC\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceMessagePlaceholders(c.text, c.arguments), c.expected) << c.text;
  }
}

class CrmId : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QelRegisterModules();
    ASSERT_TRUE(KxModuleInitAll());
  }
  static void TearDownTestSuite() { KxModuleTermAll(); }
  std::vector<std::string> traces;
  AuxTrace trace = [this](const std::string& line) { traces.push_back(line); };
};

TEST_F(CrmId, StableFiftyTwoLettersPerContext) {
  const std::string first = GenerateCrmId("https://portal.example/a", trace);
  ASSERT_EQ(first.size(), 52u);
  for (char c : first) {
    EXPECT_NE(std::string("0123456789ABCDEFGHKMNPQRSTUVWXYZ").find(c), std::string::npos) << c;
  }
  EXPECT_EQ(GenerateCrmId("https://portal.example/a", trace), first);
  EXPECT_NE(GenerateCrmId("https://portal.example/b", trace), first);
  EXPECT_TRUE(traces.empty());
}

TEST_F(CrmId, AnEmptyContextHasNoIdAndSaysWhy) {
  EXPECT_EQ(GenerateCrmId("", trace), "");
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], "WebRavix: crm id generation failed 613");
  EXPECT_EQ(GenerateCrmId(""), "");  // no trace sink: still no id, no crash
}

}  // namespace
}  // namespace QRavix

namespace QRavix {
namespace {

TEST(FormatLoginMessage, TheUiTextReplacesTheDefaultWhenTheTableHasOne) {
  std::vector<std::uint32_t> asked;
  const UiTextLoader load = [&](std::uint32_t id, std::u16string* text) {
    asked.push_back(id);
    if (id == 1300) *text = u"Kennwort f\u00FCr {1} ({2})";
    if (id == 1301) text->clear();
    return id == 1300 || id == 1301;
  };
  const struct {
    std::uint32_t id;
    const char* expected;
  } cases[] = {{1300, "Kennwort f\xC3\xBCr host ({2})"},
               {1301, ""},  // an empty UI text is a text
               {1302, "Password for host"},
               {0, "Password for host"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLoginMessage(c.id, "Password for {1}", {"host"}, load), c.expected) << c.id;
  }
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{1300, 1301, 1302}));  // id 0 is never looked up
  EXPECT_EQ(FormatLoginMessage(1300, "d {1}", {"x"}, nullptr), "d x");
}

}  // namespace
}  // namespace QRavix
