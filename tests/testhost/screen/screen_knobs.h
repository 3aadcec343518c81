#pragma once
// The test Host's knobs for the error paths of bitmap mode: each one changes a few blocks of
// the framebuffer and sends them in records of which some are spoiled on purpose (cut, a
// length past the record, codes the Guest does not know, bad geometry, cache references
// to nothing, corrupt packed bytes, deflated buffers in bitmap mode, the Host's end record
// in the middle of a frame). The Guest must then show every block the knob did not spoil
// exactly as the encoder promises; the spoiled ones the knob lists, and a refresh restores
// them.
//
// The encoder goes on describing the Guest as the rules say it must be afterwards: what a
// spoiled record carries after the damage is encoded and then taken back (Save/Restore),
// so a Guest that took any of it anyway shows wrong pixels later. Commands the Guest must
// still use (skipped commands, references to nothing, corrupt blocks) are followed, in the
// same record, by good blocks.
//
//   kind        what the records carry (code= picks a variant)
//   truncate    a whole block cut at each of its first bytes, its last bytes and some
//               between, a record per cut
//   length      a whole block whose length goes past the record, a good block behind it
//   code100     a code-100 block in a chain without enhanced mode 2, a good block behind it
//   zero        a zero byte in command position in the middle of a record
//   unknown     code= (12, 26, 34, above 100) in the middle of a record
//   skipped     code= 8, 9 or 11 with a body: the Guest passes over it, so nothing is spoiled
//   beyond      a whole block at a column (code=0) or row (code=1) outside the grid
//   header      a screen header with zero width (code=0) or two colour bits (code=1), then
//               the blocks: nothing is decoded until a good header (all spoiled)
//   level       compress level 4, then the blocks (all spoiled until a restart)
//   early       a rectangle before any screen header (no encoder needed)
//   cache       a reference to an entry that is not there (code=0) or to a column outside
//               the grid (code=1), a good block behind it
//   packed      a whole block with its packed bytes corrupted (code=0) or cut short with
//               its length agreeing (code=1), a good block behind it
//   palette     a palette whose packed bytes are cut short: the palette stays
//   pointer     a pointer shape whose packed bytes are corrupt
//   deflate     deflated drawing buffers (garbage, above 5900 bytes) while the screen is in
//               bitmap mode (code=0), or after switching to drawing commands and back
//               (code=2), with a good stream split across two records
//   end         the Host's end record in the middle of a frame
//
// Throws std::invalid_argument for a kind the chain cannot serve (no cache for `cache`, a
// chain with enhanced mode 2 for `code100`, more than 8 colour bits for `palette`).

#include <cstdint>
#include <string>
#include <vector>

#include "screen/bitmap_encoder.h"
#include "screen/framebuffer.h"

namespace pgr_testhost::screen {

struct KnobPlan {
  std::vector<Bytes> records;  // whole records, as sent
  std::vector<int> spoiled;    // blocks the Guest may show wrongly until a refresh
  std::string what;            // for the transcript
  bool endsSession = false;    // the Guest must end the session
  bool needsRestart = false;   // only a new screen header restores the screen
};

// The changed blocks: a few spread over the grid, each filled with a colour and the
// knob's number in text (so that they pack well in every chain).
std::vector<int> PaintKnobBlocks(Framebuffer& fb, const BlockGeometry& g, int serial);

// Builds the knob's records; maxRecord bounds each one (the Guest's receive size).
KnobPlan MakeKnob(const std::string& kind, unsigned code, BitmapEncoder* encoder, Framebuffer* fb,
                  int serial, std::size_t maxRecord);

// The rectangle before any header: a raw 23 command of a small block.
Bytes EarlyRectangle();

}  // namespace pgr_testhost::screen
