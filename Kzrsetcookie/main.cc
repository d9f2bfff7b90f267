#include <cstdio>

#include "Kzrsetcookie.h"
#include "kzr_root.h"

int main(int argc, char** argv) {
#ifdef KZR_HOST
  // On a PC the flash partition must be a device root's emulated one, never the machine's own.
  if (kzr_root_dir().empty()) {
    fprintf(stderr, "Kzrsetcookie: set KZR_ROOT to a device root (see tools/mknand)\n");
    return 2;
  }
#endif
  return kzr_setcookie_main(argc, argv);
}
