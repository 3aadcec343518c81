#include "lib/base/kx_format.h"

#include <cstdint>
#include <cstring>

#include "lib/base/kx_text.h"
#include "lib/base/kx_textconv.h"

namespace {

constexpr int kSelectorKind[4] = {0, 8, 16, 32};

int KindOfSelector(std::uint32_t flags, int shift) {
  return kSelectorKind[(flags >> shift) & 3];
}

// Unit size of a text kind: 0-8 bytes, 9-16 UTF-16, 17-32 UCS-4.
std::size_t UnitSize(int kind) { return kind <= 8 ? 1 : kind <= 16 ? 2 : 4; }

template <typename U>
std::size_t UnitsUpTo(const void* text, std::int64_t limit) {
  const U* p = static_cast<const U*>(text);
  std::size_t n = 0;
  while ((limit < 0 || static_cast<std::int64_t>(n) < limit) && p[n] != 0) ++n;
  return n;
}

// Writes a text of the given kind through the entry for that kind.
bool WriteKind(KxFormatSink* sink, int kind, const void* text, std::size_t count) {
  if (kind >= 0 && kind <= 6) return sink->writeCp(sink, static_cast<const char*>(text), count);
  if (kind == 7) return sink->writeRaw(sink, static_cast<const char*>(text), count);
  if (kind == 8) return sink->writeUtf8(sink, static_cast<const char*>(text), count);
  if (kind >= 9 && kind <= 16) {
    return sink->writeUtf16(sink, static_cast<const WCHAR*>(text), count);
  }
  if (kind >= 17 && kind <= 32) {
    return sink->writeUcs4(sink, static_cast<const char32_t*>(text), count);
  }
  return false;
}

bool IsDigit(std::uint32_t c) { return c >= '0' && c <= '9'; }

template <typename U>
class Formatter {
 public:
  Formatter(KxFormatSink* sink, const U* format, std::size_t count, va_list arguments)
      : sink_(sink), format_(format), count_(count) {
    va_copy(args_, arguments);
  }
  ~Formatter() { va_end(args_); }
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  bool Run();

 private:
  struct Spec {
    bool left = false;
    bool zeroPad = false;
    bool upper = false;
    bool alternate = false;
    char prefix = 0;
    std::uint32_t width = 0;
    std::int32_t precision = -1;
    int intSize = 0;
    int charKind = 0;
    bool widthGiven = false;
    bool precisionGiven = false;
  };

  // The unit at the read position; a zero or the end of the format reads as 0.
  std::uint32_t Peek() const {
    return index_ < count_ ? static_cast<std::uint32_t>(Unsigned(format_[index_])) : 0;
  }
  static auto Unsigned(U u) {
    if constexpr (sizeof(U) == 1) {
      return static_cast<unsigned char>(u);
    } else {
      return u;
    }
  }
  std::uint32_t ReadNumber(std::uint32_t first) {
    std::uint32_t value = first;
    while (IsDigit(Peek())) value = value * 10 + (format_[index_++] - '0');
    return value;
  }
  bool WriteLiteral(const U* text, std::size_t n) {
    if constexpr (sizeof(U) == 1) {
      const char* bytes = reinterpret_cast<const char*>(text);
      return (sink_->flags & 3) == 0 ? sink_->writeCp(sink_, bytes, n)
                                     : sink_->writeUtf8(sink_, bytes, n);
    } else if constexpr (sizeof(U) == 2) {
      return sink_->writeUtf16(sink_, reinterpret_cast<const WCHAR*>(text), n);
    } else {
      return sink_->writeUcs4(sink_, reinterpret_cast<const char32_t*>(text), n);
    }
  }
  int ResolveKind(int k) const {
    if (k == 0) k = 1;
    if (k < 0) return 1;
    if (k == 1) return KindOfSelector(sink_->flags, 4);
    if (k == 2) return KindOfSelector(sink_->flags, 6);
    if (k == 3) return KindOfSelector(sink_->flags, 0);
    return k > 32 ? 32 : k;
  }

