// The guest settings reader on any text: the file may come from the start-up download, so
// its text is whatever a server sends. What must hold whatever the bytes:
// - reading ends with a result and a tree or none, never a crash or a hang;
// - a tree that was read is written again in name form and reads back the same;
// - the accessors answer on whatever tree was read (missing elements included).
//
// Input: byte 0 bit 0 makes the rest a list of fragment numbers (so random bytes still
// build elements, attributes and values of the schema); the rest is the text.
//
// Secrets are not bound to the user here: that would read and make the user's key file,
// which a fuzz run must not touch; their text passes the same reader either way.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_fragments.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_xml_protected.h"
#include "lib/kx/tests/kx_xml_test_support.h"

namespace {

const char* const kFragments[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n",
    "<?xml version=\"1.0\" encoding=\"UTF-8 (ALL)\" ?>\n",
    "<!doctype KovraGuest 1 [0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF] \"x\" !>\n",
    "<zovodudozud>", "</zovodudozud>", "<configuration>", "</configuration>", "<addresslists>",
    "</addresslists>", "<addresslist addrlist_name=\"My list\">", "</addresslist>",
    "<address addr_name=\"10.0.0.1\" addr_type=\"addrtype_ip\"/>", "<communication>",
    "</communication>", "<udp prof_name=\"U\">", "</udp>", "<brlist brlist_ref=\"My list\"/>",
    "<tcp prof_name=\"T\" recvport=\"-7\"/>", "<webconnect wc_pwd=\"0100000100000000AABBCCDDEEFF0011\">",
    "</webconnect>", "<connect def_sess=\"def_sess_chat\" reconn_auto=\"99\"/>",
    "<security enc_none=\"0\"/>", "<names/>", "<manager>", "</manager>", "<inventory>",
    "<inv_sum invsum_osname=\"3\"/>", "</inventory>", "<skin skin_proxy_auth_password=\"p\"/>",
    "<2>", "</2>", "<7>", "<8(udp) 21(prof_name)=\"x\">", "=\"", "\"", "'", "&#9;", "&#x1;",
    "_x0001_", "&amp;", "<", ">", "/>", " ", "\n", "\r\n", "<!--", "-->", "ENCRYPTED:DPAPI2:"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text = (data[0] & 1)
                               ? ExpandFragments(kFragments, data + 1, size - 1)
                               : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  KxXmlConfigKovraGuest doc;
  doc.SetUserBoundSecrets(false);
  const DWORD result = doc.LoadText(text.c_str());
  (void)result;

  // The accessors on whatever was read.
  doc.GetDefaultSessionType();
  doc.GetMinimized();
  doc.GetAdGroup();
  doc.GetSessionRecordingAllowActions();
  for (std::uint32_t i = 0; i < doc.GetProfileCount(); ++i) {
    KxXmlTagInstance* profile = doc.GetProfileAt(i);
    FUZZ_CHECK(profile != nullptr);
    KxList<KxString*> addresses;
    KxGuestGetBroadcastAddresses(&doc, profile, &addresses);
    KxPtrListRemoveAll(addresses);
  }

  KxXmlTagInstance* root = doc.GetRootElement();
  if (!root) return 0;
  doc.UseNames();
  std::vector<char> buffer(1 << 16);
  std::size_t length = 0;
  DWORD written = doc.WriteText(buffer.data(), buffer.size(), &length, kKxXmlValueRecord);
  if (written == 0x10001 && length > buffer.size()) {
    buffer.resize(length + 16);
    written = doc.WriteText(buffer.data(), buffer.size(), &length, kKxXmlValueRecord);
  }
  if (written != 0) return 0;  // a value that cannot be written fails the write: fine
  KxXmlConfigKovraGuest back;
  back.SetUserBoundSecrets(false);
  back.LoadText(buffer.data());
  FUZZ_CHECK(kx_xml_test::CompareTrees(root, &doc, back.GetRootElement(), &back).empty());
  return 0;
}
