#include "lib/kx/kx_file_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kx_test_folder.h"
#include "lib/kx/tests/kx_test_text.h"
#include "platform/sys/error.h"

namespace fs = std::filesystem;

namespace {

using FileNames = kx_test::TestFolder;

using kx_test::Wide;

TEST(MakeValidFileName, ReplacesTheCharactersWindowsForbids) {
  struct Case {
    const char16_t* text;
    WCHAR replacement;
    bool keepDots;
    std::size_t capacity;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"a\"b*c/d:e<f>g?h\\i|j.k", u'_', false, 64, u"a_b_c_d_e_f_g_h_i_j_k"},
      {u"host.example.com", u'_', true, 64, u"host.example.com"},
      {u"a:b", 0, false, 64, u"a#3Ab"},
      {u"x.y", 0, false, 64, u"x#2Ey"},
      {u"\u2603*", 0, true, 64, u"\u2603#2A"},
      // The copy stops where the next character or its "#XX" form leaves no room.
      {u"abcdef", u'_', false, 4, u"abc"},
      {u"ab:c", 0, false, 5, u"ab"},
      {u"ab:c", 0, false, 6, u"ab#3A"},
      {u"", u'_', false, 8, u""},
  };
  for (const Case& c : cases) {
    const std::u16string text = c.text;
    std::vector<WCHAR> out(c.capacity, u'@');
    const std::size_t n =
        MakeValidFileName(text.c_str(), text.size(), out.data(), c.capacity, c.replacement,
                          c.keepDots);
    EXPECT_EQ(std::u16string(out.data()), c.expected);
    EXPECT_EQ(n, std::u16string(c.expected).size());
  }
}

TEST(MakeValidFileName, InPlaceWithTheLongerFormLosesNothing) {
  WCHAR text[32] = u"a:b:c";
  MakeValidFileName(text, 5, text, 32, 0, false);
  EXPECT_EQ(std::u16string(text), u"a#3Ab#3Ac");
  EXPECT_EQ(Wide(MakeValidFileNameString(KxString(u"a*b.c"), 0, true)), u"a#2Ab.c");
  EXPECT_EQ(Wide(MakeValidFileNameString(KxString(u"***"), 0, true)), u"#2A#2A#2A");
  EXPECT_TRUE(MakeValidFileNameString(KxString(), u'_', true).IsEmpty());
}