  // Blanks or zeros before the body and the prefix; returns the trailing blanks.
  std::uint64_t Pad(const Spec& s, std::uint64_t length, std::uint64_t zeros) {
    std::int64_t pad = static_cast<std::int64_t>(s.width) - static_cast<std::int64_t>(length) -
                       static_cast<std::int64_t>(zeros);
    if (s.prefix) --pad;
    if (s.prefix == 'x') --pad;
    std::uint64_t trailing = 0;
    if (s.left || pad < 1) {
      trailing = pad > 0 ? static_cast<std::uint64_t>(pad) : 0;
    } else if (s.zeroPad) {
      zeros += static_cast<std::uint64_t>(pad);
    } else {
      Note(sink_->fill(sink_, ' ', static_cast<std::size_t>(pad)));
    }
    if (s.prefix == 'x') {
      Note(sink_->putChar(sink_, '0'));
      Note(sink_->putChar(sink_, s.upper ? 'X' : 'x'));
    } else if (s.prefix) {
      Note(sink_->putChar(sink_, static_cast<unsigned char>(s.prefix)));
    }
    if (zeros) Note(sink_->fill(sink_, '0', static_cast<std::size_t>(zeros)));
    return trailing;
  }
  void Trail(std::uint64_t trailing) {
    if (trailing) Note(sink_->fill(sink_, ' ', static_cast<std::size_t>(trailing)));
  }
  void Note(bool written) { ok_ = ok_ && written; }

  void Text(Spec& s);
  void Character(Spec& s);
  void Number(Spec& s, int base, bool isSigned, bool pointer);

