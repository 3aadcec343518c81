#pragma once
// A file path held as wide text, with the path pieces the dialogs ask for. The pieces
// look for the backslash only: paths here are Windows paths, also when a caller appends
// a forward slash to make a URL-like path.

#include "platform/ui/afx_string.h"

class CStringFile : public CString {
 public:
  CStringFile() = default;
  CStringFile(const CString& text) : CString(text) {}  // NOLINT(google-explicit-constructor)
  CStringFile(const WCHAR* text) : CString(text) {}    // NOLINT(google-explicit-constructor)
  virtual ~CStringFile() = default;
  CStringFile(const CStringFile&) = default;
  CStringFile& operator=(const CStringFile&) = default;

  // Appends "/" (forward) or a backslash unless the text is empty or already ends in
  // either separator.
  void AddSlash(bool forward);
  // The text after the last backslash; the whole text without one.
  CString GetFileName() const;
  // The file name up to its last "."; the whole file name without one.
  CString GetFileTitle() const;
  // The text up to and including the last backslash; the whole text without one.
  CString GetDirectory() const;
};
