// The control's libraries by name: a library loads by file name or fails clearly.

#include "products/control/ui/module_library.h"

#include <gtest/gtest.h>

#include "platform/sys/error.h"
#include "platform/sys/module.h"

namespace {

TEST(ControlModuleLibrary, LoadsByFileNameOrSaysWhyNot) {
  const HMODULE c = KxLoadModuleLibrary(u"libc.so.6");
  ASSERT_NE(c, nullptr);
  EXPECT_NE(GetProcAddress(c, "strlen"), nullptr);
  FreeLibrary(c);
  SetLastError(0);
  EXPECT_EQ(KxLoadModuleLibrary(u"no-such-library-here.so"), nullptr);
  EXPECT_EQ(GetLastError(), 126u);
  EXPECT_EQ(KxLoadModuleLibrary(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(KxLoadModuleLibrary(u""), nullptr);
}

}  // namespace