  KxFormatSink* sink_;
  const U* format_;
  std::size_t count_;
  std::size_t index_ = 0;
  bool ok_ = true;
  va_list args_;
};

template <typename U>
bool Formatter<U>::Run() {
  for (;;) {
    const std::size_t start = index_;
    while (index_ < count_ && format_[index_] != 0 && format_[index_] != '%') ++index_;
    if (index_ > start) Note(WriteLiteral(format_ + start, index_ - start));
    if (index_ >= count_ || format_[index_] != '%') return ok_;
    ++index_;

    Spec s;
    std::uint32_t previous = 0;
    std::uint32_t conversion = 0;
    for (;;) {
      const std::uint32_t c = Peek();
      if (c == 0) break;
      ++index_;
      if (c == ' ' || c == '+') {
        s.prefix = static_cast<char>(c);
      } else if (c == '#') {
        s.alternate = true;
      } else if (c == '-') {
        s.left = true;
      } else if (c == '0') {
        s.zeroPad = true;
      } else if (c >= '1' && c <= '9' && !s.widthGiven && !s.precisionGiven) {
        const auto width = static_cast<std::int32_t>(ReadNumber(c - '0'));
        s.width = width < 0 ? 0 : static_cast<std::uint32_t>(width);
        s.widthGiven = true;
      } else if (c == '*' && !s.widthGiven && !s.precisionGiven) {
        const auto width = static_cast<std::int32_t>(va_arg(args_, unsigned int));
        if (width < 0) {
          s.width = 0u - static_cast<std::uint32_t>(width);
          s.left = !s.left;
        } else {
          s.width = static_cast<std::uint32_t>(width);
        }
        s.widthGiven = true;
      } else if (c == '.' && !s.precisionGiven) {
        s.precisionGiven = true;
        if (IsDigit(Peek())) {
          s.precision = static_cast<std::int32_t>(ReadNumber(0));
          if (s.precision < 0) s.precision = -1;
        } else {
          s.precision = 0;
          if (Peek() == '*') {
            ++index_;
            const auto precision = static_cast<std::int32_t>(va_arg(args_, unsigned int));
            s.precision = precision < 0 ? -1 : precision;
          }
        }
      } else if (c == 'h') {
        if (previous == 'h') {
          s.intSize = 8;
        } else {
          s.intSize = 16;
          s.charKind = 8;
        }
      } else if (c == 'l') {
        if (previous == 'l') {
          s.intSize = 64;
          s.charKind = 32;
        } else {
          s.intSize = 32;
          s.charKind = 16;
        }
      } else if (c == 'L' || c == 'q') {
        s.intSize = 64;
        s.charKind = 32;
      } else if (c == 'j') {
        s.intSize = 64;
      } else if (c == 'z' || c == 'Z' || c == 't') {
        s.intSize = 32;
      } else if (c == 'w') {
        s.charKind = 16;
      } else if (c == 'I') {
        bool digits = false;
        std::uint32_t n = 0;
        while (IsDigit(Peek())) {
          digits = true;
          if (n <= 64) n = n * 10 + (format_[index_] - '0');
          ++index_;
        }
        if (digits && n <= 64) {
          s.intSize = static_cast<int>(n);
          s.charKind = static_cast<int>(n);
        } else {
          s.intSize = 32;
        }
      } else {
        conversion = c;
        break;
      }
      previous = c;
    }
    // The format ended inside a conversion.
    if (conversion == 0) return ok_;
    // A failed write stops the formatting here, before the next conversion's output; the
    // literal run in between has still been offered to the sink.
    if (!ok_) return false;

    switch (conversion) {
      case 'd':
      case 'i':
      case 'D':
        Number(s, 10, true, false);
        break;
      case 'u':
      case 'U':
        Number(s, 10, false, false);
        break;
      case 'o':
      case 'O':
        Number(s, 8, false, false);
        break;
      case 'X':
        s.upper = true;
        [[fallthrough]];
      case 'x':
        if (s.alternate) s.prefix = 'x';
        Number(s, 16, false, false);
        break;
      case 'b':
        Number(s, 2, false, false);
        break;
      case 'P':
        s.upper = true;
        [[fallthrough]];
      case 'p':
        s.intSize = 32;
        s.zeroPad = true;
        if (s.precision == 0) s.precision = s.alternate ? 10 : 8;
        if (s.alternate) s.prefix = 'x';
        Number(s, 16, false, true);
        break;
      case 'c':
      case 'C':
      case 's':
      case 'S': {
        if ((conversion == 'C' || conversion == 'S') && s.charKind == 0) s.charKind = 2;
        s.charKind = ResolveKind(s.charKind);
        s.zeroPad = false;
        s.intSize = s.charKind;
        if (conversion == 'c' || conversion == 'C') {
          Character(s);
        } else {
          Text(s);
        }
        break;
      }
      default:
        // Not a conversion: the character itself, with what was read for it dropped.
        Note(WriteLiteral(format_ + index_ - 1, 1));
        break;
    }
  }
}

template <typename U>
void Formatter<U>::Text(Spec& s) {
  const void* text = va_arg(args_, const void*);
  int kind = s.charKind;
  if (!text) {
    text = "(null)";
    kind = 7;
  }
  std::size_t length;
  switch (UnitSize(kind)) {
    case 1: length = UnitsUpTo<unsigned char>(text, s.precision); break;
    case 2: length = UnitsUpTo<char16_t>(text, s.precision); break;
    default: length = UnitsUpTo<char32_t>(text, s.precision); break;
  }
  const std::uint64_t trailing = Pad(s, length, 0);
  Note(WriteKind(sink_, kind, text, length));
  Trail(trailing);
}

template <typename U>
void Formatter<U>::Character(Spec& s) {
  int size = s.intSize == 0 ? 32 : s.intSize;
  if (size < 8) size = 8;
  const std::uint32_t value = va_arg(args_, unsigned int);
  unsigned char byte = static_cast<unsigned char>(value);
  char16_t unit16 = static_cast<char16_t>(value);
  char32_t unit32 = static_cast<char32_t>(size >= 32 ? value : value & ((1u << size) - 1));
  const void* unit;
  bool zero;
  if (s.charKind < 9) {
    unit = &byte;
    zero = byte == 0;
  } else if (s.charKind <= 16) {
    unit = &unit16;
    zero = unit16 == 0;
  } else {
    unit = &unit32;
    zero = unit32 == 0;
  }
  const std::uint64_t trailing = Pad(s, zero ? 0 : 1, 0);
  if (!zero) Note(WriteKind(sink_, s.charKind, unit, 1));
  Trail(trailing);
}

template <typename U>
void Formatter<U>::Number(Spec& s, int base, bool isSigned, bool pointer) {
  const int size = s.intSize == 0 ? 32 : s.intSize;
  std::uint64_t value;
  if (pointer) {
    // A 64-bit build has 64-bit addresses; printing them cut to 32 bits would mislead.
    value = reinterpret_cast<std::uintptr_t>(va_arg(args_, void*));
  } else if (size < 64) {
    value = va_arg(args_, unsigned int);
  } else {
    value = va_arg(args_, unsigned long long);
  }
  if (!pointer) {
    if (isSigned && ((value >> (size - 1)) & 1)) {
      value = 0 - value;
      s.prefix = '-';
    }
    if (size < 64) value &= (std::uint64_t{1} << size) - 1;
  }

  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* digitSet = s.upper ? kUpper : kLower;
  char digits[65];
  char* first = digits + sizeof digits;
  do {
    *--first = digitSet[value % static_cast<unsigned>(base)];
    value /= static_cast<unsigned>(base);
  } while (value != 0);
  const std::size_t length = static_cast<std::size_t>(digits + sizeof digits - first);
  if (s.alternate && base == 8 && !(length == 1 && *first == '0')) s.prefix = '0';
  std::uint64_t zeros = 0;
  if (s.precision >= 0 && static_cast<std::uint64_t>(s.precision) > length) {
    zeros = static_cast<std::uint64_t>(s.precision) - length;
  }
  const std::uint64_t trailing = Pad(s, length, zeros);
  Note(sink_->writeRaw(sink_, first, length));
  Trail(trailing);
}

// ---------------------------------------------------------------------------------------
// Buffer sinks

// Once a write has failed the sink takes nothing more: a later, shorter text would
// otherwise land behind a character that was left out, and the buffer would no longer hold
// the front of the formatted text.
template <typename T>
struct BufferSink : KxFormatSink {
  T* position;
  T* end;
  bool failed;
};
using ByteSink = BufferSink<char>;
using WideSink = BufferSink<WCHAR>;

template <typename T>
BufferSink<T>* AsBuffer(KxFormatSink* sink) {
  return static_cast<BufferSink<T>*>(sink);
}

template <typename T>
bool Outcome(BufferSink<T>* b, bool ok) {
  if (!ok) b->failed = true;
  return ok;
}

template <typename T>
bool BufferPutChar(KxFormatSink* sink, unsigned char c) {
  auto* b = AsBuffer<T>(sink);
  if (b->failed || b->position >= b->end) return Outcome(b, false);
  *b->position++ = static_cast<T>(c);
  return true;
}

template <typename T>
bool BufferFill(KxFormatSink* sink, unsigned char c, std::size_t count) {
  auto* b = AsBuffer<T>(sink);
  if (b->failed) return false;
  const auto room = static_cast<std::size_t>(b->end - b->position);
  const std::size_t n = count < room ? count : room;
  for (std::size_t k = 0; k < n; ++k) *b->position++ = static_cast<T>(c);
  return Outcome(b, n == count);
}

// A text writer succeeds only when the whole text went in and a unit remains behind the
// terminator it wrote, so a text that ends exactly on the last cell counts as not fitting,
// and so does one cut before a character that needs more room than is left.
template <typename T, typename S, T* (*Convert)(T*, T*, const S*, std::size_t, bool*)>
bool BufferWrite(KxFormatSink* sink, const S* text, std::size_t count) {
  auto* b = AsBuffer<T>(sink);
  if (b->failed) return false;
  bool complete = false;
  b->position = Convert(b->position, b->end, text, count, &complete);
  return Outcome(b, complete && b->end - b->position > 1);
}

void InitByteSink(ByteSink& sink, char* begin, char* end, std::uint32_t flags, bool codePage) {
  sink.putChar = BufferPutChar<char>;
  sink.fill = BufferFill<char>;
  sink.writeRaw = BufferWrite<char, char, kx_counted::StrCopy>;
  if (codePage) {
    sink.writeCp = BufferWrite<char, char, kx_counted::StrCopy>;
    sink.writeUtf8 = BufferWrite<char, char, kx_counted::Utf8ToAnsi>;
    sink.writeUtf16 = BufferWrite<char, WCHAR, kx_counted::Utf16ToAnsi>;
    sink.writeUcs4 = BufferWrite<char, char32_t, kx_counted::Ucs4ToAnsi>;
  } else {
    sink.writeCp = BufferWrite<char, char, kx_counted::AnsiToUtf8>;
    sink.writeUtf8 = BufferWrite<char, char, kx_counted::StrCopy>;
    sink.writeUtf16 = BufferWrite<char, WCHAR, kx_counted::Utf16ToUtf8>;
    sink.writeUcs4 = BufferWrite<char, char32_t, kx_counted::Ucs4ToUtf8>;
  }
  sink.flags = flags;
  sink.position = begin;
  sink.end = end;
  sink.failed = false;
}

void InitWideSink(WideSink& sink, WCHAR* begin, WCHAR* end) {
  sink.putChar = BufferPutChar<WCHAR>;
  sink.fill = BufferFill<WCHAR>;
  sink.writeRaw = BufferWrite<WCHAR, char, kx_counted::Utf8ToUtf16>;
  sink.writeCp = BufferWrite<WCHAR, char, kx_counted::AnsiToUtf16>;
  sink.writeUtf8 = BufferWrite<WCHAR, char, kx_counted::Utf8ToUtf16>;
  sink.writeUtf16 = BufferWrite<WCHAR, WCHAR, kx_counted::WStrCopy>;
  sink.writeUcs4 = BufferWrite<WCHAR, char32_t, kx_counted::Ucs4ToUtf16>;
  sink.flags = kKxFormatUtf16Buffer;
  sink.position = begin;
  sink.end = end;
  sink.failed = false;
}

template <typename T>
T* Finish(BufferSink<T>& sink, bool formatted) {
  if (sink.position < sink.end) {
    *sink.position = 0;
    return formatted ? sink.position : nullptr;
  }
  sink.end[-1] = 0;
  return nullptr;
}

char* BytePrintf(char* begin, char* end, const char* format, va_list arguments,
                 std::uint32_t flags, bool codePage) {
  if (!begin || !end || begin >= end || !format) return nullptr;
  ByteSink sink;
  InitByteSink(sink, begin, end, flags, codePage);
  const char* formatEnd = format + StrLenBounded(format, SIZE_MAX) + 1;
  const bool formatted = KxFormatCore(&sink, format, formatEnd, arguments);
  return Finish(sink, formatted);
}

// ---------------------------------------------------------------------------------------
// Line-end sink

struct LineSink : KxFormatSink {
  KxFormatSink* outer;
  bool lastWasCr;
};

LineSink* AsLines(KxFormatSink* sink) { return static_cast<LineSink*>(sink); }

bool LinePutChar(KxFormatSink* sink, unsigned char c) {
  LineSink* s = AsLines(sink);
  bool ok = true;
  if (c == '\n' && !s->lastWasCr) ok = s->outer->putChar(s->outer, '\r');
  ok = s->outer->putChar(s->outer, c) && ok;
  s->lastWasCr = c == '\r';
  return ok;
}

bool LineFill(KxFormatSink* sink, unsigned char c, std::size_t count) {
  LineSink* s = AsLines(sink);
  if (c != '\n') {
    const bool ok = s->outer->fill(s->outer, c, count);
    if (count > 0) s->lastWasCr = c == '\r';
    return ok;
  }
  bool ok = true;
  for (std::size_t k = 0; k < count; ++k) {
    if (!(k == 0 && s->lastWasCr)) ok = s->outer->putChar(s->outer, '\r') && ok;
    ok = s->outer->putChar(s->outer, '\n') && ok;
  }
  if (count > 0) s->lastWasCr = false;
  return ok;
}

// Sends the runs between bare line feeds unchanged and a carriage return in front of each.
template <typename S, bool (*Write)(KxFormatSink*, const S*, std::size_t)>
bool LineText(KxFormatSink* sink, const S* text, std::size_t count) {
  LineSink* s = AsLines(sink);
  bool ok = true;
  std::size_t start = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (text[k] != '\n') continue;
    const bool afterCr = k == 0 ? s->lastWasCr : text[k - 1] == '\r';
    if (afterCr) continue;
    if (k > start) ok = Write(s->outer, text + start, k - start) && ok;
    ok = s->outer->putChar(s->outer, '\r') && ok;
    start = k;
  }
  if (count > start) ok = Write(s->outer, text + start, count - start) && ok;
  if (count > 0) s->lastWasCr = text[count - 1] == '\r';
  return ok;
}

