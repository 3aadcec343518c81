// The owner of the test programs' precompiled header compiles this file alone.
