#include "kzr_common/kzr_oem_settings.h"

#include <atomic>
#include <vector>

#include "kzr_common/kzr_oem_log.h"

namespace {

std::atomic<bool> sealed{false};

// The database library's descriptor over one record: the declaration's rows with the record's
// member addresses, ended by the empty row.
struct bound_desc {
  std::vector<kzr_db_column_desc> columns;
  kzr_db_table_desc desc;
};

void bind(const kzr_settings_table* t, void* record, bound_desc* out) {
  auto* base = static_cast<char*>(record);
  for (const auto& c : t->columns)
    out->columns.push_back({base + c.offset, c.name, c.type, c.size, c.id});
  out->columns.push_back({});
  out->desc = {t->table, out->columns.data()};
}

}  // namespace

int kzr_settings_load(const kzr_settings_table* t, void* record, int32_t id) {
  bound_desc b;
  bind(t, record, &b);
  int rc = kzr_db_reload_value(&b.desc, id);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot read %s column %d\n", t->table, id);
  return rc;
}

int kzr_settings_save(const kzr_settings_table* t, const void* record, int32_t id) {
  if (kzr_settings_sealed()) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s not stored: the settings await the reboot\n", t->table);
    return -1;
  }
  bound_desc b;
  // The database library only reads the fields when it stores them.
  bind(t, const_cast<void*>(record), &b);
  int rc = kzr_db_update_db_from_struct(&b.desc, id);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot store %s column %d\n", t->table, id);
  return rc;
}

void kzr_settings_seal() { sealed.store(true); }

bool kzr_settings_sealed() { return sealed.load(); }
