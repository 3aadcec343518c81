#pragma once
// Host commands that may come at any time of a bitmap-mode session, put between the
// frames of a scene or in the middle of one: the unpacker reset (19), which restarts work
// state B on both sides, and the graphics-mode switch (25), to drawing commands and back or
// to a mode of its own. The screen the Guest must show is unchanged by them.

#include <cstdint>
#include <vector>

#include "screen/bitmap_encoder.h"
#include "screen/framebuffer.h"
#include "screen/scenes.h"

namespace pgr_testhost::screen {

struct Interjection {
  std::uint8_t code = 19;  // 19 or 25
  bool inside = false;     // in the middle of each frame's blocks; else before each frame
  int mode = -1;           // 25: this mode alone; -1: drawing commands (2), then bitmap (1)
};

// Draws up to `frames` further frames of the scene (from *frame + 1) and encodes them with
// the interjection; each group of commands goes in records of its own. *frame becomes the
// last frame drawn. Throws std::invalid_argument for another code.
std::vector<std::vector<Bytes>> FramesWithInterjection(BitmapEncoder& encoder, Framebuffer& fb, Scene& scene,
                                                       int* frame, int frames, const Interjection& what);

}  // namespace pgr_testhost::screen
