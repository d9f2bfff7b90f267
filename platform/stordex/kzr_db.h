// Configuration-database library: the modules' settings tables in one SQLite file,
// "/kzr-resource/resource/sqlite3/user_info.db3" under the device root. Every value travels as a
// bound statement parameter; table and column names come from the program's own descriptors and
// are checked to be plain identifiers ([A-Za-z0-9_], at most 64 characters) before use.
//
// Each settings table holds one row with one column per setting. A table that the database lacks
// is created, with its default row, from "/kzr-resource/resource/sqlite3/default/<table>.tbl" when
// the database is opened (see resources/db/README). All calls are serialised; any thread may call.
#pragma once

#include <cstdint>

// Value types of descriptor columns and single values. An int so that callers may pass the
// numbers themselves.
typedef int32_t kzr_db_value_type;
enum : int32_t {
  KZR_DB_TYPE_BYTE = 0,    // u8
  KZR_DB_TYPE_BOOL = 1,    // u8, 0 or 1
  KZR_DB_TYPE_INT16 = 2,   // i16
  KZR_DB_TYPE_INT32 = 3,   // i32
  KZR_DB_TYPE_INT = 4,     // i32
  KZR_DB_TYPE_INT64 = 5,   // i64
  KZR_DB_TYPE_STRING = 7,  // NUL-terminated text; the size counts the NUL
  KZR_DB_TYPE_UINT32 = 8,  // u32 or an enumeration
};

typedef struct kzr_db_column_desc {
  void* field;  // the settings structure's member
  const char* name;
  kzr_db_value_type type;
  uint32_t size;  // bytes of the field
  int32_t id;
} kzr_db_column_desc;

typedef struct kzr_db_table_desc {
  const char* table;
  kzr_db_column_desc* columns;  // ended by a row without field and name
} kzr_db_table_desc;

// Loads every column of the descriptor into its field. 0 when every column was read; -1
// otherwise (a column the table lacks leaves its field as it was).
[[nodiscard]] int kzr_db_query_db_init_struct(kzr_db_table_desc* desc);

// Loads the columns with that id (-1: all) into their fields; 0 when all of them were read.
[[nodiscard]] int kzr_db_reload_value(kzr_db_table_desc* desc, int32_t column_id);

// Stores the fields of the columns with that id (-1: all) in one transaction; 0 on success, -1
// when no column has the id or a write fails (nothing is then written).
[[nodiscard]] int kzr_db_update_db_from_struct(kzr_db_table_desc* desc, int32_t column_id);

// Reads one value into out (size bytes; text is cut to fit and always NUL-terminated). 0 when
// read; -1 with out unchanged when the table, column or value is missing.
[[nodiscard]] int kzr_db_get_value(const char* table, const char* column, void* out,
                                   kzr_db_value_type type, uint32_t size);

// Writes one value (its width given by the type; text up to its NUL). 0 on success.
[[nodiscard]] int kzr_db_update_value(const char* table, const char* column, const void* value,
                                      kzr_db_value_type type);

// Opens the database now, creating what is missing from the defaults. 0 when it is open.
[[nodiscard]] int kzr_db_open(void);

// Closes the file so that it can be copied or replaced; the next call opens it again.
void kzr_db_close_sqlite(void);

// Replaces every table with the contents of "/tmp/backup_dir/user_info.db3" under the root, except
// what the device counted (the usage history and the usage counters), which stays as it is. The
// working database is left untouched when that file fails kzr_db_check_copy. 0 on success.
[[nodiscard]] int kzr_db_restore(void);

// 0 when the database file at the host path is one this library could have made: it passes
// SQLite's integrity check, holds a table, and every table, index, view or trigger in it is one the
// library creates, with the same statement (so the same columns). Tables it lacks are created
// from the defaults when it is restored. -1 (logged) otherwise.
[[nodiscard]] int kzr_db_check_copy(const char* host_path);

// Completes the copy at the host path, one that passed kzr_db_check_copy, as a restore takes it:
// the tables it lacks are created and the columns a later layout adds are added, each holding its
// default, so its rows read as they will once restored. 0 once every table of the copy is laid out
// as this library creates it; -1 (logged) otherwise, a table that cannot be completed among them.
[[nodiscard]] int kzr_db_complete_copy(const char* host_path);

// Writes a copy of the working database to the new file at the host path, in one read of it, to
// put back later through kzr_db_restore. 0 on success.
[[nodiscard]] int kzr_db_copy_to(const char* host_path);

// Usage history: one record per stretch of a data call (32 bytes, little-endian on the device).
typedef struct kzr_db_usage_record {
  int32_t start;  // seconds since 1970
  int32_t end;
  int32_t flag;  // 1 home network, else roaming
  int32_t pad;
  uint64_t tx_bytes;
  uint64_t rx_bytes;
} kzr_db_usage_record;
static_assert(sizeof(kzr_db_usage_record) == 32);

typedef struct kzr_db_usage_range {
  int32_t start;
  int32_t end;
} kzr_db_usage_range;

// Filled by kzr_db_get_usage_total_num_data; the caller frees records with free().
typedef struct kzr_db_usage_list {
  kzr_db_usage_record* records;
  int32_t spare;
  int32_t count;
} kzr_db_usage_list;

[[nodiscard]] int kzr_db_insert_usage_history_data_internal(const kzr_db_usage_record* rec);
// Replaces the record whose end time is old_end; -1 when there is none.
[[nodiscard]] int kzr_db_update_usage_history_data_internal(int32_t old_end,
                                                            const kzr_db_usage_record* rec);
// time 0: deletes every record; otherwise the records that ended before time.
[[nodiscard]] int kzr_db_del_usage_history_record(int32_t time);
// The records that overlap the range (all for null), by start time then end time. 0 on success.
[[nodiscard]] int kzr_db_get_usage_total_num_data(const kzr_db_usage_range* range,
                                                  kzr_db_usage_list* list);

// Push-notification devices (720 bytes).
typedef struct kzr_db_push_dev {
  char token[128];  // key
  uint8_t served;
  uint8_t reserved[39];   // kept as given
  char message[2][256];   // by kind 0 and 1
  char last_push[2][20];  // "%Y-%m-%d %H:%M:%S" UTC, "" when never pushed
} kzr_db_push_dev;
static_assert(sizeof(kzr_db_push_dev) == 720);

typedef struct kzr_db_push_dev_list {
  kzr_db_push_dev* devs;
  int32_t count;  // in: room in devs; out: number of devices stored
} kzr_db_push_dev_list;

[[nodiscard]] int kzr_db_set_dev(const kzr_db_push_dev* dev);  // adds or replaces by token
[[nodiscard]] int kzr_db_get_dev(const char* token, kzr_db_push_dev* dev);  // -1 when unknown
[[nodiscard]] int kzr_db_del_dev_by_token(const char* token);
[[nodiscard]] int kzr_db_get_dev_lst(kzr_db_push_dev_list* list);  // fills at most count devices
// Sets the device's last push of that kind (0 or 1) to the current time.
[[nodiscard]] int kzr_db_update_push_time(const kzr_db_push_dev* dev, int32_t kind);
[[nodiscard]] int kzr_db_clear_push_time(int32_t kind);  // for every device
