#include "clipboard_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <iterator>

#include "guest_rc_records.h"
#include "lib/base/kx_block_packer.h"

namespace pgr_testhost::clip {

namespace {

constexpr std::uint8_t kGuestCode = 0x40;
constexpr std::uint8_t kHostCode = 63;
enum : std::uint8_t { kFirst = 0, kCallback = 1, kSize = 2, kData = 3, kLast = 4, kOk = 5, kCancelled = 6, kError = 7 };

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Bytes Command(std::uint8_t command, const Bytes& data) {
  Bytes out{kHostCode, command, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bool ReadFile(const std::string& path, Bytes* out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  *out = Bytes(std::istreambuf_iterator<char>(file), {});
  return true;
}

// Guest commands of one kind from the call until `take` says it has what it wanted; other
// commands pass over.
bool Collect(const StepIo& io, std::uint8_t code,
             const std::function<bool(const std::uint8_t*, std::size_t, bool*, std::string*)>& take,
             std::string* why) {
  bool enough = false;
  while (!enough) {
    Bytes record;
    if (const std::uint8_t rc = io.receive(&record, io.timeoutMs); rc != 0) {
      *why = "no record (code " + std::to_string(rc) + ")";
      return false;
    }
    std::vector<rc::GuestCommand> commands;
    if (!rc::WalkGuestRecord(record, &commands, why)) return false;
    for (const rc::GuestCommand& c : commands) {
      if (c.code != code || enough) continue;
      if (!take(record.data() + c.offset, c.length, &enough, why)) return false;
    }
  }
  return true;
}

std::string Blanks(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

}  // namespace

bool ParseStream(const Bytes& stream, std::vector<Entry>* entries, std::string* why) {
  entries->clear();
  std::size_t at = 0;
  while (at < stream.size()) {
    Entry e;
    const std::size_t n = stream[at];
    const std::size_t header = n == 0 ? 7 : n + 5;
    if (stream.size() - at < header) {
      *why = "the stream ends inside an entry's header";
      return false;
    }
    if (n == 0) {
      e.number = static_cast<std::uint16_t>(stream[at + 1] | (stream[at + 2] << 8));
    } else {
      e.name.assign(reinterpret_cast<const char*>(stream.data() + at + 1), n);
    }
    const std::uint32_t size = Le32(stream.data() + at + header - 4);
    at += header;
    if (stream.size() - at < size) {
      *why = "the stream ends inside an entry's data";
      return false;
    }
    e.data.assign(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + size));
    at += size;
    entries->push_back(std::move(e));
  }
  return true;
}

Bytes WriteStream(const std::vector<Entry>& entries) {
  Bytes out;
  for (const Entry& e : entries) {
    out.push_back(static_cast<std::uint8_t>(e.name.size()));
    if (e.name.empty()) {
      out.push_back(static_cast<std::uint8_t>(e.number));
      out.push_back(static_cast<std::uint8_t>(e.number >> 8));
    } else {
      out.insert(out.end(), e.name.begin(), e.name.end());
    }
    const std::uint32_t size = static_cast<std::uint32_t>(e.data.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  return out;
}

std::string Describe(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) {
    if (!out.empty()) out += ", ";
    out += (e.name.empty() ? std::to_string(e.number) : e.name) + ":" + std::to_string(e.data.size()) + " bytes";
  }
  return out.empty() ? "no formats" : out;
}

GuestSend::GuestSend() { KxCompressInitState(&state_); }

bool GuestSend::Feed(const std::uint8_t* command, std::size_t length, std::string* why) {
  if (length < 4 || command[0] != kGuestCode) {
    *why = "not a clipboard command";
    return false;
  }
  const std::uint8_t step = command[1];
  const std::size_t dataLength = command[2] | (command[3] << 8);
  if (done_) {
    *why = "clipboard command " + std::to_string(step) + " after the last data";
    return false;
  }
  if (step == kLast) {
    if (dataLength != 0) {
      *why = "the last-data command carries data";
      return false;
    }
    done_ = true;
    return true;
  }
  if (step != kFirst && step != kData) {
    *why = "clipboard command " + std::to_string(step) + " inside a send";
    return false;
  }
  if ((chunks_ == 0) != (step == kFirst)) {
    *why = "chunk " + std::to_string(chunks_ + 1) + " is coded " + std::to_string(step);
    return false;
  }
  std::vector<std::uint8_t> middle(65535), plain(65535);
  std::uint16_t middleLength = 0, plainLength = 0;
  if (!KxDecompress(&state_, 7, middle.data(), &middleLength, 65535, command + 4, static_cast<std::uint16_t>(dataLength)) ||
      !KxDecompress(&state_, 2, plain.data(), &plainLength, 65535, middle.data(), middleLength)) {
    *why = "chunk " + std::to_string(chunks_ + 1) + " does not unpack";
    return false;
  }
  if (plainLength > kGuestChunkMax) {
    *why = "chunk " + std::to_string(chunks_ + 1) + " holds " + std::to_string(plainLength) + " bytes";
    return false;
  }
  stream_.insert(stream_.end(), plain.begin(), plain.begin() + plainLength);
  ++chunks_;
  return true;
}

std::vector<Bytes> HostClipboardCommands(const Bytes& stream, int method, std::size_t chunk) {
  std::vector<Bytes> out;
  const std::uint32_t size = static_cast<std::uint32_t>(stream.size());
  out.push_back(Command(kSize, {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24),
                                static_cast<std::uint8_t>(method)}));
  KxCompressState state{};
  KxCompressInitState(&state);
  std::vector<std::uint64_t> block((KxPackBufferSize(20000) + 7) / 8);
  KxPackContext* pack = KxPackInit(block.data(), 20000, nullptr, nullptr, nullptr);
  chunk = std::max<std::size_t>(1, std::min<std::size_t>(chunk, kHostChunkMax));
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::uint16_t n = static_cast<std::uint16_t>(std::min(chunk, stream.size() - at));
    Bytes packed(65000);
    std::uint16_t length = 0;
    if (method == 1) {
      KxPack(pack, &state, 8, packed.data(), &length, 65000, stream.data() + at, n);
    } else {
      Bytes middle(65535);
      std::uint16_t middleLength = 0;
      KxCompress(nullptr, 2, middle.data(), &middleLength, 65535, stream.data() + at, n);
      KxCompress(&state, 7, packed.data(), &length, 65000, middle.data(), middleLength);
    }
    packed.resize(length);
    out.push_back(Command(kData, packed));
  }
  KxPackClose(pack);
  out.push_back(Command(kLast, {}));
  return out;
}

Bytes PushStream(std::size_t size, std::uint32_t seed) {
  constexpr std::size_t kHeader = 7;  // name length 0, format number, data size
  const std::size_t text = size > kHeader ? size - kHeader : 0;
  Entry e;
  e.number = 1;
  e.data.resize(text);
  // Words of two to nine letters: text the packers shrink a little, as they do real text.
  std::uint32_t x = seed * 2654435761u + 1;
  std::size_t word = 0;
  for (std::size_t i = 0; i < text; ++i) {
    x = x * 1664525u + 1013904223u;
    if (word == 0) {
      word = 2 + (x >> 28) % 8;
      e.data[i] = ' ';
    } else {
      e.data[i] = static_cast<std::uint8_t>('a' + (x >> 24) % 26);
      --word;
    }
  }
  if (!e.data.empty()) e.data.back() = 0;
  return WriteStream({e});
}

bool ReadChat(const std::uint8_t* command, std::size_t length, ChatLine* line, std::string* why) {
  return ReadChatCommand('J', command, length, line, why);
}

bool ReadChatCommand(std::uint8_t code, const std::uint8_t* command, std::size_t length, ChatLine* line,
                     std::string* why) {
  if (length < 55 || command[0] != code) {
    *why = "not a chat command";
    return false;
  }
  const std::size_t n = command[1];
  if (length != 54 + n || n == 0 || command[54 + n - 1] != 0) {
    *why = "chat command of " + std::to_string(length) + " bytes for N " + std::to_string(n);
    return false;
  }
  line->text.assign(reinterpret_cast<const char*>(command + 54), n - 1);
  line->kind = command[5];
  ChatFont& f = line->font;
  f.height = static_cast<std::int16_t>(command[6] | (command[7] << 8));
  f.weight = static_cast<std::uint16_t>(command[8] | (command[9] << 8));
  f.charset = command[10];
  f.effects = command[11];
  f.underline = command[12];
  f.reserved = command[13];
  f.fg = Le32(command + 14);
  f.bg = Le32(command + 18);
  const char* face = reinterpret_cast<const char*>(command + 22);
  f.face.assign(face, strnlen(face, 32));
  f.faceTerminated = f.face.size() < 32;
  // The default font's face field is zero after its name, like any other.
  line->defaultFont = f == DefaultChatFont() && std::all_of(command + 22 + f.face.size(), command + 54,
                                                            [](std::uint8_t b) { return b == 0; });
  return true;
}

Bytes WriteHostChat(const std::string& text, std::uint8_t kind, const ChatFont& font) {
  const std::string body = text.substr(0, 254);
  Bytes out{kHostChatCode, static_cast<std::uint8_t>(body.size() + 1), 0, 0, 0, kind};
  auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put16(static_cast<std::uint16_t>(font.height));
  put16(font.weight);
  out.insert(out.end(), {font.charset, font.effects, font.underline, font.reserved});
  put32(font.fg);
  put32(font.bg);
  const std::string face = font.face.substr(0, 31);
  out.insert(out.end(), face.begin(), face.end());
  out.resize(out.size() + (32 - face.size()), 0);
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0);
  return out;
}

std::string ScriptChatText(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i] == '_' ? ' ' : text[i];
    }
  }
  return out;
}

