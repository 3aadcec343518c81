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
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "lib/base/q3hlp_sem.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_session.h"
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
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--fd") {
      options.fd = std::atoi(value);
      ++i;
    } else if (arg == "--form") {
      options.form = std::strcmp(value, "stream") == 0 ? pgr_test_line::TestLineForm::kStream
                                                        : pgr_test_line::TestLineForm::kDatagram;
      ++i;
    } else if (arg == "--id") {
      options.id = static_cast<BYTE>(std::atoi(value));
      ++i;
    } else if (arg == "--rights") {
      rights = true;
    } else if (arg == "--kx") {
      options.keyExchange = true;
    }
  }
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
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "peers") {
      std::cout << "peers " << g_up.load() << " " << g_down.load() << std::endl;
    } else if (command == "rights") {
      std::cout << "rights " << g_rights.load() << std::endl;
    } else if (command == "sessions") {
      std::cout << "sessions " << FTServingSessionCount() << std::endl;
    } else if (command == "keyed") {
      int keyed = 0;
      QfmSessionListLock();
      for (QfmTransferSession* s = QfmSessionListFirst(); s != nullptr; s = s->next)
        keyed += s->serving && s->comm != nullptr && s->comm->cryptStreams &&
                 s->comm->keyHandle.load() >= kQfmKeyFirst;
      QfmSessionListUnlock();
      std::cout << "keyed " << keyed << std::endl;
    } else {
      std::cout << "unknown " << command << std::endl;
    }
  }
  QfmShutdown();
  station.Close();
  return Q3HlpSemBadFrees() != 0 ? pgr_test_line::kPeerExitBadSemFrees : 0;
}
