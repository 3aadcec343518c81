// The Host's answers to the login commands (login 0x12, password 0x0A, Windows 0x40) on
// any bytes a Host may send. What must hold whatever the bytes:
// - a reader never looks past the length it is given: the same bytes followed by other
//   bytes, and an exact-size copy, give the same answer and the same fields;
// - the answer is 0 or at most the length; a refused answer leaves the output empty; a
//   token lies within the record;
// - an answer it parses is whole by itself: its first `parsed` bytes alone parse to the
//   same length and fields;
// - a valid answer written by the Host's side reads back whole and unchanged.
//
// Input: byte 0 picks the reader (its value mod 3) and, with bit 7, builds a valid answer
// first from a generator seeded by bytes 1-8; the bytes after that are edits, three at a
// time (a 16-bit position and a value), and with bit 6 the answer is cut where byte 9
// says. Otherwise the rest of the input is the answer.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "lib/session/login_commands.h"
#include "lib/session/tests/support/codec_test_support.h"

namespace {

using codec_test::Bytes;

// The fields of any of the three answers, the token as its offset and bytes.
struct Fields {
  std::uint16_t parsed = 0;
  std::uint8_t result = 0;
  std::uint32_t a = 0, b = 0;
  std::uint64_t hostTime = 0;
  MessageWithArgs message;
  std::size_t tokenAt = 0;
  Bytes token;
  bool operator==(const Fields&) const = default;
};

Fields Read(int kind, const std::uint8_t* data, std::size_t length) {
  Fields f;
  if (kind == 0) {
    LoginAnswerCmd out;
    f.parsed = ReadLoginAnswerCmd(data, length, &out);
    f.result = out.result;
    f.a = out.features;
    f.b = out.featuresEx;
    f.hostTime = out.hostTime;
    f.message = out.message;
  } else if (kind == 1) {
    PasswordAnswerCmd out;
    f.parsed = ReadPasswordAnswerCmd(data, length, &out);
    f.result = out.result;
    f.hostTime = out.hostTime;
    f.message = out.message;
  } else {
    LoginNtAnswerCmd out;
    f.parsed = ReadLoginNtAnswerCmd(data, length, &out);
    f.result = out.result;
    f.a = out.context;
    f.b = out.flags;
    f.hostTime = out.hostTime;
    f.message = out.message;
    if (out.token) {
      FUZZ_CHECK(out.token >= data && out.token + out.tokenLength <= data + length);
      f.tokenAt = static_cast<std::size_t>(out.token - data);
      f.token.assign(out.token, out.token + out.tokenLength);
    } else {
      FUZZ_CHECK(out.tokenLength == 0);
    }
  }
  return f;
}

void Check(int kind, const Bytes& record) {
  const std::size_t n = record.size();
  Bytes longer = record;
  longer.insert(longer.end(), {'b', 0xFF, 0x7F, 0x12, 0x00});
  const Fields exact = Read(kind, n ? record.data() : nullptr, n);
  FUZZ_CHECK(Read(kind, longer.data(), n) == exact);
  FUZZ_CHECK(exact.parsed <= n);
  if (exact.parsed == 0) {
    FUZZ_CHECK(exact == Fields{});
    return;
  }
  const Bytes prefix(record.begin(), record.begin() + exact.parsed);
  FUZZ_CHECK(Read(kind, prefix.data(), prefix.size()) == exact);
}

MessageWithArgs RandomMessage(codec_test::Random& r) {
  MessageWithArgs m;
  m.id = static_cast<std::uint16_t>(r.Next());
  if (r.Below(3)) {
    m.text = r.Text(r.Below(40));
    for (std::uint32_t i = r.Below(4); i > 0; --i) m.args.push_back(r.Text(r.Below(20)));
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const int kind = mode % 3;
  if (!(mode & 0x80)) {
    Check(kind, Bytes(data + 1, data + size));
    return 0;
  }
  if (size < 10) return 0;
  std::uint64_t seed = 0;
  std::memcpy(&seed, data + 1, 8);
  codec_test::Random r(seed);
  std::optional<codec_test::PeerExtension> extension;
  if (r.Below(3)) extension = codec_test::PeerExtension{r.Next(), RandomMessage(r), r.Chance(4) ? r.Below(10) : 0};
  Fields expected;
  expected.result = r.Byte();
  expected.a = static_cast<std::uint32_t>(r.Next());
  expected.b = static_cast<std::uint32_t>(r.Next());
  if (extension) {
    expected.hostTime = extension->hostTime;
    expected.message = extension->message;
  }
  Bytes record;
  if (kind == 0) {
    record = codec_test::PeerLoginAnswer(expected.result, expected.a, expected.b, extension);
  } else if (kind == 1) {
    expected.a = expected.b = 0;
    record = codec_test::PeerPasswordAnswer(expected.result, extension);
  } else {
    expected.token = r.RandomBytes(r.Below(60));
    expected.tokenAt = 16;
    record = codec_test::PeerLoginNtAnswer(expected.a, expected.b, expected.result, expected.token, extension);
  }
  expected.parsed = static_cast<std::uint16_t>(record.size());
  const std::size_t edits = (size - 10) / 3;
  if (edits == 0 && !(mode & 0x40)) FUZZ_CHECK(Read(kind, record.data(), record.size()) == expected);
  for (std::size_t e = 0; e < edits; ++e) {
    const std::uint8_t* op = data + 10 + 3 * e;
    record[(op[0] | op[1] << 8) % record.size()] = op[2];
  }
  if (mode & 0x40) record.resize(record.size() * data[9] / 256);
  Check(kind, record);
  return 0;
}
