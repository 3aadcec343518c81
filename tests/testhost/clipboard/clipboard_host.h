#pragma once
// The test Host's side of the clipboard and the chat: the format stream read on its own,
// a Guest's clipboard send taken apart and checked (chunks of at most 3200 bytes before
// packing, the first with code 0 and the others with 3, then the last-data command), the
// Host's clipboard written as its commands (asked for or pushed unasked), and the Guest's
// chat lines checked. The script steps `expect clipboard`, `expect clipboardcallback`,
// `expect chat` and `send clipboardpush` run here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_records.h"
#include "host_script.h"
#include "lib/base/kx_codec.h"

namespace pgr_testhost::clip {

struct Entry {
  std::uint16_t number = 0;
  std::string name;
  Bytes data;
  bool operator==(const Entry&) const = default;
};

// The stream: per entry a name length n, the name or (n = 0) a 16-bit number, a 32-bit
// size and the data. False with `why` for a stream cut inside an entry.
bool ParseStream(const Bytes& stream, std::vector<Entry>* entries, std::string* why);
Bytes WriteStream(const std::vector<Entry>& entries);
// "13:12 bytes, HTML Format:40 bytes" for a transcript.
std::string Describe(const std::vector<Entry>& entries);

// A Guest's clipboard send, command by command (each from its 0x40 on).
class GuestSend {
 public:
  GuestSend();
  // False with `why` on a fault: a chunk that does not unpack, one above 3200 bytes, a
  // first chunk not coded 0 or a later one not 3, anything after the last-data command.
  bool Feed(const std::uint8_t* command, std::size_t length, std::string* why);
  bool done() const { return done_; }
  const Bytes& stream() const { return stream_; }
  std::size_t chunks() const { return chunks_; }

 private:
  KxCompressState state_{};
  Bytes stream_;
  std::size_t chunks_ = 0;
  bool done_ = false;
};

inline constexpr std::size_t kGuestChunkMax = 3200;

// The Host's clipboard as its commands: 63 2 (size, method), 63 3 per chunk (method 0 the
// own codec, mode 2 then 7 with one state; 1 the block packer's method 8), 63 4.
std::vector<Bytes> HostClipboardCommands(const Bytes& stream, int method, std::size_t chunk);

// A Host clipboard of exactly `size` bytes of format stream (at least one entry's header):
// one text entry (format 1) of words from `seed`, ended by its zero.
Bytes PushStream(std::size_t size, std::uint32_t seed);
// The largest chunk the Host's writer packs (HostClipboardCommands).
inline constexpr std::size_t kHostChunkMax = 20000;

// The font a chat command carries (48 bytes): height, weight, character set, effects,
// underline, a reserved byte, text and background colour, a 32-byte face name.
struct ChatFont {
  std::int16_t height = 0;
  std::uint16_t weight = 0;
  std::uint8_t charset = 0, effects = 0, underline = 0, reserved = 0;
  std::uint32_t fg = 0, bg = 0;
  std::string face;  // up to its terminator
  bool faceTerminated = true;
  bool operator==(const ChatFont&) const = default;
};
// The font the Guest sends when it has none of its own.
ChatFont DefaultChatFont();
// "height,weight,charset,effects,underline,fg,bg,face" (numbers decimal or 0x hex, '_'
// for a blank in the face) as a script writes it; false with `why` when malformed.
bool ParseChatFont(const std::string& text, ChatFont* font, std::string* why);
// The same form (its face with '_' for blanks), and what is odd about the font after it.
std::string DescribeChatFont(const ChatFont& font);

// A Guest chat command ('J'): its text (without the terminator), kind and font; false
// with `why` when the layout is wrong.
struct ChatLine {
  std::string text;
  std::uint8_t kind = 0;
  ChatFont font;
  bool defaultFont = false;
};
bool ReadChat(const std::uint8_t* command, std::size_t length, ChatLine* line, std::string* why);
// The same layout under another code: the Host's chat message is command 75.
inline constexpr std::uint8_t kHostChatCode = 75;
bool ReadChatCommand(std::uint8_t code, const std::uint8_t* command, std::size_t length, ChatLine* line,
                     std::string* why);
// The Host's chat message (75): N (the text's bytes and its terminator), three zero bytes,
// the kind, the font's 48 bytes, the text and a 0. A text of more than 254 bytes is cut
// there. A face of 32 bytes or more is cut to 31 and terminated.
Bytes WriteHostChat(const std::string& text, std::uint8_t kind, const ChatFont& font);
// A script's text: '_' for a blank, "\n" for a line feed.
std::string ScriptChatText(const std::string& text);
// The cutting rules for one line of a message under `header`: the header at its start, a
// line feed at its end; a line followed by more ends in "..." and, counting the header
// twice, holds at most 250 bytes and a character; one closed before that ends right after
// a space that lies past 200 bytes.
bool CheckChatLine(const std::string& header, const std::string& text, bool last, std::string* why);

// What a step needs of the call.
struct StepIo {
  std::function<std::uint8_t(Bytes* record, std::uint32_t ms)> receive;
  std::function<std::uint8_t(const Bytes& record)> send;
  std::uint32_t timeoutMs = 20000;
};
// Runs `expect clipboard`, `expect clipboardcallback`, `expect chat` or `send
// clipboardpush`: true when it matched (or went); `detail` says what came, or what was wrong.
//   expect clipboard stream=PATH chunks=N        the Guest's send, its stream equal to the
//                                                file's bytes; answered with OK
//   expect clipboardcallback stream=PATH method=0|1 chunk=N spoil=1 answer=A
//                                                the Guest's request, then the file as the
//                                                Host's clipboard (spoil: the first chunk
//                                                cut), and the Guest's answer A (5 OK)
//   expect chat name=NAME lines=N kind=K font=F  N chat lines under NAME's header, each in
//                                                font F (ParseChatFont; else the default);
//                                                name=*: the name the first line carries
//   send chat text=T kind=K font=F              the Host's chat message (75): T as
//                                                ScriptChatText reads it, kind K (default 0),
//                                                font F (ParseChatFont; else the default)
//   send clipboardpush size=BYTES chunks=N method=0|1 seed=S
//                                                the Host's clipboard pushed unasked, as a
//                                                Host does when its own clipboard changes:
//                                                a stream of BYTES (PushStream) in N chunks
//                                                (default: chunks of 16000 bytes); the
//                                                Guest's answer is not waited for
bool RunStep(const Step& step, const StepIo& io, std::string* detail);

}  // namespace pgr_testhost::clip