bool OuterCp(KxFormatSink* o, const char* t, std::size_t n) { return o->writeCp(o, t, n); }
bool OuterUtf8(KxFormatSink* o, const char* t, std::size_t n) { return o->writeUtf8(o, t, n); }
bool OuterUtf16(KxFormatSink* o, const WCHAR* t, std::size_t n) {
  return o->writeUtf16(o, t, n);
}
bool OuterUcs4(KxFormatSink* o, const char32_t* t, std::size_t n) {
  return o->writeUcs4(o, t, n);
}

// ---------------------------------------------------------------------------------------
// Code-page adapters

constexpr std::size_t kAdapterPart = 512;
// Room for 512 units in any code page: at most four bytes a code point (GB18030, UTF-8).
constexpr std::size_t kAdapterOut = 4 * kAdapterPart + 2;

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A part that is cut short of the text ends before a character, not inside one, so that
// no character turns into 'X' for lying across two parts.
std::size_t WholeCharacters(const char* text, std::size_t n, std::size_t count) {
  std::size_t k = n;
  if (IsContinuation(text[n])) {
    while (k > 0 && n - k < 6 && IsContinuation(text[k])) --k;
    if (k == 0 || IsContinuation(text[k])) return n;
  }
  // Two three-byte halves of a surrogate pair.
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  if (k > 3 && k + 1 < count && u[k] == 0xED && (u[k + 1] & 0xF0) == 0xB0 && u[k - 3] == 0xED &&
      (u[k - 2] & 0xF0) == 0xA0) {
    k -= 3;
  }
  return k;
}
std::size_t WholeCharacters(const WCHAR* text, std::size_t n, std::size_t) {
  return IsHigh(text[n - 1]) && IsLow(text[n]) ? n - 1 : n;
}
std::size_t WholeCharacters(const char32_t*, std::size_t n, std::size_t) { return n; }