ChatFont DefaultChatFont() {
  ChatFont f;
  f.height = 15;
  f.weight = 50;
  f.bg = 0xFFFFFF;
  f.face = "MS Sans Serif";
  return f;
}

bool ParseChatFont(const std::string& text, ChatFont* font, std::string* why) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (int i = 0; i < 7; ++i) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) break;
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  parts.push_back(text.substr(start));
  if (parts.size() != 8) {
    *why = "a font needs eight fields, not \"" + text + "\"";
    return false;
  }
  long long v[7];
  for (int i = 0; i < 7; ++i) {
    std::size_t used = 0;
    try {
      v[i] = std::stoll(parts[static_cast<std::size_t>(i)], &used, 0);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != parts[static_cast<std::size_t>(i)].size()) {
      *why = "font field " + std::to_string(i + 1) + " is not a number: \"" + parts[static_cast<std::size_t>(i)] + "\"";
      return false;
    }
  }
  ChatFont f;
  f.height = static_cast<std::int16_t>(v[0]);
  f.weight = static_cast<std::uint16_t>(v[1]);
  f.charset = static_cast<std::uint8_t>(v[2]);
  f.effects = static_cast<std::uint8_t>(v[3]);
  f.underline = static_cast<std::uint8_t>(v[4]);
  f.fg = static_cast<std::uint32_t>(v[5]);
  f.bg = static_cast<std::uint32_t>(v[6]);
  f.face = Blanks(parts[7]);
  if (f.face.size() > 31) {
    *why = "a face of more than 31 bytes";
    return false;
  }
  *font = f;
  return true;
}

