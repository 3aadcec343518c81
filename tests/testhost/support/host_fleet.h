#pragma once
// Many test Hosts at once, as a Guest meets them when it runs several connections: each a
// process of its own (the transport is one per process), listening on 127.0.0.1 on a free
// port of its own under a name of its own (NAME1, NAME2, ...), and so with a station address
// of its own (the transcript's "NOTE station address" line says which). A Host holds about
// 10 MiB of its own (its code is shared with the others) and its screen: 640 by 480 unless
// the test asks for another size.
//
//   pgr_testhost::HostFleet fleet;
//   std::string why;
//   ASSERT_TRUE(fleet.Start(32, pgr_testhost::HostFleet::MovingScreen(), &why)) << why;
//   for (std::size_t i = 0; i < fleet.size(); ++i) ConnectTo(controls[i], fleet.port(i));
//   ...  // every Host sends a moving picture until its Guest hangs up
//   EXPECT_TRUE(fleet.FinishAll(20000, &why)) << why;
//
// A script of one's own goes in place of MovingScreen(): it gets the Host's index and gives
// the steps after the script's head (role, listen, name, timeout).

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_process.h"

namespace pgr_testhost {

// The moving picture each Host of a fleet shows.
struct FleetScreen {
  std::string initinfo = "features=0x84004000 ex=0x80001000 ex2=0x80000000";  // no login
  std::string scene = "scrolling";
  int width = 640, height = 480;
  int everyMs = 100;  // a frame every so often, until the Guest hangs up
};

class HostFleet {
 public:
  // The steps of Host `index` (from 0).
  using ScriptFor = std::function<std::string(std::size_t index)>;

  // The Host's side of a remote-control session that needs no login: the opening, the
  // screen once the Guest asks for it, then a picture that keeps moving until the Guest
  // ends the call.
  static ScriptFor MovingScreen(const FleetScreen& o = FleetScreen()) {
    return [o](std::size_t) {
      return "expect dispatch code=1 type=6\n"
             "send dispatch answer=1 version=6\n"
             "expect guestinit type=6\n"
             "expect crypt keyed=1\n"
             "send initinfo " + o.initinfo + "\n"
             "expect rccontrol skip\n"
             "send screen scene=" + o.scene + " width=" + std::to_string(o.width) +
             " height=" + std::to_string(o.height) + "\n"
             "send screenstream every=" + std::to_string(o.everyMs) + "\n"
             "expect hangup\n";
    };
  }

  // Starts `count` Hosts named `prefix`1 to `prefix``count`, each waiting `timeoutMs` for
  // its call and for each Guest record. False with `why` at the first that did not come up
  // (the ones started before it are ended with the fleet).
  bool Start(std::size_t count, const ScriptFor& script, std::string* why, const std::string& prefix = "TESTHOST",
             int timeoutMs = 60000) {
    for (std::size_t i = 0; i < count; ++i) {
      auto host = std::make_unique<HostProcess>();
      std::string first;
      const std::string head = "role host\nlisten tcp 127.0.0.1:0\nname 1 " + prefix + std::to_string(i + 1) +
                               "\nset timeout ms=" + std::to_string(timeoutMs) + "\n";
      if (!host->Start(head + script(i), &first)) {
        *why = "Host " + std::to_string(i + 1) + ": " + first;
        return false;
      }
      hosts_.push_back(std::move(host));
    }
    return true;
  }

  std::size_t size() const { return hosts_.size(); }
  HostProcess& host(std::size_t i) { return *hosts_[i]; }
  WORD port(std::size_t i) const { return hosts_[i]->port(); }

  // Waits until every Host has taken its call (and noted its station address); false with
  // `why` naming those that did not.
  bool WaitAllCalled(int timeoutMs, std::string* why) { return WaitAll("NOTE station address", timeoutMs, why); }
  // Waits until every Host's transcript has a line with `text`.
  bool WaitAll(const std::string& text, int timeoutMs, std::string* why) {
    bool all = true;
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
      if (!hosts_[i]->WaitFor(text, timeoutMs)) {
        *why += "Host " + std::to_string(i + 1) + " has no \"" + text + "\":\n" + hosts_[i]->Transcript();
        all = false;
      }
    }
    return all;
  }

  // The station address each Host noted once its call came ("" for one that noted none).
  std::vector<std::string> StationAddresses() const {
    std::vector<std::string> out;
    const std::string mark = "NOTE station address ";
    for (const auto& host : hosts_) {
      std::string address;
      for (const std::string& line : host->lines())
        if (line.rfind(mark, 0) == 0) address = line.substr(mark.size());
      out.push_back(address);
    }
    return out;
  }
  // Whether every Host noted a station address and no two share one.
  bool StationAddressesDistinct() const {
    const std::vector<std::string> all = StationAddresses();
    const std::set<std::string> distinct(all.begin(), all.end());
    return distinct.size() == all.size() && distinct.count("") == 0;
  }

  // Waits for every Host's end; true when each ran its script to the end (exit 0), else
  // false with `why` holding the transcripts of the others.
  bool FinishAll(int timeoutMs, std::string* why) {
    bool ok = true;
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
      const int rc = hosts_[i]->Finish(timeoutMs);
      if (rc != 0) {
        *why += "Host " + std::to_string(i + 1) + " ended with " + std::to_string(rc) + ":\n" + hosts_[i]->Transcript();
        ok = false;
      }
    }
    return ok;
  }
  std::string Transcripts() const {
    std::string all;
    for (std::size_t i = 0; i < hosts_.size(); ++i)
      all += "Host " + std::to_string(i + 1) + ":\n" + hosts_[i]->Transcript();
    return all;
  }

 private:
  std::vector<std::unique_ptr<HostProcess>> hosts_;
};

}  // namespace pgr_testhost
