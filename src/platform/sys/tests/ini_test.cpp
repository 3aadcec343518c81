/*
 * Checks the Win32 profile calls that read and write INI files, in their byte and wide forms.
 * Tests put exact bytes into a file of their own, call the function, then compare the returned
 * text and count, or the whole file after a write. Two tables carry the rules for parsing and for
 * editing; separate tests cover cut buffers, lists, integers, bare file names, refusals and
 * concurrent writers. Buffers are often filled with '#' first, so a missing terminator or a write
 * past the end shows up.
 */
#include "platform/sys/ini.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/folders.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends and byte-order marks, so comparisons are byte for byte. A missing
// file reads as an empty string, which is why tests about creation ask fs::exists instead.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The length -1 makes the result count the terminator, hence n - 1. UTF-8 needs at least one byte
// for each UTF-16 unit, so size() + 1 is enough room: "\xC3\xA9" gets 3 units, uses 2 and ends
// with length 1. A failed conversion gives an empty string.
std::u16string U16(const std::string& utf8) {
  std::u16string out(utf8.size() + 1, u'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(),
                                    static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return out;
}

// Writes the mark FF FE and then the low byte of each unit first, so U+20AC becomes AC 20.
std::string Utf16LeFile(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t u : text) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// Each test gets its own folder for its files.
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterised tests contain slashes, as in "Files/IniParse". Replacing them keeps
    // the name to a single folder level.
    for (char& c : name)
      if (c == '/') c = '_';
    folder_ = pgr::test::TestHome() / "ini" / name;
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Only the path is set. The file doesn't exist until a test writes it, which the tests of
    // missing files rely on.
    path_ = (folder_ / "test.ini").string();
  }

  void Write(const std::string& text) { pgr::test::WriteFile(path_, text); }

  // Builds the result from the returned count instead of stopping at a zero, so lists such as
  // "A\0b\0" come back whole. The spare last element lies outside the size given to the call.
  std::string Get(const char* section, const char* key, const char* defaultText = "<def>",
                  DWORD size = 256) {
    std::vector<char> buffer(size + 1, '#');
    const DWORD n = GetPrivateProfileStringA(section, key, defaultText, buffer.data(), size,
                                             path_.c_str());
    return std::string(buffer.data(), n);
  }

  fs::path folder_;
  std::string path_;
};

// ---- Parsing -------------------------------------------------------------------------------

struct ParseCase {
  const char* name;
  // A std::string rather than a C string, because UTF-16 content holds zero bytes that would cut
  // it short.
  std::string file;
  const char* section;
  const char* key;
  std::string value;  // "<def>" when the default comes back
};

class IniParse : public IniTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(IniParse, ReadsTheValue) {
  const ParseCase& c = GetParam();
  Write(c.file);
  EXPECT_EQ(Get(c.section, c.key), c.value);
}

