#include "lib/lines/http_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

WORD UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool WaitListening(WORD port) {
  for (int i = 0; i < 500; ++i) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in p{};
    p.sin_family = AF_INET;
    p.sin_port = htons(port);
    p.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(probe, reinterpret_cast<sockaddr*>(&p), sizeof p) == 0;
    close(probe);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A loopback HTTP server thread that answers each connection with the next scripted reply.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::uint16_t Port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    for (const std::string& reply : replies_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      size_t need = std::string::npos;
      for (;;) {
        const size_t head = got.find("\r\n\r\n");
        if (head != std::string::npos && need == std::string::npos) {
          need = head + 4;
          const size_t cl = got.find("Content-Length: ");
          if (cl != std::string::npos && cl < head) need += std::atoi(got.c_str() + cl + 16);
        }
        if (need != std::string::npos && got.size() >= need) break;
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(got);
      }
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  std::vector<std::string> replies_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A spawned helper process (openssl s_server, tinyproxy), ended with the test.
class Child {
 public:
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

 private:
  pid_t pid_ = -1;
};

bool Installed(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Traces of the client, kept for the test that reads them.
std::mutex g_traceMutex;
std::string g_trace;
void KeepTrace(const char* line) {
  std::lock_guard lock(g_traceMutex);
  g_trace += line;
}

// Every test starts with the process-wide proxy decision and look-up in a known state.
class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KxHttpSetProcessUseProxy(true);
    previousLookup_ = KxHttpSetProxyLookup(&NoProxy);
    KxHttpSetTimeoutsForTesting({0, 5000, 5000, 5000});
    KxHttpSetTraceHook(&KeepTrace);
    std::lock_guard lock(g_traceMutex);
    g_trace.clear();
  }
  void TearDown() override {
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetProcessUseProxy(true);
    KxHttpSetTimeoutsForTesting({});
    KxHttpSetTraceHook(nullptr);
  }
  static ProxyChoice NoProxy(const char*, const char*) { return {}; }
  static std::string Trace() {
    std::lock_guard lock(g_traceMutex);
    return g_trace;
  }

  KxHttpProxyLookup previousLookup_ = nullptr;
};

TEST(HttpRequestResponse, HeadersAreStoredLowerCaseTrimmedAndLastWins) {
  KxHttpResponse r;
  EXPECT_EQ(r.GetStatus(), -1);
  r.AddHeader(" Content-Type\r", "text/plain");
  r.AddHeader("content-type ", "  text/html\r\n ");
  std::string value;
  ASSERT_TRUE(r.GetHeader("content-type", &value));
  EXPECT_EQ(value, "text/html");
  EXPECT_EQ(r.Headers().size(), 1u);
  EXPECT_FALSE(r.GetHeader("Content-Type", &value));

  std::string text = "unchanged";
  EXPECT_FALSE(r.GetBodyText(&text));
  EXPECT_EQ(text, "unchanged");
  r.AppendBody("ab", 2);
  r.AppendBody("c", 1);
  ASSERT_TRUE(r.GetBodyText(&text));
  EXPECT_EQ(text, "abc");

  r.SetStatus(200);
  r.Reset();
  EXPECT_EQ(r.GetStatus(), -1);
  EXPECT_FALSE(r.GetBodyText(&text));
  EXPECT_TRUE(r.Headers().empty());
}

TEST_F(HttpRequestTest, SendsItsHeadersAndBodyAndFillsTheResponse) {
  ScriptedServer server({"HTTP/1.1 200 OK\r\nX-Reply:  spaced  \r\nx-reply: Later\r\n"
                         "Content-Length: 4\r\n\r\nbody"});
  KxHttpResponse response;
  response.SetStatus(408);
  CKXHttpRequest request(&response, nullptr, nullptr);
  request.SetHeader("Accept", "text/plain");  // another entry beside "accept"
  request.SetHeader("connection", "keep-alive");  // replaces the default
  request.SetBody("k=v");
  request.Send("http", "127.0.0.1", server.Port(), "POST", "/api?ticket=SECRET1");

  EXPECT_EQ(response.GetStatus(), 200);
  std::string value;
  ASSERT_TRUE(response.GetHeader("x-reply", &value));
  EXPECT_EQ(value, "Later");
  std::string body;
  ASSERT_TRUE(response.GetBodyText(&body));
  EXPECT_EQ(body, "body");

  const std::string req = server.Requests().at(0);
  EXPECT_EQ(req.rfind("POST /api?ticket=SECRET1 HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(req.find("\r\naccept: */*\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nAccept: text/plain\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nconnection: keep-alive\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nuser-agent: Pelgar-WebModuleClient/1.01.09.01 (Windows NT)\r\n"),
            std::string::npos);
  EXPECT_EQ(req.substr(req.size() - 3), "k=v");

  // The trace tells the navigation happened without the query's secret.
  const std::string trace = Trace();
  EXPECT_NE(trace.find("start /api?...>"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("SECRET1"), std::string::npos) << trace;
}

TEST_F(HttpRequestTest, ResponseWithoutBodyLeavesTheBodyEmpty) {
  ScriptedServer server({"HTTP/1.1 204 No Content\r\n\r\n"});
  KxHttpResponse response;
  CKXHttpRequest request(&response, "", "");
  request.Send("http", "127.0.0.1", server.Port(), "GET", "/");
  EXPECT_EQ(response.GetStatus(), 204);
  std::string body;
  EXPECT_FALSE(response.GetBodyText(&body));
}

TEST_F(HttpRequestTest, BodyCutShortEndsTheNavigationWithAConnectionError) {
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial"});
  KxHttpResponse response;
  CKXHttpRequest request(&response, nullptr, nullptr);
  request.Send("http", "127.0.0.1", server.Port(), "GET", "/");
  EXPECT_EQ(response.GetStatus(), kHttpStatusConnectionError);
  std::string body;
  ASSERT_TRUE(response.GetBodyText(&body));
  EXPECT_EQ(body, "partial");
  EXPECT_NE(Trace().find("err:12030:WinHttpQueryDataAvailable"), std::string::npos) << Trace();
}

TEST_F(HttpRequestTest, TransportFailuresBecomeTheClientsCodes) {
  struct Case {
    const char* name;
    const char* host;
    std::uint16_t port;
    std::int32_t status;
  } cases[] = {
      {"cannot connect", "127.0.0.1", UnusedPort(), kHttpStatusCannotConnect},
      {"name not resolved", "no-such-host.invalid", 80, kHttpStatusNameNotResolved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KxHttpResponse response;
    response.SetStatus(408);
    CKXHttpRequest request(&response, nullptr, nullptr);
    request.Send("http", c.host, c.port, "GET", "/");
    EXPECT_EQ(response.GetStatus(), c.status);
  }
}

// The proxy decision: a dead proxy makes the request go direct once, and the factory
// remembers it for its next request.
std::uint16_t g_deadProxyPort = 0;
ProxyChoice DeadProxy(const char*, const char*) {
  ProxyChoice choice;
  choice.host = "127.0.0.1";
  choice.port = g_deadProxyPort;
  choice.origin = ProxyOrigin::kDiscovered;
  return choice;
}

TEST_F(HttpRequestTest, UnreachableProxyIsSkippedAndTheSkipIsRemembered) {
  g_deadProxyPort = UnusedPort();
  KxHttpSetProxyLookup(&DeadProxy);
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  KxHttpRequestFactoryWin factory;
  ASSERT_NE(factory.Session(), nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    KxHttpResponse response;
    std::unique_ptr<IKXHttpRequest> request(factory.CreateRequest(&response, nullptr, nullptr));
    request->Send("http", "127.0.0.1", server.Port(), "GET", "/");
    EXPECT_EQ(response.GetStatus(), 200);
    EXPECT_TRUE(factory.GetSkipProxy());
  }
  const std::string trace = Trace();
  // One switch in all: the second request started without the proxy.
  EXPECT_NE(trace.find("skip_proxy"), std::string::npos);
  EXPECT_EQ(trace.find("skip_proxy"), trace.rfind("skip_proxy"));
  // The process-wide decision belongs to requests without a factory and is untouched.
  EXPECT_TRUE(KxHttpGetProcessUseProxy());
}

TEST_F(HttpRequestTest, FailingBothWaysSwitchesOnceAndReportsCannotConnect) {
  KxHttpSetProcessUseProxy(false);
  KxHttpResponse response;
  CKXHttpRequest request(&response, nullptr, nullptr);
  request.Send("http", "127.0.0.1", UnusedPort(), "GET", "/");
  EXPECT_EQ(response.GetStatus(), kHttpStatusCannotConnect);
  const std::string trace = Trace();
  EXPECT_NE(trace.find("restore_proxy"), std::string::npos);
  EXPECT_EQ(trace.find("skip_proxy"), std::string::npos);
  EXPECT_TRUE(KxHttpGetProcessUseProxy());
}

// Credentials go only to a proxy the user configured.
std::uint16_t g_authProxyPort = 0;
ProxyOrigin g_authProxyOrigin = ProxyOrigin::kNone;
ProxyChoice AuthProxy(const char*, const char*) {
  ProxyChoice choice;
  choice.host = "127.0.0.1";
  choice.port = g_authProxyPort;
  choice.origin = g_authProxyOrigin;
  return choice;
}

TEST_F(HttpRequestTest, ProxyCredentialsGoOnlyToAConfiguredProxy) {
  if (!Installed("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  const fs::path dir = pgr::test::TestHome() / "http-request-proxy";
  fs::create_directories(dir);
  g_authProxyPort = UnusedPort();
  pgr::test::WriteFile(dir / "tinyproxy.conf",
                       "Port " + std::to_string(g_authProxyPort) +
                           "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
                           "BasicAuth user pw\nPidFile \"" + (dir / "tp.pid").string() +
                           "\"\nLogFile \"" + (dir / "tp.log").string() + "\"\n");
  Child proxy;
  ASSERT_TRUE(proxy.Spawn({"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()}));
  ASSERT_TRUE(WaitListening(g_authProxyPort));
  KxHttpSetProxyLookup(&AuthProxy);
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});

  struct Case {
    const char* name;
    ProxyOrigin origin;
    const char* user;
    std::int32_t status;
  } cases[] = {
      {"discovered proxy gets none", ProxyOrigin::kDiscovered, "user", 407},
      {"configured proxy without credentials", ProxyOrigin::kConfigured, "", 407},
      {"configured proxy gets them", ProxyOrigin::kConfigured, "user", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_authProxyOrigin = c.origin;
    KxHttpResponse response;
    CKXHttpRequest request(&response, c.user, *c.user ? "pw" : "");
    request.Send("http", "127.0.0.1", server.Port(), "GET", "/via-proxy");
    EXPECT_EQ(response.GetStatus(), c.status);
  }
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Certificates made for the test by the openssl command: a trusted authority, and leaves
// that are good, expired, for another name, or from an authority nobody trusts.
class HttpRequestTlsTest : public HttpRequestTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(pgr::test::TestHome() / "http-request-tls");
    fs::create_directories(*dir_);
    const std::string d = dir_->string();
    pgr::test::WriteFile(*dir_ / "ca.cnf",
                         "[ca]\ndefault_ca = d\n[d]\ndatabase = " + d + "/index.txt\n"
                         "new_certs_dir = " + d + "\nserial = " + d + "/serial\n"
                         "default_md = sha256\npolicy = p\nunique_subject = no\n"
                         "copy_extensions = copy\n[p]\ncommonName = supplied\n");
    pgr::test::WriteFile(*dir_ / "index.txt", "");
    pgr::test::WriteFile(*dir_ / "serial", "01\n");
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string script = "cd '" + d + "' && set -e && exec >/dev/null 2>&1\n";
    for (const char* ca : {"ca", "other"}) {
      script += std::string("openssl req -x509") + key + " -keyout " + ca + ".key -out " + ca +
                ".pem -days 30 -subj /CN=" + ca +
                " -addext basicConstraints=critical,CA:TRUE"
                " -addext keyUsage=keyCertSign,cRLSign\n";
    }
    struct Leaf {
      const char* name;
      const char* san;
      const char* ca;
      const char* dates;
    } leaves[] = {
        {"good", "IP:127.0.0.1", "ca", "-days 30"},
        {"expired", "IP:127.0.0.1", "ca", "-startdate 20200101000000Z -enddate 20200102000000Z"},
        {"wrongname", "DNS:wrong.example", "ca", "-days 30"},
        {"unknownca", "IP:127.0.0.1", "other", "-days 30"},
    };
    for (const Leaf& l : leaves) {
      const std::string n = l.name;
      script += "openssl req -new" + key + " -keyout " + n + ".key -out " + n +
                ".csr -subj /CN=" + n + " -addext subjectAltName=" + l.san + "\n";
      script += "openssl ca -batch -config ca.cnf -cert " + std::string(l.ca) + ".pem -keyfile " +
                l.ca + ".key " + l.dates + " -in " + n + ".csr -out " + n + ".pem -notext\n";
    }
    pgr::test::WriteFile(*dir_ / "make.sh", script);
    made_ = std::system(("sh '" + d + "/make.sh'").c_str()) == 0;
    WinHttpSetTrustedCaFileForTesting(d + "/ca.pem");
  }
  static void TearDownTestSuite() {
    WinHttpSetTrustedCaFileForTesting("");
    delete dir_;
    dir_ = nullptr;
  }

  static fs::path* dir_;
  static bool made_;
};
fs::path* HttpRequestTlsTest::dir_ = nullptr;
bool HttpRequestTlsTest::made_ = false;

TEST_F(HttpRequestTlsTest, CertificateFailuresMapToTheirCodes) {
  if (!Installed("openssl")) GTEST_SKIP() << "openssl is not installed";
  ASSERT_TRUE(made_) << "certificates were not made";
  struct Case {
    const char* leaf;
    std::int32_t status;
  } cases[] = {
      {"good", 200},
      {"expired", kHttpStatusDateInvalid},
      {"wrongname", kHttpStatusNameMismatch},
      {"unknownca", kHttpStatusUntrustedAuthority},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    const WORD port = UnusedPort();
    const std::string d = dir_->string();
    Child server;
    ASSERT_TRUE(server.Spawn({"openssl", "s_server", "-accept",
                              "127.0.0.1:" + std::to_string(port), "-cert",
                              d + "/" + c.leaf + ".pem", "-key", d + "/" + c.leaf + ".key",
                              "-www", "-quiet"}));
    ASSERT_TRUE(WaitListening(port));
    KxHttpResponse response;
    response.SetStatus(408);
    CKXHttpRequest request(&response, nullptr, nullptr);
    request.Send("https", "127.0.0.1", port, "GET", "/");
    EXPECT_EQ(response.GetStatus(), c.status);
    std::string body;
    // A refused certificate never lets a byte of the answer through.
    EXPECT_EQ(response.GetBodyText(&body), c.status == 200);
  }
}

}  // namespace
