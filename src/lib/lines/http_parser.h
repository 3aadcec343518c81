#pragma once
// The incremental HTTP/1.x head parser of the tunnel, and the small services of the HTTP
// line (its trace options, a traced send that waits out the socket's send backlog, and a
// receive wrapper).
//
// Both ends of the tunnel read message heads with it: the tunnel client its responses, the
// incoming server its requests. A caller feeds whatever one socket read delivered; the
// record keeps its place between calls in fixed buffers and never allocates. The parser
// rewrites the bytes it is given in place (a zero byte becomes a space, letters are
// lower-cased where the head is case-blind), so the range must be writable.
//
// Results of the parse calls: the position of the first body byte once the head is
// complete (never beyond the range given); null while the head is incomplete and every
// byte was taken; HttpParseError() when the record or a bound is null or a handler
// refused. A raw transport packet (first byte 0xD0-0xDF) where a head was expected
// completes at that byte, so the caller can hand it to the packet reader unconsumed.

#include <cstddef>
#include <cstdint>

struct HttpParser;

// Called when the first line is complete, and when a header field (or one token of a
// tokenised field) is complete; false stops the parse.
using HttpLineHandler = bool (*)(HttpParser* parser);
// Called when a header name is complete: 0 fails, 1 keeps the value's letter case, 2
// lower-cases the value. It may install a value handler for this field.
using HttpNameHandler = std::uint8_t (*)(HttpParser* parser);
// Receives a field's value as runs [begin, end) of the caller's buffer, then an end mark
// (null, null); false stops the parse.
using HttpValueHandler = bool (*)(HttpParser* parser, char* begin, char* end);

// Methods.
inline constexpr std::uint8_t kHttpMethodOther = 0;
inline constexpr std::uint8_t kHttpMethodGet = 1;
inline constexpr std::uint8_t kHttpMethodHead = 2;
inline constexpr std::uint8_t kHttpMethodPost = 3;
inline constexpr std::uint8_t kHttpMethodPut = 4;
inline constexpr std::uint8_t kHttpMethodConnect = 5;
inline constexpr std::uint8_t kHttpMethodOptions = 6;
inline constexpr std::uint8_t kHttpMethodRawPacket = 7;

// Flags.
inline constexpr std::uint8_t kHttpFlagClose = 0x01;          // close after this message
inline constexpr std::uint8_t kHttpFlagLengthKnown = 0x02;    // contentLength holds
inline constexpr std::uint8_t kHttpFlagChunked = 0x04;
inline constexpr std::uint8_t kHttpFlagExpectContinue = 0x08;  // requests only
inline constexpr std::uint8_t kHttpFlagOwnUpgrade = 0x10;     // Upgrade names our protocol
inline constexpr std::uint8_t kHttpFlagRawPacket = 0x20;
// Requests: the Connection field named "upgrade" (consumed when the request completes).
// Responses: a 200 whose reason begins "ok connecting to self" (the far end is an
// incoming server answering a CONNECT itself).
inline constexpr std::uint8_t kHttpFlagUpgradeOrSelf = 0x40;

inline constexpr std::uint8_t kHttpParserRequest = 0;
inline constexpr std::uint8_t kHttpParserResponse = 1;

inline constexpr std::size_t kHttpTokenSize = 32;   // 31 characters and a terminator
inline constexpr std::size_t kHttpTextSize = 64;    // 63 characters and a terminator

// The protocol token our own Upgrade field carries (compared lower-cased).
inline constexpr char kHttpOwnProtocolToken[] = "x-pelgarqtl/10.0";

// One per connection direction, embedded in the connection object. The write position
// points into the record's own buffers, so a record must not be copied while a head is
// half read.
struct HttpParser {
  HttpLineHandler onFirstLine;
  HttpLineHandler onHeader;
  HttpNameHandler onHeaderName;
  HttpValueHandler onValue;  // may be null: the value is then copied into `text`
  char* write;               // where the next byte of the current token or text goes
  std::uint16_t version;     // major in the high byte, minor in the low; 0: none seen
  std::uint8_t state;        // state number * 2, plus 1 while lower-casing is off
  std::uint8_t kind;         // kHttpParserRequest or kHttpParserResponse
  std::uint8_t valueState;   // the value handler's own state (the tokenizer's)
  char token[kHttpTokenSize];  // method, status code or header name
  char text[kHttpTextSize];    // target, reason phrase, header value or value token
  std::uint64_t contentLength;  // meaningful with kHttpFlagLengthKnown
  std::uint8_t method;          // requests only
  std::uint8_t flags;
  std::uint16_t status;         // responses only
  char target[kHttpTextSize];   // requests only: the target without its leading '/'
};

