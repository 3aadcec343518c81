#include "lib/lines/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/kx_base32.h"
#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qel_jobs.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/lines_testing.h"
#include "lib/lines/tcp_line.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_sart.h"
#include "lib/qtl/qtl_testing.h"
#include "support/process_record.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace {

using Bytes = std::vector<BYTE>;

// ---- a small stand-in for the transport: slave blocks, packet queues, posts ----

struct FakeTransport {
  std::recursive_mutex lock;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Bytes> received;           // every packet handed up, in order
  std::map<Q0Cb*, std::deque<Bytes>> out;  // packets waiting to go to each slave's peer
  std::vector<WORD> posts;                 // application commands
  std::string trace;
  int refusals = 0;  // offers that stop after their first packet, as a full queue makes them
  int liveSlaves = 0;    // slave blocks made and not yet freed
  int peakSlaves = 0;
  int buffersMade = 0;   // slave blocks given their buffers
};
FakeTransport* g_fake = nullptr;

QtlLineParams Params() {
  QtlLineParams p;
  p.maxSendSize = 65280;
  p.maxReceiveSize = 65280;
  return p;
}

Q0Cb* FakeNewSlave(Q0Cb* master) {
  std::lock_guard<std::recursive_mutex> g(g_fake->lock);
  auto* s = new Q0Cb;
  s->protocol = master->protocol;
  s->master = master;
  // A slave is a copy of its line: same net and own station.
  s->net = master->net;
  s->netAlias = master->netAlias;
  std::memcpy(s->ownNode, master->ownNode, 6);
  s->maxPacketLen = 65280;
  s->readMaxPacketLen = 65280;
  s->state = kQ0CbStatSession;
  s->nextSlave = master->nextSlave;
  master->nextSlave = s;
  ++g_fake->liveSlaves;
  g_fake->peakSlaves = std::max(g_fake->peakSlaves, g_fake->liveSlaves);
  return s;
}

bool FakeMakeBuffers(Q0Cb*) {
  std::lock_guard<std::recursive_mutex> g(g_fake->lock);
  ++g_fake->buffersMade;
  return true;
}

void FakeFreeSlave(Q0Cb* slave) {
  {
    std::lock_guard<std::recursive_mutex> g(g_fake->lock);
    for (Q0Cb* at = slave->master; at; at = at->nextSlave) {
      if (at->nextSlave == slave) {
        at->nextSlave = slave->nextSlave;
        break;
      }
    }
    g_fake->out.erase(slave);
    --g_fake->liveSlaves;
    delete slave;
  }
  { std::lock_guard<std::mutex> g(g_fake->m); }
  g_fake->cv.notify_all();
}

const BYTE* FakeRecvStream(Q0Cb* cb, const BYTE* b, const BYTE* e, const BYTE* addr) {
  QtlLineParams p = Params();
  while (b < e) {
    const DWORD total = QtlFrameCheck(&p, b, static_cast<std::size_t>(e - b));
    if (total == 0) {
      ++b;
      continue;
    }
    if (total > static_cast<DWORD>(e - b)) break;
    {
      std::lock_guard<std::mutex> g(g_fake->m);
      g_fake->received.emplace_back(b, b + total);
    }
    g_fake->cv.notify_all();
    if (b[7] == 0xF9) {
      const WORD type = static_cast<WORD>(b[5] | (b[6] << 8));
      HttpSrvProtMsg(HttpSrvSlaveOf(cb), type, b + 12, total - 12, addr);
    }
    b += total;
    std::lock_guard<std::mutex> g(g_fake->m);
    if (g_fake->refusals > 0 && b < e) {
      --g_fake->refusals;
      return b;
    }
  }
  return b;
}

BYTE* FakeGetSendStream(Q0Cb* cb, BYTE* b, BYTE* e) {
  std::lock_guard<std::recursive_mutex> g(g_fake->lock);
  auto& q = g_fake->out[cb];
  if (q.empty()) return nullptr;
  BYTE* at = b;
  while (!q.empty() && q.front().size() <= static_cast<std::size_t>(e - at)) {
    std::memcpy(at, q.front().data(), q.front().size());
    at += q.front().size();
    q.pop_front();
  }
  return at;
}

DWORD FakeFrameCheck(Q0Cb*, const BYTE* bytes, std::size_t available) {
  QtlLineParams p = Params();
  return QtlFrameCheck(&p, bytes, available);
}

bool FakeFindStation(Q0Cb*, BYTE* station) {
  static const BYTE kStation[6] = {0, 1, 10, 0, 0, 7};
  std::memcpy(station, kStation, 6);
  return true;
}

void FakePost(WORD code, const BYTE*, Q0Cb*) {
  {
    std::lock_guard<std::mutex> g(g_fake->m);
    g_fake->posts.push_back(code);
  }
  g_fake->cv.notify_all();
}

void FakeNothing(Q0Cb*) {}
bool FakeAllowed(const SockAddrRec*) { return true; }
void FakeListenPost(TPC* line, const SockAddrRec*, SOCKET) {
  line->sessionPosted = 1;
  line->q0cb->state = kQ0CbStatSession;
}
void FakeLock() { g_fake->lock.lock(); }
void FakeUnlock() { g_fake->lock.unlock(); }

void CaptureServerTrace(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> g(g_fake->m);
  g_fake->trace.append(text, length);
}

// ---- a raw client on loopback ----

