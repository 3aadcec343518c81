// The packed logins: records built from generated texts come back whole through a Host's
// unpacking (its own packer primed the same way), with the fields where the Host reads
// them; each field's limit and each missing text gives its status; the Guest ID record
// alone is upper-cased; a record that packs to more than a length byte holds is refused.

#include "lib/session/packed_login.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/base/InteropConstants.h"
#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/base/kx_textconv.h"
#include "packed_unpacker.h"
#include "session_test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using packed_login_status::kDirectoryServer;
using packed_login_status::kDirectoryUser;
using packed_login_status::kOk;
using packed_login_status::kPassword;
using packed_login_status::kSilent;
using packed_login_status::kTooLong;
using packed_login_status::kUser;
using pgr::session_test::HostUnpacker;
using pgr::session_test::Upper;
using pgr::session_test::Wide;

// Reads a frame as a Host does: code, length (twice when doubled, both equal), exactly that
// many packed bytes.
Bytes ReadFrame(const std::uint8_t* frame, std::size_t length, bool doubled) {
  const std::size_t header = doubled ? 3 : 2;
  EXPECT_GE(length, header);
  if (length < header) return {};
  EXPECT_EQ(frame[0], kPackedLoginCmdCode);
  if (doubled) {
    EXPECT_EQ(frame[1], frame[2]);
  }
  EXPECT_EQ(frame[1] + header, length) << "the length byte names the packed bytes exactly";
  HostUnpacker host;
  return host.Unpack(frame + header, length - header);
}

void Put(Bytes& record, std::size_t at, const std::string& text) {
  std::memcpy(record.data() + at, text.data(), text.size());
}

std::string RandomText(std::mt19937& gen, std::size_t maxLength, std::size_t minLength = 1) {
  static const char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !#$%&()*+,-./:;<=>?@[]^_{|}~";
  std::uniform_int_distribution<std::size_t> len(minLength, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string text(len(gen), ' ');
  for (char& c : text) c = kChars[pick(gen)];
  return text;
}

Bytes FrameOf(const PackedLoginRecord& record, bool doubled, std::uint32_t* status) {
  Bytes frame(4096, 0xEE);
  const std::uint16_t n = WritePackedLoginFrame(frame.data(), frame.size(), record, doubled, status);
  frame.resize(n);
  return frame;
}

TEST(PackedLogin, GeneratedRecordsComeBackWholeThroughTheHostsUnpacking) {
  std::mt19937 gen(20261217);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const std::string id = RandomText(gen, 32), password = RandomText(gen, 16);
    const std::string fresh = round % 3 == 0 ? "" : RandomText(gen, 16);
    const std::string user = RandomText(gen, 32), server = RandomText(gen, 190);
    const std::string passcode = RandomText(gen, 16), pin = RandomText(gen, 16);

    struct Case {
      const char* name;
      std::uint32_t built;
      PackedLoginRecord record;
      Bytes expected;
      bool doubled;
    };
    Case cases[4] = {{"guest id", 0, {}, Bytes(kPackedGuestIdRecordBytes), false},
                     {"directory", 0, {}, Bytes(kPackedDirectoryRecordBytes), true},
                     {"rsa", 0, {}, Bytes(kPackedRsaRecordBytes), true},
                     {"rsa pin", 0, {}, Bytes(kPackedRsaRecordBytes), true}};
    cases[0].built = BuildPackedGuestIdLogin(Wide(id).c_str(), Wide(password).c_str(),
                                             fresh.empty() ? nullptr : Wide(fresh).c_str(), &cases[0].record);
    Put(cases[0].expected, 0, Upper(id));
    Put(cases[0].expected, 33, Upper(password));
    cases[0].expected[50] = fresh.empty() ? 0 : 1;
    Put(cases[0].expected, 51, Upper(fresh));

    cases[1].built = BuildPackedDirectoryLogin(Wide(server).c_str(), Wide(user).c_str(),
                                               Wide(password).c_str(), &cases[1].record);
    Put(cases[1].expected, 0, user);
    Put(cases[1].expected, 33, password);
    Put(cases[1].expected, 50, server);
    Put(cases[1].expected, 325, "CC1");

    cases[2].built = BuildPackedRsaLogin(Wide(user).c_str(), Wide(passcode).c_str(), Wide(password).c_str(),
                                         fresh.empty() ? u"" : Wide(fresh).c_str(), &cases[2].record);
    Put(cases[2].expected, 0, user);
    Put(cases[2].expected, 33, password);
    Put(cases[2].expected, 50, passcode);
    Put(cases[2].expected, 67, fresh);
    cases[2].expected[84] = fresh.empty() ? 0 : 1;

    cases[3].built = BuildPackedRsaPinLogin(Wide(pin).c_str(), &cases[3].record);
    Put(cases[3].expected, 33, pin);

    for (Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(c.built, kOk);
      ASSERT_EQ(Bytes(c.record.Data(), c.record.Data() + c.record.Size()), c.expected);
      std::uint32_t status = 99;
      const Bytes frame = FrameOf(c.record, c.doubled, &status);
      if (frame.empty()) {
        // Only the long directory record can pack beyond a length byte.
        EXPECT_EQ(status, kTooLong);
        EXPECT_STREQ(c.name, "directory");
        continue;
      }
      EXPECT_EQ(status, kOk);
      EXPECT_EQ(ReadFrame(frame.data(), frame.size(), c.doubled), c.expected);
    }
  }
}

