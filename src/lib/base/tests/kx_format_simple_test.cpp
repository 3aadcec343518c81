/*
 * Tests the short way of formatting, which either writes the whole text and returns its length or
 * returns kKxFormatNotSimple. Simple makes that refusal visible as a marker text. Generated and
 * hand-picked formats are then compared with the general formatter's output, and the remaining
 * tests check which conversions are refused, how the capacity counts, and that the argument list
 * can be used again after the call.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "lib/base/kx_format.h"
#include "lib/base/tests/format_cases.h"

namespace {

namespace fc = pgr::test::format_cases;

// The short way, or "(not simple)" when it leaves the format to the general formatter.
std::string Simple(std::size_t capacity, const char* format, ...) {
  // The fill makes a byte that was counted but not written show up as '#' in the result.
  std::string buffer(capacity, '#');
  va_list arguments;
  va_start(arguments, format);
  const std::size_t length = KxFormatSimple(buffer.data(), capacity, format, arguments);
  va_end(arguments);
  // The refusal value is no length, so it has to be sorted out before substr.
  if (length == kKxFormatNotSimple) return "(not simple)";
  return buffer.substr(0, length);
}

TEST(KxFormatSimple, GivesWhatTheGeneralFormatterGivesForGeneratedFormats) {
  fc::Generator generator(20261216);
  int simple = 0;
  for (int round = 0; round < 200000; ++round) {
    const fc::Case c = generator.Next();
    // Both formatters get the same case, so the texts differ only if the formatters do.
    const std::string general =
        fc::Apply(c, [](const char* f, auto... a) { return fc::General(f, a...); });
    const std::string fast =
        fc::Apply(c, [](const char* f, auto... a) { return Simple(1023, f, a...); });
    // A refusal is a valid answer here; it is skipped and left out of the count checked at the
    // end.
    if (fast == "(not simple)") continue;
    ++simple;
    ASSERT_EQ(fast, general) << "format \"" << c.format << "\"";
  }
  // Most generated formats are ones the short way takes, or the comparison proves little.
  EXPECT_GT(simple, 200000 / 4);
}

// The conversions trace lines use, each with edge values: all taken the short way.
TEST(KxFormatSimple, TakesTheConversionsTraceLinesUse) {
  const char* formats[] = {"%u",         "%d",         "%X",     "%02X",     "%04X",
                           "%08IX",      "%hu",        "%hhu",   "%I32u",    "%lu",
                           "%ld",        "%08lX",      "%Iu",    "%zu",      "%x",
                           "%03lu",      "@%07lu.%03lu ", " L=0x%04X", " L=%04d", "(%d)",
                           "%i",         "%-6u|",      "%6d|",   "%.3u",     "%5.3d",
                           "%hd",        "%hhd",       "%I64u",  "%llX",     "%I16X"};
  // The values sit at the sign limits of 8, 16, 32 and 64 bits: 0xFF, for example, is 255 for %hhu
  // and -1 for %hhd.
  const std::uint64_t values[] = {0, 1, 7, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF,
                                  0x12345678, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu,
                                  0xFFFFFFFFFFFFFFFFu, 0x8000000000000000u};
  for (const char* format : formats) {
    const std::string f = format;
    // The argument's size must match what the conversion reads. The ll and I64 formats get 64
    // bits, the others 32, including %zu and %Iu.
    const bool wide = f.find("ll") != std::string::npos || f.find("I64") != std::string::npos;
    // Picks the format with two conversions; the plain "%03lu" is exactly five characters long and
    // stays out.
    const bool two = f.find("%03lu") != std::string::npos && f.size() > 5;
    for (std::uint64_t v : values) {
      const auto low = static_cast<std::uint32_t>(v);
      std::string fast, general;
      if (wide) {
        fast = Simple(1023, format, v);
        general = fc::General(format, v);
      } else if (two) {
        fast = Simple(1023, format, low, low % 1000);
        general = fc::General(format, low, low % 1000);
      } else {
        fast = Simple(1023, format, low);
        general = fc::General(format, low);
      }
      EXPECT_EQ(fast, general) << format << " of " << v;
    }
  }
  int local = 0;
  for (const void* p : {static_cast<const void*>(nullptr), static_cast<const void*>(&local)}) {
    for (const char* format : {"%p", "%P", "%.p", "%016p", "[%-12p]"}) {
      EXPECT_EQ(Simple(1023, format, p), fc::General(format, p)) << format;
    }
  }
  // The last text is not valid UTF-8, so a difference in how bytes above 0x7F are passed on would
  // show.
  for (const char* text : {static_cast<const char*>(nullptr), "", "session", "\xE9t\xE9"}) {
    for (const char* format : {"%s", "<%8s>", "<%-8s>", "%.3s", "%zs", "%js"}) {
      EXPECT_EQ(Simple(1023, format, text), fc::General(format, text)) << format;
    }
  }
}

TEST(KxFormatSimple, LeavesTheRestToTheGeneralFormatter) {
  const char16_t wide[] = u"wide";
  // 64 cells are ample for these texts, so the refusals come from the conversions and not from the
  // room.
  EXPECT_EQ(Simple(64, "%ls", wide), "(not simple)");
  EXPECT_EQ(Simple(64, "%S", wide), "(not simple)");
  EXPECT_EQ(Simple(64, "%hs", "utf-8 text"), "(not simple)");
  // Two numbers are passed because the '*' formats take a width or precision before the value.
  for (const char* format : {"%+d", "% d", "%#x", "%*d", "%.*d", "%c", "%o", "%b", "%wc"}) {
    EXPECT_EQ(Simple(64, format, 5u, 5u), "(not simple)") << format;
  }
}

TEST(KxFormatSimple, FitsItsBufferExactlyOrNotAtAll) {
  // Five characters fit in five cells: the capacity needs no room for a terminator.
  EXPECT_EQ(Simple(5, "ab%03u", 7u), "ab007");
  EXPECT_EQ(Simple(4, "ab%03u", 7u), "(not simple)");
  EXPECT_EQ(Simple(4, "abcde"), "(not simple)");
  // An empty text in an empty buffer is a success of length 0, not a refusal.
  EXPECT_EQ(Simple(0, ""), "");
  EXPECT_EQ(Simple(10, "%20u", 1u), "(not simple)");
}

// The arguments are read from a copy, so a caller that falls back to the general formatter
// hands it the list as it was.
std::string ThenGeneral(const char* format, ...) {
  // Eight bytes hold "12" but not "5 long text", so the test below sees both outcomes.
  char simple[8];
  char general[64];
  va_list arguments;
  va_start(arguments, format);
  const std::size_t length = KxFormatSimple(simple, sizeof simple, format, arguments);
  // Uses the same list without restarting it; had the call above moved it on, the first conversion
  // here would get a later argument.
  CpStrVPrintfBounded(general, general + sizeof general, format, arguments);
  va_end(arguments);
  return (length == kKxFormatNotSimple ? "-" : std::string(simple, length)) + "|" + general;
}

TEST(KxFormatSimple, LeavesTheArgumentListWhereItWas) {
  EXPECT_EQ(ThenGeneral("%u %s", 5u, "long text"), "-|5 long text");
  EXPECT_EQ(ThenGeneral("%u%u", 1u, 2u), "12|12");
}

}  // namespace
