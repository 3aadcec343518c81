#include "lib/base/q3hlp_post_handler.h"

#include <gtest/gtest.h>

namespace {

TEST(PostHandler, StoresTheCompletionRoutine) {
  struct Block {
    void (*postRoutine)(Block*) = nullptr;
  } block;
  auto routine = [](Block*) {};
  Q3HlpSetPostHandler(&block, +routine);
  EXPECT_EQ(block.postRoutine, +routine);
  Q3HlpSetPostHandler(static_cast<Block*>(nullptr), +routine);  // no block: nothing happens
}

}  // namespace
