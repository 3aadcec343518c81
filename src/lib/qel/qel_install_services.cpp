// The routines the installation secret (in the base library, which cannot link this one)
// borrows from the key exchange: random bytes, HMAC-SHA-256, and the share split and join,
// which are the sealed key store under the secret's two tags as seed words.

#include <cstring>

#include "lib/base/kx_install_id.h"
#include "lib/base/os_heap.h"
#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_keystore.h"

void QelProvideInstallServices();

namespace {

bool RandomBytes(void* buffer, DWORD length) { return PrngGetBytes(buffer, length); }

bool HmacKey(BYTE* context) { return HmacSetKey(&KxSha256Algorithm, context); }

void HmacDone(BYTE* context, BYTE* data, DWORD length) {
  HmacFinal(&KxSha256Algorithm, context, data, length);
}

bool Split3(const void* secret, DWORD length, DWORD maxLength, WCHAR** texts, WORD tag1,
            WORD tag2, char letter) {
  return QelKeyStoreSeal(secret, length, maxLength, texts, tag1, tag2, letter);
}

// A stored share comes back with '0' letters (zero bytes) after its content, and the
// bound form sizes its store from the first text's length. The true length is the
// shortest text length of the store's shape that still holds every letter before the
// zeros: the shape steps by 2 units (over 100 letters), and a share ends in its random
// 32-byte trailer, so its own last letters are never a run that long of '0'.
std::size_t ContentLength(const WCHAR* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  std::size_t used = length;
  while (used > 0 && text[used - 1] == u'0') --used;
  for (DWORD m = 1; m <= 0xFFFF; ++m) {
    const std::size_t shape = QelKeyStoreTextChars(m) - 1;
    if (shape >= used) return shape < length ? shape : length;
  }
  return length;
}

bool Join2(void* result, DWORD* length, DWORD maxLength, const WCHAR* textA,
           const WCHAR* textB, WORD tag1, WORD tag2, char letter) {
  if (!length) return false;
  const DWORD room = *length;
  *length = 0;
  if (!result || !textA || !textB || maxLength > kQelKeyStoreMaxCapacity) return false;
  const std::size_t lengthA = ContentLength(textA);
  auto* copy = static_cast<WCHAR*>(OsHeapAllocSecure((lengthA + 1) * sizeof(WCHAR)));
  auto* plain = static_cast<BYTE*>(OsHeapAllocSecure(maxLength + 1));
  bool ok = copy && plain;
  DWORD opened = 0;
  if (ok) {
    std::memcpy(copy, textA, lengthA * sizeof(WCHAR));
    copy[lengthA] = 0;
    ok = QelKeyStoreOpen(plain, &opened, maxLength, copy, textB, tag1, tag2, letter) &&
         opened <= room;
  }
  if (ok) {
    std::memcpy(result, plain, opened);
    *length = opened;
  }
  if (copy) {
    QelWipe(copy, (lengthA + 1) * sizeof(WCHAR));
    OsHeapFree(copy);
  }
  if (plain) {
    QelWipe(plain, maxLength + 1);
    OsHeapFree(plain);
  }
  return ok;
}

const KxInstallServices kServices = {RandomBytes, HmacKey, HmacDone, Split3, Join2};

}  // namespace

void QelProvideInstallServices() { KxInstallSetServices(&kServices); }