// The first refusal in each builder's order wins; a limit is inclusive.
TEST(PackedLogin, EachFieldsLimitAndAbsenceGiveItsStatus) {
  const std::u16string s16(16, u'p'), s17(17, u'p'), s32(32, u'u'), s33(33, u'u');
  const std::u16string s256(256, u's'), s257(257, u's');
  struct Case {
    const char* name;
    std::uint32_t (*build)(const std::u16string*, PackedLoginRecord*);
    std::u16string a, b, c, d;
    bool nullB;  // the second text absent altogether
    std::uint32_t expected;
  };
  auto guest = +[](const std::u16string* t, PackedLoginRecord* r) {
    return BuildPackedGuestIdLogin(t[0].c_str(), t[1].empty() ? nullptr : t[1].c_str(), t[2].c_str(), r);
  };
  auto directory = +[](const std::u16string* t, PackedLoginRecord* r) {
    return BuildPackedDirectoryLogin(t[0].c_str(), t[1].c_str(), t[2].c_str(), r);
  };
  auto rsa = +[](const std::u16string* t, PackedLoginRecord* r) {
    return BuildPackedRsaLogin(t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), r);
  };
  auto pin = +[](const std::u16string* t, PackedLoginRecord* r) {
    return BuildPackedRsaPinLogin(t[0].empty() ? nullptr : t[0].c_str(), r);
  };
  const Case cases[] = {
      // Guest ID: id, password, new password.
      {"guest at limits", guest, s32, s16, s16, u"", false, kOk},
      {"guest id long", guest, s33, s16, u"", u"", false, kUser},
      {"guest id empty", guest, u"", s16, u"", u"", false, kUser},
      {"guest password long", guest, s32, s17, u"", u"", false, kPassword},
      {"guest password missing", guest, s32, u"", u"", u"", false, kPassword},
      {"guest password before id", guest, s33, s17, u"", u"", false, kPassword},
      {"guest new password long", guest, s32, s16, s17, u"", false, kPassword},
      // Directory: server, user, password.
      {"directory at limits", directory, s256, s32, s16, u"", false, kOk},
      {"directory password long", directory, s257, s33, s17, u"", false, kPassword},
      {"directory password empty", directory, s256, s32, u"", u"", false, kPassword},
      {"directory server long", directory, s257, s33, s16, u"", false, kDirectoryServer},
      {"directory server empty", directory, u"", s32, s16, u"", false, kDirectoryServer},
      {"directory user long", directory, s256, s33, s16, u"", false, kDirectoryUser},
      {"directory user empty", directory, s256, u"", s16, u"", false, kDirectoryUser},
      // RSA: user, passcode, password, new password.
      {"rsa at limits", rsa, s32, s16, s16, s16, false, kOk},
      {"rsa without passwords", rsa, s32, s16, u"", u"", false, kOk},
      {"rsa passcode long", rsa, s33, s17, u"", u"", false, kPassword},
      {"rsa passcode empty", rsa, s32, u"", u"", u"", false, kPassword},
      {"rsa user long", rsa, s33, s16, u"", u"", false, kUser},
      {"rsa user empty", rsa, u"", s16, u"", u"", false, kUser},
      {"rsa password long", rsa, s32, s16, s17, u"", false, kPassword},
      {"rsa new password long", rsa, s32, s16, s16, s17, false, kPassword},
      // PIN.
      {"pin at limit", pin, s16, u"", u"", u"", false, kOk},
      {"pin long", pin, s17, u"", u"", u"", false, kPassword},
      {"pin missing", pin, u"", u"", u"", u"", false, kSilent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string texts[4] = {c.a, c.b, c.c, c.d};
    PackedLoginRecord record;
    EXPECT_EQ(c.build(texts, &record), c.expected);
    // A refused record keeps nothing of what it was given.
    if (c.expected != kOk) {
      EXPECT_EQ(record.Size(), 0u);
    }
  }
}

