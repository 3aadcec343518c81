// The composition switch has nothing to switch here: it must still be callable at start
// under both names, and say once in the trace that it did nothing.

#include "products/winnt/guest/framework/composition_switch.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/base/qtl_trace.h"

namespace {

std::string g_traced;

void Tap(const char* text, std::size_t length) { g_traced.append(text, length); }

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(GuestCompositionSwitch, DoesNothingAndSaysSoOnceInTheTrace) {
  g_traced.clear();
  const pgr::base::TraceSink previous = pgr::base::SetTraceSink(&Tap);
  EnableCompositionSwitch();
  DisableDesktopComposition();
  EnableCompositionSwitch();
  pgr::base::SetTraceSink(previous);
  EXPECT_EQ(Occurrences(g_traced, "EnableCompositionSwitch: no desktop composition switch"), 1u)
      << g_traced;
}

}  // namespace
