#pragma once
// Tests of the program against a fleet of test Hosts: the fleet ends with each test, and its
// Hosts' transcripts are shown when the test failed.

#include <cstddef>
#include <string>

#include "guest_connect_fixture.h"
#include "host_fleet.h"
#include "platform/ui/afx_listtree.h"

namespace guest_connect {

class GuestFleetTest : public GuestConnectTest {
 protected:
  void TearDown() override {
    std::string why;
    fleet_.FinishAll(HasFailure() ? 3000 : 20000, &why);
    if (HasFailure()) ADD_FAILURE() << fleet_.Transcripts();
    GuestConnectTest::TearDown();
  }

  // The remote-control window of connection `index` shows, with its control.
  bool Shown(std::size_t index) const {
    CFrmRemoteControl* window = RemoteFrame(index);
    return window != nullptr && window->IsWindowVisible() && window->GetControl() != nullptr;
  }

  // The picture of a pane list's row.
  static int RowImageOf(CListCtrl& list, int row) {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    list.GetItem(&item);
    return item.iImage;
  }

  pgr_testhost::HostFleet fleet_;
};

}  // namespace guest_connect
