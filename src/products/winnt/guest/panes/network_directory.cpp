/*
 * Forwards the pane's three directory queries unchanged to the search functions of
 * kx_directory_search, through one object without state that every caller shares.
 */
#include "products/winnt/guest/panes/network_directory.h"

namespace {

class SystemDirectory : public INetworkDirectory {
 public:
  std::vector<std::u16string> ListDomains() override { return SearchDirectoryDomains(); }
  std::vector<DirectoryGroup> ListComputerGroups(const std::u16string& domain) override {
    return SearchDirectoryGroups(domain);
  }
  std::vector<DirectoryComputer> ListComputers(const std::u16string& domain,
                                               const std::u16string& groupDn, INT days) override {
    return SearchDirectoryComputers(domain, groupDn, days);
  }
};

}  // namespace

INetworkDirectory* SystemNetworkDirectory() {
  // Built on the first call and kept until the program ends, so callers borrow the pointer and
  // must not delete it.
  static SystemDirectory directory;
  return &directory;
}
