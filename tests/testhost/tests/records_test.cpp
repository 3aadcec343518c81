// The test Host's own readers and writers of the session records: every reader of Guest
// input takes back what its writer wrote for generated records, refuses every cut of a good
// record, and refuses the records a Guest must never send (wrong fixed bytes, no appended
// zero, a name that is not upper-cased).

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host_records.h"

namespace pgr_testhost {
namespace {

// Every test gets its own fixture object, so the generator starts from the same seed each time and
// a failing record comes back on the next run. Within one test the order of the draws decides the
// values: an added or moved draw changes every record after it, but not those of the other tests.
class Generated : public ::testing::Test {
 protected:
  std::mt19937 rng{20261216};
  // A number from 0 to n - 1; n must not be zero, as the remainder would be undefined.
  unsigned Pick(unsigned n) { return static_cast<unsigned>(rng() % n); }
  std::uint32_t Word() { return static_cast<std::uint32_t>(rng()); }
  // Printable text without blanks at its end (the short password form pads with blanks).
  std::string Text(std::size_t maxLength, bool allowEmpty = true) {
    // The added 1 makes maxLength itself reachable: Text(40) gives 0 to 40 characters, so empty
    // texts turn up too.
    std::string t(Pick(static_cast<unsigned>(maxLength + 1)), 'x');
    // 33 plus 0 to 93 gives '!' (33) to '~' (126), which leaves out the blank (32) and the zero.
    for (char& c : t) c = static_cast<char>(33 + Pick(94));
    if (t.empty() && !allowEmpty) t = "a";
    return t;
  }
  Mask RandomMask() {
    Mask m;
    for (auto& b : m) b = static_cast<std::uint8_t>(rng());
    return m;
  }
  // Every proper prefix of `bytes` is refused by `read`.
  template <class Read>
  void EveryCutRefused(const Bytes& bytes, Read read) {
    // Starts at the empty record and stops one byte short of the whole one. EXPECT rather than
    // ASSERT lets the loop go on, so one run names each length that was wrongly taken.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      std::string why;
      EXPECT_FALSE(read(cut, &why)) << "a cut to " << n << " of " << bytes.size() << " bytes was taken";
    }
  }
};

TEST_F(Generated, DispatchRecordsRoundTrip) {
  for (int i = 0; i < 200; ++i) {
    DispatchRecord d;
    d.code = static_cast<std::uint8_t>(rng());
    d.word = static_cast<std::uint16_t>(rng());
    // Up to 40 characters are more than a 35-byte record can hold, so the name is put through
    // DispatchName before it is stored in d. The comparison below is then with the name as the
    // record carries it.
    d.name = DispatchName(Text(40));
    const Bytes bytes = WriteDispatch(d);
    ASSERT_EQ(bytes.size(), 35u);
    DispatchRecord back;
    std::string why;
    ASSERT_TRUE(ReadDispatch(bytes, &back, &why)) << why;
    EXPECT_EQ(back, d);
    if (i == 0) EveryCutRefused(bytes, [](const Bytes& b, std::string* w) { DispatchRecord r; return ReadDispatch(b, &r, w); });
  }
}

TEST_F(Generated, GuestInitRecordsRoundTripAndKeepTheirFixedBytes) {
  for (int i = 0; i < 200; ++i) {
    GuestInit g;
    g.recvSize = static_cast<std::uint16_t>(rng());
    g.flags = static_cast<std::uint16_t>(rng());
    g.sessionType = static_cast<std::uint16_t>(rng());
    // At most 27 characters, since a longer name would be cut on the way and not compare equal.
    g.name = Text(27);
    g.flagsEx = Word();
    g.build = Word();
    g.flagA = static_cast<std::uint8_t>(rng());
    g.flagB = static_cast<std::uint8_t>(rng());
    g.flagsEx2 = Word();
    const Bytes bytes = WriteGuestInit(g);
    ASSERT_EQ(bytes.size(), 202u);
    EXPECT_EQ(bytes[74], 200);
    GuestInit back;
    std::string why;
    ASSERT_TRUE(ReadGuestInit(bytes, &back, &why)) << why;
    EXPECT_EQ(back, g);
    if (i == 0) {
      EveryCutRefused(bytes, [](const Bytes& b, std::string* w) { GuestInit r; return ReadGuestInit(b, &r, w); });
      // A byte set where the record holds zeros, a wrong fixed byte, no appended zero.
      for (std::size_t at : {0u, 1u, 40u, 73u, 74u, 80u, 150u, 198u, 201u}) {
        // A fresh copy each time, so that just one byte is wrong. Flipping the lowest bit is sure
        // to change it: byte 74 goes from 200 to 201, and byte 201, the last of the 202, from the
        // appended zero to 1.
        Bytes bad = bytes;
        bad[at] ^= 0x01;
        EXPECT_FALSE(ReadGuestInit(bad, &back, &why)) << "byte " << at;
      }
    }
  }
}

// The Guest's names are cut at 27 bytes without a terminator.
TEST_F(Generated, AGuestNameOfTwentySevenBytesHasNoTerminator) {
  // A generated name has this full length only about one time in 28.
  GuestInit g;
  g.name = std::string(27, 'N');
  GuestInit back;
  std::string why;
  ASSERT_TRUE(ReadGuestInit(WriteGuestInit(g), &back, &why)) << why;
  EXPECT_EQ(back.name, g.name);
}

TEST_F(Generated, PasswordLoginsRoundTripInBothFormsWithAndWithoutTheCode) {
  for (int i = 0; i < 400; ++i) {
    // The remainders by 2 and 3 together meet each pairing of form and code: pass 0 is long with a
    // code, 1 short without, 2 long without, 3 short with. The first four passes, whose records
    // are also cut below, thus cover all four.
    const bool longForm = i % 2 == 0;
    PasswordLogin login;
    // The short form holds 16 bytes, so a longer password would come back cut and not compare
    // equal.
    login.password = Text(longForm ? 64 : 16);
    login.has2fa = i % 3 == 0;
    if (login.has2fa) login.code2fa = Text(16);
    const Mask mask = RandomMask();
    const Bytes bytes = WriteCheckPw(login, mask, longForm);
    // The long form grows with the password, the short one does not: ten characters with a code
    // take 3 + 10 + 19 = 32 bytes in the long form and 18 + 19 = 37 in the short.
    EXPECT_EQ(bytes.size(), (longForm ? 3 + login.password.size() : 18u) + (login.has2fa ? 19u : 0u));
    PasswordLogin back;
    std::string why;
    ASSERT_TRUE(ReadCheckPw(bytes, mask, longForm, &back, &why)) << why;
    EXPECT_EQ(back, login);
    if (i < 4)
      EveryCutRefused(bytes, [&](const Bytes& b, std::string* w) { PasswordLogin r; return ReadCheckPw(b, mask, longForm, &r, w); });
    // The password never travels as it stands (unless the mask happens to hide nothing).
    if (login.password.size() >= 4 && mask[0] != 0) {
      // The length check above matters: an empty password would be found at the very start, and
      // one of a few bytes could turn up by chance.
      EXPECT_EQ(std::search(bytes.begin(), bytes.end(), login.password.begin(), login.password.end()), bytes.end());
    }
  }
}

TEST_F(Generated, AShortPasswordIsCutAtSixteenAndPaddedWithBlanks) {
  Mask mask{};  // zero: the bytes show as they are masked
  PasswordLogin login;
  login.password = "abcdefghijklmnopqrst";
  Bytes bytes = WriteCheckPw(login, mask, false);
  // The password field is bytes 1 to 16; of the twenty letters, q to t are dropped.
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 17), "abcdefghijklmnop");
  login.password = "abc";
  bytes = WriteCheckPw(login, mask, false);
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 17), "abc             ");
  // A zero inside the 16 bytes is no text a Guest sends.
  bytes[5] = 0;
  PasswordLogin back;
  std::string why;
  // Byte 5 was one of the padding blanks after "abc", and with a zero mask the reader sees the
  // zero as it stands.
  EXPECT_FALSE(ReadCheckPw(bytes, mask, false, &back, &why));
}

