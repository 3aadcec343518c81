/*
 * Encrypts and decrypts blobs for the current user with AES-256-GCM, and converts binary data to
 * and from Base64 text. Protecting loads the user's key file, or makes it if it is missing, then
 * lays header, description, encrypted bytes and tag into one block from LocalAlloc. Unprotecting
 * checks the blob's sizes first, loads the key without ever making one, and hands out the result
 * only after the tag has matched. The narrow and wide Base64 calls share one template for each
 * direction. Failures are reported through the last-error number, and the key file is the only
 * state kept between calls.
 */
#include "platform/sys/dpapi.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/sys/error.h"
#include "platform/sys/folders.h"
#include "platform/sys/wire_le.h"

namespace pgr::sys {
namespace {

constexpr char kKeyFileName[] = "data-protection.key";
constexpr std::size_t kKeyBytes = 32;
constexpr BYTE kBlobVersion = 1;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// 1 + 12 + 4 = 17, the offset at which the description starts.
constexpr std::size_t kHeaderBytes = 1 + kNonceBytes + 4;  // version, nonce, description length
// OpenSSL takes int lengths; data up to a DWORD long goes through in pieces.
constexpr std::size_t kCipherPiece = 1u << 30;

// Key material that is wiped when it goes out of scope.
struct Key {
  // Not initialised by the constructor, so the bytes mean something only after LoadKey has
  // returned Read.
  unsigned char bytes[kKeyBytes];
  Key() = default;
  // Copies are forbidden so that the one destructor wipes the only instance of the key.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // OPENSSL_cleanse is used because a plain memset just before the end of an object's life may be
  // optimised away.
  ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Loops because getrandom may deliver fewer bytes than asked for or be interrupted by a signal. On
// failure the last error is set, and the buffer may be partly filled.
bool FillRandom(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size) {
    const ssize_t got = ::getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Repeats after short writes and interruptions until everything is written. Unlike FillRandom it
// sets no last error: it leaves errno for CreateKey, which translates it after cleaning up.
bool WriteAll(int fd, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (size) {
    const ssize_t written = ::write(fd, at, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Missing is kept apart from Failed because the callers treat it differently: protecting then
// makes a key, while unprotecting reports the blob as invalid.
enum class KeyState { Read, Missing, Failed };

// Accepts only a regular file, owned by the effective user, that holds exactly kKeyBytes bytes. On
// any result but Read the contents of `key` must not be used, since a short file may have filled
// part of it.
KeyState ReadKey(const std::string& path, Key& key) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. That counts
  // as Failed, not Missing, so no new key is made in its place.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return KeyState::Missing;
    SetLastErrorFromErrno(errno);
    return KeyState::Failed;
  }
  struct stat info {};
  // The check runs on the open descriptor rather than on the path, so it describes the very file
  // that is read below.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    // A key that someone else could have placed would let them read what we protect.
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return KeyState::Failed;
  }
  std::size_t got = 0;
  bool readFailed = false;
  while (got < kKeyBytes) {
    const ssize_t n = ::read(fd, key.bytes + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero from read is the end of the file, which is not a read error; the length check below
      // deals with it.
      readFailed = n < 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  char extra;
  // Tries for a 33rd byte, since a file that merely starts with 32 bytes is not a valid key file
  // either.
  const bool longer = got == kKeyBytes && ::read(fd, &extra, 1) > 0;
  // Saved because close may change errno.
  const int readErrno = errno;
  ::close(fd);
  if (readFailed) {
    SetLastErrorFromErrno(readErrno);
    return KeyState::Failed;
  }
  if (got != kKeyBytes || longer) {
    // Never replaced: blobs made under the key that was there would be lost for good.
    SetLastError(ERROR_INVALID_DATA);
    return KeyState::Failed;
  }
  return KeyState::Read;
}

// Flushes the folder entry made by link, so that the key's name survives a crash as well as its
// contents. This is best effort: the key is already in place, and a failure here is not reported.
void SyncFolder(const std::string& path) {
  const std::string folder = path.substr(0, path.rfind('/'));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Makes the key file. The key is written whole under a temporary name and linked into
// place, so no process ever reads half a key, and a key that another process linked first
// is never overwritten: that process may already have protected data with it.
KeyState CreateKey(const std::string& path, Key& key) {
  // Failed needs no further error here, as FillRandom has set it.
  if (!FillRandom(key.bytes, sizeof key.bytes)) return KeyState::Failed;
  // Beside the final path, because a hard link cannot cross file systems. mkostemp replaces the X
  // characters in this string, so the later calls see the real name.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return KeyState::Failed;
  }
  // The order matters: the mode is restricted before key bytes are written, and the contents are
  // flushed before the file gets its final name. The chain stops at the first failure, leaving
  // that step's errno.
  const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, key.bytes, sizeof key.bytes) &&
                       ::fsync(fd) == 0;
  const int writeErrno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    SetLastErrorFromErrno(writeErrno);
    return KeyState::Failed;
  }
  // link fails with EEXIST when the name is taken, where rename would replace the existing key.
  const int linked = ::link(temporary.c_str(), path.c_str());
  const int linkErrno = errno;
  ::unlink(temporary.c_str());
  // The temporary name is gone by now, but the file lives on under its final name, and `key`
  // already holds the same bytes.
  if (linked == 0) {
    SyncFolder(path);
    return KeyState::Read;
  }
  if (linkErrno != EEXIST) {
    SetLastErrorFromErrno(linkErrno);
    return KeyState::Failed;
  }
  // Another process won the race. Its key replaces the random bytes in `key`, so both processes
  // protect data under the same one.
  const KeyState state = ReadKey(path, key);
  // The winner's file vanished between link and this read. Reporting Failed means that CreateKey
  // never returns Missing.
  if (state == KeyState::Missing) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return KeyState::Failed;
  }
  return state;
}

// With `createMissing` false a missing key stays Missing: a new random key could not open an
// existing blob. An empty path gives Failed, with no error number set here.
KeyState LoadKey(Key& key, bool createMissing) {
  const std::string path = DataProtectionKeyPath();
  if (path.empty()) return KeyState::Failed;
  const KeyState state = ReadKey(path, key);
  if (state != KeyState::Missing || !createMissing) return state;
  return CreateKey(path, key);
}

// A null pointer is acceptable when the count is 0, so empty data can be protected.
bool ValidBlob(const DATA_BLOB* blob) { return blob && (blob->pbData || blob->cbData == 0); }

class CipherContext {
 public:
  // Allocation may fail and leave null; both users test get() before the first cipher call.
  // EVP_CIPHER_CTX_free accepts null.
  CipherContext() : ctx_(EVP_CIPHER_CTX_new()) {}
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx_); }
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  EVP_CIPHER_CTX* get() const { return ctx_; }

