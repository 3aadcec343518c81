// What the hosted-service pane's merge of a Host-list reply costs, offscreen: a first reply
// of 10,000 Hosts into an empty pane, then the same list with 1 % of its Hosts replaced
// (100 gone, 100 new), then an unchanged list again. Each figure is the wall time from the
// reply's arrival to the end of the merge's last turn, the loop's turns included.
//
//   pgr_guest_bench [--hosts N] [--rounds R]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "products/winnt/guest/panes/dlg_action_nimbara.h"
#include "products/winnt/guest/shell/nimbara_host_list.h"
#include "support/nimbara_offscreen_pane.h"

namespace {

NimbaraHostListReply* BenchReply(const std::shared_ptr<NimbaraHostListState>& state, int hosts,
                                 int firstNew) {
  auto* reply = new NimbaraHostListReply(state);
  state->busy = true;
  reply->httpStatus = 200;
  reply->connectInfo.valid = 1;
  for (int i = 0; i < hosts; ++i) {
    const int id = i < firstNew ? i : i + hosts;  // the tail replaced by Hosts never seen
    auto r = std::make_unique<CRetrieveHostListItem>();
    const std::string name = "host-" + std::to_string(id);
    r->hostName.SetUtf8(name.c_str());
    r->displayName.SetUtf8(("user" + std::to_string(id % 97)).c_str());
    r->info.SetUtf8(R"({"dev-type":"laptop","os-fam":"WNT","os-name":"Windows 11"})");
    reply->hosts.push_back(std::move(r));
  }
  return reply;
}

double MergeSeconds(CDlgActionNimbara* pane, NimbaraHostListReply* reply) {
  const auto start = std::chrono::steady_clock::now();
  pane->TakeReply(reply);
  while (pane->IsMerging()) pgr::ui::PumpMessages();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int hosts = 10000;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--hosts") == 0) hosts = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  pgr::test::NimbaraOffscreenPane host("pgr_guest_bench");
  CDlgActionNimbara* pane = host.Pane();
  auto state = std::make_shared<NimbaraHostListState>(nullptr);
  const int changed = hosts / 100;
  for (int round = 0; round < rounds; ++round) {
    pane->LogOff(-1, false);  // an empty pane, logged on again
    host.LogOn();
    const double first = MergeSeconds(pane, BenchReply(state, hosts, hosts));
    const double onePercent = MergeSeconds(pane, BenchReply(state, hosts, hosts - changed));
    const double unchanged = MergeSeconds(pane, BenchReply(state, hosts, hosts - changed));
    std::printf(
        "round %d: %d Hosts first %.3f s, %d changed %.3f s, unchanged %.3f s "
        "(1 %% changed / first = %.2f)\n",
        round + 1, hosts, first, changed, onePercent, unchanged, onePercent / first);
  }
  return 0;
}
