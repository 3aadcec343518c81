// SHA-1 (FIPS 180-4), its whole blocks compressed through OpenSSL like SHA-256's, into the
// descriptor's own state (five words in machine order).

#include <openssl/sha.h>

#include <cstddef>
#include <cstring>

#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/crypto/qel_prng.h"

namespace {

constexpr DWORD kStateBytes = 5 * sizeof(std::uint32_t);
static_assert(offsetof(SHA_CTX, h4) - offsetof(SHA_CTX, h0) == 4 * sizeof(std::uint32_t),
              "OpenSSL's SHA-1 state is five consecutive words");

BYTE* StateOf(SHA_CTX* ctx) { return reinterpret_cast<BYTE*>(&ctx->h0); }

// Deprecated in OpenSSL in favour of EVP, which cannot resume from a state we hold.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void Sha1Init(void* state) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  std::memcpy(state, StateOf(&ctx), kStateBytes);
  QelWipe(&ctx, sizeof ctx);
}

// Whole blocks into a context with nothing buffered go straight to the block function.
void Sha1Blocks(void* state, const BYTE* data, DWORD count) {
  if (count == 0) return;
  SHA_CTX ctx;
  std::memset(&ctx, 0, sizeof ctx);
  std::memcpy(StateOf(&ctx), state, kStateBytes);
  SHA1_Update(&ctx, data, std::size_t(count) * SHA_CBLOCK);
  std::memcpy(state, StateOf(&ctx), kStateBytes);
  QelWipe(&ctx, sizeof ctx);
}

#pragma GCC diagnostic pop

void Sha1Output(const void* state, BYTE* digest) {
  std::uint32_t h[5];
  std::memcpy(h, state, sizeof h);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = BYTE(h[i] >> 24);
    digest[4 * i + 1] = BYTE(h[i] >> 16);
    digest[4 * i + 2] = BYTE(h[i] >> 8);
    digest[4 * i + 3] = BYTE(h[i]);
  }
}

constexpr BYTE kSha1Oid[] = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};

}  // namespace

const QelHashAlg QelHashSha1 = {
    {20, 64, 1, 0}, QelHashPadded, QelHash,    QelHmacFinal,   QelHmacSetKeyDigestLength,
    kSha1Oid,       QelHashStream, Sha1Init,   QelHashPadMd64, Sha1Blocks,
    Sha1Output};
