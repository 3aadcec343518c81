// Registered clipboard formats and their MIME names, global memory blocks, and the CF_HDROP
// block: built from paths and read back through DragQueryFileW, and refused when malformed.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/sys/error.h"
#include "platform/ui/clipboard_formats.h"
#include "platform/ui/ole_dragdrop.h"

namespace {

std::u16string NameOf(UINT format) {
  WCHAR buffer[300];
  const int n = GetClipboardFormatNameW(format, buffer, 300);
  return std::u16string(buffer, static_cast<std::size_t>(n));
}

TEST(ClipboardFormats, SameNameGivesSameNumberWithoutCase) {
  const UINT a = RegisterClipboardFormatW(u"UiTestFormatAlpha");
  const UINT b = RegisterClipboardFormatW(u"UiTestFormatBeta");
  EXPECT_GE(a, kFirstRegisteredFormat);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterClipboardFormatW(u"uitestformatALPHA"), a);
  // Case folding follows the system's table beyond ASCII.
  const UINT umlaut = RegisterClipboardFormatW(u"UiTestFormat\u00E4\u00F6");
  EXPECT_EQ(RegisterClipboardFormatW(u"UITESTFORMAT\u00C4\u00D6"), umlaut);
  // The name stays as first registered.
  EXPECT_EQ(NameOf(a), u"UiTestFormatAlpha");
  EXPECT_EQ(NameOf(umlaut), u"UiTestFormat\u00E4\u00F6");
  // Standard and unknown numbers have no name.
  EXPECT_EQ(NameOf(CF_HDROP), u"");
  EXPECT_EQ(NameOf(0xFFFF), u"");
}

TEST(ClipboardFormats, BadNamesAreRefused) {
  const std::u16string tooLong(256, u'x');
  const std::u16string longest(255, u'y');
  struct Case {
    const WCHAR* name;
    bool ok;
  } cases[] = {{nullptr, false}, {u"", false}, {tooLong.c_str(), false}, {longest.c_str(), true}};
  for (const Case& c : cases) {
    SetLastError(0);
    const UINT format = RegisterClipboardFormatW(c.name);
    EXPECT_EQ(format != 0, c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
  }
}

TEST(ClipboardFormats, MimeTypesCarryTheNameBothWays) {
  const std::u16string names[] = {u"PlainName", u"With space;and=signs/%", u"\u00C4rger \u20AC",
                                  u"\U0001F600 emoji"};
  for (const auto& name : names) {
    const UINT format = RegisterClipboardFormatW(name.c_str());
    const std::string mime = pgr::ui::MimeTypeOfFormat(format);
    ASSERT_EQ(mime.rfind("application/x-pgr-format;name=", 0), 0u) << mime;
    for (const char c : mime) EXPECT_TRUE(c > 0x20 && c < 0x7F) << mime;
    EXPECT_EQ(pgr::ui::FormatOfMimeType(mime), format) << mime;
  }
  EXPECT_EQ(pgr::ui::MimeTypeOfFormat(CF_HDROP), "text/uri-list");
  EXPECT_EQ(pgr::ui::FormatOfMimeType("text/uri-list"), CF_HDROP);
  EXPECT_EQ(pgr::ui::MimeTypeOfFormat(CF_BITMAP), "");
  for (const char* bad : {"application/x-pgr-format;name=", "application/x-pgr-format;name=a%4",
                          "application/x-pgr-format;name=a%zz", "application/x-pgr-format;name=a b",
                          "application/x-pgr-format;name=%00", "image/png"}) {
    EXPECT_EQ(pgr::ui::FormatOfMimeType(bad), 0u) << bad;
  }
}

TEST(GlobalMemory, BlocksKnowTheirSizeAndStaleHandlesFail) {
  HGLOBAL h = GlobalAlloc(GHND, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 10u);
  auto* bytes = static_cast<BYTE*>(GlobalLock(h));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(bytes[i], 0);
  EXPECT_NE(GlobalLock(h), nullptr);
  EXPECT_TRUE(GlobalUnlock(h));   // one lock left
  EXPECT_FALSE(GlobalUnlock(h));  // none left
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(GlobalFree(h), nullptr);
  SetLastError(0);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalFree(h), h);
  HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(GlobalLock(empty), nullptr);
  GlobalFree(empty);
}

// ---- CF_HDROP ---------------------------------------------------------------------------------

std::vector<std::u16string> QueryAll(HGLOBAL block) {
  const HDROP drop = HDropOf(block);
  std::vector<std::u16string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::u16string path(length + 1, u'\0');
    EXPECT_EQ(DragQueryFileW(drop, i, path.data(), length + 1), length);
    path.resize(length);
    paths.push_back(path);
  }
  return paths;
}

std::u16string RandomPath(std::mt19937& rng, std::size_t length) {
  static const char16_t kUnits[] = u"abcXYZ019 ._-/\u00E4\u00DF\u20AC\u4E2D\u0416";
  std::u16string p;
  while (p.size() < length) {
    if (length - p.size() >= 2 && rng() % 10 == 0) {
      p += u"\U0001F600";  // a surrogate pair
    } else {
      p.push_back(kUnits[rng() % (std::size(kUnits) - 1)]);
    }
  }
  return p;
}

