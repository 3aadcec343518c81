// The chat font between the font object and the chat command: every field survives the
// way there and back, the face is always terminated on the wire, and the font object's
// own record is what a chat line carries.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "products/control/chat_font_wire.h"
#include "platform/com/com_types.h"
#include "products/control/com/aux_objects.h"

namespace {

using QRavix::ChatFontRecord;
using QRavix::X::ChatFontFromWire;
using QRavix::X::ChatFontToWire;

std::string FaceName(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

TEST(ChatFontWire, EveryFieldGoesThereAndBackOverGeneratedFonts) {
  std::mt19937 random(5);
  for (int round = 0; round < 500; ++round) {
    ChatFontRecord r;
    r.height = static_cast<std::int16_t>(random());
    r.weight = static_cast<std::uint16_t>(random());
    r.charset = static_cast<std::uint8_t>(random());
    r.effects = static_cast<std::uint8_t>(random());
    r.underline = static_cast<std::uint8_t>(random());
    r.fgColor = static_cast<std::uint32_t>(random());
    r.bgColor = static_cast<std::uint32_t>(random());
    const std::size_t length = random() % 32;
    for (std::size_t i = 0; i < length; ++i) r.faceName[i] = static_cast<char>(1 + random() % 255);
    const KxRcChatFont wire = ChatFontToWire(r);
    EXPECT_EQ(wire.value1, static_cast<WORD>(r.height));
    EXPECT_EQ(wire.bytes[3], 0) << "the reserved byte";
    EXPECT_EQ(wire.face[31], 0);
    const ChatFontRecord back = ChatFontFromWire(wire);
    EXPECT_EQ(back.height, r.height);
    EXPECT_EQ(back.weight, r.weight);
    EXPECT_EQ(back.charset, r.charset);
    EXPECT_EQ(back.effects, r.effects);
    EXPECT_EQ(back.underline, r.underline);
    EXPECT_EQ(back.fgColor, r.fgColor);
    EXPECT_EQ(back.bgColor, r.bgColor);
    EXPECT_EQ(FaceName(back.faceName, sizeof back.faceName),
              FaceName(r.faceName, sizeof r.faceName));
    if (HasFailure()) {
      ADD_FAILURE() << "round " << round;
      return;
    }
  }
}

TEST(ChatFontWire, AFaceFillingItsFieldIsCutToThirtyOneBytesBothWays) {
  ChatFontRecord r;
  std::memset(r.faceName, 'F', sizeof r.faceName);  // no terminator
  const KxRcChatFont wire = ChatFontToWire(r);
  EXPECT_EQ(FaceName(wire.face, sizeof wire.face), std::string(31, 'F'));
  KxRcChatFont full;
  std::memset(full.face, 'G', sizeof full.face);
  const ChatFontRecord back = ChatFontFromWire(full);
  EXPECT_EQ(back.faceName[31], 0);
  EXPECT_EQ(FaceName(back.faceName, sizeof back.faceName), std::string(31, 'G'));
}

TEST(ChatFontWire, TheFontObjectsSettingsAreWhatTheChatCommandCarries) {
  QRavix::SabrinFont* font = nullptr;
  ASSERT_EQ(QRavix::SabrinFont::CreateWithResolution(96, &font), S_OK);
  font->put_Height(12);
  font->put_Weight(700);
  font->put_CharSet(238);
  font->put_Effects(3);
  font->put_Underline(VARIANT_TRUE);
  font->put_FgColor(0x0000FF);
  font->put_BgColor(0xCCDDEE);
  BSTR name = SysAllocString(u"Courier New");
  font->put_Name(name);
  SysFreeString(name);
  const KxRcChatFont wire = ChatFontToWire(font->GetRecord());
  font->Release();
  EXPECT_EQ(static_cast<std::int16_t>(wire.value1), -16) << "12 points at 96 pixels per inch";
  EXPECT_EQ(wire.value2, 700);
  EXPECT_EQ(wire.bytes[0], 238);
  EXPECT_EQ(wire.bytes[1], 3);
  EXPECT_EQ(wire.bytes[2], 0xFF) << "the underline's low byte, as the object keeps it";
  EXPECT_EQ(wire.value3, 0x0000FFu);
  EXPECT_EQ(wire.value4, 0xCCDDEEu);
  EXPECT_EQ(FaceName(wire.face, sizeof wire.face), "Courier New");
}

}  // namespace