// One pair of matching quotes is removed after the blanks, so \"\"x\"\" gives \"x\". A lookup
// continues into later sections of the same name, but the first match wins. Some literals are
// split, as in "\x9F" "e", because a hex escape would otherwise swallow a following letter from a
// to f.
INSTANTIATE_TEST_SUITE_P(
    Files, IniParse,
    ::testing::Values(
        ParseCase{"Plain", "[S]\nk=v\n", "S", "k", "v"},
        ParseCase{"NamesWithoutCase", "[Sect]\nKey=v\n", "sECT", "kEY", "v"},
        ParseCase{"NonAsciiNamesWithoutCase", "[Gr\xC3\xBC\xC3\x9F" "e]\n\xC3\xA4pfel=1\n",
                  "GR\xC3\x9C\xC3\x9F" "E", "\xC3\x84PFEL", "1"},
        ParseCase{"BlanksDropped", "  [ S ]  \n \t k \t=  v w \t\n", "S", "k", "v w"},
        ParseCase{"ArgumentBlanksDropped", "[S]\nk=v\n", " S ", " k", "v"},
        ParseCase{"DoubleQuotes", "[S]\nk=\" a b \"\n", "S", "k", " a b "},
        ParseCase{"SingleQuotes", "[S]\nk='x'\n", "S", "k", "x"},
        ParseCase{"OnlyOnePairOfQuotes", "[S]\nk=\"\"x\"\"\n", "S", "k", "\"x\""},
        ParseCase{"UnmatchedQuotes", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
        ParseCase{"LoneQuote", "[S]\nk=\"\n", "S", "k", "\""},
        ParseCase{"EmptyValue", "[S]\nk=\n", "S", "k", ""},
        ParseCase{"EqualsInValue", "[S]\nk=a=b\n", "S", "k", "a=b"},
        ParseCase{"CommentLine", "[S]\n;k=v\n", "S", "k", "<def>"},
        ParseCase{"IndentedComment", "[S]\n  ;k=v\n", "S", "k", "<def>"},
        ParseCase{"NoInlineComments", "[S]\nk=v ; w\n", "S", "k", "v ; w"},
        ParseCase{"CrLf", "[S]\r\nk=v\r\nj=w\r\n", "S", "k", "v"},
        ParseCase{"Utf8Mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
        ParseCase{"Utf16File", Utf16LeFile(u"[S]\r\nk=\u00E9\u20AC\r\n"), "S", "k",
                  "\xC3\xA9\xE2\x82\xAC"},
        ParseCase{"NoFinalLineEnd", "[S]\nk=v", "S", "k", "v"},
        ParseCase{"MissingKey", "[S]\nk=v\n", "S", "x", "<def>"},
        ParseCase{"MissingSection", "[S]\nk=v\n", "T", "k", "<def>"},
        ParseCase{"KeyInOtherSection", "[S]\n[T]\nk=v\n", "S", "k", "<def>"},
        ParseCase{"KeyBeforeAnySection", "k=v\n[S]\n", "S", "k", "<def>"},
        ParseCase{"KeyWithoutEquals", "[S]\nk\n", "S", "k", "<def>"},
        ParseCase{"FirstOfTwoKeys", "[S]\nk=1\nK=2\n", "S", "k", "1"},
        ParseCase{"RepeatedSection", "[S]\na=1\n[T]\n[s]\nk=2\n", "S", "k", "2"},
        ParseCase{"UnclosedSection", "[S\nk=v\n", "S", "k", "v"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(IniTest, MissingFileGivesDefaultAndFileNotFound) {
  SetLastError(0);
  EXPECT_EQ(Get("S", "k", "dflt"), "dflt");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A null default acts as an empty text.
  EXPECT_EQ(Get("S", "k", nullptr), "");
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(IniTest, FileIsReadAfreshEachTime) {
  Write("[S]\nk=1\n");
  EXPECT_EQ(Get("S", "k"), "1");
  // Same length and written right after the first, so a cache that went by size or by a coarse
  // time stamp would still answer "1".
  Write("[S]\nk=2\n");
  EXPECT_EQ(Get("S", "k"), "2");
}

// ---- Truncation ----------------------------------------------------------------------------

TEST_F(IniTest, ValuesAreCutToTheBuffer) {
  Write("[S]\nk=abcdef\n");
  // The result leaves out the terminator, which takes one place in the buffer: size 4 holds "abc"
  // and returns 3, and size 7 is the first to fit all six letters.
  struct Case {
    DWORD size;
    DWORD result;
    std::string text;
  };
  for (const Case& c : {Case{1, 0, ""}, Case{4, 3, "abc"}, Case{6, 5, "abcde"},
                        Case{7, 6, "abcdef"}, Case{50, 6, "abcdef"}}) {
    // The two spare characters keep both the sentinel at index size and one more element inside
    // the vector.
    std::vector<char> buffer(c.size + 2, '#');
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buffer.data(), c.size, path_.c_str()),
              c.result)
        << c.size;
    EXPECT_EQ(std::string(buffer.data()), c.text) << c.size;
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer, size " << c.size;
  }
  // A size of 0 writes nothing at all.
  char untouched = '#';
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", &untouched, 0, path_.c_str()), 0u);
  EXPECT_EQ(untouched, '#');
  // Defaults are cut the same way.
  char small[3];
  // Three characters hold "de" and the terminator, so the result is 2.
  EXPECT_EQ(GetPrivateProfileStringA("S", "x", "default", small, 3, path_.c_str()), 2u);
  EXPECT_STREQ(small, "de");
}

TEST_F(IniTest, WideValuesAreCutInUnits) {
  Write("[S]\nk=\xC3\xA9\xC3\xA9\xE2\x82\xAC\n");  // three units, seven bytes
  const std::u16string path = U16(path_);
  WCHAR buffer[8];
  // The size counts UTF-16 units, not bytes: 3 leaves room for two letters and the terminator,
  // though those letters take four bytes in the file.
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"", buffer, 3, path.c_str()), 2u);
  EXPECT_EQ(std::u16string(buffer), u"\u00E9\u00E9");
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"", buffer, 4, path.c_str()), 3u);
  EXPECT_EQ(std::u16string(buffer), u"\u00E9\u00E9\u20AC");
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"x", nullptr, buffer, 8, path.c_str()), 0u);
  EXPECT_EQ(buffer[0], 0);
}