TEST_F(Generated, GuestIdLoginsRoundTripUpperCased) {
  for (int i = 0; i < 300; ++i) {
    const bool longForm = i % 2 == 1;
    IdLogin login;
    login.id = Text(32);
    // The writer upper-cases the ID, so the expected one must be upper case before the comparison;
    // 'a' (97) less 32 is 'A' (65).
    for (char& c : login.id)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    login.password.password = Text(longForm ? 64 : 16);
    login.password.has2fa = i % 4 == 0;
    if (login.password.has2fa) login.password.code2fa = Text(16);
    const Mask mask = RandomMask();
    const Bytes bytes = WriteIdLogin(login, mask, longForm);
    IdLogin back;
    std::string why;
    ASSERT_TRUE(ReadIdLogin(bytes, mask, longForm, &back, &why)) << why;
    EXPECT_EQ(back, login);
    if (i < 2)
      EveryCutRefused(bytes, [&](const Bytes& b, std::string* w) { IdLogin r; return ReadIdLogin(b, mask, longForm, &r, w); });
  }
  // Lower case is upper-cased on the way; a record carrying lower case was not.
  Mask zero{};
  IdLogin lower;
  lower.id = "guest7";
  Bytes bytes = WriteIdLogin(lower, zero, true);
  IdLogin back;
  std::string why;
  ASSERT_TRUE(ReadIdLogin(bytes, zero, true, &back, &why)) << why;
  EXPECT_EQ(back.id, "GUEST7");
  // The zero mask lets the test put a letter into the finished record without masking it first.
  bytes[1] = 'g';
  EXPECT_FALSE(ReadIdLogin(bytes, zero, true, &back, &why));
}

