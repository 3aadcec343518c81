#pragma once
// The transfer engine's serving half in the test Host's process: InitQfm and QfmInit with a
// start block of version 256, the role's application routine, the event mask of actions,
// rights, errors, transfer status and file-box rights (2|4|16|32|64) and kind byte 0 (no
// product folder, no shared working block). The engine adds its service name to the
// process's transport and serves every caller; its file work goes through the process's
// backend, the role's volume.

#include <string>

namespace pgr_testhost::files {

class FilesApp;

// False with `error` when QfmInit refuses the block.
bool FilesStartEngine(FilesApp* app, std::string* error);
// Ends every serving session and the engine's threads; the routine answers nobody after.
void FilesStopEngine();

}  // namespace pgr_testhost::files
