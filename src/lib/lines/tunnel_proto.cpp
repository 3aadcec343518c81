#include "lib/lines/tunnel_proto.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/base/kx_base32.h"
#include "lib/base/kx_wire_le.h"

namespace {

// Appends a formatted text at `*pos`; false (and the position left) when it does not fit.
bool Append(char* buffer, std::size_t room, std::size_t* pos, const char* format, ...) {
  if (*pos >= room) return false;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer + *pos, room - *pos, format, args);
  va_end(args);
  if (n < 0 || static_cast<std::size_t>(n) >= room - *pos) return false;
  *pos += static_cast<std::size_t>(n);
  return true;
}

const char* ConnectionValue(bool close) { return close ? "close" : "keep-alive"; }

// The page head: the XHTML 1.0 Strict declaration on two lines, the html start tag, the
// head and the opening title tag. Browsers that meet an error page show the title.
constexpr char kPageHead[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\r\n"
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">"
    "<head>\r\n<title>";
constexpr char kPageMiddle[] = "</title>\r\n</head><body>\r\n<h1>";
constexpr char kPageTail[] = "</h1>\r\n</body></html>\r\n";
static_assert(sizeof(kPageHead) - 1 == 194, "peers compare page lengths");
static_assert(sizeof(kPageHead) + sizeof(kPageMiddle) + sizeof(kPageTail) - 3 == 246,
              "peers compare page lengths");

struct ResponseForm {
  const char* statusLine;  // without the HTTP version and its space
  const char* extraFields;
  bool page;
};

ResponseForm FormOf(TunnelResponse response) {
  switch (response) {
    case TunnelResponse::kSwitch:
      return {"101 Upgrading to X-QTL", "Upgrade: X-PelgarQTL/10.0\r\n", false};
    case TunnelResponse::kData:
      return {"200 OK", kTunnelNoCache, false};
    case TunnelResponse::kSelf:
      return {"200 OK Connecting to self", "", false};
    case TunnelResponse::kInterim:
      return {"100 C", "", false};
    case TunnelResponse::kOptions:
      return {"200 OK Server supports GET, HEAD, POST, PUT, OPTIONS",
              "Allow: GET, HEAD, POST, PUT, OPTIONS\r\nAccept-Ranges: none\r\n"
              "Cache-Control: no-cache, no-transform\r\n"
              "Expires: Fri, 12 Nov 2010 13:14:15 GMT\r\n",
              true};
    case TunnelResponse::kNotFound:
      return {"404 Not Found", kTunnelNoCache, true};
    case TunnelResponse::kBadEncoding:
      return {"501 Unimplemented transfer endcoding", "", true};
    case TunnelResponse::kMethodUtsl:
      return {"405 Unwanted method, UTSL", "Allow: GET, PUT, POST, OPTIONS\r\n", true};
    case TunnelResponse::kMethodUse:
      return {"405 Unwanted method, use GET, HEAD, POST or OPTIONS",
              "Allow: GET, HEAD, POST, OPTIONS\r\n", true};
    case TunnelResponse::kMethodUnimplemented:
      return {"501 Unimplemented method", "", true};
    case TunnelResponse::kVersion:
      return {"505 Only HTTP/1.x and HTTP 0.9 supported", "", true};
  }
  return {"500 Internal", "", true};
}

}  // namespace

