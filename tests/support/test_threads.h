#pragma once
// The named threads of this process, as a test sees them: counts by name prefix, the nice
// value of one, and a wait for a count to settle after threads announce their end.

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_wait.h"

namespace pgr::test {

// Calls `visit(id, name)` for each thread of this process until it returns true.
template <class Visit>
void VisitThreads(Visit visit) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (visit(entry->d_name, name)) break;
  }
  closedir(tasks);
}

inline int ThreadCount(const char* prefix) {
  int count = 0;
  VisitThreads([&](const char*, const std::string& name) {
    if (name.starts_with(prefix)) ++count;
    return false;
  });
  return count;
}

// The nice value of the first thread whose name starts with `prefix`, or -100.
inline int NiceOf(const char* prefix) {
  int nice = -100;
  VisitThreads([&](const char* id, const std::string& name) {
    if (!name.starts_with(prefix)) return false;
    errno = 0;
    nice = getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(id)));
    return true;
  });
  return nice;
}

// Threads announce their end before they return, so the count settles a moment later.
inline bool ThreadCountSettlesAt(const char* prefix, int expected) {
  return WaitUntil([&] { return ThreadCount(prefix) == expected; });
}

}  // namespace pgr::test