// ---- Enumeration ---------------------------------------------------------------------------

TEST_F(IniTest, ListsSectionsAndKeys) {
  // "top" stands before any section and so belongs to none. [A] and [a] differ in case alone and
  // count as one section.
  Write("top=0\n[A]\nx=1\n;c=3\ny\n[b]\n[a]\nX=2\nz=3\n");
  // The list shows the first spelling, "A", once. The count of 4 includes the zero after each name
  // but not the extra one that closes the list.
  EXPECT_EQ(Get(nullptr, nullptr), std::string("A\0b\0", 4));
  // Keys of both [A] and [a], each once; a key without '=' is listed.
  EXPECT_EQ(Get("A", nullptr), std::string("x\0y\0z\0", 6));
  char buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), '#');
  EXPECT_EQ(GetPrivateProfileStringA("A", nullptr, "", buffer, 16, path_.c_str()), 6u);
  // Compares 7 characters although the result was 6, to see the closing second zero. The fill with
  // '#' proves that the call wrote it.
  EXPECT_EQ(std::string(buffer, 7), std::string("x\0y\0z\0\0", 7));
}

TEST_F(IniTest, EmptyAndMissingListsAreDoubleTerminated) {
  Write("[A]\n");
  // A section without keys and a missing section look the same to the caller, and the default
  // "dflt" isn't used for a list.
  for (const char* section : {"A", "missing"}) {
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(GetPrivateProfileStringA(section, nullptr, "dflt", buffer, 4, path_.c_str()), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '\0');
  }
}

TEST_F(IniTest, CutListsEndWithTwoTerminators) {
  Write("[S]\nalpha=1\nbeta=2\n");  // "alpha\0beta\0" is 11 characters
  // A list that doesn't fit is cut to size - 2 characters followed by two zeros: size 11 keeps the
  // 9 of "alpha\0bet", size 7 keeps "alpha". Size 12 fits the whole list of 11 and its closing
  // zero. Size 1 has room for a single zero.
  struct Case {
    DWORD size;
    DWORD result;
    std::string text;
  };
  for (const Case& c : {Case{12, 11, std::string("alpha\0beta\0\0", 12)},
                        Case{11, 9, std::string("alpha\0bet\0\0", 11)},
                        Case{7, 5, std::string("alpha\0\0", 7)},
                        Case{2, 0, std::string("\0\0", 2)}, Case{1, 0, std::string("\0", 1)}}) {
    std::vector<char> buffer(c.size + 1, '#');
    EXPECT_EQ(GetPrivateProfileStringA("S", nullptr, "", buffer.data(), c.size, path_.c_str()),
              c.result)
        << c.size;
    EXPECT_EQ(std::string(buffer.data(), c.size), c.text) << c.size;
    EXPECT_EQ(buffer[c.size], '#') << c.size;
  }
}

TEST_F(IniTest, WideListsCountUnits) {
  Write("[\xC3\xA4]\n[b]\n");
  const std::u16string path = U16(path_);
  WCHAR buffer[8];
  // The accented letter is one unit, so two names with their zeros make 4, where UTF-8 would need
  // 5 bytes.
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, u"", buffer, 8, path.c_str()), 4u);
  EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"\u00E4\0b\0\0", 5));
}

// ---- Integers ------------------------------------------------------------------------------

TEST_F(IniTest, IntegersTakeLeadingDigits) {
  Write(
      "[S]\nbig=70000\nmixed=  12abc\nletters=abc\nneg=-5\nplus=+7\nempty=\nhex=0x10\n"
      "quoted=\"42\"\nspace=1 2\n");
  // Reading stops at the first character that isn't a digit, so "0x10" gives 0 and "1 2" gives 1.
  // A key that exists without digits gives 0; the default 99 is for a missing key. Quotes are gone
  // before the number is read.
  struct Case {
    const char* key;
    UINT value;
  };
  for (const Case& c : {Case{"big", 70000}, Case{"mixed", 12}, Case{"letters", 0},
                        Case{"neg", static_cast<UINT>(-5)}, Case{"plus", 7}, Case{"empty", 0},
                        Case{"hex", 0}, Case{"quoted", 42}, Case{"space", 1},
                        Case{"missing", 99}}) {
    EXPECT_EQ(GetPrivateProfileIntA("S", c.key, 99, path_.c_str()), c.value) << c.key;
  }
  // The default passes through unsigned, so -1 comes back as the largest UINT.
  EXPECT_EQ(GetPrivateProfileIntA("T", "big", -1, path_.c_str()), static_cast<UINT>(-1));
  EXPECT_EQ(GetPrivateProfileIntW(u"s", u"BIG", 0, U16(path_).c_str()), 70000u);
}

