// Protection of key buffers by a one-letter mode.
//
// Memory modes encrypt a buffer in place, in whole 16-byte blocks, so the protected form is
// exactly as long as the (rounded) plain form and can be turned back in place. Their keys:
//   "A", "C"  a random key of this process, never stored;
//   "I", "K"  a key of the user's kernel keyring, so the user's other processes can
//             unprotect while the user is logged in;
//   "L"       a second keyring key of the same kind for buffers handed between processes.
// Where the keyring cannot be used (a sandbox that forbids its calls), the two shared keys
// are kept in 0600 files of the user's run-time folder instead.
// Data modes ("Q", "S") go through the data protection of the current user; "T" asks for
// data of the whole machine, which the data protection does not offer, hence 618.
//
// A protected buffer of the data modes: a 32-bit little-endian blob length, then the blob.

#include <errno.h>
#include <fcntl.h>
#include <linux/keyctl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "lib/base/kx_wire_le.h"
#include "lib/base/os_heap.h"
#include "lib/base/os_sysinfo.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_keymat.h"
#include "lib/qel/qel_testing.h"
#include "platform/sys/dpapi.h"
#include "platform/sys/error.h"
#include "platform/sys/folders.h"

namespace {

constexpr WORD kFailed = 611;
constexpr WORD kMissing = 613;
constexpr WORD kNoSecureMemory = 615;
constexpr WORD kNotSupported = 618;
constexpr WORD kStoredLength = 644;
constexpr WORD kTooLong = 660;
constexpr WORD kBlobTooLong = 670;

constexpr DWORD kMaxPlain = 0x7FFFFFE0;
constexpr DWORD kMaxBlob = 0x7FFFFFDC;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kBlock = 16;

enum class Mode { None, ThisProcess, SameLogon, CrossProcess, UserData, MachineData };

Mode ModeOf(char letter) {
  switch (letter) {
    case 'A':
    case 'C':
      return Mode::ThisProcess;
    case 'I':
    case 'K':
      return Mode::SameLogon;
    case 'L':
      return Mode::CrossProcess;
    case 'Q':
    case 'S':
      return Mode::UserData;
    case 'T':
      return Mode::MachineData;
    default:
      return Mode::None;
  }
}

bool SystemSupported() {
  if (OsSysInfo.version == 0) OsVersionInit();
  return OsSysInfo.nineX == 0 && OsSysInfo.version >= 0x0500;
}

// ---- keys of the memory modes --------------------------------------------------------

long KeyCtl(int operation, unsigned long a, unsigned long b, unsigned long c,
            unsigned long d) {
  return syscall(SYS_keyctl, operation, a, b, c, d);
}

// 1: key read; 0: no such key yet; -1: the keyring cannot be used.
int ReadKeyringKey(const char* name, BYTE* key) {
  const long id = KeyCtl(KEYCTL_SEARCH, static_cast<unsigned long>(KEY_SPEC_USER_KEYRING),
                         reinterpret_cast<unsigned long>("user"),
                         reinterpret_cast<unsigned long>(name), 0);
  if (id < 0) return errno == ENOKEY || errno == EKEYEXPIRED || errno == EKEYREVOKED ? 0 : -1;
  BYTE copy[kKeyBytes * 2];
  const long got = KeyCtl(KEYCTL_READ, static_cast<unsigned long>(id),
                          reinterpret_cast<unsigned long>(copy), sizeof copy, 0);
  const bool ok = got == static_cast<long>(kKeyBytes);
  if (ok) std::memcpy(key, copy, kKeyBytes);
  QelWipe(copy, sizeof copy);
  return ok ? 1 : -1;
}

bool KeyringKey(const char* name, BYTE* key) {
  int found = ReadKeyringKey(name, key);
  if (found != 0) return found > 0;
  BYTE fresh[kKeyBytes];
  bool ok = RAND_priv_bytes(fresh, sizeof fresh) == 1;
  if (ok) {
    const long id = syscall(SYS_add_key, "user", name, fresh, sizeof fresh,
                            KEY_SPEC_USER_KEYRING);
    ok = id >= 0;
    if (ok) {
      // The user's other processes read it; nobody else sees it.
      // Kernel permission bits: possessor all; user view, read, search.
      const unsigned long perm = 0x3F000000ul | 0x00010000ul | 0x00020000ul | 0x00080000ul;
      KeyCtl(KEYCTL_SETPERM, static_cast<unsigned long>(id), perm, 0, 0);
    }
  }
  QelWipe(fresh, sizeof fresh);
  // Two processes that both found no key each add one and the later replaces the earlier;
  // reading back takes whichever stands, which narrows the window to that first moment.
  return ok && ReadKeyringKey(name, key) > 0;
}

bool ReadKeyFile(const std::string& path, BYTE* key) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  BYTE copy[kKeyBytes + 1];
  bool ok = fstat(fd, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
  ok = ok && read(fd, copy, sizeof copy) == static_cast<ssize_t>(kKeyBytes);
  close(fd);
  if (ok) std::memcpy(key, copy, kKeyBytes);
  QelWipe(copy, sizeof copy);
  return ok;
}

bool FileKey(const char* name, BYTE* key) {
  const std::filesystem::path folder = pgr::sys::ProductFolder(pgr::sys::Folder::Runtime);
  if (folder.empty()) return false;
  const std::string path = (folder / (std::string(name) + ".key")).string();
  if (ReadKeyFile(path, key)) return true;
  // Written whole under a private name and then linked in place: a reader never sees a
  // partial key, and of two writers the first link wins.
  const std::string temp = path + "." + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  BYTE fresh[kKeyBytes];
  bool ok = RAND_priv_bytes(fresh, sizeof fresh) == 1 &&
            write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh);
  close(fd);
  QelWipe(fresh, sizeof fresh);
  if (ok) link(temp.c_str(), path.c_str());
  unlink(temp.c_str());
  return ReadKeyFile(path, key);
}

