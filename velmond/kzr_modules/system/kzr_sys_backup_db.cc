#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_db.h"
#include "kzr_modules/router/kzr_router_api.h"
#include "kzr_modules/system/kzr_sys_restore.h"
#include "kzr_modules/wlan/kzr_wifi_api.h"

namespace {

// A stored Wi-Fi key, held to the check the AP setter holds it to.
template <bool (*ok)(const char (&)[KZR_WIFI_KEY_SIZE])>
bool key_valid(std::string_view v) {
  char key[KZR_WIFI_KEY_SIZE] = {};
  if (v.size() >= sizeof key) return false;
  memcpy(key, v.data(), v.size());
  return ok(key);
}

bool optional_ipv4(std::string_view v) { return v.empty() || kzr_router_lan_ipv4_valid(v); }

bool country_code_valid(std::string_view v) {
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
    {"router_info", "DHCPGateway", kzr_router_lan_ipv4_valid},
    {"router_info", "DHCPNetMask", kzr_router_lan_ipv4_valid},
    {"router_info", "DHCPStartIP", kzr_router_lan_ipv4_valid},
    {"router_info", "DHCPEndIP", kzr_router_lan_ipv4_valid},
    {"router_info", "DMZIP", optional_ipv4},
};
constexpr const char* kLanTable = "router_info";
constexpr const char* kLanColumn = "DHCPGateway";
// Free texts of the push service; every other text is a setting.
constexpr const char* kFreeTextTable = "push_device";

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

// Every value of one column; the library made the table, so its names are plain identifiers.
int check_column(sqlite3* db, const std::string& table, const std::string& column, int type_wanted,
                 std::string* lan_address) {
  stmt_ptr stmt = prepare(db, "SELECT \"" + column + "\" FROM \"" + table + "\"");
  if (!stmt) return -1;
  const value_rule* rule = rule_of(table, column);
  const bool free_text = table == kFreeTextTable;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    int type = sqlite3_column_type(stmt.get(), 0);
    if (type == SQLITE_NULL) continue;  // read back as missing: the setting keeps its value
    if (type != type_wanted) return -1;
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

}  // namespace

int kzr_sys_backup_check_database(const std::string& copy, std::string* lan_address) {
  lan_address->clear();
  if (kzr_db_check_copy(copy.c_str()) != 0) return -1;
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
  return rc == SQLITE_DONE ? 0 : -1;
}
