#pragma once
// The test secrets and the test Host's script lines that many end-to-end tests share: one
// definition, so that the tests agree on them and a unity build of the program has each
// once.

#include <string>

namespace pgr::e2e {

// The secrets the Host's scripts check (`secret @pw` and the like) and the Guest answers.
inline constexpr char kTestPassword[] = "Sesame-0pen!";
inline constexpr char kGuestIdUpper[] = "GUEST-7731X";
inline constexpr char kCode[] = "48213377";
inline constexpr char kPasscode[] = "90817263";
inline constexpr char kPin[] = "739154";
inline constexpr char kNewPassword[] = "N3w-Secret";

// Init infos: remote control that needs no login, and one that asks for the password.
inline const std::string kNoLogin = "features=0x80004000 ex=0x80001000 ex2=0x80000000";
inline const std::string kPasswordHost = "features=0x80004800 ex=0x80001000 ex2=0x80000000";

// The Host ends the session (its end record); its script then ends, which hangs the call
// up if the Guest has not.
inline const std::string kHostEnds = "act wait ms=300\nsend end\nact wait ms=1000\n";
// The line goes without a word.
inline const std::string kDrop = "act wait ms=300\nact drop\n";

// The Host's side of one call: the dispatch in mode 6, the Guest's init, the keyed call, an
// init info that offers remote control and needs no login, or asks for the password, then
// how the call ends.
inline std::string HostCallScript(const std::string& end, bool login = false) {
  return "expect dispatch code=1 type=6\n"
         "send dispatch answer=1 version=6\n"
         "expect guestinit name=GUEST type=6\n"
         "expect crypt keyed=1\n"
         "send initinfo " +
         (login ? kPasswordHost + "\nexpect checkpw password=@pw\nsend pwanswer result=0\n"
                : kNoLogin + "\n") +
         end;
}

}  // namespace pgr::e2e
