// File lists handed to other programs: the forms a file manager reads, the clipboard's
// list read back as the same paths (over generated names), drags out that report copies
// only, Show in folder through its seam, and the desktop's icons by name.

#include "platform/ui/file_lists.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/gdi/gdi.h"
#include "platform/ui/ole_dragdrop_qt.h"
#include "platform/ui/shell_icons.h"
#include "platform/ui/show_in_folder.h"

namespace {

TEST(UiFileLists, FileManagersGetUriListsTheirOwnFormAndText) {
  const auto mime = pgr::ui::FileListMime({u"/tmp/a b.txt", u"/tmp/Grüße#1%.txt"});
  ASSERT_EQ(mime.size(), 3u);
  EXPECT_EQ(mime[0].type, "text/uri-list");
  EXPECT_EQ(mime[0].bytes, "file:///tmp/a%20b.txt\r\nfile:///tmp/Gr%C3%BC%C3%9Fe%231%25.txt\r\n");
  EXPECT_EQ(mime[1].type, "x-special/gnome-copied-files");
  EXPECT_EQ(mime[1].bytes, "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/Gr%C3%BC%C3%9Fe%231%25.txt");
  EXPECT_EQ(mime[2].type, "text/plain");
  EXPECT_EQ(mime[2].bytes, "/tmp/a b.txt\n/tmp/Grüße#1%.txt");
  EXPECT_TRUE(pgr::ui::FileListMime({}).empty());
}

// Names with the characters URLs escape, non-ASCII letters and blanks.
std::u16string GeneratedPath(std::mt19937& random) {
  static const std::u16string pieces[] = {u"a", u"Z", u" ", u"%", u"#", u"?", u"&", u"ü", u"€", u"日", u"-", u"."};
  std::u16string path = u"/tmp";
  std::uniform_int_distribution<int> parts(1, 3), length(1, 12), piece(0, static_cast<int>(std::size(pieces)) - 1);
  for (int p = parts(random); p > 0; --p) {
    path += u"/x";
    for (int n = length(random); n > 0; --n) path += pieces[piece(random)];
  }
  return path;
}

TEST(UiFileLists, TheClipboardsListReadsBackAsTheSamePaths) {
  std::mt19937 random(20261230);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::u16string> paths;
    for (int n = 1 + round % 4; n > 0; --n) paths.push_back(GeneratedPath(random));
    ASSERT_TRUE(pgr::ui::SetClipboardFiles(paths));
    EXPECT_EQ(pgr::ui::ClipboardFiles(), paths) << round;
    // What another program offers in the same form reads the same way in a drop.
    const auto mime = pgr::ui::FileListMime(paths);
    QMimeData data;
    for (const auto& item : mime) data.setData(QString::fromStdString(item.type), QByteArray::fromStdString(item.bytes));
    std::vector<std::u16string> dropped;
    const auto object = pgr::ui::DataObjectFromMime(data);
    ASSERT_TRUE(object->HasFormat(CF_HDROP));
    const auto* block = object->GetData(CF_HDROP);
    ASSERT_TRUE(pgr::ui::ReadDropFilesBlock(block->data(), block->size(), &dropped));
    EXPECT_EQ(dropped, paths) << round;
  }
  EXPECT_FALSE(pgr::ui::SetClipboardFiles({}));
  QGuiApplication::clipboard()->setText("text only");
  EXPECT_FALSE(pgr::ui::ClipboardHasFiles());
}

TEST(UiFileLists, DragsOutReportCopiesOnly) {
  struct Case {
    DROPEFFECT receiver;
    DROPEFFECT reported;
  };
  for (const Case c : {Case{DROPEFFECT_MOVE, DROPEFFECT_COPY}, Case{DROPEFFECT_COPY, DROPEFFECT_COPY},
                       Case{DROPEFFECT_NONE, DROPEFFECT_NONE}}) {
    int runs = 0;
    pgr::ui::SetFilesDragRunner([&](const pgr::ui::DataObject&, const std::vector<pgr::ui::FileListMimeItem>& offered) {
      ++runs;
      EXPECT_EQ(offered.front().bytes, "file:///tmp/a\r\n");
      return c.receiver;
    });
    pgr::ui::DataObject data;
    data.SetFiles({u"/tmp/a"});
    EXPECT_EQ(pgr::ui::DragFilesOut(data), c.reported);
    EXPECT_EQ(runs, 1);
    // No files: no drag.
    EXPECT_EQ(pgr::ui::DragFilesOut(pgr::ui::DataObject{}), DROPEFFECT_NONE);
    EXPECT_EQ(runs, 1);
  }
  pgr::ui::SetFilesDragRunner({});
}

TEST(UiFileLists, ShowInFolderNamesAnExistingFileToTheFileManager) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "pgr-show-in-folder.txt";
  std::ofstream(file) << "x";
  std::vector<std::u16string> asked;
  pgr::ui::SetFolderShower([&](const std::u16string& path) {
    asked.push_back(path);
    return DWORD{0};
  });
  EXPECT_EQ(pgr::ui::ShowInFolder(file.u16string()), 0u);
  EXPECT_EQ(pgr::ui::ShowInFolder(u"/nonexistent/pgr/file"), 2u);
  EXPECT_EQ(pgr::ui::ShowInFolder(u""), 2u);
  pgr::ui::SetFolderShower({});
  EXPECT_EQ(asked, (std::vector<std::u16string>{file.u16string()}));
  std::filesystem::remove(file);
}

TEST(UiFileLists, ShellIconsNeedAnExtensionOrAnExistingPath) {
  EXPECT_EQ(pgr::ui::ShellIconForName(u"README", 32), nullptr);
  EXPECT_EQ(pgr::ui::ShellIconForName(u"trailing.", 32), nullptr);
  EXPECT_EQ(pgr::ui::ShellIconForPath(u"/nonexistent/pgr/file.txt", 32), nullptr);
  // Whatever the theme has: an icon, when there is one, of the size asked for.
  if (HICON icon = pgr::ui::ShellIconForName(u"report.pdf", 32)) DestroyIcon(icon);
}

}  // namespace
