#include "lib/lines/web_url.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct ParsedUrlCase {
  const char* url;
  const char* scheme;
  const char* host;
  int port;
  const char* path;
  const char* rest;
  const char* user;
  const char* password;
};

// Every URL here parses; the fields are what the hosted-service client sends separately.
const ParsedUrlCase kGoodUrls[] = {
    {"http://h", "http", "h", 80, "", "", "", ""},
    {"https://h", "https", "h", 443, "", "", "", ""},
    {"ftp://h/f", "ftp", "h", 21, "/f", "", "", ""},
    {"HTTPS://Svc.Example/A/B?q=1#f", "https", "Svc.Example", 443, "/A/B", "?q=1#f", "", ""},
    {"https://h:8443/p", "https", "h", 8443, "/p", "", "", ""},
    {"http://h:65535", "http", "h", 65535, "", "", "", ""},
    {"http://h?x=1", "http", "h", 80, "", "?x=1", "", ""},
    {"http://h#frag?x", "http", "h", 80, "", "#frag?x", "", ""},
    {"http://h/a?b#c", "http", "h", 80, "/a", "?b#c", "", ""},
    {"http://user:pw@h/p", "http", "h", 80, "/p", "", "user", "pw"},
    {"http://user@h:81", "http", "h", 81, "", "", "user", ""},
    {"http://user:@h", "http", "h", 80, "", "", "user", ""},
    {"http://:pw@h", "http", "h", 80, "", "", "", "pw"},
    {"http://u:p:q@h", "http", "h", 80, "", "", "u", "p:q"},
    // An "@" in the password: the host is what follows the last one in the authority.
    {"http://u:p@ss@h/", "http", "h", 80, "/", "", "u", "p@ss"},
    // An "@" after the authority is data: the host stays the one before it.
    {"http://svc/login@evil.example/x", "http", "svc", 80, "/login@evil.example/x", "", "", ""},
    {"http://svc?next=a@evil.example", "http", "svc", 80, "", "?next=a@evil.example", "", ""},
    {"http://svc#x@evil.example", "http", "svc", 80, "", "#x@evil.example", "", ""},
    {"http://svc:8080/a?u=me@evil:1", "http", "svc", 8080, "/a", "?u=me@evil:1", "", ""},
    // IPv6 literals keep their brackets; their colons are not the port separator.
    {"http://[::1]/p", "http", "[::1]", 80, "/p", "", "", ""},
    {"https://[fe80::1%25eth0]:8443", "https", "[fe80::1%25eth0]", 8443, "", "", "", ""},
    {"http://u:p@[2001:db8::2]:81/", "http", "[2001:db8::2]", 81, "/", "", "u", "p"},
    // The port text is read as a number from its start.
    {"http://h:8080abc/p", "http", "h", 8080, "/p", "", "", ""},
    {"http://h: 81/", "http", "h", 81, "/", "", "", ""},
};

TEST(WebUrlParse, GoodUrlsSplitIntoTheirParts) {
  for (const ParsedUrlCase& c : kGoodUrls) {
    SCOPED_TRACE(c.url);
    KxUrl url(c.url);
    ASSERT_TRUE(url.IsValid());
    EXPECT_EQ(url.GetScheme(), c.scheme);
    EXPECT_EQ(url.GetHost(), c.host);
    EXPECT_EQ(url.GetPort(), c.port);
    EXPECT_EQ(url.GetPath(), c.path);
    EXPECT_EQ(url.GetRest(), c.rest);
    EXPECT_EQ(url.GetUser(), c.user);
    EXPECT_EQ(url.GetPassword(), c.password);
  }
}

TEST(WebUrlParse, BadUrlsDoNotParse) {
  const char* const kBad[] = {
      "",
      "h/p",
      "proxy:8080",       // a host and a port, not a scheme
      "proxy:8080/path",
      "http:/h",
      "http:h",
      "http//h",
      "gopher://h",
      "://h",
      "ht tp://h",
      "http:://h",
      "http://",          // no host
      "http:///p",
      "http://u:p@/p",
      "http://:80/p",
      "http://h:/p",      // a port text that is not a number
      "http://h:x80",
      "http://h:-80",
      "http://h:0",
      "http://h:65536",
      "http://h:4294967376",  // wraps to 80 in 32 bits
      "http://h:99999999999999999999999",
      "http://[::1",      // unclosed literal
      "http://[::1]x/",
      "http://[::1]:/",
  };
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(KxUrl(text).IsValid());
  }
}

TEST(WebUrlParse, ReparseReplacesEveryField) {
  KxUrl url("https://u:p@a:444/x?y");
  ASSERT_TRUE(url.IsValid());
  EXPECT_TRUE(url.KxUrlParse("http://b"));
  EXPECT_EQ(url.GetHost(), "b");
  EXPECT_EQ(url.GetPort(), 80);
  EXPECT_EQ(url.GetPath(), "");
  EXPECT_EQ(url.GetRest(), "");
  EXPECT_EQ(url.GetUser(), "");
  EXPECT_EQ(url.GetPassword(), "");
  EXPECT_FALSE(url.KxUrlParse("proxy:8080"));
  EXPECT_FALSE(url.IsValid());
}