struct Client {
  int fd = -1;
  // `from`: the IPv4 loopback address the connection comes from.
  explicit Client(WORD port, int family = AF_INET, const char* from = nullptr) {
    fd = ::socket(family, SOCK_STREAM, 0);
    if (fd >= 0 && from) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &source.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    sockaddr_storage a{};
    socklen_t length;
    if (family == AF_INET6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_port = htons(port);
      a6->sin6_addr = in6addr_loopback;
      length = sizeof(sockaddr_in6);
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_port = htons(port);
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(sockaddr_in);
    }
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  void Send(const std::string& s) { Send(Bytes(s.begin(), s.end())); }
  void Send(const Bytes& b) {
    std::size_t at = 0;
    while (at < b.size()) {
      ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  void HalfClose() { ::shutdown(fd, SHUT_WR); }
  // Reads until `want` bytes are there, the peer closes or 5 s pass without data.
  std::string Read(std::size_t want = ~std::size_t{0}, bool* closed = nullptr) {
    std::string got;
    if (closed) *closed = false;
    while (got.size() < want) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      char buf[70000];
      const std::size_t room = std::min(sizeof buf, want - got.size());
      ssize_t n = ::recv(fd, buf, room, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Reads one HTTP response: head, then Content-Length bytes of body.
  std::string ReadResponse(std::string* body) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      std::string one = Read(1);
      if (one.empty()) return head;
      head += one;
    }
    std::size_t length = 0;
    const std::size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
    *body = length ? Read(length) : std::string();
    return head;
  }
};

std::string Page(const std::string& s) {
  return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\r\n"
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\"><head>\r\n"
         "<title>" + s + "</title>\r\n</head><body>\r\n<h1>" + s +
         "</h1>\r\n</body></html>\r\n";
}

std::string PageAnswer(const std::string& head, const std::string& s, const char* conn) {
  return head + "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(Page(s).size()) + "\r\nServer: PelgarQtl/10.0\r\nConnection: " + conn +
         "\r\n\r\n" + Page(s);
}

const std::string kNoCache =
    "Cache-Control: no-cache, no-transform\r\nExpires: Fri, 12 Nov 2010 13:14:15 GMT\r\n";

// The 32-character path id of a tunnel request.
std::string TunnelPath(const BYTE* random16, BYTE form, DWORD seq) {
  BYTE id[20];
  std::memcpy(id, random16, 16);
  const DWORD w = (static_cast<DWORD>(form) << 2) | (seq << 5);
  for (int i = 0; i < 4; ++i) id[16 + i] = static_cast<BYTE>(w >> (8 * i));
  char text[40];
  KxBase32Encode(text, id, 20);
  return std::string("/qtw/") + text;
}

Bytes LineMessage(WORD type, DWORD payloadLength) {
  Bytes b(12 + payloadLength, 0);
  QtlLineParams p = Params();
  QtlBuildProtMsgHeader(&p, b.data(), payloadLength, type);
  return b;
}

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

class HttpServer : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_;

  void SetUp() override {
    ASSERT_TRUE(QelJobsInit());
    ASSERT_EQ(SocketLoadWinsock(kQtlProtocolTcp), 0);
    g_fake = &fake_;
    previousSink_ = pgr::base::SetTraceSink(CaptureServerTrace);
    HttpSrvCore core{FakeNewSlave,  FakeFreeSlave,  FakeRecvStream, FakeGetSendStream,
                     FakeFrameCheck, FakeFindStation, FakePost,     FakeNothing,
                     FakeNothing,   FakeAllowed,    FakeListenPost, FakeLock,
                     FakeUnlock,    FakeMakeBuffers};
    HttpSrvSetCore(&core);
    master_.protocol = kQtlProtocolTcp;
    master_.state = kQ0CbStatListen;
    master_.master = &master_;
    master_.maxPacketLen = 65280;
    master_.readMaxPacketLen = 65280;
    master_.lineData = &line_;
    line_.q0cb = &master_;
    line_.settings.pollSeconds = 1;
    SockAddrInit(&line_.bindAddr, AF_INET, 0);
    line_.bindAddr.addr.in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }

  // Listens with these [TCP] settings (the listener reads them when it is made).
  void ListenWith(const std::string& settings) {
    const auto ini = pgr::test::TestHome() / "listener.ini";
    pgr::test::WriteFile(ini, "[TCP]\n" + settings);
    const std::string previousIni = OsIniPathA();
    ASSERT_TRUE(OsIniSetPathA(ini.c_str()));
    Listen();
    OsIniSetPathA(previousIni.c_str());
  }

  int LiveSlaves() {
    std::lock_guard<std::recursive_mutex> g(fake_.lock);
    return fake_.liveSlaves;
  }

  int BuffersMade() {
    std::lock_guard<std::recursive_mutex> g(fake_.lock);
    return fake_.buffersMade;
  }

  void Listen() {
    ASSERT_EQ(HttpSrvListenOpen(&line_), 0u);
    ASSERT_NE(line_.listener, nullptr);
    port_ = SockAddrPort(&line_.bindAddr);
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    line_.stopping = 1;
    if (line_.listener) HttpSrvListenClose(&line_);
    while (Q0Cb* b = master_.nextSlave) {
      HttpSrvSlave* s = HttpSrvSlaveOf(b);
      if (s) {
        QtlTcpPgrSrvFreeSlave(s);
      } else {
        FakeFreeSlave(b);
      }
    }
    HttpSrvSetCore(nullptr);
    HttpSrvSetAcceptSeamsForTest(nullptr, nullptr);
    HttpSrvSetHangupWaitsForTest(kHttpSrvHangupFirstWaitMs, kHttpSrvHangupSecondWaitMs);
    HttpSrvSetIdleLimitForTest(kHttpSrvIdleLimitMs);
    pgr::base::SetTraceSink(previousSink_);
    g_fake = nullptr;
    SocketUnload(kQtlProtocolTcp);
    QelJobsTerm();
  }

  // A POST of the tunnel's first request carrying `message` (with `headers` added).
  void PostToTunnel(Client& client, const Bytes& message, const std::string& headers = {}) {
    client.Send("POST " + TunnelPath(random_, 0, 0) + " HTTP/1.1\r\nContent-Length: " +
                std::to_string(message.size()) + "\r\n" + headers + "\r\n" + AsText(message));
  }

  HttpSrvSlave* OnlySlave() {
    std::lock_guard<std::recursive_mutex> g(fake_.lock);
    return master_.nextSlave ? HttpSrvSlaveOf(master_.nextSlave) : nullptr;
  }

  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> g(fake_.m);
    return fake_.cv.wait_for(g, std::chrono::seconds(5), pred);
  }

  bool TraceHas(const std::string& text) {
    std::lock_guard<std::mutex> g(fake_.m);
    return fake_.trace.find(text) != std::string::npos;
  }

  void QueueOut(HttpSrvSlave* s, const Bytes& packet) {
    {
      std::lock_guard<std::recursive_mutex> g(fake_.lock);
      fake_.out[s->slave].push_back(packet);
    }
    HttpSrvSendWake(s);
  }

  bool SlaveGone() {
    std::lock_guard<std::recursive_mutex> g(fake_.lock);
    return master_.nextSlave == nullptr;
  }

  FakeTransport fake_;
  pgr::base::TraceSink previousSink_ = nullptr;
  Q0Cb master_;
  TPC line_;
  WORD port_ = 0;
  const BYTE random_[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

// Every request that is not a tunnel exchange gets a fixed answer; the client half-closes
// after its request, so the whole answer stream up to the server's close is compared.
TEST_F(HttpServer, AnswersOtherRequestsWithTheirFixedTexts) {
  Listen();
  const std::string options =
      "HTTP/1.1 200 OK Server supports GET, HEAD, POST, PUT, OPTIONS\r\n"
      "Allow: GET, HEAD, POST, PUT, OPTIONS\r\nAccept-Ranges: none\r\n" + kNoCache;
  const std::string notFound = "HTTP/1.1 404 Not Found\r\n" + kNoCache;
  const std::string tunnelHead = "HEAD " + TunnelPath(random_, 0, 0) + " HTTP/1.1\r\n\r\n";
  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n",
       PageAnswer(options, "200 OK Server supports GET, HEAD, POST, PUT, OPTIONS", "keep-alive")},
      {"HEAD /index.html HTTP/1.1\r\n\r\n", PageAnswer(notFound, "404 Not Found", "keep-alive")},
      {"GET /index.html HTTP/1.1\r\nConnection: close\r\n\r\n",
       PageAnswer(notFound, "404 Not Found", "close")},
      {tunnelHead, PageAnswer("HTTP/1.1 405 Unwanted method, UTSL\r\n"
                              "Allow: GET, PUT, POST, OPTIONS\r\n",
                              "405 Unwanted method, UTSL", "keep-alive")},
      {"CONNECT host:80 HTTP/1.1\r\nConnection: close\r\n\r\n",
       PageAnswer("HTTP/1.1 405 Unwanted method, use GET, HEAD, POST or OPTIONS\r\n"
                  "Allow: GET, HEAD, POST, OPTIONS\r\n",
                  "405 Unwanted method, use GET, HEAD, POST or OPTIONS", "close")},
      {"CONNECT host:80 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK Connecting to self\r\nServer: PelgarQtl/10.0\r\n"
       "Connection: keep-alive\r\n\r\n"},
      {"PATCH /x HTTP/1.1\r\n\r\n",
       PageAnswer("HTTP/1.1 501 Unimplemented method\r\n", "501 Unimplemented method", "close")},
      {"GET / HTTP/2.0\r\n\r\n",
       PageAnswer("HTTP/1.1 505 Only HTTP/1.x and HTTP 0.9 supported\r\n",
                  "505 Only HTTP/1.x and HTTP 0.9 supported", "close")},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       PageAnswer("HTTP/1.1 501 Unimplemented transfer endcoding\r\n",
                  "501 Unimplemented transfer endcoding", "close")},
      // No version: the page alone.
      {"GET /index.html\r\n", Page("404 Not Found")},
      {"POST /form HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 100 C\r\nServer: PelgarQtl/10.0\r\nConnection: keep-alive\r\n\r\n" +
           PageAnswer(notFound, "404 Not Found", "keep-alive")},
      // Two requests on one connection: the first leaves it open.
      {"OPTIONS * HTTP/1.1\r\n\r\nGET /a HTTP/1.1\r\n\r\n",
       PageAnswer(options, "200 OK Server supports GET, HEAD, POST, PUT, OPTIONS",
                  "keep-alive") + PageAnswer(notFound, "404 Not Found", "keep-alive")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Client client(port_);
    ASSERT_GE(client.fd, 0);
    client.Send(c.request);
    client.HalfClose();
    bool closed = false;
    EXPECT_EQ(client.Read(~std::size_t{0}, &closed), c.answer);
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(Page("404 Not Found").size(), 272u);
}

// A request that asks to close is answered and the connection ends without the client
// closing its side.
TEST_F(HttpServer, CloseRequestEndsTheConnectionAfterTheAnswer) {
  Listen();
  Client client(port_);
  client.Send("GET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n");
  bool closed = false;
  const std::string got = client.Read(~std::size_t{0}, &closed);
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(closed);
}

// A tunnel POST hands its packets to one slave line; the first data request's greeting
// makes the answer carry the connection info; a later poll answers with queued packets.
TEST_F(HttpServer, TunnelRequestsReachOneSlaveAndCarryItsPackets) {
  Listen();
  Client client(port_);
  PostToTunnel(client, LineMessage(kHttpMsgInfoRequest, 0));
  std::string body;
  std::string head = client.ReadResponse(&body);
  ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Type: application/x-qtl\r\n"), std::string::npos);
  ASSERT_EQ(body.size(), 12u + kHttpSrvInfoPayload);
  const auto* info = reinterpret_cast<const BYTE*>(body.data());
  EXPECT_EQ(info[0], 0xD3);
  EXPECT_EQ(info[5] | (info[6] << 8), kHttpMsgInfo);
  EXPECT_EQ(info[7], 0xF9);
  const BYTE* payload = info + 12;
  // The peer's address with the family in network order, then the tunnel id.
  EXPECT_EQ(payload[4], 0);
  EXPECT_EQ(payload[5], 2);
  EXPECT_EQ(std::memcmp(payload + 36, random_, 16), 0);

  HttpSrvSlave* slave = OnlySlave();
  ASSERT_NE(slave, nullptr);
  EXPECT_EQ(slave->slave->master, &master_);
  // The first packets announced the session to the application.
  ASSERT_TRUE(WaitFor([&] { return !fake_.posts.empty(); }));
  EXPECT_EQ(fake_.posts[0], 1);

  // The filler of an idle client is as large as a receive buffer.
  const Bytes filler = LineMessage(kHttpMsgKeepAlive, 65268);
  client.Send("POST " + TunnelPath(random_, 0, 1) + " HTTP/1.1\r\nContent-Length: " +
              std::to_string(filler.size()) + "\r\n\r\n" + AsText(filler));
  head = client.ReadResponse(&body);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  {
    std::lock_guard<std::mutex> g(fake_.m);
    ASSERT_EQ(fake_.received.size(), 2u);
    EXPECT_EQ(fake_.received[1].size(), 65280u);
  }

  // Packets queued for the slave go out in the next answer, over a second connection too.
  const Bytes data = LineMessage(3, 40);
  QueueOut(slave, data);
  Client second(port_);
  second.Send("GET " + TunnelPath(random_, 1, 0) + " HTTP/1.1\r\n\r\n");
  head = second.ReadResponse(&body);
  // A new connection of the tunnel stops depth tracking, so connection info follows.
  ASSERT_EQ(body.size(), data.size() + 12 + kHttpSrvInfoPayload) << head;
  EXPECT_EQ(body.substr(0, data.size()), AsText(data));
  EXPECT_EQ(static_cast<BYTE>(body[data.size() + 5]), kHttpMsgInfo);
  EXPECT_EQ(OnlySlave(), slave);
}

// A poll with nothing to send waits for packets and answers as soon as they come.
TEST_F(HttpServer, LongPollAnswersWhenPacketsArrive) {
  Listen();
  Client client(port_);
  client.Send("GET " + TunnelPath(random_, 1, 0) + " HTTP/1.1\r\n\r\n");
  std::string body;
  client.ReadResponse(&body);
  HttpSrvSlave* slave = OnlySlave();
  ASSERT_NE(slave, nullptr);
  client.Send("GET " + TunnelPath(random_, 1, 200) + " HTTP/1.1\r\n\r\n");
  const Bytes data = LineMessage(3, 8);
  std::thread later([&] { QueueOut(slave, data); });
  const std::string head = client.ReadResponse(&body);
  later.join();
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // Either the packet or (if the poll ran out first) an empty answer; then the next poll
  // carries it.
  if (body.empty()) {
    client.Send("GET " + TunnelPath(random_, 1, 201) + " HTTP/1.1\r\n\r\n");
    client.ReadResponse(&body);
  }
  EXPECT_EQ(body, AsText(data));
}

// Greets the server as a raw peer (a stray byte, then the info request) and returns what
// came back for it: the server's connection info.
std::string GreetAsRawPeer(Client& client) {
  Bytes first{0xD5};
  const Bytes greet = LineMessage(kHttpMsgInfoRequest, 0);
  first.insert(first.end(), greet.begin(), greet.end());
  client.Send(first);
  return client.Read(12 + kHttpSrvInfoPayload);
}

// A raw peer: a stray byte before its first packet is skipped, the slave is found by the
// peer's address, the connection info comes first and queued packets follow.
TEST_F(HttpServer, RawPeerGetsAStreamOfPackets) {
  Listen();
  Client client(port_);
  const std::string info = GreetAsRawPeer(client);
  ASSERT_EQ(info.size(), 12u + kHttpSrvInfoPayload);
  EXPECT_EQ(static_cast<BYTE>(info[0]), 0xD3);
  EXPECT_EQ(static_cast<BYTE>(info[5]), kHttpMsgInfo);
  ASSERT_TRUE(WaitFor([&] { return fake_.received.size() == 1; }));
  HttpSrvSlave* slave = OnlySlave();
  ASSERT_NE(slave, nullptr);
  const Bytes data = LineMessage(3, 20);
  QueueOut(slave, data);
  EXPECT_EQ(client.Read(data.size()), AsText(data));
  // The peer's hang-up message ends the slave; the pump answers with its own.
  client.Send(LineMessage(kHttpMsgHangup, 0));
  EXPECT_EQ(client.Read(12), AsText(LineMessage(kHttpMsgHangup, 0)));
  ASSERT_TRUE(WaitFor([&] { return fake_.posts.size() >= 2; }));
  EXPECT_EQ(fake_.posts[1], 2);
  EXPECT_EQ(slave->slave->state, kQ0CbStatHungUp);
}

// The core takes the first packet of a read and refuses the next (its queue is full):
// what it handed back is offered again at once, not when the peer happens to send more -
// here the peer waits for an answer to the packets it sent, and sends nothing.
TEST_F(HttpServer, RawPacketsHandedBackAreOfferedAgainWithoutNewBytes) {
  Listen();
  Client client(port_);
  ASSERT_EQ(GreetAsRawPeer(client).size(), 12u + kHttpSrvInfoPayload);
  ASSERT_TRUE(WaitFor([&] { return fake_.received.size() == 1; }));
  {
    std::lock_guard<std::mutex> g(fake_.m);
    fake_.refusals = 2;
  }
  const Bytes a = LineMessage(3, 20), b = LineMessage(3, 30), c = LineMessage(3, 40);
  Bytes three = a;
  three.insert(three.end(), b.begin(), b.end());
  three.insert(three.end(), c.begin(), c.end());
  client.Send(three);
  ASSERT_TRUE(WaitFor([&] { return fake_.received.size() == 4; }));
  std::lock_guard<std::mutex> g(fake_.m);
  EXPECT_EQ(fake_.received[1], a);
  EXPECT_EQ(fake_.received[2], b);
  EXPECT_EQ(fake_.received[3], c);
}

// A hung-up tunnel cannot be revived: its requests get 404.
TEST_F(HttpServer, HungUpTunnelIsNotFound) {
  Listen();
  Client client(port_);
  PostToTunnel(client, LineMessage(kHttpMsgHangup, 0));
  std::string body;
  std::string head = client.ReadResponse(&body);
  // The answer to the hang-up carries the server's hang-up message and closes.
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
  EXPECT_EQ(body, AsText(LineMessage(kHttpMsgHangup, 0)));
  Client again(port_);
  again.Send("GET " + TunnelPath(random_, 0, 1) + " HTTP/1.1\r\n\r\n");
  head = again.ReadResponse(&body);
  EXPECT_EQ(head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << head;
}

// One source gets only so many connections at once; the next is closed and traced.
TEST_F(HttpServer, ConnectionsPerSourceAreCapped) {
  pgr::test::WriteFile(pgr::test::TestHome() / "capped.ini",
                       "[TCP]\nMaxIncomingPerSource=2\n");
  const std::string previousIni = OsIniPathA();
  ASSERT_TRUE(OsIniSetPathA((pgr::test::TestHome() / "capped.ini").c_str()));
  Listen();
  // The caps are read when the listener is made.
  OsIniSetPathA(previousIni.c_str());
  Client a(port_), b(port_);
  // Each answer proves that its connection is on the listener before the next arrives.
  for (Client* c : {&a, &b}) {
    c->Send("OPTIONS * HTTP/1.1\r\n\r\n");
    std::string body;
    EXPECT_EQ(c->ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u);
  }
  Client third(port_);
  ASSERT_GE(third.fd, 0);
  third.Send("OPTIONS * HTTP/1.1\r\n\r\n");
  bool closed = false;
  EXPECT_EQ(third.Read(~std::size_t{0}, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(TraceHas("connections from this source (limit 2)"));
  EXPECT_EQ(HttpSrvConnectionCount(line_.listener), 2);
  // The earlier ones still work.
  a.Send("OPTIONS * HTTP/1.1\r\n\r\n");
  std::string body;
  EXPECT_EQ(a.ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u);
}

// The tunnel id of the flood's request number `n`.
void FloodTunnelId(int n, BYTE* id) {
  for (int i = 0; i < 16; ++i) id[i] = static_cast<BYTE>(0xA0 + i);
  id[0] = static_cast<BYTE>(n);
  id[1] = static_cast<BYTE>(n >> 8);
}

// Requests with fresh tunnel ids and no packet, from three sources, one connection each:
// the slaves waiting for a first packet stay within their limits (per source and in all,
// the oldest going first), hold no buffers and few semaphore slots, and a real caller from
// a flooding source gets its tunnel and keeps it while the flood goes on.
TEST_F(HttpServer, FloodOfNewTunnelsStaysBoundedAndARealCallGetsThrough) {
  ListenWith("MaxPendingTunnels=8\nMaxPendingTunnelsPerSource=4\n");
  HttpSrvListener* listener = line_.listener;
  const char* const sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  const std::uint32_t slotsBefore = Q3HlpGlobalsRaw()->sem.allocated;
  std::uint32_t slotsPeak = slotsBefore;
  int next = 0;
  int others = 0;  // connections that stay
  auto flood = [&](int count) {
    for (int i = 0; i < count; ++i, ++next) {
      Client client(port_, AF_INET, sources[next % 3]);
      ASSERT_GE(client.fd, 0);
      BYTE id[16];
      FloodTunnelId(next, id);
      client.Send("GET " + TunnelPath(id, 0, 0) + " HTTP/1.1\r\n\r\n");
      std::string body;
      ASSERT_EQ(client.ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u) << next;
      slotsPeak = std::max<std::uint32_t>(slotsPeak, Q3HlpGlobalsRaw()->sem.allocated);
      ::close(client.fd);
      client.fd = -1;
      // Each connection is gone before the next comes, so every slave the limits let go
      // is free to go at once.
      ASSERT_TRUE(
          pgr::test::WaitUntil([&] { return HttpSrvConnectionCount(listener) == others; }));
    }
  };
  flood(90);
  {
    std::lock_guard<std::recursive_mutex> g(fake_.lock);
    EXPECT_LE(fake_.peakSlaves, 8);
    EXPECT_EQ(fake_.liveSlaves, 8);
    std::map<std::uint32_t, int> perSource;
    for (Q0Cb* b = master_.nextSlave; b; b = b->nextSlave) {
      ++perSource[HttpSrvSlaveOf(b)->peer.addr.in4.sin_addr.s_addr];
    }
    for (const auto& [source, n] : perSource) EXPECT_LE(n, 4);
    // The newest ones stayed: the oldest idle went first.
    BYTE newest[16];
    FloodTunnelId(next - 1, newest);
    bool found = false;
    for (Q0Cb* b = master_.nextSlave; b; b = b->nextSlave) {
      found = found || std::memcmp(HttpSrvSlaveOf(b)->peer.tunnelId, newest, 16) == 0;
    }
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(BuffersMade(), 0);
  // Two slots per waiting slave and the four of a connection at most.
  EXPECT_LE(slotsPeak, slotsBefore + 8 * 2 + 4);

  Client real(port_, AF_INET, sources[0]);
  PostToTunnel(real, LineMessage(kHttpMsgInfoRequest, 0));
  std::string body;
  ASSERT_EQ(real.ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(body.size(), 12u + kHttpSrvInfoPayload);
  EXPECT_EQ(BuffersMade(), 1);
  ASSERT_TRUE(WaitFor([&] { return fake_.posts.size() == 1; }));

  others = 1;
  flood(30);
  EXPECT_EQ(LiveSlaves(), 9);
  // The real tunnel is still there and carries its packets.
  const Bytes keepAlive = LineMessage(kHttpMsgKeepAlive, 4);
  real.Send("POST " + TunnelPath(random_, 0, 1) + " HTTP/1.1\r\nContent-Length: " +
            std::to_string(keepAlive.size()) + "\r\n\r\n" + AsText(keepAlive));
  ASSERT_EQ(real.ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u);
  std::lock_guard<std::mutex> g(fake_.m);
  ASSERT_EQ(fake_.received.size(), 2u);
  EXPECT_EQ(fake_.received[1], keepAlive);
}

// Connections that send no whole request head lose their place after the first-head
// deadline, silent or half-way through a head or idle after a request that made no session,
// while a connection whose tunnel carries a session keeps its own; a new caller gets in.
TEST_F(HttpServer, SilentConnectionsLoseTheirPlaceAfterTheFirstHeadDeadline) {
  // The deadline leaves a slow (sanitized, loaded) run time to see all eight places taken.
  ListenWith("MaxIncomingConnections=8\nMaxIncomingPerSource=8\nIncomingHeadTimeout=1500\n");
  HttpSrvListener* listener = line_.listener;
  Client real(port_);
  PostToTunnel(real, LineMessage(kHttpMsgInfoRequest, 0));
  std::string body;
  ASSERT_EQ(real.ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u);

  const char* const openings[] = {"", "", "", "GET /qtw/0123 HTTP/1.1\r\nHost: x",
                                  "POST / HTTP/1.1\r\nContent-", "", "OPTIONS * HTTP/1.1\r\n\r\n"};
  std::vector<std::unique_ptr<Client>> silent;
  for (const char* opening : openings) {
    silent.push_back(std::make_unique<Client>(port_));
    ASSERT_GE(silent.back()->fd, 0);
    silent.back()->Send(std::string(opening));
  }
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return HttpSrvConnectionCount(listener) == 8; }));
  // Every silent one is closed by the server (an answer to the OPTIONS may come first).
  std::vector<bool> closed(silent.size(), false);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::count(closed.begin(), closed.end(), true) < static_cast<long>(silent.size()) &&
         std::chrono::steady_clock::now() < until) {
    for (std::size_t i = 0; i < silent.size(); ++i) {
      if (closed[i]) continue;
      pollfd p{silent[i]->fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      if (::recv(silent[i]->fd, buf, sizeof buf, 0) <= 0) closed[i] = true;
    }
  }
  for (std::size_t i = 0; i < silent.size(); ++i) EXPECT_TRUE(closed[i]) << i;
  EXPECT_TRUE(TraceHas("No whole request head within 1500 ms"));

  ASSERT_TRUE(pgr::test::WaitUntil([&] { return HttpSrvConnectionCount(listener) == 1; }));
  Client caller(port_);
  caller.Send("OPTIONS * HTTP/1.1\r\n\r\n");
  EXPECT_EQ(caller.ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u);
  // The tunnel in session was idle as long as the silent ones and still answers.
  const Bytes keepAlive = LineMessage(kHttpMsgKeepAlive, 4);
  real.Send("POST " + TunnelPath(random_, 0, 1) + " HTTP/1.1\r\nContent-Length: " +
            std::to_string(keepAlive.size()) + "\r\n\r\n" + AsText(keepAlive));
  EXPECT_EQ(real.ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u);
}

// The clean-up looks only at slaves that have come due, with one summary line per pass:
// live slaves that are not due are neither walked nor traced.
TEST_F(HttpServer, CleanupPassLooksOnlyAtSlavesThatCameDue) {
  Listen();
  HttpSrvListener* listener = line_.listener;
  std::vector<std::string> ids;
  {
    Client client(port_);
    for (int n = 0; n < 20; ++n) {
      BYTE id[16];
      FloodTunnelId(n, id);
      const Bytes info = LineMessage(kHttpMsgInfoRequest, 0);
      client.Send("POST " + TunnelPath(id, 0, 0) + " HTTP/1.1\r\nContent-Length: " +
                  std::to_string(info.size()) + "\r\n\r\n" + AsText(info));
      std::string body;
      ASSERT_EQ(client.ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u);
    }
  }
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return HttpSrvConnectionCount(listener) == 0; }));
  // The connection's thread names its last slave once more after the count went down; that
  // line must be in before the trace is cleared, or it reads as the clean-up's.
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return TraceHas("Rcv Thread ends"); }));
  ASSERT_EQ(LiveSlaves(), 20);
  std::vector<HttpSrvSlave*> slaves;
  {
    std::lock_guard<std::recursive_mutex> g(fake_.lock);
    for (Q0Cb* b = master_.nextSlave; b; b = b->nextSlave) slaves.push_back(HttpSrvSlaveOf(b));
  }
  auto passes = [&] {
    std::lock_guard<std::mutex> g(fake_.m);
    std::size_t n = 0;
    for (std::size_t at = fake_.trace.find("Cleanup pass:"); at != std::string::npos;
         at = fake_.trace.find("Cleanup pass:", at + 1)) {
      ++n;
    }
    return n;
  };
  auto traceMentions = [&](HttpSrvSlave* s) {
    char t[32];
    HttpSrvSlaveText(s, t);
    return TraceHas(t);
  };
  {
    std::lock_guard<std::mutex> g(fake_.m);
    fake_.trace.clear();
  }
  HttpSrvWakeCleanup(listener);
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return passes() >= 1; }));
  EXPECT_TRUE(TraceHas("Cleanup pass: 0 due"));
  for (HttpSrvSlave* s : slaves) EXPECT_FALSE(traceMentions(s));

  // Three come due at once with nothing holding them: they are hung up and freed, and the
  // other seventeen are not looked at.
  HttpSrvSetIdleLimitForTest(0);
  for (int i = 0; i < 3; ++i) HttpSrvScheduleSlave(slaves[i], 0);
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return LiveSlaves() == 17; }));
  for (int i = 3; i < 20; ++i) EXPECT_FALSE(traceMentions(slaves[i])) << i;
  EXPECT_TRUE(TraceHas("Abandoned Incoming connection"));
}

