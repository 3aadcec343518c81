// The Host's answers to the login commands: known records and their refusals with the
// texts the trace shows, every record cut at every length, and a round trip from the
// Host's own writer over generated answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/session/login_commands.h"
#include "lib/session/tests/support/codec_test_support.h"

namespace {

using codec_test::Bytes;
using codec_test::PeerExtension;
using codec_test::Random;
using codec_test::RecordingLog;

MessageWithArgs Message(std::uint16_t id, std::string text, std::vector<std::string> args) {
  MessageWithArgs m;
  m.id = id;
  m.text = std::move(text);
  m.args = std::move(args);
  return m;
}

// The reader over an exact-size copy of the first `length` bytes, so that a read past them
// is a read past an allocation, and with the rest of the record still in the caller's
// buffer, so that a reader that looked further would find valid bytes there.
template <typename Answer, typename Read>
std::uint16_t ReadCut(Read read, const Bytes& record, std::size_t length, Answer* out, CodecLog* log) {
  const Bytes exact(record.begin(), record.begin() + static_cast<long>(length));
  Answer fromExact;
  const std::uint16_t a = read(exact.empty() ? nullptr : exact.data(), length, &fromExact, log);
  const std::uint16_t b = read(record.data(), length, out, log);
  EXPECT_EQ(a, b) << "the bytes past the length changed the answer at " << length;
  return b;
}

TEST(LoginAnswerTest, KnownRecordsAndRefusals) {
  struct Case {
    const char* name;
    Bytes record;
    std::uint16_t parsed;
    std::string logged;  // empty: nothing
  };
  const Bytes plain = codec_test::PeerLoginAnswer(0, 0x1234, 0x80000000, std::nullopt);
  const Bytes withExtension =
      codec_test::PeerLoginAnswer(1, 2, 3, PeerExtension{0x1122334455667788ull, Message(9, "hi", {"a"}), 0});
  const Bytes padded =
      codec_test::PeerLoginAnswer(1, 2, 3, PeerExtension{5, Message(0, "", {}), 7});
  Bytes promisesMore = plain;
  promisesMore.insert(promisesMore.end(), {'b', 0x20, 0x00, 1, 2, 3});
  // The message runs 4 bytes past the extension's length of 8.
  Bytes overlong = plain;
  overlong.insert(overlong.end(), {'b', 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0});
  Bytes wrongCode = plain;
  wrongCode[0] = 0x13;
  Bytes followedByZero = plain;
  followedByZero.push_back(0);
  const Case cases[] = {
      {"exactly 10 bytes", plain, 10, ""},
      {"followed by the frame's zero", followedByZero, 10, ""},
      {"with the extension", withExtension, static_cast<std::uint16_t>(withExtension.size()), ""},
      {"extension bytes past the message are skipped", padded, static_cast<std::uint16_t>(padded.size()), ""},
      {"9 bytes", Bytes(plain.begin(), plain.begin() + 9), 0, "LoginAnswerCmd: size is too small 9"},
      {"wrong code", wrongCode, 0, "LoginAnswerCmd: invalid command 13, expected: 12"},
      {"extension longer than what is left", promisesMore, 0, "LoginAnswerCmd: error while reading extension"},
      {"'b' and half a length", Bytes{0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'b', 1}, 0,
       "LoginAnswerCmd: error while reading extension"},
      {"message past the extension", overlong, 0,
       "LoginAnswerCmd: error while reading extension data at pos 12, total length 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLog log;
    LoginAnswerCmd answer;
    answer.result = 99;
    answer.message.text = "stale";
    EXPECT_EQ(ReadLoginAnswerCmd(c.record.data(), c.record.size(), &answer, &log), c.parsed);
    if (c.logged.empty()) {
      EXPECT_TRUE(log.lines.empty()) << log.All();
    } else {
      EXPECT_TRUE(log.Has(c.logged)) << log.All();
    }
    if (c.parsed == 0) {
      EXPECT_EQ(answer.result, 0) << "a refused answer leaves the output empty";
      EXPECT_EQ(answer.message, MessageWithArgs{});
    }
  }
  LoginAnswerCmd answer;
  ASSERT_EQ(ReadLoginAnswerCmd(withExtension.data(), withExtension.size(), &answer), withExtension.size());
  EXPECT_EQ(answer.result, 1);
  EXPECT_EQ(answer.features, 2u);
  EXPECT_EQ(answer.featuresEx, 3u);
  EXPECT_EQ(answer.hostTime, 0x1122334455667788ull);
  EXPECT_EQ(answer.message, Message(9, "hi", {"a"}));
  ASSERT_EQ(ReadLoginAnswerCmd(plain.data(), plain.size(), &answer), 10);
  EXPECT_EQ(answer.features, 0x1234u);
  EXPECT_EQ(answer.featuresEx, 0x80000000u);
  EXPECT_EQ(answer.message, MessageWithArgs{});
}

TEST(PasswordAnswerTest, KnownRecordsAndRefusals) {
  RecordingLog log;
  PasswordAnswerCmd answer;
  const Bytes plain = codec_test::PeerPasswordAnswer(2, std::nullopt);
  EXPECT_EQ(ReadPasswordAnswerCmd(plain.data(), plain.size(), &answer, &log), 2);
  EXPECT_EQ(answer.result, 2);
  const Bytes extended = codec_test::PeerPasswordAnswer(1, PeerExtension{77, Message(3, "t", {}), 0});
  EXPECT_EQ(ReadPasswordAnswerCmd(extended.data(), extended.size(), &answer, &log), extended.size());
  EXPECT_EQ(answer.hostTime, 77u);
  EXPECT_EQ(answer.message, Message(3, "t", {}));
  EXPECT_TRUE(log.lines.empty()) << log.All();

  EXPECT_EQ(ReadPasswordAnswerCmd(plain.data(), 1, &answer, &log), 0);
  EXPECT_TRUE(log.Has("PasswordAnswerCmd: size is too small 1")) << log.All();
  const Bytes wrong = {0x12, 0};
  EXPECT_EQ(ReadPasswordAnswerCmd(wrong.data(), wrong.size(), &answer, &log), 0);
  EXPECT_TRUE(log.Has("PasswordAnswerCmd: invalid command 12, expected: a")) << log.All();
  const Bytes promises = {0x0A, 0, 'b', 9, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ReadPasswordAnswerCmd(promises.data(), promises.size(), &answer, &log), 0);
  EXPECT_TRUE(log.Has("PasswordAnswerCmd: error while reading extension")) << log.All();
  const Bytes noMessage = {0x0A, 0, 'b', 8, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ReadPasswordAnswerCmd(noMessage.data(), noMessage.size(), &answer, &log), 0);
  EXPECT_TRUE(log.Has("PasswordAnswerCmd: error while reading extension data at pos 8, total length 8"))
      << log.All();
}

TEST(LoginNtAnswerTest, KnownRecordsAndRefusals) {
  const Bytes token = {9, 8, 7};
  const Bytes plain = codec_test::PeerLoginNtAnswer(1, 0x10, 255, token, std::nullopt);
  RecordingLog log;
  LoginNtAnswerCmd answer;
  ASSERT_EQ(ReadLoginNtAnswerCmd(plain.data(), plain.size(), &answer, &log), 19);
  EXPECT_EQ(answer.context, 1u);
  EXPECT_EQ(answer.flags, 0x10u);
  EXPECT_EQ(answer.result, 255);
  ASSERT_EQ(answer.tokenLength, 3);
  EXPECT_EQ(answer.token, plain.data() + 16) << "the token stays in the received bytes";

  // A 'b' with fewer than 3 bytes after the token is no extension.
  Bytes shortTail = plain;
  shortTail.insert(shortTail.end(), {'b', 1});
  EXPECT_EQ(ReadLoginNtAnswerCmd(shortTail.data(), shortTail.size(), &answer, &log), 19);

  const Bytes extended =
      codec_test::PeerLoginNtAnswer(2, 0, 0, {}, PeerExtension{0xABCDEF, Message(4, "m", {"x", "y"}), 3});
  ASSERT_EQ(ReadLoginNtAnswerCmd(extended.data(), extended.size(), &answer, &log), extended.size());
  EXPECT_EQ(answer.hostTime, 0xABCDEFu);
  EXPECT_EQ(answer.message, Message(4, "m", {"x", "y"}));
  EXPECT_TRUE(log.lines.empty()) << log.All();

  Bytes tokenTooLong = plain;
  tokenTooLong[14] = 4;
  EXPECT_EQ(ReadLoginNtAnswerCmd(tokenTooLong.data(), tokenTooLong.size(), &answer, &log), 0);
  EXPECT_TRUE(log.Has("LoginNtAnswerCmd: requested 4, left: 3")) << log.All();
  EXPECT_EQ(answer.token, nullptr);

  Bytes extensionTooLong = plain;
  extensionTooLong.insert(extensionTooLong.end(), {'b', 10, 0, 1, 2, 3});
  EXPECT_EQ(ReadLoginNtAnswerCmd(extensionTooLong.data(), extensionTooLong.size(), &answer, &log), 0);
  EXPECT_TRUE(log.Has("LoginNtAnswerCmd: extension requested 10, left: 3")) << log.All();

  Bytes extensionShort = plain;
  extensionShort.insert(extensionShort.end(), {'b', 3, 0, 1, 2, 3});
  EXPECT_EQ(ReadLoginNtAnswerCmd(extensionShort.data(), extensionShort.size(), &answer, &log), 0);
  EXPECT_TRUE(log.Has("LoginNtAnswerCmd: error while reading extension data at pos 0, total length 3"))
      << log.All();

  EXPECT_EQ(ReadLoginNtAnswerCmd(plain.data(), 15, &answer, &log), 0);
  EXPECT_TRUE(log.Has("GenericUnwrap: size for 0x40 is too small 15, expected 16")) << log.All();
}

TEST(LoginAnswerTest, EveryCutIsRefusedOrAShorterWholeRecord) {
  const Bytes login =
      codec_test::PeerLoginAnswer(0, 0xF00, 0xBA5, PeerExtension{42, Message(1, "text", {"arg1", "arg2"}), 2});
  const Bytes password = codec_test::PeerPasswordAnswer(1, PeerExtension{43, Message(2, "p", {}), 0});
  const Bytes nt = codec_test::PeerLoginNtAnswer(1, 2, 255, Bytes(20, 0x33), PeerExtension{44, Message(3, "n", {}), 1});
  for (std::size_t cut = 0; cut < login.size(); ++cut) {
    LoginAnswerCmd answer;
    const std::uint16_t parsed = ReadCut(
        [](const std::uint8_t* d, std::size_t n, LoginAnswerCmd* o, CodecLog* l) { return ReadLoginAnswerCmd(d, n, o, l); },
        login, cut, &answer, nullptr);
    // Only the plain answer's own length is whole without its extension.
    EXPECT_EQ(parsed, cut == 10 ? 10 : 0) << cut;
  }
  for (std::size_t cut = 0; cut < password.size(); ++cut) {
    PasswordAnswerCmd answer;
    const std::uint16_t parsed = ReadCut(
        [](const std::uint8_t* d, std::size_t n, PasswordAnswerCmd* o, CodecLog* l) {
          return ReadPasswordAnswerCmd(d, n, o, l);
        },
        password, cut, &answer, nullptr);
    EXPECT_EQ(parsed, cut == 2 ? 2 : 0) << cut;
  }
  const std::size_t ntPlain = 16 + 20;
  for (std::size_t cut = 0; cut < nt.size(); ++cut) {
    LoginNtAnswerCmd answer;
    const std::uint16_t parsed = ReadCut(
        [](const std::uint8_t* d, std::size_t n, LoginNtAnswerCmd* o, CodecLog* l) {
          return ReadLoginNtAnswerCmd(d, n, o, l);
        },
        nt, cut, &answer, nullptr);
    // With fewer than 3 bytes after the token the 'b' is not an extension.
    const bool whole = cut >= ntPlain && cut < ntPlain + 3;
    EXPECT_EQ(parsed, whole ? ntPlain : 0u) << cut;
    if (parsed) {
      EXPECT_EQ(answer.tokenLength, 20);
    }
  }
}

MessageWithArgs RandomMessage(Random& r) {
  MessageWithArgs m;
  m.id = static_cast<std::uint16_t>(r.Next());
  if (r.Below(3)) {
    m.text = r.Text(r.Below(50));
    for (std::uint32_t i = r.Below(5); i > 0; --i) m.args.push_back(r.Text(r.Below(30)));
  }
  return m;
}

std::optional<PeerExtension> RandomExtension(Random& r) {
  if (r.Chance(3)) return std::nullopt;
  return PeerExtension{r.Next(), RandomMessage(r), r.Chance(4) ? r.Below(20) : 0};
}

TEST(LoginAnswerTest, AnswersRoundTripFromTheHostsWriter) {
  Random r(0xA11CE);
  for (int n = 0; n < 3000; ++n) {
    const auto extension = RandomExtension(r);
    const Bytes tail = r.Chance(2) ? Bytes{0} : Bytes{};  // the frame's zero, or the next record
    const std::uint64_t expectedTime = extension ? extension->hostTime : 0;
    const MessageWithArgs expectedMessage = extension ? extension->message : MessageWithArgs{};
    switch (r.Below(3)) {
      case 0: {
        const auto result = r.Byte();
        const auto features = static_cast<std::uint32_t>(r.Next());
        const auto featuresEx = static_cast<std::uint32_t>(r.Next());
        Bytes record = codec_test::PeerLoginAnswer(result, features, featuresEx, extension);
        const std::size_t length = record.size();
        record.insert(record.end(), tail.begin(), tail.end());
        LoginAnswerCmd answer;
        ASSERT_EQ(ReadLoginAnswerCmd(record.data(), record.size(), &answer), length) << n;
        EXPECT_EQ(answer.result, result);
        EXPECT_EQ(answer.features, features);
        EXPECT_EQ(answer.featuresEx, featuresEx);
        EXPECT_EQ(answer.hostTime, expectedTime);
        EXPECT_EQ(answer.message, expectedMessage);
        break;
      }
      case 1: {
        const auto result = r.Byte();
        Bytes record = codec_test::PeerPasswordAnswer(result, extension);
        const std::size_t length = record.size();
        record.insert(record.end(), tail.begin(), tail.end());
        PasswordAnswerCmd answer;
        ASSERT_EQ(ReadPasswordAnswerCmd(record.data(), record.size(), &answer), length) << n;
        EXPECT_EQ(answer.result, result);
        EXPECT_EQ(answer.hostTime, expectedTime);
        EXPECT_EQ(answer.message, expectedMessage);
        break;
      }
      default: {
        const auto context = static_cast<std::uint32_t>(r.Next());
        const auto flags = static_cast<std::uint32_t>(r.Next());
        const auto result = r.Byte();
        const Bytes token = r.RandomBytes(r.Chance(5) ? r.Below(3000) : r.Below(40));
        Bytes record = codec_test::PeerLoginNtAnswer(context, flags, result, token, extension);
        const std::size_t length = record.size();
        record.insert(record.end(), tail.begin(), tail.end());
        LoginNtAnswerCmd answer;
        ASSERT_EQ(ReadLoginNtAnswerCmd(record.data(), record.size(), &answer), length) << n;
        EXPECT_EQ(answer.context, context);
        EXPECT_EQ(answer.flags, flags);
        EXPECT_EQ(answer.result, result);
        EXPECT_EQ(Bytes(answer.token, answer.token + answer.tokenLength), token);
        EXPECT_EQ(answer.hostTime, expectedTime);
        EXPECT_EQ(answer.message, expectedMessage);
        break;
      }
    }
  }
}

TEST(LoginAnswerTest, ResultCodesTheHandlerDoesNotKnowBecome128) {
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    const bool loginKept = v <= 2 || (v >= 16 && v <= 19);
    EXPECT_EQ(NormalizeLoginAnswerResult(b), loginKept ? b : 128) << v;
    EXPECT_EQ(NormalizePasswordAnswerResult(b), v <= 2 ? b : 128) << v;
    const bool ntKept = v <= 2 || v == 128 || v == 254 || v == 255;
    EXPECT_EQ(NormalizeLoginNtAnswerResult(b), ntKept ? b : 128) << v;
  }
}

}  // namespace
