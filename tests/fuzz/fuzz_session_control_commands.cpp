// The remote-control session's control records: the palette the Host sends on any bytes,
// and the display request written from any record into any capacity. What must hold
// whatever the bytes:
// - the palette reader never looks past the length it is given (the same bytes followed by
//   others give the same answer), answers 0 or 2 + the palette's length, keeps a range
//   within the record, and a palette it parses is whole by itself;
// - the request writer writes its format's whole size or nothing, never a byte past the
//   capacity, and what it writes the Host's reader reads back with the record's fields.
//
// Input: byte 0 bit 0 picks the request writer: byte 1 the format (mod 5, so that a wrong
// one is tried), bytes 2-3 the capacity, the rest fills the record. Otherwise the rest of
// the input is a palette record.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/session/control_commands.h"
#include "lib/session/tests/support/codec_test_support.h"

namespace {

using codec_test::Bytes;

void CheckPalette(const Bytes& record) {
  const std::size_t n = record.size();
  Bytes longer = record;
  longer.insert(longer.end(), {0xFF, 0xFF, 0x00});
  DibPalette exact, within;
  const std::uint16_t parsed = ReadDibPaletteCmd(n ? record.data() : nullptr, n, &exact);
  FUZZ_CHECK(ReadDibPaletteCmd(longer.data(), n, &within) == parsed);
  FUZZ_CHECK(within.length == exact.length);
  FUZZ_CHECK(parsed <= n);
  if (parsed == 0) {
    FUZZ_CHECK(exact.bytes == nullptr && exact.length == 0);
    return;
  }
  FUZZ_CHECK(parsed == 2 + exact.length);
  FUZZ_CHECK(exact.bytes == record.data() + 2);
  DibPalette again;
  FUZZ_CHECK(ReadDibPaletteCmd(record.data(), parsed, &again) == parsed);
}

void CheckRequest(const std::uint8_t* data, std::size_t size) {
  const int format = data[1] % 5;
  const std::uint16_t capacity = static_cast<std::uint16_t>((data[2] | data[3] << 8) % 80);
  ControlCmd cmd;
  // Every field from the input, in order; what is missing stays zero.
  std::size_t at = 4;
  // One draw a statement, so that every compiler takes the bytes in the same order.
  auto next = [&]() -> std::uint32_t { return at < size ? data[at++] : 0u; };
  auto next16 = [&]() -> std::uint16_t {
    const std::uint32_t lo = next();
    const std::uint32_t hi = next();
    return static_cast<std::uint16_t>(lo | hi << 8);
  };
  auto next32 = [&]() -> std::uint32_t {
    const std::uint32_t lo = next16();
    const std::uint32_t hi = next16();
    return lo | hi << 16;
  };
  for (std::uint8_t* b : {&cmd.colors, &cmd.initcompress, &cmd.compresslevel, &cmd.captureMode, &cmd.refreshview,
                          &cmd.enableview, &cmd.returnpalette, &cmd.returncursorshape, &cmd.setviewport,
                          &cmd.validopt, &cmd.returnmouse, &cmd.resetview, &cmd.stretch, &cmd.dibChangeEx,
                          &cmd.hasSelection, &cmd.jpegRequested, &cmd.jpegLevel})
    *b = static_cast<std::uint8_t>(next());
  for (std::uint16_t* w : {&cmd.viewportLeft, &cmd.viewportRight, &cmd.viewportTop, &cmd.viewportBottom,
                           &cmd.maxentX, &cmd.maxentY, &cmd.stretchWidth, &cmd.stretchHeight})
    *w = next16();
  for (std::uint32_t* v : {&cmd.opt, &cmd.selectionKind, &cmd.value1, &cmd.value2, &cmd.value3, &cmd.value4,
                           &cmd.value5})
    *v = next32();
  cmd.selectionKind %= 5;
  for (auto& o : cmd.options) o = static_cast<std::uint8_t>(next());

  Bytes buffer(capacity + 16, 0xEE);
  const CmdWriteResult written = WriteControlCmd(buffer.data(), capacity, cmd, format);
  for (std::size_t i = capacity; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == 0xEE);
  if (format > 3 || capacity < kControlCmdSizes[format]) {
    FUZZ_CHECK(written.length == 0);
    return;
  }
  FUZZ_CHECK(written.length == kControlCmdSizes[format]);
  const auto peer = codec_test::PeerReadControlCmd(Bytes(buffer.begin(), buffer.begin() + written.length));
  FUZZ_CHECK(peer.has_value());
  FUZZ_CHECK(peer->length == written.length);
  FUZZ_CHECK(peer->head[3] == cmd.captureMode && peer->words[5] == cmd.maxentY);
  if (format == 1) {
    FUZZ_CHECK(peer->selectionKind == ControlCmdWireSelectionKind(cmd));
    FUZZ_CHECK(peer->opt == cmd.opt && peer->jpegLevel == cmd.jpegLevel);
    if (peer->selectionKind == 1) FUZZ_CHECK(peer->values[0] == cmd.value2 && peer->values[1] == cmd.value1);
    if (peer->selectionKind == 2) FUZZ_CHECK(peer->values[0] == cmd.value5 && peer->values[3] == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) && size >= 4) {
    CheckRequest(data, size);
  } else {
    CheckPalette(Bytes(data + 1, data + size));
  }
  return 0;
}
