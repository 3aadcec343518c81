/*
 * Checks with tables of literal paths how CStringFile splits a path and how AddSlash ends one,
 * building a fresh object for each row so that no row depends on another.
 */
#include "products/winnt/guest/framework/string_file.h"

#include <gtest/gtest.h>

namespace {

TEST(GuestStringFile, PathPieces) {
  struct Case {
    const char16_t* text;
    const char16_t* name;
    // Only the last extension goes, so archive.tar.gz gives archive.tar; a dot in the directory
    // part, as in dir.d\file, does not count.
    const char16_t* title;
    // Keeps its closing backslash; a text without any backslash comes back whole, not empty.
    const char16_t* directory;
  } cases[] = {
      {u"C:\\Data\\archive.tar.gz", u"archive.tar.gz", u"archive.tar", u"C:\\Data\\"},
      {u"C:\\Data\\readme", u"readme", u"readme", u"C:\\Data\\"},
      {u"C:\\Data\\", u"", u"", u"C:\\Data\\"},
      {u"plain.txt", u"plain.txt", u"plain", u"plain.txt"},
      {u"dir.d\\file", u"file", u"file", u"dir.d\\"},
      {u"a/b/c.txt", u"a/b/c.txt", u"a/b/c", u"a/b/c.txt"},  // only backslashes separate
      {u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    const CStringFile path(c.text);
    EXPECT_EQ(path.GetFileName().str(), c.name) << std::string(CString(c.text).ToUtf8());
    EXPECT_EQ(path.GetFileTitle().str(), c.title) << std::string(CString(c.text).ToUtf8());
    EXPECT_EQ(path.GetDirectory().str(), c.directory) << std::string(CString(c.text).ToUtf8());
  }
}

TEST(GuestStringFile, AddSlash) {
  struct Case {
    const char16_t* text;
    // Picks the slash to append, and matters only when text is non-empty and ends in neither kind.
    bool forward;
    const char16_t* result;
  } cases[] = {
      {u"C:\\Data", false, u"C:\\Data\\"}, {u"C:\\Data", true, u"C:\\Data/"},
      {u"C:\\Data\\", true, u"C:\\Data\\"}, {u"http://host/", false, u"http://host/"},
      {u"", false, u""},                    {u"", true, u""},
  };
  for (const Case& c : cases) {
    CStringFile path(c.text);
    path.AddSlash(c.forward);
    EXPECT_EQ(path.str(), c.result);
  }
  // The copy starts from this string's text, so an append made in a shared buffer would show here.
  const CString shared(u"C:\\x");
  CStringFile copy(shared);
  copy.AddSlash(false);
  EXPECT_EQ(shared.str(), u"C:\\x") << "the source keeps its text";
}

}  // namespace
