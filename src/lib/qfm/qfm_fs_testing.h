#pragma once
// Test seams of the file-system layer.

// Makes the system backend open a peer's relative names by its part-by-part walk, as on
// kernels without openat2, so that tests cover both ways.
void QfmFsTestingWalkWithoutOpenat2(bool on);
