#include "lib/base/q3hlp_trim.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Trim, RemovesBlanksAndTabsAtBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"\ta b ", "a b"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\t\tx\ty\t", "x\ty"}};
  for (const Case& c : cases) {
    char buffer[32];
    std::strcpy(buffer, c.in);
    EXPECT_STREQ(Q3HlpTrim(buffer), c.out) << '"' << c.in << '"';
  }
}

}  // namespace