// ---- Where a bare name lies ------------------------------------------------------------------

TEST_F(IniTest, BareNameLiesInTheConfigurationFolder) {
  // Nothing in the test creates "config", so the first write through a bare name must make the
  // folder.
  pgr::sys::SetFolderOverride(pgr::sys::Folder::Config, folder_ / "config");
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", "Pelgar.INI"));
  EXPECT_EQ(ReadText(folder_ / "config" / "Pelgar.INI"), "[S]\nk=v\n");
  char buffer[8];
  EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buffer, 8, "Pelgar.INI"), 1u);
  EXPECT_STREQ(buffer, "v");
  // IniTest has no TearDown that clears overrides, so this must be undone here, or later tests in
  // the process would use this folder.
  pgr::sys::SetFolderOverride(pgr::sys::Folder::Config, {});
}

// ---- Writing -------------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  // Null deletes the key, and with a null key too, the whole section goes. An empty text is a
  // value and leaves "a=".
  const char* value;
  std::string after;
};

class IniWrite : public IniTest, public ::testing::WithParamInterface<WriteCase> {};

// Compares the complete file, so a change to untouched lines, line ends or the byte-order mark
// fails as well.
TEST_P(IniWrite, ChangesOnlyWhatIsAsked) {
  const WriteCase& c = GetParam();
  Write(c.before);
  EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, path_.c_str()));
  EXPECT_EQ(ReadText(path_), c.after);
}

// A changed line is rewritten without blanks around '=', but keeps the key's spelling from the
// file. A new key goes after the last entry, ahead of the blank line before the next section. A
// new section first completes an unfinished last line and then adds a blank one, so "a=1" is
// followed by "\n\n[N]". Deleting a section also takes the comments inside it.
INSTANTIATE_TEST_SUITE_P(
    Files, IniWrite,
    ::testing::Values(
        WriteCase{"ReplaceKeepsEverythingElse",
                  "; head\n[S]\nk = old\n; note\nother=1\n\n[T]\nk=1\n", "S", "k", "new",
                  "; head\n[S]\nk=new\n; note\nother=1\n\n[T]\nk=1\n"},
        WriteCase{"ReplaceKeepsSpelling", "[Sect]\nKey=1\n", "SECT", "KEY", "2",
                  "[Sect]\nKey=2\n"},
        WriteCase{"AddAfterLastEntry", "[S]\na=1\n\n[T]\n", "S", "b", "2",
                  "[S]\na=1\nb=2\n\n[T]\n"},
        WriteCase{"AddToEmptySection", "[S]\n[T]\n", "S", "b", "2", "[S]\nb=2\n[T]\n"},
        WriteCase{"AddSection", "[S]\na=1", "N", "k", "v", "[S]\na=1\n\n[N]\nk=v\n"},
        WriteCase{"CrLfStays", "[S]\r\na=1\r\n", "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n"},
        WriteCase{"Utf8MarkStays", "\xEF\xBB\xBF[S]\na=1\n", "S", "a", "2",
                  "\xEF\xBB\xBF[S]\na=2\n"},
        WriteCase{"EmptyValue", "[S]\na=1\n", "S", "a", "", "[S]\na=\n"},
        WriteCase{"DeleteKey", "[S]\na=1\nb=2\n[T]\na=3\n", "s", "A", nullptr,
                  "[S]\nb=2\n[T]\na=3\n"},
        WriteCase{"DeleteKeyInEverySameSection", "[S]\na=1\n[S]\na=2\n", "S", "a", nullptr,
                  "[S]\n[S]\n"},
        WriteCase{"DeleteSection", "; head\n[S]\na=1\n; c\n[T]\nb=2\n", "S", nullptr, nullptr,
                  "; head\n[T]\nb=2\n"},
        WriteCase{"DeleteMissingKeyChangesNothing", "[S]\na=1", "S", "x", nullptr,
                  "[S]\na=1"},
        WriteCase{"Utf16Stays", Utf16LeFile(u"[S]\r\na=1\r\n"), "S", "a", "\xC3\xA9",
                  Utf16LeFile(u"[S]\r\na=\u00E9\r\n")}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(IniTest, WriteCreatesTheFileAndReadsBack) {
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", path_.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("S", "j", " spaced ", path_.c_str()));
  // Blanks around a value are stored as given and dropped on reading, so " spaced " comes back as
  // "spaced" below.
  EXPECT_EQ(ReadText(path_), "[S]\nk=v\nj= spaced \n");
  EXPECT_EQ(Get("S", "k"), "v");
  EXPECT_EQ(Get("S", "j"), "spaced");
}

TEST_F(IniTest, DeletingFromAMissingFileCreatesNothing) {
  // Deleting what isn't there counts as success, even without a file.
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", nullptr, path_.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("S", nullptr, nullptr, path_.c_str()));
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(IniTest, RefusesTextThatWouldNotReadBack) {
  Write("[S]\nk=v\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Each text would be read as something else: a line break would start an entry of its own, such
  // as "b=c", and ']' would end the section's name early. An '=' would split the key, while a
  // leading ';' or '[' would turn the entry into a comment or a section.
  for (const Case& c : {Case{"S", "k", "a\nb=c"}, Case{"S", "k", "a\rb"}, Case{"S\n", "k", "v"},
                        Case{"S]", "k", "v"}, Case{"S", "k=x", "v"}, Case{"S", ";k", "v"},
                        Case{"S", "[k", "v"}, Case{nullptr, "k", "v"}}) {
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, path_.c_str()))
        << (c.section ? c.section : "(null)") << " " << c.key << " " << c.value;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The file must be unchanged, so a refusal has to come before anything is written.
  EXPECT_EQ(ReadText(path_), "[S]\nk=v\n");
}

TEST_F(IniTest, MissingFolderFails) {
  const std::string path = (folder_ / "no" / "such.ini").string();
  SetLastError(0);
  // The folder of a full path isn't created, unlike the configuration folder for a bare name.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(IniTest, ReplacingKeepsModeAndLeavesNoTemporaryFiles) {
  Write("[S]\nk=1\n");
  // 0640 differs from the usual 0644 of a new file, so an update that swaps in a new file must
  // carry the old mode over.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "2", path_.c_str()));
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"test.ini"});
}

TEST_F(IniTest, WritingThroughALinkUpdatesItsTarget) {
  const fs::path target = folder_ / "real.ini";
  pgr::test::WriteFile(target, "[S]\nk=1\n");
  fs::create_symlink(target, path_);
  // Renaming a new file onto path_ would replace the link and leave real.ini with the old value.
  // The checks below therefore look at both the link and its target.
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "2", path_.c_str()));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(ReadText(target), "[S]\nk=2\n");
}

