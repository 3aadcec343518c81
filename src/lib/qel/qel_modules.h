#pragma once
// What the engine's start-up calls once, before the module table runs: fills the table
// with this library's start and stop routines and lends the base services and the
// transport what they borrow from the key exchange (random bytes, the configuration
// record, the installation secret's hash and share store).

void QelRegisterModules();
