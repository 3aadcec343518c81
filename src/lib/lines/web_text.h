#pragma once
// Small text operations the web clients share: percent-encoding, JSON escaping, UTF-8 and
// UTF-16 conversion, number texts, Base64, splitting and trimming, MD5 as hexadecimal.
// Byte strings are std::string (UTF-8 where it matters), wide strings std::u16string.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/kx_md5.h"

// An MD5 digester behind a small interface, so that callers digesting text need not know
// the routine. The slot order of the interface is relied on by its users: keep it.
class KxDigestStream {
 public:
  virtual void Final(std::string& out) = 0;
  virtual void ToHex(std::string& out, const std::uint8_t digest[16]) = 0;
  virtual void Update(const void* bytes, std::size_t length) = 0;
  virtual void Init() = 0;
  virtual ~KxDigestStream() = default;
  // Digests the text's UTF-16LE bytes (two per character).
  virtual void DigestWide(std::string& out, const std::u16string& text);
  virtual void DigestText(std::string& out, const std::string& text);
};

class KxMd5Stream : public KxDigestStream {
 public:
  KxMd5Stream();
  ~KxMd5Stream() override;
  void Final(std::string& out) override;
  // 32 lower-case hexadecimal digits, two per byte, in byte order.
  void ToHex(std::string& out, const std::uint8_t digest[16]) override;
  void Update(const void* bytes, std::size_t length) override;
  void Init() override;

 private:
  KxMd5Context context_;
};

// Percent-encodes every byte outside the allowed set as "%XY" (upper-case digits).
// Strict set: letters, digits and "-_.~" - use it for every value of a query string or
// form, so that "&", "=", "+" and "%" in a value cannot change the query's shape. The
// non-strict set adds "/?=&:" and is for a whole path with its query. Existing percent
// signs are encoded again. `destination` may be `source`.
void KxUrlEncode(const std::string& source, std::string& destination, bool strict);
// Always the non-strict set; a unit outside it becomes "%" and its value in upper-case
// hexadecimal: two digits below 0x100, else as many as needed (three or four).
void KxUrlEncodeWide(const std::u16string& source, std::u16string& destination);

// JSON string escaping; bytes 0x80 and above pass unchanged.
std::string KxJsonEscape(const std::string& text);
// {"dev_model":"<model>", "name":"<name>", "kind":"<kind>"} from this computer's
// description.
void KxJsonWriteDeviceInfo(std::string& out, const std::string& deviceName);
// The same from a given model and kind.
void KxJsonWriteDeviceInfo(std::string& out, const std::string& deviceName,
                           const std::string& deviceModel, const std::string& deviceKind);

// The result ends at the first U+0000.
bool Utf8ToWString(const std::string& text, std::u16string& out);
bool WStringToUtf8(const std::u16string& text, std::string& out);

// A decimal number at the start of the text (leading white space skipped, optional sign);
// false when the text does not begin with one. Values beyond 32 bits saturate.
bool StrToInt(const std::string& text, std::int32_t& out);
bool WStrToInt(const std::u16string& text, std::int32_t& out);
bool IntToString(std::int32_t value, std::string& out);
bool IntToWString(std::int32_t value, std::u16string& out);
bool Int64ToString(std::int64_t value, std::string& out);

// Standard alphabet, "=" padding, no line breaks.
bool Base64Encode(const std::string& bytes, std::string& out);
bool Base64EncodeWide(const std::u16string& text, std::string& out);
// Characters outside the alphabet are skipped.
bool Base64Decode(const std::string& text, std::string& out);
// The decoded bytes as UTF-16LE; an odd last byte is dropped.
bool Base64DecodeWide(const std::string& text, std::u16string& out);

// The non-empty runs between delimiters.
std::vector<std::string> SplitTokens(const std::string& text, const std::string& delimiters);
// Leading delimiters are skipped; after that every delimiter ends a token, so "a,,b,"
// gives "a", "", "b", "".
std::vector<std::u16string> SplitString(const std::u16string& text,
                                        const std::u16string& delimiters);

void StrRemoveChars(std::string& text, const std::string& chars);
void WStrRemoveChars(std::u16string& text, const std::u16string& chars);
// Byte by byte, C locale.
void StrToLower(std::string& text);
// Without leading and trailing blanks (the blank character only).
std::string StrTrimBlanks(const std::string& text);
// Removes leading and trailing blanks, line feeds and carriage returns.
void StdWStrTrimRight(std::u16string& text);

// MD5 of the bytes as 32 lower-case hexadecimal digits.
bool KxDigestText(const std::string& text, std::string& out);
// MD5 of the text's UTF-16LE bytes as 32 lower-case hexadecimal digits.
void KxMd5Hex(const std::u16string& text, std::string& out);
