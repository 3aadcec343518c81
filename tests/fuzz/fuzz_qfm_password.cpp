// The login password text of a script's Connect line, which comes from script files others
// wrote. What must hold:
// - a text is taken only when it is exactly 32 hexadecimal digits; anything else gives the
//   empty password;
// - the password read has at most 16 bytes, holds no zero byte and does not end in a blank;
// - what was read scrambles back to the same block, so reads back the same.
//
// Input: a byte choosing the text as it stands (even, a zero byte ends it) or the rest turned
// into hexadecimal digits of either case (odd), cut to 32 characters when its second bit is
// set, so that the decryption is reached.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "lib/qfm/qfm_password.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    static const char kDigits[] = "0123456789abcdefABCDEF";
    for (char& d : text) d = kDigits[static_cast<unsigned char>(d) % 22];
    if (data[0] & 2) text.resize(32, '0');
  }
  const char* c = text.c_str();
  const std::size_t length = std::strlen(c);
  bool hex = length == 32;
  for (std::size_t i = 0; hex && i < length; ++i)
    hex = std::isxdigit(static_cast<unsigned char>(c[i])) != 0;

  char plain[kQfmPasswordMax + 8];
  std::memset(plain, 0x7E, sizeof plain);
  const std::uint32_t result = QfmPasswordFromHex(c, plain);
  FUZZ_CHECK(plain[kQfmPasswordMax + 1] == 0x7E);  // nothing past the 17 bytes
  const std::size_t got = strnlen(plain, kQfmPasswordMax + 1);
  FUZZ_CHECK(got <= kQfmPasswordMax);
  if (!hex) {
    FUZZ_CHECK(result == kQfmPasswordNotHex);
    FUZZ_CHECK(got == 0);
    return 0;
  }
  FUZZ_CHECK(result == kQfmPasswordOk || result == kQfmPasswordUnreadable);
  if (result != kQfmPasswordOk) {
    FUZZ_CHECK(got == 0);
    return 0;
  }
  FUZZ_CHECK(got == 0 || plain[got - 1] != ' ');
  char again[kQfmPasswordHexSize];
  FUZZ_CHECK(QfmPasswordToHex(plain, again) == again + 32);
  // The block read ended in blanks only where the padding stands, so the same text comes
  // back, in upper case.
  char back[kQfmPasswordMax + 1];
  FUZZ_CHECK(QfmPasswordFromHex(again, back) == kQfmPasswordOk);
  FUZZ_CHECK(std::strcmp(back, plain) == 0);
  for (std::size_t i = 0; i < 32; ++i)
    FUZZ_CHECK(again[i] == std::toupper(static_cast<unsigned char>(c[i])));
  return 0;
}
