#pragma once
// The completion routine of a command block.

// Stores `routine` as the command block's completion routine (run when the block
// completes). Any command block type with a `postRoutine` member of the routine's type.
template <typename Block, typename Routine>
void Q3HlpSetPostHandler(Block* block, Routine routine) {
  if (block) block->postRoutine = routine;
}
