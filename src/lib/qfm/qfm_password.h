#pragma once
// The login password of a script's Connect line as the script file holds it: the password,
// padded with blanks to 16 bytes, run through DES (two independent 8-byte blocks) and
// written as 32 upper-case hexadecimal digits. The DES key is the [QFM] setting
// "ScriptPasswordKey" (8 lower-case hexadecimal characters, whose bytes are the key), or
// the built-in key when the setting is missing or not of that form. The built-in key text is
// printed at run time from four byte constants, so that it stands in no binary as text.

#include <cstdint>

// DES through OpenSSL, one 8-byte block at a time under the schedule last set up. The
// schedule is the calling thread's own, so two threads never run under each other's key.
inline constexpr int kKxDesSetEncrypt = 1;
inline constexpr int kKxDesSetDecrypt = 0;
// False when OpenSSL refused the key (or has no DES); KxDesBlock then fails too.
bool KxDesSetKey(const std::uint8_t key[8], int direction);
bool KxDesBlock(const std::uint8_t input[8], std::uint8_t output[8]);
// Wipes and frees the calling thread's schedule (also done when the thread ends).
void KxDesClear();

inline constexpr std::uint32_t kQfmPasswordMax = 16;   // bytes of a plain password
inline constexpr std::uint32_t kQfmPasswordHexSize = 33;  // 32 digits and the terminator
inline constexpr char kQfmPasswordKeySection[] = "QFM";
inline constexpr char kQfmPasswordKeyName[] = "ScriptPasswordKey";

// Results of the routines below.
inline constexpr std::uint32_t kQfmPasswordOk = 0;
inline constexpr std::uint32_t kQfmPasswordTooLong = 1;    // a password over 16 bytes
inline constexpr std::uint32_t kQfmPasswordNotHex = 2;     // not exactly 32 hexadecimal digits
inline constexpr std::uint32_t kQfmPasswordUnreadable = 3; // decrypts to no password text
inline constexpr std::uint32_t kQfmPasswordCipherFailed = 4;

// The DES step over one 16-byte block; `scramble` encrypts, otherwise decrypts.
bool QfmPasswordCipher(const std::uint8_t input[16], std::uint8_t output[16], bool scramble);

// `password` (a terminated text of at most 16 bytes) into `output` (33 bytes). Returns the
// end of the written text (its terminator), or null with *result set (the output is then
// the empty text). `result` may be null.
char* QfmPasswordToHex(const char* password, char* output, std::uint32_t* result = nullptr);

// 32 hexadecimal digits (either case, nothing else) back into the password: `output` holds
// 17 bytes. Only the padding is cut: blanks at the end go, blanks at the start stay.
// Anything else, or a block that decrypts to a text holding a zero byte, is refused with the
// empty password in `output`.
std::uint32_t QfmPasswordFromHex(const char* text, char* output);

// Direction 0 unscrambles (text to password, output 17 bytes), any other scrambles
// (password to text, output 33 bytes).
std::uint32_t QfmPasswordText(const char* input, char* output, int direction);
