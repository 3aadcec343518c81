// The HTTP head parser on any input, fed once whole and once in random-sized pieces (each
// piece in an allocation of its own, so a read or write past a call's range is caught):
// it answers positions inside the range, keeps its texts terminated inside its buffers,
// and reads the same messages, rewrites the same bytes and ends in the same state however
// the bytes were cut.
//
// Input: byte 0 bit 0 chooses a request (0) or response (1) parser, bit 1 makes the rest a
// list of fragment numbers (so that random bytes still build heads that reach every state);
// byte 1 seeds the piece sizes; the rest is the wire.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_fragments.h"
#include "lib/lines/http_parser.h"

namespace {

// Pieces of heads; a byte picks one when it is below the table's size, else stands for
// itself.
const char* const kFragments[] = {
    "GET ", "POST ", "CONNECT ", "HTTP/1.1", "HTTP/1.0", "HTTP/", "http://", "https://", "/",
    " ", "\r\n", "\n", "\r", ":", ": ", ",", ";", "=", "\t", "Content-Length: ",
    "Connection: ", "Upgrade: ", "Transfer-Encoding: ", "Expect: ", "keep-alive", "close",
    "upgrade", "chunked", "100-continue", "X-PelgarQTL/10.0", "HTTP/1.1 100 Continue\r\n\r\n",
    "HTTP/1.1 200 OK", " OK Connecting to self", "200", "101", "18446744073709551616", "12",
    "\xD3", "h", "1.", "999", "qtw/ABC", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"};

std::vector<char> AsChars(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

struct Message {
  std::size_t end;  // offset of the body start
  std::uint8_t method;
  std::uint8_t flags;
  std::uint16_t version;
  std::uint16_t status;
  std::uint64_t contentLength;
  std::string target;
  std::string token;

  bool operator==(const Message&) const = default;
};

struct Run {
  std::vector<Message> messages;
  std::vector<char> rewritten;
  std::uint8_t finalState = 0;
  std::string finalToken;
  std::string finalText;
};

std::string Terminated(const char* buffer, std::size_t size) {
  const void* zero = std::memchr(buffer, 0, size);
  FUZZ_CHECK(zero != nullptr);
  return std::string(buffer, static_cast<const char*>(zero));
}

void CheckRecord(const HttpParser& p) {
  FUZZ_CHECK((p.state >> 1) <= 23);
  Terminated(p.token, sizeof p.token);
  Terminated(p.text, sizeof p.text);
  Terminated(p.target, sizeof p.target);
}

void Init(HttpParser* p, bool response) {
  FUZZ_CHECK(response ? HttpParserInitResponse(p) : HttpParserInitRequest(p));
}

// Parses the wire cut at `cuts` the way a receive loop does: after each head the record is
// made fresh and parsing goes on behind it. A head that took no byte at all (a raw packet
// or a head-less reply at the message's start) is stepped over by one byte, as the
// incoming server does with a stray byte.
Run Parse(const std::vector<char>& wire, bool response, const std::vector<std::size_t>& cuts) {
  Run run;
  run.rewritten = wire;
  HttpParser p;
  std::memset(&p, 0, sizeof p);
  Init(&p, response);
  std::size_t messageStart = 0;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    if (cut <= from) continue;
    // This piece alone, in its own allocation.
    const std::size_t length = cut - from;
    std::unique_ptr<char[]> piece(new char[length]);
    std::memcpy(piece.get(), run.rewritten.data() + from, length);
    char* const begin = piece.get();
    char* const end = begin + length;
    std::size_t at = messageStart > from ? messageStart - from : 0;
    while (at < length) {
      char* result = response ? HttpParseResponse(&p, begin + at, end)
                              : HttpParseRequest(&p, begin + at, end);
      FUZZ_CHECK(result != HttpParseError());  // the built-in handlers never refuse
      CheckRecord(p);
      if (!result) break;
      FUZZ_CHECK(result >= begin + at && result <= end);
      const std::size_t position = from + static_cast<std::size_t>(result - begin);
      run.messages.push_back(Message{position, p.method, p.flags, p.version, p.status,
                                     p.contentLength, p.target, p.token});
      if (!response && p.method == kHttpMethodRawPacket) {
        FUZZ_CHECK(p.flags == kHttpFlagRawPacket && p.contentLength == 0 && p.version == 0);
      }
      messageStart = position == messageStart ? position + 1 : position;
      Init(&p, response);
      at = messageStart - from;
    }
    std::memcpy(run.rewritten.data() + from, begin, length);
    from = cut;
  }
  run.finalState = p.state;
  run.finalToken = Terminated(p.token, sizeof p.token);
  run.finalText = Terminated(p.text, sizeof p.text);
  return run;
}

void CheckSame(const Run& a, const Run& b) {
  FUZZ_CHECK(a.messages == b.messages);
  FUZZ_CHECK(a.rewritten == b.rewritten);
  FUZZ_CHECK(a.finalState == b.finalState);
  FUZZ_CHECK(a.finalToken == b.finalToken);
  FUZZ_CHECK(a.finalText == b.finalText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool response = (data[0] & 1) != 0;
  std::uint32_t seed = data[1] * 2654435761u + 1;
  const std::vector<char> wire =
      (data[0] & 2) ? AsChars(ExpandFragments(kFragments, data + 2, size - 2))
                    : std::vector<char>(data + 2, data + size);

  const Run whole = Parse(wire, response, {wire.size()});

  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < wire.size();) {
    seed = seed * 1103515245u + 12345u;
    at += 1 + (seed >> 16) % 24;
    cuts.push_back(at < wire.size() ? at : wire.size());
  }
  CheckSame(whole, Parse(wire, response, cuts));

  if (wire.size() <= 512) {
    std::vector<std::size_t> bytewise;
    for (std::size_t at = 1; at <= wire.size(); ++at) bytewise.push_back(at);
    CheckSame(whole, Parse(wire, response, bytewise));
  }
  return 0;
}
