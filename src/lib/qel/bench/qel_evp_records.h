// OpenSSL's EVP doing a record suite's bare cipher and MAC work, the yardstick the stream
// benchmarks (in process and between two processes) set our records beside. No benchmark
// framework here, so that plain programs can use it too.

#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/sys/types.h"

namespace qel_bench {

// EVP's share of one suite's record work: AES-CBC and HMAC, both ends, one record at a time.
class EvpRecords {
 public:
  EvpRecords(const EvpRecords&) = delete;
  EvpRecords& operator=(const EvpRecords&) = delete;
  EvpRecords(const EVP_CIPHER* cipher, const char* digest, std::size_t digestBytes)
      : digestBytes_(digestBytes) {
    BYTE key[32], iv[16];
    RAND_bytes(key, sizeof key);
    RAND_bytes(iv, sizeof iv);
    enc_ = EVP_CIPHER_CTX_new();
    dec_ = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(enc_, cipher, nullptr, key, iv);
    EVP_DecryptInit_ex(dec_, cipher, nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(enc_, 0);
    EVP_CIPHER_CTX_set_padding(dec_, 0);
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    macCtx_ = EVP_MAC_CTX_new(mac_);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    EVP_MAC_init(macCtx_, key, sizeof key, params);
  }
  ~EvpRecords() {
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
    EVP_MAC_CTX_free(macCtx_);
    EVP_MAC_free(mac_);
  }

  // `payload` bytes at a time into records of `recordBytes` (whole cipher blocks), sealed and
  // opened; false when a MAC did not match. The time each end's half took adds up in
  // SendSeconds and ReceiveSeconds.
  bool Run(const BYTE* data, std::size_t length, std::size_t payload, std::size_t recordBytes) {
    using Clock = std::chrono::steady_clock;
    if (buffer_.size() < recordBytes) buffer_.resize(recordBytes);
    bool same = true;
    for (std::size_t at = 0; at < length; at += payload) {
      const auto t0 = Clock::now();
      const std::size_t n = std::min(payload, length - at);
      const std::size_t bytes = std::min(recordBytes, (n + digestBytes_ + 8 + 31) & ~std::size_t{31});
      std::memcpy(buffer_.data() + 8, data + at, std::min(n, bytes - 8));
      // The MAC covers the whole record with its own field holding the sequence number.
      BYTE* field = buffer_.data() + bytes - digestBytes_;
      BYTE tag[64], check[64];
      std::memset(field, int(++sequence_), digestBytes_);
      Mac(buffer_.data(), bytes, tag);
      std::memcpy(field, tag, digestBytes_);
      int out = 0;
      EVP_EncryptUpdate(enc_, buffer_.data(), &out, buffer_.data(), static_cast<int>(bytes));
      const auto t1 = Clock::now();
      EVP_DecryptUpdate(dec_, buffer_.data(), &out, buffer_.data(), static_cast<int>(bytes));
      std::memcpy(tag, field, digestBytes_);
      std::memset(field, int(sequence_), digestBytes_);
      Mac(buffer_.data(), bytes, check);
      same = same && std::memcmp(check, tag, digestBytes_) == 0;
      const auto t2 = Clock::now();
      sendTime_ += t1 - t0;
      receiveTime_ += t2 - t1;
    }
    return same;
  }
  void ResetTimes() { sendTime_ = receiveTime_ = {}; }
  double SendSeconds() const { return std::chrono::duration<double>(sendTime_).count(); }
  double ReceiveSeconds() const { return std::chrono::duration<double>(receiveTime_).count(); }

 private:
  void Mac(const BYTE* data, std::size_t length, BYTE* out) {
    std::size_t outLength = 0;
    EVP_MAC_init(macCtx_, nullptr, 0, nullptr);
    EVP_MAC_update(macCtx_, data, length);
    EVP_MAC_final(macCtx_, out, &outLength, 64);
  }

  std::size_t digestBytes_;
  BYTE sequence_ = 0;
  std::chrono::steady_clock::duration sendTime_{}, receiveTime_{};
  EVP_CIPHER_CTX* enc_ = nullptr;
  EVP_CIPHER_CTX* dec_ = nullptr;
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* macCtx_ = nullptr;
  std::vector<BYTE> buffer_;
};

}  // namespace qel_bench
