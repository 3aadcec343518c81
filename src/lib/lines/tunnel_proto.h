#pragma once
// The bytes that cross a tunnel connection between a calling engine (the tunnel client)
// and a listening one (the incoming server): request ids and their text, the CONNECT
// probe, tunnel and upgrade requests, the server's responses with their error pages, and
// the protocol messages (class 0xF9) both drivers exchange inside the packet stream.
//
// Writers return the number of bytes written, or -1 when the room is too small (nothing
// useful is left in the buffer then). Texts are NUL-terminated when room allows; the
// returned length never counts the terminator.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_packet.h"
#include "platform/net/winsock.h"
#include "platform/sys/types.h"

// ---- identity strings both ends rely on ----

inline constexpr char kTunnelAgent[] = "PelgarQtl/10.0";
inline constexpr char kTunnelUpgradeToken[] = "X-PelgarQTL/10.0";
inline constexpr char kTunnelPathPrefix[] = "qtw/";
inline constexpr char kTunnelContentType[] = "application/x-qtl";
// Answers to tunnel requests must never be cached by a proxy on the way.
inline constexpr char kTunnelNoCache[] =
    "Cache-Control: no-cache, no-transform\r\nExpires: Fri, 12 Nov 2010 13:14:15 GMT\r\n";

// ---- ids ----

inline constexpr std::size_t kTunnelRandomSize = 16;
inline constexpr std::size_t kTunnelRouteIdSize = 17;   // random bytes + counter byte
inline constexpr std::size_t kTunnelRequestIdSize = 20;  // random bytes + 32-bit word
inline constexpr std::size_t kTunnelIdTextSize = 32;     // base-32 characters of a request id
// Room for a request header that carries an id; the client refuses to write one with less.
inline constexpr std::size_t kTunnelHeaderRoom = 3106;

// Draws the 16 random bytes of a new tunnel from the system's random source. False only
// when the system refuses (the caller fails the call rather than use a guessable id).
bool TunnelDrawRandom(BYTE* random16);
// The request id: the random bytes, then a little-endian word of the counter (bits 0..1),
// the connection index (bits 2..4) and the request sequence number (bits 5..31).
void TunnelRequestIdMake(BYTE* id20, const BYTE* random16, BYTE counter, BYTE connIndex,
                         DWORD sequence);
// The 32-character text of a request id; `text` has room for 33.
void TunnelRequestIdText(char* text, const BYTE* id20);
// The server's reading of a request target (without its leading '/'): true when it starts
// with "qtw/" and the text after it decodes to at least 20 bytes; `id20` gets them.
bool TunnelParsePath(const char* target, BYTE* id20);

// ---- requests (client) ----

// The Host value of a call: the host, with ":" and the port unless the port is 80.
int TunnelHostText(char* text, std::size_t room, const char* host, WORD port);
int TunnelWriteConnect(char* buffer, std::size_t room, const char* hostText, bool close);
// A GET (no body) or a POST announcing `bodyLength` bytes. With `viaProxy` the target
// takes the absolute form a proxy needs.
int TunnelWriteRequest(char* buffer, std::size_t room, bool post, DWORD bodyLength,
                       const char* idText, const char* hostText, bool viaProxy, bool close);
int TunnelWriteUpgrade(char* buffer, std::size_t room, const char* idText,
                       const char* hostText, bool viaProxy);

// ---- responses (server) ----

enum class TunnelResponse : BYTE {
  kSwitch,            // 101: both directions raw from the next byte
  kData,              // 200 with a body of packets
  kSelf,              // 200 OK Connecting to self: a CONNECT reached the server itself
  kInterim,           // 100
  kOptions,           // 200 with the methods and a page
  kNotFound,          // 404 with a page (also the answer to a hang-up request)
  kBadEncoding,       // 501 Unimplemented transfer endcoding
  kMethodUtsl,        // 405 Unwanted method, UTSL
  kMethodUse,         // 405 Unwanted method, use GET, HEAD, POST or OPTIONS
  kMethodUnimplemented,  // 501 Unimplemented method
  kVersion,           // 505 Only HTTP/1.x and HTTP 0.9 supported
};
// The status text of a response from its code to the end of its status line
// ("404 Not Found"); the page shows it twice.
const char* TunnelResponseStatus(TunnelResponse response);
// Bytes of the error page for a status text: 246 plus twice its length.
std::size_t TunnelPageLength(const char* statusText);
int TunnelWritePage(char* buffer, std::size_t room, const char* statusText);
// The whole response head; for kData `contentLength` is the body that follows, for the
// page responses the page is written too. An HTTP/0.9 request (`http09`) gets no status
// line and no header fields: a data answer is its body alone (0 bytes here), a refusal its
// page alone; the 101 answer keeps its head.
int TunnelWriteResponse(char* buffer, std::size_t room, TunnelResponse response, bool close,
                        std::size_t contentLength, bool http09);

// ---- protocol messages ----

inline constexpr WORD kTunnelMsgHangUp = 0;
inline constexpr WORD kTunnelMsgConnInfo = 1;
inline constexpr WORD kTunnelMsgConnStart = 2;
inline constexpr WORD kTunnelMsgFiller = 3;
inline constexpr DWORD kTunnelFillerPayload = 65268;  // 65280 with the short header
inline constexpr DWORD kTunnelConnInfoSize = 68;
// Connection info shorter than this updates only the depth.
inline constexpr DWORD kTunnelConnInfoFull = 66;

// Writes a protocol message (header, then `payloadLength` bytes of `payload`, or zeros
// when `payload` is null) at `buffer`. Returns the total length, or 0 when the room is
// short or the message exceeds the line's send size.
DWORD TunnelBuildMessage(const QtlLineParams* line, BYTE* buffer, std::size_t room, WORD type,
                         const BYTE* payload, DWORD payloadLength);

// The connection-info payload. The peer address is native in memory; on the wire it is
// the system's layout (family numbers 2 and 23) with the family field in network order.
struct TunnelConnInfo {
  SHORT depth = 0;
  sockaddr_storage peer{};  // family 0: none
  BYTE random[kTunnelRandomSize] = {};
  BYTE counter = 0;
  BYTE spare = 0;
};
void TunnelConnInfoWrite(BYTE* out68, const TunnelConnInfo& info);
// 0: shorter than 2 bytes (nothing read); 1: only the depth; 2: everything (at least 66
// bytes). An address of a family the wire does not know is read as family 0.
int TunnelConnInfoRead(const BYTE* payload, DWORD length, TunnelConnInfo* info);