 private:
  EVP_CIPHER_CTX* ctx_;
};

// Feeds authenticated-only bytes (null output) or transforms `in` to `out`, in pieces.
bool Update(EVP_CIPHER_CTX* ctx, bool encrypt, BYTE* out, const BYTE* in, std::size_t size) {
  // Size 0 makes no OpenSSL call and succeeds, which is how empty data with a null pointer passes
  // through.
  while (size) {
    const std::size_t piece = size < kCipherPiece ? size : kCipherPiece;
    int produced = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &produced, in, static_cast<int>(piece))
                           : EVP_DecryptUpdate(ctx, out, &produced, in, static_cast<int>(piece));
    if (ok != 1) return false;
    in += piece;
    // For authenticated-only bytes the output must stay null in every piece, so it is not
    // advanced.
    if (out) out += produced;
    size -= piece;
  }
  return true;
}

// The authenticated data: everything in the blob before the encrypted bytes except the
// nonce (which the cipher binds by itself), then the entropy.
bool AddAssociatedData(EVP_CIPHER_CTX* ctx, bool encrypt, const BYTE* blob,
                       std::size_t descriptionBytes, const DATA_BLOB* entropy) {
  // GCM takes all authenticated-only bytes before the first data byte, so this function must run
  // before the Update that transforms the data. Both directions must feed the same bytes in the
  // same order, or the tag will not match.
  if (!Update(ctx, encrypt, nullptr, blob, 1)) return false;
  // The length field and the description lie next to each other in the blob, so one call covers
  // both.
  if (!Update(ctx, encrypt, nullptr, blob + 1 + kNonceBytes, 4 + descriptionBytes)) return false;
  // Null entropy and entropy of length 0 add nothing and are therefore interchangeable between
  // protecting and unprotecting.
  if (entropy && entropy->cbData) {
    // A length in front, so that a description and entropy cannot trade bytes.
    BYTE length[4];
    KxStoreLe32(length, entropy->cbData);
    if (!Update(ctx, encrypt, nullptr, length, sizeof length)) return false;
    if (!Update(ctx, encrypt, nullptr, entropy->pbData, entropy->cbData)) return false;
  }
  return true;
}

