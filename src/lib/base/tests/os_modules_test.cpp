#include "lib/base/os_modules.h"

#include <gtest/gtest.h>

#include "platform/sys/error.h"

namespace {

TEST(ModuleLoading, ReportsTheSystemErrors) {
  HMODULE module = reinterpret_cast<HMODULE>(1);
  EXPECT_EQ(OsLoadModule("libno-such-library-here.so", &module), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(module, nullptr);
  ASSERT_EQ(OsLoadModule("libc.so.6", &module), 0u);
  void* entry = nullptr;
  EXPECT_EQ(OsLoadProc(module, "strlen", &entry), 0u);
  EXPECT_NE(entry, nullptr);
  EXPECT_EQ(OsLoadProc(module, "no_such_entry_point", &entry), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(entry, nullptr);
}

}  // namespace
