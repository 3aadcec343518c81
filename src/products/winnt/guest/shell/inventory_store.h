#pragma once
// Storing a collected inventory: the Host's current file and a new history entry (paths in
// inventory_names.h). The tree that lists them is the main frame's; this is the file side.

#include <memory>
#include <string>
#include <string_view>

#include "lib/kx/kx_xml_doctypes.h"
#include "platform/sys/types.h"
#include "products/winnt/guest/shell/inventory_names.h"

// The "SyntaxVersion" an inventory stored from a connection is given.
inline constexpr std::int32_t kInventoryStoredSyntaxVersion = 2003077;

// What storing takes of the connection the inventory came from.
struct InventoryConnection {
  std::u16string address;      // the Host name
  std::u16string displayName;  // "Generation_Host_Phone_Number"
  std::u16string profileName;  // "Generation_Communication_Profile"
  std::u16string entryFile;    // "Generation_Phonebook"; "Generation_Method" 1 with one
};

struct StoredInventory {
  std::u16string hostName;
  std::u16string safeHostName;
  InventoryPaths paths;
  // With a connection: the document as stored (for the Host's tree record).
  std::unique_ptr<KxXmlSystemInfo> document;
  // With a connection: 0, or the error of copying the saved file into the history (the
  // current file is stored all the same).
  DWORD historyError = 0;
};

// With a connection: loads the source, dates it (its "Generation_Date", else now, which is
// then stored), writes the connection's "Generation" attributes, makes the history folder,
// saves the document as the Host's current file and copies that into the history. Without
// one (a Host's history started again from its current file): the Host is the source's
// "Generation_Host_ID" and the source is copied into the history as it is.
//
// 0, or the error that stopped it: the load's, ERROR_INVALID_DATA for an inventory without
// its "Generation" element, the path's (a Host without a name, names too long), the
// history folder's, the save's (0x10002 and the like) or the copy's (without a
// connection). Nothing is written before the history folder exists.
DWORD StoreInventoryFiles(std::u16string_view inventoryFolder,
                          const InventoryConnection* connection, std::u16string_view sourceFile,
                          StoredInventory* stored);
