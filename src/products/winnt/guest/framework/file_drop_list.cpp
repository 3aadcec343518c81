#include "products/winnt/guest/framework/file_drop_list.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/ui/ole_dragdrop.h"

BOOL CFileDropList::Add(const CString& path) {
  const int length = path.GetLength();
  if (length == 0) return FALSE;
  for (int i = 0; i < length; ++i) {
    if (path.GetAt(i) == 0) return FALSE;
  }
  paths_.push_back(path);
  return TRUE;
}

std::size_t CFileDropList::BlockSizeFor(const std::vector<CString>& paths) {
  std::size_t names = 0;
  for (const CString& p : paths) names += (static_cast<std::size_t>(p.GetLength()) + 1) * sizeof(WCHAR);
  return ((names + 22) / 32 + 1) * 32;
}

BOOL CFileDropList::BuildDropFiles() {
  block_.clear();
  block_.shrink_to_fit();
  const std::size_t size = BlockSizeFor(paths_);
  if (size > std::numeric_limits<UINT>::max()) return FALSE;
  std::vector<BYTE> block;
  try {
    block.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, sizeof header);
  std::size_t at = sizeof(DROPFILES);
  for (const CString& p : paths_) {
    std::memcpy(block.data() + at, p.GetString(), static_cast<std::size_t>(p.GetLength()) * sizeof(WCHAR));
    at += (static_cast<std::size_t>(p.GetLength()) + 1) * sizeof(WCHAR);
  }
  block_ = std::move(block);
  return TRUE;
}
