#pragma once
// The string value of both deliverables. A KxString holds one text in up to four forms at
// once (UTF-8, the master form for storage and the wire; UTF-16 for system calls; the ANSI
// code page for narrow peers; UTF-32, which can be stored and converted from but is never
// made) and makes a missing UTF-8, UTF-16 or code-page form from one that is present.
//
// Getters never return null: an empty string gives a shared empty text of four zero bytes,
// valid as an empty narrow, UTF-16 or UTF-32 text. Allocation failure never throws: a
// setter leaves the string empty, a getter gives the empty text and keeps nothing.
//
// Two relatives hold secrets. KxStringPassword masks its stored form in memory (an
// obfuscation against casual memory scans, not encryption). KxPasswordString keeps its
// forms in engine-heap blocks. Both wipe every buffer before it is released or replaced.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

// The program heap that the string and list classes take their buffers from. Tests put
// their own operations in to watch releases and to make allocations fail; set it only
// while no other thread uses these classes. Null puts the C run-time heap back.
struct KxProgramHeapOps {
  void* (*alloc)(std::size_t size);
  void (*release)(void* block);
};
void KxSetProgramHeap(const KxProgramHeapOps* ops);
void* KxProgramAlloc(std::size_t size);
void KxProgramRelease(void* block);

// Overwrites [buffer, buffer + size) with zeros in a way the compiler cannot drop as a
// store to memory about to be freed.
void KxWipe(void* buffer, std::size_t size);

// Conversions into new program-heap buffers: the text with its terminator, shrunk to fit
// when at least one terminator's width was left over (by a copy, the first buffer wiped,
// so no stray copy of the text stays behind in freed memory). Null (and a length of 0) when the
// input is over its limit or no buffer could be had. Lengths exclude the terminator.
WCHAR* KxUtf8ToWideAlloc(const char* text, std::size_t byteLength, std::size_t* units);
char* KxUtf8ToAnsiAlloc(const char* text, std::size_t byteLength, std::size_t* bytes);
char* KxAnsiToUtf8Alloc(const char* text, std::size_t length, std::size_t* bytes);
char* KxWideToUtf8Alloc(const WCHAR* text, std::size_t units, std::size_t* bytes);
char* KxUtf32ToUtf8Alloc(const char32_t* text, std::size_t units, std::size_t* bytes);

class KxString {
 public:
  KxString() = default;
  explicit KxString(const WCHAR* text);
  KxString(const char* text, bool isUtf8);
  KxString(const KxString& other);
  // The concatenation of first and second (see operator+).
  KxString(const KxString& first, const KxString& second);
  KxString& operator=(const KxString& other);
  virtual ~KxString();

  // Each setter replaces the whole value. Handing a setter the very buffer the string
  // holds in that form changes nothing; a null or empty text leaves the string empty. The
  // source may lie inside another of this string's forms.
  virtual void SetUtf32(const char32_t* text);
  virtual void SetText(const WCHAR* text);  // SetWide by another name
  virtual void SetWide(const WCHAR* text);
  virtual void SetAnsi(const char* text);
  virtual void SetUtf8(const char* text);
  // Wipes and releases every form.
  virtual void Free();
  virtual const WCHAR* GetWide() const;
  // The counted forms read exactly `length` bytes (a zero among them ends the text).
  virtual void SetUtf8(const char* text, std::size_t length);
  virtual void SetAnsi(const char* text, std::size_t length);

  const char* GetUtf8() const;
  const char* GetAnsi() const;
  DWORD GetUtf8Length() const;
  DWORD GetCharCount() const;
  void UpdateCharCount();
  bool IsEmpty() const;
  // Takes the source's first present form in the order UTF-8, UTF-32, UTF-16, code page,
  // through this string's own setter.
  void Assign(const KxString& source);

  // The control's two further operations. A string of one character (a code of 0, or no
  // buffer, leaves it empty); it is held as UTF-32 only.
  void SetCharacter(std::uint32_t code);
  static KxString FromCharacter(std::uint32_t code);
  // Expands %NAME% references from the process environment (selector 0 or -1) and keeps
  // the result as UTF-16 only. Any other selector, or a failed expansion, leaves the
  // string empty; an empty string stays as it is.
  void ExpandVars(std::int32_t selector);

  bool operator==(const KxString& other) const;
  // Upper case with full mappings; texts of different UTF-8 lengths are never equal.
  bool EqualsNoCase(const KxString& other) const;

  // The forms as held, null when absent (nothing is made), and their buffer sizes in bytes.
  const char* HeldUtf8() const { return utf8_; }
  const char32_t* HeldUtf32() const { return utf32_; }
  const WCHAR* HeldWide() const { return wide_; }
  const char* HeldAnsi() const { return ansi_; }
  std::size_t HeldUtf8Size() const { return utf8Size_; }
  std::size_t HeldUtf32Size() const { return utf32Size_; }
  std::size_t HeldWideSize() const { return wideSize_; }
  std::size_t HeldAnsiSize() const { return ansiSize_; }

