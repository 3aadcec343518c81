#pragma once
// What the session driver keeps between remote-management JSON operations: the values one
// operation leaves for a later one (the event-log backup's file names), and what it knows
// of each request still waiting for its reply. Standard library only, so that the driver's
// header stays light.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Request building runs on the control's thread and reply reading on the session's, so
// every access takes the map's lock.
class RmKeptValueMap {
 public:
  // The empty text when absent (an empty entry is left under the name).
  std::u16string Get(const std::string& name);
  void Set(const std::string& name, std::u16string value);
  void Clear();

 private:
  std::mutex lock_;
  std::map<std::u16string, std::u16string> values_;
};

// One request in flight, from its sending to its reply.
struct RmRequestRecord {
  std::int32_t key = 0;  // snapinId * 10000 + opId, as sent
  // The Guest file the container named for a registry export (after its extension rule);
  // a reply may write only into this one.
  std::optional<std::u16string> exportFile;
};

// What the container may do through the face.
struct RmRequestRights {
  // Guest files (event-log backups to the Guest, registry imports from and exports to a
  // file): only a desktop container.
  bool guestFiles = true;
  // Passwords may travel: an encrypting key is in force, or the login senders' clear-
  // credentials rule allows them.
  bool credentials = true;
};
