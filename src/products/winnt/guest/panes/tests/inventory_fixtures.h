/*
 * Supplies three inventories as XML text and a loader that turns such text into a document under
 * the inventory schema. Tests that need a document call the loader, while those of the details
 * pane write the text to a file and let the pane read it. The tests spell out labels, sizes, row
 * order and chart buckets that follow from these attributes, so a changed value here has to be
 * followed there.
 */
#pragma once
// Inventory documents for the panes' tests, grown from the test Host's inventory fixture
// (tests/testhost/files: Generation, Summary and one drive under Components > Storage >
// Drives): a Windows workstation with drives, applications and hot fixes, a macOS Host
// and an Android device, each as the Host's inventory writes it (names, not numbers).

#include <memory>
#include <string>

#include "lib/kx/kx_inventory_schema.h"

namespace inventory_fixtures {

// The applications are listed with Zeta before Alpha so that sorting shows, and Zeta has no build
// so that an empty cell shows. Drive sizes are in MB and memory is in KB, so the same 9999 appears
// as "9999 MB" for drive C: and as "9999 KB" for the available memory.
inline const char kWindowsInventory[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<System_Information>\r\n"
    "  <Generation Generation_Date=\"2026-12-29 12:00:00\" Generation_Method=\"SI_GENERATE\""
    " Generation_Host_ID=\"testhost\" SyntaxVersion=\"1\"/>\r\n"
    "  <Summary Summary_Computer_Name=\"TESTHOST\" Summary_Computer_Description=\"test Host\""
    " Summary_OS_Name=\"Windows 10 Pro\" Summary_OS_Type=\"NT-based Windows\""
    " Summary_OS_Version=\"10.0\" Summary_OS_Build=\"19045\" Summary_OS_Service_Pack=\"none\""
    " Summary_System_Model=\"Desk 7\" Summary_Processor_Speed=\"2400\""
    " Summary_Memory_Physical_Total=\"8388608\" Summary_Memory_Physical_Available=\"9999\"/>\r\n"
    "  <Components>\r\n"
    "    <Storage>\r\n"
    "      <Drives>\r\n"
    "        <Drive Name=\"C:\" SubType=\"3\" Label=\"System\" Size=\"512000\" Available=\"9999\"/>\r\n"
    "        <Drive Name=\"E:\" SubType=\"5\"/>\r\n"
    "      </Drives>\r\n"
    "    </Storage>\r\n"
    "  </Components>\r\n"
    "  <Software>\r\n"
    "    <Os_Environment OS_Version=\"2560\" OS_Product_Type=\"1\"/>\r\n"
    "    <Installed_Applications>\r\n"
    "      <Installed_Application Application_Name=\"Zeta Viewer\" Application_Version=\"2.1\""
    " Application_Publisher=\"Zeta Works\"/>\r\n"
    "      <Installed_Application Application_Name=\"Alpha Office\" Application_Version=\"16.0\""
    " Application_Build=\"1042\" Application_Publisher=\"Alpha Ltd\"/>\r\n"
    "    </Installed_Applications>\r\n"
    "    <Installed_Hot_Fixes>\r\n"
    "      <Installed_Hot_Fix Hot_Fix_Name=\"KB5001\" Hot_Fix_Description=\"Security Update\"/>\r\n"
    "    </Installed_Hot_Fixes>\r\n"
    "  </Software>\r\n"
    "</System_Information>\r\n";

// There is no Software element, so a details pane that had the applications selected has nothing
// of that kind to return to.
inline const char kMacInventory[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<System_Information>\r\n"
    "  <Generation Generation_Date=\"2026-12-28 09:30:00\" Generation_Host_ID=\"studio-mac\"/>\r\n"
    "  <Summary Summary_Computer_Name=\"STUDIO\" Summary_OS_Name=\"macOS\""
    " Summary_OS_Type=\"OS_X-based\" Summary_OS_Version=\"14.2\""
    " Summary_System_Model=\"Mac mini\" Summary_Memory_Physical_Total=\"200000000\"/>\r\n"
    "  <Components>\r\n"
    "    <Storage>\r\n"
    "      <Drives>\r\n"
    "        <Drive Name=\"/\" SubType=\"3\" Size=\"10000000\"/>\r\n"
    "      </Drives>\r\n"
    "    </Storage>\r\n"
    "  </Components>\r\n"
    "</System_Information>\r\n";

// Generation is present but carries neither a Host ID nor a date, which leaves the details pane to
// name the root by its file.
inline const char kAndroidInventory[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<System_Information>\r\n"
    "  <Generation Generation_Date=\"\" Generation_Host_ID=\"\"/>\r\n"
    "  <Summary Summary_Computer_Name=\"PHONE-12\" Summary_OS_Name=\"Android\""
    " Summary_OS_Type=\"Mobile OS\" Summary_OS_Version=\"13\""
    " Summary_Memory_Physical_Total=\"3000000\"/>\r\n"
    "</System_Information>\r\n";

// The document loaded from `text`; null when it does not load.
inline std::unique_ptr<KxXmlSystemInfo> LoadInventory(const char* text) {
  // The document is tied to the inventory schema when it is made, before any text is parsed.
  auto document = std::make_unique<KxXmlSystemInfo>(KxXmlGetInventorySchema());
  // LoadText reports success as 0. On any other result the partly read document is destroyed here
  // and the caller gets null, so tests check the pointer before they use it.
  if (document->LoadText(text) != 0) return nullptr;
  return document;
}

}  // namespace inventory_fixtures
