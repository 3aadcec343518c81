// Prepares a test home for the Guest program's link tests, as an operator's earlier
// settings would have left it: TCP profiles in the user's guest.xml that reach test Hosts
// on this machine, and the default connection properties with the Hosts' password stored,
// so that a link naming only an address and a profile logs on without a dialog.
//
//   pgr_guest_link_setup PASSWORD NAME PORT [NAME PORT]...
// The user's folders are those of the environment (HOME, XDG_*). Prints "set up" when done.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/kx/kx_string.h"
#include "platform/sys/codepage.h"
#include "platform/sys/folders.h"

namespace {

constexpr std::int32_t kSetupHideWhenMinimized = 119;

int Fail(const std::string& what) {
  std::fprintf(stderr, "pgr_guest_link_setup: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    return Fail("usage: pgr_guest_link_setup PASSWORD NAME PORT [NAME PORT]...");
  }
  KxXmlConfigKovraGuest config;
  const std::string path = KxGuestConfigPath();
  if (path.empty()) return Fail("no configuration folder");
  const DWORD loaded = KxGuestConfigLoad(config, path.c_str(), nullptr);
  if (loaded != 0 && loaded != 4) return Fail("guest.xml does not load");
  for (int i = 2; i + 1 < argc; i += 2) {
    KxXmlTagInstance* tcp = KxGuestAddProfile(&config, KxString(argv[i], true), kKxGuestTagTcp);
    if (tcp == nullptr) return Fail(std::string("no profile ") + argv[i]);
    KxXmlSetNumberCreate(tcp, kKxGuestProfileEnable, 1);
    KxXmlSetNumberCreate(tcp, kKxGuestUseDefaultPorts, 0);
    KxXmlSetNumberCreate(tcp, kKxGuestSendPort, std::atoi(argv[i + 1]));
  }
  // A started-with-target program then opens minimised rather than into the notification
  // area, which a test's display may not have.
  const std::int32_t general[2] = {kKxGuestTagConfiguration, kKxGuestTagGeneral};
  KxXmlTagInstance* element = KxXmlConfigEnsurePath(&config, general, 2);
  if (element == nullptr) return Fail("no general settings");
  KxXmlSetNumberCreate(element, kSetupHideWhenMinimized, 0);
  std::string error;
  if (KxGuestConfigSave(config, path.c_str(), &error) != 0) return Fail("guest.xml: " + error);

  const auto data = pgr::sys::ProductFolder(pgr::sys::Folder::Data);
  if (data.empty()) return Fail("no data folder");
  const std::string defaults = (data / "ConPropDefault.xml").string();
  PhonebookEntry entry;
  entry.Load(defaults.c_str(), nullptr, false);
  const std::u16string password = pgr::sys::Utf8ToUtf16String(argv[1]);
  KxPasswordString secret(password.c_str());
  if (!entry.SetLogin(KxString(), secret, KxString(), false) || !entry.Save(defaults.c_str(), false)) {
    return Fail("the default connection properties were not saved");
  }
  std::printf("set up\n");
  return 0;
}