std::string DescribeChatFont(const ChatFont& f) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%d,%u,%u,%u,%u,0x%06X,0x%06X,", f.height, f.weight, f.charset, f.effects,
                f.underline, f.fg, f.bg);
  std::string face = f.face;
  std::replace(face.begin(), face.end(), ' ', '_');
  std::string out = numbers + face;
  if (f.reserved != 0) out += " (reserved byte " + std::to_string(f.reserved) + ")";
  if (!f.faceTerminated) out += " (face not terminated)";
  return out;
}

bool CheckChatLine(const std::string& header, const std::string& text, bool last, std::string* why) {
  const std::string head = header.substr(0, 100);
  if (text.rfind(head, 0) != 0) {
    *why = "a line does not begin with the header";
    return false;
  }
  if (text.empty() || text.back() != '\n') {
    *why = "a line does not end with a line feed";
    return false;
  }
  std::string body = text.substr(0, text.size() - 1);
  if (last) return true;
  if (body.size() < 3 || body.compare(body.size() - 3, 3, "...") != 0) {
    *why = "a line followed by more does not end with \"...\"";
    return false;
  }
  body.resize(body.size() - 3);
  const std::size_t counted = body.size() + head.size();
  if (counted > 250 + 3) {
    *why = "a line holds " + std::to_string(counted) + " bytes counting the header twice";
    return false;
  }
  if (counted < 250 && !(body.size() > 200 && body.back() == ' ')) {
    *why = "a line closed at " + std::to_string(counted) + " bytes, not after a space past 200";
    return false;
  }
  return true;
}

