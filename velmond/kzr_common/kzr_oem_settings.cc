#include "kzr_common/kzr_oem_settings.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "kzr_common/kzr_oem_log.h"

namespace {

// Open; sealed while a replacement runs; sealed until the reboot once one replaced the settings.
enum seal_state { SEAL_OPEN, SEAL_REPLACING, SEAL_REPLACED };

// Commits hold it shared across their check and write; the seal takes it whole, so it falls
// between commits, never inside one.
std::shared_mutex& seal_lock = *new std::shared_mutex;
std::atomic<int> seal{SEAL_OPEN};
std::atomic<bool (*)(const char*)> seal_files{nullptr};
// The thread replacing the settings: its own commits are the replacement.
thread_local bool replacing = false;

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
  kzr_settings_commit commit(nullptr);
  if (!commit.ok()) return -1;
  bound_desc b;
  // The database library only reads the fields when it stores them.
  bind(t, const_cast<void*>(record), &b);
  int rc = kzr_db_update_db_from_struct(&b.desc, id);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot store %s column %d\n", t->table, id);
  return rc;
}

int kzr_settings_put_value(const char* table, const char* column, const void* value,
                           kzr_db_value_type type) {
  kzr_settings_commit commit(nullptr);
  if (!commit.ok()) return -1;
  return kzr_db_update_value(table, column, value, type);
}

kzr_settings_commit::kzr_settings_commit(const char* path) : lock_(seal_lock), ok_(true) {
  if (seal.load() == SEAL_OPEN || replacing) return;
  bool (*files)(const char*) = seal_files.load();
  if (path && !(files && files(path))) return;
  ok_ = false;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s not stored: the settings await the reboot\n",
              path ? path : "setting");
}

void kzr_settings_seal(bool (*files)(const char* path)) {
  std::unique_lock<std::shared_mutex> whole(seal_lock);
  seal_files.store(files);
  int open = SEAL_OPEN;
  seal.compare_exchange_strong(open, SEAL_REPLACING);
  replacing = true;
}

void kzr_settings_seal_end(bool replaced) {
  std::unique_lock<std::shared_mutex> whole(seal_lock);
  replacing = false;
  if (replaced) {
    seal.store(SEAL_REPLACED);
    return;
  }
  int was = SEAL_REPLACING;
  seal.compare_exchange_strong(was, SEAL_OPEN);
}

bool kzr_settings_sealed() { return seal.load() != SEAL_OPEN; }
