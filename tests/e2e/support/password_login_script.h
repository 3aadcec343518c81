#pragma once
// The opening of a test Host's script that logs a control in with a password: the Host
// named `name` sends `initinfo` (which must ask for the password login), checks the
// password and accepts it. What follows is the test's.

#include <string>

namespace pgr::e2e {

inline std::string PasswordLoginScript(const std::string& name, const std::string& password,
                                       const std::string& initinfo) {
  return "role host\nlisten tcp 127.0.0.1:0\nname 1 " + name + "\nsecret @pw " + password +
         "\nset timeout ms=60000\n"
         "expect dispatch code=1 type=6\n"
         "send dispatch answer=1 version=6\n"
         "expect guestinit type=6\n"
         "expect crypt keyed=1\n"
         "send initinfo " +
         initinfo +
         "\n"
         "expect checkpw password=@pw\n"
         "send pwanswer result=0\n";
}

}  // namespace pgr::e2e
