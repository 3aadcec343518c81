// The far station of the session tests: a second process with its own transport and key
// exchange, in which a listening session answers the test's session. Driven over its
// standard input, one command a line, one answer a line:
//   listen <wanted>      a session listens (wanted encryption for its streams); answers
//                        "session" once a call came in, else "failed ..."
//   precv                the next record on the packet layer, "precv <hex>"
//   psend <hex>          one record on the packet layer, "psend <code>"
//   khandle <remote>     this station's handle of the key the far station asked for
//   streams              stacks the streams on the call and echoes every byte that arrives
//                        on them; "streams <code>"
//   status               "status <session status> <notes of the handler, comma-separated>"
//   close                "closed <status>"
//   quit
// Options: --fd <line end>, --min <weakest encryption choice>, --form stream|datagram,
// --kx 0|1 (whether this station answers key exchanges; 1 by default); or a real TCP line
// in place of --fd: --real tcp --own-port P (listens for the line), or --real tcp
// --call-line --peer-addr A --peer-port P.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "lib/qel/qel_config.h"
#include "lib/session/session_object.h"
#include "session_line.h"
#include "test_app.h"
#include "station.h"

namespace {

using pgr::session_test::LineSession;
using pgr::session_test::RecordingSessionHandler;
using pgr::session_test::Hex;

void Answer(const std::string& line) {
  std::cout << line << std::endl;
}

std::vector<BYTE> Bytes(const std::string& hex) {
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  pgr_test_line::StationOptions options;
  options.id = 2;
  options.keyExchange = true;
  options.form = pgr_test_line::TestLineForm::kStream;
  int minimum = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--call-line") {
      options.callLine = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (arg == "--real" && std::string(argv[i + 1]) == "tcp") options.real = pgr_test_line::RealLine::kTcp;
    if (arg == "--own-port") options.ownPort = static_cast<WORD>(std::atoi(argv[i + 1]));
    if (arg == "--peer-addr") options.peerAddress = argv[i + 1];
    if (arg == "--peer-port") options.peerPort = static_cast<WORD>(std::atoi(argv[i + 1]));
    if (arg == "--fd") options.fd = std::atoi(argv[i + 1]);
    if (arg == "--min") minimum = std::atoi(argv[i + 1]);
    if (arg == "--kx") options.keyExchange = std::atoi(argv[i + 1]) != 0;
    if (arg == "--form" && std::string(argv[i + 1]) == "datagram") options.form = pgr_test_line::TestLineForm::kDatagram;
    ++i;
  }
  if (options.fd < 0 && options.real == pgr_test_line::RealLine::kNone) {
    Answer("error no --fd");
    return 2;
  }
  pgr_test_line::Station station;
  std::string error;
  if (!station.Open(options, &error)) {
    Answer("error " + error);
    return 1;
  }
  if (minimum >= 0) QelSetMinAlgChoice(static_cast<BYTE>(minimum));
  pgr::session_test::TestApp app;
  app.StartLoop();
  RecordingSessionHandler handler;
  handler.SetReceiving(false);
  LineSession* session = nullptr;
  Answer("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "listen") {
      unsigned wanted = 0;
      in >> wanted;
      session = new LineSession(nullptr, &handler);
      session->SetWantedEncryption(wanted);
      session->SetSessionType(6);
      if (session->AllocSendBuffers(16000) != 0 || session->AllocReceiveBuffer(42000) != 0 ||
          session->Listen() != 0) {
        Answer("failed set-up");
        continue;
      }
      if (!session->WaitOpenDone(30000) || session->GetStatus() != kx_session_status::kOpen) {
        Answer("failed status " + std::to_string(session->GetStatus()));
        continue;
      }
      Answer("session");
    } else if (!session) {
      if (command == "quit") break;
      Answer("error no session");
    } else if (command == "precv") {
      handler.TakeRecords();
      if (session->Receive(nullptr, 0) != 0) {
        Answer("precv failed");
      } else if (!handler.WaitRecords(1, 10000)) {
        Answer("precv timeout");
      } else {
        Answer("precv " + Hex(handler.Records().front()));
      }
    } else if (command == "psend") {
      std::string hex;
      in >> hex;
      const std::vector<BYTE> bytes = Bytes(hex);
      QtlDcb* block = nullptr;
      BYTE* buffer = session->GetBuffer(&block, static_cast<WORD>(bytes.size()), 0);
      if (!buffer) {
        Answer("psend nobuffer");
        continue;
      }
      std::copy(bytes.begin(), bytes.end(), buffer);
      Answer("psend " + std::to_string(session->Send(buffer, static_cast<WORD>(bytes.size()), block, true, false)));
    } else if (command == "khandle") {
      unsigned long remote = 0;
      in >> remote;
      Answer("khandle " + std::to_string(station.LocalHandleFor(static_cast<DWORD>(remote))));
    } else if (command == "streams") {
      session->SetReceiveMode(1);
      session->SetSendMode(1);
      session->SetupStreams(false);
      if (session->GetActiveRecv() == session->GetCallHandle()) {
        Answer("streams " + std::to_string(session->GetLastStreamError()));
        continue;
      }
      handler.TakeRecords();
      handler.SetReceiving(true);
      handler.StartEcho(session);
      Answer(session->Receive(nullptr, 0) == 0 ? "streams 0" : "streams receive");
    } else if (command == "status") {
      std::string notes;
      for (const std::string& n : handler.Notes()) notes += (notes.empty() ? "" : ",") + n;
      Answer("status " + std::to_string(session->GetStatus()) + " " + std::to_string(handler.Received().size()) +
             " " + notes);
    } else if (command == "close") {
      session->Close(true);
      Answer("closed " + std::to_string(session->GetStatus()));
    } else if (command == "quit") {
      break;
    } else {
      Answer("error unknown command " + command);
    }
  }
  handler.StopEcho();
  delete session;
  app.StopLoop();
  station.Close();
  return 0;
}
