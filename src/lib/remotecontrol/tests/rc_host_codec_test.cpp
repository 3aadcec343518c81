// The readers of the Host's commands in a running remote-control session, on bytes alone:
// each command whole, inside a larger buffer with bytes behind it, and cut at every length;
// the run expansion and the placing of text characters; and round trips through the test
// Host's own writers over generated commands.

#include "lib/remotecontrol/rc_host_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host_rc_commands.h"
#include "platform/sys/wire_le.h"
#include "rc_test_bytes.h"

namespace pgr::rc_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Fields = std::vector<std::int64_t>;
// A reader as the table drives it: the bytes used, and what the record holds, flattened.
using Read = std::uint32_t (*)(const std::uint8_t* data, std::size_t length, Fields* fields);

// Sets the 32-bit length behind the code to what follows it.
void SetLength32(Bytes& command) {
  // The length counts its own four bytes but not the code, so a 9-byte command gets 8. Builders
  // call this last, once the command has its final size; a byte appended later would not be
  // counted.
  const std::uint32_t length = static_cast<std::uint32_t>(command.size() - 1);
  // Low byte first, written over bytes 1 to 4. The command must already hold four placeholder
  // bytes behind its code, which is why the builders start with four zeros there.
  for (int i = 0; i < 4; ++i) command[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

// A span into the command: where it starts in the command, and its size.
void AddSpan(Fields* f, const std::uint8_t* data, std::span<const std::uint8_t> span) {
  // An offset rather than a pointer or a copy: the same command read from another buffer then
  // gives equal fields, and a span that starts in the wrong place shows up. An empty span still
  // has a position; command 15 with no bytes is expected at offset 2.
  f->push_back(span.data() - data);
  f->push_back(static_cast<std::int64_t>(span.size()));
}

// ---- the table's readers ----

std::uint32_t Ignored(const std::uint8_t* d, std::size_t n, Fields*) { return ReadIgnoredCmd(d, n); }
std::uint32_t Byte(const std::uint8_t* d, std::size_t n, Fields* f) {
  // Zero at the start, so a refused read still leaves a defined value for the field list.
  std::uint8_t value = 0;
  const std::uint32_t used = ReadByteCmd(d, n, &value);
  *f = {value};
  return used;
}
std::uint32_t Value(const std::uint8_t* d, std::size_t n, Fields* f) {
  std::uint32_t value = 0;
  const std::uint32_t used = ReadValueCmd(d, n, &value);
  *f = {value};
  return used;
}
std::uint32_t Position(const std::uint8_t* d, std::size_t n, Fields* f) {
  PointerPositionCmd p;
  const std::uint32_t used = ReadPointerPositionCmd(d, n, &p);
  *f = {p.x, p.y};
  return used;
}
// The commands whose record is one span of the input.
template <auto ReadSpan>
std::uint32_t SpanOnly(const std::uint8_t* d, std::size_t n, Fields* f) {
  // The reader is a template argument, so each instance is a plain function that fits the Read
  // pointer of the table.
  std::span<const std::uint8_t> bytes;
  const std::uint32_t used = ReadSpan(d, n, &bytes);
  f->clear();
  AddSpan(f, d, bytes);
  return used;
}
constexpr Read Command15 = SpanOnly<ReadHostCommand15>;
constexpr Read Sized = SpanOnly<ReadSizedCmd>;
// The lambda gives the palette reader the three-argument shape SpanOnly calls. It captures
// nothing, which is what lets it serve as a template argument.
constexpr Read Palette = SpanOnly<[](const std::uint8_t* d, std::size_t n,
                                      std::span<const std::uint8_t>* packed) {
  return ReadPaletteCmd(d, n, packed);
}>;
std::uint32_t Header(const std::uint8_t* d, std::size_t n, Fields* f) {
  KxHostScreenHeader h;
  const std::uint32_t used = ReadScreenHeaderCmd(d, n, &h);
  *f = {h.width,  h.height,     h.imageValue,  h.colourBits, h.pixelFormat,
        h.further, h.blockWidth, h.blockHeight, h.blockBytes, h.value};
  return used;
}
std::uint32_t Shape(const std::uint8_t* d, std::size_t n, Fields* f) {
  PointerShapeCmd s;
  const std::uint32_t used = ReadPointerShapeCmd(d, n, &s);
  *f = {s.header[0], s.header[1], s.header[2], s.header[3]};
  AddSpan(f, d, s.packed);
  return used;
}
std::uint32_t DifferenceHead(const std::uint8_t* d, std::size_t n, Fields* f) {
  ScreenDifferenceHead h;
  const bool read = ReadScreenDifferenceHead(d, n, &h);
  *f = {h.flags, h.packedLength, h.column, h.row};
  // This reader answers yes or no instead of a size. A yes becomes 6, the size of the head: code,
  // flags, two bytes of packed length, column and row. A no becomes 0, so the table can treat it
  // like the other readers.
  return read ? 6 : 0;
}
std::uint32_t TextMode(const std::uint8_t* d, std::size_t n, Fields* f) {
  TextModeCmd m;
  const std::uint32_t used = ReadTextModeCmd(d, n, &m);
  *f = {m.mode, m.further};
  return used;
}
std::uint32_t TextRuns(const std::uint8_t* d, std::size_t n, Fields* f) {
  TextRunsCmd t;
  const std::uint32_t used = ReadTextRunsCmd(d, n, &t);
  *f = {t.byteOffset};
  AddSpan(f, d, t.runs);
  return used;
}
// Flattens the status in one fixed order that FullStatusFields and the short rows of the table
// repeat by hand. A field added here, or moved, has to be added or moved there too.
std::uint32_t Status(const std::uint8_t* d, std::size_t n, Fields* f) {
  HostStatusCmd s;
  const std::uint32_t used = ReadHostStatusCmd(d, n, &s);
  *f = {s.length, s.fixedPart, s.flags, s.valueA, s.valueB, s.hostValue, s.entryCount, s.requestValue,
        s.hasMonitors, s.currentMonitorId};
  // Five fields for each monitor, its four values and then its id. A status whose monitor list was
  // not taken adds none, so the user fields follow the current monitor's id directly.
  for (const HostMonitor& m : s.monitors) {
    f->insert(f->end(), m.values.begin(), m.values.end());
    f->push_back(m.id);
  }
  f->insert(f->end(), {s.hasUser, s.userState});
  f->insert(f->end(), s.userText1.begin(), s.userText1.end());
  // A mark between the two texts. Without it "ab" and "" would flatten to the same fields as "a"
  // and "b", and a character that slipped from one text into the other would go unseen.
  f->push_back(-1);
  f->insert(f->end(), s.userText2.begin(), s.userText2.end());
  // The last field is -1 when the status brought no error of its own, which keeps "no error" apart
  // from an error of 0.
  f->insert(f->end(), {s.hasElevation, s.elevationState,
                      s.elevationError ? std::int64_t{*s.elevationError} : -1});
  return used;
}
std::uint32_t Chat(const std::uint8_t* d, std::size_t n, Fields* f) {
  KxChatMessageRecord m;
  // Filled with a byte pattern first, so what the reader leaves untouched does not pass for zero.
  // The expected text field ends in zeros, which therefore have to come from the reader.
  std::memset(&m, 0xCC, sizeof m);
  const std::uint32_t used = ReadChatMessageCmd(d, n, &m);
  // The record is packed: its fields are read by value.
  const std::uint16_t value0 = m.values[0], value1 = m.values[1];
  const std::uint32_t size0 = m.sizes[0], size1 = m.sizes[1];
  *f = {m.textLength, m.style[0], m.style[3], value0, value1, m.colours[0], m.colours[3], size0, size1};
  // Bounded by the size of the field, since a face name that fills it would have no terminator to
  // stop at.
  f->push_back(static_cast<std::int64_t>(strnlen(m.faceName, sizeof m.faceName)));
  // The whole text field: the text, then zeros.
  f->insert(f->end(), m.text, m.text + sizeof m.text);
  return used;
}
std::uint32_t FileBox(const std::uint8_t* d, std::size_t n, Fields* f) {
  KxFileBoxActionRecord a;
  const std::uint32_t used = ReadFileBoxActionCmd(d, n, &a);
  *f = {a.length};
  // Six values, the action first, then both names at their full 256 characters. Comparing whole
  // fields also checks the zeros behind a name and the second name of an action that carries none.
  f->insert(f->end(), a.values, a.values + 6);
  f->insert(f->end(), a.fileName, a.fileName + 256);
  f->insert(f->end(), a.toFileName, a.toFileName + 256);
  return used;
}
// Yields a size only and leaves the field list empty, so the row in the table has no fields to
// compare.
std::uint32_t RmSize(const std::uint8_t* d, std::size_t n, Fields*) { return ReadRemoteManagementSize(d, n); }

// ---- the commands of the table ----

Bytes ScreenHeaderCommand() {
  // The ten values differ from one another, so two fields read in swapped order cannot pass. The
  // command is 19 bytes: the code, 8 bytes up to the image value, 6 for the colour bits to the
  // block height, and 4 for the last two values.
  Bytes c{rc_host_cmd::kScreenHeader};
  KxAppendLe16(c, 1280);        // width
  KxAppendLe16(c, 1024);        // height
  KxAppendLe32(c, 0x12345678);  // image value
  KxAppendLe16(c, 16);          // colour bits
  c.push_back(1);        // pixel format
  c.push_back(7);        // a further byte
  c.push_back(64);       // block width
  c.push_back(32);       // block height
  KxAppendLe16(c, 4096);        // block bytes
  KxAppendLe16(c, 0xBEEF);      // value
  return c;
}

// A status with two entries, two monitors, the user part and a UAC state with its error.
Bytes FullStatus() {
  // Offsets matter here, because two tests patch single bytes of this command. Code and length
  // take bytes 0 to 4, the fixed part 5 to 26 with the entry count at 23, the entries 27 to 106,
  // the monitor part starts at 107 and the user part at 159. The whole is 431 bytes.
  Bytes c{rc_host_cmd::kHostStatus, 0, 0, 0, 0};
  KxAppendLe32(c, 0x3800 | 0x8);  // flags
  KxAppendLe32(c, 0xA);           // value A
  KxAppendLe32(c, 0xB);           // value B
  KxAppendLe32(c, 0xFFFFFFFF);    // not read
  KxAppendLe16(c, 0x1234);        // Host value
  KxAppendLe16(c, 2);             // entries
  KxAppendLe16(c, 9);             // request value
  // The two entries at 40 bytes each. The reader has to step over them by their count to find the
  // monitor part.
  c.insert(c.end(), 80, 0xEE);
  KxAppendLe32(c, 0xFFFFFFFF);  // monitors: not read
  KxAppendLe32(c, 200);         // current monitor
  KxAppendLe16(c, 2);           // count
  KxAppendLe16(c, 0);
  // Ids 100 and 200, each with values counted up from its id, so a field list shows at once which
  // monitor and which value a wrong read came from. The current monitor, 200, is the second.
  for (std::uint32_t id : {100u, 200u}) {
    for (std::uint32_t v = 0; v < 4; ++v) KxAppendLe32(c, id + v);
    KxAppendLe32(c, id);
  }
  KxAppendLe32(c, 0xFFFFFFFF);  // user: not read
  KxAppendLe32(c, 5);           // user state
  // The first text is shorter than its 128-byte field and must end at its first zero. The second
  // fills the field, so its end has to come from the field size; a reader looking for a terminator
  // would run on into the UAC state.
  std::string user = "ab";
  user.resize(128, '\0');
  c.insert(c.end(), user.begin(), user.end());
  std::string full(128, 'z');  // fills its field: no terminator
  c.insert(c.end(), full.begin(), full.end());
  KxAppendLe32(c, 0x21);  // UAC state
  KxAppendLe32(c, 1326);  // its error
  SetLength32(c);
  return c;
}
// The length passed in is the command's size less its code, 430 for the full status. The single
// ones in the list are the flags for the fixed part, the monitors, the user part and the UAC part.
Fields FullStatusFields(std::size_t length) {
  Fields f{static_cast<std::int64_t>(length), 1, 0x3808, 0xA, 0xB, 0x1234, 2, 9, 1, 200,
           100, 101, 102, 103, 100, 200, 201, 202, 203, 200, 1, 5, 'a', 'b', -1};
  f.insert(f.end(), 128, 'z');
  f.insert(f.end(), {1, 0x21, 1326});
  return f;
}

// The text length is one byte, so 255 characters is the longest text this can build. The part
// before the text is 54 bytes: code and length 2, style 4, values 4, colours 4, sizes 8 and the
// face name 32. No terminator follows the text.
Bytes ChatCommand(const std::string& text) {
  Bytes c{rc_host_cmd::kChatMessage, static_cast<std::uint8_t>(text.size())};
  Append(c, {1, 2, 3, 4});  // style
  KxAppendLe16(c, 0x1111);         // values
  KxAppendLe16(c, 0x2222);
  Append(c, {5, 6, 7, 8});  // colours
  KxAppendLe32(c, 0x33333333);     // sizes
  KxAppendLe32(c, 0x44444444);
  std::string face = "Courier";
  face.resize(32, '\0');
  c.insert(c.end(), face.begin(), face.end());
  c.insert(c.end(), text.begin(), text.end());
  return c;
}
Fields ChatFields(const std::string& text) {
  // The closing 7 is the length of "Courier", counted up to the first zero of its 32-byte field.
  Fields f{static_cast<std::int64_t>(text.size()), 1, 4, 0x1111, 0x2222, 5, 8, 0x33333333, 0x44444444, 7};
  std::string field = text;
  field.resize(255, '\0');
  f.insert(f.end(), field.begin(), field.end());
  return f;
}

// With one name the command is 541 bytes: the code, the length, six 32-bit values and 256
// characters of two bytes. A second name adds 512 more.
Bytes FileBoxCommand(std::uint32_t action, bool secondName, std::size_t trim = 0) {
  Bytes c{rc_host_cmd::kFileBoxAction, 0, 0, 0, 0};
  KxAppendLe32(c, action);
  for (std::uint32_t v = 1; v <= 5; ++v) KxAppendLe32(c, v);
  for (int i = 0; i < 256; ++i) KxAppendLe16(c, i < 3 ? 'a' + i : 'x');  // fills its field
  if (secondName) {
    for (int i = 0; i < 256; ++i) KxAppendLe16(c, i < 2 ? 'T' : 0);
  }
  // The trim comes before the length is set, so the length agrees with the shortened command. A
  // refusal then comes from the missing bytes and not from a length that points past the end.
  c.resize(c.size() - trim);
  SetLength32(c);
  return c;
}
Fields FileBoxFields(const Bytes& command, std::uint32_t action, bool secondName) {
  // Three letters, 252 of the 253 x's and a zero make up the 256 characters of the first name.
  Fields f{static_cast<std::int64_t>(command.size() - 1), action, 1, 2, 3, 4, 5, 'a', 'b', 'c'};
  f.insert(f.end(), 252, 'x');
  f.push_back(0);  // cut by one character: always terminated
  // Without a second name in the command the field is still expected to be zeros throughout.
  for (int i = 0; i < 256; ++i) f.push_back(secondName && i < 2 ? 'T' : 0);
  return f;
}

Bytes RemoteManagementRecord() {
  Bytes c{rc_host_cmd::kRemoteManagement, 3, 'H', 1, 0};  // type, kind, encoding, flags
  KxAppendLe32(c, 77);  // sequence
  KxAppendLe32(c, 4);   // data length
  Append(c, {9, 8, 7, 6});
  return c;
}

// The command may be longer than what is used: the chat rows carry one byte behind the message, so
// "hello" is 60 bytes with 59 used.
struct CodecCase {
  const char* what;
  Read read;
  Bytes command;  // the bytes the record holds from the code on
  std::uint32_t used;  // 0: refused
  Fields fields;  // what the record holds; checked when the command is read
};

std::vector<CodecCase> Cases() {
  namespace cmd = rc_host_cmd;
  const Bytes status = FullStatus();
  // Four bytes behind the length, where the fixed part needs 22. Such a status is used up by its
  // length, all 9 bytes, and reports only that length with the rest at its defaults.
  Bytes shortStatus{cmd::kHostStatus, 0, 0, 0, 0, 1, 0, 0, 0};
  SetLength32(shortStatus);
  Bytes statusCutEntries = FullStatus();  // entries announced past its end
  // Byte 23 is the low byte of the entry count, so the status now announces 255 entries, 10,200
  // bytes at 40 each. The reader still uses the whole command and reports the count, but takes
  // none of the optional parts although their flags are set.
  statusCutEntries[23] = 0xFF;
  const Bytes fileBox = FileBoxCommand(1, false);
  const Bytes fileRequest = FileBoxCommand(kFileBoxActionRequestFile, true);
  Bytes chatFollowed = ChatCommand("hello");
  chatFollowed.push_back(0);
  Bytes emptyChatFollowed = ChatCommand("");
  emptyChatFollowed.push_back(0);
  Bytes longestChat = ChatCommand(std::string(255, 'w'));
  longestChat.push_back(0);
  // The used size is worked out from the layout of each command. Code 6 has two bytes before its
  // 16-bit length, so 1 + 2 + 2 + 2 is 7; code 8 has its length right behind the code, so 1 + 2 +
  // 3 is 6.
  return {
      {"1: three bytes", Ignored, {cmd::kIgnored1, 0xAA, 0xBB}, 3, {}},
      {"2: three bytes", Ignored, {cmd::kIgnored2, 0xAA, 0xBB}, 3, {}},
      {"7: nine bytes", Ignored, {cmd::kIgnored7, 1, 2, 3, 4, 5, 6, 7, 8}, 9, {}},
      {"6: its length behind two bytes", Ignored, {cmd::kIgnored6, 0xAA, 0xBB, /*L*/ 2, 0, 1, 2}, 7, {}},
      {"8: its length behind the code", Ignored, {cmd::kSkipped8, /*L*/ 3, 0, 1, 2, 3}, 6, {}},
      {"9: an empty one", Ignored, {cmd::kSkipped9, 0, 0}, 3, {}},
      {"11", Ignored, {cmd::kSkipped11, /*L*/ 1, 0, 0x42}, 4, {}},
      {"3: the Host value", Byte, {cmd::kHostValue, 0x42}, 2, {0x42}},
      {"16: the session flags", Byte, {cmd::kSessionFlags, 0x0F}, 2, {0x0F}},
      {"20: the compress level", Byte, {cmd::kCompressLevel, 8}, 2, {8}},
      {"25: the graphics mode", Byte, {cmd::kGraphicsMode, 2}, 2, {2}},
      {"84: a value", Value, {cmd::kHostValue84, 0x78, 0x56, 0x34, 0x12}, 5, {0x12345678}},
      {"29: the pointer position", Position, {cmd::kPointerPosition, /*x*/ 0x10, 0x01, /*y*/ 0x20, 0x02}, 5,
       {0x110, 0x220}},
      {"15: N bytes", Command15, {cmd::kHostCommand15, /*N*/ 2, 27, 5}, 4, {2, 2}},
      {"15: none", Command15, {cmd::kHostCommand15, 0}, 2, {2, 0}},
      {"60: L bytes", Sized, {cmd::kDrawingCommands, /*L*/ 3, 0, 7, 8, 9}, 6, {3, 3}},
      {"91: an empty packet", Sized, {cmd::kSmartCard, 0, 0}, 3, {3, 0}},
      {"21: the screen header", Header, ScreenHeaderCommand(), 19,
       {1280, 1024, 0x12345678, 16, 1, 7, 64, 32, 4096, 0xBEEF}},
      {"22: the packed colours", Palette, {cmd::kPalette, /*L*/ 2, 0, 0xC0, 0xC1}, 5, {3, 2}},
      {"24: the pointer shape", Shape, {cmd::kPointerShape, 1, 2, 3, 4, /*L*/ 1, 0, 0x99}, 8, {1, 2, 3, 4, 7, 1}},
      {"100: the head of a difference", DifferenceHead,
       {cmd::kRectangleDifference, /*flags*/ 0x80, /*packed*/ 0x34, 0x12, /*column*/ 5, /*row*/ 6}, 6,
       {0x80, 0x1234, 5, 6}},
      {"4: the text mode", TextMode, {cmd::kTextMode, 3, 9}, 3, {3, 9}},
      {"5: attribute runs", TextRuns, {cmd::kTextAttributes, /*offset*/ 20, 0, /*L*/ 4, 0, 1, 2, 0x1E, 0x4F}, 9,
       {20, 5, 4}},
      {"13: character runs", TextRuns, {cmd::kTextCharacters, 0xD0, 0x07, 0, 0}, 5, {2000, 5, 0}},
      {"74: the whole status", Status, status, static_cast<std::uint32_t>(status.size()),
       FullStatusFields(status.size() - 1)},
      {"74: shorter than its fixed part is passed over", Status, shortStatus, 9,
       {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, -1}},
      {"74: entries past its end leave the optional parts unread", Status, statusCutEntries,
       static_cast<std::uint32_t>(status.size()), {static_cast<std::int64_t>(status.size() - 1), 1, 0x3808, 0xA, 0xB,
                                                   0x1234, 0xFF, 9, 0, 0, 0, 0, -1, 0, 0, -1}},
      {"75: a chat message", Chat, chatFollowed, 59, ChatFields("hello")},
      {"75: an empty one", Chat, emptyChatFollowed, 54, ChatFields("")},
      {"75: the longest", Chat, longestChat, 54 + 255, ChatFields(std::string(255, 'w'))},
      {"97: a file-box action", FileBox, fileBox, static_cast<std::uint32_t>(fileBox.size()),
       FileBoxFields(fileBox, 1, false)},
      {"97: a file request names a second file", FileBox, fileRequest,
       static_cast<std::uint32_t>(fileRequest.size()), FileBoxFields(fileRequest, 3, true)},
      {"97: shorter than its fixed part", FileBox, FileBoxCommand(1, false, 2), 0, {}},
      {"97: a file request without its second name", FileBox, FileBoxCommand(3, false), 0, {}},
      {"72: a remote-management record", RmSize, RemoteManagementRecord(), 17, {}},
  };
}

TEST(RcHostCodec, EachCommandIsReadWholeAloneAndBeforeOtherBytesAndNotAtAllWhenCut) {
  // Bytes behind the command that would pass for more of it.
  const Bytes trailing{0xFF, 0xFF, 0x7F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  for (const CodecCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    Fields whole;
    // Stops the test at the first wrong size, since the passes below compare against what this
    // read gave.
    ASSERT_EQ(c.read(c.command.data(), c.command.size(), &whole), c.used);
    if (c.used != 0 && !c.fields.empty()) {
      EXPECT_EQ(whole, c.fields);
    }
    // The command's own length has to end the read here, not the end of the buffer. Commands that
    // are refused alone must stay refused, even though the added bytes could fill what they lack.
    Bytes larger = c.command;
    Append(larger, trailing);
    Fields inLarger;
    EXPECT_EQ(c.read(larger.data(), larger.size(), &inLarger), c.used);
    if (c.used != 0) {
      EXPECT_EQ(inLarger, whole);
    }
    // A cut command is refused at every length, down to an empty record; an exact-size
    // copy makes a read past the cut a read past the allocation.
    const std::size_t cutFrom = c.used != 0 ? c.used : c.command.size();
    for (std::size_t cut = 0; cut < cutFrom; ++cut) {
      const Bytes exact(c.command.begin(), c.command.begin() + static_cast<std::ptrdiff_t>(cut));
      Fields ignored;
      ASSERT_EQ(c.read(exact.empty() ? nullptr : exact.data(), cut, &ignored), 0u) << "cut at " << cut;
    }
  }
}

TEST(RcHostCodec, AMonitorListTheStatusDoesNotHoldLeavesItsHeadRead) {
  // The count says more monitors than there are: the list is not taken, and the user part
  // is read from where the monitors would start.
  Bytes command = FullStatus();
  // Adds up to 115: code, length, fixed part, two entries, then the 8 bytes of the monitor part
  // that stand before its count.
  constexpr std::size_t kCountAt = 1 + 4 + 22 + 80 + 8;
  // 48 monitors of 20 bytes would need 960 bytes, more than the whole command. The user part is
  // then read from byte 119, where the first monitor's values start: 100 falls on the four unread
  // bytes and 101 becomes the user state.
  command[kCountAt] = 0x30;
  HostStatusCmd status;
  ASSERT_EQ(ReadHostStatusCmd(command.data(), command.size(), &status), command.size());
  EXPECT_FALSE(status.hasMonitors);
  EXPECT_TRUE(status.monitors.empty());
  ASSERT_TRUE(status.hasUser);
  EXPECT_EQ(status.userState, 101u) << "the first monitor's second value";
  ASSERT_TRUE(status.hasElevation);
  // 0 stands for no listed monitor, which is why the places of listed ones start at 1.
  EXPECT_EQ(CurrentMonitorIndex(status), 0);
  // Listed, the current monitor's place is 1-based.
  const Bytes listed = FullStatus();
  // Reads into the same record as before, so what the earlier read left unset has to be set again
  // by this one.
  ASSERT_EQ(ReadHostStatusCmd(listed.data(), listed.size(), &status), listed.size());
  EXPECT_EQ(CurrentMonitorIndex(status), 2);
}

TEST(RcHostCodec, AnEmptyChatMessageNeedsAByteBehindIt) {
  // Just the 54 fixed bytes. With one byte more the message is read, yet that byte is not counted
  // as used, so it stays for the next command.
  const Bytes empty = ChatCommand("");
  KxChatMessageRecord message;
  EXPECT_EQ(ReadChatMessageCmd(empty.data(), empty.size(), &message), 0u);
  Bytes followed = empty;
  followed.push_back(0);
  EXPECT_EQ(ReadChatMessageCmd(followed.data(), followed.size(), &message), kChatMessageFixedBytes);
}

// ---- text runs ----

TEST(RcHostCodec, TextRunsExpandWithinTheirLimit) {
  // A run is a literal count, a repeat count and the byte to repeat, followed by the literals; the
  // repeats come out first. The limit is on the expanded bytes: {0, 4, 7} gives four sevens and
  // just fits a limit of 4, while five do not.
  struct RunCase {
    const char* what;
    Bytes runs;
    std::size_t limit;
    bool expanded;
    Bytes out;
  };
  const RunCase cases[] = {
      {"repeats, then literals", {/*n*/ 2, /*r*/ 3, /*byte*/ 0x1E, 'a', 'b'}, 100, true, {0x1E, 0x1E, 0x1E, 'a', 'b'}},
      {"two runs", {1, 0, 0, 'x', 0, 2, 'y'}, 100, true, {'x', 'y', 'y'}},
      {"none", {}, 0, true, {}},
      {"exactly the limit", {0, 4, 7}, 4, true, {7, 7, 7, 7}},
      {"past the limit", {0, 5, 7}, 4, false, {}},
      {"a run cut in its head", {0, 1}, 100, false, {}},
      {"a run cut in its literals", {3, 0, 0, 'a'}, 100, false, {}},
  };
  for (const RunCase& c : cases) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(ExpandTextRuns(c.runs, c.limit, &out), c.expanded) << c.what;
    // What a refused expansion leaves in the output is not checked, so callers should not rely on
    // it.
    if (c.expanded) {
      EXPECT_EQ(out, c.out) << c.what;
    }
  }
}

TEST(RcHostCodec, TextCharactersArePlacedWithinTheGridOrNotAtAll) {
  using W = std::vector<TextCellWrite>;
  // Groups and skips take turns: a count with its characters, then the number of cells to pass
  // over. From cell 10, A and B take 10 and 11, the skip of 3 moves from 12 to 15, and C lands
  // there. A skip that leads past the grid matters only when a character follows it.
  struct PlaceCase {
    const char* what;
    Bytes groups;
    std::uint32_t start;
    bool placed;
    W writes;
  };
  const PlaceCase cases[] = {
      {"a group, a skip, a group", {2, 'A', 'B', /*skip*/ 3, 1, 'C'}, 10, true, {{10, 'A'}, {11, 'B'}, {15, 'C'}}},
      {"the grid's last cell", {1, 'D'}, 99, true, {{99, 'D'}}},
      {"a trailing skip past the end", {1, 'D', 200}, 99, true, {{99, 'D'}}},
      {"past the last cell", {2, 'x', 'y'}, 99, false, {}},
      {"from beyond the grid", {1, 'x'}, 101, false, {}},
      {"a skip past the end, then a character", {1, 'x', 255, 1, 'y'}, 0, false, {}},
      {"a group cut", {3, 'a'}, 0, false, {}},
  };
  for (const PlaceCase& c : cases) {
    // Starts with a stray write, so the test sees that the list is cleared on success and on
    // refusal. Refused groups must leave no writes at all: with two characters from cell 99 the
    // first would fit, but it is not kept.
    W writes{{1, 1}};
    EXPECT_EQ(PlaceTextCharacters(c.groups, c.start, 100, &writes), c.placed) << c.what;
    EXPECT_EQ(writes, c.writes) << c.what;
  }
}

TEST(RcHostCodec, TheInflatedDrawingStreamIsTakenRecordByRecord) {
  // Each record starts with a 16-bit length, low byte first, and a length of 0 is a reset. The
  // third announces 3 bytes and only 2 are there, as when the rest of the stream has yet to
  // arrive.
  const Bytes stream{/*n*/ 2, 0, 5, 5, /*reset*/ 0, 0, /*n*/ 3, 0, 1, 2};
  DrawingRecord record;
  ASSERT_EQ(ReadDrawingRecord(stream, &record), 4u);
  EXPECT_FALSE(record.reset);
  EXPECT_EQ(Bytes(record.bytes.begin(), record.bytes.end()), (Bytes{5, 5}));
  // The caller moves on by the size returned, 4 and then 2. A return of 0 means more bytes are
  // needed, so a reset has to return its own 2 bytes to be told apart from that.
  ASSERT_EQ(ReadDrawingRecord(std::span(stream).subspan(4), &record), 2u);
  EXPECT_TRUE(record.reset);
  EXPECT_EQ(ReadDrawingRecord(std::span(stream).subspan(6), &record), 0u) << "a record not whole yet waits";
  EXPECT_EQ(ReadDrawingRecord(std::span(stream).subspan(9), &record), 0u) << "so does a length not whole";
}

// ---- round trips through the test Host's writers ----

TEST(RcHostCodec, WhatTheTestHostWritesReadsBackAsItWasMeant) {
  namespace host = pgr_testhost::rc;
  // A fixed seed, so a failing round number leads to the same data on the next run.
  std::mt19937 random(20260412);
  // Gives 0 to n - 1, so n must not be 0. A plain remainder keeps the values the same across
  // standard libraries, which the library's own distributions do not promise.
  auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    host::HostStatus s;
    // Any flags; the optional parts follow theirs.
    s.flags = static_cast<std::uint32_t>(random()) & (0x3FFF);
    s.a = static_cast<std::uint32_t>(random());
    s.b = static_cast<std::uint32_t>(random());
    s.hostValue = static_cast<std::uint16_t>(random());
    s.requestValue = static_cast<std::uint16_t>(random());
    s.entries.resize(below(3));
    for (auto& entry : s.entries) entry.fill(static_cast<std::uint8_t>(random()));
    // Ids come from only four values, so the current monitor is often in the list, sometimes
    // missing and sometimes listed twice.
    s.currentMonitorId = below(4);
    s.monitors.resize(below(5));
    for (host::Monitor& m : s.monitors) {
      for (std::uint32_t& v : m.values) v = static_cast<std::uint32_t>(random());
      // The writer keeps the id as a fifth value; the reader splits it off into a field of its
      // own, which the comparison below follows.
      m.values[4] = below(4);
    }
    s.recordValue = static_cast<std::uint32_t>(random());
    // At most 127 characters, so the 128-byte field keeps a zero at its end. The text that fills
    // its field is covered by FullStatus.
    s.recordText1 = std::string(below(128), 'p');
    s.recordText2 = std::string(below(128), 'q');
    s.elevationState = static_cast<std::uint32_t>(random());
    // Left out in about half the rounds, so the reader also has to report that no error came.
    if (below(2) != 0) s.elevationError = static_cast<std::uint32_t>(random());
    const Bytes command = host::WriteHostStatus(s);

    HostStatusCmd got;
    ASSERT_EQ(ReadHostStatusCmd(command.data(), command.size(), &got), command.size());
    ASSERT_TRUE(got.fixedPart);
    EXPECT_EQ(got.flags, s.flags);
    EXPECT_EQ(got.valueA, s.a);
    EXPECT_EQ(got.valueB, s.b);
    EXPECT_EQ(got.hostValue, s.hostValue);
    EXPECT_EQ(got.requestValue, s.requestValue);
    // Only the number of entries is read back, not their content. A wrong step over them would
    // still show, since the optional parts behind them would be read from the wrong place.
    EXPECT_EQ(got.entryCount, s.entries.size());
    // Whether a part is present follows from the flags alone, so a set flag with an empty monitor
    // list must still read as having monitors. Values of a part whose flag is clear are not
    // compared.
    const bool monitors = (s.flags & host::kStatusMonitors) != 0;
    ASSERT_EQ(got.hasMonitors, monitors);
    if (monitors) {
      EXPECT_EQ(got.currentMonitorId, s.currentMonitorId);
      ASSERT_EQ(got.monitors.size(), s.monitors.size());
      for (std::size_t i = 0; i < s.monitors.size(); ++i) {
        EXPECT_EQ(got.monitors[i].id, s.monitors[i].values[4]);
        for (int v = 0; v < 4; ++v) EXPECT_EQ(got.monitors[i].values[v], s.monitors[i].values[v]);
      }
    }
    const bool user = (s.flags & host::kStatusHostRecord) != 0;
    ASSERT_EQ(got.hasUser, user);
    if (user) {
      EXPECT_EQ(got.userState, s.recordValue);
      EXPECT_EQ(got.userText1, s.recordText1);
      EXPECT_EQ(got.userText2, s.recordText2);
    }
    const bool elevation = (s.flags & host::kStatusElevation) != 0;
    ASSERT_EQ(got.hasElevation, elevation);
    if (elevation) {
      EXPECT_EQ(got.elevationState, s.elevationState);
      EXPECT_EQ(got.elevationError, s.elevationError);
    }

    const std::uint16_t x = static_cast<std::uint16_t>(random()), y = static_cast<std::uint16_t>(random());
    PointerPositionCmd position;
    const Bytes positionCommand = host::WritePointerPosition(x, y);
    ASSERT_EQ(ReadPointerPositionCmd(positionCommand.data(), positionCommand.size(), &position), 5u);
    EXPECT_EQ(position.x, x);
    EXPECT_EQ(position.y, y);

    host::PointerShape shape;
    for (std::uint8_t& b : shape.header) b = static_cast<std::uint8_t>(random());
    // From no bytes up to 299, which covers an empty shape and lengths that need the second length
    // byte.
    shape.packed.resize(below(300));
    for (std::uint8_t& b : shape.packed) b = static_cast<std::uint8_t>(random());
    const Bytes shapeCommand = host::WritePointerShape(shape);
    PointerShapeCmd readShape;
    ASSERT_EQ(ReadPointerShapeCmd(shapeCommand.data(), shapeCommand.size(), &readShape), shapeCommand.size());
    EXPECT_EQ(readShape.header, shape.header);
    EXPECT_EQ(Bytes(readShape.packed.begin(), readShape.packed.end()), shape.packed);

    const std::uint8_t flags = static_cast<std::uint8_t>(random());
    std::uint8_t read = 0;
    // Both commands are a code and one byte, so one reader serves both. The code itself is not
    // compared here.
    for (const Bytes& oneByte : {host::WriteSessionFlags(flags), host::WriteLockFlags(flags)}) {
      ASSERT_EQ(ReadByteCmd(oneByte.data(), oneByte.size(), &read), 2u);
      EXPECT_EQ(read, flags);
    }
  }
}

}  // namespace
}  // namespace pgr::rc_test
