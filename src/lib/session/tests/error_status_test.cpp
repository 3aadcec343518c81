// The status record's text: templates from the source, arguments in order, missing ones
// shown as "?", unused ones appended; and the encryption names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/session/error_status.h"

namespace {

std::u16string Text(KxErrorStatus& status) {
  WCHAR* text = status.GetText();
  EXPECT_NE(text, nullptr);
  std::u16string out = text ? text : u"";
  std::free(text);
  return out;
}

class Reporter : public Kx {
 public:
  explicit Reporter(const WCHAR* format) : format_(format) {}
  const WCHAR* GetStatusText(std::uint32_t) override { return format_; }
  const char* GetClassName() const override { return "KxReporter"; }

 private:
  const WCHAR* format_;
};

struct FormatCase {
  const char16_t* format;
  std::vector<const char*> args;
  const char16_t* expected;
};

TEST(ErrorStatusText, ConversionsTakeTheArgumentsInOrder) {
  const FormatCase cases[] = {
      // Well-formed templates read as they always did.
      {u"connected to %s ok", {"HOST"}, u"connected to HOST ok"},
      {u"%s: %s", {"a", "b"}, u"a: b"},
      // A missing argument shows as "?", also where the template asks for more than four.
      {u"%s: %s", {"one"}, u"one: ?"},
      {u"%s %s %s %s %s %s", {"1", "2", "3", "4"}, u"1 2 3 4 ? ?"},
      // Numeric conversions take the argument's text; %% is a percent sign.
      {u"%d%% of %u by %x (%lu)", {"50", "7", "ff", "9"}, u"50% of 7 by ff (9)"},
      {u"100%%", {}, u"100%"},
      // Unused arguments follow the template, each after a blank.
      {u"failed", {"x", "y", "z"}, u"failed x y z"},
      {u"%s lost", {"line", "again"}, u"line lost again"},
      // What is no conversion stays as written and takes no argument.
      {u"50% %q %s", {"done"}, u"50% %q done"},
      {u"trailing %", {}, u"trailing %"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format)));
    Reporter source(reinterpret_cast<const WCHAR*>(c.format));
    KxErrorStatus status(&source, 3);
    for (const char* a : c.args) ASSERT_TRUE(status.AddArgText(a));
    EXPECT_EQ(Text(status), c.expected);
  }
}

TEST(ErrorStatusText, WithoutATemplateTheClassAndCodeSpeak) {
  Reporter source(nullptr);
  KxErrorStatus status(&source, 42, "detail");
  EXPECT_EQ(Text(status), u"KxReporter error 42  detail");
}

TEST(ErrorStatusText, IsCutAt255Characters) {
  Reporter source(u"%s");
  KxErrorStatus status(&source, 1);
  ASSERT_TRUE(status.AddArgText(std::string(400, 'x').c_str()));
  EXPECT_EQ(Text(status).size(), 255u);
}

TEST(ErrorStatusArgs, NullsAndRanges) {
  KxErrorStatus status(nullptr, 1);
  EXPECT_TRUE(status.AddArg(nullptr));
  EXPECT_FALSE(status.AddArgText(nullptr));
  EXPECT_EQ(status.GetArgCount(), 1u);
  EXPECT_EQ(std::u16string(status.GetArg(0)), u"?");
  EXPECT_EQ(std::u16string(status.GetArg(1)), u"<?>");
  KxErrorStatus wide(nullptr, 1, u"first");
  EXPECT_EQ(std::u16string(wide.GetArg(0)), u"first");
  KxErrorStatus none(nullptr, 1, static_cast<const char*>(nullptr));
  EXPECT_EQ(none.GetArgCount(), 0u);
}

TEST(EncryptionTypeName, EveryChoiceAndBeyond) {
  const char* names[] = {"Compatible", "Invalid",  "None", "Data integrity", "Keyboard",
                         "Data integrity and Keyboard", "High", "Very High"};
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_STREQ(KxEncryptionTypeName(i), names[i]);
  EXPECT_STREQ(KxEncryptionTypeName(8), "Unknown");
  EXPECT_STREQ(KxEncryptionTypeName(255), "Unknown");
}

}  // namespace
