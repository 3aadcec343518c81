#include "lib/kx/kx_string.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <typeinfo>

#include "lib/base/kx_expand.h"
#include "lib/base/kx_text.h"
#include "lib/base/kx_textconv.h"
#include "lib/base/os_heap.h"

namespace {

// Four zero bytes: an empty narrow, UTF-16 and UTF-32 text at once.
constinit const char32_t kEmptyText[1] = {0};
const char* EmptyNarrow() { return reinterpret_cast<const char*>(kEmptyText); }
const WCHAR* EmptyWide() { return reinterpret_cast<const WCHAR*>(kEmptyText); }

constexpr std::size_t kNarrowLimit = 0xFFFFFFFFu;  // bytes, exclusive
constexpr std::size_t kWideLimit = 0x7FFFFFFFu;    // units
constexpr std::size_t kUtf32Limit = 0x3FFFFFFFu;   // units

std::atomic<const KxProgramHeapOps*> g_programHeap{nullptr};

bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

DWORD CountCharacters(const char* text, std::size_t bytes) {
  DWORD count = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[i]))) ++count;
  }
  return count;
}

// Runs convert(begin, end) -> terminator over a new buffer of `capacity` units, then
// shrinks it to the text and its terminator when a terminator's width or more is spare.
template <typename D, typename Convert>
D* ConvertIntoNew(std::size_t capacity, Convert convert, std::size_t* length,
                  std::size_t* bufferBytes) {
  if (length) *length = 0;
  if (bufferBytes) *bufferBytes = 0;
  auto* buffer = static_cast<D*>(KxProgramAlloc(capacity * sizeof(D)));
  if (!buffer) return nullptr;
  const D* terminator = convert(buffer, buffer + capacity);
  const auto used = static_cast<std::size_t>(terminator - buffer);
  std::size_t bytes = capacity * sizeof(D);
  if (capacity - (used + 1) >= 1) {
    // A copy rather than a resize: a resize that moves leaves the text in freed memory.
    if (auto* fitted = static_cast<D*>(KxProgramAlloc((used + 1) * sizeof(D)))) {
      std::memcpy(fitted, buffer, (used + 1) * sizeof(D));
      KxWipe(buffer, bytes);
      KxProgramRelease(buffer);
      buffer = fitted;
      bytes = (used + 1) * sizeof(D);
    }
  }
  if (length) *length = used;
  if (bufferBytes) *bufferBytes = bytes;
  return buffer;
}

template <typename T>
void WipeAndRelease(T*& buffer, std::size_t& size) {
  if (buffer) {
    KxWipe(buffer, size);
    KxProgramRelease(buffer);
  }
  buffer = nullptr;
  size = 0;
}

// A copy of [text, text + units) and a terminator, or null.
template <typename T>
T* CopyText(const T* text, std::size_t units) {
  auto* copy = static_cast<T*>(KxProgramAlloc((units + 1) * sizeof(T)));
  if (!copy) return nullptr;
  std::memcpy(copy, text, units * sizeof(T));
  copy[units] = 0;
  return copy;
}

// Two texts joined into a new buffer, or null.
template <typename T>
T* JoinTexts(const T* first, std::size_t firstUnits, const T* second, std::size_t secondUnits) {
  auto* joined = static_cast<T*>(KxProgramAlloc((firstUnits + secondUnits + 1) * sizeof(T)));
  if (!joined) return nullptr;
  std::memcpy(joined, first, firstUnits * sizeof(T));
  std::memcpy(joined + firstUnits, second, secondUnits * sizeof(T));
  joined[firstUnits + secondUnits] = 0;
  return joined;
}

