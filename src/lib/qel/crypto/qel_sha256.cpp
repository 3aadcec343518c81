// SHA-256 (FIPS 180-4). Whole blocks compress through OpenSSL's block function, which
// uses the processor's SHA instructions where there are any; the descriptor keeps its own
// state layout (eight words in machine order at any offset of a caller's buffer), so
// prepared HMAC states still live in caller memory.

#include <openssl/sha.h>

#include <cstring>

#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/crypto/qel_prng.h"

namespace {

constexpr DWORD kStateBytes = 8 * sizeof(std::uint32_t);
static_assert(sizeof(SHA256_CTX::h) == kStateBytes, "OpenSSL's SHA-256 state is eight words");

// OpenSSL marks its low-level digest calls deprecated in favour of EVP, which has no way to
// resume from a state we hold; these two calls are the only ones we make.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void Sha256Init(void* state) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  std::memcpy(state, ctx.h, kStateBytes);
  QelWipe(&ctx, sizeof ctx);
}

// An update of whole blocks into a context with nothing buffered goes straight to the block
// function: the bit count it also keeps is ours to keep, not OpenSSL's.
void Sha256Blocks(void* state, const BYTE* data, DWORD count) {
  if (count == 0) return;
  SHA256_CTX ctx;
  std::memset(&ctx, 0, sizeof ctx);
  std::memcpy(ctx.h, state, kStateBytes);
  SHA256_Update(&ctx, data, std::size_t(count) * SHA256_CBLOCK);
  std::memcpy(state, ctx.h, kStateBytes);
  QelWipe(&ctx, sizeof ctx);
}

#pragma GCC diagnostic pop

void Sha256Output(const void* state, BYTE* digest) {
  std::uint32_t h[8];
  std::memcpy(h, state, sizeof h);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = BYTE(h[i] >> 24);
    digest[4 * i + 1] = BYTE(h[i] >> 16);
    digest[4 * i + 2] = BYTE(h[i] >> 8);
    digest[4 * i + 3] = BYTE(h[i]);
  }
}

constexpr BYTE kSha256Oid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

}  // namespace

DWORD QelHashPadMd64(BYTE* buffer, DWORD total, DWORD tail) {
  const DWORD padLength = 72 - ((total + 8) % 64);
  BYTE* p = buffer + tail;
  p[0] = 0x80;
  std::memset(p + 1, 0, padLength - 9);
  const std::uint64_t bits = std::uint64_t(total) * 8;
  for (int i = 0; i < 8; ++i) p[padLength - 1 - i] = BYTE(bits >> (8 * i));
  return padLength;
}

const QelHashAlg QelHashSha256 = {
    {32, 64, 1, 0}, QelHashPadded, QelHash,      QelHmacFinal,   QelHmacSetKeyDigestLength,
    kSha256Oid,     QelHashStream, Sha256Init,   QelHashPadMd64, Sha256Blocks,
    Sha256Output};

const QelHashAlg QelHashSha256Key64 = {
    {32, 64, 1, 0}, QelHashPadded, QelHash,      QelHmacFinal,   QelHmacSetKeyBlockLength,
    kSha256Oid,     QelHashStream, Sha256Init,   QelHashPadMd64, Sha256Blocks,
    Sha256Output};
