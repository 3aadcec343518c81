// Writes the recorded-session files of the replay benchmark: every replay scene in every
// replay chain, deterministically (fixed seed, no clock), as <scene>-<chain>.rcrec in the
// folder given. A lossless chain whose Guest screen differs from the framebuffer at a
// scene's end is an encoder fault: the program then fails and writes nothing for it.
//
//   pgr_rcrec_generate OUTDIR [--size WxH] [--frames N] [--scene NAME] [--chain NAME]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "screen/session_recorder.h"

using namespace pgr_testhost::screen;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [--size WxH] [--frames N] [--scene NAME] [--chain NAME]\n",
                 argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  int width = 1920;
  int height = 1080;
  int frames = 0;
  std::string onlyScene;
  std::string onlyChain;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size")) {
      if (std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2) return 2;
    } else if (!std::strcmp(argv[i], "--frames")) {
      frames = std::atoi(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--scene")) {
      onlyScene = argv[i + 1];
    } else if (!std::strcmp(argv[i], "--chain")) {
      onlyChain = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  constexpr std::uint64_t kSeed = 20261217;
  int failures = 0;
  for (const char* scene : {"typing", "scrolling", "window", "photo"}) {
    if (!onlyScene.empty() && onlyScene != scene) continue;
    for (const ReplayChain& chain : ReplayChains(width, height)) {
      if (!onlyChain.empty() && onlyChain != chain.name) continue;
      const RecordResult r = RecordScene(scene, chain.settings, kSeed, frames);
      const bool lossy = chain.settings.jpegLevel != 0;
      if (!lossy && !r.exactAtEnd) {
        std::fprintf(stderr, "%s-%s: the Guest's screen would differ from the framebuffer\n",
                     scene, chain.name.c_str());
        ++failures;
        continue;
      }
      const Bytes bytes = WriteRcrec(r.file);
      const std::string path = out + "/" + scene + "-" + chain.name + ".rcrec";
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      if (!file) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        ++failures;
        continue;
      }
      std::printf("%s: %u frames, %zu bytes, %u full, %u jpeg, %u references, %u screen deltas, "
                  "%u cache deltas\n",
                  path.c_str(), r.frames, bytes.size(), r.stats.full, r.stats.jpeg,
                  r.stats.references, r.stats.screenDeltas, r.stats.cacheDeltas);
    }
  }
  return failures ? 1 : 0;
}
