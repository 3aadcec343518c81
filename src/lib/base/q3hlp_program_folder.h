#pragma once
// Bare file names placed in the program's folder.

// A bare file name (no folder separator, no drive colon) in a 260-byte buffer gets the
// program's folder in front of it, when the result fits. Returns the buffer.
char* Q3HlpPathInProgramFolder(char* name);