// `size` must be the size the block was allocated with, since that many bytes are overwritten
// before it is freed.
void FreeWiped(BYTE* block, std::size_t size) {
  if (!block) return;
  OPENSSL_cleanse(block, size);
  LocalFree(block);
}

// ---- Base64 ----------------------------------------------------------------------------

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Keeps the low 28 bits, which name the format. The two line-ending flags lie above them and so do
// not disturb the comparison with CRYPT_STRING_BASE64.
constexpr DWORD kFormatMask = 0x0FFFFFFF;

// Computes the exact size first, then writes without further bounds checks, so the size formula
// and the line breaks made by `put` must agree. With CR LF, 49 bytes give 68 characters on 2
// lines: 68 + 2 * 2 = 72, and 73 with the terminator.
template <typename C>
BOOL BinaryToString(const BYTE* data, DWORD length, DWORD flags, C* text, DWORD* count) {
  if (!count || (!data && length) || (flags & kFormatMask) != CRYPT_STRING_BASE64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // NOCRLF wins when both flags are given.
  const char* lineEnd = (flags & CRYPT_STRING_NOCRLF) ? "" : (flags & CRYPT_STRING_NOCR) ? "\n" : "\r\n";
  const std::uint64_t endLength = std::strlen(lineEnd);
  // Worked out in 64 bits because the text is longer than the data and could overflow a DWORD.
  const std::uint64_t characters = (static_cast<std::uint64_t>(length) + 2) / 3 * 4;
  const std::uint64_t lines = endLength ? (characters + 63) / 64 : 0;
  const std::uint64_t total = characters + lines * endLength;
  if (total + 1 > 0xFFFFFFFFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD needed = static_cast<DWORD>(total + 1);
  if (!text) {
    *count = needed;
    return TRUE;
  }
  if (*count < needed) {
    *count = needed;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  C* out = text;
  std::uint32_t onLine = 0;
  // Ends a line as soon as it holds 64 characters and starts counting again at 0, so a text that
  // fills its last line exactly gets no second line end below.
  auto put = [&](char c) {
    *out++ = static_cast<C>(c);
    if (endLength && ++onLine == 64) {
      for (const char* e = lineEnd; *e; ++e) *out++ = static_cast<C>(*e);
      onLine = 0;
    }
  };
  DWORD i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t group = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    put(kAlphabet[group >> 18]);
    put(kAlphabet[(group >> 12) & 63]);
    put(kAlphabet[(group >> 6) & 63]);
    put(kAlphabet[group & 63]);
  }
  // One or two bytes are left. A single byte 0x01 gives the group 0x010000, whose first two
  // sextets are 0 and 16, so the text is "AQ==".
  if (i < length) {
    const bool two = i + 1 < length;
    const std::uint32_t group = data[i] << 16 | (two ? data[i + 1] << 8 : 0);
    put(kAlphabet[group >> 18]);
    put(kAlphabet[(group >> 12) & 63]);
    put(two ? kAlphabet[(group >> 6) & 63] : '=');
    put('=');
  }
  if (endLength && onLine) {
    for (const char* e = lineEnd; *e; ++e) *out++ = static_cast<C>(*e);
  }
  *out = 0;
  *count = static_cast<DWORD>(total);
  return TRUE;
}

// Compares in the caller's character type. Narrowing a wide character first would let U+0141 pass
// for 'A' (0x41).
template <typename C>
int SextetOf(C c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

template <typename C>
bool IsSkipped(C c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Works in two passes: the first validates the whole text and counts, the second decodes. Thus
// malformed text fails before `data` or *size is touched, and a size query gives an exact answer.
// The line-ending flags have no effect here.
template <typename C>
BOOL StringToBinary(const C* text, DWORD length, DWORD flags, BYTE* data, DWORD* size,
                    DWORD* skipped, DWORD* usedFormat) {
  if (!text || !size || (flags & kFormatMask) != CRYPT_STRING_BASE64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::size_t count = length;
  if (count == 0) {
    while (text[count]) ++count;
  }
  std::uint64_t sextets = 0;
  std::uint32_t padding = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const C c = text[i];
    if (IsSkipped(c)) continue;
    if (c == '=') {
      // After the first '=' only more padding or skipped characters may follow.
      ++padding;
    } else if (padding || SextetOf(c) < 0) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    } else {
      ++sextets;
    }
  }
  const std::uint32_t rest = static_cast<std::uint32_t>(sextets % 4);
  // A remainder of 1 carries just 6 bits, too few for a byte. Padding may be left out, but when
  // present it must complete the group of four: "AQ" and "AQ==" are accepted, "AQ=" and "AAAA="
  // are not.
  if (rest == 1 || padding > 2 || (padding && (rest == 0 || rest + padding != 4))) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // A remainder of 2 sextets adds 1 byte and one of 3 adds 2, so "AQ==" gives 0 + 1 = 1.
  const std::uint64_t bytes = sextets / 4 * 3 + (rest ? rest - 1 : 0);
  if (bytes > 0xFFFFFFFFu) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (skipped) *skipped = 0;
  if (usedFormat) *usedFormat = CRYPT_STRING_BASE64;
  if (!data) {
    *size = static_cast<DWORD>(bytes);
    return TRUE;
  }
  if (*size < bytes) {
    *size = static_cast<DWORD>(bytes);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  BYTE* out = data;
  std::uint32_t group = 0;
  std::uint32_t held = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int value = SextetOf(text[i]);
    // The first pass has already refused foreign characters, so only padding and skipped
    // characters land here.
    if (value < 0) continue;
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++held == 4) {
      *out++ = static_cast<BYTE>(group >> 16);
      *out++ = static_cast<BYTE>(group >> 8);
      *out++ = static_cast<BYTE>(group);
      group = 0;
      held = 0;
    }
  }
  if (held >= 2) {
    // Moves the leftover sextets to where they would stand in a full group. For "AQ" the group is
    // 16, and shifted by 12 it is 0x010000, whose top byte is 0x01.
    group <<= 6 * (4 - held);
    *out++ = static_cast<BYTE>(group >> 16);
    if (held == 3) *out++ = static_cast<BYTE>(group >> 8);
  }
  // The group may still hold bits of decoded data, which could be a secret.
  OPENSSL_cleanse(&group, sizeof group);
  *size = static_cast<DWORD>(bytes);
  return TRUE;
}

}  // namespace

// Only builds the name; nothing is created or opened here, so the file may not exist.
std::string DataProtectionKeyPath() {
  const std::filesystem::path folder = ProductFolder(Folder::Config);
  if (folder.empty()) return {};
  return (folder / kKeyFileName).string();
}

}  // namespace pgr::sys