// Units of a held form before its terminator, bounded by its buffer.
std::size_t HeldUnits(const char* text, std::size_t size) {
  return size ? StrLenBounded(text, size - 1) : 0;
}
std::size_t HeldUnits(const WCHAR* text, std::size_t size) {
  return size >= sizeof(WCHAR) ? WStrLenBounded(text, size / sizeof(WCHAR) - 1) : 0;
}
std::size_t HeldUnits(const char32_t* text, std::size_t size) {
  return size >= sizeof(char32_t) ? Ucs4LenBounded(text, size / sizeof(char32_t) - 1) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Program heap, wiping, conversions

void KxSetProgramHeap(const KxProgramHeapOps* ops) {
  g_programHeap.store(ops, std::memory_order_release);
}

void* KxProgramAlloc(std::size_t size) {
  const KxProgramHeapOps* ops = g_programHeap.load(std::memory_order_acquire);
  return ops ? ops->alloc(size) : std::malloc(size);
}

void KxProgramRelease(void* block) {
  if (!block) return;
  const KxProgramHeapOps* ops = g_programHeap.load(std::memory_order_acquire);
  if (ops) {
    ops->release(block);
  } else {
    std::free(block);
  }
}

void KxWipe(void* buffer, std::size_t size) {
  if (buffer && size) explicit_bzero(buffer, size);
}

WCHAR* KxUtf8ToWideAlloc(const char* text, std::size_t byteLength, std::size_t* units) {
  if (units) *units = 0;
  if (byteLength > 0x7FFFFFFE) return nullptr;
  return ConvertIntoNew<WCHAR>(
      byteLength + 1,
      [&](WCHAR* b, WCHAR* e) { return kx_counted::Utf8ToUtf16(b, e, text, byteLength); },
      units, nullptr);
}

char* KxUtf8ToAnsiAlloc(const char* text, std::size_t byteLength, std::size_t* bytes) {
  if (bytes) *bytes = 0;
  if (byteLength > 0x7FFFFFFE) return nullptr;
  return ConvertIntoNew<char>(
      2 * byteLength + 1,
      [&](char* b, char* e) { return kx_counted::Utf8ToAnsi(b, e, text, byteLength); }, bytes,
      nullptr);
}

char* KxAnsiToUtf8Alloc(const char* text, std::size_t length, std::size_t* bytes) {
  if (bytes) *bytes = 0;
  if (length > 0x55555554) return nullptr;
  return ConvertIntoNew<char>(
      3 * length + 1,
      [&](char* b, char* e) { return kx_counted::AnsiToUtf8(b, e, text, length); }, bytes,
      nullptr);
}

char* KxWideToUtf8Alloc(const WCHAR* text, std::size_t units, std::size_t* bytes) {
  if (bytes) *bytes = 0;
  if (units > 0x55555554) return nullptr;
  return ConvertIntoNew<char>(
      3 * units + 1,
      [&](char* b, char* e) { return kx_counted::Utf16ToUtf8(b, e, text, units); }, bytes,
      nullptr);
}

char* KxUtf32ToUtf8Alloc(const char32_t* text, std::size_t units, std::size_t* bytes) {
  if (bytes) *bytes = 0;
  if (units > 0x2AAAAAA9) return nullptr;
  return ConvertIntoNew<char>(
      6 * units + 1,
      [&](char* b, char* e) { return kx_counted::Ucs4ToUtf8(b, e, text, units); }, bytes,
      nullptr);
}

// ---------------------------------------------------------------------------------------
// KxString

KxString::KxString(const WCHAR* text) { StoreWide(text); }

KxString::KxString(const char* text, bool isUtf8) {
  if (!text) return;
  if (isUtf8) {
    StoreUtf8(text, std::strlen(text));
  } else {
    StoreAnsi(text, std::strlen(text));
  }
}

KxString::KxString(const KxString& other) { Assign(other); }

KxString::KxString(const KxString& first, const KxString& second) { Concatenate(first, second); }

KxString& KxString::operator=(const KxString& other) {
  Assign(other);
  return *this;
}

KxString::~KxString() { ReleaseForms(); }

void KxString::ReleaseForms() {
  WipeAndRelease(utf8_, utf8Size_);
  WipeAndRelease(utf32_, utf32Size_);
  WipeAndRelease(wide_, wideSize_);
  WipeAndRelease(ansi_, ansiSize_);
  utf8Length_ = 0;
  charCount_ = 0;
}

void KxString::Free() { ReleaseForms(); }

// Every store copies the source before Free runs, so a source inside one of this
// string's own forms is read before that form goes.
void KxString::StoreUtf32(const char32_t* text) {
  if (text && text == utf32_) return;
  const std::size_t units = text ? Ucs4LenBounded(text, kUtf32Limit) : 0;
  char32_t* copy = units > 0 && units < kUtf32Limit ? CopyText(text, units) : nullptr;
  Free();
  if (!copy) return;
  utf32_ = copy;
  utf32Size_ = (units + 1) * sizeof(char32_t);
  charCount_ = static_cast<DWORD>(units);
}

void KxString::StoreWide(const WCHAR* text) {
  if (text && text == wide_) return;
  const std::size_t units = text ? WStrLenBounded(text, kWideLimit) : 0;
  WCHAR* copy = units > 0 && units < kWideLimit ? CopyText(text, units) : nullptr;
  Free();
  if (!copy) return;
  wide_ = copy;
  wideSize_ = (units + 1) * sizeof(WCHAR);
}

void KxString::StoreAnsi(const char* text, std::size_t length) {
  if (text && text == ansi_) return;
  char* copy = text && length > 0 && length < kNarrowLimit ? CopyText(text, length) : nullptr;
  Free();
  if (!copy) return;
  ansi_ = copy;
  ansiSize_ = length + 1;
}

void KxString::StoreUtf8(const char* text, std::size_t length) {
  if (text && text == utf8_) return;
  char* copy = nullptr;
  std::size_t written = 0;
  if (text && length > 0 && length < kNarrowLimit) {
    copy = static_cast<char*>(KxProgramAlloc(length + 1));
    // The source range counts a terminator cell that is never read.
    if (copy) written = static_cast<std::size_t>(
                  Utf8Sanitize(copy, copy + length + 1, text, text + length + 1) - copy);
  }
  Free();
  if (!copy) return;
  if (written == 0) {
    KxProgramRelease(copy);
    return;
  }
  utf8_ = copy;
  utf8Size_ = length + 1;
  utf8Length_ = static_cast<DWORD>(written);
  UpdateCharCount();
}

void KxString::SetUtf32(const char32_t* text) { StoreUtf32(text); }
void KxString::SetText(const WCHAR* text) { SetWide(text); }
void KxString::SetWide(const WCHAR* text) { StoreWide(text); }

void KxString::SetAnsi(const char* text) {
  if (text && text == ansi_) return;
  SetAnsi(text, text ? std::strlen(text) : 0);
}

void KxString::SetUtf8(const char* text) {
  if (text && text == utf8_) return;
  SetUtf8(text, text ? std::strlen(text) : 0);
}

void KxString::SetAnsi(const char* text, std::size_t length) { StoreAnsi(text, length); }
void KxString::SetUtf8(const char* text, std::size_t length) { StoreUtf8(text, length); }

const char* KxString::GetUtf8() const {
  if (utf8_) return utf8_;
  std::size_t length = 0;
  std::size_t size = 0;
  char* made = nullptr;
  if (utf32_) {
    const std::size_t units = HeldUnits(utf32_, utf32Size_);
    if (units <= 0x2AAAAAA9) {
      made = ConvertIntoNew<char>(
          6 * units + 1,
          [&](char* b, char* e) { return kx_counted::Ucs4ToUtf8(b, e, utf32_, units); }, &length,
          &size);
    }
  } else if (wide_) {
    const std::size_t units = HeldUnits(wide_, wideSize_);
    if (units <= 0x55555554) {
      made = ConvertIntoNew<char>(
          3 * units + 1,
          [&](char* b, char* e) { return kx_counted::Utf16ToUtf8(b, e, wide_, units); }, &length,
          &size);
    }
  } else if (ansi_) {
    const std::size_t units = HeldUnits(ansi_, ansiSize_);
    if (units <= 0x55555554) {
      made = ConvertIntoNew<char>(
          3 * units + 1,
          [&](char* b, char* e) { return kx_counted::AnsiToUtf8(b, e, ansi_, units); }, &length,
          &size);
    }
  }
  if (!made) return EmptyNarrow();
  utf8_ = made;
  utf8Size_ = size;
  utf8Length_ = static_cast<DWORD>(length);
  if (charCount_ == 0 && length > 0) charCount_ = CountCharacters(made, length);
  return utf8_;
}

const WCHAR* KxString::GetWide() const {
  if (wide_) return wide_;
  GetUtf8();
  if (!utf8_) return EmptyWide();
  std::size_t size = 0;
  WCHAR* made = ConvertIntoNew<WCHAR>(
      static_cast<std::size_t>(utf8Length_) + 1,
      [&](WCHAR* b, WCHAR* e) { return kx_counted::Utf8ToUtf16(b, e, utf8_, utf8Length_); },
      nullptr, &size);
  if (!made) return EmptyWide();
  wide_ = made;
  wideSize_ = size;
  return wide_;
}

const char* KxString::GetAnsi() const {
  if (ansi_) return ansi_;
  GetUtf8();
  if (!utf8_) return EmptyNarrow();
  std::size_t size = 0;
  char* made = ConvertIntoNew<char>(
      2 * static_cast<std::size_t>(utf8Length_) + 1,
      [&](char* b, char* e) { return kx_counted::Utf8ToAnsi(b, e, utf8_, utf8Length_); },
      nullptr, &size);
  if (!made) return EmptyNarrow();
  ansi_ = made;
  ansiSize_ = size;
  return ansi_;
}

DWORD KxString::GetUtf8Length() const {
  if (IsEmpty()) return 0;
  if (utf8Length_ == 0) GetUtf8();
  return utf8Length_;
}

DWORD KxString::GetCharCount() const {
  if (IsEmpty()) return 0;
  if (charCount_ == 0) {
    GetUtf8();
    if (charCount_ == 0 && utf8_) charCount_ = CountCharacters(utf8_, utf8Length_);
  }
  return charCount_;
}

void KxString::SetCharacter(std::uint32_t code) {
  Free();
  if (code == 0) return;
  auto* text = static_cast<char32_t*>(KxProgramAlloc(2 * sizeof(char32_t)));
  if (!text) return;
  text[0] = static_cast<char32_t>(code);
  text[1] = 0;
  utf32_ = text;
  utf32Size_ = 2 * sizeof(char32_t);
  charCount_ = 1;
}

KxString KxString::FromCharacter(std::uint32_t code) {
  KxString text;
  text.SetCharacter(code);
  return text;
}

namespace {

// A fresh program-heap copy of `units` units of text plus a terminator, in a buffer of
// `capacity` units; the source is left alone.
WCHAR* CopyWide(const WCHAR* text, std::size_t units, std::size_t capacity) {
  auto* copy = static_cast<WCHAR*>(KxProgramAlloc(capacity * sizeof(WCHAR)));
  if (!copy) return nullptr;
  std::memcpy(copy, text, units * sizeof(WCHAR));
  std::memset(copy + units, 0, (capacity - units) * sizeof(WCHAR));
  return copy;
}

void WipeAndRelease(WCHAR* buffer, std::size_t bytes) {
  if (!buffer) return;
  KxWipe(buffer, bytes);
  KxProgramRelease(buffer);
}

}  // namespace

void KxString::ExpandVars(std::int32_t selector) {
  if (IsEmpty()) return;
  GetWide();
  WCHAR* buffer = wide_;
  std::size_t bytes = wideSize_;
  wide_ = nullptr;
  wideSize_ = 0;
  Free();
  if (!buffer) return;

  const std::size_t units = WStrLenBounded(buffer, bytes / sizeof(WCHAR));
  if (units < 0x3FFFFFFF) {
    const std::size_t capacity = std::max<std::size_t>(4 * units, units + 1);
    if (WCHAR* larger = CopyWide(buffer, units, capacity)) {
      WipeAndRelease(buffer, bytes);
      buffer = larger;
      bytes = capacity * sizeof(WCHAR);
    }
  }
  if ((selector != 0 && selector != -1) ||
      !WStrExpandVars(nullptr, buffer, buffer + bytes / sizeof(WCHAR))) {
    WipeAndRelease(buffer, bytes);
    return;
  }
  // Shrunk by a copy, so no stray copy of the text stays behind in freed memory.
  const std::size_t expanded = WStrLenBounded(buffer, bytes / sizeof(WCHAR));
  if (WCHAR* fitted = CopyWide(buffer, expanded, expanded + 1)) {
    WipeAndRelease(buffer, bytes);
    buffer = fitted;
    bytes = (expanded + 1) * sizeof(WCHAR);
  }
  wide_ = buffer;
  wideSize_ = bytes;
}

void KxString::UpdateCharCount() {
  charCount_ = utf8_ ? CountCharacters(utf8_, utf8Length_) : 0;
}

bool KxString::IsEmpty() const {
  if (utf8_) return utf8_[0] == 0;
  if (ansi_) return ansi_[0] == 0;
  if (wide_) return wide_[0] == 0;
  if (utf32_) return utf32_[0] == 0;
  return true;
}

void KxString::Assign(const KxString& source) {
  if (source.IsEmpty()) {
    Free();
  } else if (source.utf8_) {
    SetUtf8(source.utf8_);
  } else if (source.utf32_) {
    SetUtf32(source.utf32_);
  } else if (source.wide_) {
    SetWide(source.wide_);
  } else {
    SetAnsi(source.ansi_);
  }
}

bool KxString::operator==(const KxString& other) const {
  const char* mine = GetUtf8();
  const char* theirs = other.GetUtf8();
  if (mine == theirs) return true;
  return utf8Length_ == other.utf8Length_ && std::memcmp(mine, theirs, utf8Length_) == 0;
}

bool KxString::EqualsNoCase(const KxString& other) const {
  const std::size_t length = GetUtf8Length();
  if (length != other.GetUtf8Length()) return false;
  const char* mine = GetUtf8();
  const char* theirs = other.GetUtf8();
  // Full mappings may lengthen a text; room for ten more bytes, and only the first
  // `length` bytes are compared.
  const std::size_t room = length + 10;
  auto* upperMine = static_cast<char*>(KxProgramAlloc(room));
  auto* upperTheirs = static_cast<char*>(KxProgramAlloc(room));
  bool equal = false;
  if (upperMine && upperTheirs) {
    Utf8ToUpper(upperMine, upperMine + room, mine, mine + length + 1);
    Utf8ToUpper(upperTheirs, upperTheirs + room, theirs, theirs + length + 1);
    equal = std::memcmp(upperMine, upperTheirs, length) == 0;
    KxWipe(upperMine, room);
    KxWipe(upperTheirs, room);
  }
  KxProgramRelease(upperMine);
  KxProgramRelease(upperTheirs);
  return equal;
}

void KxString::Concatenate(const KxString& first, const KxString& second) {
  if (first.IsEmpty()) {
    Assign(second);
    return;
  }
  if (second.IsEmpty()) {
    Assign(first);
    return;
  }
  if (first.utf32_ && second.utf32_ && !(first.utf8_ && second.utf8_)) {
    const std::size_t a = HeldUnits(first.utf32_, first.utf32Size_);
    const std::size_t b = HeldUnits(second.utf32_, second.utf32Size_);
    if (a + b >= 0x3FFFFFFE) return;
    utf32_ = JoinTexts(first.utf32_, a, second.utf32_, b);
    if (utf32_) {
      utf32Size_ = (a + b + 1) * sizeof(char32_t);
      charCount_ = static_cast<DWORD>(a + b);
    }
  } else if (first.wide_ && second.wide_ && !(first.utf8_ && second.utf8_)) {
    const std::size_t a = HeldUnits(first.wide_, first.wideSize_);
    const std::size_t b = HeldUnits(second.wide_, second.wideSize_);
    if (a + b >= 0x7FFFFFFE) return;
    wide_ = JoinTexts(first.wide_, a, second.wide_, b);
    if (wide_) wideSize_ = (a + b + 1) * sizeof(WCHAR);
  } else if (first.ansi_ && second.ansi_ && !(first.utf8_ && second.utf8_)) {
    const std::size_t a = HeldUnits(first.ansi_, first.ansiSize_);
    const std::size_t b = HeldUnits(second.ansi_, second.ansiSize_);
    if (a + b >= kNarrowLimit) return;
    ansi_ = JoinTexts(first.ansi_, a, second.ansi_, b);
    if (ansi_) ansiSize_ = a + b + 1;
  } else {
    // Both hold UTF-8, or they share no form: join the UTF-8 forms, made where needed.
    const char* a = first.GetUtf8();
    const char* b = second.GetUtf8();
    const std::size_t total = std::size_t{first.utf8Length_} + second.utf8Length_;
    if (!first.utf8_ || !second.utf8_ || total >= kNarrowLimit) return;
    utf8_ = JoinTexts(a, first.utf8Length_, b, second.utf8Length_);
    if (!utf8_) return;
    utf8Size_ = total + 1;
    utf8Length_ = static_cast<DWORD>(total);
    UpdateCharCount();
  }
}

KxString operator+(const KxString& first, const KxString& second) {
  return KxString(first, second);
}

// ---------------------------------------------------------------------------------------
// KxStringPassword

KxStringPassword::KxStringPassword()
    : maskBlock_(static_cast<std::uint8_t*>(KxProgramAlloc(kMaskBytes))) {
  InitMaskBlock();
}

KxStringPassword::~KxStringPassword() {
  if (maskBlock_) {
    KxWipe(maskBlock_, kMaskBytes);
    KxProgramRelease(maskBlock_);
    maskBlock_ = nullptr;
  }
}

void KxStringPassword::InitMaskBlock() {
  if (!maskBlock_) return;
  // The generator of the Windows run time (15-bit results), seeded with the current
  // second; kept here so that the process's own rand() sequence is not disturbed.
  auto state = static_cast<std::uint32_t>(std::time(nullptr));
  for (std::size_t i = 0; i < kMaskBytes; i += 2) {
    state = state * 214013u + 2531011u;
    const std::uint32_t value = (state >> 16) & 0x7FFF;
    maskBlock_[i] = static_cast<std::uint8_t>(value);
    maskBlock_[i + 1] = static_cast<std::uint8_t>(value >> 8);
  }
}

void KxStringPassword::MaskStoredForm() {
  if (masked_ || !maskBlock_) return;
  std::uint8_t* bytes;
  std::size_t size, terminator;
  if (utf8_) {
    bytes = reinterpret_cast<std::uint8_t*>(utf8_), size = utf8Size_, terminator = 1;
  } else if (utf32_) {
    bytes = reinterpret_cast<std::uint8_t*>(utf32_), size = utf32Size_, terminator = 4;
  } else if (wide_) {
    bytes = reinterpret_cast<std::uint8_t*>(wide_), size = wideSize_, terminator = 2;
  } else if (ansi_) {
    bytes = reinterpret_cast<std::uint8_t*>(ansi_), size = ansiSize_, terminator = 1;
  } else {
    return;
  }
  if (size <= terminator) return;
  for (std::size_t i = 0; i < size - terminator; ++i) bytes[i] ^= maskBlock_[i % kMaskBytes];
  masked_ = true;
}

void KxStringPassword::SetUtf32(const char32_t* text) {
  KxString::SetUtf32(text);
  MaskStoredForm();
}

void KxStringPassword::SetWide(const WCHAR* text) {
  KxString::SetWide(text);
  MaskStoredForm();
}

void KxStringPassword::SetAnsi(const char* text) {
  KxString::SetAnsi(text);
  MaskStoredForm();
}

void KxStringPassword::SetUtf8(const char* text) {
  KxString::SetUtf8(text);
  MaskStoredForm();
}

void KxStringPassword::SetUtf8(const char* text, std::size_t length) {
  KxString::SetUtf8(text, length);
  MaskStoredForm();
}

void KxStringPassword::SetAnsi(const char* text, std::size_t length) {
  KxString::SetAnsi(text, length);
  MaskStoredForm();
}

void KxStringPassword::Free() {
  KxString::Free();
  masked_ = false;
}

bool KxStringPassword::CopyPlainTo(KxString& target) const {
  const void* held;
  std::size_t size, terminator;
  int form;
  if (utf8_) {
    held = utf8_, size = utf8Size_, terminator = 1, form = 0;
  } else if (utf32_) {
    held = utf32_, size = utf32Size_, terminator = 4, form = 1;
  } else if (wide_) {
    held = wide_, size = wideSize_, terminator = 2, form = 2;
  } else if (ansi_) {
    held = ansi_, size = ansiSize_, terminator = 1, form = 3;
  } else {
    return true;
  }
  if (size <= terminator) return false;
  auto* plain = static_cast<std::uint8_t*>(KxProgramAlloc(size));
  if (!plain) return false;
  std::memcpy(plain, held, size);
  if (masked_) {
    for (std::size_t i = 0; i < size - terminator; ++i) plain[i] ^= maskBlock_[i % kMaskBytes];
  }
  switch (form) {
    case 0: target.SetUtf8(reinterpret_cast<const char*>(plain)); break;
    case 1: target.SetUtf32(reinterpret_cast<const char32_t*>(plain)); break;
    case 2: target.SetWide(reinterpret_cast<const WCHAR*>(plain)); break;
    default: target.SetAnsi(reinterpret_cast<const char*>(plain)); break;
  }
  KxWipe(plain, size);
  KxProgramRelease(plain);
  return true;
}

// ---------------------------------------------------------------------------------------
// KxPasswordString

namespace {

std::atomic<const KxPasswordString*> g_placeholder{nullptr};

template <typename T>
T* HeapBlock(std::size_t units) {
  return static_cast<T*>(OsHeapAlloc62(units * sizeof(T)));
}

template <typename T>
void WipeAndFree(T*& block) {
  if (block) {
    KxWipe(block, OsHeapBlockSize(block));
    OsHeapFree(block);
  }
  block = nullptr;
}

template <typename T>
T* HeapCopy(const T* text, std::size_t units) {
  T* copy = HeapBlock<T>(units + 1);
  if (!copy) return nullptr;
  std::memcpy(copy, text, units * sizeof(T));
  copy[units] = 0;
  return copy;
}

template <typename T>
bool HoldsTab(const T* text, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i) {
    if (text[i] == 9) return true;
  }
  return false;
}

}  // namespace