template <typename S, char* (*Convert)(char*, char*, const S*, std::size_t, bool*)>
bool ToCodePageInParts(KxFormatSink* sink, const S* text, std::size_t count) {
  bool ok = true;
  char out[kAdapterOut];
  while (count > 0) {
    const std::size_t part = count < kAdapterPart ? count : kAdapterPart;
    std::size_t n = 0;
    while (n < part && text[n] != 0) ++n;
    const bool zero = n < part;
    if (!zero && n < count) n = WholeCharacters(text, n, count);
    char* terminator = Convert(out, out + sizeof out - 1, text, n, nullptr);
    std::size_t length = static_cast<std::size_t>(terminator - out);
    if (zero) ++length;  // the zero byte the conversion wrote stands for the zero unit
    if (length > 0) ok = sink->writeCp(sink, out, length) && ok;
    const std::size_t used = zero ? n + 1 : n;
    text += used;
    count -= used;
  }
  return ok;
}

}  // namespace

namespace {

// KxFormatSimple's writer: a bounded buffer that turns "does not fit" into a bail-out.
class SimpleOut {
 public:
  SimpleOut(char* out, std::size_t capacity) : at_(out), begin_(out), end_(out + capacity) {}
  // The pieces are mostly a few bytes: a loop beats a call.
  bool Put(const char* text, std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - at_)) return false;
    if (n > 32) {
      std::memcpy(at_, text, n);
      at_ += n;
      return true;
    }
    for (std::size_t k = 0; k < n; ++k) *at_++ = text[k];
    return true;
  }
  bool Fill(char c, std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(end_ - at_)) return false;
    for (std::uint64_t k = 0; k < n; ++k) *at_++ = c;
    return true;
  }
  bool PutChar(char c) { return Put(&c, 1); }
  std::size_t Length() const { return static_cast<std::size_t>(at_ - begin_); }

 private:
  char* at_;
  char* begin_;
  char* end_;
};

