// The file-drop block the file box hands out: its size rule and layout, and every generated
// path list read back through DragQueryFileW the way a receiving program reads it.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/ui/ole_dragdrop.h"
#include "products/winnt/guest/framework/file_drop_list.h"

namespace {

std::vector<std::u16string> ReadBack(const BYTE* data, UINT size) {
  HGLOBAL h = pgr::ui::GlobalFromBytes(data, size);
  const HDROP drop = HDropOf(h);
  std::vector<std::u16string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    WCHAR buffer[600];
    const UINT n = DragQueryFileW(drop, i, buffer, 600);
    paths.emplace_back(buffer, n);
  }
  DragFinish(drop);
  return paths;
}

TEST(FileDropList, TenCharacterPathMakesSixtyFourBytes) {
  CFileDropList list;
  ASSERT_TRUE(list.Add(u"C:\\abc.txt"));
  ASSERT_TRUE(list.BuildDropFiles());
  ASSERT_EQ(list.GetBufferSize(), 64u);
  const BYTE* b = list.GetBuffer();
  DROPFILES header;
  std::memcpy(&header, b, sizeof header);
  EXPECT_EQ(header.pFiles, 20u);
  EXPECT_EQ(header.pt.x, 0);
  EXPECT_EQ(header.pt.y, 0);
  EXPECT_EQ(header.fNC, 0);
  EXPECT_EQ(header.fWide, 1);
  EXPECT_EQ(std::memcmp(b + 20, u"C:\\abc.txt", 20), 0);
  // The path's terminator, the final terminator and the rest: all zero.
  for (UINT i = 40; i < 64; ++i) EXPECT_EQ(b[i], 0) << i;
  // The other names give the same block. Building again frees the first block, so it is
  // compared from a copy.
  const std::vector<BYTE> first(b, b + 64);
  ASSERT_TRUE(list.Build());
  EXPECT_EQ(list.GetSize(), 64u);
  EXPECT_EQ(std::memcmp(list.GetData(), first.data(), 64), 0);
}

TEST(FileDropList, EmptyAndRefusedPaths) {
  CFileDropList list;
  EXPECT_EQ(list.GetBuffer(), nullptr);
  EXPECT_EQ(list.GetBufferSize(), 0u);
  ASSERT_TRUE(list.BuildDropFiles());
  EXPECT_EQ(list.GetBufferSize(), 32u);
  EXPECT_TRUE(ReadBack(list.GetBuffer(), list.GetBufferSize()).empty());
  // An empty path would end the list early and a zero character would split a path in two:
  // both are left out, and the paths around them survive.
  EXPECT_TRUE(list.Add(u"/first"));
  EXPECT_FALSE(list.Add(u""));
  EXPECT_FALSE(list.Add(CString(std::u16string(u"/a\0/b", 5))));
  EXPECT_TRUE(list.Add(u"/last"));
  ASSERT_TRUE(list.BuildDropFiles());
  EXPECT_EQ(ReadBack(list.GetBuffer(), list.GetBufferSize()),
            (std::vector<std::u16string>{u"/first", u"/last"}));
}

std::u16string RandomPath(std::mt19937& rng, std::size_t length) {
  static const char16_t kUnits[] = u"abcXYZ019 ._-/\\:\u00E4\u00DF\u20AC\u4E2D\u0416\u05D0";
  std::u16string p;
  while (p.size() < length) {
    if (length - p.size() >= 2 && rng() % 12 == 0) {
      p += u"\U0001F4C1";
    } else {
      p.push_back(kUnits[rng() % (std::size(kUnits) - 1)]);
    }
  }
  return p;
}

TEST(FileDropList, GeneratedListsReadBackThroughDragQueryFile) {
  std::mt19937 rng(2405);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::u16string> paths;
    const int count = round == 0 ? 0 : static_cast<int>(rng() % 8);
    std::size_t sum = 0;
    for (int i = 0; i < count; ++i) {
      const std::size_t length = rng() % 3 == 0 ? 260 : 1 + rng() % 80;
      paths.push_back(RandomPath(rng, length));
      sum += (length + 1) * 2;
    }
    CFileDropList list;
    for (const auto& p : paths) ASSERT_TRUE(list.Add(CString(p)));
    ASSERT_TRUE(list.BuildDropFiles());
    EXPECT_EQ(list.GetBufferSize(), ((sum + 22) / 32 + 1) * 32);
    EXPECT_EQ(ReadBack(list.GetBuffer(), list.GetBufferSize()), paths);
    // Everything after the final terminator is zero.
    for (UINT i = static_cast<UINT>(20 + sum + 2); i < list.GetBufferSize(); ++i) {
      ASSERT_EQ(list.GetBuffer()[i], 0) << i;
    }
    // A second build after more paths replaces the first block.
    list.Add(u"/more");
    ASSERT_TRUE(list.Build());
    paths.push_back(u"/more");
    EXPECT_EQ(ReadBack(list.GetData(), list.GetSize()), paths);
  }
}

}  // namespace
