// The remote-control handler's walk over the Host's records once a session runs, on any
// bytes: every command it reads (screen header, rectangles through the screen reader,
// palette, pointer shape, compress level, graphics mode, drawing commands plain and
// deflated, the text grid and its runs, session flags, status, chat, file-box actions,
// smart-card and remote-management packets, the Host's values). What must hold whatever the
// bytes:
// - the walk never reads past the record, and a command is used whole or ends the walk;
// - nothing is written past the handler's buffers: the text grid is columns x rows, the
//   palette at most 2048 bytes, the pointer shape at most 65535, the drawing-command output
//   at most 5900;
// - a file-box action or a chat message reaches the application only as a whole record
//   with its texts terminated, a smart-card packet or a drawing record only with bytes of
//   the record or of the handler's output.
//
// The codec's readers are driven first, each on the record as a command of its own: a
// reader uses no more than the record holds, whatever points into the command lies inside
// the bytes it used, and the same command read inside a larger buffer, with bytes behind
// it, reads alike.
//
// Input: when bit 7 of the first byte is set, a recorded valid record (chosen by the second
// byte) edited by the rest, three bytes an edit (a 16-bit place and a value); otherwise the
// bytes of one received record. A command code this handler leaves to the client handler
// (the login's, which have fuzz targets of their own) stands for one it reads.

#include <zlib.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define PGR_FUZZ_RC_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PGR_FUZZ_RC_LSAN 1
#endif
#endif
#ifdef PGR_FUZZ_RC_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include "fuzz_check.h"
#include "lib/base/kx_block_packer.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_host_codec.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"
#include "platform/sys/wire_le.h"

namespace {

using Bytes = std::vector<BYTE>;

// Takes every post and checks the records that carry the Host's texts.
class FuzzApp : public KxApp {
 public:
  ~FuzzApp() override { ClearLists(); }
  DWORD Open() override { return 0; }
  DWORD PostEvent(KxEvent* event) override {
    if (event == nullptr) return 1;
    if (event->code == kx_rc_event::kFileBoxAction) {
      FUZZ_CHECK(event->data != nullptr);
      const auto* record = static_cast<const KxFileBoxActionRecord*>(event->data);
      FUZZ_CHECK(record->length + 1 >= 541);
      FUZZ_CHECK(record->fileName[255] == 0 && record->toFileName[255] == 0);
    }
    if (event->code == kx_rc_event::kChatMessage) {
      FUZZ_CHECK(event->data != nullptr);
      const auto* record = static_cast<const KxChatMessageRecord*>(event->data);
      for (DWORD i = record->textLength; i < sizeof record->text; ++i) FUZZ_CHECK(record->text[i] == 0);
    }
    delete event;
    return 0;
  }
};

bool Handled(BYTE code) {
  switch (code) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 11: case 13:
    case 15: case 16: case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 29:
    case 33: case 60: case 61: case 65: case 66: case 67: case 68: case 69: case 72: case 74:
    case 75: case 83: case 84: case 85: case 90: case 91: case 97: case 100:
      return true;
    default:
      return false;
  }
}

class FuzzHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  DWORD OnParseCommandFromServer(KxSessionSingleClient* session, const BYTE* record,
                                 DWORD left) override {
    FUZZ_CHECK(record >= start && record + left == end);
    static constexpr BYTE kCodes[] = {1, 3, 4, 5, 8, 13, 15, 16, 19, 20, 21, 22, 23, 24, 25,
                                      29, 60, 61, 74, 75, 83, 84, 85, 91, 97, 100};
    // The fuzzer's own copy of the record.
    if (!Handled(record[0])) const_cast<BYTE*>(record)[0] = kCodes[record[0] % sizeof kCodes];
    const DWORD used = KxHandlerSessionClientRc::OnParseCommandFromServer(session, record, left);
    // A cut remote-management record is refused (0); every other command is read.
    FUZZ_CHECK(used != 0 || record[0] == 72);
    FUZZ_CHECK(used <= left || used == kIncomplete);
    return used;
  }
  void OnSmartCardPacket(KxSessionSingleClient*, const BYTE* data, DWORD length) override {
    FUZZ_CHECK(data >= start && data + length <= end);
  }
  const BYTE* start = nullptr;
  const BYTE* end = nullptr;
};

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes Packed(const Bytes& data) {
  std::vector<std::uint64_t> block((KxPackBufferSize(0xFFFF) + 7) / 8);
  KxPackContext* context = KxPackInit(block.data(), 0xFFFF, nullptr, nullptr, nullptr);
  KxCompressState state{};
  KxCompressInitState(&state);
  Bytes out(data.size() + 64);
  std::uint16_t length = 0;
  KxPack(context, &state, kKxPackCopy, out.data(), &length, static_cast<std::uint16_t>(out.size()),
         data.data(), static_cast<std::uint16_t>(data.size()));
  KxPackClose(context);
  out.resize(length);
  return out;
}

