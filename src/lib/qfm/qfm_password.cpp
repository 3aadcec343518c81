#include "lib/qfm/qfm_password.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "lib/base/kx_module.h"
#include "lib/base/os_ini.h"
#include "lib/base/qtl_trace.h"
#include "platform/sys/ini.h"

namespace {

// Single DES is three-key DES with one key three times over (encrypt, decrypt, encrypt
// under the same key cancel to one encryption). OpenSSL's default provider has three-key
// DES; plain DES lives in its legacy provider, which an installation may not ship.
struct DesState {
  EVP_CIPHER_CTX* ctx = nullptr;
  bool keyed = false;
  ~DesState() { EVP_CIPHER_CTX_free(ctx); }
};

DesState& ThreadDes() {
  thread_local DesState state;
  return state;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key text: the setting when it is 8 lower-case hexadecimal characters, else the
// built-in one. It is read without the traced INI readers: the key is not for the log.
void ReadKeyText(char (&key)[9]) {
  char setting[16] = {};
  GetPrivateProfileStringA(kQfmPasswordKeySection, kQfmPasswordKeyName, "", setting,
                           sizeof setting, OsIniPathA());
  bool valid = std::strlen(setting) == 8;
  for (int i = 0; valid && i < 8; ++i) valid = IsLowerHex(setting[i]);
  if (setting[0] != '\0' && !valid)
    QtlLogPrintf("QFM: [%s] %s is not 8 lower-case hexadecimal characters; the built-in key "
                 "applies\n",
                 kQfmPasswordKeySection, kQfmPasswordKeyName);
  if (valid) {
    std::memcpy(key, setting, 9);
  } else {
    static constexpr std::uint8_t kBuiltIn[4] = {0x5C, 0x3E, 0x91, 0xA7};
    std::snprintf(key, sizeof key, "%02x%02x%02x%02x", kBuiltIn[0], kBuiltIn[1], kBuiltIn[2],
                  kBuiltIn[3]);
  }
  KxWipeBuffer(setting, sizeof setting);
}

}  // namespace

bool KxDesSetKey(const std::uint8_t key[8], int direction) {
  DesState& des = ThreadDes();
  des.keyed = false;
  if (!des.ctx && !(des.ctx = EVP_CIPHER_CTX_new())) return false;
  std::uint8_t triple[24];
  for (int i = 0; i < 3; ++i) std::memcpy(triple + 8 * i, key, 8);
  const bool ok = EVP_CipherInit_ex(des.ctx, EVP_des_ede3_ecb(), nullptr, triple, nullptr,
                                    direction == kKxDesSetEncrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(des.ctx, 0) == 1;
  KxWipeBuffer(triple, sizeof triple);
  des.keyed = ok;
  return ok;
}

bool KxDesBlock(const std::uint8_t input[8], std::uint8_t output[8]) {
  DesState& des = ThreadDes();
  if (!des.keyed) return false;
  std::uint8_t out[8];
  int written = 0;
  const bool ok = EVP_CipherUpdate(des.ctx, out, &written, input, 8) == 1 && written == 8;
  if (ok) std::memcpy(output, out, 8);
  KxWipeBuffer(out, sizeof out);
  return ok;
}

void KxDesClear() {
  DesState& des = ThreadDes();
  if (des.ctx) EVP_CIPHER_CTX_reset(des.ctx);  // reset cleanses the key schedule
  des.keyed = false;
}

bool QfmPasswordCipher(const std::uint8_t input[16], std::uint8_t output[16], bool scramble) {
  std::memset(output, 0, 16);
  char key[9];
  ReadKeyText(key);
  const bool keyed = KxDesSetKey(reinterpret_cast<const std::uint8_t*>(key),
                                 scramble ? kKxDesSetEncrypt : kKxDesSetDecrypt);
  KxWipeBuffer(key, sizeof key);
  const bool ok = keyed && KxDesBlock(input, output) && KxDesBlock(input + 8, output + 8);
  KxDesClear();
  if (!ok) std::memset(output, 0, 16);
  return ok;
}

char* QfmPasswordToHex(const char* password, char* output, std::uint32_t* result) {
  auto refuse = [&](std::uint32_t code) -> char* {
    output[0] = '\0';
    if (result) *result = code;
    return nullptr;
  };
  const std::size_t length = password ? strnlen(password, kQfmPasswordMax + 1) : 0;
  if (length > kQfmPasswordMax) return refuse(kQfmPasswordTooLong);
  std::uint8_t block[16];
  std::memset(block, ' ', sizeof block);
  if (length) std::memcpy(block, password, length);
  std::uint8_t scrambled[16];
  const bool ok = QfmPasswordCipher(block, scrambled, true);
  KxWipeBuffer(block, sizeof block);
  if (!ok) return refuse(kQfmPasswordCipherFailed);
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    output[2 * i] = kDigits[scrambled[i] >> 4];
    output[2 * i + 1] = kDigits[scrambled[i] & 15];
  }
  output[32] = '\0';
  if (result) *result = kQfmPasswordOk;
  return output + 32;
}

std::uint32_t QfmPasswordFromHex(const char* text, char* output) {
  output[0] = '\0';
  if (!text || strnlen(text, 33) != 32) return kQfmPasswordNotHex;
  std::uint8_t scrambled[16];
  for (int i = 0; i < 16; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return kQfmPasswordNotHex;
    scrambled[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  std::uint8_t block[16];
  if (!QfmPasswordCipher(scrambled, block, false)) return kQfmPasswordCipherFailed;
  std::uint32_t length = 16;
  while (length > 0 && block[length - 1] == ' ') --length;
  // Our writer never puts a zero byte into the block: such a block came from another key
  // or another program, and its bytes are no password.
  const bool readable = std::memchr(block, 0, length) == nullptr;
  if (readable) {
    std::memcpy(output, block, length);
    output[length] = '\0';
  }
  KxWipeBuffer(block, sizeof block);
  return readable ? kQfmPasswordOk : kQfmPasswordUnreadable;
}

std::uint32_t QfmPasswordText(const char* input, char* output, int direction) {
  if (direction == 0) return QfmPasswordFromHex(input, output);
  std::uint32_t result = kQfmPasswordOk;
  QfmPasswordToHex(input, output, &result);
  return result;
}
