// The far station of the file-transfer connection tests: opens its transport on the line
// whose other end the test process holds, serves the file-transfer service's open
// procedure with listeners that send every record back, and answers one command per line:
//
//   qfm_peer --fd N --form datagram|stream --id 2 [--kx] [--grant asked|never] [--send-first]
//   records      -> "records N"  (records the listeners got, all of them)
//   ended        -> "ended N"    (listeners whose connection ended)
//   keyed        -> "keyed N"    (listeners that learned the key their caller's streams use)
//   codes        -> "codes C..." (the ending code of each listener, 0 while it stands)
// With --send-first every listener sends a record as soon as its streams stand, before its
// caller sent any.
// It ends when its input closes: exit 0, or 3 when a semaphore slot was freed twice.

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "lib/base/q3hlp_sem.h"
#include "peer_exit.h"
#include "qfm_comm_test_support.h"
#include "station.h"

int main(int argc, char** argv) {
  pgr_test_line::StationOptions options;
  options.id = 2;
  qfm_comm_test::Grant grant = qfm_comm_test::Grant::kAsAsked;
  bool sendFirst = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--fd") options.fd = std::atoi(value), ++i;
    else if (arg == "--form")
      options.form = std::strcmp(value, "stream") == 0 ? pgr_test_line::TestLineForm::kStream
                                                        : pgr_test_line::TestLineForm::kDatagram,
      ++i;
    else if (arg == "--id") options.id = static_cast<BYTE>(std::atoi(value)), ++i;
    else if (arg == "--kx") options.keyExchange = true;
    else if (arg == "--send-first") sendFirst = true;
    else if (arg == "--grant") grant = std::strcmp(value, "never") == 0 ? qfm_comm_test::Grant::kNever
                                                                       : qfm_comm_test::Grant::kAsAsked,
         ++i;
  }
  pgr_test_line::Station station;
  std::string error;
  if (!station.Open(options, &error)) {
    std::cout << "error " << error << std::endl;
    return 1;
  }
  qfm_comm_test::Service service;
  service.echo = true;
  service.grant = grant;
  service.sendFirst = sendFirst;
  if (!service.Bind()) {
    std::cout << "error the service did not start" << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "records") {
      std::size_t count = 0;
      for (std::size_t i = 0; i < service.Listeners(); ++i) count += service.Listener(i)->Records().size();
      std::cout << "records " << count << std::endl;
    } else if (command == "ended") {
      std::size_t count = 0;
      for (std::size_t i = 0; i < service.Listeners(); ++i) count += service.Listener(i)->Ended() != 0;
      std::cout << "ended " << count << std::endl;
    } else if (command == "codes") {
      std::string codes = "codes";
      for (std::size_t i = 0; i < service.Listeners(); ++i) codes += " " + std::to_string(service.Listener(i)->Ended());
      std::cout << codes << std::endl;
    } else if (command == "keyed") {
      std::size_t count = 0;
      for (std::size_t i = 0; i < service.Listeners(); ++i) {
        const QfmCommObj* comm = service.Listener(i)->comm();
        count += comm && comm->keyHandle.load() >= kQfmKeyFirst;
      }
      std::cout << "keyed " << count << std::endl;
    } else {
      std::cout << "unknown " << command << std::endl;
    }
  }
  service.DropListeners();
  station.Close();
  return Q3HlpSemBadFrees() != 0 ? pgr_test_line::kPeerExitBadSemFrees : 0;
}
