#include "lib/lines/web_text.h"

#include <climits>
#include <cstring>

#include "lib/base/kx_base64.h"
#include "lib/lines/os_product.h"
#include "platform/sys/codepage.h"

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

bool IsUnreserved(unsigned value) {
  return (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z') ||
         (value >= '0' && value <= '9') || value == '-' || value == '_' || value == '.' ||
         value == '~';
}

bool IsPathExtra(unsigned value) {
  return value == '/' || value == '?' || value == '=' || value == '&' || value == ':';
}

// The UTF-16LE bytes of a text, whatever the host's byte order.
std::string Utf16LeBytes(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

bool IsWhite(unsigned value) {
  return value == ' ' || (value >= '\t' && value <= '\r');
}

// Shared by the narrow and the wide reader: the units are compared as code values only.
template <typename String>
bool ParseInt(const String& text, std::int32_t& out) {
  std::size_t i = 0;
  while (i < text.size() && IsWhite(static_cast<unsigned>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  // Saturate rather than wrap: a huge count must not turn into a small or negative one.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) value = limit;
  }
  out = static_cast<std::int32_t>(negative ? -value : value);
  return true;
}

}  // namespace

// ---- MD5 digester ----

void KxDigestStream::DigestWide(std::string& out, const std::u16string& text) {
  Init();
  const std::string bytes = Utf16LeBytes(text);
  Update(bytes.data(), bytes.size());
  Final(out);
}

void KxDigestStream::DigestText(std::string& out, const std::string& text) {
  Init();
  Update(text.data(), text.size());
  Final(out);
}

KxMd5Stream::KxMd5Stream() { KxMd5Init(&context_); }

KxMd5Stream::~KxMd5Stream() { std::memset(&context_, 0, sizeof context_); }

void KxMd5Stream::Final(std::string& out) {
  std::uint8_t digest[16];
  KxMd5Final(&context_, digest);
  ToHex(out, digest);
}

void KxMd5Stream::ToHex(std::string& out, const std::uint8_t digest[16]) {
  out.clear();
  out.reserve(32);
  for (int i = 0; i < 16; ++i) {
    out.push_back(kHexLower[digest[i] >> 4]);
    out.push_back(kHexLower[digest[i] & 0x0F]);
  }
}

void KxMd5Stream::Update(const void* bytes, std::size_t length) {
  KxMd5Update(&context_, bytes, length);
}

void KxMd5Stream::Init() { KxMd5Init(&context_); }

// ---- Percent-encoding ----

void KxUrlEncode(const std::string& source, std::string& destination, bool strict) {
  std::string encoded;
  encoded.reserve(source.size());
  for (char c : source) {
    const auto value = static_cast<unsigned char>(c);
    if (IsUnreserved(value) || (!strict && IsPathExtra(value))) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHexUpper[value >> 4]);
      encoded.push_back(kHexUpper[value & 0x0F]);
    }
  }
  destination = std::move(encoded);
}

void KxUrlEncodeWide(const std::u16string& source, std::u16string& destination) {
  std::u16string encoded;
  encoded.reserve(source.size());
  for (char16_t unit : source) {
    const unsigned value = unit;
    if (IsUnreserved(value) || IsPathExtra(value)) {
      encoded.push_back(unit);
      continue;
    }
    encoded.push_back(u'%');
    int digits = value < 0x100 ? 2 : value < 0x1000 ? 3 : 4;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      encoded.push_back(static_cast<char16_t>(kHexUpper[(value >> shift) & 0x0F]));
    }
  }
  destination = std::move(encoded);
}

// ---- JSON ----

