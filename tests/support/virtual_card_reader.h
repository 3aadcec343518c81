// A virtual smart-card reader and card for tests: a private pcscd with the vpcd reader
// driver in a mount and network namespace of its own, and the vicc card emulator that
// "inserts" its card by connecting to vpcd inside that namespace. The machine's own pcscd
// and its socket are never touched: the namespace gets a private /run, with a folder of
// this test bind-mounted on /run/pcscd, and the client library is pointed at that folder's
// socket through PCSCLITE_CSOCK_NAME.
//
// pcsc-lite reads PCSCLITE_CSOCK_NAME once per process, so every reader of a process uses
// the same folder; only one reader runs at a time.
//
// Needs root (unshare) and the packages pcscd, vsmartcard-vpcd, vsmartcard-vpicc and
// python3-pycryptodome; Unavailable() says what is missing so a test can skip.

#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sc/sc.h"

extern char** environ;

namespace pgr::test {

class VirtualCardReader {
 public:
  static constexpr const char* kPcscd = "/usr/sbin/pcscd";
  static constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
  static constexpr const char* kVicc = "/usr/bin/vicc";
  static constexpr const char* kViccModules = "/usr/lib/python3/site-packages/virtualsmartcard";
  static constexpr const char* kCryptodome = "/usr/lib/python3/dist-packages/Cryptodome";
  // vpcd listens on this port of the namespace's own loopback, which nothing else sees.
  static constexpr int kPort = 35963;
  static constexpr char16_t kReader[] = u"Virtual PCD 00 00";

  // Why the reader cannot run on this machine; empty when it can.
  static std::string Unavailable() {
    if (geteuid() != 0) return "needs root for a private pcscd (unshare -mn)";
    for (const char* path : {kPcscd, kVpcdDriver, kVicc, kViccModules, kCryptodome,
                             "/usr/bin/unshare", "/usr/bin/nsenter", "/usr/sbin/ip", "/usr/bin/python3"}) {
      if (access(path, F_OK) != 0) return std::string("missing ") + path;
    }
    return {};
  }

  // The process's folder: the socket, the reader configuration, the "Crypto" module name.
  static const std::string& Folder() {
    static const std::string folder = [] {
      std::string base = "/tmp/pgr-vcard-XXXXXX";
      if (mkdtemp(base.data()) == nullptr) return std::string();
      // Gone with the process (remove_all takes the "Crypto" link, not what it points at).
      static const std::string removed = base;
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(removed, ignored);
      });
      setenv("PCSCLITE_CSOCK_NAME", (base + "/pcscd.comm").c_str(), 1);
      mkdir((base + "/conf").c_str(), 0700);
      mkdir((base + "/python").c_str(), 0700);
      // Debian's emulator imports pycryptodome as "Crypto"; Debian installs it as "Cryptodome".
      symlink(kCryptodome, (base + "/python/Crypto").c_str());
      std::ofstream conf(base + "/conf/vpcd");
      conf << "FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:" << kPort << "\nLIBPATH "
           << kVpcdDriver << "\nCHANNELID " << kPort << "\n";
      return base;
    }();
    return folder;
  }

  VirtualCardReader() = default;
  VirtualCardReader(const VirtualCardReader&) = delete;
  VirtualCardReader& operator=(const VirtualCardReader&) = delete;
  ~VirtualCardReader() { Stop(); }

  // Starts pcscd and waits until it lists the virtual reader.
  bool Start(std::string* error) {
    const std::string& folder = Folder();
    if (folder.empty()) return Fail(error, "no test folder");
    unlink((folder + "/pcscd.comm").c_str());
    const std::string script =
        "set -e; ip link set lo up; mount -t tmpfs pgr-test /run; mkdir -p /run/pcscd; "
        "mount --bind '" + folder + "' /run/pcscd; exec " + kPcscd + " -f -c '" + folder +
        "/conf' >'" + folder + "/pcscd.log' 2>&1";
    pcscd_ = Spawn({"/usr/bin/unshare", "-mn", "/bin/sh", "-c", script}, environ);
    if (pcscd_ <= 0) return Fail(error, "cannot start unshare");
    // pcscd is up once a context can be established and the reader is listed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pcscd_, nullptr, WNOHANG) == pcscd_) {
        pcscd_ = -1;
        return Fail(error, "pcscd ended; see " + folder + "/pcscd.log");
      }
      sc::Context context;
      std::vector<std::u16string> readers;
      if (context.Establish() == sc::kSuccess && context.ListReaders(&readers) == sc::kSuccess &&
          !readers.empty() && readers[0] == kReader) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Fail(error, "pcscd did not list the virtual reader");
  }

  // Starts the card emulator and waits until the reader has a card.
  bool InsertCard(std::string* error) {
    if (pcscd_ <= 0) return Fail(error, "no pcscd");
    if (vicc_ > 0) return true;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("PYTHONPATH=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back(std::string("PYTHONPATH=") + kViccModules + ":" + Folder() + "/python");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    vicc_ = Spawn({"/usr/bin/nsenter", "-t", std::to_string(pcscd_), "-n", "/usr/bin/python3",
                   kVicc, "-t", "iso7816", "-P", std::to_string(kPort)},
                  envp.data(), Folder() + "/vicc.log");
    if (vicc_ <= 0) return Fail(error, "cannot start vicc");
    return WaitCard(true, error);
  }

  bool RemoveCard(std::string* error) {
    if (vicc_ <= 0) return true;
    End(&vicc_);
    return WaitCard(false, error);
  }

  // The card's ATR as the reader reports it (empty without a card).
  std::vector<std::uint8_t> Atr() {
    sc::Context context;
    std::vector<sc::ReaderState> states(1);
    states[0].reader = kReader;
    if (context.Establish() != sc::kSuccess) return {};
    context.GetStatusChange(0, &states);
    return (states[0].eventState & sc::kStatePresent) ? states[0].atr : std::vector<std::uint8_t>{};
  }

  void Stop() {
    End(&vicc_);
    End(&pcscd_);
  }

 private:
  static bool Fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
  }

  static pid_t Spawn(std::vector<std::string> args, char** envp, const std::string& log = "") {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!log.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  static void End(pid_t* pid) {
    if (*pid <= 0) return;
    kill(*pid, SIGTERM);
    // A child that ignores the request is killed after a generous grace.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(*pid, nullptr, WNOHANG) != *pid) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *pid = -1;
  }

  bool WaitCard(bool present, std::string* error) {
    sc::Context context;
    if (context.Establish() != sc::kSuccess) return Fail(error, "no context");
    std::vector<sc::ReaderState> states(1);
    states[0].reader = kReader;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::uint32_t rv = context.GetStatusChange(1000, &states);
      if (rv != sc::kSuccess && rv != sc::kErrTimeout) return Fail(error, "status wait failed");
      if (((states[0].eventState & sc::kStatePresent) != 0) == present) return true;
      states[0].currentState = states[0].eventState & ~sc::kStateChanged;
    }
    return Fail(error, present ? "the card did not arrive; see vicc.log" : "the card did not go");
  }

  pid_t pcscd_ = -1;
  pid_t vicc_ = -1;
};

// The smart-card client library reads its socket's name once, at its first use, and keeps
// it: a test program with this header names the private socket as it starts, before any of
// its tests can reach a smart-card service, whichever of them runs first. Between a reader
// test's start and stop nothing listens there, so a test wanting no service has none.
inline const bool kVirtualCardSocketNamed = !VirtualCardReader::Folder().empty();

}  // namespace pgr::test
