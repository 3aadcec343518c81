// The Windows logon client's reader of the Host's NTLM challenge, and the answer built on
// what it read, on any input. What must hold whatever the bytes:
// - the reader either refuses the message whole or gives fields that lie inside it, with
//   target information that is empty or closed by its end pair;
// - the logon's second step agrees with the reader: an accepted challenge gives a complete
//   context and an AUTHENTICATE message, a refused one the invalid-token code with no
//   output and no handles left.
//
// Input: with byte 0 bit 0 clear, the input is the message as it is. Set, the rest describes a
// challenge that is then built (so that random bytes reach the attribute pairs and the
// answer): flags, server challenge, target name and pairs, with byte 0's other bits
// dropping the Unicode flag (bit 1), giving the pairs any size (bit 2), leaving out the
// end pair (bit 3), adding bytes behind it (bit 4), overwriting one header byte (bit 5)
// and cutting the message (bit 6).

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/kx_wire_le.h"
#include "lib/session/ntlm_client.h"
#include "lib/session/windows_logon.h"

namespace {

class Source {
 public:
  Source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Word() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::vector<std::uint8_t> Build(std::uint8_t mode, Source& source) {
  std::vector<std::uint8_t> message(56, 0);
  std::memcpy(message.data(), "NTLMSSP", 8);
  message[8] = 2;
  std::uint32_t flags = source.Word();
  if ((mode & 2) == 0) flags |= kNtlmFlagUnicode;
  KxStoreLe32(message.data() + 20, flags);
  for (int i = 0; i < 8; ++i) message[24 + i] = source.Byte();
  message[55] = 15;
  std::vector<std::uint8_t> name(source.Byte() % 40);
  for (auto& b : name) b = source.Byte();
  std::vector<std::uint8_t> info;
  for (int pairs = source.Byte() % 8; pairs > 0; --pairs) {
    const std::uint16_t id = static_cast<std::uint16_t>(source.Byte() % 10);
    std::size_t size = id == kNtlmAvTimestamp ? 8 : id == kNtlmAvFlags ? 4 : source.Byte() % 24;
    if (id == kNtlmAvEol) size = 0;
    if ((mode & 4) != 0) size = source.Byte();
    info.push_back(static_cast<std::uint8_t>(id));
    info.push_back(0);
    info.push_back(static_cast<std::uint8_t>(size));
    info.push_back(0);
    for (std::size_t i = 0; i < size; ++i) info.push_back(source.Byte());
  }
  if ((mode & 8) == 0) info.insert(info.end(), 4, 0);
  if ((mode & 16) != 0) info.insert(info.end(), 1 + source.Byte() % 4, source.Byte());
  KxStoreLe16(message.data() + 12, name.size());
  KxStoreLe16(message.data() + 14, name.size());
  KxStoreLe32(message.data() + 16, message.size());
  message.insert(message.end(), name.begin(), name.end());
  KxStoreLe16(message.data() + 40, info.size());
  KxStoreLe16(message.data() + 42, info.size());
  KxStoreLe32(message.data() + 44, message.size());
  message.insert(message.end(), info.begin(), info.end());
  if ((mode & 32) != 0) message[source.Byte() % 56] = source.Byte();
  if ((mode & 64) != 0) message.resize(source.Byte() % (message.size() + 1));
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> message;
  if (size > 0 && (data[0] & 1) != 0) {
    Source source(data + 1, size - 1);
    message = Build(data[0], source);
  } else if (size > 0) {
    message.assign(data, data + size);
  }

  NtlmChallenge challenge;
  const NtlmReadStatus status = NtlmReadChallenge(message.data(), message.size(), challenge);
  if (status == NtlmReadStatus::kOk) {
    FUZZ_CHECK(challenge.targetName.size() <= message.size());
    FUZZ_CHECK(challenge.targetInfo.size() <= message.size());
    FUZZ_CHECK((challenge.flags & kNtlmFlagUnicode) != 0);
    const auto& info = challenge.targetInfo;
    FUZZ_CHECK(info.empty() ||
               (info.size() >= 4 && info[info.size() - 4] == 0 && info[info.size() - 3] == 0 &&
                info[info.size() - 2] == 0 && info[info.size() - 1] == 0));
  } else {
    FUZZ_CHECK(challenge.targetName.empty() && challenge.targetInfo.empty());
  }

  KxWindowsLogon logon;
  std::uint8_t out[4096];
  std::uint32_t length = sizeof out;
  bool done = true;
  FUZZ_CHECK(logon.Logon(u"user", u"password", u"DOMAIN", out, &length, &done, false) ==
             kSecIContinueNeeded);
  length = sizeof out;
  const std::uint32_t result =
      logon.LogonNext(message.empty() ? nullptr : message.data(),
                      static_cast<std::uint32_t>(message.size()), out, &length, &done);
  if (status == NtlmReadStatus::kOk) {
    // The answer is larger than the output only for target information near 64 KiB.
    if (result == kSecOk) {
      FUZZ_CHECK(done && logon.HasContext());
      FUZZ_CHECK(length >= kNtlmAuthenticateHeaderSize && std::memcmp(out, "NTLMSSP", 8) == 0);
      FUZZ_CHECK(out[8] == 3);
    } else {
      FUZZ_CHECK(result == kSecEBufferTooSmall || result == kSecEInternalError);
      FUZZ_CHECK(!done && length == 0 && !logon.HasContext());
    }
  } else {
    FUZZ_CHECK(result == kSecEInvalidToken);
    FUZZ_CHECK(!done && length == 0 && !logon.HasContext() && !logon.HasCredentials());
  }
  return 0;
}
