/*
 * Checks that a folder reports the library absent before its file is written there and present
 * afterwards.
 */
#include "lib/kx/kx_openh264.h"

#include <gtest/gtest.h>

#include "kx_test_folder.h"

namespace {

using OpenH264 = kx_test::TestFolder;

TEST_F(OpenH264, LibraryInTheFolder) {
  EXPECT_FALSE(KxOpenH264PresentIn(folder_.u16string().c_str()));
  Write(kOpenH264LibraryName);
  EXPECT_TRUE(KxOpenH264PresentIn(folder_.u16string().c_str()));
}

}  // namespace
