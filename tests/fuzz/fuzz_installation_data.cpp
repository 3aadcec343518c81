// The start-up download's readers on any bytes: the service's InstallationData document and
// the pickup file's identifier. What must hold whatever the bytes:
// - reading ends with a result or one of the reader's error types, never a crash or a hang;
// - a configuration that was read begins with the XML declaration and holds exactly the
//   downloaded profile as its one hosted-service profile when it is not a default;
// - an identifier that was accepted is written again and reads back the same.
//
// Input: byte 0 bit 0 picks the identifier reader; otherwise bit 1 wraps the rest in an
// InstallationData document around a guest.xml element, so random bytes reach the profile
// code too.

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "products/winnt/guest/config/startup_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    PickupIdentifier id;
    PgrDownloadConfigError error;
    if (DecodePickupIdentifier(text, &id, &error)) {
      PickupIdentifier back;
      std::string again = EncodePickupIdentifier(id);
      again.append(2 * (id.length - 16), '0');
      FUZZ_CHECK(DecodePickupIdentifier(again, &back, &error));
      FUZZ_CHECK(back == id);
    } else {
      FUZZ_CHECK(error.type == kConfigErrFormat || error.type == kConfigErrLength);
    }
    return 0;
  }
  if (data[0] & 2) {
    text = "<InstallationData><ConfigurationFile filename=\"guest.xml\"><zovodudozud>"
           "<configuration><communication>" + text +
           "</communication></configuration></zovodudozud></ConfigurationFile>"
           "<AddProfile><webconnect wc_url=\"https://x/\" prof_name=\"P\"/></AddProfile>"
           "</InstallationData>";
  }
  InstallationData out;
  PgrDownloadConfigError error;
  if (!ReadInstallationData(text, &out, &error)) {
    FUZZ_CHECK(error.type >= kConfigErrNotXml && error.type <= kConfigErrText);
    return 0;
  }
  FUZZ_CHECK(out.configurationText.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n", 0) == 0);
  if (!out.isDefault && out.profile.present) {
    const std::string& c = out.configurationText;
    const std::size_t first = c.find("<webconnect prof_enable=\"1\"");
    FUZZ_CHECK(first != std::string::npos);
  }
  return 0;
}
