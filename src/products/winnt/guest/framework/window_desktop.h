#pragma once
// The desktop the engine's base services ask for monitors, work areas, the topmost band,
// other instances' windows and the clipboard, answered by the window layer. The program
// installs it once at start; until then those services see no desktop at all.

class KxDesktop;

// The window layer's desktop (one for the process).
KxDesktop& GuestWindowDesktop();
// Makes it the services' desktop; returns the one it replaces.
KxDesktop* InstallGuestWindowDesktop();
