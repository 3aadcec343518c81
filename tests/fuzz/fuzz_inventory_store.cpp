// Storing an inventory a Host sent: its text is whatever the Host wrote, and its Host name
// and date become file names. What must hold whatever the bytes:
// - storing ends with a result, never a crash or a hang;
// - whatever it writes lies in the inventory folder: the Host's current file directly in
//   it, the history entry in the Host's history folder there, and nothing anywhere else;
// - with a connection the stored document names the connection's address as its Host.
//
// Input: byte 0 bit 0 makes the rest a Host name and a date (split at the first 0 byte)
// put into a minimal inventory, so that most inputs reach the naming; bit 1 stores without
// a connection (the Host named by the inventory itself). Otherwise the rest is the text.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz_check.h"
#include "platform/sys/codepage.h"
#include "products/winnt/guest/shell/inventory_store.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Sandbox() {
  static const fs::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgr-fuzz-inventory-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Sandbox(), ec);
    });
    return fs::path(pattern);
  }();
  return folder;
}

bool Below(const fs::path& path, const fs::path& folder) {
  const fs::path normal = path.lexically_normal();
  const fs::path base = folder.lexically_normal();
  auto a = normal.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++a) {
    if (a == normal.end() || *a != *b) return false;
  }
  return a != normal.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  if (data[0] & 1) {
    const std::size_t split = rest.find('\0');
    const std::string host = rest.substr(0, split);
    const std::string date = split == std::string::npos ? std::string() : rest.substr(split + 1);
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<1>\n\t<2 1=\"" + date + "\" 4=\"" + host +
           "\" 5=\"\" 6=\"\"/>\n</1>\n";
  } else {
    text = rest;
  }
  const bool withConnection = (data[0] & 2) == 0;

  const fs::path source = Sandbox() / "in.xml";
  const fs::path folder = Sandbox() / "inventory";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out << text;
  }
  InventoryConnection connection;
  connection.address = pgr::sys::Utf8ToUtf16String(rest.substr(0, 64));
  connection.entryFile = u"/pb/entry.rzp";
  StoredInventory stored;
  const DWORD result = StoreInventoryFiles(pgr::sys::Utf8ToUtf16String(folder.string()),
                                           withConnection ? &connection : nullptr,
                                           pgr::sys::Utf8ToUtf16String(source.string()), &stored);

  if (result == 0) {
    const fs::path current(pgr::sys::Utf16ToUtf8String(stored.paths.currentFile));
    fs::path history =
        fs::path(pgr::sys::Utf16ToUtf8String(stored.paths.historyFolder)).lexically_normal();
    if (history.filename().empty()) history = history.parent_path();  // the trailing '/'

    const fs::path entry(pgr::sys::Utf16ToUtf8String(stored.paths.historyEntry));
    FUZZ_CHECK(current.lexically_normal().parent_path() == folder.lexically_normal());
    FUZZ_CHECK(history.parent_path() == folder.lexically_normal());
    FUZZ_CHECK(entry.lexically_normal().parent_path() == history);
    FUZZ_CHECK(fs::exists(entry, ec));
    if (withConnection) {
      FUZZ_CHECK(stored.document != nullptr);
      FUZZ_CHECK(fs::exists(current, ec));
      FUZZ_CHECK(stored.hostName == connection.address.substr(0, kInventoryHostNameMax));
    }
  }
  // Nothing beside the source and the inventory folder, and nothing but folders and files
  // inside it.
  for (const fs::directory_entry& e : fs::directory_iterator(Sandbox(), ec)) {
    const std::string name = e.path().filename().string();
    FUZZ_CHECK(name == "in.xml" || name == "inventory");
  }
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    FUZZ_CHECK(!it->is_symlink(ec));
    FUZZ_CHECK(Below(it->path(), folder));
  }
  return 0;
}