// Texts limited in characters must also fit in bytes: a code page that needs two bytes for
// a character cannot put 16 of them in a 16-byte field, and the text is refused, never cut.
TEST(PackedLogin, ATextWhoseBytesDoNotFitIsRefusedNotCut) {
  const std::u16string umlauts(16, u'\u00E4');
  char probe[8] = {};
  const char16_t one[] = u"\u00E4";
  char* end = kx_counted::Utf16ToAnsi(probe, probe + sizeof probe, one, 1);
  PackedLoginRecord record;
  const std::uint32_t got = BuildPackedGuestIdLogin(u"GUEST", umlauts.c_str(), nullptr, &record);
  if (end - probe == 1) {
    // A single-byte page: 16 characters fit, and only a to z are upper-cased.
    ASSERT_EQ(got, kOk);
    EXPECT_EQ(static_cast<unsigned char>(record.Data()[33]), static_cast<unsigned char>(probe[0]));
  } else {
    EXPECT_EQ(got, kPassword);
    EXPECT_EQ(BuildPackedGuestIdLogin(u"GUEST", std::u16string(8, u'\u00E4').c_str(), nullptr, &record), kOk);
  }
}

// Records are found whose packed form is exactly 255 and exactly 256 bytes: the first goes
// out with 255 in its length byte(s), the second is refused with 26 and nothing written.
TEST(PackedLogin, APackedLengthAboveTwoHundredFiftyFiveIsRefusedInBothFrameForms) {
  std::mt19937 gen(7);
  bool found255 = false, found256 = false;
  Bytes out(600);
  for (int tries = 0; tries < 4000 && !(found255 && found256); ++tries) {
    PackedLoginRecord record;
    ASSERT_TRUE(record.Reset(kPackedDirectoryRecordBytes));
    const std::size_t random = 150 + tries % 200;
    for (std::size_t i = 0; i < random; ++i) record.MutableData()[i] = static_cast<std::uint8_t>(gen());
    const std::uint16_t n = PackLoginRecord(record, out.data(), static_cast<std::uint16_t>(out.size()));
    if (n != 255 && n != 256) continue;
    for (const bool doubled : {false, true}) {
      SCOPED_TRACE(doubled);
      Bytes frame(4096, 0xEE);
      std::uint32_t status = 99;
      const std::uint16_t length = WritePackedLoginFrame(frame.data(), frame.size(), record, doubled, &status);
      if (n == 255) {
        found255 = true;
        ASSERT_EQ(status, kOk);
        ASSERT_EQ(length, (doubled ? 3 : 2) + 255);
        EXPECT_EQ(frame[1], 255);
        EXPECT_EQ(ReadFrame(frame.data(), length, doubled),
                  Bytes(record.Data(), record.Data() + record.Size()));
      } else {
        found256 = true;
        EXPECT_EQ(length, 0);
        EXPECT_EQ(status, kTooLong);
        EXPECT_EQ(frame[0], 0xEE) << "nothing of a refused frame is written";
        EXPECT_EQ(frame[1], 0xEE);
      }
    }
  }
  EXPECT_TRUE(found255);
  EXPECT_TRUE(found256);
  // A record that does not pack within the packer's room at all is refused the same way.
  PackedLoginRecord noise;
  ASSERT_TRUE(noise.Reset(kPackedDirectoryRecordBytes));
  for (std::size_t i = 0; i < noise.Size(); ++i) noise.MutableData()[i] = static_cast<std::uint8_t>(gen());
  std::uint32_t status = 99;
  Bytes frame(4096);
  EXPECT_EQ(WritePackedLoginFrame(frame.data(), frame.size(), noise, true, &status), 0);
  EXPECT_EQ(status, kTooLong);
}

TEST(PackedLogin, AFrameNeedsRoomForTheWholePackerOutput) {
  PackedLoginRecord record;
  ASSERT_EQ(BuildPackedRsaPinLogin(u"1234", &record), kOk);
  Bytes frame(3 + kPackedLoginRoom);
  std::uint32_t status = 99;
  EXPECT_EQ(WritePackedLoginFrame(frame.data(), frame.size() - 1, record, true, &status), 0);
  EXPECT_EQ(status, kSilent);
  EXPECT_GT(WritePackedLoginFrame(frame.data(), frame.size(), record, true, &status), 3);
  EXPECT_EQ(status, kOk);
  // An empty record packs to nothing.
  PackedLoginRecord empty;
  EXPECT_EQ(PackLoginRecord(empty, frame.data()), 0);
}

}  // namespace