TEST_F(FileNames, UniqueFileNamesForSavedConnections) {
  WCHAR name[MAX_PATH];
  ASSERT_TRUE(MakeUniqueFileName(folder_.u16string().c_str(), u"", name));
  EXPECT_EQ(std::u16string(name), W("Host.rzp"));
  Write("Host.rzp");
  ASSERT_TRUE(MakeUniqueFileName((folder_.u16string() + u"/").c_str(), nullptr, name));
  EXPECT_EQ(std::u16string(name), W("Host_001.rzp"));

  ASSERT_TRUE(MakeUniqueFileName(folder_.u16string().c_str(), u"srv:1/a.b", name));
  EXPECT_EQ(std::u16string(name), W("srv_1_a_b.rzp"));

  for (int i = 1; i <= 999; ++i) {
    char n[32];
    std::snprintf(n, sizeof n, "Host_%03d.rzp", i);
    Write(n);
  }
  EXPECT_FALSE(MakeUniqueFileName(folder_.u16string().c_str(), u"", name));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  // "/" + 252 + "/" + "h" + "_000.rzp" reaches MAX_PATH.
  const std::u16string longFolder = u"/" + std::u16string(252, u'f');
  EXPECT_FALSE(MakeUniqueFileName(longFolder.c_str(), u"h", name));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(FileNames, TemporaryFileNameIsANewFileInTheTemporaryFolder) {
  const char* saved = std::getenv("TEMP");
  const std::string keep = saved ? saved : "";
  setenv("TEMP", folder_.c_str(), 1);
  const KxString first = MakeTempFileNameString();
  const KxString second = MakeTempFileNameString();
  if (saved) setenv("TEMP", keep.c_str(), 1);
  else unsetenv("TEMP");

  ASSERT_FALSE(first.IsEmpty());
  const fs::path a(std::u16string(first.GetWide()));
  EXPECT_EQ(a.parent_path(), folder_);
  EXPECT_EQ(a.filename().string().rfind("PGR", 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(a));
  EXPECT_NE(Wide(first), Wide(second));
}

TEST(UnexpandEnvironmentPath, LongestValueFirstAndOnlyAtAFolderBoundary) {
  // The block as the system gives it: "NAME=value" texts and an empty one at the end.
  const std::u16string block = std::u16string(u"=C:=/ignored\0", 13) +
                               std::u16string(u"SYSTEMROOT=/win\0", 16) +
                               std::u16string(u"HOME=/home/bob\0", 15) +
                               std::u16string(u"WINDIR=/win\0", 12) +
                               std::u16string(u"DATA=/home/bob/data\0", 20) +
                               std::u16string(u"PWD=/home/bob/work\0", 19) +
                               std::u16string(u"TMPDIR=/tmp/\0", 13) +
                               std::u16string(u"EMPTY=\0", 7) + std::u16string(1, u'\0');
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"/home/bob/data/x.rzp", u"%DATA%/x.rzp"},
      {u"/home/bob/docs", u"%HOME%/docs"},
      {u"/home/bob", u"%HOME%"},
      {u"/home/bobby/x", u"/home/bobby/x"},
      {u"/win/system", u"%WINDIR%/system"},
      {u"/home/bob/work/x", u"%HOME%/work/x"},  // never the current folder
      {u"/tmp/file", u"%TMPDIR%file"},
      {u"/HOME/BOB/x", u"/HOME/BOB/x"},  // paths tell case apart here
      {u"/ignored/x", u"/ignored/x"},
      {u"", u""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(Wide(KxUnexpandPath(path, block.c_str())), expected) << Wide(KxString(path)).size();
  }
}

TEST(UnexpandEnvironmentPath, UsesTheProcessEnvironment) {
  setenv("PGR_UNEXPAND_TEST", "/pgr/unexpand/test/folder", 1);
  EXPECT_EQ(Wide(UnexpandEnvironmentPath(u"/pgr/unexpand/test/folder/file")),
            u"%PGR_UNEXPAND_TEST%/file");
  unsetenv("PGR_UNEXPAND_TEST");
}

TEST(ToGlobalPathName, TheHostsWindowsFolderBecomesAnEnvironmentReference) {
  unsetenv("WINDIR");
  unsetenv("SYSTEMROOT");
  struct Case {
    const char16_t* path;
    const char16_t* expected;
  };
  const Case defaults[] = {
      {u"C:\\Windows\\notepad.exe", u"%WINDIR%\\notepad.exe"},
      {u"c:\\WINDOWS\\System32\\cmd.exe", u"%WINDIR%\\System32\\cmd.exe"},
      {u"C:\\Windows", u"%WINDIR%"},
      {u"C:\\Windows/x", u"%WINDIR%/x"},
      // Not at a folder boundary, another drive, a local path, nothing.
      {u"C:\\WindowsApps\\a.exe", u"C:\\WindowsApps\\a.exe"},
      {u"D:\\Windows\\a.exe", u"D:\\Windows\\a.exe"},
      {u"/usr/bin/xterm", u"/usr/bin/xterm"},
      {u"notepad.exe", u"notepad.exe"},
      {u"", u""},
  };
  for (std::size_t i = 0; i < std::size(defaults); ++i) {
    EXPECT_EQ(Wide(ToGlobalPathName(defaults[i].path)), defaults[i].expected) << "case " << i;
  }
  EXPECT_EQ(Wide(ToGlobalPathName(nullptr)), u"");

  // The Hosts' folders named in the environment; a value that is no Windows path is
  // ignored, and the longer folder wins.
  setenv("WINDIR", "D:\\WINNT\\", 1);
  setenv("SYSTEMROOT", "/not/windows", 1);
  EXPECT_EQ(Wide(ToGlobalPathName(u"d:\\winnt\\regedit.exe")), u"%WINDIR%\\regedit.exe");
  EXPECT_EQ(Wide(ToGlobalPathName(u"C:\\Windows\\a.exe")), u"%SYSTEMROOT%\\a.exe");
  setenv("SYSTEMROOT", "D:\\WINNT\\System", 1);
  EXPECT_EQ(Wide(ToGlobalPathName(u"D:\\WINNT\\System\\a.exe")), u"%SYSTEMROOT%\\a.exe");
  EXPECT_EQ(Wide(ToGlobalPathName(u"D:\\WINNT\\Systemx")), u"%WINDIR%\\Systemx");
  unsetenv("WINDIR");
  unsetenv("SYSTEMROOT");
}

}  // namespace
