// The far station of the serving-session tests: opens its transport on the line whose
// other end the test process holds, starts the file transfer engine there (its service
// answers the test's callers), and answers one command per line:
//
//   qfm_service_peer --fd N --form datagram|stream --id 2 [--rights] [--kx]
//   peers     -> "peers U D"    (peer-up and peer-down messages the application got)
//   rights    -> "rights N"     (rights questions the application got)
//   sessions  -> "sessions N"   (serving sessions alive)
//   keyed     -> "keyed N"      (serving sessions whose connection runs under the key
//                                their caller asked for)
// With --rights the application answers rights questions (file bits 0x100, the file box);
// without, it has no rights routine. --kx starts the station's key exchange, so that callers
// can get keys for their connections. It shuts the engine down when its input closes: exit
// 0, or 3 when a semaphore slot was freed twice.

#include <atomic>
#include <iostream>
#include <string>

#include "lib/base/q3hlp_sem.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_far_station.h"
#include "peer_exit.h"
#include "station.h"

namespace {

std::atomic<int> g_up{0}, g_down{0}, g_rights{0};

std::uint32_t PeerApplication(QfmUserMessage* message) {
  if (message->number == kQfmMsgPeerState) (QfmMessageU32(*message, 20) != 0 ? g_up : g_down)++;
  if (message->number == kQfmMsgRights) {
    ++g_rights;
    QfmMessagePutU32(*message, 20, 0x100);
    QfmMessagePutU32(*message, 24, 0x1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pgr_test_line::StationOptions options;
  options.id = 2;
  bool rights = false;
  qfm_far_station::ReadLineOptions(argc, argv, &options, [&](const std::string& arg, const char*) {
    if (arg == "--rights") rights = true;
    return false;
  });
  pgr_test_line::Station station;
  std::string error;
  if (!station.Open(options, &error)) {
    std::cout << "error " << error << std::endl;
    return 1;
  }
  QfmInitBlock block{};
  block.version = kQfmInitVersion;
  block.userProc = QfmRegisterUserProc(&PeerApplication);
  block.eventMask = kQfmMaskTransferStatus | (rights ? kQfmMaskRights : 0);
  if (QfmInit(&block) != 0 || !QfmGetEngineState().serviceRegistered) {
    std::cout << "error the engine did not start" << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  qfm_far_station::AnswerCommands({
      {"peers", [] { return "peers " + std::to_string(g_up.load()) + " " + std::to_string(g_down.load()); }},
      {"rights", [] { return "rights " + std::to_string(g_rights.load()); }},
      {"sessions", [] { return "sessions " + std::to_string(FTServingSessionCount()); }},
      {"keyed",
       [] {
         int keyed = 0;
         QfmSessionListLock();
         for (QfmTransferSession* s = QfmSessionListFirst(); s != nullptr; s = s->next)
           keyed += s->serving && s->comm != nullptr && s->comm->cryptStreams &&
                    s->comm->keyHandle.load() >= kQfmKeyFirst;
         QfmSessionListUnlock();
         return "keyed " + std::to_string(keyed);
       }},
  });
  QfmShutdown();
  station.Close();
  return Q3HlpSemBadFrees() != 0 ? pgr_test_line::kPeerExitBadSemFrees : 0;
}