 protected:
  // The string's own setters without the table of virtual operations (constructors and
  // the password class use them).
  void StoreUtf32(const char32_t* text);
  void StoreWide(const WCHAR* text);
  void StoreAnsi(const char* text, std::size_t length);
  void StoreUtf8(const char* text, std::size_t length);
  void ReleaseForms();

  // The made forms are a cache of the one text: getters fill them on const strings.
  // Sizes are in bytes, terminator included, and always the buffer's whole size, so that
  // Free wipes all of it.
  mutable DWORD utf8Length_ = 0;
  mutable DWORD charCount_ = 0;
  mutable char* utf8_ = nullptr;
  mutable std::size_t utf8Size_ = 0;
  char32_t* utf32_ = nullptr;
  std::size_t utf32Size_ = 0;
  mutable WCHAR* wide_ = nullptr;
  mutable std::size_t wideSize_ = 0;
  mutable char* ansi_ = nullptr;
  mutable std::size_t ansiSize_ = 0;

 private:
  void Concatenate(const KxString& first, const KxString& second);
};

// When one side is empty, a copy of the other. Otherwise the forms both sides hold, in the
// order UTF-8, UTF-32, UTF-16, code page, joined (both UTF-8 forms made when they share
// none); the result holds only the joined form.
KxString operator+(const KxString& first, const KxString& second);

// A KxString whose stored form is XORed with a 512-byte mask block. The getters return the
// masked bytes (and forms made from them); the plain text is only had through CopyPlainTo.
class KxStringPassword : public KxString {
 public:
  static constexpr std::size_t kMaskBytes = 512;

  KxStringPassword();
  ~KxStringPassword() override;
  // A copy would be masked a second time with the copy's own block.
  KxStringPassword(const KxStringPassword&) = delete;
  KxStringPassword& operator=(const KxStringPassword&) = delete;

  void SetUtf32(const char32_t* text) override;
  void SetWide(const WCHAR* text) override;
  void SetAnsi(const char* text) override;
  void SetUtf8(const char* text) override;
  void SetUtf8(const char* text, std::size_t length) override;
  void SetAnsi(const char* text, std::size_t length) override;
  void Free() override;

  // Fills the mask block anew from the clock's current second.
  void InitMaskBlock();
  // Hands the plain text to target's setter of the stored form; true also when nothing is
  // stored, false when no buffer could be had.
  bool CopyPlainTo(KxString& target) const;
  bool IsMasked() const { return masked_; }
  const std::uint8_t* MaskBlock() const { return maskBlock_; }

 private:
  void MaskStoredForm();

  // Null when it could not be had: the text is then stored unmasked.
  std::uint8_t* maskBlock_ = nullptr;
  bool masked_ = false;
};

// A password text whose forms live in blocks of the engine heap (kind 62). Every block is
// wiped over its whole size before it goes back to the heap.
class KxPasswordString {
 public:
  KxPasswordString() = default;
  explicit KxPasswordString(const WCHAR* text);
  virtual ~KxPasswordString();
  KxPasswordString(const KxPasswordString&) = delete;
  KxPasswordString& operator=(const KxPasswordString&) = delete;

  // No caller fixes the meaning of slots 1, 2 and 5; they answer 0, 0 and false. Slot 3
  // releases the text.
  virtual DWORD Reserved1();
  virtual DWORD Reserved2(std::intptr_t first, std::intptr_t second);
  virtual bool Release(std::intptr_t first, std::intptr_t second);
  // Called after a derived object stored a text without a TAB.
  virtual void OnChange();
  virtual bool Reserved5(std::intptr_t argument);

  void SetUtf8(const char* text);
  void SetUtf32(const char32_t* text);
  void SetWide(const WCHAR* text);
  void SetAnsi(const char* text);
  void Assign(const KxPasswordString& source);
  const WCHAR* GetWide() const;
  bool IsEmpty() const;
  void Free();

  DWORD Utf8Length() const { return utf8Length_; }
  DWORD CharCount() const { return charCount_; }
  const char* HeldUtf8() const { return utf8_; }
  const char32_t* HeldUtf32() const { return utf32_; }
  const WCHAR* HeldWide() const { return wide_; }
  const char* HeldAnsi() const { return ansi_; }

 private:
  void Install(char* utf8, char32_t* utf32, WCHAR* wide, char* ansi);
  void AfterStore(bool holdsTab);

  DWORD utf8Length_ = 0;
  DWORD charCount_ = 0;
  char* utf8_ = nullptr;
  char32_t* utf32_ = nullptr;
  mutable WCHAR* wide_ = nullptr;
  char* ansi_ = nullptr;
  std::uint8_t flag_ = 0;  // always clear
};

// The process-wide placeholder of fifteen TABs that stands for "a password is set" in
// dialogs; made on first use, destroyed at exit.
const KxPasswordString& KxPasswordPlaceholder();
