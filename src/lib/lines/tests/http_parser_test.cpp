#include "lib/lines/http_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/lines_testing.h"
#include "platform/sys/error.h"
#include "support/test_env.h"

namespace {

constexpr long kIncomplete = -1;
constexpr long kFailed = -2;
constexpr long kAll = -3;  // the head ends with the input

// Everything a caller can observe once a parse call has answered.
struct Observed {
  long offset = kIncomplete;  // of the body start from the input's start
  std::uint8_t method = 0;
  std::uint8_t flags = 0;
  std::uint16_t version = 0;
  std::uint16_t status = 0;
  std::uint64_t contentLength = 0;
  std::string target;
  std::string token;
  std::string text;
  bool inHead = false;

  bool operator==(const Observed&) const = default;
};

void PrintTo(const Observed& o, std::ostream* os) {
  *os << "{offset " << o.offset << ", method " << int(o.method) << ", flags 0x" << std::hex
      << int(o.flags) << ", version 0x" << o.version << std::dec << ", status " << o.status
      << ", length " << o.contentLength << ", target '" << o.target << "', token '" << o.token
      << "', text '" << o.text << "', inHead " << o.inHead << "}";
}

enum class ParseKind { kRequest, kResponse };

void Init(HttpParser* p, ParseKind kind) {
  std::memset(p, 0, sizeof *p);
  if (kind == ParseKind::kRequest) {
    HttpParserInitRequest(p);
  } else {
    HttpParserInitResponse(p);
  }
}

char* ParseCall(HttpParser* p, ParseKind kind, char* b, char* e) {
  return kind == ParseKind::kRequest ? HttpParseRequest(p, b, e) : HttpParseResponse(p, b, e);
}

// Feeds `input` in pieces ending at the given cuts (and at the end), the way a receive
// loop does: stop at the first call that answers a position or fails.
Observed Feed(ParseKind kind, const std::string& input, const std::vector<std::size_t>& cuts) {
  HttpParser p;
  Init(&p, kind);
  std::vector<char> bytes(input.begin(), input.end());
  char* base = bytes.data();
  Observed o;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(input.size());
  for (std::size_t to : ends) {
    if (to <= from) continue;
    char* result = ParseCall(&p, kind, base + from, base + to);
    from = to;
    if (result == HttpParseError()) {
      o.offset = kFailed;
      break;
    }
    if (result) {
      o.offset = result - base;
      break;
    }
  }
  o.method = p.method;
  o.flags = p.flags;
  o.version = p.version;
  o.status = p.status;
  o.contentLength = p.contentLength;
  o.target = p.target;
  o.token = p.token;
  o.text = p.text;
  o.inHead = HttpParserInHead(&p);
  return o;
}

// One byte-boundary split at every position, and one byte per call: each must answer
// what one call over the whole input answers.
Observed FeedEveryWay(ParseKind kind, const std::string& input) {
  const Observed whole = Feed(kind, input, {});
  for (std::size_t cut = 1; cut < input.size(); ++cut) {
    EXPECT_EQ(Feed(kind, input, {cut}), whole) << "split at " << cut;
  }
  std::vector<std::size_t> bytewise;
  for (std::size_t cut = 1; cut < input.size(); ++cut) bytewise.push_back(cut);
  EXPECT_EQ(Feed(kind, input, bytewise), whole) << "one byte per call";
  return whole;
}

const std::string kLong100(100, 'v');
const std::string kLongTarget = std::string(70, 'p');

struct RequestCase {
  const char* name;
  std::string input;
  long offset;  // kIncomplete: all taken, head not complete
  std::uint8_t method;
  std::uint8_t flags;
  std::uint16_t version;
  std::uint64_t contentLength;
  std::string target;
  const char* text;  // the last value or value token; null: not checked
};

const std::string kHead1 = "GET /qtw/AbC HTTP/1.1\r\n\r\n";

const RequestCase kRequests[] = {
    {"tunnel get", kHead1, kAll, 1, 0x02, 0x0101, 0, "qtw/abc", nullptr},
    {"absolute target", "GET http://host:80/x HTTP/1.0\r\n\r\n", kAll, 1, 0x03, 0x0100, 0, "x",
     nullptr},
    {"absolute https target", "POST HTTPS://Host/a/B HTTP/1.1\r\n\r\n", kAll, 3, 0x00, 0x0101, 0,
     "a/b", nullptr},
    // Everything up to the next '/' belongs to the skipped authority, the version included.
    {"absolute target without path", "GET http://host HTTP/1.1\r\nHost: h\r\n\r\n", 26, 1,
     0x03, 0, 0, "1.1", nullptr},
    {"connect keeps the connection", "CONNECT a:1 HTTP/1.0\r\n\r\n", kAll, 5, 0x02, 0x0100, 0,
     "a:1", nullptr},
    {"options and head have no body", "OPTIONS * HTTP/1.1\r\n\r\n", kAll, 6, 0x02, 0x0101, 0,
     "*", nullptr},
    {"put without length", "PUT /x HTTP/1.1\r\n\r\n", kAll, 4, 0x00, 0x0101, 0, "x", nullptr},
    {"unknown method", "BREW /pot HTTP/1.1\r\n\r\n", kAll, 0, 0x00, 0x0101, 0, "pot", nullptr},
    {"missing version", "GET /x\r\nHost: y\r\n\r\n", 8, 1, 0x03, 0, 0, "x", nullptr},
    {"missing version, bare LF", "GET /x\nHost: y\n\n", 7, 1, 0x03, 0, 0, "x", nullptr},
    {"method only", "GET\r\n", kAll, 1, 0x03, 0, 0, "", nullptr},
    {"old version has no fields", "GET /x HTTP/0.9\r\nHost: a\r\n\r\n", 17, 1, 0x03, 0x0009,
     0, "x", nullptr},
    {"version numbers saturate", "GET / HTTP/999.1000\r\n\r\n", kAll, 1, 0x02, 0xFFFF, 0, "",
     nullptr},
    {"raw packet", "\xD3\x01\x02GET", 0, 7, 0x20, 0, 0, "", nullptr},
    {"raw packet after blank lines", "\r\n \r\n\xD0zz", 5, 7, 0x20, 0, 0, "", nullptr},
    {"raw signature later in the method is text", "G\xD3T / HTTP/1.1\r\n\r\n", kAll, 0, 0x00,
     0x0101, 0, "", nullptr},
    {"own upgrade", "GET /q HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n"
     "Upgrade: X-PelgarQTL/10.0\r\n\r\n", kAll, 1, 0x12, 0x0101, 0, "q", nullptr},
    {"upgrade without connection token", "GET /q HTTP/1.1\r\nUpgrade: X-PelgarQTL/10.0\r\n\r\n", kAll, 1, 0x02, 0x0101, 0, "q", nullptr},
    {"connection upgrade without our token", "GET /q HTTP/1.1\r\nConnection: upgrade\r\n"
     "Upgrade: websocket\r\n\r\n", kAll, 1, 0x02, 0x0101, 0, "q", nullptr},
    {"length with trailing junk", "POST /p HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", kAll, 3,
     0x02, 0x0101, 12, "p", "12abc"},
    {"length not a number", "POST /p HTTP/1.1\r\nContent-Length: abc\r\n\r\n", kAll, 3, 0x00,
     0x0101, 0, "p", "abc"},
    {"negative length", "POST /p HTTP/1.1\r\nContent-Length: -5\r\n\r\n", kAll, 3, 0x00, 0x0101,
     0, "p", nullptr},
    {"length beyond 64 bits", "POST /p HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", kAll, 3, 0x00, 0x0101, 0, "p", nullptr},
    {"largest length", "POST /p HTTP/1.1\r\ncontent-LENGTH:18446744073709551615\r\n\r\n", kAll,
     3, 0x02, 0x0101, 18446744073709551615ull, "p", nullptr},
    {"length of a get is kept", "GET /p HTTP/1.1\r\nContent-Length: 7\r\n\r\n", kAll, 1, 0x02,
     0x0101, 7, "p", nullptr},
    {"expect continue", "POST /p HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n", kAll, 3, 0x0A, 0x0101, 3, "p", nullptr},
    {"chunked among codings", "POST /p HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", kAll, 3, 0x04, 0x0101, 0, "p", "chunked"},
    {"chunked must be a whole word", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunkedx\r\n\r\n", kAll, 3, 0x00, 0x0101, 0, "p", nullptr},
    {"chunked with parameters", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked;q=1\r\n\r\n", kAll, 3, 0x04, 0x0101, 0, "p", "q=1"},
    {"close on a new version", "GET /p HTTP/1.1\r\nConnection: Close\r\n\r\n", kAll, 1, 0x03,
     0x0101, 0, "p", nullptr},
    {"keep-alive on an old version", "GET /p HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", kAll,
     1, 0x02, 0x0100, 0, "p", nullptr},
    {"blank-separated connection tokens", "GET /p HTTP/1.0\r\nConnection: keep-alive close\r\n\r\n", kAll, 1, 0x03, 0x0100, 0, "p", "close"},
    {"folded value keeps both lines", "GET /p HTTP/1.1\r\nX-A: one\r\n  two  \r\n\r\n", kAll, 1,
     0x02, 0x0101, 0, "p", "one\r\n  two"},
    {"folded value after bare LF", "GET /p HTTP/1.1\nX-A: one\n\ttwo\n\n", kAll, 1, 0x02, 0x0101,
     0, "p", "one\n\ttwo"},
    {"value keeps its case", "GET /p HTTP/1.1\r\nX-A: MiXeD\r\n\r\n", kAll, 1, 0x02, 0x0101, 0,
     "p", "MiXeD"},
    {"empty value takes the next line", "GET /p HTTP/1.1\r\nName:\r\nOther: v\r\n\r\n", kAll, 1,
     0x02, 0x0101, 0, "p", "Other: v"},
    {"oversize value", "GET /p HTTP/1.1\r\nX: " + kLong100 + "\r\n\r\n", kAll, 1, 0x02, 0x0101,
     0, "p", "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"},
    {"oversize target", "GET /" + kLongTarget + " HTTP/1.1\r\n\r\n", kAll, 1, 0x02, 0x0101, 0,
     std::string(63, 'p'), nullptr},
    {"target with blanks", "GET /a b  c HTTP/1.1\r\n\r\n", kAll, 1, 0x02, 0x0101, 0, "a b c",
     nullptr},
    {"words that look like a version", "GET /a hello http/1x HTTP/1.1\r\n\r\n", kAll, 1, 0x02,
     0x0101, 0, "a hello http/1x", nullptr},
    {"version cut short", "GET /a HTTP/1.\r\n\r\n", kAll, 1, 0x03, 0x0100, 0, "a", nullptr},
    {"zero bytes become blanks", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), kAll, 1, 0x02,
     0x0101, 0, "a b", nullptr},
    {"CR alone ends the head", "GET / HTTP/1.1\r\rbody", 16, 1, 0x02, 0x0101, 0, "", nullptr},
    {"CR not followed by LF", "GET / HTTP/1.1\r\nA: b\r\n\rbody", 23, 1, 0x02, 0x0101, 0, "",
     "b"},
    {"incomplete head", "GET /x HTTP/1.1\r\nHost: a\r\n", kIncomplete, 0, 0, 0x0101, 0, "",
     nullptr},
    {"incomplete first line", "GET /x HT", kIncomplete, 0, 0, 0, 0, "", nullptr},
};

class HttpParserRequestTable : public ::testing::TestWithParam<RequestCase> {};

TEST_P(HttpParserRequestTable, ParsesAlikeWholeAndInPieces) {
  const RequestCase& c = GetParam();
  const Observed o = FeedEveryWay(ParseKind::kRequest, c.input);
  EXPECT_EQ(o.offset, c.offset == kAll ? long(c.input.size()) : c.offset);
  EXPECT_EQ(o.version, c.version);
  if (c.offset == kIncomplete) {
    EXPECT_TRUE(o.inHead);
    return;
  }
  EXPECT_FALSE(o.inHead);
  EXPECT_EQ(o.method, c.method);
  EXPECT_EQ(o.flags, c.flags);
  EXPECT_EQ(o.contentLength, c.contentLength);
  EXPECT_EQ(o.target, c.target);
  if (c.text) {
    EXPECT_EQ(o.text, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, HttpParserRequestTable, ::testing::ValuesIn(kRequests),
                         [](const auto& param_info) {
                           std::string name = param_info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

struct ResponseCase {
  const char* name;
  std::string input;
  long offset;
  std::uint16_t status;
  std::uint8_t flags;
  std::uint16_t version;
  std::uint64_t contentLength;
  const char* token;  // null: not checked
};

const std::string kInterim = "HTTP/1.1 100 Continue\r\n\r\n";
const std::string kFinal = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";

const ResponseCase kResponses[] = {
    {"ok with length", kFinal + "hello", long(kFinal.size()), 200, 0x02, 0x0101, 5, nullptr},
    {"interim head skipped", kInterim + kFinal + "hello", long(kInterim.size() + kFinal.size()), 200, 0x02, 0x0101, 5, nullptr},
    {"two interim heads skipped", kInterim + kInterim + kFinal,
     long(2 * kInterim.size() + kFinal.size()), 200, 0x02, 0x0101, 5, nullptr},
    {"interim head alone", kInterim, kIncomplete, 100, 0, 0x0101, 0, nullptr},
    {"connecting to self", "HTTP/1.1 200 OK Connecting to self\r\n\r\n", kAll, 200, 0x40, 0x0101,
     0, nullptr},
    {"old version closes", "HTTP/1.0 200 OK\r\n\r\n", kAll, 200, 0x01, 0x0100, 0, nullptr},
    {"switching protocols", "HTTP/1.0 101 x\r\n\r\n", kAll, 101, 0x00, 0x0100, 0, nullptr},
    {"keep-alive on an old version", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n", kAll,
     200, 0x00, 0x0100, 0, nullptr},
    {"close and chunked", "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"
     "\r\n", kAll, 200, 0x05, 0x0101, 0, nullptr},
    {"own upgrade", "HTTP/1.1 101 Switching\r\nUpgrade: x-pelgarqtl/10.0\r\n\r\n", kAll, 101,
     0x10, 0x0101, 0, nullptr},
    {"expect means nothing in a response", "HTTP/1.1 200 OK\r\nExpect: 100-continue\r\n\r\n", kAll, 200, 0x00, 0x0101, 0, nullptr},
    {"no status line", "hello\r\nrest", 7, 65535, 0x01, 0, 0, "hello"},
    {"no head at all", "xyz", 0, 200, 0x01, 0, 0, "200"},
    {"body begins after blanks", "  xyz", 2, 200, 0x01, 0, 0, "200"},
    {"numeric first line without version", "404 gone\r\n\r\n", 10, 404, 0x01, 0, 0, "404"},
    {"status beyond 16 bits", "HTTP/1.1 70000 Big\r\n\r\n", kAll, 65535, 0x00, 0x0101, 0, nullptr},
    {"status with junk", "HTTP/1.1 2x0 OK\r\n\r\n", kAll, 2, 0x00, 0x0101, 0, "2x0"},
    {"missing status", "HTTP/1.1\r\n\r\n", kAll, 65535, 0x00, 0x0101, 0, ""},
    {"raw packet in place of a status", "HTTP/1.1 \xD3...", 9, 65535, 0x20, 0x0101, 0,
     nullptr},
    {"broken version is a token", "HTTPS/1.1 200 OK\r\n\r\n", 18, 65535, 0x01, 0, 0, "https/1.1"},
    {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", kAll, 404, 0x02,
     0x0101, 0, nullptr},
    {"incomplete", "HTTP/1.1 200 OK\r\nContent-Len", kIncomplete, 200, 0, 0x0101, 0, nullptr},
};

class HttpParserResponseTable : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(HttpParserResponseTable, ParsesAlikeWholeAndInPieces) {
  const ResponseCase& c = GetParam();
  const Observed o = FeedEveryWay(ParseKind::kResponse, c.input);
  EXPECT_EQ(o.offset, c.offset == kAll ? long(c.input.size()) : c.offset);
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.version, c.version);
  if (c.offset == kIncomplete) return;
  EXPECT_FALSE(o.inHead);
  EXPECT_EQ(o.flags, c.flags);
  EXPECT_EQ(o.contentLength, c.contentLength);
  if (c.token) {
    EXPECT_EQ(o.token, c.token);
  }
}

INSTANTIATE_TEST_SUITE_P(Responses, HttpParserResponseTable, ::testing::ValuesIn(kResponses),
                         [](const auto& param_info) {
                           std::string name = param_info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// --- Record behaviour across messages and at the edges of the range ---

TEST(HttpParserRecord, PipelinedRequestsParseOneAfterAnother) {
  std::string wire =
      "POST /qtw/a HTTP/1.1\r\nContent-Length: 4\r\n\r\nBODY"
      "GET /qtw/b HTTP/1.1\r\nConnection: close\r\n\r\n"
      "\xD5rest";
  HttpParser p;
  std::memset(&p, 0, sizeof p);
  char* at = wire.data();
  char* end = wire.data() + wire.size();

  ASSERT_TRUE(HttpParserInitRequest(&p));
  char* body = HttpParseRequest(&p, at, end);
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body, HttpParseError());
  EXPECT_EQ(p.method, kHttpMethodPost);
  EXPECT_EQ(p.contentLength, 4u);
  EXPECT_EQ(std::string(body, 4), "BODY");

  ASSERT_TRUE(HttpParserInitRequest(&p));
  char* second = HttpParseRequest(&p, body + 4, end);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(p.method, kHttpMethodGet);
  EXPECT_EQ(p.flags, kHttpFlagClose | kHttpFlagLengthKnown);
  EXPECT_STREQ(p.target, "qtw/b");
  // The packet after the second head is left where it is.
  ASSERT_TRUE(HttpParserInitRequest(&p));
  char* raw = HttpParseRequest(&p, second, end);
  EXPECT_EQ(raw, second);
  EXPECT_EQ(p.method, kHttpMethodRawPacket);
}

TEST(HttpParserRecord, CompletionReadsTheNextMessageWithoutInit) {
  std::string wire = "HTTP/1.1 204 None\r\n\r\nHTTP/1.0 200 OK\r\n\r\n";
  HttpParser p;
  std::memset(&p, 0, sizeof p);
  HttpParserInitResponse(&p);
  char* first = HttpParse(&p, wire.data(), wire.data() + wire.size());
  ASSERT_EQ(first, wire.data() + 21);
  EXPECT_EQ(p.status, 204);
  EXPECT_FALSE(HttpParserInHead(&p));
  char* second = HttpParse(&p, first, wire.data() + wire.size());
  EXPECT_EQ(second, wire.data() + wire.size());
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.version, 0x0100);
}

TEST(HttpParserRecord, ResponseInitKeepsTheLastVersion) {
  // A record that has seen a version no longer takes a head-less reply as body: the tunnel
  // client relies on the version of its earlier responses on the connection.
  std::string first = "HTTP/1.1 200 OK\r\n\r\n";
  std::string second = "xyz\r\n\r\n";
  HttpParser p;
  std::memset(&p, 0, sizeof p);
  HttpParserInitResponse(&p);
  ASSERT_NE(HttpParseResponse(&p, first.data(), first.data() + first.size()), nullptr);
  HttpParserInitResponse(&p);
  EXPECT_EQ(p.version, 0x0101);
  char* end = second.data() + second.size();
  EXPECT_EQ(HttpParseResponse(&p, second.data(), end), end);
  EXPECT_EQ(p.status, 65535);
  EXPECT_STREQ(p.token, "xyz");
}

TEST(HttpParserRecord, RewritesOnlyItsRangeInPlace) {
  // Guard bytes on both sides must stay; inside, the first line and names are lower-cased,
  // copied values keep their case, zero bytes become blanks.
  std::string wire = std::string("##GET /A\0B HTTP/1.1\r\nX-Name: VaLue\r\n\r\nBODY##", 44);
  char* begin = wire.data() + 2;
  char* end = wire.data() + wire.size() - 6;
  HttpParser p;
  std::memset(&p, 0, sizeof p);
  HttpParserInitRequest(&p);
  EXPECT_EQ(HttpParseRequest(&p, begin, end), end);
  EXPECT_EQ(wire, "##get /a b http/1.1\r\nx-name: VaLue\r\n\r\nBODY##");
}

TEST(HttpParserRecord, EmptyRangeChangesNothing) {
  HttpParser p;
  std::memset(&p, 0, sizeof p);
  HttpParserInitRequest(&p);
  std::string part = "GET /x HT";
  ASSERT_EQ(HttpParse(&p, part.data(), part.data() + part.size()), nullptr);
  const HttpParser before = p;
  EXPECT_EQ(HttpParse(&p, part.data() + 3, part.data() + 3), nullptr);
  EXPECT_EQ(HttpParse(&p, part.data() + 5, part.data() + 3), nullptr);
  EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
}

TEST(HttpParserRecord, NullArgumentsFailAndReset) {
  std::string part = "GET /x HT";
  char* b = part.data();
  char* e = b + part.size();
  EXPECT_EQ(HttpParse(nullptr, b, e), HttpParseError());
  EXPECT_EQ(HttpParseRequest(nullptr, b, e), HttpParseError());
  EXPECT_EQ(HttpParseResponse(nullptr, b, e), HttpParseError());
  EXPECT_FALSE(HttpParserInitRequest(nullptr));
  EXPECT_FALSE(HttpParserInitResponse(nullptr));
  EXPECT_FALSE(HttpParserReset(nullptr));

  HttpParser p;
  std::memset(&p, 0, sizeof p);
  HttpParserInitRequest(&p);
  ASSERT_EQ(HttpParse(&p, b, e), nullptr);
  ASSERT_TRUE(HttpParserInHead(&p));
  EXPECT_EQ(HttpParse(&p, nullptr, e), HttpParseError());
  EXPECT_FALSE(HttpParserInHead(&p));
  ASSERT_EQ(HttpParse(&p, b, e), nullptr);
  EXPECT_EQ(HttpParse(&p, b, nullptr), HttpParseError());
  EXPECT_FALSE(HttpParserInHead(&p));
}

// --- Handler answers ---

std::uint8_t RefuseName(HttpParser* p) { return std::strcmp(p->token, "bad") == 0 ? 0 : 1; }
bool RefuseLine(HttpParser*) { return false; }

TEST(HttpParserHandlers, RefusalFailsAndRestoresAFreshParser) {
  std::string wire = "POST /x HTTP/1.0\r\nContent-Length: 3\r\nBad: 1\r\n\r\n";
  HttpParser p;
  std::memset(&p, 0, sizeof p);
  HttpParserInitRequest(&p);
  p.onHeaderName = RefuseName;
  EXPECT_EQ(HttpParseRequest(&p, wire.data(), wire.data() + wire.size()), HttpParseError());
  EXPECT_FALSE(HttpParserInHead(&p));
  EXPECT_EQ(p.onHeaderName, &HttpRequestHeaderClassify);
  EXPECT_EQ(p.flags, 0);
  EXPECT_EQ(p.contentLength, 0u);
  EXPECT_EQ(p.version, 0);

  HttpParserInitResponse(&p);
  p.onFirstLine = RefuseLine;
  std::string reply = "HTTP/1.1 200 OK\r\n\r\n";
  EXPECT_EQ(HttpParseResponse(&p, reply.data(), reply.data() + reply.size()), HttpParseError());
  EXPECT_EQ(p.onFirstLine, &HttpOnStatusLine);
}

// A value handler sees the value as runs of the caller's bytes, then its end mark, then
// the header handler runs.
std::vector<std::string> g_events;
bool RecordValue(HttpParser*, char* b, char* e) {
  g_events.push_back(b ? "run:" + std::string(b, e) : std::string("end"));
  return true;
}
bool RecordHeader(HttpParser* p) {
  g_events.push_back(std::string("header:") + p->token);
  return true;
}
std::uint8_t InstallRecorder(HttpParser* p) {
  p->onValue = RecordValue;
  p->onHeader = RecordHeader;
  return 1;
}

TEST(HttpParserHandlers, ValueRunsEndAtEachCallAndAreTrimmedAtTheFieldEnd) {
  std::string wire = "GET / HTTP/1.1\r\nA: xy z  \r\n\r\n";
  const std::size_t cut = wire.find('y');
  HttpParser p;
  std::memset(&p, 0, sizeof p);
  HttpParserInitRequest(&p);
  p.onHeaderName = InstallRecorder;
  g_events.clear();
  ASSERT_EQ(HttpParse(&p, wire.data(), wire.data() + cut), nullptr);
  EXPECT_EQ(HttpParse(&p, wire.data() + cut, wire.data() + wire.size()),
            wire.data() + wire.size());
  EXPECT_EQ(g_events, (std::vector<std::string>{"run:x", "run:y z", "end", "header:a"}));
}

// --- Value tokens and words ---

std::vector<std::string> g_tokens;
bool RecordToken(HttpParser* p) {
  g_tokens.emplace_back(p->text);
  return true;
}

TEST(HttpParserTokens, SplitsValuesIntoTokens) {
  const struct {
    std::string value;
    std::vector<std::string> tokens;
  } cases[] = {
      {"keep-alive, upgrade", {"keep-alive", "upgrade"}},
      {"keep-alive close", {"keep-alive", "close"}},
      {"a = b", {"a=b"}},
      {"x=1 y;z", {"x=1", "y", "z"}},
      {"  ,, ;", {}},
      {"=x", {"=x"}},
      {"a==b", {"a==b"}},
      {"t\r\n u", {"t", "u"}},
      {std::string(70, 'k'), {std::string(63, 'k')}},
  };
  for (const auto& c : cases) {
    HttpParser p;
    std::memset(&p, 0, sizeof p);
    HttpParserInitRequest(&p);
    p.onHeader = RecordToken;
    p.write = p.text;
    g_tokens.clear();
    std::string value = c.value;
    ASSERT_TRUE(HttpValueTokenize(&p, value.data(), value.data() + value.size()));
    ASSERT_TRUE(HttpValueTokenize(&p, nullptr, nullptr));
    EXPECT_EQ(g_tokens, c.tokens) << "value '" << c.value << "'";
    EXPECT_LT(strnlen(p.text, sizeof p.text), sizeof p.text);
  }
}

TEST(HttpParserTokens, WordMatchStopsAtSeparators) {
  const struct {
    const char* text;
    bool matches;
  } cases[] = {{"close", true},   {"close,", true},  {"close;x", true}, {"close/1", true},
               {"close@", true},  {"close ", true},  {"closed", false}, {"close2", false},
               {"close[", false}, {"clos", false},   {"", false},       {"close\x80", false}};
  for (const auto& c : cases) EXPECT_EQ(HttpWordIs(c.text, "close"), c.matches) << c.text;
}

// --- Services of the HTTP line ---

std::string g_trace;
void CaptureTrace(const char* text, std::size_t length) { g_trace.append(text, length); }

class HttpLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trace.clear();
    previous_ = pgr::base::SetTraceSink(CaptureTrace);
  }
  void TearDown() override { pgr::base::SetTraceSink(previous_); }
  pgr::base::TraceSink previous_ = nullptr;
};

TEST_F(HttpLineTest, OptionsAreReadOnce) {
  const std::string path = (pgr::test::TestHome() / "http.ini").string();
  pgr::test::WriteFile(path, "[HTTP]\r\nLogRequests=1\r\nLogResponses=FALSE\r\n");
  ASSERT_TRUE(OsIniSetPathA(path.c_str()));
  HttpForgetOptionsForTest();
  HttpGetOptions();
  EXPECT_TRUE(HttpLogRequests());
  EXPECT_FALSE(HttpLogResponses());

  pgr::test::WriteFile(path, "[HTTP]\r\nLogRequests=0\r\nLogResponses=TRUE\r\n");
  HttpGetOptions();
  EXPECT_TRUE(HttpLogRequests());
  EXPECT_FALSE(HttpLogResponses());

  HttpForgetOptionsForTest();
  HttpGetOptions();
  EXPECT_FALSE(HttpLogRequests());
  EXPECT_TRUE(HttpLogResponses());
  OsIniSetPathA(nullptr);
  HttpForgetOptionsForTest();
}

// A scripted socket: backlog figures per query (a negative pending figure fails that
// query), and the send's answer.
struct FakeSocket {
  std::vector<std::pair<long, long>> backlog;
  std::size_t queries = 0;
  std::int8_t sendResult = 1;
  DWORD sendError = 0;
  std::size_t sent = 0;
  std::int32_t receiveResult = 0;
};

bool FakeQuery(void* context, std::size_t* pending, std::size_t* waiting) {
  auto* s = static_cast<FakeSocket*>(context);
  const auto& figures = s->backlog[std::min(s->queries, s->backlog.size() - 1)];
  ++s->queries;
  if (figures.first < 0) return false;
  *pending = static_cast<std::size_t>(figures.first);
  *waiting = static_cast<std::size_t>(figures.second);
  return true;
}
std::int8_t FakeSend(void* context, const void*, std::size_t length, std::uint32_t) {
  auto* s = static_cast<FakeSocket*>(context);
  s->sent += length;
  if (s->sendResult <= 0) SetLastError(s->sendError);
  return s->sendResult;
}
std::int32_t FakeReceive(void* context, void*, std::size_t) {
  return static_cast<FakeSocket*>(context)->receiveResult;
}

// The trace with the tick times taken out ("@T").
std::string Untimed(const std::string& trace) {
  std::string out;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    out += trace[i];
    if (trace[i] == '@') {
      out += 'T';
      while (i + 1 < trace.size() && (std::isdigit(static_cast<unsigned char>(trace[i + 1])) ||
                                      trace[i + 1] == '.')) {
        ++i;
      }
    }
  }
  // The milliseconds waited vary too.
  for (std::size_t at = out.find(" w="); at != std::string::npos; at = out.find(" w=", at + 1)) {
    std::size_t stop = at + 3;
    while (stop < out.size() && std::isdigit(static_cast<unsigned char>(out[stop]))) ++stop;
    out.replace(at + 3, stop - (at + 3), "N");
  }
  return out;
}

TEST_F(HttpLineTest, TracedSendWaitsOutAHighBacklog) {
  constexpr long kHigh = 0x210000;
  const struct {
    const char* name;
    std::vector<std::pair<long, long>> backlog;  // empty: the socket cannot report it
    std::size_t length;
    std::size_t queries;
    std::string trace;
  } cases[] = {
      {"no backlog figures", {}, 100, 0, "\r\nHTTP(7): S @T 100"},
      {"empty send not looked at", {{0, 0}}, 0, 0, "\r\nHTTP(7): S @T 0"},
      {"figures not believed", {{0x500001, 0}}, 100, 1, "\r\nHTTP(7): S @T 100"},
      {"low backlog", {{10, 20}}, 100, 1, "\r\nHTTP(7): S @T 100 p10,w20"},
      {"drains after two waits",
       {{kHigh, 0x10000}, {kHigh, 0xC000}, {100, 0}},
       100,
       3,
       "\r\nHTTP(7): SW @T 100 p2162688,w65536\r\nHTTP(7): SW @T 100 p2162688,w49152"
       "\r\nHTTP(7): S @T 100 p100,w0 w=N"},
      {"query fails while waiting",
       {{kHigh, 0x10000}, {-1, 0}},
       100,
       2,
       "\r\nHTTP(7): SW @T 100 p2162688,w65536\r\nHTTP(7): S @T 100 p?,w? w=N"},
      {"growing backlog stops the wait",
       {{kHigh, 0x10000}, {kHigh, 0x20000}},
       100,
       2,
       "\r\nHTTP(7): SW @T 100 p2162688,w65536\r\nHTTP(7): S @T 100 p2162688,w131072 w=N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSocket socket;
    socket.backlog = c.backlog;
    HttpLinePort port{&socket, FakeSend, FakeReceive, c.backlog.empty() ? nullptr : FakeQuery};
    g_trace.clear();
    char data[128] = {};
    EXPECT_EQ(HttpTracedSend(7, &port, data, c.length, 0), 1);
    EXPECT_EQ(socket.sent, c.length);
    EXPECT_EQ(socket.queries, c.queries);
    EXPECT_EQ(Untimed(g_trace), c.trace);
  }
}

TEST_F(HttpLineTest, TracedSendReportsAFailedSend) {
  FakeSocket socket;
  socket.backlog = {{1, 2}, {-1, 0}};
  socket.sendResult = -1;
  socket.sendError = 10054;
  HttpLinePort port{&socket, FakeSend, FakeReceive, FakeQuery};
  char data[16] = {};
  EXPECT_EQ(HttpTracedSend(3, &port, data, sizeof data, 0), -1);
  EXPECT_EQ(Untimed(g_trace),
            "\r\nHTTP(3): S @T 16 p1,w2"
            "\r\nHTTP(3): SW @T 16 p0,w0 res=-1 lastErr=10054(0x2746)");
  EXPECT_EQ(GetLastError(), 10054u);
}

TEST_F(HttpLineTest, ReceiveFoldsEveryFailureIntoMinusOne) {
  FakeSocket socket;
  HttpLinePort port{&socket, FakeSend, FakeReceive, nullptr};
  char buffer[8];
  for (std::int32_t answer : {5, 0, -1, -2, -10054}) {
    socket.receiveResult = answer;
    EXPECT_EQ(HttpReceive(&port, buffer, sizeof buffer), answer < 0 ? -1 : answer);
  }
  EXPECT_EQ(HttpReceive(nullptr, buffer, sizeof buffer), -1);
}

}  // namespace
