// The clipboard store against the local clipboard, through the window layer's table of
// Windows formats and MIME types.

#include "lib/remotecontrol/clipboard/clipboard_store.h"
#include "platform/ui/clipboard_mime.h"

// A null store or a failed read gives false, and a failed read leaves the store as it was. Formats
// outside the accepted list are skipped without a trace, so true can still mean that nothing was
// added.
bool KxClipboardReader::Collect(KxClipboardStore* store) {
  if (store == nullptr) return false;
  std::vector<pgr::ui::ClipboardItem> items;
  if (!pgr::ui::ReadClipboardItems(&items)) return false;
  for (pgr::ui::ClipboardItem& item : items) {
    // A key carries a number or a name, not both: a named item gets number 0, so keys for one
    // registered format compare equal whatever number each machine gave it.
    KxClipboardKey key{static_cast<WORD>(item.name.empty() ? item.format : 0), item.name};
    if (KxClipboardFormatAccepted(key)) store->Add(std::move(key), std::move(item.bytes));
  }
  return true;
}

bool KxClipboardWriter::Put(const KxClipboardStore& store, std::vector<std::string>* dropped) {
  std::vector<pgr::ui::ClipboardItem> items;
  for (const KxClipboardEntry& e : store.Entries()) {
    if (KxClipboardFormatAcceptedForPut(e.key)) {
      items.push_back({e.key.number, e.key.name, e.data});
    } else if (dropped != nullptr) {
      // A standard format has no name to report, so its number is written out: a SYLK entry shows
      // up as "4".
      dropped->push_back(e.key.Named() ? e.key.name : std::to_string(e.key.number));
    }
  }
  return pgr::ui::WriteClipboardItems(items, dropped);
}
