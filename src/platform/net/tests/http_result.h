// What one request brought back, in the form both HTTP interfaces' tests check it.
#pragma once

#include <string>
#include <vector>

#include "platform/sys/types.h"

namespace pgr::net_test {

struct HttpResult {
  BOOL sent = FALSE;
  DWORD sendError = 0;
  DWORD status = 0;
  std::vector<std::string> rawLines;
  std::string body;
  DWORD bodyError = 0;  // error of the data calls, 0 when the body ended cleanly
};

}  // namespace pgr::net_test