// Out of descriptors, accept fails at once as long as the shortage lasts: the accept thread
// backs off in growing, bounded pauses, traces the episode once, keeps its socket, and
// takes the waiting caller once descriptors are back.
std::atomic<bool> g_acceptNoFds{false};
std::atomic<int> g_acceptFailures{0};
std::mutex g_acceptPauseLock;
std::condition_variable g_acceptPauseCv;
std::vector<DWORD> g_acceptPauses;
DWORD AcceptErrorWhileShort() {
  if (!g_acceptNoFds) return 0;
  ++g_acceptFailures;
  return WSAEMFILE;
}
// Takes no real time; once a minute has been paused the episode holds still until the
// test ends it, so that the count of tries is read at a known point.
void RecordAcceptPause(DWORD ms) {
  std::unique_lock<std::mutex> g(g_acceptPauseLock);
  g_acceptPauses.push_back(ms);
  DWORD sum = 0;
  for (DWORD one : g_acceptPauses) sum += one;
  if (sum >= 60000) {
    g_acceptPauseCv.wait_for(g, std::chrono::seconds(5), [] { return !g_acceptNoFds; });
  }
}
DWORD AcceptPausedInAll() {
  std::lock_guard<std::mutex> g(g_acceptPauseLock);
  DWORD sum = 0;
  for (DWORD ms : g_acceptPauses) sum += ms;
  return sum;
}

