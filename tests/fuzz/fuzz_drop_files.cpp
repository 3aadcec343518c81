// The readers of dropped files on any input: a CF_HDROP block that another program put in
// a drag or on the clipboard, and a file manager's "text/uri-list". What must hold whatever
// the bytes:
// - the block reader either gives paths or refuses with a reason and no paths;
// - DragQueryFileW over the block as a global block agrees: the same count (0 when
//   refused), each path's length and text, a short buffer giving a prefix with its
//   terminator; it never reads outside the block;
// - paths it gives are well-formed UTF-16 without zero characters, and a block built from
//   them reads back the same;
// - a uri-list gives only absolute local paths, in a block that reads back whole.
//
// Input: byte 0 bit 0 puts a valid header (list right after it) in front of the rest, so
// random bytes reach the name list; bit 1 makes that header's names wide; bit 2 feeds the
// rest as a uri-list instead, with bytes below the fragment table's size standing for
// pieces of URLs.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <QByteArray>
#include <QMimeData>

#include "fuzz_check.h"
#include "fuzz_fragments.h"
#include "platform/ui/clipboard_formats.h"
#include "platform/ui/ole_dragdrop.h"
#include "platform/ui/ole_dragdrop_qt.h"

namespace {

void CheckBlock(const std::vector<std::uint8_t>& block) {
  std::vector<std::u16string> paths;
  std::string error;
  const bool ok = pgr::ui::ReadDropFilesBlock(block.data(), block.size(), &paths, &error);
  FUZZ_CHECK(ok == error.empty());
  if (!ok) FUZZ_CHECK(paths.empty());

  HGLOBAL h = pgr::ui::GlobalFromBytes(block.data(), block.size());
  FUZZ_CHECK(h != nullptr);
  const HDROP drop = HDropOf(h);
  FUZZ_CHECK(DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0) == paths.size());
  for (UINT i = 0; i < paths.size(); ++i) {
    const std::u16string& p = paths[i];
    FUZZ_CHECK(!p.empty());
    FUZZ_CHECK(p.find(u'\0') == std::u16string::npos);
    FUZZ_CHECK(DragQueryFileW(drop, i, nullptr, 0) == p.size());
    std::u16string whole(p.size() + 1, u'x');
    FUZZ_CHECK(DragQueryFileW(drop, i, whole.data(), static_cast<UINT>(whole.size())) == p.size());
    FUZZ_CHECK(whole.compare(0, p.size(), p) == 0 && whole[p.size()] == 0);
    WCHAR small[4] = {u'x', u'x', u'x', u'x'};
    const UINT n = DragQueryFileW(drop, i, small, 3);
    FUZZ_CHECK(n == std::min<std::size_t>(p.size(), 2) && small[n] == 0 && small[3] == u'x');
    FUZZ_CHECK(p.compare(0, n, small, n) == 0);
  }
  FUZZ_CHECK(DragQueryFileW(drop, static_cast<UINT>(paths.size()), nullptr, 0) == 0);
  DragFinish(drop);

  if (ok) {
    const std::vector<BYTE> again = pgr::ui::BuildDropFilesBlock(paths);
    std::vector<std::u16string> reread;
    FUZZ_CHECK(pgr::ui::ReadDropFilesBlock(again.data(), again.size(), &reread));
    FUZZ_CHECK(reread == paths);
  }
}

const char* const kUriFragments[] = {
    "file:///", "file://localhost/", "file://host/", "file:", "file:relative", "http://x/",
    "\r\n", "\n", "#comment\r\n", "%00", "%2F", "%C3%A4", "%E2%82%AC", "%", "..", "/",
    " ", "?q=1", "#f", "\xC3\xA4", "sftp://u@h/p", "file:////double", "file://[::1]/"};

void CheckUriList(const std::uint8_t* data, std::size_t size) {
  const std::string text = ExpandFragments(kUriFragments, data, size);
  QMimeData mime;
  mime.setData("text/uri-list", QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  const auto object = pgr::ui::DataObjectFromMime(mime);
  const std::vector<BYTE>* block = object->GetData(CF_HDROP);
  if (block == nullptr) return;
  std::vector<std::u16string> paths;
  FUZZ_CHECK(pgr::ui::ReadDropFilesBlock(block->data(), block->size(), &paths));
  FUZZ_CHECK(!paths.empty());
  for (const auto& p : paths) FUZZ_CHECK(!p.empty() && p[0] == u'/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  if (mode & 4) {
    CheckUriList(data + 1, size - 1);
    return 0;
  }
  std::vector<std::uint8_t> block;
  if (mode & 1) {
    DROPFILES header{};
    header.pFiles = sizeof header;
    header.fWide = (mode & 2) ? TRUE : FALSE;
    block.resize(sizeof header);
    std::memcpy(block.data(), &header, sizeof header);
  }
  block.insert(block.end(), data + 1, data + size);
  CheckBlock(block);
  return 0;
}