// What Formatter::Pad does: blanks or zeros before the body (and its sign), blanks after.
inline bool SimplePadded(SimpleOut& out, std::uint32_t width, bool left, bool zeroPad, char sign,
                         std::uint64_t zeros, const char* body, std::size_t length) {
  std::int64_t pad = static_cast<std::int64_t>(width) - static_cast<std::int64_t>(length) -
                     static_cast<std::int64_t>(zeros);
  if (sign) --pad;
  std::uint64_t trailing = 0;
  if (left || pad < 1) {
    trailing = pad > 0 ? static_cast<std::uint64_t>(pad) : 0;
  } else if (zeroPad) {
    zeros += static_cast<std::uint64_t>(pad);
  } else if (!out.Fill(' ', static_cast<std::uint64_t>(pad))) {
    return false;
  }
  if (sign && !out.PutChar(sign)) return false;
  return out.Fill('0', zeros) && out.Put(body, length) && out.Fill(' ', trailing);
}

std::size_t SimpleFormat(char* buffer, std::size_t capacity, const char* format,
                         va_list arguments) {
  SimpleOut out(buffer, capacity);
  std::size_t i = 0;
  for (;;) {
    const std::size_t start = i;
    while (format[i] != 0 && format[i] != '%') ++i;
    if (i > start && !out.Put(format + start, i - start)) return kKxFormatNotSimple;
    if (format[i] == 0) return out.Length();
    ++i;

    bool left = false;
    bool zeroPad = false;
    bool widthGiven = false;
    bool precisionGiven = false;
    std::uint32_t width = 0;
    std::int32_t precision = -1;
    int intSize = 0;
    int charKind = 0;
    unsigned char previous = 0;
    unsigned char conversion = 0;
    for (;;) {
      const auto c = static_cast<unsigned char>(format[i]);
      if (c == 0) return out.Length();  // the format ended inside a conversion
      ++i;
      if (c == '-') {
        left = true;
      } else if (c == '0') {
        zeroPad = true;
      } else if (c >= '1' && c <= '9' && !widthGiven && !precisionGiven) {
        std::uint32_t value = c - '0';
        while (IsDigit(static_cast<unsigned char>(format[i])))
          value = value * 10 + (format[i++] - '0');
        const auto w = static_cast<std::int32_t>(value);
        width = w < 0 ? 0 : static_cast<std::uint32_t>(w);
        widthGiven = true;
      } else if (c == '.' && !precisionGiven) {
        precisionGiven = true;
        if (format[i] == '*') return kKxFormatNotSimple;
        std::uint32_t value = 0;
        while (IsDigit(static_cast<unsigned char>(format[i])))
          value = value * 10 + (format[i++] - '0');
        precision = static_cast<std::int32_t>(value) < 0 ? -1 : static_cast<std::int32_t>(value);
      } else if (c == 'h') {
        intSize = previous == 'h' ? 8 : 16;
        if (previous != 'h') charKind = 8;
      } else if (c == 'l') {
        intSize = previous == 'l' ? 64 : 32;
        charKind = previous == 'l' ? 32 : 16;
      } else if (c == 'L' || c == 'q') {
        intSize = 64;
        charKind = 32;
      } else if (c == 'j') {
        intSize = 64;
      } else if (c == 'z' || c == 'Z' || c == 't') {
        intSize = 32;
      } else if (c == 'I') {
        bool digits = false;
        std::uint32_t n = 0;
        while (IsDigit(static_cast<unsigned char>(format[i]))) {
          digits = true;
          if (n <= 64) n = n * 10 + (format[i] - '0');
          ++i;
        }
        if (digits && n <= 64) {
          intSize = static_cast<int>(n);
          charKind = static_cast<int>(n);
        } else {
          intSize = 32;
        }
      } else if (c == ' ' || c == '+' || c == '#' || c == '*' ||
                 (c >= '1' && c <= '9' && !widthGiven) || c == 'w') {
        return kKxFormatNotSimple;
      } else {
        conversion = c;
        break;
      }
      previous = c;
    }

    bool pointer = false;
    bool upper = false;
    bool isSigned = false;
    int base = 10;
    switch (conversion) {
      case 'd':
      case 'i':
      case 'D':
        isSigned = true;
        break;
      case 'u':
      case 'U':
        break;
      case 'X':
        upper = true;
        base = 16;
        break;
      case 'x':
        base = 16;
        break;
      case 'P':
        upper = true;
        [[fallthrough]];
      case 'p':
        pointer = true;
        base = 16;
        zeroPad = true;
        if (precision == 0) precision = 8;
        break;
      case 's': {
        if (charKind != 0) return kKxFormatNotSimple;
        const char* text = va_arg(arguments, const char*);
        if (!text) text = "(null)";
        std::size_t length = 0;
        while ((precision < 0 || static_cast<std::int64_t>(length) < precision) &&
               text[length] != 0)
          ++length;
        if (!SimplePadded(out, width, left, false, 0, 0, text, length)) return kKxFormatNotSimple;
        continue;
      }
      case 'c':
      case 'C':
      case 'S':
      case 'o':
      case 'O':
      case 'b':
        return kKxFormatNotSimple;
      default:
        // Not a conversion: the character itself, with what was read for it dropped.
        if (!out.PutChar(static_cast<char>(conversion))) return kKxFormatNotSimple;
        continue;
    }

    const int size = pointer ? 32 : (intSize == 0 ? 32 : intSize);
    std::uint64_t value;
    if (pointer) {
      value = reinterpret_cast<std::uintptr_t>(va_arg(arguments, void*));
    } else if (size < 64) {
      value = va_arg(arguments, unsigned int);
    } else {
      value = va_arg(arguments, unsigned long long);
    }
    char sign = 0;
    if (!pointer) {
      if (isSigned && ((value >> (size - 1)) & 1)) {
        value = 0 - value;
        sign = '-';
      }
      if (size < 64) value &= (std::uint64_t{1} << size) - 1;
    }
    static constexpr char kDigits[2][17] = {"0123456789abcdef", "0123456789ABCDEF"};
    const char* digitSet = kDigits[upper ? 1 : 0];
    char digits[24];
    char* first = digits + sizeof digits;
    if (base == 16) {
      do {
        *--first = digitSet[value & 15];
        value >>= 4;
      } while (value != 0);
    } else {
      do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value != 0);
    }
    const std::size_t length = static_cast<std::size_t>(digits + sizeof digits - first);
    std::uint64_t zeros = 0;
    if (precision >= 0 && static_cast<std::uint64_t>(precision) > length)
      zeros = static_cast<std::uint64_t>(precision) - length;
    if (!SimplePadded(out, width, left, zeroPad, sign, zeros, first, length))
      return kKxFormatNotSimple;
  }
}

}  // namespace

