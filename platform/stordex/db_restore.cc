// Restoring the working database from a copy, and what a copy must be to be taken.
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>

#include "db_session.h"
#include "kzr_db.h"
#include "kzr_no_space.h"
#include "kzr_root.h"

namespace stordex {

namespace {

constexpr const char* kBackupPath = "/tmp/backup_dir/user_info.db3";
// The copy with the device's own tables put in, beside the backup copy.
constexpr const char* kMergedSuffix = ".merge";
// What the device counted stays the device's: a restore brings back settings only.
constexpr const char* kDeviceTables[] = {"usage_history", "usage_info"};

// One schema object as SQLite keeps it; sql is empty for the indexes SQLite makes itself.
using schema_row = std::tuple<std::string, std::string, std::string, std::string>;

std::string column_text(sqlite3_stmt* stmt, int i) {
  const unsigned char* t = sqlite3_column_text(stmt, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

[[nodiscard]] int read_schema(sqlite3* db, std::set<schema_row>* rows) {
  Stmt stmt = prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema");
  if (!stmt) return -1;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
    rows->emplace(column_text(stmt.get(), 0), column_text(stmt.get(), 1),
                  column_text(stmt.get(), 2), column_text(stmt.get(), 3));
  return rc == SQLITE_DONE ? 0 : -1;
}

// The objects this library creates in an empty database.
[[nodiscard]] int own_schema(std::set<schema_row>* rows) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                   ensure_tables(db) == 0
               ? read_schema(db, rows)
               : -1;
  sqlite3_close_v2(db);
  return rc;
}

[[nodiscard]] bool integrity_ok(sqlite3* db) {
  Stmt stmt = prepare(db, "PRAGMA integrity_check");
  return stmt && sqlite3_step(stmt.get()) == SQLITE_ROW && column_text(stmt.get(), 0) == "ok";
}

[[nodiscard]] bool has_table(sqlite3* db, const char* schema, const char* table) {
  Stmt stmt = prepare(db, std::string("SELECT 1 FROM ") + schema +
                              ".sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!stmt) return false;
  sqlite3_bind_text(stmt.get(), 1, table, -1, SQLITE_STATIC);
  return sqlite3_step(stmt.get()) == SQLITE_ROW;
}

// Makes the file at merged (a copy of the backup) hold the working database's own tables in
// place of its own, in one transaction; its other tables are completed from the defaults first.
[[nodiscard]] int take_device_tables(sqlite3* live, const std::string& merged) {
  if (kzr_db_complete_copy(merged.c_str()) != 0) return -1;
  Stmt attach = prepare(live, "ATTACH DATABASE ?1 AS incoming");
  if (!attach) return -1;
  sqlite3_bind_text(attach.get(), 1, merged.c_str(), -1, SQLITE_STATIC);
  if (step_done(live, attach.get()) != 0) return -1;
  int rc = exec(live, "BEGIN");
  for (const char* table : kDeviceTables) {
    if (rc != 0 || !has_table(live, "main", table)) continue;
    const std::string name = quoted(table);
    rc = exec(live, ("DELETE FROM incoming." + name).c_str());
    if (rc == 0)
      rc = exec(live, ("INSERT INTO incoming." + name + " SELECT * FROM main." + name).c_str());
  }
  if (exec(live, rc == 0 ? "COMMIT" : "ROLLBACK") != 0) rc = -1;
  if (exec(live, "DETACH DATABASE incoming") != 0) rc = -1;
  return rc;
}

// A table of a copy made before later columns were added to it: the table this library creates,
// less the columns at its end.
[[nodiscard]] bool earlier_layout(const schema_row& row, const std::set<schema_row>& own) {
  const std::string& sql = std::get<3>(row);
  if (std::get<0>(row) != "table" || sql.empty() || sql.back() != ')') return false;
  const std::string head = sql.substr(0, sql.size() - 1) + ", ";
  for (const auto& o : own) {
    if (std::get<0>(o) == "table" && std::get<1>(o) == std::get<1>(row) &&
        std::get<2>(o) == std::get<2>(row) && std::get<3>(o).starts_with(head))
      return true;
  }
  return false;
}

}  // namespace

}  // namespace stordex

using stordex::Session;

int kzr_db_check_copy(const char* host_path) {
  std::set<stordex::schema_row> own, copy;
  sqlite3* db = nullptr;
  bool ok = stordex::own_schema(&own) == 0 &&
            sqlite3_open_v2(host_path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            stordex::integrity_ok(db) && stordex::read_schema(db, &copy) == 0;
  sqlite3_close_v2(db);
  if (!ok) {
    stordex::report("%s is not a sound database", host_path);
    return -1;
  }
  bool has_table = false;
  for (const auto& row : copy) {
    if (!own.contains(row) && !stordex::earlier_layout(row, own)) {
      stordex::report("%s holds %s %s, which this library does not create", host_path,
                      std::get<0>(row).c_str(), std::get<1>(row).c_str());
      return -1;
    }
    has_table = has_table || std::get<0>(row) == "table";
  }
  if (!has_table) stordex::report("%s holds no table", host_path);
  return has_table ? 0 : -1;
}

int kzr_db_complete_copy(const char* host_path) {
  std::set<stordex::schema_row> own, done;
  sqlite3* db = nullptr;
  int rc = stordex::own_schema(&own) == 0 &&
                   sqlite3_open_v2(host_path, &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                   stordex::ensure_tables(db) == 0 && stordex::read_schema(db, &done) == 0
               ? 0
               : -1;
  sqlite3_close_v2(db);
  if (rc != 0) {
    stordex::report("%s not completed from the defaults", host_path);
    return -1;
  }
  // Only the modules' tables gain columns; a table the completion left short of the current
  // layout (one of the library's own, cut) would fail every statement that names what it lacks.
  for (const auto& row : done) {
    if (own.contains(row)) continue;
    stordex::report("%s: %s %s cannot be completed to the current layout", host_path,
                    std::get<0>(row).c_str(), std::get<1>(row).c_str());
    return -1;
  }
  return 0;
}

int kzr_db_copy_to(const char* host_path) {
  Session s;
  if (!s.db()) return -1;
  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(host_path, &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", s.db(), "main");
    rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(dst);
    if (b) sqlite3_backup_finish(b);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) {
    stordex::note_no_space(dst, rc);
    stordex::report("copy to %s failed: %s", host_path, sqlite3_errstr(rc));
  }
  sqlite3_close_v2(dst);
  return rc == SQLITE_OK ? 0 : -1;
}

// SQLite's backup copies the whole file in one transaction of the working database, so a
// missing, damaged or foreign copy fails before anything is replaced. The counted tables are taken
// into a scratch copy under the library's lock, so no count made meanwhile is lost.
int kzr_db_restore(void) {
  std::string path = kzr_root_path(stordex::kBackupPath);
  if (kzr_db_check_copy(path.c_str()) != 0) return -1;
  Session s;
  if (!s.db()) return -1;
  const std::string merged = path + stordex::kMergedSuffix;
  std::error_code ec;
  std::filesystem::remove(merged, ec);
  if (!std::filesystem::copy_file(path, merged, ec)) kzr_no_space_note(ec.value());
  if (ec || stordex::take_device_tables(s.db(), merged) != 0) {
    stordex::report("restore from %s: the device's own tables not kept", path.c_str());
    std::filesystem::remove(merged, ec);
    return -1;
  }
  sqlite3* src = nullptr;
  int rc = sqlite3_open_v2(merged.c_str(), &src, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_backup* b = sqlite3_backup_init(s.db(), "main", src, "main");
    rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(s.db());
    if (b) sqlite3_backup_finish(b);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) {
    stordex::note_no_space(s.db(), rc);
    stordex::report("restore from %s failed: %s", path.c_str(), sqlite3_errstr(rc));
  }
  sqlite3_close_v2(src);
  std::filesystem::remove(merged, ec);
  if (rc != SQLITE_OK) return -1;
  return stordex::ensure_tables(s.db());
}
