#pragma once
// For tests about what reaches the control's chain, not about the built-in login windows:
// while it lives, every built-in login or PIN dialog a request opens is answered with
// Cancel, as a user who closes it would, and the error boxes of errors no container
// handled (an answerer in force takes the place of the program's own) are clicked away.

#include <gtest/gtest.h>

#include "platform/ui/testing/modal_answerer.h"

namespace pgr::control_test {

class CancelLoginDialogs {
 public:
  CancelLoginDialogs() {
    answerer_.ExpectMessageBox(0, MB_OK | MB_ICONERROR, pgr::ui::testing::ModalAnswerer::EndWith(IDOK),
                               pgr::ui::testing::Times::kAnyNumber);
    for (const UINT id : {225u, 228u, 231u, 234u, 237u, 243u, 256u, 257u, 258u, 259u, 260u}) {
      answerer_.ExpectDialog(id, pgr::ui::testing::ModalAnswerer::EndWith(IDCANCEL),
                             pgr::ui::testing::Times::kAnyNumber);
    }
  }

 private:
  pgr::ui::testing::ModalAnswerer answerer_;
};

}  // namespace pgr::control_test