TEST_F(Generated, SmallRecordsOfTheGuestRoundTrip) {
  std::string why;
  EXPECT_TRUE(ReadDisconnect(WriteDisconnect(), &why));
  EveryCutRefused(WriteDisconnect(), [](const Bytes& b, std::string* w) { return ReadDisconnect(b, w); });
  EXPECT_FALSE(ReadDisconnect({0x0C, 0, 0}, &why));
  // The counter is wider than the flag: a std::uint8_t would wrap from 255 to 0 and the loop would
  // not end.
  for (unsigned flag = 0; flag < 256; ++flag) {
    std::uint8_t back = 0;
    ASSERT_TRUE(ReadSessionFlag(WriteSessionFlag(static_cast<std::uint8_t>(flag)), &back, &why));
    EXPECT_EQ(back, flag);
  }
  EveryCutRefused(WriteSessionFlag(1), [](const Bytes& b, std::string* w) { std::uint8_t f; return ReadSessionFlag(b, &f, w); });
}

// The Host's records, read back by the tests' own readers (the scripted Guest uses them).
TEST_F(Generated, InitInfoRoundTripsWithEveryGroup) {
  for (int i = 0; i < 200; ++i) {
    InitInfo info;
    // Bit 31 is forced on in every pass. Without it the record ends after its fixed part, as the
    // next test shows, and the fields filled in below would not come back.
    info.features = Word() | 0x80000000u;
    info.featuresEx = Word() | 0x80001000u;
    info.featuresEx2 = Word();
    info.featuresEx3 = Word();
    info.mask = RandomMask();
    info.errorMessage = Text(300);
    info.hostName = DispatchName(Text(32));
    info.message.id = static_cast<std::uint16_t>(rng());
    // The count is drawn once, in the loop's initialiser: 0 to 3 texts, the empty list included.
    for (unsigned n = Pick(4); n > 0; --n) info.message.texts.push_back(Text(20));
    info.nacDomainName = Text(30);
    info.nacDomainUrl = Text(60);
    info.nacDomainHostName = Text(30);
    // The first word is widened to 64 bits before the shift, as shifting a 32-bit value by 32 is
    // undefined. Which of the two draws becomes the high half is left to the compiler.
    info.nacHostId = (std::uint64_t{Word()} << 32) | Word();
    info.hostTime = Word();
    const Bytes bytes = WriteInitInfo(info);
    InitInfo back;
    std::string why;
    ASSERT_TRUE(ReadInitInfo(bytes, &back, &why)) << why;
    EXPECT_EQ(back, info);
    // The length the record announces is its own, less one.
    EXPECT_EQ(static_cast<std::size_t>(bytes[86] | bytes[87] << 8), bytes.size() - 2);
  }
}

