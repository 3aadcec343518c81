#pragma once
// What the network pane asks of the directory: the domains of the forest, the groups that
// hold computers and the computers of a domain. The program asks the directory service
// (lib/kx/kx_directory_search); tests put a directory of their own in place, since a test
// directory server cannot evaluate every matching rule a domain controller knows.
//
// Every call may take as long as the directory takes; failures give empty lists.

#include <string>
#include <vector>

#include "lib/kx/kx_directory_search.h"

class INetworkDirectory {
 public:
  virtual ~INetworkDirectory() = default;
  virtual std::vector<std::u16string> ListDomains() = 0;
  virtual std::vector<DirectoryGroup> ListComputerGroups(const std::u16string& domain) = 0;
  // Members (also nested) of the group with the distinguished name `groupDn`, or every
  // computer when it is empty; only those that logged on within `days` days when above 0.
  virtual std::vector<DirectoryComputer> ListComputers(const std::u16string& domain,
                                                       const std::u16string& groupDn, INT days) = 0;
};

// The directory service itself.
INetworkDirectory* SystemNetworkDirectory();
