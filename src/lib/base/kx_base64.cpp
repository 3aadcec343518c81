// Base64: the bounded codec of the text library and the streaming codec with its stream
// wrappers.

#include "lib/base/kx_base64.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/base/os_heap.h"

namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::size_t kLineBytes = 48;  // one line of 64 characters

using DecodeTable = std::array<std::int8_t, 256>;

constexpr DecodeTable MakeDecodeTable(const char* alphabet) {
  DecodeTable table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr DecodeTable kStandardTable = MakeDecodeTable(kStandardAlphabet);
constexpr DecodeTable kUrlSafeTable = MakeDecodeTable(kUrlSafeAlphabet);

// Writes the four characters of one 3-byte group.
char* EncodeGroup(char* out, const char* alphabet, const std::uint8_t* group) {
  const std::uint32_t bits = (std::uint32_t{group[0]} << 16) | (std::uint32_t{group[1]} << 8) | group[2];
  out[0] = alphabet[(bits >> 18) & 63];
  out[1] = alphabet[(bits >> 12) & 63];
  out[2] = alphabet[(bits >> 6) & 63];
  out[3] = alphabet[bits & 63];
  return out + 4;
}

}  // namespace

char* Base64EncodeBounded(char* begin, char* end, const void* data, std::size_t length,
                          const char* separator, std::uint32_t flags) {
  if (!begin || !end || end <= begin) return nullptr;
  *begin = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (!bytes || reinterpret_cast<std::uintptr_t>(bytes) + length < reinterpret_cast<std::uintptr_t>(bytes)) {
    return nullptr;
  }
  if (length == 0) return begin;

  const std::size_t separatorLength = separator ? std::strlen(separator) : 0;
  const bool noPad = (flags & kKxBase64NoPad) != 0;
  const std::size_t wholeGroups = length / 3;
  const std::size_t rest = length % 3;
  const std::size_t groupsNeeded = noPad ? wholeGroups : wholeGroups + (rest ? 1 : 0);
  const std::size_t characters = noPad ? wholeGroups * 4 + (rest ? rest + 1 : 0) : groupsNeeded * 4;
  const std::size_t room = static_cast<std::size_t>(end - begin) - 1;
  if (room / 4 < groupsNeeded || characters > room) return nullptr;
  const std::size_t separators = (length - 1) / kLineBytes;
  if (separatorLength && separators > (static_cast<std::size_t>(-1) / separatorLength)) return nullptr;
  if (static_cast<std::size_t>(end - begin) - characters <= separatorLength * separators) return nullptr;

  const char* alphabet = (flags & kKxBase64UrlSafe) ? kUrlSafeAlphabet : kStandardAlphabet;
  const char pad = (flags & kKxBase64DotPad) ? '.' : '=';
  char* out = begin;
  std::size_t position = 0;
  while (length - position >= kLineBytes) {
    for (std::size_t i = 0; i < kLineBytes; i += 3) out = EncodeGroup(out, alphabet, bytes + position + i);
    position += kLineBytes;
    if (position < length && separatorLength) {
      std::memcpy(out, separator, separatorLength);
      out += separatorLength;
    }
  }
  for (; length - position >= 3; position += 3) out = EncodeGroup(out, alphabet, bytes + position);
  if (rest) {
    std::uint8_t last[3] = {0, 0, 0};
    std::memcpy(last, bytes + position, rest);
    char group[4];
    EncodeGroup(group, alphabet, last);
    if (noPad) {
      std::memcpy(out, group, rest + 1);
      out += rest + 1;
    } else {
      for (std::size_t i = rest + 1; i < 4; ++i) group[i] = pad;
      std::memcpy(out, group, 4);
      out += 4;
    }
  }
  *out = 0;
  return out;
}

char* Base64Encode(char* begin, char* end, const void* data, std::size_t length,
                   const char* separator) {
  return Base64EncodeBounded(begin, end, data, length, separator, 0);
}