Bytes Deflated(const Bytes& stream) {
  z_stream z{};
  deflateInit(&z, 6);
  Bytes out(stream.size() + 256);
  z.next_in = const_cast<BYTE*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

Bytes ScreenHeader(WORD width, WORD height, WORD bits, BYTE block) {
  Bytes h{21};
  KxAppendLe16(h, width);
  KxAppendLe16(h, height);
  KxAppendLe32(h, 0);
  KxAppendLe16(h, bits);
  h.insert(h.end(), {2, 0, block, block});
  KxAppendLe16(h, DWORD{block} * block * bits / 8);
  KxAppendLe16(h, 0);
  return h;
}

// Valid records as a Host sends them.
std::vector<Bytes> MakeSeeds() {
  std::vector<Bytes> seeds;
  {  // a screen, its palette and rectangles
    Bytes r{20, 1};
    Append(r, ScreenHeader(640, 480, 8, 64));
    Bytes colours;
    for (DWORD i = 0; i < 256; ++i) KxAppendLe32(colours, i * 0x010101u);
    const Bytes packed = Packed(colours);
    r.push_back(22);
    KxAppendLe16(r, static_cast<DWORD>(packed.size()));
    Append(r, packed);
    Append(r, {23, 0, 0, 0, 0, 23, 16, 0, 3, 0, 1, 2, 3, 100, 0x80, 5, 0, 1, 1, 33, 0, 0, 0});
    seeds.push_back(r);
  }
  {  // a text screen with attribute and character runs
    Bytes r{4, 3, 0, 5};
    KxAppendLe16(r, 20);
    KxAppendLe16(r, 4);
    Append(r, {1, 3, 0x1E, 0x4F});
    r.push_back(13);
    KxAppendLe16(r, 200);
    const Bytes groups{2, 'H', 'i', 3, 1, '!'};
    KxAppendLe16(r, static_cast<DWORD>(3 + groups.size()));
    Append(r, {static_cast<BYTE>(groups.size()), 0, 0});
    Append(r, groups);
    Append(r, {4, 12, 0});
    seeds.push_back(r);
  }
  {  // a pointer shape and its position
    Bytes shape(600);
    for (std::size_t i = 0; i < shape.size(); ++i) shape[i] = static_cast<BYTE>(i);
    const Bytes packed = Packed(shape);
    Bytes r{24, 32, 0, 32, 0};
    KxAppendLe16(r, static_cast<DWORD>(packed.size()));
    Append(r, packed);
    Append(r, {29, 10, 0, 20, 0});
    seeds.push_back(r);
  }
  {  // drawing commands, plain and deflated
    Bytes stream;
    for (int i = 0; i < 12; ++i) {
      KxAppendLe16(stream, 5 + i);
      stream.insert(stream.end(), 5 + i, static_cast<BYTE>(i));
    }
    KxAppendLe16(stream, 0);
    const Bytes deflated = Deflated(stream);
    Bytes r{25, 2, 60, 3, 0, 1, 2, 3, 61};
    KxAppendLe16(r, static_cast<DWORD>(deflated.size()));
    Append(r, deflated);
    Append(r, {25, 1});
    seeds.push_back(r);
  }
  {  // the Host's status with monitors, its user record and its UAC state
    Bytes r{74, 0, 0, 0, 0};
    KxAppendLe32(r, 0x1 | 0x8 | 0x10 | 0x80 | 0x800 | 0x1000 | 0x2000);
    KxAppendLe32(r, 0x2C);
    KxAppendLe32(r, 0);
    KxAppendLe32(r, 0);
    KxAppendLe16(r, 7);
    KxAppendLe16(r, 0);
    KxAppendLe16(r, 3);
    KxAppendLe32(r, 0);
    KxAppendLe32(r, 2);
    KxAppendLe16(r, 2);
    KxAppendLe16(r, 0);
    for (DWORD m = 1; m <= 2; ++m) {
      for (int v = 0; v < 4; ++v) KxAppendLe32(r, m * 100 + v);
      KxAppendLe32(r, m);
    }
    KxAppendLe32(r, 0);
    KxAppendLe32(r, 5);
    std::string user = "guest";
    user.resize(128, '\0');
    r.insert(r.end(), user.begin(), user.end());
    r.insert(r.end(), user.begin(), user.end());
    KxAppendLe32(r, 0x101);
    const DWORD length = static_cast<DWORD>(r.size() - 1);
    for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<BYTE>(length >> (8 * i));
    seeds.push_back(r);
  }
  {  // a chat message and a file request
    Bytes r{75, 5, 1, 2, 3, 4};
    KxAppendLe16(r, 1);
    KxAppendLe16(r, 2);
    Append(r, {5, 6, 7, 8});
    KxAppendLe32(r, 9);
    KxAppendLe32(r, 10);
    std::string face = "Arial";
    face.resize(32, '\0');
    r.insert(r.end(), face.begin(), face.end());
    Append(r, {'h', 'e', 'l', 'l', 'o'});
    Bytes box{97, 0, 0, 0, 0};
    KxAppendLe32(box, 3);
    for (int v = 0; v < 5; ++v) KxAppendLe32(box, v);
    for (int i = 0; i < 512; ++i) KxAppendLe16(box, i < 10 ? 'a' + i : 0);
    const DWORD length = static_cast<DWORD>(box.size() - 1);
    for (int i = 0; i < 4; ++i) box[1 + i] = static_cast<BYTE>(length >> (8 * i));
    Append(r, box);
    seeds.push_back(r);
  }
  // the small ones
  seeds.push_back({8, 2, 0, 3, 4, 9, 0, 0, 11, 1, 0, 7, 16, 1, 16, 6, 15, 1, 27, 3, 9, 19, 1, 0, 0, 2,
                   0, 0, 6, 0, 0, 2, 0, 1, 2, 7, 1, 2, 3, 4, 5, 6, 7, 8, 83, 1, 0, 0, 0, 84, 2, 0,
                   0, 0, 85, 1, 0, 0, 0, 91, 2, 0, 1, 2, 72, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,
                   1, 2, 3});
  return seeds;
}

// A span a reader gives for a command it read lies inside the bytes it used.
void CheckInside(const BYTE* data, DWORD used, std::span<const BYTE> span) {
  FUZZ_CHECK(used == 0 || span.empty() || (span.data() >= data && span.data() + span.size() <= data + used));
}

// What one reader made of a command: the bytes it used and a digest of its record.
struct Reading {
  DWORD used = 0;
  std::uint64_t digest = 0;
  bool operator==(const Reading&) const = default;
};

std::uint64_t Digest(std::span<const BYTE> bytes, const BYTE* base) {
  std::uint64_t h = static_cast<std::uint64_t>(bytes.data() - base) << 32 | bytes.size();
  for (BYTE b : bytes) h = h * 131 + b;
  return h;
}

// Each reader on the `length` bytes at `data` (at least one), as a command of its own code.
std::vector<Reading> ReadAll(const BYTE* data, std::size_t length) {
  std::vector<BYTE> command(data, data + length);
  const BYTE* base = command.data();
  std::vector<Reading> readings;
  auto as = [&](BYTE code) {
    command[0] = code;
    return command.data();
  };
  auto note = [&](DWORD used, std::uint64_t digest = 0) {
    FUZZ_CHECK(used <= length);
    readings.push_back({used, used != 0 ? digest : 0});
    return used;
  };
  namespace cmd = rc_host_cmd;
  for (BYTE code : {cmd::kIgnored1, cmd::kIgnored2, cmd::kIgnored6, cmd::kIgnored7, cmd::kSkipped8}) {
    note(ReadIgnoredCmd(as(code), length));
  }
  DWORD used = 0;
  BYTE byte = 0;
  used = ReadByteCmd(as(cmd::kHostValue), length, &byte);
  note(used, byte);
  DWORD value = 0;
  used = ReadValueCmd(as(cmd::kHostValue84), length, &value);
  note(used, value);
  PointerPositionCmd position;
  used = ReadPointerPositionCmd(as(cmd::kPointerPosition), length, &position);
  note(used, DWORD{position.x} << 16 | position.y);
  std::span<const BYTE> bytes;
  used = ReadHostCommand15(as(cmd::kHostCommand15), length, &bytes);
  CheckInside(base, note(used, Digest(bytes, base)), bytes);
  used = ReadSizedCmd(as(cmd::kSmartCard), length, &bytes);
  CheckInside(base, note(used, Digest(bytes, base)), bytes);
  used = ReadPaletteCmd(as(cmd::kPalette), length, &bytes);
  CheckInside(base, note(used, Digest(bytes, base)), bytes);
  KxHostScreenHeader h;
  used = ReadScreenHeaderCmd(as(cmd::kScreenHeader), length, &h);
  note(used, std::uint64_t{h.width} << 48 ^ std::uint64_t{h.height} << 32 ^ std::uint64_t{h.imageValue} << 8 ^
                 h.colourBits ^ h.pixelFormat ^ std::uint64_t{h.blockBytes} << 20 ^ h.value);
  PointerShapeCmd shape;
  used = ReadPointerShapeCmd(as(cmd::kPointerShape), length, &shape);
  CheckInside(base, note(used, Digest(shape.packed, base) ^ shape.header[0] ^ shape.header[3]), shape.packed);
  TextModeCmd mode;
  used = ReadTextModeCmd(as(cmd::kTextMode), length, &mode);
  note(used, mode.mode << 8 | mode.further);
  TextRunsCmd runs;
  used = ReadTextRunsCmd(as(cmd::kTextCharacters), length, &runs);
  CheckInside(base, note(used, Digest(runs.runs, base) ^ runs.byteOffset), runs.runs);
  if (used != 0) {
    std::vector<BYTE> expanded;
    if (ExpandTextRuns(runs.runs, KxHandlerSessionClientRc::kTextExpansionBytes, &expanded)) {
      FUZZ_CHECK(expanded.size() <= KxHandlerSessionClientRc::kTextExpansionBytes);
      std::vector<TextCellWrite> writes;
      if (PlaceTextCharacters(expanded, runs.byteOffset / 2, 2000, &writes)) {
        for (const TextCellWrite& write : writes) FUZZ_CHECK(write.cell < 2000);
      }
    }
  }
  HostStatusCmd status;
  used = ReadHostStatusCmd(as(cmd::kHostStatus), length, &status);
  note(used, status.flags ^ status.valueA ^ status.monitors.size() << 40 ^ status.userState ^
                 status.userText1.size() << 50 ^ status.elevationError.value_or(7) ^ status.hasElevation);
  FUZZ_CHECK(status.userText1.size() <= 128 && status.userText2.size() <= 128);
  KxChatMessageRecord chat;
  used = ReadChatMessageCmd(as(cmd::kChatMessage), length, &chat);
  if (note(used, chat.textLength) != 0) {
    for (DWORD i = chat.textLength; i < sizeof chat.text; ++i) FUZZ_CHECK(chat.text[i] == 0);
  }
  auto action = std::make_unique<KxFileBoxActionRecord>();
  used = ReadFileBoxActionCmd(as(cmd::kFileBoxAction), length, action.get());
  if (note(used, action->values[0]) != 0) {
    FUZZ_CHECK(action->fileName[255] == 0 && action->toFileName[255] == 0);
  }
  note(ReadRemoteManagementSize(as(cmd::kRemoteManagement), length));
  ScreenDifferenceHead head;
  used = ReadScreenDifferenceHead(as(cmd::kRectangleDifference), length, &head) ? 6 : 0;
  note(used, head.column);
  DrawingRecord drawing;
  used = ReadDrawingRecord(std::span<const BYTE>(base, length), &drawing);
  CheckInside(base, note(used, Digest(drawing.bytes, base) ^ drawing.reset), drawing.bytes);
  return readings;
}

void DriveCodec(const Bytes& record) {
  if (record.empty()) return;
  // Exact-size copies, so that a read past the record is a read past the block.
  std::unique_ptr<BYTE[]> exact(new BYTE[record.size()]);
  std::memcpy(exact.get(), record.data(), record.size());
  const std::vector<Reading> alone = ReadAll(exact.get(), record.size());
  Bytes larger = record;
  larger.insert(larger.end(), {0xFF, 0xFF, 0x7F, 0, 1, 2, 3, 4});
  std::unique_ptr<BYTE[]> inLarger(new BYTE[larger.size()]);
  std::memcpy(inLarger.get(), larger.data(), larger.size());
  const std::vector<Reading> behind = ReadAll(inLarger.get(), larger.size());
  // Bytes behind a command that was whole change nothing of it.
  FUZZ_CHECK(alone.size() == behind.size());
  for (std::size_t i = 0; i < alone.size(); ++i) {
    if (alone[i].used != 0) FUZZ_CHECK(alone[i] == behind[i]);
  }
}

}  // namespace

