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

#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#include "lib/base/q3hlp_sem.h"
#include "peer_exit.h"
#include "qfm_far_station.h"
#include "qfm_comm_test_support.h"
#include "station.h"

int main(int argc, char** argv) {
  pgr_test_line::StationOptions options;
  options.id = 2;
  qfm_comm_test::Grant grant = qfm_comm_test::Grant::kAsAsked;
  bool sendFirst = false;
  qfm_far_station::ReadLineOptions(argc, argv, &options, [&](const std::string& arg, const char* value) {
    if (arg == "--send-first") sendFirst = true;
    if (arg != "--grant") return false;
    grant = std::strcmp(value, "never") == 0 ? qfm_comm_test::Grant::kNever : qfm_comm_test::Grant::kAsAsked;
    return true;
  });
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
  auto count = [&](const std::function<bool(qfm_comm_test::End&)>& counted) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < service.Listeners(); ++i) n += counted(*service.Listener(i));
    return std::to_string(n);
  };
  qfm_far_station::AnswerCommands({
      {"records",
       [&] {
         std::size_t n = 0;
         for (std::size_t i = 0; i < service.Listeners(); ++i) n += service.Listener(i)->Records().size();
         return "records " + std::to_string(n);
       }},
      {"ended", [&] { return "ended " + count([](qfm_comm_test::End& e) { return e.Ended() != 0; }); }},
      {"codes",
       [&] {
         std::string codes = "codes";
         for (std::size_t i = 0; i < service.Listeners(); ++i)
           codes += " " + std::to_string(service.Listener(i)->Ended());
         return codes;
       }},
      {"keyed",
       [&] {
         return "keyed " + count([](qfm_comm_test::End& e) {
                  const QfmCommObj* comm = e.comm();
                  return comm && comm->keyHandle.load() >= kQfmKeyFirst;
                });
       }},
  });
  service.DropListeners();
  station.Close();
  return Q3HlpSemBadFrees() != 0 ? pgr_test_line::kPeerExitBadSemFrees : 0;
}