KxPasswordString::KxPasswordString(const WCHAR* text) { SetWide(text); }

KxPasswordString::~KxPasswordString() { Free(); }

DWORD KxPasswordString::Reserved1() { return 0; }
DWORD KxPasswordString::Reserved2(std::intptr_t, std::intptr_t) { return 0; }

bool KxPasswordString::Release(std::intptr_t, std::intptr_t) {
  Free();
  return false;
}

void KxPasswordString::OnChange() {}
bool KxPasswordString::Reserved5(std::intptr_t) { return false; }

void KxPasswordString::Free() {
  WipeAndFree(utf8_);
  WipeAndFree(utf32_);
  WipeAndFree(wide_);
  WipeAndFree(ansi_);
  utf8Length_ = 0;
  charCount_ = 0;
  flag_ = 0;
}

void KxPasswordString::Install(char* utf8, char32_t* utf32, WCHAR* wide, char* ansi) {
  Free();
  utf8_ = utf8;
  utf32_ = utf32;
  wide_ = wide;
  ansi_ = ansi;
}

void KxPasswordString::AfterStore(bool holdsTab) {
  if (typeid(*this) == typeid(KxPasswordString)) return;
  if (holdsTab || this == g_placeholder.load(std::memory_order_acquire)) return;
  OnChange();
}

