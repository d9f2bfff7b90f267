// A module's settings table declared once: the table's name and, for each column, its id, name,
// type and the member of the module's settings record that holds it. Loads and stores name the
// column by id, so no call site repeats a table or column name, and a test can check every
// declaration against the table's default file (resources/db/<table>.tbl).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "kzr_db.h"

struct kzr_settings_column {
  int32_t id;  // unique within the table; several ids may not share a column
  const char* name;
  kzr_db_value_type type;
  size_t offset;  // of the member in the record
  uint32_t size;  // bytes of the member; text sizes count the NUL
};

struct kzr_settings_table {
  const char* table;
  std::span<const kzr_settings_column> columns;
};

// A settings table with the check its setters hold a whole record to: what a row taken from
// elsewhere (a restored database) must pass before the daemon reads it. ok gets a record of
// record_size bytes, zeroed, then filled from the row's columns.
struct kzr_settings_rule {
  const kzr_settings_table* table;
  size_t record_size;
  bool (*ok)(const void* record);
};

// The rule of a table whose record is `record_type`, checked by `check(const record_type&)`.
#define KZR_SETTINGS_RULE(table, record_type, check)                                     \
  kzr_settings_rule {                                                                    \
    &(table), sizeof(record_type),                                                       \
        [](const void* r) -> bool { return check(*static_cast<const record_type*>(r)); } \
  }

// A column of `record_type` stored in `member`: KZR_SETTING(USIM_CFG_AUTO_UNLOCK_PIN,
// "AutoUnlockPIN", KZR_DB_TYPE_BOOL, kzr_usim_config, auto_pinunlock).
#define KZR_SETTING(id, name, type, record_type, member)                          \
  kzr_settings_column {                                                           \
    (id), (name), (type), offsetof(record_type, member),                          \
        static_cast<uint32_t>(sizeof(static_cast<record_type*>(nullptr)->member)) \
  }

// Loads the column with that id (-1: every column) into the record. 0 when all were read; -1
// otherwise (a column that could not be read keeps its value).
[[nodiscard]] int kzr_settings_load(const kzr_settings_table* t, void* record, int32_t id);
// Stores the column with that id (-1: every column) from the record in one transaction. 0, or -1
// when no column has the id, the write failed (nothing is written then) or the store is sealed.
[[nodiscard]] int kzr_settings_save(const kzr_settings_table* t, const void* record, int32_t id);

// The settings are sealed from the first step of a factory reset or a restore, until the reboot
// that follows: what the modules hold in memory is of the settings being replaced, so no commit of
// a setting (a database value, a settings file) but the replacing thread's own goes through, and
// no writer request is served. The seal waits for the commits in flight: a writer either finished
// before the replacement takes the settings, or is refused. `files` names the files the settings
// consist of.
void kzr_settings_seal(bool (*files)(const char* path));
// The sealing thread's replacement is over. Replaced: the seal holds until the reboot; otherwise
// nothing was replaced and, unless an earlier replacement holds it, the settings open again.
void kzr_settings_seal_end(bool replaced);
[[nodiscard]] bool kzr_settings_sealed();

// Held by a writer across one commit of a setting, the check and the write together, so that the
// seal cannot fall between them. path: the settings file written (a file the settings do not
// consist of is never refused); NULL for the database. ok() is false, logged, when sealed.
class kzr_settings_commit {
 public:
  explicit kzr_settings_commit(const char* path);
  kzr_settings_commit(const kzr_settings_commit&) = delete;
  kzr_settings_commit& operator=(const kzr_settings_commit&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  bool ok_;
};

// Stores one value of a table the module writes column by column: kzr_db_update_value under the
// seal. 0, or -1 when refused or the write failed.
[[nodiscard]] int kzr_settings_put_value(const char* table, const char* column, const void* value,
                                         kzr_db_value_type type);
