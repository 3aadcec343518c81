// OpenSSL frees its global state from an exit handler. Threads of ours may still be
// ending while the process exits (a detached worker, a close thread told to stop), and a
// thread that ends frees its own OpenSSL state as it goes: with the global state freed
// under it, that is a double free or a crash at exit. The process's end releases all of
// it anyway, so OpenSSL is told to leave its state alone at exit. The first initialisation
// decides, which is why this runs when the library is loaded, before any code of ours
// calls OpenSSL.

#include <openssl/crypto.h>

namespace {

[[gnu::constructor]] void KeepOpenSslStateUntilTheProcessEnds() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace
