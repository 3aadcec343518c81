#pragma once
// A scripted Guest's way from the call to the answer of a password login, for the tests of
// what follows the login.

#include <gtest/gtest.h>

#include <string>

#include "host_process.h"
#include "host_records.h"
#include "lib/qel/qel_config.h"
#include "scripted_guest.h"

namespace pgr_testhost {

// Calls the Host, opens the session, reads the init info and logs in with `password`;
// the init info's mask.
inline Mask LogInWithPassword(HostProcess& host, ScriptedGuest& guest, const std::string& password) {
  GuestLine line;
  line.port = host.port();
  line.hostAddress = host.address();
  std::string error;
  EXPECT_TRUE(guest.Connect(line, "TESTHOST", &error)) << error;
  EXPECT_TRUE(guest.OpenSession(1, kQelAlgHigh, &error)) << error;
  InitInfo info;
  EXPECT_TRUE(guest.ReadInitInfo(&info, &error)) << error;
  PasswordLogin login;
  login.password = password;
  EXPECT_EQ(guest.Send(WriteCheckPw(login, info.mask, true)), 0);
  Bytes answer;
  EXPECT_EQ(guest.Receive(&answer), 0);
  return info.mask;
}

}  // namespace pgr_testhost
