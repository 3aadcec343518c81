/*
 * Turns the bytes of one Host command into a record or a size, with a BinaryReader made afresh in
 * each reader, so no state passes between calls. The code byte is mostly stepped over without
 * being compared, so the caller must already have chosen the reader by it. Many readers fill a
 * local record and copy it out once every field was there; the status and file-box readers clear
 * the caller's record first and fill it in place. Text takes further passes: ReadTextRunsCmd finds
 * the runs, ExpandTextRuns unpacks them, and PlaceTextCharacters turns expanded characters into
 * cell writes.
 */
#include "lib/remotecontrol/rc_host_codec.h"

#include <cstring>

#include "lib/base/InteropConstants.h"
#include "lib/session/session_codec.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

// The reader stands after the code byte; false for an empty record.
bool SkipCode(BinaryReader& r) { return r.TrySkip(1); }

// L (16-bit) and L bytes, taken whole or not at all.
bool TryReadSized16(BinaryReader& r, Bytes* bytes) {
  std::uint16_t size = 0;
  // When the bytes are cut, the reader already stands behind the length field. The callers here
  // answer 0 at once and drop the reader, so that position is not used again.
  if (!r.TryRead16(&size) || r.Left() < size) return false;
  *bytes = Bytes(r.Current(), size);
  r.TrySkip(size);
  return true;
}

// A text field of `size` bytes, up to its first zero.
std::string FieldText(const std::uint8_t* field, std::size_t size) {
  // The search stays inside the field, so a text that fills all `size` bytes without a zero is
  // taken whole.
  const void* zero = std::memchr(field, 0, size);
  const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - field) : size;
  return std::string(reinterpret_cast<const char*>(field), length);
}

}  // namespace

// ---- commands of one or two fields ----

std::uint32_t ReadIgnoredCmd(const std::uint8_t* data, std::size_t length) {
  BinaryReader r(data, length);
  std::uint8_t code = 0;
  // Unlike the other readers this one needs the code's value, since the layout depends on it.
  if (!r.TryRead8(&code)) return 0;
  Bytes skipped;
  switch (code) {
    case rc_host_cmd::kIgnored1:
    case rc_host_cmd::kIgnored2:
      // Code and two bytes: 3 in all.
      return r.TrySkip(2) ? r.Position() : 0;
    case rc_host_cmd::kIgnored7:
      return r.TrySkip(8) ? r.Position() : 0;
    case rc_host_cmd::kIgnored6:
      // Two bytes of its own before the length.
      return r.TrySkip(2) && TryReadSized16(r, &skipped) ? r.Position() : 0;
    case rc_host_cmd::kSkipped8:
    case rc_host_cmd::kSkipped9:
    case rc_host_cmd::kSkipped11:
      // Ties the shared constant to the 16-bit length that TryReadSized16 reads; if the constant
      // changes, the build stops here.
      static_assert(pgr::interop::kHostSkippedCommandLengthBytes == 2);
      return TryReadSized16(r, &skipped) ? r.Position() : 0;
    default:
      return 0;
  }
}

std::uint32_t ReadByteCmd(const std::uint8_t* data, std::size_t length, std::uint8_t* value) {
  BinaryReader r(data, length);
  return SkipCode(r) && r.TryRead8(value) ? r.Position() : 0;
}

std::uint32_t ReadValueCmd(const std::uint8_t* data, std::size_t length, std::uint32_t* value) {
  BinaryReader r(data, length);
  return SkipCode(r) && r.TryRead32(value) ? r.Position() : 0;
}

std::uint32_t ReadPointerPositionCmd(const std::uint8_t* data, std::size_t length,
                                     PointerPositionCmd* out) {
  BinaryReader r(data, length);
  PointerPositionCmd position;
  // The fields go to a local first, so a record cut after x leaves the caller's position as it
  // was.
  if (!SkipCode(r) || !r.TryRead16(&position.x) || !r.TryRead16(&position.y)) return 0;
  *out = position;
  return r.Position();
}

std::uint32_t ReadHostCommand15(const std::uint8_t* data, std::size_t length, Bytes* bytes) {
  BinaryReader r(data, length);
  std::uint8_t count = 0;
  // N = 0 is valid: the answer is then 2 and the span is empty.
  if (!SkipCode(r) || !r.TryRead8(&count) || r.Left() < count) return 0;
  *bytes = Bytes(r.Current(), count);
  r.TrySkip(count);
  return r.Position();
}

std::uint32_t ReadSizedCmd(const std::uint8_t* data, std::size_t length, Bytes* bytes) {
  BinaryReader r(data, length);
  return SkipCode(r) && TryReadSized16(r, bytes) ? r.Position() : 0;
}