TEST_F(HttpServer, AcceptOutOfDescriptorsBacksOffAndRecovers) {
  g_acceptNoFds = true;
  g_acceptFailures = 0;
  g_acceptPauses.clear();
  HttpSrvSetAcceptSeamsForTest(&AcceptErrorWhileShort, &RecordAcceptPause);
  Listen();
  // An episode of a minute in the accept thread's own time, or a spin.
  ASSERT_TRUE(pgr::test::WaitUntil(
      [&] { return AcceptPausedInAll() >= 60000 || g_acceptFailures >= 1000; }));
  const int failures = g_acceptFailures;
  // 10 ms doubling to 1 s: 7 pauses to reach the cap, then one a second.
  EXPECT_LE(failures, 70);
  EXPECT_GE(AcceptPausedInAll(), 60000u);
  {
    std::lock_guard<std::mutex> g(g_acceptPauseLock);
    ASSERT_FALSE(g_acceptPauses.empty());
    for (std::size_t i = 1; i < g_acceptPauses.size(); ++i) {
      EXPECT_GE(g_acceptPauses[i], g_acceptPauses[i - 1]);
      EXPECT_LE(g_acceptPauses[i], 1000u);
    }
  }
  EXPECT_FALSE(TraceHas("reopening socket"));
  {
    std::lock_guard<std::mutex> g(fake_.m);
    const std::string kShort = "Out of descriptors on accept";
    const std::size_t first = fake_.trace.find(kShort);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(fake_.trace.find(kShort, first + 1), std::string::npos);
  }
  {
    std::lock_guard<std::mutex> g(g_acceptPauseLock);
    g_acceptNoFds = false;
  }
  g_acceptPauseCv.notify_all();
  Client caller(port_);
  PostToTunnel(caller, LineMessage(kHttpMsgInfoRequest, 0));
  std::string body;
  EXPECT_EQ(caller.ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u);
}

