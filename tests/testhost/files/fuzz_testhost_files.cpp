// The file-transfer role's knob reader on any text. What must hold: a refused text leaves
// the knobs as they were; knobs that were read write out as JSON that reads back to the
// same knobs.

#include <cstdint>
#include <string>

#include "files_knobs.h"
#include "../../fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pgr_testhost::files;
  const std::string text(reinterpret_cast<const char*>(data), size);
  FilesKnobs knobs;
  const std::string before = FilesKnobsJson(knobs);
  std::string error;
  if (!FilesParseKnobs(text, &knobs, nullptr, &error)) {
    FUZZ_CHECK(FilesKnobsJson(knobs) == before);
    return 0;
  }
  const std::string written = FilesKnobsJson(knobs);
  FilesKnobs again;
  FUZZ_CHECK(FilesParseKnobs(written, &again, nullptr, &error));
  FUZZ_CHECK(FilesKnobsJson(again) == written);
  return 0;
}