void KxPasswordString::SetUtf8(const char* text) {
  if (text && text == utf8_) return;
  const std::size_t length = text ? std::strlen(text) : 0;
  char* copy = nullptr;
  std::size_t written = 0;
  if (length > 0 && length < kNarrowLimit) {
    copy = HeapBlock<char>(length + 1);
    if (copy) written = static_cast<std::size_t>(
                  Utf8Sanitize(copy, copy + length + 1, text, text + length + 1) - copy);
  }
  Install(copy, nullptr, nullptr, nullptr);
  if (!copy) return;
  utf8Length_ = static_cast<DWORD>(written);
  charCount_ = CountCharacters(copy, written);
  AfterStore(HoldsTab(copy, written));
}

void KxPasswordString::SetUtf32(const char32_t* text) {
  if (text && text == utf32_) return;
  const std::size_t units = text ? Ucs4LenBounded(text, kUtf32Limit) : 0;
  char32_t* copy = units > 0 && units < kUtf32Limit ? HeapCopy(text, units) : nullptr;
  Install(nullptr, copy, nullptr, nullptr);
  if (!copy) return;
  charCount_ = static_cast<DWORD>(units);
  AfterStore(HoldsTab(copy, units));
}

void KxPasswordString::SetWide(const WCHAR* text) {
  if (text && text == wide_) return;
  const std::size_t units = text ? WStrLenBounded(text, kWideLimit) : 0;
  WCHAR* copy = units > 0 && units < kWideLimit ? HeapCopy(text, units) : nullptr;
  Install(nullptr, nullptr, copy, nullptr);
  if (!copy) return;
  AfterStore(HoldsTab(copy, units));
}

