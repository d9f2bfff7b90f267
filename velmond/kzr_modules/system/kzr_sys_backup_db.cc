#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_db.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/fota/kzr_fota_api.h"
#include "kzr_modules/router/kzr_router_api.h"
#include "kzr_modules/sms/kzr_sms_api.h"
#include "kzr_modules/system/kzr_sys_restore.h"
#include "kzr_modules/usage/kzr_usage_api.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "kzr_modules/wlan/kzr_wifi_api.h"

namespace {

// A stored Wi-Fi key, held to the check the AP setter holds it to.
template <bool (*ok)(const char (&)[KZR_WIFI_KEY_SIZE])>
[[nodiscard]] bool key_valid(std::string_view v) {
  char key[KZR_WIFI_KEY_SIZE] = {};
  if (v.size() >= sizeof key) return false;
  memcpy(key, v.data(), v.size());
  return ok(key);
}

[[nodiscard]] bool country_code_valid(std::string_view v) {
  char code[3];
  return kzr_wifi_country_code(v, code);
}

// One stored setting and the check its setter holds it to.
struct value_rule {
  const char* table;
  const char* column;
  bool (*ok)(std::string_view value);
};

constexpr auto kWpa = key_valid<kzr_wifi_util_wpa_key_stored_ok>;
constexpr auto kWep = key_valid<kzr_wifi_util_wep_key_stored_ok>;

constexpr value_rule kRules[] = {
    {"wifi_info", "2GWPAKey", kWpa},
    {"wifi_info", "5GWPAKey", kWpa},
    {"wifi_info", "Guest2GWPAKey", kWpa},
    {"wifi_info", "Guest5GWPAKey", kWpa},
    {"wifi_info", "2GWEPKey", kWep},
    {"wifi_info", "5GWEPKey", kWep},
    {"wifi_info", "Guest2GWEPKey", kWep},
    {"wifi_info", "Guest5GWEPKey", kWep},
    {"wifi_info", "2GCountryCode", country_code_valid},
    {"wifi_info", "5GCountryCode", country_code_valid},
    {"wifi_info", "Guest2GCountryCode", country_code_valid},
    {"wifi_info", "Guest5GCountryCode", country_code_valid},
};
// Tables whose values are declared beside their columns, each checked against its declaration.
struct declared_table {
  const char* table;
  std::span<const kzr_valid> values;
};
const declared_table kDeclared[] = {
    {"router_info", kzr_router_info_valid},
    {"router_config", kzr_router_config_valid},
};
constexpr const char* kLanTable = "router_info";
constexpr const char* kLanColumn = "DHCPGateway";
// Free texts of the push service; every other text is a setting.
constexpr const char* kFreeTextTable = "push_device";
// The library's lists; each other table is one row of settings, which the daemon reads whole.
constexpr std::string_view kListTables[] = {"usage_history", kFreeTextTable};

// Rows the modules read as one record, each held whole to the check its setters hold it to. The
// system and network rows have none a stored row must meet: a language no longer listed is shown
// as the first listed one, and a network mode set alone keeps the band stored before it.
const kzr_settings_rule* const kRecordRules[] = {
    &kzr_wifi_info_rule,  &kzr_conn_config_rule, &kzr_usage_config_rule,
    &kzr_sms_config_rule, &kzr_fota_config_rule, &kzr_usim_config_rule,
};

struct db_close {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct stmt_free {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using stmt_ptr = std::unique_ptr<sqlite3_stmt, stmt_free>;

std::string text_of(sqlite3_stmt* stmt, int i) {
  const unsigned char* t = sqlite3_column_text(stmt, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

stmt_ptr prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  return stmt_ptr(s);
}

// The rule for a column, or null.
const value_rule* rule_of(std::string_view table, std::string_view column) {
  for (const auto& r : kRules)
    if (table == r.table && column == r.column) return &r;
  return nullptr;
}

const kzr_valid* declared(std::string_view table, std::string_view column) {
  for (const auto& d : kDeclared)
    if (table == d.table) return kzr_valid_find(d.values, column);
  return nullptr;
}

// A value no setter writes comes back only as the device has it.
[[nodiscard]] bool own_value(const std::string& table, const std::string& column,
                             std::string_view v) {
  char own[256] = {};
  if (kzr_db_get_value(table.c_str(), column.c_str(), own, KZR_DB_TYPE_STRING, sizeof own) != 0)
    return false;
  return v == std::string_view(own, strnlen(own, sizeof own));
}

// A value against its column's declaration, where there is one.
[[nodiscard]] bool declared_ok(const std::string& table, const std::string& column,
                               sqlite3_stmt* stmt) {
  const kzr_valid* d = declared(table, column);
  if (!d) return true;
  if (!d->max_len) return kzr_valid_number(*d, sqlite3_column_int64(stmt, 0));
  std::string_view v(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                     static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
  return kzr_valid_text(*d, v) && (!d->factory || own_value(table, column, v));
}

// Every value of one column; the library made the table, so its names are plain identifiers.
[[nodiscard]] int check_column(sqlite3* db, const std::string& table, const std::string& column,
                               int type_wanted, std::string* lan_address) {
  stmt_ptr stmt = prepare(db, "SELECT \"" + column + "\" FROM \"" + table + "\"");
  if (!stmt) return -1;
  const value_rule* rule = rule_of(table, column);
  const bool free_text = table == kFreeTextTable;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    int type = sqlite3_column_type(stmt.get(), 0);
    if (type == SQLITE_NULL) continue;  // read back as missing: the setting keeps its value
    if (type != type_wanted) return -1;
    if (!declared_ok(table, column, stmt.get())) return -1;
    if (type != SQLITE_TEXT) continue;
    const unsigned char* t = sqlite3_column_text(stmt.get(), 0);
    std::string_view v(reinterpret_cast<const char*>(t),
                       static_cast<size_t>(sqlite3_column_bytes(stmt.get(), 0)));
    if (!free_text && !kzr_str_is_clean(v)) return -1;
    if (rule && !rule->ok(v)) return -1;
    if (table == kLanTable && column == kLanColumn) *lan_address = v;
  }
  return rc == SQLITE_DONE ? 0 : -1;
}

[[nodiscard]] bool is_list(std::string_view table) {
  for (std::string_view t : kListTables)
    if (t == table) return true;
  return false;
}

// A settings table holds its one row; the library makes it so, and a table without it would give
// the daemon's readers nothing, with two they would read either.
[[nodiscard]] int check_rows(sqlite3* db, const std::string& table) {
  if (is_list(table)) return 0;
  stmt_ptr stmt = prepare(db, "SELECT count(*) FROM \"" + table + "\"");
  return stmt && sqlite3_step(stmt.get()) == SQLITE_ROW && sqlite3_column_int64(stmt.get(), 0) == 1
             ? 0
             : -1;
}

template <typename T>
[[nodiscard]] bool put_int(int64_t v, char* at) {
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
  T n = static_cast<T>(v);
  memcpy(at, &n, sizeof n);
  return true;
}

// One column of the row into its member, as the library would load it; false for a value that
// does not fit the member, which no setter stores.
[[nodiscard]] bool put_column(sqlite3_stmt* stmt, int i, const kzr_settings_column& c, char* at) {
  const int type = sqlite3_column_type(stmt, i);
  if (c.type == KZR_DB_TYPE_STRING) {
    if (type != SQLITE_TEXT) return false;
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    const size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
    if (!t || n >= c.size || strnlen(t, n) != n) return false;
    memcpy(at, t, n);
    return true;
  }
  if (type != SQLITE_INTEGER) return false;
  const int64_t v = sqlite3_column_int64(stmt, i);
  switch (c.type) {
    case KZR_DB_TYPE_BYTE:
    case KZR_DB_TYPE_BOOL:
      return c.size == 1 && put_int<uint8_t>(v, at);
    case KZR_DB_TYPE_INT16:
      return c.size == 2 && put_int<int16_t>(v, at);
    case KZR_DB_TYPE_INT32:
    case KZR_DB_TYPE_INT:
      return c.size == 4 && put_int<int32_t>(v, at);
    case KZR_DB_TYPE_UINT32:
      return c.size == 4 && put_int<uint32_t>(v, at);
    case KZR_DB_TYPE_INT64:
      return c.size == 8 && put_int<int64_t>(v, at);
    default:
      return false;
  }
}

// The table's row read into the module's record and held to its check; a table the copy still
// lacks (its defaults unreadable) is made from the defaults at the restore as at every open.
[[nodiscard]] int check_record(sqlite3* db, const kzr_settings_rule& rule) {
  const kzr_settings_table& t = *rule.table;
  std::string sql = "SELECT ";
  for (size_t i = 0; i < t.columns.size(); i++)
    sql += (i ? ", \"" : "\"") + std::string(t.columns[i].name) + "\"";
  stmt_ptr exists = prepare(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!exists) return -1;
  sqlite3_bind_text(exists.get(), 1, t.table, -1, SQLITE_STATIC);
  if (sqlite3_step(exists.get()) != SQLITE_ROW) return 0;
  stmt_ptr stmt = prepare(db, sql + " FROM \"" + t.table + "\"");
  if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return -1;
  // Zeroed byte by byte, padding too, as a record the module has not filled; max_align_t keeps
  // every member aligned.
  std::vector<std::max_align_t> record(rule.record_size / sizeof(std::max_align_t) + 1);
  char* base = reinterpret_cast<char*>(record.data());
  memset(base, 0, record.size() * sizeof(std::max_align_t));
  for (size_t i = 0; i < t.columns.size(); i++) {
    const kzr_settings_column& c = t.columns[i];
    if (c.offset + c.size > rule.record_size ||
        !put_column(stmt.get(), static_cast<int>(i), c, base + c.offset)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore database value %s.%s refused.", t.table,
                  c.name);
      return -1;
    }
  }
  if (rule.ok(base)) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore database row of %s refused.", t.table);
  return -1;
}

}  // namespace

int kzr_sys_backup_check_database(const std::string& copy, std::string* lan_address) {
  lan_address->clear();
  // A backup of an earlier layout is checked as it will be restored: the columns added since hold
  // their defaults, as the settings library gives them at its open.
  if (kzr_db_check_copy(copy.c_str()) != 0 || kzr_db_complete_copy(copy.c_str()) != 0) return -1;
  sqlite3* raw = nullptr;
  int open_rc = sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, db_close> db(raw);
  if (open_rc != SQLITE_OK) return -1;
  stmt_ptr cols = prepare(db.get(),
                          "SELECT m.name, c.name, c.type FROM sqlite_schema AS m, "
                          "pragma_table_info(m.name) AS c WHERE m.type = 'table'");
  if (!cols) return -1;
  int rc;
  while ((rc = sqlite3_step(cols.get())) == SQLITE_ROW) {
    std::string table = text_of(cols.get(), 0), column = text_of(cols.get(), 1);
    std::string declared = text_of(cols.get(), 2);
    // The library's columns are INTEGER or TEXT, and a blob of its own it keeps as given.
    int wanted = declared == "INTEGER" ? SQLITE_INTEGER : declared == "TEXT" ? SQLITE_TEXT : 0;
    if (wanted && check_column(db.get(), table, column, wanted, lan_address) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore database value %s.%s refused.", table.c_str(),
                  column.c_str());
      return -1;
    }
  }
  if (rc != SQLITE_DONE) return -1;
  stmt_ptr tables = prepare(db.get(), "SELECT name FROM sqlite_schema WHERE type = 'table'");
  if (!tables) return -1;
  while ((rc = sqlite3_step(tables.get())) == SQLITE_ROW) {
    std::string table = text_of(tables.get(), 0);
    if (check_rows(db.get(), table) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore database table %s is not one row.",
                  table.c_str());
      return -1;
    }
  }
  if (rc != SQLITE_DONE) return -1;
  for (const kzr_settings_rule* rule : kRecordRules)
    if (check_record(db.get(), *rule) != 0) return -1;
  return 0;
}