std::uint8_t* Base64DecodeBounded(std::uint8_t* begin, std::uint8_t* end, const char* text,
                                  const char* textEnd, std::uint32_t flags) {
  if (!begin || !end || end < begin) return nullptr;
  if (begin == end) return begin;
  if (!text || !textEnd || textEnd < text) return nullptr;
  if (textEnd == text) return begin;

  const DecodeTable& table = (flags & kKxBase64UrlSafe) ? kUrlSafeTable : kStandardTable;
  const char pad = (flags & kKxBase64DotPad) ? '.' : '=';
  std::uint8_t* out = begin;
  std::uint32_t bits = 0;
  int sextets = 0;
  for (const char* p = text; p < textEnd; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == 0 || c == static_cast<unsigned char>(pad)) break;
    const int value = table[c];
    if (value < 0) {
      if ((flags & kKxBase64Strict) && c > ' ') return nullptr;
      continue;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++sextets == 4) {
      // A group that no longer fits whole is finished below, cut to the room left.
      if (end - out < 3) break;
      out[0] = static_cast<std::uint8_t>(bits >> 16);
      out[1] = static_cast<std::uint8_t>(bits >> 8);
      out[2] = static_cast<std::uint8_t>(bits);
      out += 3;
      bits = 0;
      sextets = 0;
    }
  }
  if (sextets > 0) {
    bits <<= 6 * (4 - sextets);
    const std::uint8_t last[3] = {static_cast<std::uint8_t>(bits >> 16),
                                  static_cast<std::uint8_t>(bits >> 8),
                                  static_cast<std::uint8_t>(bits)};
    std::size_t count = sextets == 4 ? 3 : static_cast<std::size_t>(sextets);
    if ((sextets == 2 || sextets == 3) && last[sextets - 1] == 0) count = static_cast<std::size_t>(sextets) - 1;
    if (count > static_cast<std::size_t>(end - out)) count = static_cast<std::size_t>(end - out);
    std::memcpy(out, last, count);
    out += count;
  }
  return out;
}

std::uint8_t* Base64Decode(std::uint8_t* begin, std::uint8_t* end, const char* text,
                           const char* textEnd) {
  return Base64DecodeBounded(begin, end, text, textEnd, 0);
}

// ---- Streaming codec ----

char KxB64EncodeChar(std::uint8_t value) {
  return value > 63 ? '=' : kStandardAlphabet[value];
}

void KxB64EncoderReset(KxB64EncodeState* state) { *state = KxB64EncodeState{}; }

std::size_t KxB64EncodeBlock(const void* data, std::size_t length, char* output,
                             KxB64EncodeState* state) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  char* out = output;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t b = bytes[i];
    switch (state->step) {
      case 0:
        *out++ = KxB64EncodeChar(b >> 2);
        state->partial = static_cast<std::uint8_t>((b & 0x03) << 4);
        state->step = 1;
        break;
      case 1:
        *out++ = KxB64EncodeChar(state->partial | (b >> 4));
        state->partial = static_cast<std::uint8_t>((b & 0x0F) << 2);
        state->step = 2;
        break;
      default:
        *out++ = KxB64EncodeChar(state->partial | (b >> 6));
        *out++ = KxB64EncodeChar(b & 0x3F);
        state->partial = 0;
        state->step = 0;
        ++state->groups;
        break;
    }
  }
  return static_cast<std::size_t>(out - output);
}

std::size_t KxB64EncodeEnd(char* output, KxB64EncodeState* state) {
  char* out = output;
  if (state->step == 1) {
    *out++ = KxB64EncodeChar(state->partial);
    *out++ = '=';
    *out++ = '=';
    ++state->groups;
  } else if (state->step == 2) {
    *out++ = KxB64EncodeChar(state->partial);
    *out++ = '=';
    ++state->groups;
  }
  *out++ = '\n';
  return static_cast<std::size_t>(out - output);
}

void KxB64DecoderReset(KxB64DecodeState* state) { *state = KxB64DecodeState{}; }

std::size_t KxB64DecodeBlock(const char* text, std::size_t length, std::uint8_t* output,
                             KxB64DecodeState* state) {
  std::uint8_t* out = output;
  for (std::size_t i = 0; i < length; ++i) {
    const int value = kStandardTable[static_cast<unsigned char>(text[i])];
    if (value < 0) continue;
    const auto v = static_cast<std::uint8_t>(value);
    switch (state->step) {
      case 0:
        state->partial = static_cast<std::uint8_t>(v << 2);
        state->step = 1;
        break;
      case 1:
        *out++ = static_cast<std::uint8_t>(state->partial | (v >> 4));
        state->partial = static_cast<std::uint8_t>(v << 4);
        state->step = 2;
        break;
      case 2:
        *out++ = static_cast<std::uint8_t>(state->partial | (v >> 2));
        state->partial = static_cast<std::uint8_t>(v << 6);
        state->step = 3;
        break;
      default:
        *out++ = static_cast<std::uint8_t>(state->partial | v);
        state->partial = 0;
        state->step = 0;
        break;
    }
  }
  return static_cast<std::size_t>(out - output);
}

// ---- Stream wrappers ----