void KxPasswordString::SetAnsi(const char* text) {
  if (text && text == ansi_) return;
  const std::size_t length = text ? std::strlen(text) : 0;
  char* copy = length > 0 && length < kNarrowLimit ? HeapCopy(text, length) : nullptr;
  Install(nullptr, nullptr, nullptr, copy);
  if (!copy) return;
  AfterStore(HoldsTab(copy, length));
}

void KxPasswordString::Assign(const KxPasswordString& source) {
  if (source.IsEmpty()) {
    Free();
  } else if (source.utf8_) {
    SetUtf8(source.utf8_);
  } else if (source.utf32_) {
    SetUtf32(source.utf32_);
  } else if (source.wide_) {
    SetWide(source.wide_);
  } else {
    SetAnsi(source.ansi_);
  }
}

bool KxPasswordString::IsEmpty() const {
  if (utf8_) return utf8_[0] == 0;
  if (utf32_) return utf32_[0] == 0;
  if (wide_) return wide_[0] == 0;
  if (ansi_) return ansi_[0] == 0;
  return true;
}

const WCHAR* KxPasswordString::GetWide() const {
  if (wide_) return wide_;
  std::size_t capacity = 0;
  WCHAR* made = nullptr;
  WCHAR* terminator = nullptr;
  if (utf8_) {
    capacity = std::size_t{utf8Length_} + 1;
    made = HeapBlock<WCHAR>(capacity);
    if (made) terminator = kx_counted::Utf8ToUtf16(made, made + capacity, utf8_, utf8Length_);
  } else if (utf32_) {
    std::size_t units = charCount_ ? charCount_ : Ucs4LenBounded(utf32_, 0x1FFFFFFE);
    if (units > 0x1FFFFFFE) units = 0x1FFFFFFE;
    capacity = 2 * units + 1;
    made = HeapBlock<WCHAR>(capacity);
    if (made) terminator = kx_counted::Ucs4ToUtf16(made, made + capacity, utf32_, units);
  } else if (ansi_) {
    const std::size_t length = std::strlen(ansi_);
    capacity = length + 1;
    made = HeapBlock<WCHAR>(capacity);
    if (made) terminator = kx_counted::AnsiToUtf16(made, made + capacity, ansi_, length);
  }
  if (!made) return EmptyWide();
  const auto used = static_cast<std::size_t>(terminator - made);
  if (used + 1 < capacity) {
    // Shrunk by a copy: a heap resize that moves the block would leave the text behind.
    if (WCHAR* fitted = HeapCopy(made, used)) {
      WipeAndFree(made);
      made = fitted;
    }
  }
  wide_ = made;
  return wide_;
}

const KxPasswordString& KxPasswordPlaceholder() {
  static const KxPasswordString placeholder(u"\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t");
  g_placeholder.store(&placeholder, std::memory_order_release);
  return placeholder;
}