TEST_F(IniTest, WideRoundTrip) {
  const std::u16string path = U16(path_);
  EXPECT_TRUE(WritePrivateProfileStringW(u"S\u00E9", u"k\u00FC", u"v\u00E4\u20AC", path.c_str()));
  EXPECT_EQ(ReadText(path_), "[S\xC3\xA9]\nk\xC3\xBC=v\xC3\xA4\xE2\x82\xAC\n");
  WCHAR buffer[16];
  // The upper-case forms must find the names written in lower case, so case is ignored beyond
  // ASCII as well.
  EXPECT_EQ(GetPrivateProfileStringW(u"S\u00C9", u"K\u00DC", u"", buffer, 16, path.c_str()), 3u);
  EXPECT_EQ(std::u16string(buffer), u"v\u00E4\u20AC");
  // This was the file's one section, so no text is left.
  EXPECT_TRUE(WritePrivateProfileStringW(u"S\u00E9", nullptr, nullptr, path.c_str()));
  EXPECT_EQ(ReadText(path_), "");
}

// Writers of one process must not lose each other's keys.
TEST_F(IniTest, ConcurrentWritersKeepEveryKey) {
  // 4 threads with 25 keys make 100 updates of one file. An update has to carry over the keys
  // already there, so two that overlapped without a lock would drop one thread's key.
  constexpr int kThreads = 4;
  constexpr int kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs. The shared path_
    // is only read.
    threads.emplace_back([this, t] {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
        WritePrivateProfileStringA("S", key.c_str(), "1", path_.c_str());
      }
    });
  }
  // The threads must have ended before the check, or keys still to be written would count as lost.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
      // The default 0 stands for a lost key, since the writers store 1.
      EXPECT_EQ(GetPrivateProfileIntA("S", key.c_str(), 0, path_.c_str()), 1u) << key;
    }
  }
}

}  // namespace
