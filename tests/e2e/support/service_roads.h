#pragma once
// What the tests of the roads to a Host through a gateway or the hosted service share: the
// line a road takes, the service's base path and a proxy lookup that finds none.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "lib/lines/http_request.h"

namespace pgr::e2e {

// The line to the gateway: TCP, or the HTTP tunnel.
struct Way {
  const char* name;
  bool http;
};

inline void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }
inline std::string WayName(const ::testing::TestParamInfo<Way>& i) { return i.param.name; }

inline const std::string kServiceBase = "/svc/";
// The ticket the hosted service hands out for the test Host.
inline constexpr char kWebconnectTicket[] = "7c41d2e0-93ab-4c5e-8f17-2b6d90a3e4c8";

// The lines' proxy lookup while a test runs: no proxy, whatever the machine says.
inline ProxyChoice NoProxy(const char*, const char*) { return {}; }

}  // namespace pgr::e2e
