#include "lib/kx/kx_debug_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "kx_test_folder.h"

namespace {

using DebugWriter = kx_test::TestFolder;

TEST_F(DebugWriter, AppendsToTheFile) {
  {
    KxDebug debug(W("debug.txt").c_str());
    EXPECT_TRUE(debug.Write("one\n"));
    EXPECT_EQ(kx_test::Read(P("debug.txt")), "one\n");  // flushed and closed at once
    EXPECT_TRUE(debug.Printf("%s %d\n", "two", 2));
    EXPECT_TRUE(debug.Write(u"dr\u00e9i\n"));
  }
  EXPECT_EQ(kx_test::Read(P("debug.txt")), "one\ntwo 2\ndr\xC3\xA9i\n");
  {
    KxDebug debug(W("kept.txt").c_str(), true);
    EXPECT_TRUE(debug.Printf("%s", std::string(5000, 'x').c_str()));
    EXPECT_EQ(kx_test::Read(P("kept.txt")).size(), 4095u);  // cut to 4096 with the terminator
  }
  KxDebug nowhere(W("none/debug.txt").c_str());
  EXPECT_FALSE(nowhere.Write("x"));
}

}  // namespace