std::size_t KxFormatSimple(char* out, std::size_t capacity, const char* format,
                           va_list arguments) {
  if (!out || !format) return kKxFormatNotSimple;
  va_list copy;
  va_copy(copy, arguments);
  const std::size_t length = SimpleFormat(out, capacity, format, copy);
  va_end(copy);
  return length;
}

bool KxFormatCore(KxFormatSink* sink, const void* format, const void* formatEnd,
                  va_list arguments) {
  if (!sink || !format || !formatEnd || formatEnd <= format) return false;
  const std::size_t bytes =
      static_cast<std::size_t>(static_cast<const char*>(formatEnd) -
                               static_cast<const char*>(format));
  switch (sink->flags & 3) {
    case 0:
    case 1: {
      Formatter<char> f(sink, static_cast<const char*>(format), bytes, arguments);
      return f.Run();
    }
    case 2: {
      if (bytes < 2) return false;
      Formatter<char16_t> f(sink, static_cast<const char16_t*>(format), bytes / 2, arguments);
      return f.Run();
    }
    default: {
      if (bytes < 4) return false;
      Formatter<char32_t> f(sink, static_cast<const char32_t*>(format), bytes / 4, arguments);
      return f.Run();
    }
  }
}

bool KxFormatLines(KxFormatSink* outer, const void* format, const void* formatEnd,
                   va_list arguments) {
  if (!outer) return false;
  LineSink sink;
  sink.putChar = LinePutChar;
  sink.fill = LineFill;
  sink.writeRaw = LineText<char, OuterCp>;
  sink.writeCp = LineText<char, OuterCp>;
  sink.writeUtf8 = LineText<char, OuterUtf8>;
  sink.writeUtf16 = LineText<WCHAR, OuterUtf16>;
  sink.writeUcs4 = LineText<char32_t, OuterUcs4>;
  sink.flags = outer->flags;
  sink.outer = outer;
  sink.lastWasCr = false;
  return KxFormatCore(&sink, format, formatEnd, arguments);
}

