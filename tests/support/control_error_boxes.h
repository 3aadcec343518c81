#pragma once
// For test programs whose tests do not look at the control's error boxes: an error no
// container handled ends in the built-in interface's box (caption "Sabrel", the error
// icon, OK), and a test about something else must neither stall on it nor fail for it.
// Including this header in one source file of the program installs, for the whole run, an
// answerer that clicks those boxes away; any other modal still fails the test that ran it.
// A test that looks at the boxes installs its own answerer, which goes first.

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/msgbox.h"
#include "platform/ui/testing/modal_answerer.h"

namespace pgr::test {

class ControlErrorBoxesEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    answerer_ = std::make_unique<pgr::ui::testing::ModalAnswerer>();
    answerer_->ExpectMessageBox(0, MB_OK | MB_ICONERROR, pgr::ui::testing::ModalAnswerer::EndWith(IDOK),
                                pgr::ui::testing::Times::kAnyNumber);
  }
  void TearDown() override { answerer_.reset(); }

 private:
  std::unique_ptr<pgr::ui::testing::ModalAnswerer> answerer_;
};

inline ::testing::Environment* const kControlErrorBoxes =
    ::testing::AddGlobalTestEnvironment(new ControlErrorBoxesEnvironment);

}  // namespace pgr::test