// These records carry no code byte. A 0 takes nothing from `pending`: a length of 5 with only 3
// bytes behind it answers 0, and the same bytes must be offered again with more behind them.
std::uint32_t ReadDrawingRecord(Bytes pending, DrawingRecord* out) {
  BinaryReader r(pending.data(), pending.size());
  DrawingRecord record;
  std::uint16_t size = 0;
  if (!r.TryRead16(&size)) return 0;
  // Must be told apart from an incomplete record: a reset answers 2, not 0, so the caller moves
  // past it.
  if (size == 0) {
    record.reset = true;
  } else {
    if (r.Left() < size) return 0;
    record.bytes = Bytes(r.Current(), size);
    r.TrySkip(size);
  }
  *out = record;
  return r.Position();
}

// ---- the screen ----

std::uint32_t ReadScreenHeaderCmd(const std::uint8_t* data, std::size_t length,
                                  KxHostScreenHeader* out) {
  BinaryReader r(data, length);
  KxHostScreenHeader h;
  // The order of the reads is the order on the wire, kept by the short-circuit; the command is 19
  // bytes with its code.
  if (!SkipCode(r) || !r.TryRead16(&h.width) || !r.TryRead16(&h.height) ||
      !r.TryRead32(&h.imageValue) || !r.TryRead16(&h.colourBits) || !r.TryRead8(&h.pixelFormat) ||
      !r.TryRead8(&h.further) || !r.TryRead8(&h.blockWidth) || !r.TryRead8(&h.blockHeight) ||
      !r.TryRead16(&h.blockBytes) || !r.TryRead16(&h.value)) {
    return 0;
  }
  *out = h;
  return r.Position();
}

std::uint32_t ReadPaletteCmd(const std::uint8_t* data, std::size_t length, Bytes* packed,
                             CodecLog* log) {
  BinaryReader r(data, length, log);
  // Takes the place of SkipCode and is given the expected code and the log. The 3 is the fixed
  // part: the code and the 16-bit length.
  if (!GenericUnwrap(r, rc_host_cmd::kPalette, 3)) return 0;
  return TryReadSized16(r, packed) ? r.Position() : 0;
}

std::uint32_t ReadPointerShapeCmd(const std::uint8_t* data, std::size_t length,
                                  PointerShapeCmd* out) {
  BinaryReader r(data, length);
  PointerShapeCmd shape;
  if (!SkipCode(r) || !r.TryReadBytes(shape.header.data(), shape.header.size()) ||
      !TryReadSized16(r, &shape.packed)) {
    return 0;
  }
  *out = shape;
  return r.Position();
}

bool ReadScreenDifferenceHead(const std::uint8_t* data, std::size_t length,
                              ScreenDifferenceHead* out) {
  BinaryReader r(data, length);
  ScreenDifferenceHead head;
  // Only these 6 bytes are checked. True does not mean that the packedLength bytes behind them are
  // in the record.
  if (!SkipCode(r) || !r.TryRead8(&head.flags) || !r.TryRead16(&head.packedLength) ||
      !r.TryRead8(&head.column) || !r.TryRead8(&head.row)) {
    return false;
  }
  *out = head;
  return true;
}

// ---- the text screen ----

std::uint32_t ReadTextModeCmd(const std::uint8_t* data, std::size_t length, TextModeCmd* out) {
  BinaryReader r(data, length);
  TextModeCmd mode;
  if (!SkipCode(r) || !r.TryRead8(&mode.mode) || !r.TryRead8(&mode.further)) return 0;
  *out = mode;
  return r.Position();
}

std::uint32_t ReadTextRunsCmd(const std::uint8_t* data, std::size_t length, TextRunsCmd* out) {
  BinaryReader r(data, length);
  TextRunsCmd runs;
  if (!SkipCode(r) || !r.TryRead16(&runs.byteOffset) || !TryReadSized16(r, &runs.runs)) return 0;
  *out = runs;
  return r.Position();
}

// Bytes 02 03 20 41 42 (hex) give 20 20 20 41 42: three repeats, then two literals. `runs` must
// not point into `*out`, which is cleared and grown here. After false, `*out` still holds the runs
// expanded before the bad one.
bool ExpandTextRuns(Bytes runs, std::size_t limit, std::vector<std::uint8_t>* out) {
  out->clear();
  BinaryReader r(runs.data(), runs.size());
  while (r.Left() > 0) {
    std::uint8_t literals = 0, repeats = 0, repeated = 0;
    if (!r.TryRead8(&literals) || !r.TryRead8(&repeats) || !r.TryRead8(&repeated)) return false;
    if (r.Left() < literals) return false;
    // `out` never grows past `limit`, so the subtraction cannot wrap. Repeats and literals are
    // checked together, before either is added.
    if (limit - out->size() < std::size_t{repeats} + literals) return false;
    out->insert(out->end(), repeats, repeated);
    out->insert(out->end(), r.Current(), r.Current() + literals);
    r.TrySkip(literals);
  }
  return true;
}

