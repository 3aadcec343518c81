// The control's error boxes of errors these tests raise without a container that handles
// them are clicked away for the whole program (the built-in interface's own tests look at
// them with answerers of their own).
#include "support/control_error_boxes.h"