struct KeySlot {
  std::mutex lock;
  BYTE* key = nullptr;  // secure heap, kept for the process's life once made
};

KeySlot g_keySlots[3];

// The key of a memory mode into `key`; false when it cannot be had.
bool ModeKey(Mode mode, BYTE* key) {
  KeySlot* slots = g_keySlots;
  KeySlot& slot = slots[mode == Mode::ThisProcess ? 0 : mode == Mode::SameLogon ? 1 : 2];
  std::lock_guard<std::mutex> hold(slot.lock);
  if (!slot.key) {
    BYTE* made = static_cast<BYTE*>(OsHeapAllocSecure(kKeyBytes));
    if (!made) return false;
    bool ok = false;
    if (mode == Mode::ThisProcess) {
      ok = RAND_priv_bytes(made, kKeyBytes) == 1;
    } else {
      const char* name = mode == Mode::SameLogon ? "pelgar-memory-logon" : "pelgar-memory-shared";
      ok = KeyringKey(name, made) || FileKey(name, made);
    }
    if (!ok) {
      OsHeapFree(made);
      return false;
    }
    slot.key = made;
  }
  std::memcpy(key, slot.key, kKeyBytes);
  return true;
}

// In place over `length` bytes (a multiple of 16). The chaining value is fixed: the
// protected form must be exactly as long as the plain one, so there is no room for a
// fresh one, and equal buffers under one key give equal protected buffers.
bool MemoryCrypt(Mode mode, BYTE* data, std::size_t length, bool encrypt) {
  BYTE key[kKeyBytes];
  if (!ModeKey(mode, key)) return false;
  static const BYTE kIv[kBlock] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, kIv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  QelWipe(key, sizeof key);
  std::size_t done = 0;
  while (ok && done < length) {
    const int chunk = static_cast<int>(std::min<std::size_t>(length - done, 1u << 30));
    int out = 0;
    ok = EVP_CipherUpdate(ctx, data + done, &out, data + done, chunk) == 1 && out == chunk;
    done += static_cast<std::size_t>(chunk);
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

void ReleaseSystemBlob(DATA_BLOB& blob) {
  if (blob.pbData) {
    QelWipe(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
  blob.pbData = nullptr;
  blob.cbData = 0;
}

WORD ProtectData(Mode mode, const void* data, DWORD length, BYTE** result, DWORD* resultLength) {
  DATA_BLOB in{length, static_cast<BYTE*>(const_cast<void*>(data))};
  DATA_BLOB out{0, nullptr};
  DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;
  if (mode == Mode::MachineData) flags |= CRYPTPROTECT_LOCAL_MACHINE;
  if (!CryptProtectData(&in, u"", nullptr, nullptr, nullptr, flags, &out)) {
    return GetLastError() == ERROR_NOT_SUPPORTED ? kNotSupported : kFailed;
  }
  WORD code = 0;
  BYTE* block = nullptr;
  if (out.cbData > kMaxBlob) {
    code = kBlobTooLong;
  } else if (out.cbData < length) {
    code = kFailed;
  } else if (!(block = static_cast<BYTE*>(OsHeapAllocSecure(4u + out.cbData)))) {
    code = kNoSecureMemory;
  } else {
    KxStoreLe32(block, out.cbData);
    std::memcpy(block + 4, out.pbData, out.cbData);
    *result = block;
    *resultLength = 4 + out.cbData;
  }
  ReleaseSystemBlob(out);
  return code;
}

WORD UnprotectData(BYTE* buffer, DWORD length, DWORD* resultLength) {
  if (length <= 4) return kMissing;
  const DWORD blobLength = KxLoadLe32(buffer);
  if (blobLength > length - 4) return kStoredLength;
  DATA_BLOB in{blobLength, buffer + 4};
  DATA_BLOB out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return kFailed;
  }
  WORD code = 0;
  if (out.cbData > length) {
    code = kFailed;
  } else {
    std::memcpy(buffer, out.pbData, out.cbData);
    QelWipe(buffer + out.cbData, length - out.cbData);
    *resultLength = out.cbData;
  }
  ReleaseSystemBlob(out);
  return code;
}

}  // namespace

WORD QelProtectMemory(char letter, const void* data, DWORD length, BYTE** protectedData,
                      DWORD* protectedLength) {
  if (protectedData) *protectedData = nullptr;
  if (protectedLength) *protectedLength = 0;
  if (!SystemSupported()) return kNotSupported;
  if (!protectedData || !protectedLength || !data || length == 0) return kMissing;
  if (length > kMaxPlain) return kTooLong;
  const Mode mode = ModeOf(letter);
  if (mode == Mode::None) return kNotSupported;
  if (mode == Mode::UserData || mode == Mode::MachineData) {
    return ProtectData(mode, data, length, protectedData, protectedLength);
  }
  const DWORD rounded = (length + 31) & ~31u;
  BYTE* block = static_cast<BYTE*>(OsHeapAllocSecure(rounded));
  if (!block) return kNoSecureMemory;
  std::memcpy(block, data, length);
  if (!MemoryCrypt(mode, block, rounded, true)) {
    QelWipe(block, rounded);
    OsHeapFree(block);
    return kFailed;
  }
  *protectedData = block;
  *protectedLength = rounded;
  return 0;
}

WORD QelUnprotectMemory(char letter, BYTE* buffer, DWORD length, DWORD* resultLength) {
  WORD code = 0;
  const Mode mode = ModeOf(letter);
  if (resultLength) *resultLength = 0;
  if (!SystemSupported()) {
    code = kNotSupported;
  } else if (!resultLength || !buffer || length == 0) {
    code = kMissing;
  } else if (mode == Mode::None) {
    code = kNotSupported;
  } else if (mode == Mode::UserData || mode == Mode::MachineData) {
    code = UnprotectData(buffer, length, resultLength);
  } else {
    const DWORD rounded = length & ~static_cast<DWORD>(kBlock - 1);
    if (rounded == 0 || !MemoryCrypt(mode, buffer, rounded, false)) {
      code = kFailed;
    } else {
      QelWipe(buffer + rounded, length - rounded);
      *resultLength = rounded;
    }
  }
  if (code != 0) {
    if (buffer) QelWipe(buffer, length);
    if (resultLength) *resultLength = 0;
  }
  return code;
}

void QelProtectForgetKeysForTest() {
  for (KeySlot& slot : g_keySlots) {
    std::lock_guard<std::mutex> hold(slot.lock);
    if (slot.key) OsHeapFree(slot.key);
    slot.key = nullptr;
  }
}