char* StrVPrintfBounded(char* begin, char* end, const char* format, va_list arguments) {
  return BytePrintf(begin, end, format, arguments, kKxFormatUtf8Buffer, false);
}

char* StrPrintfBounded(char* begin, char* end, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char* result = StrVPrintfBounded(begin, end, format, arguments);
  va_end(arguments);
  return result;
}

char* CpStrVPrintfBounded(char* begin, char* end, const char* format, va_list arguments) {
  return BytePrintf(begin, end, format, arguments, kKxFormatCpBuffer, true);
}

char* CpStrPrintfBounded(char* begin, char* end, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char* result = CpStrVPrintfBounded(begin, end, format, arguments);
  va_end(arguments);
  return result;
}

WCHAR* WStrVPrintfBounded(WCHAR* begin, WCHAR* end, const WCHAR* format, va_list arguments) {
  if (!begin || !end || begin >= end || !format) return nullptr;
  WideSink sink;
  InitWideSink(sink, begin, end);
  const WCHAR* formatEnd = format + WStrLenBounded(format, SIZE_MAX) + 1;
  const bool formatted = KxFormatCore(&sink, format, formatEnd, arguments);
  return Finish(sink, formatted);
}

WCHAR* WStrPrintfBounded(WCHAR* begin, WCHAR* end, const WCHAR* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WCHAR* result = WStrVPrintfBounded(begin, end, format, arguments);
  va_end(arguments);
  return result;
}

WCHAR* WStrVPrintfRange(WCHAR* begin, WCHAR* end, const WCHAR* format, va_list arguments) {
  if (!begin || !end || begin >= end || !format) return nullptr;
  if (WCHAR* terminator = WStrVPrintfBounded(begin, end, format, arguments)) return terminator;
  // Cut or stopped: the text stands terminated inside the range.
  return begin + WStrLenBounded(begin, static_cast<std::size_t>(end - begin) - 1);
}

WCHAR* WStrPrintfRange(WCHAR* begin, WCHAR* end, const WCHAR* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  WCHAR* result = WStrVPrintfRange(begin, end, format, arguments);
  va_end(arguments);
  return result;
}

bool KxSinkCpPutChar(KxFormatSink* sink, unsigned char c) {
  const char text = static_cast<char>(c);
  return sink->writeCp(sink, &text, 1);
}

bool KxSinkCpFill(KxFormatSink* sink, unsigned char c, std::size_t count) {
  char run[127];
  for (char& r : run) r = static_cast<char>(c);
  bool ok = true;
  while (count > 0) {
    const std::size_t n = count < sizeof run ? count : sizeof run;
    ok = sink->writeCp(sink, run, n) && ok;
    count -= n;
  }
  return ok;
}

bool KxSinkUtf8ToCp(KxFormatSink* sink, const char* text, std::size_t count) {
  return ToCodePageInParts<char, kx_counted::Utf8ToAnsi>(sink, text, count);
}

bool KxSinkUtf16ToCp(KxFormatSink* sink, const WCHAR* text, std::size_t count) {
  return ToCodePageInParts<WCHAR, kx_counted::Utf16ToAnsi>(sink, text, count);
}

bool KxSinkUcs4ToCp(KxFormatSink* sink, const char32_t* text, std::size_t count) {
  return ToCodePageInParts<char32_t, kx_counted::Ucs4ToAnsi>(sink, text, count);
}

void KxSinkInitCp(KxFormatSink* sink, KxSinkBytesFn write, std::uint32_t flags) {
  sink->putChar = KxSinkCpPutChar;
  sink->fill = KxSinkCpFill;
  sink->writeRaw = write;
  sink->writeCp = write;
  sink->writeUtf8 = KxSinkUtf8ToCp;
  sink->writeUtf16 = KxSinkUtf16ToCp;
  sink->writeUcs4 = KxSinkUcs4ToCp;
  sink->flags = flags;
}