// The failure result of the parse calls (all bits set).
inline char* HttpParseError() { return reinterpret_cast<char*>(~static_cast<std::uintptr_t>(0)); }

// Make the record a request or a response parser; false for a null record. A response
// parser keeps the version of the last response parsed with the record.
bool HttpParserInitRequest(HttpParser* parser);
bool HttpParserInitResponse(HttpParser* parser);
// Back to the start of a message, lower-casing on; nothing else changes.
bool HttpParserReset(HttpParser* parser);
// True while the record is inside a head (some of it read, not complete).
bool HttpParserInHead(const HttpParser* parser);

// Parses [begin, end); see the results above. An empty range gives null and changes
// nothing. Once a head completes the record reads a new message from its first line.
char* HttpParse(HttpParser* parser, char* begin, char* end);
// HttpParse plus the request completion rules; on failure the record is a fresh request
// parser again.
char* HttpParseRequest(HttpParser* parser, char* begin, char* end);
// HttpParse, skipping interim heads of status 100; on failure the record is a fresh
// response parser again.
char* HttpParseResponse(HttpParser* parser, char* begin, char* end);

// The text begins with the word and the next byte is at most '/' or one of ':' to '@'.
bool HttpWordIs(const char* text, const char* word);

// The handlers the init operations install; exposed for callers that build their own
// parsers out of them.
bool HttpOnRequestLine(HttpParser* parser);
bool HttpOnStatusLine(HttpParser* parser);
bool HttpOnConnectionRequest(HttpParser* parser);
bool HttpOnConnectionResponse(HttpParser* parser);
bool HttpOnExpect(HttpParser* parser);
bool HttpOnTransferEncoding(HttpParser* parser);
bool HttpOnUpgrade(HttpParser* parser);
bool HttpOnContentLength(HttpParser* parser);
bool HttpOnResponseHeader(HttpParser* parser);
std::uint8_t HttpRequestHeaderClassify(HttpParser* parser);
std::uint8_t HttpHeaderClassify(HttpParser* parser);
// Splits a value into tokens (',' and ';' separate; "a = b" gives "a=b") and hands each to
// the header handler; the end mark (null, null) ends a pending token.
bool HttpValueTokenize(HttpParser* parser, char* begin, char* end);

// --- Services of the HTTP line ---

// Reads [HTTP] "LogRequests" and "LogResponses" on the first call; later calls do nothing.
void HttpGetOptions();
bool HttpLogRequests();
bool HttpLogResponses();

// The socket operations the HTTP line uses, so the parser's neighbours need not know
// how the connection's socket is reached.
struct HttpLinePort {
  void* context;
  // Sends everything: above 0 success, 0 the peer closed, below 0 failure (the socket
  // error then in GetLastError).
  std::int8_t (*sendAll)(void* context, const void* data, std::size_t length,
                         std::uint32_t flags);
  // One receive without a time-out: bytes received, 0 the peer closed, below 0 failure.
  std::int32_t (*receive)(void* context, void* buffer, std::size_t size);
  // The connection's send backlog: sent but unacknowledged (pending) and not yet sent
  // (waiting). Null when the socket cannot report it; false when the query failed.
  bool (*queryBacklog)(void* context, std::size_t* pending, std::size_t* waiting);
};

// Above this sum of backlog figures (less the length to send) a send waits.
inline constexpr std::size_t kHttpSendBacklogLimit = 0x21C000;
// Figures above this are not believed (no wait).
inline constexpr std::size_t kHttpSendBacklogSane = 0x500000;
inline constexpr std::uint32_t kHttpSendBacklogMaxWaitMs = 3000;

// Waits while the send backlog is high, then sends; traces every step under the
// connection number. Returns the send's result (above 0 success).
std::int8_t HttpTracedSend(std::intptr_t connection, const HttpLinePort* line,
                           const void* buffer, std::size_t length, std::uint32_t flags);
// Bytes received, 0 when the peer closed, -1 for every failure.
std::int32_t HttpReceive(const HttpLinePort* line, void* buffer, std::size_t size);
