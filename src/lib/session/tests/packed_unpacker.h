#pragma once
// The Host's side of the packed logins for the tests: a packer of its own, primed the way
// the Host primes it, that unpacks what the Guest packed.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/InteropConstants.h"
#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/session/packed_login.h"

namespace pgr::session_test {

// The Host's side: its own packer and work state, primed by unpacking the priming block's
// packed form, then the login's packed bytes unpacked. Empty when the bytes do not unpack.
class HostUnpacker {
 public:
  HostUnpacker() : block_((KxPackBufferSize(kPackedLoginRoom) + 7) / 8) {
    context_ = KxPackInit(block_.data(), kPackedLoginRoom, nullptr, nullptr, nullptr);
    KxCompressInitState(&state_);
    // The primer's packed form, made by a packer of its own.
    std::vector<std::uint64_t> other((KxPackBufferSize(kPackedLoginRoom) + 7) / 8);
    KxPackContext* sender = KxPackInit(other.data(), kPackedLoginRoom, nullptr, nullptr, nullptr);
    KxCompressState senderState;
    KxCompressInitState(&senderState);
    std::uint8_t packed[400];
    std::uint16_t packedLength = 0;
    EXPECT_TRUE(KxPack(sender, &senderState, kKxPackAdaptive32, packed, &packedLength, sizeof packed,
                       pgr::interop::kPackedLoginPrimerText,
                       static_cast<std::uint16_t>(pgr::interop::kPackedLoginPrimerBytes)));
    KxPackClose(sender);
    std::uint8_t primer[400];
    std::uint16_t primerLength = 0;
    EXPECT_TRUE(KxUnpack(context_, &state_, kKxPackAdaptive32, primer, &primerLength, sizeof primer,
                         packed, packedLength));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(primer), primerLength),
              std::string(pgr::interop::kPackedLoginPrimerText));
  }
  ~HostUnpacker() { KxPackClose(context_); }

  std::vector<std::uint8_t> Unpack(const std::uint8_t* packed, std::size_t length) {
    std::vector<std::uint8_t> out(1000);
    std::uint16_t n = 0;
    if (!KxUnpack(context_, &state_, kKxPackAdaptive32, out.data(), &n,
                  static_cast<std::uint16_t>(out.size()), packed, static_cast<std::uint16_t>(length)))
      return {};
    out.resize(n);
    return out;
  }

 private:
  std::vector<std::uint64_t> block_;
  KxPackContext* context_ = nullptr;
  KxCompressState state_;
};

}  // namespace pgr::session_test
