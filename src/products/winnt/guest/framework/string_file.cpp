/*
 * Cuts a path at its last backslash or dot and appends a separator where none stands, working on
 * the text alone and never touching the disk.
 */
#include "products/winnt/guest/framework/string_file.h"

void CStringFile::AddSlash(bool forward) {
  if (IsEmpty()) return;
  const WCHAR last = GetAt(GetLength() - 1);
  if (last == u'\\' || last == u'/') return;
  AppendChar(forward ? u'/' : u'\\');
}

CString CStringFile::GetFileName() const {
  const int slash = ReverseFind(u'\\');
  return slash < 0 ? CString(*this) : Mid(slash + 1);
}

CString CStringFile::GetFileTitle() const {
  const CString name = GetFileName();
  const int dot = name.ReverseFind(u'.');
  // "archive.tar.gz" gives "archive.tar", and ".cfg" gives an empty title.
  return dot < 0 ? name : name.Left(dot);
}

CString CStringFile::GetDirectory() const {
  const int slash = ReverseFind(u'\\');
  return slash < 0 ? CString(*this) : Left(slash + 1);
}
