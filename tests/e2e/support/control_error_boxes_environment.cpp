// The end-to-end tests' controls raise the engine's errors; no container of theirs handles
// them, so each ends in the built-in interface's box, which is clicked away: without an
// answer its modal loop would never end.
#include "support/control_error_boxes.h"
