#include "lib/base/q3hlp_program_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/base/os_modules.h"

namespace {

TEST(PathInProgramFolder, PrefixesOnlyBareNames) {
  char program[261];
  ASSERT_EQ(OsGetModuleFileName(nullptr, sizeof program, program), 0u);
  std::string folder(program);
  folder.resize(folder.rfind('/') + 1);

  char name[260] = "qtllog.txt";
  EXPECT_EQ(std::string(Q3HlpPathInProgramFolder(name)), folder + "qtllog.txt");
  for (const char* kept : {"C:qtllog.txt", "logs\\qtllog.txt", "/var/log/q.txt", "sub/q.txt"}) {
    std::strcpy(name, kept);
    EXPECT_STREQ(Q3HlpPathInProgramFolder(name), kept);
  }
  std::string longName(259 - folder.size() + 1, 'n');
  std::strcpy(name, longName.c_str());
  EXPECT_EQ(std::string(Q3HlpPathInProgramFolder(name)), longName) << "would not fit";
}

}  // namespace
