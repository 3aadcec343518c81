#pragma once
// A list of file paths packed into the shell's file-drop block (CF_HDROP), as the file box
// puts its selected files on the clipboard or into a drag.
//
// The block: a 20-byte DROPFILES header (list offset 20, point (0, 0), no non-client flag,
// wide names), the paths as wide strings each ended by a zero character, one more zero
// character, and zeros up to the size ((S + 22) / 32 + 1) * 32 bytes, S being the sum of
// (length + 1) * 2 over the paths. The paths are taken as given: nothing is resolved or
// checked on disk.

#include <vector>

#include "platform/ui/afx_string.h"
#include "platform/ui/ui_types.h"

class CFileDropList {
 public:
  CFileDropList() = default;
  virtual ~CFileDropList() = default;
  CFileDropList(const CFileDropList&) = delete;
  CFileDropList& operator=(const CFileDropList&) = delete;

  // FALSE, and the path left out, for an empty path or one holding a zero character: in
  // the block either would end the list early or split the path in two.
  BOOL Add(const CString& path);
  int GetCount() const { return static_cast<int>(paths_.size()); }

  // Builds the block from the paths added so far (a block built before is freed); FALSE,
  // with no block, when it would not fit in 32 bits or memory runs out.
  BOOL BuildDropFiles();
  // The built block and its size in bytes (null and 0 before a build).
  const BYTE* GetBuffer() const { return block_.empty() ? nullptr : block_.data(); }
  UINT GetBufferSize() const { return static_cast<UINT>(block_.size()); }

  // The same under the other names the callers use.
  BOOL Build() { return BuildDropFiles(); }
  const BYTE* GetData() const { return GetBuffer(); }
  UINT GetSize() const { return GetBufferSize(); }

  // The size the block of these paths takes.
  static std::size_t BlockSizeFor(const std::vector<CString>& paths);

 private:
  std::vector<CString> paths_;
  std::vector<BYTE> block_;
};
