#pragma once
// CString: the window layer's wide string, with the members and semantics the dialog and
// window classes are written against (indices and lengths in UTF-16 code units, -1 for
// "not found", Mid/Left/Right clamping out-of-range arguments instead of failing).
// Narrow text given to it is UTF-8.

#include <cstdarg>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/ui/ui_types.h"

class PGR_UI_API CString {
 public:
  CString() = default;
  CString(const WCHAR* text);  // NOLINT(google-explicit-constructor): as MFC converts
  CString(const WCHAR* text, int length);
  CString(const char* utf8);  // NOLINT(google-explicit-constructor)
  CString(std::u16string_view text) : s_(text) {}  // NOLINT(google-explicit-constructor)
  CString(std::u16string text) : s_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  CString(WCHAR ch, int repeat = 1);

  // ---- size and access ----
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  // Out-of-range index gives 0 rather than undefined behaviour.
  WCHAR GetAt(int index) const;
  void SetAt(int index, WCHAR ch);
  WCHAR operator[](int index) const { return GetAt(index); }
  // Always zero-terminated.
  const WCHAR* GetString() const { return s_.c_str(); }
  operator const WCHAR*() const { return s_.c_str(); }  // NOLINT(google-explicit-constructor)
  const std::u16string& str() const { return s_; }
  std::string ToUtf8() const;

  // ---- parts ----
  CString Left(int count) const;
  CString Right(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString SpanIncluding(const WCHAR* set) const;
  CString SpanExcluding(const WCHAR* set) const;

  // ---- search: index or -1 ----
  int Find(WCHAR ch, int start = 0) const;
  int Find(const WCHAR* sub, int start = 0) const;
  int ReverseFind(WCHAR ch) const;
  int FindOneOf(const WCHAR* set) const;

  // ---- changes (return *this as MFC's do where it returns the object) ----
  CString& MakeLower();
  CString& MakeUpper();
  CString& MakeReverse();
  CString& Trim();
  CString& Trim(WCHAR ch);
  CString& Trim(const WCHAR* set);
  CString& TrimLeft();
  CString& TrimLeft(WCHAR ch);
  CString& TrimLeft(const WCHAR* set);
  CString& TrimRight();
  CString& TrimRight(WCHAR ch);
  CString& TrimRight(const WCHAR* set);
  // Returns the number of replacements.
  int Replace(WCHAR from, WCHAR to);
  int Replace(const WCHAR* from, const WCHAR* to);
  int Remove(WCHAR ch);
  // Returns the new length.
  int Insert(int index, WCHAR ch);
  int Insert(int index, const WCHAR* text);
  int Delete(int index, int count = 1);
  void Truncate(int length);
  void Append(const WCHAR* text, int length);
  void AppendChar(WCHAR ch) { s_.push_back(ch); }

  // ---- formatting (printf-style on a wide format) ----
  // Conversions: %s and %ls take a wide (const WCHAR*) string, %hs and %S a narrow UTF-8
  // one, %c a WCHAR, %d %i %u %x %X %o with flags, width and precision, %%. Length
  // modifiers follow Windows' widths: none and l read 32-bit values (a DWORD passed for
  // %lu is read correctly), ll/I64 read 64-bit ones, z/I read pointer-sized ones; %p a
  // pointer; %f %e %g %F %E %G doubles. A null string argument prints "(null)".
  void Format(const WCHAR* format, ...);
  void FormatV(const WCHAR* format, va_list args);
  void AppendFormat(const WCHAR* format, ...);
  // The format comes from a string resource (AfxGetResourceHandle). False and the string
  // left unchanged when the resource is missing.
  bool Format(UINT formatId, ...);
  // %1..%9 inserts, each argument a const WCHAR* (FormatMessage-style, without widths).
  void FormatMessage(const WCHAR* format, ...);

  // ---- comparison ----
  // Ordinal on UTF-16 code units; negative, 0 or positive.
  int Compare(const WCHAR* other) const;
  // Without case (the system case table, one UTF-16 unit at a time).
  int CompareNoCase(const WCHAR* other) const;
  int Collate(const WCHAR* other) const { return Compare(other); }
  int CollateNoCase(const WCHAR* other) const { return CompareNoCase(other); }

  // ---- resources ----
  // The string in the thread's UI language from the resource module (AfxGetResourceHandle).
  // FALSE and an empty string when there is none.
  BOOL LoadString(UINT id);
  BOOL LoadString(HINSTANCE instance, UINT id);

  // ---- buffer access ----
  // A writable buffer of at least minLength code units plus a terminator; the string keeps
  // its text. ReleaseBuffer(-1) takes the length up to the first zero, otherwise the given
  // length. Nothing else may change the string between the two calls.
  WCHAR* GetBuffer(int minLength = 0);
  WCHAR* GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);

  CString& operator=(const WCHAR* text);
  CString& operator=(const char* utf8);
  CString& operator=(WCHAR ch);
  CString& operator+=(const CString& other) {
    s_ += other.s_;
    return *this;
  }
  CString& operator+=(const WCHAR* text);
  CString& operator+=(WCHAR ch) {
    s_.push_back(ch);
    return *this;
  }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, const WCHAR* b) {
    CString r(a);
    r += b;
    return r;
  }
  friend CString operator+(const WCHAR* a, const CString& b) {
    CString r(a);
    r += b;
    return r;
  }
  friend CString operator+(const CString& a, WCHAR b) {
    CString r(a);
    r += b;
    return r;
  }
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const WCHAR* b) { return a.Compare(b) == 0; }
  friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
  friend bool operator!=(const CString& a, const WCHAR* b) { return a.Compare(b) != 0; }
  friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

 private:
  std::u16string s_;
};

// For test output.
PGR_UI_API void PrintTo(const CString& s, std::ostream* os);
