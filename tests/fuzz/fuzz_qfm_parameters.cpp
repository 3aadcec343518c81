// The parameter text of a peer's run-program request, taken apart into the program's
// arguments: no argument is longer than the text, and joining the arguments again gives a
// text that takes apart into the same ones.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "lib/qfm/qfm_process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> arguments = QfmSplitParameters(text);
  FUZZ_CHECK(arguments.size() <= size / 2 + 1);
  std::size_t total = 0;
  for (const std::string& a : arguments) total += a.size();
  FUZZ_CHECK(total <= size);
  FUZZ_CHECK(QfmSplitParameters(QfmJoinParameters(arguments)) == arguments);
  return 0;
}
