// The activation manifest reader on any text. What must hold whatever the bytes:
// - it reads a manifest or refuses with a reason that says the line, and nothing read;
// - what it reads the writer writes, and reading that gives the same manifest and
//   writing it again the same text.
//
// Input: byte 0 bit 0 wraps the rest in a manifest's root element, and bit 1 in a <file>
// inside it, so random bytes reach the element readers; bit 2 makes the rest a list of
// fragment numbers (elements, attributes, class ids, models, entities).

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "fuzz_fragments.h"
#include "platform/com/manifest.h"

namespace {

// clang-format off
const char* const kFragments[] = {
    "<comClass ", "clsid=\"{5E6A1C10-2B7D-4C11-9A01-3C55107E4201}\" ",
    "clsid=\"{5E6A1C10-2B7D-4C11-9A01-3C55107E4202}\" ", "progid=\"A.b\" ", "progid=\"a.B\" ",
    "threadingModel=\"both\" ", "threadingModel=\"Neutral\" ", "/>", ">", "</comClass>",
    "<file name=\"", "\">", "</file>", "<typelib tlbid=\"x\"/>", "&amp;", "&lt;", "&#x1F600;",
    "&#1;", "<!-- c -->", "<![CDATA[x]]>",
    "<x:file xmlns:x=\"urn:schemas-microsoft-com:asm.v1\" ", "xmlns=\"urn:other\" ", "\"", "/",
    "..", " "};
// clang-format on

bool Same(const pgr::com::ActivationManifest& a, const pgr::com::ActivationManifest& b) {
  if (a.files.size() != b.files.size()) return false;
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    if (a.files[i].name != b.files[i].name ||
        a.files[i].classes.size() != b.files[i].classes.size()) {
      return false;
    }
    for (std::size_t k = 0; k < a.files[i].classes.size(); ++k) {
      const auto& x = a.files[i].classes[k];
      const auto& y = b.files[i].classes[k];
      if (!IsEqualGUID(x.clsid, y.clsid) || x.progId != y.progId ||
          x.threadingModel != y.threadingModel) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text = (data[0] & 4) ? ExpandFragments(kFragments, data + 1, size - 1)
                                   : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 2) text = "<file name=\"a.so\">" + text + "</file>";
  if (data[0] & 1) {
    text = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">" + text +
           "</assembly>";
  }
  pgr::com::ActivationManifest manifest;
  std::string error;
  if (!pgr::com::ReadActivationManifest(text, &manifest, &error)) {
    FUZZ_CHECK(manifest.files.empty());
    FUZZ_CHECK(error.rfind("line ", 0) == 0);
    return 0;
  }
  FUZZ_CHECK(error.empty());
  std::string written;
  FUZZ_CHECK(pgr::com::WriteActivationManifest(manifest, &written, &error));
  pgr::com::ActivationManifest back;
  FUZZ_CHECK(pgr::com::ReadActivationManifest(written, &back, &error));
  FUZZ_CHECK(Same(manifest, back));
  std::string again;
  FUZZ_CHECK(pgr::com::WriteActivationManifest(back, &again, &error));
  FUZZ_CHECK(again == written);
  return 0;
}
