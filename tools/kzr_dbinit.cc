// Creates the configuration database of the device root $KZR_ROOT, adding the tables it lacks
// from the root's defaults (used by tools/mkroot).
#include <cstdio>

#include "kzr_db.h"
#include "kzr_root.h"

int main() {
  if (kzr_root_dir().empty()) {
    fprintf(stderr, "kzr_dbinit: KZR_ROOT is not set\n");
    return 2;
  }
  int rc = kzr_db_open();
  kzr_db_close_sqlite();
  return rc == 0 ? 0 : 1;
}