TEST(DropFilesBlock, PathListsSurviveBuildAndQuery) {
  std::mt19937 rng(24);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::u16string> paths;
    const int count = round == 0 ? 0 : static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      const std::size_t length = rng() % 4 == 0 ? 260 : 1 + rng() % 40;
      paths.push_back(RandomPath(rng, length));
    }
    const std::vector<BYTE> block = pgr::ui::BuildDropFilesBlock(paths);
    HGLOBAL h = pgr::ui::GlobalFromBytes(block.data(), block.size());
    EXPECT_EQ(QueryAll(h), paths);
    POINT pt{1, 1};
    EXPECT_TRUE(DragQueryPoint(HDropOf(h), &pt));
    EXPECT_EQ(pt.x, 0);
    DragFinish(HDropOf(h));
    EXPECT_EQ(GlobalSize(h), 0u);  // finished: the block is gone
  }
}

TEST(DropFilesBlock, QueriesTruncateAndAnswerOutOfRange) {
  HGLOBAL h = [] {
    const auto block = pgr::ui::BuildDropFilesBlock({u"/tmp/abcdef", u"/x"});
    return pgr::ui::GlobalFromBytes(block.data(), block.size());
  }();
  WCHAR small[5] = {u'?', u'?', u'?', u'?', u'?'};
  EXPECT_EQ(DragQueryFileW(HDropOf(h), 0, small, 5), 4u);
  EXPECT_EQ(std::u16string(small), u"/tmp");
  EXPECT_EQ(DragQueryFileW(HDropOf(h), 2, small, 5), 0u);
  EXPECT_EQ(DragQueryFileW(HDropOf(h), 0, small, 0), 0u);
  // A block written through a lock between queries is read again.
  auto* bytes = static_cast<WCHAR*>(GlobalLock(h));
  bytes[10 + 1] = u'T';  // "/tmp" becomes "/Tmp"
  GlobalUnlock(h);
  EXPECT_EQ(QueryAll(h), (std::vector<std::u16string>{u"/Tmp/abcdef", u"/x"}));
  DragFinish(HDropOf(h));
  // A stale block has no files.
  EXPECT_EQ(DragQueryFileW(HDropOf(h), 0xFFFFFFFFu, nullptr, 0), 0u);
}

std::vector<BYTE> Header(DWORD offset, BOOL wide) {
  DROPFILES d{};
  d.pFiles = offset;
  d.fWide = wide;
  std::vector<BYTE> b(sizeof d);
  std::memcpy(b.data(), &d, sizeof d);
  return b;
}

std::vector<BYTE> WithUnits(std::vector<BYTE> b, std::u16string units) {
  const auto* p = reinterpret_cast<const BYTE*>(units.data());
  b.insert(b.end(), p, p + units.size() * 2);
  return b;
}

std::vector<BYTE> WithBytes(std::vector<BYTE> b, std::string bytes) {
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

TEST(DropFilesBlock, MalformedBlocksFromElsewhereAreRefused) {
  using S = std::u16string;
  struct Case {
    const char* what;
    std::vector<BYTE> block;
    bool ok;
    std::vector<S> paths;
  } cases[] = {
      {"shorter than the header", std::vector<BYTE>(19, 0), false, {}},
      {"offset inside the header", WithUnits(Header(8, 1), S(u"/a\0\0", 4)), false, {}},
      {"offset past the end", Header(4000, 1), false, {}},
      {"offset at the end: no files", Header(20, 1), true, {}},
      {"unterminated name", WithUnits(Header(20, 1), u"/abc"), false, {}},
      {"end of block stands for the final empty name", WithUnits(Header(20, 1), S(u"/a\0", 3)), true, {u"/a"}},
      {"odd trailing byte", WithBytes(WithUnits(Header(20, 1), S(u"/a\0", 3)), "x"), true, {u"/a"}},
      {"unpaired surrogate", WithUnits(Header(20, 1), S(u"/\xD800x\0\0", 5)), false, {}},
      {"names after the list's end are not read", WithUnits(Header(20, 1), S(u"/a\0\0/b\0\0", 8)), true, {u"/a"}},
      {"list not right after the header", WithUnits(Header(24, 1), S(u"zz/q\0\0", 6)), true, {u"/q"}},
      {"narrow UTF-8 names", WithBytes(Header(20, 0), std::string("/\xC3\xA4\0/b\0\0", 7)), true, {u"/\u00E4", u"/b"}},
      {"narrow name that is not UTF-8", WithBytes(Header(20, 0), std::string("/\xC3\0\0", 4)), false, {}},
      {"narrow unterminated", WithBytes(Header(20, 0), "/abc"), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::u16string> paths{u"stale"};
    std::string error;
    EXPECT_EQ(pgr::ui::ReadDropFilesBlock(c.block.data(), c.block.size(), &paths, &error), c.ok);
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(error.empty(), c.ok);
    HGLOBAL h = pgr::ui::GlobalFromBytes(c.block.data(), c.block.size());
    SetLastError(0);
    EXPECT_EQ(QueryAll(h), c.paths);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
    GlobalFree(h);
  }
}

}  // namespace