TEST(WebUrlParse, OverlongPartsAreKeptWhole) {
  const std::string host(5000, 'h');
  const std::string path = "/" + std::string(100000, 'p');
  KxUrl url("http://" + host + ":81" + path + "?" + std::string(3000, 'q'));
  ASSERT_TRUE(url.IsValid());
  EXPECT_EQ(url.GetHost(), host);
  EXPECT_EQ(url.GetPort(), 81);
  EXPECT_EQ(url.GetPath(), path);
  EXPECT_EQ(url.GetRest().size(), 3001u);
}

struct ReplyCase {
  const char* name;
  std::string raw;
  bool ok;
  int status;
  std::map<std::string, std::string> headers;
  std::string body;
};

TEST(WebUrlReply, SplitsHeadHeadersAndBody) {
  const ReplyCase kCases[] = {
      {"crlf", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello", true, 200,
       {{"content-type", "text/plain"}}, "hello"},
      {"bare lf", "HTTP/1.0 404 Not Found\nX: 1\n\nbody\r\n", true, 404, {{"x", "1"}},
       "body\r\n"},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", true, 204, {}, ""},
      {"head only, no empty line", "HTTP/1.1 200 OK\r\nA: b", true, 200, {{"a", "b"}}, ""},
      {"body keeps blank lines and colons", "HTTP/1.1 200 OK\r\n\r\nk: v\r\n\r\nx", true, 200,
       {}, "k: v\r\n\r\nx"},
      {"binary body", std::string("HTTP/1.1 200 OK\r\n\r\n\0\x01\xff", 22), true, 200, {},
       std::string("\0\x01\xff", 3)},
      {"names folded, later value wins, blanks trimmed",
       "HTTP/1.1 302 Found\r\nSet-Cookie: a=1\r\n  set-cookie :\t b=2; path=/ \r\n\r\n", true,
       302, {{"set-cookie", "b=2; path=/"}}, ""},
      {"value keeps its colons, line without colon skipped",
       "HTTP/1.1 301 Moved\r\nLocation: http://h:81/x\r\ngarbage\r\n\r\n", true, 301,
       {{"location", "http://h:81/x"}}, ""},
      {"empty value", "HTTP/1.1 200 OK\r\nX-Empty:\r\n\r\n", true, 200, {{"x-empty", ""}}, ""},
      {"status without reason", "HTTP/1.1 500\r\n\r\n", true, 500, {}, ""},
      {"status not a number", "HTTP/1.1 abc\r\n\r\n", true, -1, {}, ""},
      {"not a reply", "GET / HTTP/1.1\r\n\r\n", false, -1, {}, ""},
      {"empty", "", false, -1, {}, ""},
  };
  for (const ReplyCase& c : kCases) {
    SCOPED_TRACE(c.name);
    KxReplyParts parts;
    parts.headers["stale"] = "x";
    parts.body = "stale";
    ASSERT_EQ(KxSplitReply(c.raw, &parts), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts.status, c.status);
    EXPECT_EQ(parts.headers, c.headers);
    EXPECT_EQ(parts.body, c.body);
  }
}

TEST(WebUrlReply, HeaderLineWithoutColonIsNoHeader) {
  std::string name = "n";
  std::string value = "v";
  EXPECT_FALSE(KxSplitHeaderLine("HTTP/1.1 200 OK", &name, &value));
  ASSERT_TRUE(KxSplitHeaderLine(" Content-LENGTH \r: \t12\r\n", &name, &value));
  EXPECT_EQ(name, "content-length");
  EXPECT_EQ(value, "12");
}

TEST(WebUrlRedact, QueryValuesFragmentsAndPasswordsAreHidden) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"/svc/login.srf", "/svc/login.srf"},
      {"/t.srf?ticket=ABC123&code=9", "/t.srf?ticket=***&code=***"},
      {"/t.srf?SECRET", "/t.srf?***"},
      {"/t.srf?a=&&b=x#frag", "/t.srf?a=***&&b=***#***"},
      {"/t.srf?", "/t.srf?"},
      {"https://u:pw@h:81/p?k=v", "https://u:***@h:81/p?k=***"},
      {"https://u@h/p", "https://u@h/p"},
      {"http://h/p@x:y", "http://h/p@x:y"},
      {"/r?next=https://u:pw@h/x", "/r?next=***"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(KxRedactUrlForTrace(c.in), c.out) << c.in;
  }
}

TEST(WebUrlRedact, CredentialHeadersAreHidden) {
  EXPECT_EQ(KxRedactHeaderForTrace("Cookie", "SESSIONID=abc"), "Cookie: ***");
  EXPECT_EQ(KxRedactHeaderForTrace("set-cookie", "SESSIONID=abc"), "set-cookie: ***");
  EXPECT_EQ(KxRedactHeaderForTrace("Proxy-Authorization", "Basic dTpw"),
            "Proxy-Authorization: ***");
  EXPECT_EQ(KxRedactHeaderForTrace("AUTHORIZATION", "Basic dTpw"), "AUTHORIZATION: ***");
  EXPECT_EQ(KxRedactHeaderForTrace("content-type", "text/plain"), "content-type: text/plain");
}

}  // namespace