// From cell 10, the bytes 02 41 42 03 01 43 (hex) write 41 and 42 to cells 10 and 11, pass over 12
// to 14, and write 43 to cell 15.
bool PlaceTextCharacters(Bytes groups, std::uint32_t startCell, std::uint32_t cells,
                         std::vector<TextCellWrite>* writes) {
  writes->clear();
  std::uint32_t cell = startCell;
  std::size_t at = 0;
  while (at < groups.size()) {
    const std::uint32_t count = groups[at++];
    // `cell > cells` has to come before the subtraction, which would wrap once a pass-over has
    // gone beyond the grid.
    if (groups.size() - at < count || cell > cells || cells - cell < count) {
      writes->clear();
      return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) writes->push_back({cell++, groups[at++]});
    // The last group may lack its pass-over count. A count leading past the end is refused only
    // when another group follows, so trailing blanks do no harm.
    if (at < groups.size()) cell += groups[at++];
  }
  return true;
}

// ---- the Host's status, chat and file-box actions ----

std::uint32_t ReadHostStatusCmd(const std::uint8_t* data, std::size_t length, HostStatusCmd* out) {
  *out = {};
  HostStatusCmd& s = *out;
  BinaryReader r(data, length);
  // The code is skipped first, so Length() is at least 1 when 1 is taken from it. The bound also
  // keeps `1 + s.length` below from overflowing.
  if (!SkipCode(r) || !r.TryRead32(&s.length) || s.length > r.Length() - 1u) {
    *out = {};
    return 0;
  }
  const std::uint32_t used = 1 + s.length;
  // The fixed part, read within the command's own length.
  constexpr std::uint32_t kFixedBytes = 26;
  // 26 is the length field itself (4), four 32-bit fields (16) and three 16-bit ones (6). A
  // shorter command still answers its size, so the caller can step over it.
  if (s.length < kFixedBytes) return used;
  // From here Left() counts only this command's bytes, so an optional part cannot be read out of
  // the command that follows.
  r.SetEnd(used);
  s.fixedPart = true;
  std::uint32_t notRead = 0;
  r.TryRead32(&s.flags);
  r.TryRead32(&s.valueA);
  r.TryRead32(&s.valueB);
  r.TryRead32(&notRead);
  r.TryRead16(&s.hostValue);
  r.TryRead16(&s.entryCount);
  r.TryRead16(&s.requestValue);
  // The entries are not read; the optional parts follow them.
  constexpr std::size_t kEntryBytes = 40;
  // Entries that run past the command end the reading, but the fixed part already read stays
  // valid.
  if (!r.TrySkip(std::size_t{s.entryCount} * kEntryBytes)) return used;

  if ((s.flags & rc_status_flag::kMonitors) != 0 && r.Left() >= 12) {
    std::uint32_t monitorsNotRead = 0;
    std::uint16_t count = 0, padding = 0;
    r.TryRead32(&monitorsNotRead);
    r.TryRead32(&s.currentMonitorId);
    r.TryRead16(&count);
    r.TryRead16(&padding);
    constexpr std::size_t kMonitorBytes = 20;
    // Checked before the resize, so the list's size is bounded by bytes really present and not by
    // the Host's count alone. On failure currentMonitorId is set while hasMonitors stays false.
    if (r.Left() >= std::size_t{count} * kMonitorBytes) {
      s.hasMonitors = true;
      s.monitors.resize(count);
      for (HostMonitor& monitor : s.monitors) {
        for (std::uint32_t& value : monitor.values) r.TryRead32(&value);
        r.TryRead32(&monitor.id);
      }
    }
  }
  constexpr std::size_t kUserTextBytes = 128;
  // Two 32-bit values and two texts: 264 bytes must be left, since FieldText looks through both
  // fields without a check of its own.
  if ((s.flags & rc_status_flag::kUser) != 0 && r.Left() >= 8 + 2 * kUserTextBytes) {
    std::uint32_t userNotRead = 0;
    r.TryRead32(&userNotRead);
    r.TryRead32(&s.userState);
    s.userText1 = FieldText(r.Current(), kUserTextBytes);
    s.userText2 = FieldText(r.Current() + kUserTextBytes, kUserTextBytes);
    r.TrySkip(2 * kUserTextBytes);
    s.hasUser = true;
  }
  if ((s.flags & rc_status_flag::kElevation) != 0 && r.TryRead32(&s.elevationState)) {
    s.hasElevation = true;
    std::uint32_t error = 0;
    // A missing error code leaves the optional empty, which keeps it distinct from an error of 0.
    if (r.TryRead32(&error)) s.elevationError = error;
  }
  return used;
}

