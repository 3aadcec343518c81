#include "products/winnt/guest/shell/inventory_store.h"

#include "lib/kx/kx_files.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_inventory_schema.h"
#include "lib/kx/kx_xml_protected.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

namespace {

std::u16string InventoryText(const KxXmlTagInstance* element, std::int32_t id, std::size_t max) {
  KxString text;
  KxXmlGetText(element, id, text);
  std::u16string out = text.IsEmpty() ? std::u16string() : std::u16string(text.GetWide());
  if (out.size() > max) out.resize(max);
  return out;
}

KxString ToKx(const std::u16string& text) { return KxString(text.c_str()); }

}  // namespace

DWORD StoreInventoryFiles(std::u16string_view inventoryFolder,
                          const InventoryConnection* connection, std::u16string_view sourceFile,
                          StoredInventory* stored) {
  if (!stored) return ERROR_INVALID_PARAMETER;
  *stored = StoredInventory();
  const std::u16string source(sourceFile);
  auto document = std::make_unique<KxXmlSystemInfo>(KxXmlGetInventorySchema());
  if (const DWORD error = document->Load(pgr::sys::Utf16ToUtf8String(source).c_str())) return error;
  const std::int32_t path[] = {kKxInvTagGeneration};
  KxXmlTagInstance* generation = document->SelectPath(path, 1);
  if (!generation) return ERROR_INVALID_DATA;

  const std::u16string date =
      InventoryText(generation, kKxInvGenerationDate, kInventoryDateTextMax);
  const std::u16string dateText = MakeInventoryDateText(date);
  if (date.empty()) KxXmlSetTextCreate(generation, kKxInvGenerationDate, ToKx(dateText));

  if (connection) {
    stored->hostName = connection->address.substr(0, kInventoryHostNameMax);
    KxXmlSetTextCreate(generation, kKxInvGenerationHostId, ToKx(stored->hostName));
    KxXmlSetNumberCreate(generation, kKxInvGenerationMethod, connection->entryFile.empty() ? 0 : 1);
    KxXmlSetTextCreate(generation, kKxInvGenerationPhonebook, ToKx(connection->entryFile));
    KxXmlSetTextCreate(generation, kKxInvGenerationHostPhoneNumber, ToKx(connection->displayName));
    KxXmlSetTextCreate(generation, kKxInvGenerationCommunicationProfile,
                       ToKx(connection->profileName));
    KxXmlSetNumberCreate(generation, kKxInvSyntaxVersion, kInventoryStoredSyntaxVersion);
  } else {
    stored->hostName = InventoryText(generation, kKxInvGenerationHostId, kInventoryHostNameMax);
  }

  stored->safeHostName = MakeSafeHostName(stored->hostName);
  if (!MakeInventoryPaths(inventoryFolder, stored->hostName, dateText, &stored->paths))
    return GetLastError();
  DWORD error = 0;
  if (!CreateDirectoryPath(stored->paths.historyFolder.c_str(), nullptr, &error))
    return error ? error : ERROR_PATH_NOT_FOUND;

  if (connection) {
    const std::string current = pgr::sys::Utf16ToUtf8String(stored->paths.currentFile);
    if (const DWORD saved = document->WriteFile(current.c_str(), kKxXmlValuePlain)) return saved;
    if (!CopyPath(stored->paths.currentFile.c_str(), stored->paths.historyEntry.c_str(),
                  &stored->historyError, false) &&
        stored->historyError == 0) {
      stored->historyError = ERROR_GEN_FAILURE;
    }
    stored->document = std::move(document);
    return 0;
  }
  document.reset();
  DWORD copyError = 0;
  if (!CopyPath(source.c_str(), stored->paths.historyEntry.c_str(), &copyError, false))
    return copyError ? copyError : ERROR_GEN_FAILURE;
  return 0;
}
