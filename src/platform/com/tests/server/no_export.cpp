// A library that is no COM server: it exports none of the server entry points.

extern "C" __attribute__((visibility("default"))) int PgrTestNotAServer() { return 7; }
