// The smart-card layer against a virtual reader and card (a private pcscd with vpcd and the
// vicc emulator), so every length, state and protocol crosses pcsc-lite for real.

#include "platform/sc/sc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/virtual_card_reader.h"

namespace pgr::sc {
namespace {

using test::VirtualCardReader;
using Bytes = std::vector<std::uint8_t>;

Bytes Word(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::uint32_t ReadWord(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// SELECT by name of an application the card does not have: the card answers 6A 82.
const Bytes kSelectUnknown = {0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x00, 0x01};

class SmartCardLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = VirtualCardReader::Unavailable();
    if (!why.empty()) GTEST_SKIP() << "virtual smart-card reader: " << why;
    std::string error;
    ASSERT_TRUE(reader_.Start(&error)) << error;
    ASSERT_TRUE(reader_.InsertCard(&error)) << error;
    ASSERT_EQ(context_.Establish(), kSuccess);
    ASSERT_EQ(card_.Connect(context_, VirtualCardReader::kReader, kShareShared,
                            kProtocolT0 | kProtocolT1), kSuccess);
  }

  Bytes Control(std::uint32_t code, const Bytes& input, std::size_t capacity, std::uint32_t* rv) {
    Bytes out;
    *rv = card_.Control(code, input.data(), input.size(), capacity, &out);
    return out;
  }

  VirtualCardReader reader_;
  Context context_;
  Card card_;
};

TEST_F(SmartCardLayer, ListsTheReaderAndReadsTheCardsAtr) {
  std::vector<std::u16string> readers;
  ASSERT_EQ(context_.ListReaders(&readers), kSuccess);
  ASSERT_FALSE(readers.empty());
  EXPECT_EQ(readers[0], VirtualCardReader::kReader);
  Bytes atr;
  ASSERT_EQ(card_.Attribute(kAttrAtrString, &atr), kSuccess);
  EXPECT_EQ(atr, reader_.Atr());
  EXPECT_FALSE(atr.empty());
  // Windows' protocol values come back, not pcsc-lite's.
  EXPECT_TRUE(card_.ActiveProtocol() == kProtocolT0 || card_.ActiveProtocol() == kProtocolT1);
}

TEST_F(SmartCardLayer, TransmitParsesTheWindowsHeaderAndPutsItBack) {
  const std::uint32_t protocol = card_.ActiveProtocol();
  // A header longer than 8 bytes carries protocol information the card never sees.
  struct Case {
    const char* name;
    Bytes header;
  } cases[] = {
      {"plain header", Cat(Word(protocol), Word(8))},
      {"header with extra bytes", Cat(Cat(Word(protocol), Word(12)), Word(0xDEADBEEF))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t rv = 0;
    const Bytes out = Control(kIoctlTransmit, Cat(c.header, kSelectUnknown), 264, &rv);
    ASSERT_EQ(rv, kSuccess);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(ReadWord(out, 0), protocol);
    EXPECT_EQ(ReadWord(out, 4), 8u);
    EXPECT_EQ(out[8], 0x6A);
    EXPECT_EQ(out[9], 0x82);
  }
}

TEST_F(SmartCardLayer, ReaderControlTable) {
  const std::uint32_t protocol = card_.ActiveProtocol();
  const Bytes atr = reader_.Atr();
  struct Case {
    const char* name;
    std::uint32_t code;
    Bytes input;
    std::size_t capacity;
    std::uint32_t result;
    Bytes output;  // checked when the result is success and `check` is set
    bool check;
  } cases[] = {
      {"attribute: ATR", kIoctlGetAttribute, Word(kAttrAtrString), 64, kSuccess, atr, true},
      {"attribute: buffer too small", kIoctlGetAttribute, Word(kAttrAtrString), 2,
       kErrInsufficientBuffer, {}, true},
      {"attribute: id missing", kIoctlGetAttribute, {0x03, 0x03}, 64, kErrInvalidParameter, {}, true},
      // pcsc-lite reports a connected card as negotiable or specific, by driver.
      {"state: no room for the word", kIoctlGetState, {}, 3, kErrInsufficientBuffer, {}, true},
      {"protocol: keep the active one", kIoctlSetProtocol, Word(protocol), 4, kSuccess, Word(protocol), true},
      {"power: cold reset answers the ATR", kIoctlPower, Word(kColdReset), 64, kSuccess, atr, true},
      {"power: warm reset answers the ATR", kIoctlPower, Word(kWarmReset), 64, kSuccess, atr, true},
      {"power: unknown operation", kIoctlPower, Word(7), 64, kErrInvalidParameter, {}, true},
      {"present: a card is in", kIoctlIsPresent, {}, 0, kSuccess, {}, true},
      {"transmit: short header", kIoctlTransmit, Word(protocol), 64, kErrInvalidParameter, {}, true},
      {"transmit: header past the input", kIoctlTransmit, Cat(Word(protocol), Word(40)), 64,
       kErrInvalidParameter, {}, true},
      {"transmit: header length below 8", kIoctlTransmit, Cat(Cat(Word(protocol), Word(4)), kSelectUnknown),
       64, kErrInvalidParameter, {}, true},
      {"transmit: no room for the header", kIoctlTransmit, Cat(Cat(Word(protocol), Word(8)), kSelectUnknown),
       7, kErrInsufficientBuffer, {}, true},
      {"refused: confiscate", ReaderControlCode(4), {}, 64, kErrUnsupportedFeature, {}, true},
      {"refused: last error", ReaderControlCode(15), {}, 64, kErrUnsupportedFeature, {}, true},
      {"refused: a pcsc-lite code", 0x42000000u + 3400, {}, 64, kErrUnsupportedFeature, {}, true},
  };
  std::uint32_t state = 0;
  const Bytes word = Control(kIoctlGetState, {}, 4, &state);
  ASSERT_EQ(state, kSuccess);
  ASSERT_EQ(word.size(), 4u);
  EXPECT_TRUE(ReadWord(word, 0) == kCardNegotiable || ReadWord(word, 0) == kCardSpecific) << ReadWord(word, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t rv = 0;
    const Bytes out = Control(c.code, c.input, c.capacity, &rv);
    EXPECT_EQ(rv, c.result);
    if (rv != kSuccess) {
      EXPECT_TRUE(out.empty());
    } else if (c.check) {
      EXPECT_EQ(out, c.output);
    }
    EXPECT_LE(out.size(), c.capacity);
  }
}

TEST_F(SmartCardLayer, PresenceWaitsFollowTheCard) {
  std::uint32_t rv = 0;
  // Absent while the card stays: the wait ends at its bound with a time-out.
  const auto start = std::chrono::steady_clock::now();
  Control(kIoctlIsAbsent, {}, 0, &rv);
  EXPECT_EQ(rv, kErrTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kPresenceWaitMs - 100));
  std::string error;
  ASSERT_TRUE(reader_.RemoveCard(&error)) << error;
  Control(kIoctlIsAbsent, {}, 0, &rv);
  EXPECT_EQ(rv, kSuccess);
  // The connection's card is gone: its requests fail, none hangs.
  Control(kIoctlTransmit, Cat(Cat(Word(card_.ActiveProtocol()), Word(8)), kSelectUnknown), 64, &rv);
  EXPECT_NE(rv, kSuccess);
}

TEST_F(SmartCardLayer, CancelEndsAStatusWaitFromAnotherThread) {
  std::vector<ReaderState> states(1);
  states[0].reader = VirtualCardReader::kReader;
  ASSERT_EQ(context_.GetStatusChange(0, &states), kSuccess);
  states[0].currentState = states[0].eventState;
  std::atomic<std::uint32_t> rv{0};
  std::thread waiter([&] { rv = context_.GetStatusChange(kInfinite, &states); });
  // Cancel until the waiter has entered its wait: a cancel before it does nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rv == 0 && std::chrono::steady_clock::now() < deadline) {
    context_.Cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (rv == 0) {
    // Not ended: let the card end the wait, so that the test fails rather than hangs.
    std::string error;
    reader_.RemoveCard(&error);
  }
  waiter.join();
  EXPECT_EQ(rv, kErrCancelled);
}

}  // namespace
}  // namespace pgr::sc