using namespace pgr::sys;

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // LMEM_FIXED is 0, so any bit other than LMEM_ZEROINIT is refused.
  if ((flags & ~LMEM_ZEROINIT) != LMEM_FIXED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A block of 0 bytes is still a distinct block, as on the system.
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                        : std::malloc(bytes ? bytes : 1);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

// Returns null always, so a caller can clear its pointer in the same statement.
HLOCAL LocalFree(HLOCAL block) {
  std::free(block);
  return nullptr;
}

BOOL CryptProtectData(const DATA_BLOB* in, const WCHAR* description, const DATA_BLOB* entropy,
                      void*, CRYPTPROTECT_PROMPTSTRUCT*, DWORD flags, DATA_BLOB* out) {
  // Cleared before any check, so a failed call leaves no stale pointer for the caller to free.
  if (out) *out = DATA_BLOB{0, nullptr};
  if (!ValidBlob(in) || !out || (entropy && !ValidBlob(entropy))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (flags & CRYPTPROTECT_LOCAL_MACHINE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::size_t descriptionUnits = 0;
  if (description) {
    while (description[descriptionUnits]) ++descriptionUnits;
  }
  const std::uint64_t descriptionBytes = static_cast<std::uint64_t>(descriptionUnits) * 2;
  // For 5 data bytes and a two-character description: 17 + 4 + 5 + 16 = 42. The sum is 64 bits
  // wide, so the limit test below sees the true size, which must fit the DWORD in cbData.
  const std::uint64_t total = kHeaderBytes + descriptionBytes + in->cbData + kTagBytes;
  if (total > 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  Key key;
  // The key functions have set the error number, so it is passed on unchanged.
  if (LoadKey(key, true) != KeyState::Read) return FALSE;

  auto* blob = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, total));
  if (!blob) return FALSE;
  blob[0] = kBlobVersion;
  // A fresh random nonce per blob: with one key for all of a user's data, a counter would
  // need shared state between processes, and 96 random bits do not repeat in practice.
  if (!FillRandom(blob + 1, kNonceBytes)) {
    LocalFree(blob);
    return FALSE;
  }
  KxStoreLe32(blob + 1 + kNonceBytes, static_cast<std::uint32_t>(descriptionBytes));
  BYTE* at = blob + kHeaderBytes;
  for (std::size_t i = 0; i < descriptionUnits; ++i) {
    *at++ = static_cast<BYTE>(description[i]);
    *at++ = static_cast<BYTE>(description[i] >> 8);
  }
  // GCM output is as long as its input, so the encrypted bytes end exactly where the tag begins.
  BYTE* sealed = at;
  BYTE* tag = blob + total - kTagBytes;

  CipherContext cipher;
  EVP_CIPHER_CTX* ctx = cipher.get();
  int finalBytes = 0;
  // The order is fixed: choose the cipher, set the nonce length, then give key and nonce, then the
  // authenticated-only bytes, then the data. The tag can be fetched only after the final call,
  // which writes no bytes in GCM.
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.bytes, blob + 1) == 1 &&
      AddAssociatedData(ctx, true, blob, descriptionBytes, entropy) &&
      Update(ctx, true, sealed, in->pbData, in->cbData) &&
      EVP_EncryptFinal_ex(ctx, sealed + in->cbData, &finalBytes) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) == 1;
  if (!ok) {
    FreeWiped(blob, total);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // The block passes to the caller here, who frees it with LocalFree.
  out->cbData = static_cast<DWORD>(total);
  out->pbData = blob;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptUnprotectData(const DATA_BLOB* in, WCHAR** description, const DATA_BLOB* entropy,
                        void*, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* out) {
  if (out) *out = DATA_BLOB{0, nullptr};
  if (description) *description = nullptr;
  if (!ValidBlob(in) || !out || (entropy && !ValidBlob(entropy))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BYTE* blob = in->pbData;
  const std::size_t total = in->cbData;
  // The size test comes first: it keeps blob[0] from being read in an empty blob and the
  // subtractions below from wrapping around. The smallest valid blob is 17 + 16 = 33 bytes.
  if (total < kHeaderBytes + kTagBytes || blob[0] != kBlobVersion) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const std::size_t descriptionBytes = KxLoadLe32(blob + 1 + kNonceBytes);
  // The length comes from the blob and is not yet authenticated, so it is bounded before any
  // pointer is built from it. An odd length cannot be UTF-16.
  if (descriptionBytes % 2 || descriptionBytes > total - kHeaderBytes - kTagBytes) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // A 42-byte blob with 4 description bytes leaves 42 - 17 - 16 - 4 = 5 bytes of data, starting at
  // offset 21.
  const std::size_t plainBytes = total - kHeaderBytes - kTagBytes - descriptionBytes;
  const BYTE* sealed = blob + kHeaderBytes + descriptionBytes;

  Key key;
  const KeyState state = LoadKey(key, false);
  if (state == KeyState::Missing) {
    // Without a key of ours, nothing can be ours.
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (state == KeyState::Failed) return FALSE;

  auto* plain = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, plainBytes));
  if (!plain) return FALSE;
  CipherContext cipher;
  EVP_CIPHER_CTX* ctx = cipher.get();
  if (!ctx || EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.bytes, blob + 1) != 1) {
    FreeWiped(plain, plainBytes);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Copied because the control call takes a non-const pointer and the blob is const.
  BYTE tag[kTagBytes];
  std::memcpy(tag, blob + total - kTagBytes, kTagBytes);
  int finalBytes = 0;
  // Update writes plain bytes before anything is verified. Only the final call compares the tag,
  // so `plain` must not be used until the whole chain has succeeded.
  const bool ok = AddAssociatedData(ctx, false, blob, descriptionBytes, entropy) &&
                  Update(ctx, false, plain, sealed, plainBytes) &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
                  EVP_DecryptFinal_ex(ctx, plain + plainBytes, &finalBytes) == 1;
  if (!ok) {
    // The decrypted bytes of a blob that failed its check are never handed out.
    FreeWiped(plain, plainBytes);
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // Read only now, after the tag has vouched for the description, which is stored unencrypted.
  if (description) {
    const std::size_t units = descriptionBytes / 2;
    auto* text = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, (units + 1) * sizeof(WCHAR)));
    // LocalAlloc has set the error. The data is dropped as well, so the caller gets either
    // everything asked for or nothing.
    if (!text) {
      FreeWiped(plain, plainBytes);
      return FALSE;
    }
    const BYTE* at = blob + kHeaderBytes;
    for (std::size_t i = 0; i < units; ++i) {
      // Joined byte by byte because the text starts at the odd offset 17, where a WCHAR may not be
      // aligned, and because the stored order is little-endian on any host.
      text[i] = static_cast<WCHAR>(at[2 * i] | at[2 * i + 1] << 8);
    }
    text[units] = 0;
    *description = text;
  }
  out->cbData = static_cast<DWORD>(plainBytes);
  out->pbData = plain;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptBinaryToStringA(const BYTE* data, DWORD length, DWORD flags, char* text, DWORD* count) {
  return BinaryToString(data, length, flags, text, count);
}

BOOL CryptBinaryToStringW(const BYTE* data, DWORD length, DWORD flags, WCHAR* text,
                          DWORD* count) {
  return BinaryToString(data, length, flags, text, count);
}

BOOL CryptStringToBinaryA(const char* text, DWORD length, DWORD flags, BYTE* data, DWORD* size,
                          DWORD* skipped, DWORD* usedFormat) {
  return StringToBinary(text, length, flags, data, size, skipped, usedFormat);
}

BOOL CryptStringToBinaryW(const WCHAR* text, DWORD length, DWORD flags, BYTE* data,
                          DWORD* size, DWORD* skipped, DWORD* usedFormat) {
  return StringToBinary(text, length, flags, data, size, skipped, usedFormat);
}
