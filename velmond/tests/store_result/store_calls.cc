// Compiled by the build's own check, never linked. Every kind of store with its result read must
// compile; the same file with KZR_DROPPED (one of the calls below) as a statement of its own, its
// result dropped, must be refused.
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_db.h"

int store_everything(const kzr_settings_table* t, const void* record) {
#ifdef KZR_DROPPED
  KZR_DROPPED;
#endif
  if (kzr_system_write_file("/tmp/x", "1") != 0 || kzr_system_replace_file("/tmp/x", "1", 1) != 0 ||
      kzr_settings_save(t, record, -1) != 0 ||
      kzr_db_update_value("t", "c", "v", KZR_DB_TYPE_STRING) != 0 ||
      kzr_oem_system_call("true") != 0)
    return -1;
  return 0;
}
