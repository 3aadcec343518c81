#pragma once
// The session object lives in session_object.h; this name stays for its includers.
#include "lib/session/session_object.h"