TEST_F(Generated, InitInfoShapesForMalformedRecords) {
  InitInfo info;
  std::string why;
  InitInfo back;
  // Fixed part only: 82 bytes and the zero.
  info.features = 0x00004800;
  EXPECT_EQ(WriteInitInfo(info).size(), 83u);
  info.features = 0x80004800;
  InitInfoShape cut;
  cut.cut = 90;
  const Bytes cutBytes = WriteInitInfo(info, cut);
  // The 90 bytes kept and the appended zero: the record still ends as a whole one does, so the
  // refusal rests on what is missing before that.
  EXPECT_EQ(cutBytes.size(), 91u);
  EXPECT_FALSE(ReadInitInfo(cutBytes, &back, &why));
  InitInfoShape varlen;
  varlen.varLength = 86;
  const Bytes vBytes = WriteInitInfo(info, varlen);
  EXPECT_EQ(vBytes[86] | vBytes[87] << 8, 86);
  InitInfoShape disagree;
  disagree.bitsDisagree = true;
  const Bytes dBytes = WriteInitInfo(info, disagree);
  // The bytes are joined lowest first. The top one is cast before its shift because it would
  // otherwise be promoted to a signed int, where 0x80 << 24 does not fit.
  const std::uint32_t ex = dBytes[82] | dBytes[83] << 8 | dBytes[84] << 16 | static_cast<std::uint32_t>(dBytes[85]) << 24;
  // Of bits 31 and 12, just bit 12 may be left set.
  EXPECT_EQ(ex & 0x80001000u, 0x00001000u);
}

TEST_F(Generated, AnswersRoundTripWithAndWithoutTheExtension) {
  for (int i = 0; i < 200; ++i) {
    AnswerExtension ext;
    ext.present = i % 2 == 0;
    // The fields are filled only when the extension is present; a record without one has no place
    // for them, and the comparison with what was read back would fail.
    if (ext.present) {
      ext.hostTime = Word();
      ext.message.id = static_cast<std::uint16_t>(rng());
      for (unsigned n = Pick(4); n > 0; --n) ext.message.texts.push_back(Text(30));
    }
    const std::uint8_t result = static_cast<std::uint8_t>(rng());
    std::uint8_t backResult = 0;
    // Declared inside the loop, so nothing read in an earlier pass can stand in for a field the
    // reader failed to set.
    AnswerExtension backExt;
    std::string why;
    const Bytes pw = WritePasswordAnswer(result, ext);
    ASSERT_TRUE(ReadPasswordAnswer(pw, &backResult, &backExt, &why)) << why;
    EXPECT_EQ(backResult, result);
    EXPECT_EQ(backExt, ext);
    // Initialisers in braces run from left to right, so the two draws keep their order with every
    // compiler.
    LoginAnswer answer{result, Word(), Word(), ext};
    LoginAnswer back;
    ASSERT_TRUE(ReadLoginAnswer(WriteLoginAnswer(answer), &back, &why)) << why;
    EXPECT_EQ(back, answer);
    // Pass 0 cuts an answer with the extension, pass 1 one without.
    if (i < 2) {
      EveryCutRefused(pw, [](const Bytes& b, std::string* w) { std::uint8_t r; AnswerExtension e; return ReadPasswordAnswer(b, &r, &e, w); });
    }
  }
}

TEST(Masks, KindsGiveTheirMasks) {
  Mask a, b;
  ASSERT_TRUE(MakeMask("zero", &a));
  EXPECT_EQ(a, Mask{});
  ASSERT_TRUE(MakeMask("fixed", &a));
  ASSERT_TRUE(MakeMask("fixed", &b));
  EXPECT_EQ(a, b);
  ASSERT_TRUE(MakeMask("random", &a));
  ASSERT_TRUE(MakeMask("random", &b));
  // Nothing rules out two equal random masks; the test relies on that being very unlikely.
  EXPECT_NE(a, b);
  EXPECT_FALSE(MakeMask("other", &a));
}

}  // namespace
}  // namespace pgr_testhost