namespace {

// A heap block of the engine's run-time kind, given back on every way out.
class HeapBuffer {
 public:
  explicit HeapBuffer(std::size_t size) : block_(OsHeapAlloc1(size ? size : 1)) {}
  ~HeapBuffer() {
    if (block_) OsHeapFree(block_);
  }
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  template <typename T>
  T* As() const {
    return static_cast<T*>(block_);
  }
  explicit operator bool() const { return block_ != nullptr; }

 private:
  void* block_;
};

std::size_t EncodedRoom(std::size_t bytes) { return 4 * ((bytes + 2) / 3) + 4; }

bool WriteChars(KxByteSink& output, const char* text, std::size_t count) {
  return count == 0 || output.Write(reinterpret_cast<const std::uint8_t*>(text), count);
}

}  // namespace

KxB64Streamer::KxB64Streamer(std::size_t blockSize) : blockSize_(blockSize ? blockSize : 1) {}

bool KxB64Streamer::EncodeStream(KxByteSource& input, KxByteSink& output) {
  HeapBuffer in(blockSize_);
  // At least twice the block, and never less than a block of any size can need.
  HeapBuffer out(std::max(2 * blockSize_, EncodedRoom(blockSize_)));
  if (!in || !out) return false;
  bool ok = true;
  while (ok && input.Readable()) {
    const std::size_t got = input.Read(in.As<std::uint8_t>(), blockSize_);
    if (got == 0) break;
    ok = WriteChars(output, out.As<char>(), KxB64EncodeBlock(in.As<std::uint8_t>(), got, out.As<char>(), &encoder_));
  }
  if (ok) ok = WriteChars(output, out.As<char>(), KxB64EncodeEnd(out.As<char>(), &encoder_));
  KxB64EncoderReset(&encoder_);
  return ok;
}

bool KxB64Streamer::EncodeStreamW(KxWideSource& input, KxByteSink& output) {
  HeapBuffer in(blockSize_ * sizeof(WCHAR));
  HeapBuffer bytes(blockSize_ * 2);
  HeapBuffer out(EncodedRoom(blockSize_ * 2));
  if (!in || !bytes || !out) return false;
  bool ok = true;
  while (ok && input.Readable()) {
    const std::size_t got = input.Read(in.As<WCHAR>(), blockSize_);
    if (got == 0) break;
    // The text travels as UTF-16LE whatever the host's byte order.
    for (std::size_t i = 0; i < got; ++i) {
      const WCHAR unit = in.As<WCHAR>()[i];
      bytes.As<std::uint8_t>()[2 * i] = static_cast<std::uint8_t>(unit);
      bytes.As<std::uint8_t>()[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
    }
    ok = WriteChars(output, out.As<char>(), KxB64EncodeBlock(bytes.As<std::uint8_t>(), 2 * got, out.As<char>(), &encoder_));
  }
  if (ok) ok = WriteChars(output, out.As<char>(), KxB64EncodeEnd(out.As<char>(), &encoder_));
  KxB64EncoderReset(&encoder_);
  return ok;
}

bool KxB64Streamer::DecodeStream(KxByteSource& input, KxByteSink& output) {
  HeapBuffer in(blockSize_);
  HeapBuffer out(blockSize_);
  if (!in || !out) return false;
  bool ok = true;
  while (ok && input.Readable()) {
    const std::size_t got = input.Read(in.As<std::uint8_t>(), blockSize_);
    if (got == 0) break;
    const std::size_t made = KxB64DecodeBlock(in.As<char>(), got, out.As<std::uint8_t>(), &decoder_);
    if (made) ok = output.Write(out.As<std::uint8_t>(), made);
  }
  KxB64DecoderReset(&decoder_);
  return ok;
}

bool KxB64Streamer::DecodeStreamW(KxByteSource& input, KxWideSink& output) {
  HeapBuffer in(blockSize_);
  HeapBuffer out(blockSize_ + 1);  // one byte carried over from the block before
  HeapBuffer wide((blockSize_ / 2 + 1) * sizeof(WCHAR));
  if (!in || !out || !wide) return false;
  bool ok = true;
  std::size_t carried = 0;
  while (ok && input.Readable()) {
    const std::size_t got = input.Read(in.As<std::uint8_t>(), blockSize_);
    if (got == 0) break;
    std::uint8_t* bytes = out.As<std::uint8_t>();
    const std::size_t total = carried + KxB64DecodeBlock(in.As<char>(), got, bytes + carried, &decoder_);
    const std::size_t units = total / 2;
    for (std::size_t i = 0; i < units; ++i) {
      wide.As<WCHAR>()[i] = static_cast<WCHAR>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    carried = total % 2;
    if (carried) bytes[0] = bytes[total - 1];
    if (units) ok = output.Write(wide.As<WCHAR>(), units);
  }
  KxB64DecoderReset(&decoder_);
  return ok;
}
