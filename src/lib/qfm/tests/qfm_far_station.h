#pragma once
// What the far stations of the file-transfer tests share: the line options every one of
// them takes, and the loop that answers the test process one command a line.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "station.h"

namespace qfm_far_station {

// Reads --fd N, --form datagram|stream, --id N and --kx into `options`; any other argument
// goes to `other` with the one after it, which answers whether it took that value too.
inline void ReadLineOptions(int argc, char** argv, pgr_test_line::StationOptions* options,
                            const std::function<bool(const std::string&, const char*)>& other) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--fd") {
      options->fd = std::atoi(value);
      ++i;
    } else if (arg == "--form") {
      options->form = std::strcmp(value, "stream") == 0 ? pgr_test_line::TestLineForm::kStream
                                                         : pgr_test_line::TestLineForm::kDatagram;
      ++i;
    } else if (arg == "--id") {
      options->id = static_cast<BYTE>(std::atoi(value));
      ++i;
    } else if (arg == "--kx") {
      options->keyExchange = true;
    } else if (other(arg, value)) {
      ++i;
    }
  }
}

// Answers each command line with what its handler gives ("unknown X" for others) until the
// input closes.
inline void AnswerCommands(const std::map<std::string, std::function<std::string()>>& commands) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    const auto found = commands.find(command);
    std::cout << (found != commands.end() ? found->second() : "unknown " + command) << std::endl;
  }
}

}  // namespace qfm_far_station
