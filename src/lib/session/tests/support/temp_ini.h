#pragma once
// An INI file for a test's settings; the old path comes back when it goes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/base/os_ini.h"

namespace pgr::session_test {

class TempIni {
 public:
  explicit TempIni(const std::string& text) {
    char name[] = "/tmp/pgr_iniXXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
    std::ofstream(path_) << text;
    old_ = OsIniPathA();
    OsIniSetPathA(path_.c_str());
  }
  ~TempIni() {
    OsIniSetPathA(old_.c_str());
    std::remove(path_.c_str());
  }

 private:
  std::string path_;
  std::string old_;
};

}  // namespace pgr::session_test