bool RunStep(const Step& s, const StepIo& io, std::string* detail) {
  std::string why;
  if (s.object == "clipboard") {
    GuestSend send;
    const bool ok = Collect(io, kGuestCode, [&](const std::uint8_t* c, std::size_t n, bool* enough, std::string* w) {
      if (!send.Feed(c, n, w)) return false;
      *enough = send.done();
      return true;
    }, &why);
    if (!ok) return *detail = why, false;
    std::vector<Entry> got;
    if (!ParseStream(send.stream(), &got, &why)) return *detail = why, false;
    *detail = std::to_string(send.chunks()) + " chunks, " + Describe(got);
    if (s.Has("chunks") && std::to_string(send.chunks()) != s.Get("chunks")) {
      *detail += " (wanted " + s.Get("chunks") + " chunks)";
      return false;
    }
    if (s.Has("stream")) {
      Bytes want;
      if (!ReadFile(s.Get("stream"), &want)) return *detail = "cannot read " + s.Get("stream"), false;
      std::vector<Entry> wanted;
      ParseStream(want, &wanted, &why);
      if (want != send.stream()) {
        *detail += " (wanted " + Describe(wanted) + ")";
        return false;
      }
    }
    const Bytes ok5{kHostCode, kOk, 0, 0, 0};
    if (io.send(ok5) != 0) return *detail += ", the answer did not go", false;
    return true;
  }
  if (s.object == "clipboardcallback") {
    Bytes stream;
    if (!ReadFile(s.Get("stream"), &stream)) return *detail = "cannot read " + s.Get("stream"), false;
    bool asked = Collect(io, kGuestCode, [&](const std::uint8_t* c, std::size_t n, bool* enough, std::string* w) {
      if (n < 4 || c[1] != kCallback) {
        *w = "clipboard command " + std::to_string(n >= 2 ? c[1] : -1) + " before the request";
        return false;
      }
      *enough = true;
      return true;
    }, &why);
    if (!asked) return *detail = why, false;
    const int method = std::stoi(s.Get("method", "0"));
    const std::size_t chunk = std::stoul(s.Get("chunk", "4000"));
    std::size_t sent = 0;
    std::vector<Bytes> commands = HostClipboardCommands(stream, method, chunk);
    if (s.Get("spoil", "0") != "0" && commands.size() > 2) {
      // The first chunk cut to half its bytes (its length says so): it cannot unpack.
      Bytes& c = commands[1];
      const std::size_t half = (c.size() - 4) / 2;
      c.resize(4 + half);
      c[2] = static_cast<std::uint8_t>(half);
      c[3] = static_cast<std::uint8_t>(half >> 8);
    }
    for (Bytes record : commands) {
      record.push_back(0);
      if (io.send(record) != 0) return *detail = "the clipboard did not go", false;
      ++sent;
    }
    std::uint8_t answer = 0xFF;
    bool answered = Collect(io, kGuestCode, [&](const std::uint8_t* c, std::size_t n, bool* enough, std::string*) {
      if (n >= 4) answer = c[1];
      *enough = true;
      return true;
    }, &why);
    if (!answered) return *detail = why, false;
    std::vector<Entry> entries;
    ParseStream(stream, &entries, &why);
    *detail = std::to_string(sent) + " commands sent (" + Describe(entries) + "), the Guest answered " +
              std::to_string(answer);
    return answer == std::stoi(s.Get("answer", "5"));
  }
  if (s.object == "clipboardpush") {
    const Bytes stream = PushStream(std::stoul(s.Get("size", "4096")),
                                    static_cast<std::uint32_t>(std::stoul(s.Get("seed", "1"))));
    const std::size_t chunks = std::stoul(s.Get("chunks", "0"));
    const std::size_t chunk =
        chunks == 0 ? 16000 : std::max<std::size_t>(1, (stream.size() + chunks - 1) / chunks);
    if (chunk > kHostChunkMax) {
      *detail = "chunks of " + std::to_string(chunk) + " bytes, above the " +
                std::to_string(kHostChunkMax) + " the writer packs";
      return false;
    }
    const std::vector<Bytes> commands =
        HostClipboardCommands(stream, std::stoi(s.Get("method", "0")), chunk);
    std::size_t sent = 0;
    for (Bytes record : commands) {
      record.push_back(0);
      if (io.send(record) != 0) {
        *detail = "the clipboard did not go (" + std::to_string(sent) + " of " +
                  std::to_string(commands.size()) + " commands sent)";
        return false;
      }
      ++sent;
    }
    *detail =
        std::to_string(sent) + " commands, " + std::to_string(stream.size()) + " bytes of stream";
    return true;
  }
  if (s.object == "chat" && s.verb == "send") {
    ChatFont font = DefaultChatFont();
    if (s.Has("font") && !ParseChatFont(s.Get("font"), &font, &why)) return *detail = why, false;
    const std::string text = ScriptChatText(s.Get("text"));
    Bytes record = WriteHostChat(text, static_cast<std::uint8_t>(std::stoi(s.Get("kind", "0"))), font);
    record.push_back(0);
    if (io.send(record) != 0) return *detail = "the chat message did not go", false;
    *detail = std::to_string(text.size()) + " bytes of text";
    return true;
  }
  if (s.object == "chat") {
    const int kind = std::stoi(s.Get("kind", "0"));
    // name=*: whatever name the first line carries, the same on every line.
    const bool learn = s.Get("name") == "*";
    std::string header = learn ? std::string() : Blanks(s.Get("name")) + (kind == 0 ? ">\n" : "");
    const std::size_t lines = std::stoul(s.Get("lines", "1"));
    std::size_t seen = 0;
    ChatFont wanted = DefaultChatFont();
    if (s.Has("font") && !ParseChatFont(s.Get("font"), &wanted, &why)) return *detail = why, false;
    bool ok = Collect(io, 'J', [&](const std::uint8_t* c, std::size_t n, bool* enough, std::string* w) {
      ChatLine line;
      if (!ReadChat(c, n, &line, w)) return false;
      if (!(line.font == wanted) || (!s.Has("font") && !line.defaultFont)) {
        return *w = "font " + DescribeChatFont(line.font) + ", not " + DescribeChatFont(wanted), false;
      }
      if (line.kind != kind) return *w = "kind " + std::to_string(line.kind), false;
      // A typing notice (kind 1) is the name alone.
      if (kind == 1) {
        if (learn && seen == 0) header = line.text;
        if (line.text != header) return *w = "the name \"" + line.text + "\"", false;
        *enough = ++seen == lines;
        return true;
      }
      if (learn && seen == 0) {
        const std::size_t end = line.text.find(">\n");
        if (end == std::string::npos) return *w = "a line without a name", false;
        header = line.text.substr(0, end + 2);
      }
      ++seen;
      if (!CheckChatLine(header, line.text, seen == lines, w)) return false;
      *enough = seen == lines;
      return true;
    }, &why);
    if (!ok) return *detail = why + " (line " + std::to_string(seen + 1) + ")", false;
    *detail = std::to_string(seen) + " lines";
    if (learn) *detail += " under \"" + header.substr(0, header.find('\n')) + "\"";
    return true;
  }
  *detail = "not a clipboard or chat step";
  return false;
}

}  // namespace pgr_testhost::clip