// The transport's hang-up of a slave that a connection keeps naming returns after its
// bounded waits instead of blocking for ever.
TEST_F(HttpServer, TransportHangUpWaitIsBounded) {
  Listen();
  HttpSrvSetHangupWaitsForTest(100, 100);
  Client client(port_);
  client.Send("GET " + TunnelPath(random_, 0, 0) + " HTTP/1.1\r\n\r\n");
  std::string body;
  client.ReadResponse(&body);
  HttpSrvSlave* slave = OnlySlave();
  ASSERT_NE(slave, nullptr);
  Q0Cb* block = slave->slave;
  HttpSrvHangUpSlave(slave, 6);
  // The block stays with the transport, no longer tied to the record.
  EXPECT_EQ(block->lineData, nullptr);
  EXPECT_GE(block->state, kQ0CbStatHangingUp);
  EXPECT_TRUE(TraceHas("gave up waiting"));
  FakeFreeSlave(block);
}

TEST_F(HttpServer, LinesOnOneAddressShareOneListener) {
  Listen();
  Q0Cb master6;
  master6.protocol = kQtlProtocolTcpV6;
  master6.master = &master6;
  TPC other;
  other.q0cb = &master6;
  master6.lineData = &other;
  other.bindAddr = line_.bindAddr;
  ASSERT_EQ(HttpSrvListenOpen(&other), 0u);
  EXPECT_EQ(other.listener, line_.listener);
  EXPECT_EQ(SockAddrPort(&other.bindAddr), port_);
  HttpSrvListenClose(&other);
  EXPECT_NE(line_.listener, nullptr);
  // The listener still answers.
  Client client(port_);
  client.Send("OPTIONS * HTTP/1.1\r\n\r\n");
  std::string body;
  EXPECT_EQ(client.ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u);
}

