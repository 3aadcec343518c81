#include "lib/lines/tunnel_proto.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/qtl/qtl_packet.h"

namespace {

std::string Text(const char* buffer, int length) {
  return length < 0 ? std::string("<fail>") : std::string(buffer, static_cast<std::size_t>(length));
}

// ---- ids ----

TEST(TunnelProtoId, RequestWordPacksCounterIndexAndSequence) {
  struct Case {
    BYTE counter, index;
    DWORD sequence;
    BYTE word[4];
  } cases[] = {
      {0, 0, 0, {0x00, 0x00, 0x00, 0x00}},
      {0, 5, 0, {0x14, 0x00, 0x00, 0x00}},
      {0, 0, 1, {0x20, 0x00, 0x00, 0x00}},
      {0, 1, 9, {0x24, 0x01, 0x00, 0x00}},
      // Only two counter bits and three index bits exist; the sequence keeps 27 bits.
      {7, 9, 0x07FFFFFF, {0xE7, 0xFF, 0xFF, 0xFF}},
  };
  BYTE random[16];
  for (int i = 0; i < 16; ++i) random[i] = static_cast<BYTE>(0xA0 + i);
  for (const Case& c : cases) {
    BYTE id[20];
    TunnelRequestIdMake(id, random, c.counter, c.index, c.sequence);
    EXPECT_EQ(0, std::memcmp(id, random, 16));
    EXPECT_EQ(0, std::memcmp(id + 16, c.word, 4)) << "index " << int(c.index) << " seq " << c.sequence;
  }
}

TEST(TunnelProtoId, TextIsBase32LowBitsFirstAndParsesBack) {
  BYTE id[20] = {};
  char text[33];
  TunnelRequestIdText(text, id);
  EXPECT_STREQ(text, "00000000000000000000000000000000");
  id[0] = 0x01;  // lowest five bits of the first group come first
  TunnelRequestIdText(text, id);
  EXPECT_EQ(text[0], '1');
  id[0] = 0x20;  // bit 5 is the lowest bit of the second character
  TunnelRequestIdText(text, id);
  EXPECT_EQ(std::string(text, 2), "01");
  id[0] = 0x1F;
  TunnelRequestIdText(text, id);
  EXPECT_EQ(text[0], 'Z');

  BYTE random[16];
  ASSERT_TRUE(TunnelDrawRandom(random));
  TunnelRequestIdMake(id, random, 0, 3, 1234);
  TunnelRequestIdText(text, id);
  EXPECT_EQ(std::strlen(text), kTunnelIdTextSize);
  EXPECT_EQ(std::string(text).find_first_not_of("0123456789ABCDEFGHKMNPQRSTUVWXYZ"), std::string::npos);
  BYTE back[20] = {};
  ASSERT_TRUE(TunnelParsePath(("qtw/" + std::string(text)).c_str(), back));
  EXPECT_EQ(0, std::memcmp(back, id, 20));
}

TEST(TunnelProtoId, RandomBytesDifferBetweenDraws) {
  BYTE a[16], b[16];
  ASSERT_TRUE(TunnelDrawRandom(a));
  ASSERT_TRUE(TunnelDrawRandom(b));
  EXPECT_NE(0, std::memcmp(a, b, 16));
}

TEST(TunnelProtoId, ServerReadsOnlyTunnelPaths) {
  BYTE id[20];
  for (int i = 0; i < 20; ++i) id[i] = static_cast<BYTE>(i * 13);
  char text[33];
  TunnelRequestIdText(text, id);
  std::string lower(text);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct Case {
    std::string target;
    bool ok;
  } cases[] = {
      {"qtw/" + std::string(text), true},
      {"qtw/" + lower, true},                           // letters in either case
      {"qtw/" + std::string(text, 28), false},          // 140 bits: fewer than 20 bytes
      {"qtx/" + std::string(text), false},
      {std::string(text), false},
      {"qtw/", false},
  };
  for (const Case& c : cases) {
    BYTE out[20] = {};
    EXPECT_EQ(TunnelParsePath(c.target.c_str(), out), c.ok) << c.target;
    if (c.ok) {
      EXPECT_EQ(0, std::memcmp(out, id, 20)) << c.target;
    }
  }
}

// ---- requests ----

constexpr char kId[] = "0123456789ABCDEFGHKMNPQRSTUVWXYZ";
using Writer = int (*)(char* buffer, std::size_t room);

TEST(TunnelProtoRequest, WireFormsAreExact) {
  struct Case {
    const char* name;
    Writer write;
    const char* expected;
  } cases[] = {
      {"connect", [](char* b, std::size_t r) { return TunnelWriteConnect(b, r, "host.example:1970", false); },
       "CONNECT host.example:1970 HTTP/1.1\r\nHost: host.example:1970\r\n"
       "User-Agent: PelgarQtl/10.0\r\nConnection: keep-alive\r\n\r\n"},
      {"connect close", [](char* b, std::size_t r) { return TunnelWriteConnect(b, r, "h", true); },
       "CONNECT h HTTP/1.1\r\nHost: h\r\nUser-Agent: PelgarQtl/10.0\r\nConnection: close\r\n\r\n"},
      {"get", [](char* b, std::size_t r) { return TunnelWriteRequest(b, r, false, 0, kId, "h:1970", false, false); },
       "GET /qtw/0123456789ABCDEFGHKMNPQRSTUVWXYZ HTTP/1.1\r\nHost: h:1970\r\n"
       "User-Agent: PelgarQtl/10.0\r\nConnection: keep-alive\r\n\r\n"},
      {"post", [](char* b, std::size_t r) { return TunnelWriteRequest(b, r, true, 1, kId, "h", false, true); },
       "POST /qtw/0123456789ABCDEFGHKMNPQRSTUVWXYZ HTTP/1.1\r\nHost: h\r\n"
       "Content-Length: 1\r\nCache-Control: no-cache, no-transform\r\n"
       "Expires: Fri, 12 Nov 2010 13:14:15 GMT\r\nContent-Type: application/x-qtl\r\n"
       "User-Agent: PelgarQtl/10.0\r\nConnection: close\r\n\r\n"},
      {"get via proxy",
       [](char* b, std::size_t r) { return TunnelWriteRequest(b, r, false, 0, kId, "h:1970", true, false); },
       "GET http://h:1970/qtw/0123456789ABCDEFGHKMNPQRSTUVWXYZ HTTP/1.1\r\nHost: h:1970\r\n"
       "User-Agent: PelgarQtl/10.0\r\nConnection: keep-alive\r\n\r\n"},
      {"post via proxy",
       [](char* b, std::size_t r) { return TunnelWriteRequest(b, r, true, 65280, kId, "h", true, false); },
       "POST http://h/qtw/0123456789ABCDEFGHKMNPQRSTUVWXYZ HTTP/1.1\r\nHost: h\r\n"
       "Content-Length: 65280\r\nCache-Control: no-cache, no-transform\r\n"
       "Expires: Fri, 12 Nov 2010 13:14:15 GMT\r\nContent-Type: application/x-qtl\r\n"
       "User-Agent: PelgarQtl/10.0\r\nConnection: keep-alive\r\n\r\n"},
      {"upgrade", [](char* b, std::size_t r) { return TunnelWriteUpgrade(b, r, kId, "h", false); },
       "GET /qtw/0123456789ABCDEFGHKMNPQRSTUVWXYZ HTTP/1.1\r\nHost: h\r\n"
       "User-Agent: PelgarQtl/10.0\r\nUpgrade: X-PelgarQTL/10.0\r\nConnection: keep-alive, Upgrade\r\n\r\n"},
      {"upgrade via proxy", [](char* b, std::size_t r) { return TunnelWriteUpgrade(b, r, kId, "h", true); },
       "GET http://h/qtw/0123456789ABCDEFGHKMNPQRSTUVWXYZ HTTP/1.1\r\nHost: h\r\n"
       "User-Agent: PelgarQtl/10.0\r\nUpgrade: X-PelgarQTL/10.0\r\nConnection: keep-alive, Upgrade\r\n\r\n"},
  };
  for (const Case& c : cases) {
    char buffer[1024];
    const int n = c.write(buffer, sizeof buffer);
    EXPECT_EQ(Text(buffer, n), c.expected) << c.name;
    // A header that exactly fits is written; one byte less and the writer refuses.
    char exact[1024];
    const std::size_t need = std::strlen(c.expected) + 1;
    EXPECT_EQ(c.write(exact, need), n) << c.name;
    EXPECT_EQ(c.write(exact, need - 1), -1) << c.name;
  }
}

TEST(TunnelProtoRequest, HostTextShowsPortUnlessHttp) {
  char text[64];
  EXPECT_EQ(Text(text, TunnelHostText(text, sizeof text, "peer.example", 80)), "peer.example");
  EXPECT_EQ(Text(text, TunnelHostText(text, sizeof text, "peer.example", 1970)), "peer.example:1970");
  EXPECT_EQ(Text(text, TunnelHostText(text, sizeof text, "[::1]", 443)), "[::1]:443");
  EXPECT_EQ(TunnelHostText(text, 4, "peer.example", 80), -1);
}

// ---- responses ----

TEST(TunnelProtoResponse, HeadsAreExact) {
  char buffer[2048];
  const std::string server = "Server: PelgarQtl/10.0\r\n";
  const std::string noCache =
      "Cache-Control: no-cache, no-transform\r\nExpires: Fri, 12 Nov 2010 13:14:15 GMT\r\n";
  struct Case {
    TunnelResponse response;
    bool close;
    std::size_t length;
    std::string head;  // up to the end of the header block
  } cases[] = {
      {TunnelResponse::kSwitch, false, 0,
       "HTTP/1.1 101 Upgrading to X-QTL\r\nUpgrade: X-PelgarQTL/10.0\r\n" + server +
           "Connection: Upgrade\r\n\r\n"},
      {TunnelResponse::kData, false, 1234,
       "HTTP/1.1 200 OK\r\n" + noCache + "Content-Type: application/x-qtl\r\nContent-Length: 1234\r\n" +
           server + "Connection: keep-alive\r\n\r\n"},
      {TunnelResponse::kSelf, true, 0,
       "HTTP/1.1 200 OK Connecting to self\r\n" + server + "Connection: close\r\n\r\n"},
      {TunnelResponse::kInterim, false, 0, "HTTP/1.1 100 C\r\n" + server + "Connection: keep-alive\r\n\r\n"},
      {TunnelResponse::kNotFound, true, 0,
       "HTTP/1.1 404 Not Found\r\n" + noCache +
           "Content-Type: text/html; charset=utf-8\r\nContent-Length: 272\r\n" + server +
           "Connection: close\r\n\r\n"},
      {TunnelResponse::kOptions, false, 0,
       "HTTP/1.1 200 OK Server supports GET, HEAD, POST, PUT, OPTIONS\r\n"
       "Allow: GET, HEAD, POST, PUT, OPTIONS\r\nAccept-Ranges: none\r\n" +
           noCache + "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(246 + 2 * std::strlen("200 OK Server supports GET, HEAD, POST, PUT, OPTIONS")) +
           "\r\n" + server + "Connection: keep-alive\r\n\r\n"},
      {TunnelResponse::kMethodUtsl, true, 0,
       "HTTP/1.1 405 Unwanted method, UTSL\r\nAllow: GET, PUT, POST, OPTIONS\r\n"
       "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(246 + 2 * std::strlen("405 Unwanted method, UTSL")) + "\r\n" + server + "Connection: close\r\n\r\n"},
      {TunnelResponse::kMethodUse, true, 0,
       "HTTP/1.1 405 Unwanted method, use GET, HEAD, POST or OPTIONS\r\nAllow: GET, HEAD, POST, OPTIONS\r\n"
       "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(246 + 2 * std::strlen("405 Unwanted method, use GET, HEAD, POST or OPTIONS")) + "\r\n" + server + "Connection: close\r\n\r\n"},
      {TunnelResponse::kBadEncoding, true, 0,
       "HTTP/1.1 501 Unimplemented transfer endcoding\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Content-Length: " + std::to_string(246 + 2 * std::strlen("501 Unimplemented transfer endcoding")) + "\r\n" + server + "Connection: close\r\n\r\n"},
      {TunnelResponse::kMethodUnimplemented, true, 0,
       "HTTP/1.1 501 Unimplemented method\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Content-Length: " + std::to_string(246 + 2 * std::strlen("501 Unimplemented method")) + "\r\n" + server + "Connection: close\r\n\r\n"},
      {TunnelResponse::kVersion, true, 0,
       "HTTP/1.1 505 Only HTTP/1.x and HTTP 0.9 supported\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Content-Length: " + std::to_string(246 + 2 * std::strlen("505 Only HTTP/1.x and HTTP 0.9 supported")) + "\r\n" + server + "Connection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const int n = TunnelWriteResponse(buffer, sizeof buffer, c.response, c.close, c.length, false);
    ASSERT_GT(n, 0) << c.head;
    const std::string all(buffer, static_cast<std::size_t>(n));
    ASSERT_GE(all.size(), c.head.size()) << c.head;
    EXPECT_EQ(all.substr(0, c.head.size()), c.head);
    // A page follows exactly when the head announced one, with the announced length.
    const std::string body = all.substr(c.head.size());
    const char* status = TunnelResponseStatus(c.response);
    if (c.head.find("text/html") != std::string::npos) {
      EXPECT_EQ(body.size(), TunnelPageLength(status)) << status;
    } else {
      EXPECT_TRUE(body.empty()) << status;
    }
  }
}

TEST(TunnelProtoResponse, PageHasFixedHeadAndStatusTwice) {
  char page[1024];
  const int n = TunnelWritePage(page, sizeof page, "404 Not Found");
  ASSERT_EQ(n, 272);
  const std::string text(page, 272);
  EXPECT_EQ(text.rfind("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\r\n", 0), 0u);
  EXPECT_EQ(text.substr(194 - 7, 7), "<title>");
  EXPECT_EQ(text.substr(194), "404 Not Found</title>\r\n</head><body>\r\n<h1>404 Not Found</h1>\r\n</body></html>\r\n");
  EXPECT_NE(text.find("xml:lang=\"en\" lang=\"en\""), std::string::npos);
  EXPECT_EQ(TunnelWritePage(page, 271, "404 Not Found"), -1);
}

TEST(TunnelProtoResponse, Http09GetsNoHeadExceptForTheSwitch) {
  char buffer[1024];
  EXPECT_EQ(TunnelWriteResponse(buffer, sizeof buffer, TunnelResponse::kData, false, 99, true), 0);
  const int page = TunnelWriteResponse(buffer, sizeof buffer, TunnelResponse::kNotFound, true, 0, true);
  EXPECT_EQ(page, 272);
  EXPECT_EQ(std::string(buffer, 9), "<!DOCTYPE");
  const int sw = TunnelWriteResponse(buffer, sizeof buffer, TunnelResponse::kSwitch, false, 0, true);
  ASSERT_GT(sw, 0);
  EXPECT_EQ(std::string(buffer, 12), "HTTP/1.1 101");
}

// ---- protocol messages ----

TEST(TunnelProtoMessage, HeadersByLineForm) {
  struct Case {
    bool extended;
    WORD type;
    DWORD payload;
    DWORD total;
  } cases[] = {
      {false, kTunnelMsgHangUp, 0, 12},
      {false, kTunnelMsgConnStart, 0, 12},
      {false, kTunnelMsgConnInfo, kTunnelConnInfoSize, 80},
      {true, kTunnelMsgHangUp, 0, 26},
      {false, kTunnelMsgFiller, kTunnelFillerPayload, 65280},
  };
  std::vector<BYTE> buffer(70000, 0xEE);
  for (const Case& c : cases) {
    QtlLineParams line;
    line.extendedHeaders = c.extended;
    for (int i = 0; i < 6; ++i) line.ownNode[i] = static_cast<BYTE>(0x10 + i);
    const DWORD n = TunnelBuildMessage(&line, buffer.data(), buffer.size(), c.type, nullptr, c.payload);
    ASSERT_EQ(n, c.total) << c.type;
    const BYTE* p = buffer.data();
    EXPECT_EQ(p[0], 0xD3);
    EXPECT_EQ(p[1], c.extended ? 1 : 0);
    EXPECT_EQ(p[2], p[1]);
    EXPECT_EQ(p[3] | (p[4] << 8), static_cast<int>(c.payload));
    EXPECT_EQ(p[5] | (p[6] << 8), c.type);
    EXPECT_EQ(p[7], 0xF9);
    EXPECT_EQ(p[10], 1);
    EXPECT_EQ(p[11], 2);
    if (c.extended) {
      EXPECT_EQ(p[18], 1);
      EXPECT_EQ(p[19], 2);
      EXPECT_EQ(0, std::memcmp(p + 20, line.ownNode, 6));
    }
    // The receiving side's frame check finds the same type in it.
    EXPECT_EQ(QtlFrameCheckTcp(&line, p, n), static_cast<LONG>(c.type));
  }
}

TEST(TunnelProtoMessage, RefusedWhenLineOrRoomTooSmall) {
  std::vector<BYTE> buffer(70000);
  QtlLineParams line;
  line.maxSendSize = 6000;  // no filler on a line below the largest packet
  EXPECT_EQ(TunnelBuildMessage(&line, buffer.data(), buffer.size(), kTunnelMsgFiller, nullptr,
                               kTunnelFillerPayload),
            0u);
  QtlLineParams big;
  EXPECT_EQ(TunnelBuildMessage(&big, buffer.data(), 11, kTunnelMsgHangUp, nullptr, 0), 0u);
}

// ---- connection info ----

sockaddr_storage StorageV4(const char* text, WORD port) {
  sockaddr_storage s{};
  auto* in = reinterpret_cast<sockaddr_in*>(&s);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, text, &in->sin_addr);
  return s;
}
sockaddr_storage StorageV6(const char* text, WORD port) {
  sockaddr_storage s{};
  auto* in = reinterpret_cast<sockaddr_in6*>(&s);
  in->sin6_family = AF_INET6;
  in->sin6_port = htons(port);
  inet_pton(AF_INET6, text, &in->sin6_addr);
  return s;
}

TEST(TunnelProtoConnInfo, WireCarriesWindowsFamilyInNetworkOrder) {
  struct Case {
    sockaddr_storage peer;
    BYTE family[2];
    std::size_t addrOffset;  // offset of the address bytes within the 32-byte area
    std::size_t addrLength;
  } cases[] = {
      {StorageV4("192.0.2.7", 1970), {0x00, 0x02}, 4, 4},
      {StorageV6("2001:db8::5", 443), {0x00, 0x17}, 8, 16},  // 23: the system's IPv6 family
  };
  for (const Case& c : cases) {
    TunnelConnInfo info;
    info.depth = -3;
    info.peer = c.peer;
    for (int i = 0; i < 16; ++i) info.random[i] = static_cast<BYTE>(0x80 + i);
    info.counter = 0;
    info.spare = 0x5C;
    BYTE wire[68];
    std::memset(wire, 0xEE, sizeof wire);
    TunnelConnInfoWrite(wire, info);
    EXPECT_EQ(wire[0], 0xFD);
    EXPECT_EQ(wire[1], 0xFF);
    EXPECT_EQ(wire[2], 0);
    EXPECT_EQ(wire[3], 0);
    EXPECT_EQ(wire[4], c.family[0]);
    EXPECT_EQ(wire[5], c.family[1]);
    const WORD port = c.peer.ss_family == AF_INET ? 1970 : 443;
    EXPECT_EQ(wire[6], port >> 8);
    EXPECT_EQ(wire[7], port & 0xFF);
    const BYTE* addr = c.peer.ss_family == AF_INET
                           ? reinterpret_cast<const BYTE*>(&reinterpret_cast<const sockaddr_in*>(&c.peer)->sin_addr)
                           : reinterpret_cast<const BYTE*>(&reinterpret_cast<const sockaddr_in6*>(&c.peer)->sin6_addr);
    EXPECT_EQ(0, std::memcmp(wire + 4 + c.addrOffset, addr, c.addrLength));
    EXPECT_EQ(0, std::memcmp(wire + 36, info.random, 16));
    EXPECT_EQ(wire[52], 0);
    EXPECT_EQ(wire[53], 0x5C);
    for (int i = 54; i < 68; ++i) EXPECT_EQ(wire[i], 0) << i;

    TunnelConnInfo back;
    ASSERT_EQ(TunnelConnInfoRead(wire, sizeof wire, &back), 2);
    EXPECT_EQ(back.depth, -3);
    EXPECT_EQ(back.peer.ss_family, c.peer.ss_family);
    EXPECT_EQ(0, std::memcmp(&back.peer, &c.peer,
                             c.peer.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)));
    EXPECT_EQ(0, std::memcmp(back.random, info.random, 16));
    EXPECT_EQ(back.spare, 0x5C);
  }
}

TEST(TunnelProtoConnInfo, ShortPayloadsUpdateOnlyTheDepth) {
  TunnelConnInfo full;
  full.depth = 4;
  full.peer = StorageV4("10.1.2.3", 80);
  BYTE wire[68];
  TunnelConnInfoWrite(wire, full);
  struct Case {
    DWORD length;
    int result;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {65, 1}, {66, 2}, {68, 2}};
  for (const Case& c : cases) {
    TunnelConnInfo info;
    info.depth = 77;
    info.peer = StorageV6("::1", 9);
    EXPECT_EQ(TunnelConnInfoRead(wire, c.length, &info), c.result) << c.length;
    EXPECT_EQ(info.depth, c.result == 0 ? 77 : 4) << c.length;
    EXPECT_EQ(info.peer.ss_family, c.result == 2 ? AF_INET : AF_INET6) << c.length;
  }
}

}  // namespace