std::uint16_t CurrentMonitorIndex(const HostStatusCmd& status) {
  for (std::size_t i = 0; i < status.monitors.size(); ++i) {
    // The first match wins if an id is listed twice. The list's count was a 16-bit field, so i + 1
    // fits the result.
    if (status.monitors[i].id == status.currentMonitorId) return static_cast<std::uint16_t>(i + 1);
  }
  return 0;
}

std::uint32_t ReadChatMessageCmd(const std::uint8_t* data, std::size_t length,
                                 KxChatMessageRecord* out) {
  BinaryReader r(data, length);
  KxChatMessageRecord m{};
  // The command needs a byte behind its fixed part even when its text is empty.
  if (r.Length() <= kChatMessageFixedBytes || !SkipCode(r) || !r.TryRead8(&m.textLength) ||
      r.Length() - kChatMessageFixedBytes < m.textLength) {
    return 0;
  }
  // Read into aligned locals and copied at the end: in the packed record these arrays start at the
  // odd offsets 5 and 13, where a WORD or DWORD reference would be misaligned.
  WORD values[2] = {};
  DWORD sizes[2] = {};
  r.TryReadBytes(m.style, sizeof m.style);
  for (WORD& value : values) r.TryRead16(&value);
  r.TryReadBytes(m.colours, sizeof m.colours);
  for (DWORD& size : sizes) r.TryRead32(&size);
  r.TryReadBytes(m.faceName, sizeof m.faceName);
  // The text is bounded by its 255-byte field: a one-byte length cannot say more.
  r.TryReadBytes(m.text, m.textLength);
  std::memcpy(m.values, values, sizeof values);
  std::memcpy(m.sizes, sizes, sizeof sizes);
  *out = m;
  return r.Position();
}

std::uint32_t ReadFileBoxActionCmd(const std::uint8_t* data, std::size_t length,
                                   KxFileBoxActionRecord* out, CodecLog* log) {
  // Clears the record for the refusals and also supplies the zeros the names rely on: their
  // terminators and, without a second file, the whole toFileName.
  std::memset(out, 0, sizeof *out);
  BinaryReader r(data, length, log);
  std::uint32_t commandLength = 0;
  if (!SkipCode(r) || !r.TryRead32(&commandLength)) return 0;
  CodecLog& trace = r.Logger();
  if (commandLength > r.Length() - 1u) {
    trace.Log("\nKxHandlerSessionClientRc::OnParseFileBoxAction: len=%u/%u too big\n",
              static_cast<unsigned>(commandLength), static_cast<unsigned>(r.Length()));
    return 0;
  }
  const std::uint32_t used = 1 + commandLength;
  // The fixed part is 541 bytes with the code, so the smallest length accepted is 540.
  if (used < kFileBoxActionFixedBytes) {
    trace.Log("\nKxHandlerSessionClientRc::OnParseFileBoxAction: len=%u too small\n", static_cast<unsigned>(used));
    return 0;
  }
  r.SetEnd(used);
  KxFileBoxActionRecord& a = *out;
  a.length = commandLength;
  for (DWORD& value : a.values) r.TryRead32(&value);
  const bool twoNames = a.values[0] == kFileBoxActionRequestFile;
  // Two names need 541 + 512 = 1053 bytes, a length field of 1052.
  if (twoNames && used < kFileBoxActionFixedBytes + 512) {
    trace.Log("\nKxHandlerSessionClientRc::OnParseFileBoxAction: len=%u too small for requestfile\n",
              static_cast<unsigned>(used));
    // The length and values were already written, so they are cleared again and a refusal leaves
    // no half-filled record.
    std::memset(out, 0, sizeof *out);
    return 0;
  }
  // The names are cut to their field less one character, so that they always end in a
  // terminator.
  auto readName = [&](WCHAR* name) {
    // All 256 units are read though the last is dropped, so that the second name starts at its own
    // place.
    for (int i = 0; i < 256; ++i) {
      std::uint16_t unit = 0;
      r.TryRead16(&unit);
      if (i < 255) name[i] = static_cast<WCHAR>(unit);
    }
  };
  readName(a.fileName);
  if (twoNames) readName(a.toFileName);
  // Bytes behind the names are not read but still count, so the next command is found by the
  // length field.
  return used;
}

std::uint32_t ReadRemoteManagementSize(const std::uint8_t* data, std::size_t length) {
  BinaryReader r(data, length);
  std::uint8_t type = 0, kind = 0, encoding = 0, flags = 0;
  std::uint32_t sequence = 0, dataLength = 0;
  if (!SkipCode(r) || !r.TryRead8(&type) || !r.TryRead8(&kind) || !r.TryRead8(&encoding) ||
      !r.TryRead8(&flags) || !r.TryRead32(&sequence) || !r.TryRead32(&dataLength) ||
      r.Left() < dataLength) {
    return 0;
  }
  // The data is not stepped over, only added: 13 bytes of code and header with 20 of data answer
  // 33.
  return r.Position() + dataLength;
}
