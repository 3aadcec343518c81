#pragma once
// Blanks trimmed from text in place.

// Removes blanks and tabs at both ends, in place.
char* Q3HlpTrim(char* text);