bool TunnelDrawRandom(BYTE* random16) {
  if (!random16) return false;
  std::size_t got = 0;
  while (got < kTunnelRandomSize) {
    const ssize_t n = getrandom(random16 + got, kTunnelRandomSize - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void TunnelRequestIdMake(BYTE* id20, const BYTE* random16, BYTE counter, BYTE connIndex,
                         DWORD sequence) {
  std::memcpy(id20, random16, kTunnelRandomSize);
  const DWORD word = (counter & 3u) | ((connIndex & 7u) << 2) | (sequence << 5);
  for (int i = 0; i < 4; ++i) id20[16 + i] = static_cast<BYTE>(word >> (8 * i));
}

void TunnelRequestIdText(char* text, const BYTE* id20) {
  KxBase32Encode(text, id20, static_cast<DWORD>(kTunnelRequestIdSize));
  text[kTunnelIdTextSize] = '\0';
}

bool TunnelParsePath(const char* target, BYTE* id20) {
  if (!target || !id20) return false;
  const std::size_t prefix = sizeof(kTunnelPathPrefix) - 1;
  if (std::strncmp(target, kTunnelPathPrefix, prefix) != 0) return false;
  BYTE decoded[kTunnelRequestIdSize] = {};
  const DWORD n = KxBase32Decode(decoded, static_cast<DWORD>(kTunnelRequestIdSize), target + prefix);
  if (n < kTunnelRequestIdSize) return false;
  std::memcpy(id20, decoded, kTunnelRequestIdSize);
  return true;
}

int TunnelHostText(char* text, std::size_t room, const char* host, WORD port) {
  std::size_t pos = 0;
  const bool ok = port == 80 ? Append(text, room, &pos, "%s", host)
                             : Append(text, room, &pos, "%s:%u", host, static_cast<unsigned>(port));
  return ok ? static_cast<int>(pos) : -1;
}

int TunnelWriteConnect(char* buffer, std::size_t room, const char* hostText, bool close) {
  std::size_t pos = 0;
  if (!Append(buffer, room, &pos, "CONNECT %s HTTP/1.1\r\nHost: %s\r\n", hostText, hostText) ||
      !Append(buffer, room, &pos, "User-Agent: %s\r\nConnection: %s\r\n\r\n", kTunnelAgent,
              ConnectionValue(close)))
    return -1;
  return static_cast<int>(pos);
}

namespace {

bool AppendRequestLine(char* buffer, std::size_t room, std::size_t* pos, const char* method,
                       const char* idText, const char* hostText, bool viaProxy) {
  if (viaProxy)
    return Append(buffer, room, pos, "%s http://%s/qtw/%s HTTP/1.1\r\nHost: %s\r\n", method,
                  hostText, idText, hostText);
  return Append(buffer, room, pos, "%s /qtw/%s HTTP/1.1\r\nHost: %s\r\n", method, idText,
                hostText);
}

}  // namespace

int TunnelWriteRequest(char* buffer, std::size_t room, bool post, DWORD bodyLength,
                       const char* idText, const char* hostText, bool viaProxy, bool close) {
  std::size_t pos = 0;
  if (!AppendRequestLine(buffer, room, &pos, post ? "POST" : "GET", idText, hostText, viaProxy))
    return -1;
  if (post && !Append(buffer, room, &pos, "Content-Length: %lu\r\n%sContent-Type: %s\r\n",
                      static_cast<unsigned long>(bodyLength), kTunnelNoCache,
                      kTunnelContentType))
    return -1;
  if (!Append(buffer, room, &pos, "User-Agent: %s\r\nConnection: %s\r\n\r\n", kTunnelAgent,
              ConnectionValue(close)))
    return -1;
  return static_cast<int>(pos);
}

int TunnelWriteUpgrade(char* buffer, std::size_t room, const char* idText,
                       const char* hostText, bool viaProxy) {
  std::size_t pos = 0;
  if (!AppendRequestLine(buffer, room, &pos, "GET", idText, hostText, viaProxy) ||
      !Append(buffer, room, &pos,
              "User-Agent: %s\r\nUpgrade: %s\r\nConnection: keep-alive, Upgrade\r\n\r\n",
              kTunnelAgent, kTunnelUpgradeToken))
    return -1;
  return static_cast<int>(pos);
}

const char* TunnelResponseStatus(TunnelResponse response) { return FormOf(response).statusLine; }

std::size_t TunnelPageLength(const char* statusText) {
  return 246 + 2 * std::strlen(statusText);
}

int TunnelWritePage(char* buffer, std::size_t room, const char* statusText) {
  std::size_t pos = 0;
  if (!Append(buffer, room, &pos, "%s%s%s%s%s", kPageHead, statusText, kPageMiddle, statusText,
              kPageTail))
    return -1;
  return static_cast<int>(pos);
}

int TunnelWriteResponse(char* buffer, std::size_t room, TunnelResponse response, bool close,
                        std::size_t contentLength, bool http09) {
  const ResponseForm form = FormOf(response);
  std::size_t pos = 0;
  if (http09 && response != TunnelResponse::kSwitch) {
    if (!form.page) {
      if (room == 0) return -1;
      buffer[0] = '\0';
      return 0;
    }
    return TunnelWritePage(buffer, room, form.statusLine);
  }
  if (!Append(buffer, room, &pos, "HTTP/1.1 %s\r\n%s", form.statusLine, form.extraFields))
    return -1;
  switch (response) {
    case TunnelResponse::kSwitch:
      if (!Append(buffer, room, &pos, "Server: %s\r\nConnection: Upgrade\r\n\r\n", kTunnelAgent))
        return -1;
      return static_cast<int>(pos);
    case TunnelResponse::kData:
      if (!Append(buffer, room, &pos, "Content-Type: %s\r\nContent-Length: %zu\r\n",
                  kTunnelContentType, contentLength))
        return -1;
      break;
    default:
      break;
  }
  if (form.page &&
      !Append(buffer, room, &pos, "Content-Type: text/html; charset=utf-8\r\nContent-Length: %zu\r\n",
              TunnelPageLength(form.statusLine)))
    return -1;
  if (!Append(buffer, room, &pos, "Server: %s\r\nConnection: %s\r\n\r\n", kTunnelAgent,
              ConnectionValue(close)))
    return -1;
  if (form.page) {
    const int n = TunnelWritePage(buffer + pos, room - pos, form.statusLine);
    if (n < 0) return -1;
    pos += static_cast<std::size_t>(n);
  }
  return static_cast<int>(pos);
}

DWORD TunnelBuildMessage(const QtlLineParams* line, BYTE* buffer, std::size_t room, WORD type,
                         const BYTE* payload, DWORD payloadLength) {
  if (!line || !buffer) return 0;
  const DWORD header = QtlProtMsgHeaderSize(line);
  if (room < header || room - header < payloadLength) return 0;
  if (payload)
    std::memmove(buffer + header, payload, payloadLength);
  else
    std::memset(buffer + header, 0, payloadLength);
  return QtlBuildProtMsgHeader(line, buffer, payloadLength, type);
}

void TunnelConnInfoWrite(BYTE* out68, const TunnelConnInfo& info) {
  std::memset(out68, 0, kTunnelConnInfoSize);
  const WORD depth = static_cast<WORD>(info.depth);
  KxStoreLe16(out68, depth);
  BYTE* addr = out68 + 4;
  if (SockAddrToWire(reinterpret_cast<const sockaddr*>(&info.peer), addr, 32) != 0) {
    // The system's layout keeps the family little-endian; the peer reads it in network
    // order, so the two bytes are turned.
    const WORD family = KxLoadLe16(addr);
    addr[0] = static_cast<BYTE>(family >> 8);
    addr[1] = static_cast<BYTE>(family);
  }
  std::memcpy(out68 + 36, info.random, kTunnelRandomSize);
  out68[52] = info.counter;
  out68[53] = info.spare;
}

int TunnelConnInfoRead(const BYTE* payload, DWORD length, TunnelConnInfo* info) {
  if (!payload || !info || length < 2) return 0;
  info->depth = static_cast<SHORT>(KxLoadLe16(payload));
  if (length < kTunnelConnInfoFull) return 1;
  BYTE addr[32];
  std::memcpy(addr, payload + 4, sizeof(addr));
  const WORD family = static_cast<WORD>((addr[0] << 8) | addr[1]);
  addr[0] = static_cast<BYTE>(family);
  addr[1] = static_cast<BYTE>(family >> 8);
  info->peer = sockaddr_storage{};
  if (SockAddrFromWire(addr, sizeof(addr), &info->peer) == 0) info->peer.ss_family = 0;
  std::memcpy(info->random, payload + 36, kTunnelRandomSize);
  info->counter = payload[52];
  info->spare = length > 53 ? payload[53] : 0;
  return 2;
}
