#pragma once
// The C run-time's random sequence (per thread), whose values are 15 bits wide.

void SeedRandomFromTime();
int Random15Bits();
int Random4Bits();