// A real HTTP client against the server: the status codes it reads, including the proxy
// tunnel through CONNECT and an Expect handshake.
TEST_F(HttpServer, CurlReadsTheAnswers) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no curl here";
  Listen();
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string args;
    std::string code;
  } cases[] = {
      {"-X OPTIONS " + base + "/", "200"},
      {base + "/index.html", "404"},
      {"-I " + base + "/index.html", "404"},
      {"-H 'Expect: 100-continue' --data-binary x " + base + "/form", "404"},
      {"-H 'Transfer-Encoding: chunked' --data-binary x " + base + "/form", "501"},
      {"-X PATCH " + base + "/x", "501"},
      {"-I " + base + TunnelPath(random_, 0, 0), "405"},
      {"-p -x " + base + " http://elsewhere.invalid:80/index.html", "404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string command =
        "curl -s -m 10 -o /dev/null -w '%{http_code}' " + c.args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char out[64] = {};
    const std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
    const int status = ::pclose(pipe);
    EXPECT_EQ(std::string(out, n), c.code);
    EXPECT_EQ(status, 0);
  }
}

// The upgrade switches a tunnel connection to raw packets in both directions.
TEST_F(HttpServer, UpgradeSwitchesToRawPackets) {
  Listen();
  Client client(port_);
  client.Send("GET " + TunnelPath(random_, 0, 0) +
              " HTTP/1.1\r\nUpgrade: X-PelgarQTL/10.0\r\nConnection: keep-alive, Upgrade\r\n\r\n");
  const std::string head =
      "HTTP/1.1 101 Upgrading to X-QTL\r\nUpgrade: X-PelgarQTL/10.0\r\n"
      "Server: PelgarQtl/10.0\r\nConnection: Upgrade\r\n\r\n";
  const std::string got = client.Read(head.size() + 12 + kHttpSrvInfoPayload);
  ASSERT_EQ(got.substr(0, head.size()), head);
  EXPECT_EQ(static_cast<BYTE>(got[head.size() + 5]), kHttpMsgInfo);
  HttpSrvSlave* slave = OnlySlave();
  ASSERT_NE(slave, nullptr);
  const Bytes up = LineMessage(3, 30);
  client.Send(up);
  ASSERT_TRUE(WaitFor([&] { return fake_.received.size() == 1; }));
  EXPECT_EQ(fake_.received[0], up);
  // The first raw packet starts the raw answer, which leads with connection info.
  const std::string info = client.Read(12 + kHttpSrvInfoPayload);
  ASSERT_EQ(info.size(), 12u + kHttpSrvInfoPayload);
  EXPECT_EQ(static_cast<BYTE>(info[5]), kHttpMsgInfo);
  const Bytes down = LineMessage(3, 50);
  QueueOut(slave, down);
  const std::string rest = client.Read(down.size());
  EXPECT_EQ(rest, AsText(down));
}

// Closing the last line stops the listener even while a client sits idle in the middle of
// a request head: its connection is ended, not waited for.
TEST_F(HttpServer, ClosingTheLineEndsIdleConnections) {
  Listen();
  Client idle(port_);
  idle.Send("GET /slow HTTP/1.1\r\nHost: ");
  std::string body;
  Client probe(port_);
  probe.Send("OPTIONS * HTTP/1.1\r\n\r\n");
  probe.ReadResponse(&body);
  EXPECT_EQ(HttpSrvConnectionCount(line_.listener), 2);
  HttpSrvListenClose(&line_);
  EXPECT_EQ(line_.listener, nullptr);
  bool closed = false;
  idle.Read(~std::size_t{0}, &closed);
  EXPECT_TRUE(closed);
  Client late(port_);
  EXPECT_LT(late.fd, 0);
}

// A tunnel whose client went away is found abandoned by the clean-up, hung up (the
// application hears of the end) and freed once nothing refers to it.
TEST_F(HttpServer, AbandonedSlaveIsHungUpAndFreed) {
  HttpSrvSetIdleLimitForTest(0);
  Listen();
  {
    Client client(port_);
    PostToTunnel(client, LineMessage(kHttpMsgInfoRequest, 0), "Connection: close\r\n");
    bool closed = false;
    client.Read(~std::size_t{0}, &closed);
    ASSERT_TRUE(closed);
  }
  ASSERT_TRUE(WaitFor([&] { return fake_.posts.size() == 1; }));
  // The clean-up keeps a slave that a connection still names; once the connection has gone
  // the next check finds it abandoned.
  HttpSrvListener* listener = line_.listener;
  for (int i = 0; i < 500 && HttpSrvConnectionCount(listener) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(HttpSrvConnectionCount(listener), 0);
  HttpSrvWakeCleanup(listener);
  ASSERT_TRUE(WaitFor([&] { return fake_.posts.size() == 2; }));
  EXPECT_EQ(fake_.posts[1], 2);
  EXPECT_TRUE(TraceHas("SetHangup(1)"));
  // The hang-up job may still be finishing when the clean-up looks; it looks again when
  // woken (in service every 30 s).
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    HttpSrvWakeCleanup(listener);
    std::unique_lock<std::mutex> g(fake_.m);
    fake_.cv.wait_for(g, std::chrono::milliseconds(100));
    g.unlock();
    gone = SlaveGone();
  }
  EXPECT_TRUE(gone);
}

// A listening line hung up while a tunnel is still in session: the slave's hang-up is still
// owed when the listener stops, and the stop waits for it, so the owner hears of the end and
// the record is freed with the listener rather than left behind.
TEST_F(HttpServer, ClosingALineWithALiveTunnelEndsAndFreesItsSlave) {
  Listen();
  Client client(port_);
  PostToTunnel(client, LineMessage(kHttpMsgInfoRequest, 0));
  std::string body;
  ASSERT_EQ(client.ReadResponse(&body).rfind("HTTP/1.1 200", 0), 0u);
  ASSERT_TRUE(WaitFor([&] { return fake_.posts.size() == 1; }));
  ASSERT_FALSE(SlaveGone());

  // What the driver's hang-up of the listening line does.
  line_.stopping = 1;
  HttpSrvListener* listener = line_.listener;
  HttpSrvHangUpLine(listener, &line_);
  HttpSrvEndLine(listener, &line_);
  HttpSrvListenClose(&line_);
  EXPECT_TRUE(SlaveGone());
  std::lock_guard<std::mutex> g(fake_.m);
  ASSERT_EQ(fake_.posts.size(), 2u) << fake_.trace;
  EXPECT_EQ(fake_.posts[1], 2);
}

