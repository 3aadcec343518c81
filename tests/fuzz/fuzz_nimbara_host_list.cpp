// A hosted-service Host-list reply merged by the Hosts pane, whatever the service sent: the
// Hosts' names and their JSON information texts come from the service. What must hold:
// - the merge ends (in bounded turns of the loop), never a crash;
// - after a list (200) the pane holds one item per record, each matching its record;
// - every row of the list shows one of the pane's items;
// - freeing the reply ends the refresh (the busy flag clears) whatever the status.
//
// Input: byte 0 picks the status (200, 304, 401, 403) and, with bit 7, that the rest is a
// Host-list body for the Guest's reader; otherwise the rest is records of four fields (Host
// name, user, Host display name, information text) separated by 0 bytes, UTF-8. Each input
// is merged twice: as it is, then with every second record left out.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "products/winnt/guest/panes/dlg_action_nimbara.h"
#include "products/winnt/guest/shell/nimbara_host_list.h"
#include "products/winnt/guest/web/guest_service.h"
#include "support/nimbara_offscreen_pane.h"

namespace {

struct PaneSetup {
  pgr::test::NimbaraOffscreenPane host{"fuzz_nimbara_host_list"};
  CDlgActionNimbara* pane = host.Pane();
  std::shared_ptr<NimbaraHostListState> state = std::make_shared<NimbaraHostListState>(nullptr);
};

KxString FhlText(const std::string& utf8) {
  KxString out;
  out.SetUtf8(utf8.c_str());
  return out;
}

void Merge(PaneSetup& s, LONG status, const std::vector<std::unique_ptr<CRetrieveHostListItem>>& records) {
  auto* reply = new NimbaraHostListReply(s.state);
  s.state->busy = true;
  reply->httpStatus = status;
  reply->connectInfo.valid = 1;
  for (const auto& r : records) {
    auto copy = std::make_unique<CRetrieveHostListItem>();
    copy->hostName = r->hostName;
    copy->displayName = r->displayName;
    copy->hostDisplayName = r->hostDisplayName;
    copy->info = r->info;
    reply->hosts.push_back(std::move(copy));
  }
  s.pane->TakeReply(reply);
  for (int turns = 0; s.pane->IsMerging() && turns < 100000; ++turns) pgr::ui::PumpMessages();
  FUZZ_CHECK(!s.pane->IsMerging());
  FUZZ_CHECK(!s.state->busy.load());
  CListCtrl& list = s.pane->List();
  for (int row = 0; row < list.GetItemCount(); ++row) {
    const auto* item = reinterpret_cast<const CSessionListItem*>(list.GetItemData(row));
    if (item == nullptr) continue;  // the notice row
    bool known = false;
    for (const CSessionListItem* i : s.pane->Items()) known = known || i == item;
    FUZZ_CHECK(known);
  }
  if (status != 200) return;
  FUZZ_CHECK(s.pane->Items().size() == records.size());
  for (const CSessionListItem* item : s.pane->Items()) {
    bool found = false;
    for (const auto& r : records)
      found = found || item->Matches(r->hostName, r->displayName, NimbaraShownName(*r));
    FUZZ_CHECK(found);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static PaneSetup setup;
  if (size == 0) return 0;
  static constexpr LONG kStatuses[] = {200, 304, 401, 403};
  const LONG status = kStatuses[data[0] & 3];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::unique_ptr<CRetrieveHostListItem>> records;
  if (data[0] & 0x80) {
    std::int32_t code = 0;
    for (const auto& [index, host] : ParseHostList(pgr::sys::Utf8ToUtf16String(rest), &code)) {
      (void)index;
      auto r = std::make_unique<CRetrieveHostListItem>();
      r->hostName = KxString(host.host_name.c_str());
      r->displayName = KxString(host.display_name.c_str());
      r->hostDisplayName = KxString(host.host_display_name.c_str());
      r->info = KxString(host.info.c_str());
      records.push_back(std::move(r));
    }
  } else {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
      if (i == rest.size() || rest[i] == '\0') {
        fields.push_back(rest.substr(start, i - start));
        start = i + 1;
      }
    }
    for (std::size_t i = 0; i + 3 < fields.size() + 3 && i < fields.size(); i += 4) {
      auto r = std::make_unique<CRetrieveHostListItem>();
      r->hostName = FhlText(fields[i]);
      if (i + 1 < fields.size()) r->displayName = FhlText(fields[i + 1]);
      if (i + 2 < fields.size()) r->hostDisplayName = FhlText(fields[i + 2]);
      if (i + 3 < fields.size()) r->info = FhlText(fields[i + 3]);
      records.push_back(std::move(r));
    }
  }
  Merge(setup, status, records);
  std::vector<std::unique_ptr<CRetrieveHostListItem>> fewer;
  for (std::size_t i = 0; i < records.size(); i += 2) fewer.push_back(std::move(records[i]));
  Merge(setup, 200, fewer);
  return 0;
}