std::string KxJsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    const auto value = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (value < 0x20) {
          out += "\\u00";
          out.push_back(kHexLower[value >> 4]);
          out.push_back(kHexLower[value & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

void KxJsonWriteDeviceInfo(std::string& out, const std::string& deviceName,
                           const std::string& deviceModel, const std::string& deviceKind) {
  out = "{\"dev_model\":\"" + KxJsonEscape(deviceModel) + "\", \"name\":\"" +
        KxJsonEscape(deviceName) + "\", \"kind\":\"" + KxJsonEscape(deviceKind) + "\"}";
}

void KxJsonWriteDeviceInfo(std::string& out, const std::string& deviceName) {
  std::string platform, productName, versionText, deviceKind, deviceModel;
  KxOsProductName(platform, productName, versionText, deviceKind, deviceModel);
  KxJsonWriteDeviceInfo(out, deviceName, deviceModel, deviceKind);
}

// ---- UTF-8 and UTF-16 ----

bool Utf8ToWString(const std::string& text, std::u16string& out) {
  out.clear();
  if (text.empty()) return true;
  const int count = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), count, nullptr, 0);
  if (needed <= 0) return true;  // nothing convertible: an empty text, as the system's gives
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  const int made = MultiByteToWideChar(CP_UTF8, 0, text.data(), count, wide.data(), needed);
  wide.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
  const std::size_t zero = wide.find(u'\0');
  if (zero != std::u16string::npos) wide.resize(zero);
  out = std::move(wide);
  return true;
}

bool WStringToUtf8(const std::u16string& text, std::string& out) {
  out = pgr::sys::Utf16ToUtf8String(text);
  return true;
}

// ---- Numbers ----

bool StrToInt(const std::string& text, std::int32_t& out) { return ParseInt(text, out); }

bool WStrToInt(const std::u16string& text, std::int32_t& out) { return ParseInt(text, out); }

bool IntToString(std::int32_t value, std::string& out) {
  out = std::to_string(value);
  return true;
}

bool IntToWString(std::int32_t value, std::u16string& out) {
  const std::string narrow = std::to_string(value);
  out.assign(narrow.begin(), narrow.end());
  return true;
}

bool Int64ToString(std::int64_t value, std::string& out) {
  out = std::to_string(value);
  return true;
}

// ---- Base64 ----

bool Base64Encode(const std::string& bytes, std::string& out) {
  std::string text((bytes.size() + 2) / 3 * 4 + 4, '\0');
  KxB64EncodeState state;
  KxB64EncoderReset(&state);
  std::size_t made = KxB64EncodeBlock(bytes.data(), bytes.size(), text.data(), &state);
  made += KxB64EncodeEnd(text.data() + made, &state);
  // The stream encoder ends with a line feed; these texts go into headers and forms.
  while (made > 0 && (text[made - 1] == '\n' || text[made - 1] == '\r')) --made;
  text.resize(made);
  out = std::move(text);
  return true;
}

bool Base64EncodeWide(const std::u16string& text, std::string& out) {
  return Base64Encode(Utf16LeBytes(text), out);
}

bool Base64Decode(const std::string& text, std::string& out) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  KxB64DecodeState state;
  KxB64DecoderReset(&state);
  const std::size_t made = KxB64DecodeBlock(text.data(), text.size(),
                                            reinterpret_cast<std::uint8_t*>(bytes.data()), &state);
  bytes.resize(made);
  out = std::move(bytes);
  return true;
}

bool Base64DecodeWide(const std::string& text, std::u16string& out) {
  std::string bytes;
  Base64Decode(text, bytes);
  std::u16string wide;
  wide.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  out = std::move(wide);
  return true;
}

// ---- Splitting, trimming, removing ----

std::vector<std::string> SplitTokens(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> tokens;
  std::size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    const std::size_t end = text.find_first_of(delimiters, start);
    tokens.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = text.find_first_not_of(delimiters, end);
  }
  return tokens;
}

std::vector<std::u16string> SplitString(const std::u16string& text,
                                        const std::u16string& delimiters) {
  std::vector<std::u16string> tokens;
  std::size_t start = text.find_first_not_of(delimiters);
  if (start == std::u16string::npos) return tokens;
  for (;;) {
    const std::size_t end = text.find_first_of(delimiters, start);
    if (end == std::u16string::npos) {
      tokens.push_back(text.substr(start));
      break;
    }
    tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

void StrRemoveChars(std::string& text, const std::string& chars) {
  std::erase_if(text, [&](char c) { return chars.find(c) != std::string::npos; });
}

void WStrRemoveChars(std::u16string& text, const std::u16string& chars) {
  std::erase_if(text, [&](char16_t c) { return chars.find(c) != std::u16string::npos; });
}

void StrToLower(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string StrTrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void StdWStrTrimRight(std::u16string& text) {
  const std::u16string blanks = u" \n\r";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::u16string::npos) {
    text.clear();
    return;
  }
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// ---- Digest texts ----

bool KxDigestText(const std::string& text, std::string& out) {
  KxMd5Stream digester;
  digester.DigestText(out, text);
  return true;
}

void KxMd5Hex(const std::u16string& text, std::string& out) {
  KxMd5Stream digester;
  digester.DigestWide(out, text);
}