// A tunnel lands on a line of its peer's family: an IPv6 peer finds no slave while only
// the protocol-11 line listens, then reaches the protocol-13 line that joins the same
// listener; a line that calls takes no new slaves.
TEST_F(HttpServer, PeersReachTheLineOfTheirFamily) {
  SockAddrInit(&line_.bindAddr, AF_INET6, 0);
  line_.bindAddr.addr.in6.sin6_addr = in6addr_loopback;
  Listen();
  Client v6(port_, AF_INET6);
  if (v6.fd < 0) GTEST_SKIP() << "no IPv6 loopback here";
  std::string body;
  const BYTE first[16] = {9};
  v6.Send("GET " + TunnelPath(first, 0, 0) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(v6.ReadResponse(&body).rfind("HTTP/1.1 404 Not Found", 0), 0u);
  EXPECT_EQ(master_.nextSlave, nullptr);

  Q0Cb master6;
  master6.protocol = kQtlProtocolTcpV6;
  master6.state = kQ0CbStatSession;
  master6.master = &master6;
  master6.maxPacketLen = 65280;
  TPC line6;
  line6.q0cb = &master6;
  line6.sessionPosted = 1;
  master6.lineData = &line6;
  line6.bindAddr = line_.bindAddr;
  ASSERT_EQ(HttpSrvListenOpen(&line6), 0u);
  ASSERT_EQ(line6.listener, line_.listener);
  v6.Send("GET " + TunnelPath(first, 0, 1) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(v6.ReadResponse(&body).rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_NE(master6.nextSlave, nullptr);
  EXPECT_EQ(master_.nextSlave, nullptr);

  line6.callMode = 1;
  const BYTE second[16] = {7};
  v6.Send("GET " + TunnelPath(second, 0, 0) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(v6.ReadResponse(&body).rfind("HTTP/1.1 404 Not Found", 0), 0u);

  line6.stopping = 1;
  HttpSrvListenClose(&line6);
  while (Q0Cb* b = master6.nextSlave) QtlTcpPgrSrvFreeSlave(HttpSrvSlaveOf(b));
}

// ---- the transport's own session services under the server ----

std::vector<QtlAppPostRecord> g_ownerPosts;  // under g_fake->m
void KeepOwnerPost(QtlAppPostRecord* record) {
  {
    std::lock_guard<std::mutex> g(g_fake->m);
    g_ownerPosts.push_back(*record);
    g_fake->posts.push_back(record->command);
  }
  g_fake->cv.notify_all();
}

// The transport's route drop, and a mark once it has run: it is the last step of a
// slave's hang-up, after the end post.
void (*g_ownDropRoutes)(Q0Cb*) = nullptr;
int g_routesDropped = 0;  // under g_fake->m
void DropRoutesAndMark(Q0Cb* cb) {
  g_ownDropRoutes(cb);
  {
    std::lock_guard<std::mutex> g(g_fake->m);
    ++g_routesDropped;
  }
  g_fake->cv.notify_all();
}

// The transport (manual mode) is open and the server uses its station look-up, its
// application posts, its port hang-up and its route drop; slave blocks and packet delivery
// stay the fake's, since a real slave needs the TCP driver's line under it.
class HttpServerOwnCore : public HttpServer {
 protected:
  void SetUp() override {
    HttpServer::SetUp();
    g_ownerPosts.clear();
    g_routesDropped = 0;
    QtlSetManualThreadsForTest(true);
    QtlTransportOwner owner;
    owner.upperLayers = false;
    owner.appPost = KeepOwnerPost;
    ASSERT_NE(QtlTransportOpen(owner), nullptr);
    opened_ = true;
    master_.net = 10;
    master_.netAlias = 10;
    const BYTE own[6] = {0x02, 0, 0, 0, 0, 0x01};
    std::memcpy(master_.ownNode, own, 6);
    ASSERT_TRUE(SartAddQ0Cb(&master_));
    HttpSrvCore mixed = HttpSrvGetCore();
    HttpSrvSetCore(nullptr);
    const HttpSrvCore& ownCore = HttpSrvGetCore();
    mixed.findRemoteStation = ownCore.findRemoteStation;
    mixed.postApplicationCmd = ownCore.postApplicationCmd;
    mixed.hangUpPorts = ownCore.hangUpPorts;
    g_ownDropRoutes = ownCore.dropRoutes;
    mixed.dropRoutes = DropRoutesAndMark;
    HttpSrvSetCore(&mixed);
  }
  void TearDown() override {
    HttpServer::TearDown();
    if (opened_) QtlTransportClose();
    QtlSetManualThreadsForTest(false);
  }

  // The routing table hears `station` over `cb`, as the transport does from a packet.
  static void HearStation(Q0Cb* cb, const QtlAddr& station, const BYTE* ownNode) {
    BYTE phys[kQtlLineAddressSize] = {2, 0, 0, 0, 127, 0, 0, 1};
    QtlAddr dest;
    dest.net = station.net;
    std::memcpy(dest.node, ownNode, 6);
    QtlSartEntry results[kQtlRouteResultCapacity];
    SartRouteReceived(cb, phys, &station, dest, kQtlKindData, 100, results,
                      kQtlRouteResultCapacity);
  }

  bool opened_ = false;
};

// A slave is announced to the owner once the routing table knows its station, with the
// station and the listening block's pointer whole; its end is announced with the same
// station and its routes go.
TEST_F(HttpServerOwnCore, AnnouncesTheSessionOfASlaveOnceItsStationIsKnown) {
  Listen();
  Client client(port_);
  client.Send(LineMessage(kHttpMsgInfoRequest, 0));
  ASSERT_EQ(client.Read(12 + kHttpSrvInfoPayload).size(), 12u + kHttpSrvInfoPayload);
  ASSERT_TRUE(WaitFor([&] { return fake_.received.size() == 1; }));
  HttpSrvSlave* slave = OnlySlave();
  ASSERT_NE(slave, nullptr);
  Q0Cb* const block = slave->slave;

  QtlAddr station;
  station.net = 10;
  const BYTE node[6] = {0x02, 0, 0, 0, 0x11, 0x22};
  std::memcpy(station.node, node, 6);
  HearStation(block, station, master_.ownNode);
  BYTE found[kQtlStationSize] = {};
  ASSERT_TRUE(QtlFindRemoteStation(block, found));

  // The next packets of the slave announce it.
  client.Send(LineMessage(kHttpMsgKeepAlive, 0));
  ASSERT_TRUE(WaitFor([&] { return !g_ownerPosts.empty(); }));
  {
    std::lock_guard<std::mutex> g(fake_.m);
    ASSERT_EQ(g_ownerPosts.size(), 1u);
    EXPECT_EQ(g_ownerPosts[0].command, 1);
    EXPECT_EQ(std::memcmp(g_ownerPosts[0].address, node, 6), 0);
    EXPECT_EQ(g_ownerPosts[0].value, reinterpret_cast<std::uintptr_t>(&master_));
  }
  EXPECT_EQ(std::memcmp(slave->remoteStation, node, 6), 0);

  client.Send(LineMessage(kHttpMsgHangup, 0));
  ASSERT_TRUE(WaitFor([&] { return g_ownerPosts.size() >= 2; }));
  {
    std::lock_guard<std::mutex> g(fake_.m);
    EXPECT_EQ(g_ownerPosts[1].command, 2);
    EXPECT_EQ(std::memcmp(g_ownerPosts[1].address, node, 6), 0);
    EXPECT_EQ(g_ownerPosts[1].value, reinterpret_cast<std::uintptr_t>(&master_));
  }
  // The slave's routes went with it.
  ASSERT_TRUE(WaitFor([&] { return g_routesDropped > 0; }));
  QtlSartEntry record{};
  EXPECT_FALSE(SartFindAddrRecord(station, nullptr, &record) && record.cb == block);
}

// ---- the answer queue by itself (no sockets, no threads unless the case needs one) ----

class HttpServerQueue : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_;

  void SetUp() override {
    c_.socket = INVALID_SOCKET;
    c_.lock = SemAlloc();
    c_.rcvRoom = SemAlloc();
    Q3HlpSemLock(c_.rcvRoom);
    c_.sndWork = SemAlloc();
    Q3HlpSemLock(c_.sndWork);
    HttpParserInitRequest(&c_.parser);
    c_.parser.method = kHttpMethodGet;
    c_.parser.version = 0x101;
  }
  void TearDown() override {
    DeQueueAll(&c_);
    SemFree(c_.lock);
    SemFree(c_.rcvRoom);
    SemFree(c_.sndWork);
  }
  std::vector<std::pair<int, int>> Ops() {
    std::vector<std::pair<int, int>> v;
    for (const HttpSrvEntry& e : c_.queue) v.emplace_back(e.op, e.count);
    return v;
  }
  HttpSrvConn c_{};
  HttpSrvSlave a_{}, b_{};
};

TEST_F(HttpServerQueue, PollsOfOneTunnelShareAnEntry) {
  ASSERT_TRUE(QueueSnd(&c_, RESP_POLL, 0, &a_));
  ASSERT_TRUE(QueueSnd(&c_, RESP_POLL, 0, &a_));
  EXPECT_EQ(Ops(), (std::vector<std::pair<int, int>>{{RESP_POLL, 2}, {0, 0}, {0, 0}}));
  EXPECT_EQ(a_.pendCnt.load(), 1);
  EXPECT_EQ(c_.depth, 2);
  HttpSrvEntry e{};
  // The first of the two gathers briefly (another waits behind it), the last fully.
  ASSERT_TRUE(DeQueueSnd(&c_, &e, false));
  EXPECT_EQ(e.count & (kHttpEntryMore | kHttpEntryLast), kHttpEntryMore);
  ASSERT_TRUE(DeQueueSnd(&c_, &e, true));
  EXPECT_EQ(e.count & (kHttpEntryMore | kHttpEntryLast), kHttpEntryLast);
  HttpSrvEntryDone(&c_, &e, "test");
  EXPECT_EQ(a_.pendCnt.load(), 0);
}

TEST_F(HttpServerQueue, AnotherTunnelsPollTurnsAWaitingPollIntoData) {
  ASSERT_TRUE(QueueSnd(&c_, RESP_POLL, 0, &a_));
  ASSERT_TRUE(QueueSnd(&c_, RESP_POLL, 1, &b_));
  EXPECT_EQ(Ops(), (std::vector<std::pair<int, int>>{{RESP_DATA, 1}, {RESP_POLL, 1}, {0, 0}}));
  EXPECT_EQ(c_.depth, -1);
}

TEST_F(HttpServerQueue, CloseFollowsEveryAnswerButTheInterim) {
  c_.parser.flags |= kHttpFlagClose;
  ASSERT_TRUE(QueueSnd(&c_, RESP_CONTINUE, 0, nullptr));
  ASSERT_TRUE(QueueSnd(&c_, RESP_NOT_FOUND, 0, nullptr));
  EXPECT_EQ(Ops(),
            (std::vector<std::pair<int, int>>{{RESP_CONTINUE, 1}, {RESP_NOT_FOUND, 1}, {RESP_CLOSE, 1}}));
  HttpSrvEntry e{};
  ASSERT_TRUE(DeQueueSnd(&c_, &e, false));
  EXPECT_EQ(e.count & kHttpEntryClose, 0);
  ASSERT_TRUE(DeQueueSnd(&c_, &e, true));
  EXPECT_EQ(e.op, RESP_NOT_FOUND);
  EXPECT_EQ(e.count & kHttpEntryClose, kHttpEntryClose);
  // Nothing more is taken once the close is queued.
  EXPECT_FALSE(QueueSnd(&c_, RESP_OPTIONS, 0, nullptr));
}

TEST_F(HttpServerQueue, FullQueueHoldsTheReceiverUntilAnEntryIsAnswered) {
  ASSERT_TRUE(QueueSnd(&c_, RESP_OPTIONS, 0, nullptr));
  ASSERT_TRUE(QueueSnd(&c_, RESP_SELF, 0, nullptr));
  ASSERT_TRUE(QueueSnd(&c_, RESP_CONTINUE, 0, nullptr));
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    EXPECT_TRUE(QueueSnd(&c_, RESP_OPTIONS, 0, nullptr));
    done = true;
  });
  for (int i = 0; i < 500; ++i) {
    Q3HlpSemLock(c_.lock);
    const bool waiting = c_.rcvWaiting == 1;
    Q3HlpSemUnlock(c_.lock);
    if (waiting) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(done);
  HttpSrvEntry e{};
  ASSERT_TRUE(DeQueueSnd(&c_, &e, false));
  ASSERT_TRUE(DeQueueSnd(&c_, &e, true));
  receiver.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(Ops(), (std::vector<std::pair<int, int>>{
                       {RESP_SELF, 1}, {RESP_CONTINUE, 1}, {RESP_OPTIONS, 1}}));
}

// An answered entry stays first in the queue until the next take. When the connection ends
// after that answer, or a further request of the same tunnel comes meanwhile, the slave's
// reference must still go back exactly once: another connection of the tunnel holds one
// too, and a reference given back twice would take it from under that one.
TEST_F(HttpServerQueue, AnAnsweredEntryGivesItsReferenceBackOnce) {
  a_.pendCnt = 1;  // another connection's answer
  ASSERT_TRUE(QueueSnd(&c_, RESP_POLL, 0, &a_));
  EXPECT_EQ(a_.pendCnt.load(), 2);
  HttpSrvEntry e{};
  ASSERT_TRUE(DeQueueSnd(&c_, &e, false));
  HttpSrvEntryDone(&c_, &e, "test");
  EXPECT_EQ(a_.pendCnt.load(), 1);
  // The next request of the tunnel before the send side takes again: an entry of its own,
  // with a reference of its own.
  ASSERT_TRUE(QueueSnd(&c_, RESP_POLL, 0, &a_));
  EXPECT_EQ(a_.pendCnt.load(), 2);
  ASSERT_TRUE(DeQueueSnd(&c_, &e, true));
  EXPECT_EQ(Ops(), (std::vector<std::pair<int, int>>{{RESP_POLL, 1}, {RESP_NONE, 0}, {RESP_NONE, 0}}));
  HttpSrvEntryDone(&c_, &e, "test");
  // The connection ends after this answer.
  DeQueueAll(&c_);
  EXPECT_EQ(a_.pendCnt.load(), 1);
}

// ---- gathering the packets of a poll answer ----

// One slave whose packets come from the fake transport, with nothing else of a server
// around it.
class HttpServerGather : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_;

  void SetUp() override {
    g_fake = &fake_;
    HttpSrvCore core{FakeNewSlave,  FakeFreeSlave,  FakeRecvStream, FakeGetSendStream,
                     FakeFrameCheck, FakeFindStation, FakePost,     FakeNothing,
                     FakeNothing,   FakeAllowed,    FakeListenPost, FakeLock,
                     FakeUnlock,    nullptr};
    HttpSrvSetCore(&core);
    s_.slave = &block_;
    s_.sendLock = SemAlloc();
    s_.dataReady = SemAlloc();
    Q3HlpSemLock(s_.dataReady);
    s_.pendCnt = 1;  // the poll answer's own reference: the slave's last outstanding request
    // Rounds far longer than the machine's scheduling delays, so that ending early, after
    // one round or after nine are told apart whatever the load.
    HttpSrvSetGatherRoundForTest(kRoundMs);
  }
  void TearDown() override {
    HttpSrvSetGatherRoundForTest(0);
    SemFree(s_.sendLock);
    SemFree(s_.dataReady);
    HttpSrvSetCore(nullptr);
    g_fake = nullptr;
  }
  // A packet of `size` bytes queued for the slave, and the transport's wake.
  void Queue(DWORD size) {
    {
      std::lock_guard<std::recursive_mutex> g(fake_.lock);
      fake_.out[&block_].push_back(LineMessage(kHttpMsgKeepAlive, size - 12));
    }
    HttpSrvSendWake(&s_);
  }
  // Gathers into a buffer of a poll answer's room; bytes gathered and milliseconds spent.
  std::pair<std::size_t, long> Collect() {
    const auto start = std::chrono::steady_clock::now();
    BYTE* end = HttpSrvCollectPackets(&s_, buffer_.data(), buffer_.data() + buffer_.size(), false, false);
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start).count());
    return {end ? static_cast<std::size_t>(end - buffer_.data()) : 0, ms};
  }

  static constexpr long kRoundMs = 1000;
  FakeTransport fake_;
  Q0Cb block_;
  HttpSrvSlave s_{};
  Bytes buffer_ = Bytes(kHttpSrvSendBufferSize - kHttpSrvBodyOffset);
};