// Text-mode screens draw their characters with the GUI's fonts, as the Guest application
// always has them.
// The font library keeps what it loads for the process: it is loaded here, once, outside
// the leak check, by drawing every character.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef PGR_FUZZ_RC_LSAN
  __lsan_disable();
#endif
  // Kept for the process, as the Guest application keeps its own.
  static QGuiApplication* gui = new QGuiApplication(*argc, *argv);
  (void)gui;
  {
    // Every character a cell can show, so that fallback fonts are loaded here too.
    KxWindow window;
    window.CreateBitmap(64, 64, 0);
    for (int c = 0; c < 256; ++c) window.DrawTextCell(static_cast<WCHAR>(c), 0, 0, 0xFFFFFF, 0, nullptr);
  }
#ifdef PGR_FUZZ_RC_LSAN
  __lsan_enable();
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzApp app;
  static const std::vector<Bytes> seeds = MakeSeeds();
  Bytes record;
  if (size >= 2 && (data[0] & 0x80) != 0) {
    record = seeds[data[1] % seeds.size()];
    for (std::size_t i = 2; i + 3 <= size && !record.empty(); i += 3) {
      const std::size_t at = (data[i] | (data[i + 1] << 8)) % record.size();
      record[at] = data[i + 2];
    }
    // Now and then the record ends early.
    if ((data[0] & 0x40) != 0 && !record.empty()) record.resize(data[size - 1] % record.size());
  } else {
    record.assign(data, data + size);
  }
  DriveCodec(record);
  KxSessionSingleClientRc session;
  FuzzHandler handler(&session);
  session.SetHandler(&handler);
  session.SetStatusTo(9);
  // A window is dear to make (text screens draw every cell): one input in eight has one.
  if (size > 0 && (data[0] & 0x38) == 0x38) session.SetWindow(new KxWindow());
  // An exact-size copy, so that a read past the record is a read past the block.
  BYTE* copy = record.empty() ? nullptr : new BYTE[record.size()];
  if (copy != nullptr) std::memcpy(copy, record.data(), record.size());
  handler.start = copy;
  handler.end = copy + record.size();
  DWORD drawn = 0;
  handler.SetDrawingClient([&](const BYTE* at, DWORD length) {
    // A plain record lies in the Host's record; an inflated one in the output buffer,
    // behind its length field.
    FUZZ_CHECK((at >= handler.start && at + length <= handler.end) ||
               length + 2 <= KxHandlerSessionClientRc::kDrawingBufferBytes);
    drawn += length;
  });
  if (copy != nullptr) handler.ParseRecord(&session, copy, static_cast<DWORD>(record.size()));
  FUZZ_CHECK(handler.GetPaletteSize() <= KxHandlerSessionClientRc::kPaletteBytes / 4);
  FUZZ_CHECK(handler.GetPointerShapeLength() <= KxHandlerSessionClientRc::kPointerShapeBytes);
  FUZZ_CHECK(handler.GetDrawingPending() <= KxHandlerSessionClientRc::kDrawingBufferBytes);
  FUZZ_CHECK(session.GetHostUserText1().GetUtf8Length() <= 3 * 128);
  FUZZ_CHECK(session.GetHostUserText2().GetUtf8Length() <= 3 * 128);
  session.SetHandler(nullptr);
  delete[] copy;
  return 0;
}
