#pragma once
// Test servers for the directory search: a private slapd on a loopback port, loaded from
// LDIF before it starts, and a DNS server on a loopback UDP port that answers SRV
// queries from a table. Used by the platform's and the Guest library's tests.
//
// The slapd schema holds the attributes of directory computers and groups that the
// searches read, with matching rules slapd knows (it lacks the nested-group rule).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"
#include "support/test_proxy.h"

extern char** environ;

namespace pgr::test {

inline constexpr const char* kTestDirectorySuffix = "DC=example,DC=test";
inline constexpr const char* kTestDirectoryBindDn = "CN=Searcher,DC=example,DC=test";
inline constexpr const char* kTestDirectoryPassword = "s3cret pass";

class TestDirectoryServer {
 public:
  static constexpr const char* kSlapd = "/usr/sbin/slapd";
  static constexpr const char* kSlapadd = "/usr/sbin/slapadd";
  static constexpr const char* kCoreSchema = "/etc/ldap/schema/core.schema";

  TestDirectoryServer() = default;
  TestDirectoryServer(const TestDirectoryServer&) = delete;
  TestDirectoryServer& operator=(const TestDirectoryServer&) = delete;
  ~TestDirectoryServer() { Stop(); }

  // Loads the suffix entry, the searching account and `ldif` (entries below the suffix)
  // and starts slapd. `extraConfig` goes into the database section (limits, say). False
  // with the reason when slapd is missing or does not start.
  bool Start(const std::string& ldif, const std::string& extraConfig, std::string* whyNot) {
    for (const char* path : {kSlapd, kSlapadd, kCoreSchema}) {
      if (access(path, R_OK) != 0) {
        *whyNot = std::string(path) + " is missing (Debian packages slapd)";
        return false;
      }
    }
    std::string folderTemplate = (TestHome() / "slapd-XXXXXX").string();
    if (!mkdtemp(folderTemplate.data())) {
      *whyNot = "no temporary folder for slapd";
      return false;
    }
    folder_ = folderTemplate;
    std::filesystem::create_directories(folder_ / "db");
    WriteFile(folder_ / "test.schema", kSchema);
    WriteFile(folder_ / "slapd.conf", Config(extraConfig));
    WriteFile(folder_ / "fixture.ldif", BaseLdif() + ldif);

    const std::string conf = (folder_ / "slapd.conf").string();
    const std::string fixture = (folder_ / "fixture.ldif").string();
    const int loaded = RunToEnd({kSlapadd, "-f", conf, "-l", fixture});
    if (loaded != 0) {
      *whyNot = "slapadd failed (exit " + std::to_string(loaded) + "): " + LogText();
      return false;
    }
    // A port picked free can be taken before slapd binds it; another try takes another.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreePort("127.0.0.1", SOCK_STREAM);
      const std::string url = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
      pid_ = Spawn({kSlapd, "-h", url, "-f", conf, "-d", "0"});
      if (pid_ <= 0) break;
      // slapd says nothing when it is ready; its own listening socket is the sign.
      if (WaitListening(pid_, port_)) return true;
      Stop();
    }
    *whyNot = "slapd did not start on a loopback port: " + LogText();
    return false;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      pid_ = -1;
    }
  }

  std::uint16_t Port() const { return port_; }

  // The server's own output, for messages.
  std::string LogText() const {
    std::ifstream in(folder_ / "slapd.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static constexpr const char* kSchema =
      "attributetype ( 1.3.6.1.4.1.55555.1.1 NAME 'objectCategory'\n"
      "  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
      "attributetype ( 1.3.6.1.4.1.55555.1.2 NAME 'userAccountControl'\n"
      "  EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )\n"
      "attributetype ( 1.3.6.1.4.1.55555.1.3 NAME 'dNSHostName'\n"
      "  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
      "attributetype ( 1.3.6.1.4.1.55555.1.4 NAME 'operatingSystem'\n"
      "  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
      "attributetype ( 1.3.6.1.4.1.55555.1.5 NAME 'memberOf'\n"
      "  EQUALITY distinguishedNameMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 )\n"
      "attributetype ( 1.3.6.1.4.1.55555.1.6 NAME 'lastLogonTimestamp'\n"
      "  EQUALITY integerMatch ORDERING integerOrderingMatch\n"
      "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )\n"
      "attributetype ( 1.3.6.1.4.1.55555.1.7 NAME 'dnsRoot'\n"
      "  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
      "attributetype ( 1.3.6.1.4.1.55555.1.8 NAME 'systemFlags'\n"
      "  EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )\n"
      "objectclass ( 1.3.6.1.4.1.55555.2.1 NAME 'testComputer' SUP top STRUCTURAL\n"
      "  MUST cn MAY ( name $ objectCategory $ userAccountControl $ dNSHostName $\n"
      "  operatingSystem $ memberOf $ lastLogonTimestamp ) )\n"
      "objectclass ( 1.3.6.1.4.1.55555.2.2 NAME 'testGroup' SUP top STRUCTURAL\n"
      "  MUST cn MAY ( name $ objectCategory $ memberOf ) )\n"
      "objectclass ( 1.3.6.1.4.1.55555.2.3 NAME 'testAccount' SUP top STRUCTURAL\n"
      "  MUST cn MAY userPassword )\n"
      "objectclass ( 1.3.6.1.4.1.55555.2.4 NAME 'crossRef' SUP top STRUCTURAL\n"
      "  MUST cn MAY ( dnsRoot $ systemFlags ) )\n";

  std::string Config(const std::string& extraConfig) const {
    // Anonymous sessions may only bind, so a search that reads anything proves the bind.
    return std::string("include ") + kCoreSchema + "\n" +
           "include " + (folder_ / "test.schema").string() + "\n" +
           "pidfile " + (folder_ / "slapd.pid").string() + "\n" +
           "access to attrs=userPassword by anonymous auth by * none\n"
           "access to * by users read by * none\n"
           "database ldif\n"
           "suffix \"" + kTestDirectorySuffix + "\"\n" +
           "directory " + (folder_ / "db").string() + "\n" + extraConfig + "\n";
  }

  static std::string BaseLdif() {
    return std::string("dn: ") + kTestDirectorySuffix +
           "\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: example\n\n"
           "dn: " + kTestDirectoryBindDn +
           "\nobjectClass: testAccount\ncn: Searcher\nuserPassword: " + kTestDirectoryPassword +
           "\n\n";
  }

  pid_t Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string log = (folder_ / "slapd.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  int RunToEnd(const std::vector<std::string>& arguments) {
    const pid_t pid = Spawn(arguments);
    if (pid <= 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

struct FakeSrvRecord {
  std::uint16_t priority;
  std::uint16_t weight;
  std::uint16_t port;
  std::string target;  // "." for "no service here"
};

// Answers SRV queries for the names it was given and NXDOMAIN for all others.
class FakeDnsServer {
 public:
  FakeDnsServer() = default;
  FakeDnsServer(const FakeDnsServer&) = delete;
  FakeDnsServer& operator=(const FakeDnsServer&) = delete;
  ~FakeDnsServer() { Stop(); }

  bool Start() {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || pipe(wake_) != 0 ||
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return false;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
    return true;
  }

  void Stop() {
    if (thread_.joinable()) {
      const char byte = 0;
      if (write(wake_[1], &byte, 1) != 1) {
        // The thread would never end; nothing sensible is left to do in a test.
      }
      thread_.join();
    }
    for (int* fd : {&socket_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  std::uint16_t Port() const { return port_; }

  void Answer(const std::string& name, std::vector<FakeSrvRecord> records) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_[name] = std::move(records);
  }

  std::vector<std::string> QueriedNames() const {
    std::lock_guard<std::mutex> hold(lock_);
    return queried_;
  }

 private:
  void Serve() {
    for (;;) {
      pollfd waits[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) continue;
      if (waits[1].revents) return;
      std::uint8_t query[512];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t length = recvfrom(socket_, query, sizeof query, 0,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (length < 12) continue;
      const std::vector<std::uint8_t> reply = Reply(query, static_cast<std::size_t>(length));
      if (!reply.empty()) {
        sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
               fromLength);
      }
    }
  }

  std::vector<std::uint8_t> Reply(const std::uint8_t* query, std::size_t length) {
    std::size_t at = 12;
    std::string name;
    while (at < length && query[at] != 0) {
      const std::size_t label = query[at++];
      if (at + label > length) return {};
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(query + at), label);
      at += label;
    }
    at += 1 + 4;  // the root label, type and class
    if (at > length) return {};

    std::vector<FakeSrvRecord> records;
    bool known = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      queried_.push_back(name);
      const auto found = answers_.find(name);
      if (found != answers_.end()) {
        known = true;
        records = found->second;
      }
    }
    std::vector<std::uint8_t> reply(query, query + at);
    reply[2] = 0x81;                  // a response, recursion desired
    reply[3] = known ? 0x80 : 0x83;   // recursion available; NXDOMAIN for unknown names
    reply[4] = 0, reply[5] = 1;       // one question
    reply[6] = 0, reply[7] = static_cast<std::uint8_t>(records.size());
    for (int i = 8; i < 12; ++i) reply[i] = 0;
    auto put16 = [&](std::uint16_t value) {
      reply.push_back(static_cast<std::uint8_t>(value >> 8));
      reply.push_back(static_cast<std::uint8_t>(value));
    };
    for (const FakeSrvRecord& record : records) {
      put16(0xC00C);  // the question's name
      put16(33);      // SRV
      put16(1);       // IN
      put16(0), put16(60);
      std::vector<std::uint8_t> target;
      std::stringstream labels(record.target == "." ? std::string() : record.target);
      for (std::string label; std::getline(labels, label, '.');) {
        target.push_back(static_cast<std::uint8_t>(label.size()));
        target.insert(target.end(), label.begin(), label.end());
      }
      target.push_back(0);
      put16(static_cast<std::uint16_t>(6 + target.size()));
      put16(record.priority), put16(record.weight), put16(record.port);
      reply.insert(reply.end(), target.begin(), target.end());
    }
    return reply;
  }

  int socket_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, std::vector<FakeSrvRecord>> answers_;
  std::vector<std::string> queried_;
};

}  // namespace pgr::test