// The last packets of a burst: nothing more comes, and the peer, whose only request this
// answer is, can make the transport queue nothing before it has the answer. The answer
// leaves after one quiet round, not after the nine rounds (about half a second) that a
// gathering which only counts its rounds would wait.
TEST_F(HttpServerGather, AnswerLeavesOnceABurstIsOver) {
  Queue(65280);
  const auto [bytes, ms] = Collect();
  EXPECT_EQ(bytes, 65280u);
  EXPECT_LT(ms, 3 * kRoundMs);
}

// Packets that keep coming a little apart, below the body's target, still go out in one
// answer; it leaves after the first round that brings nothing.
TEST_F(HttpServerGather, PacketsComingApartGoOutTogether) {
  Queue(20000);
  std::thread producer([&] {
    for (int i = 0; i < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Queue(10000);
    }
  });
  const auto [bytes, ms] = Collect();
  producer.join();
  EXPECT_EQ(bytes, 40000u);
  EXPECT_LT(ms, 4 * kRoundMs);
}

// The packet that brings the body to its target (half the room) ends the wait when it
// comes, not when the round would have ended (1 + 55 ms after the first packet).
TEST_F(HttpServerGather, PacketReachingTheTargetEndsTheWaitAtOnce) {
  Queue(20000);
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Queue(65280);
  });
  const auto [bytes, ms] = Collect();
  producer.join();
  EXPECT_EQ(bytes, 20000u + 65280u);
  EXPECT_LT(ms, kRoundMs / 2);
}

}  // namespace
