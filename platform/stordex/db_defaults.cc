// Tables the database must hold: the library's own (fixed statements) and the modules' settings
// tables, created with their default row from one text file per table, or completed with the
// columns a later file adds.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db_session.h"
#include "kzr_root.h"

namespace stordex {

namespace {

constexpr const char* kDefaultDir = "/kzr-resource/resource/sqlite3/default";
constexpr const char* kTableSuffix = ".tbl";

// IF NOT EXISTS lets ensure_tables run these on a database that already has them. SQLite keeps the
// statement text in its schema and kzr_db_check_copy compares that text, so rewording a statement
// here changes which copies a restore accepts.
constexpr const char* kOwnTables[] = {
    "CREATE TABLE IF NOT EXISTS usage_history (start_time INTEGER NOT NULL, end_time INTEGER NOT "
    "NULL, flag INTEGER NOT NULL, tx_bytes INTEGER NOT NULL, rx_bytes INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS usage_history_end ON usage_history (end_time)",
    "CREATE TABLE IF NOT EXISTS push_device (token TEXT PRIMARY KEY, served INTEGER NOT NULL, "
    "reserved BLOB, message0 TEXT NOT NULL, message1 TEXT NOT NULL, last_push0 TEXT NOT NULL, "
    "last_push1 TEXT NOT NULL)",
};

// The default stays text for both types; an integer is checked in parse_table_file and converted
// only when it is bound.
struct Column {
  std::string name;
  bool is_int;
  std::string value;
};

// One line per column: "<name> int <integer>" or "<name> text [text to the line's end]".
// Blank lines and lines that begin with '#' are skipped.
[[nodiscard]] int parse_table_file(const std::filesystem::path& path, std::vector<Column>* cols) {
  std::ifstream in(path);
  if (!in) {
    report("%s: cannot read", path.c_str());
    return -1;
  }
  std::string line;
  for (int no = 1; std::getline(in, line); ++no) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t name_end = line.find_first_of(" \t");
    // A part that is missing gives npos, and a search starting at npos finds nothing, so the later
    // positions are npos too. "mtu int 1500" gives 3, 4, 7 and 8; "apn text" leaves value_at at
    // npos and the default empty.
    size_t type_at = line.find_first_not_of(" \t", name_end);
    size_t type_end = type_at == std::string::npos ? type_at : line.find_first_of(" \t", type_at);
    size_t value_at = line.find_first_not_of(" \t", type_end);
    Column c;
    c.name = line.substr(0, name_end);
    std::string type = type_at == std::string::npos ? "" : line.substr(type_at, type_end - type_at);
    c.value = value_at == std::string::npos ? "" : line.substr(value_at);
    c.is_int = type == "int";
    const char* why = nullptr;
    // The name goes into statements through quoted(), which escapes nothing, so it must pass here
    // first. A line that begins with a space has an empty name and is refused too.
    if (!is_identifier(c.name.c_str())) {
      why = "column name is not an identifier";
    } else if (!c.is_int && type != "text") {
      why = "type must be int or text";
    } else if (c.is_int) {
      char* end = nullptr;
      // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
      // refuse a good number. The check on end refuses trailing characters, as in "15x".
      errno = 0;
      strtoll(c.value.c_str(), &end, 10);
      if (c.value.empty() || *end != '\0' || errno == ERANGE) why = "default is not an integer";
    }
    if (!why &&
        std::any_of(cols->begin(), cols->end(), [&](const Column& o) { return o.name == c.name; }))
      why = "column given twice";
    if (why) {
      report("%s:%d: %s", path.c_str(), no, why);
      return -1;
    }
    cols->push_back(std::move(c));
  }
  if (cols->empty()) {
    report("%s: no columns", path.c_str());
    return -1;
  }
  return 0;
}

// A failed query also gives false. create_table then runs a CREATE without IF NOT EXISTS, which
// fails on a table that is there, so no second row gets in.
[[nodiscard]] bool table_exists(sqlite3* db, const std::string& table) {
  Stmt stmt = prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt) return false;
  sqlite3_bind_text(stmt.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(stmt.get()) == SQLITE_ROW;
}

[[nodiscard]] int create_table(sqlite3* db, const std::string& table,
                               const std::vector<Column>& cols) {
  std::string create = "CREATE TABLE " + quoted(table.c_str()) + " (";
  std::string insert = "INSERT INTO " + quoted(table.c_str()) + " (";
  std::string params;
  // One loop builds all three lists, so placeholder i + 1 belongs to cols[i]. Columns mtu and apn
  // give ("mtu" INTEGER, "apn" TEXT) and VALUES (?, ?).
  for (size_t i = 0; i < cols.size(); ++i) {
    const char* sep = i ? ", " : "";
    create += sep + quoted(cols[i].name.c_str()) + (cols[i].is_int ? " INTEGER" : " TEXT");
    insert += sep + quoted(cols[i].name.c_str());
    params += std::string(sep) + "?";
  }
  create += ")";
  insert += ") VALUES (" + params + ")";
  if (exec(db, "BEGIN") != 0) return -1;
  int rc = exec(db, create.c_str());
  // The INSERT can be prepared only after the CREATE has run, because SQLite looks up the table
  // while preparing.
  Stmt stmt = rc == 0 ? prepare(db, insert) : nullptr;
  if (!stmt) rc = -1;
  for (size_t i = 0; rc == 0 && i < cols.size(); ++i) {
    int at = static_cast<int>(i) + 1;
    if (cols[i].is_int)
      sqlite3_bind_int64(stmt.get(), at, strtoll(cols[i].value.c_str(), nullptr, 10));
    else
      sqlite3_bind_text(stmt.get(), at, cols[i].value.c_str(), -1, SQLITE_TRANSIENT);
  }
  if (rc == 0) rc = step_done(db, stmt.get());
  stmt.reset();
  // Table and row are kept together or not at all. A COMMIT that fails turns a good rc into -1.
  return exec(db, rc == 0 ? "COMMIT" : "ROLLBACK") == 0 ? rc : -1;
}

// The columns the table holds, in their order.
[[nodiscard]] int table_columns(sqlite3* db, const std::string& table,
                                std::vector<std::string>* names) {
  Stmt stmt = prepare(db, "SELECT name FROM pragma_table_info(?1)");
  if (!stmt) return -1;
  sqlite3_bind_text(stmt.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
    names->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
  return rc == SQLITE_DONE ? 0 : -1;
}

// A table stored by an earlier layout gains the columns its file adds, each holding its default,
// in one transaction. Appended in the file's order, the table's layout is then the one a fresh
// database gets, so copies of either restore on both.
[[nodiscard]] int add_missing_columns(sqlite3* db, const std::string& table,
                                      const std::vector<Column>& cols) {
  std::vector<std::string> have;
  if (table_columns(db, table, &have) != 0) return -1;
  std::vector<const Column*> missing;
  // Only names are compared: a type or default changed in the file does not reach a table that
  // already has the column, and columns the file no longer names stay.
  for (const Column& c : cols)
    if (std::find(have.begin(), have.end(), c.name) == have.end()) missing.push_back(&c);
  // A table that is up to date costs one query and no write transaction.
  if (missing.empty()) return 0;
  if (exec(db, "BEGIN") != 0) return -1;
  int rc = 0;
  for (const Column* c : missing) {
    const std::string name = quoted(c->name.c_str());
    rc = exec(db, ("ALTER TABLE " + quoted(table.c_str()) + " ADD COLUMN " + name +
                   (c->is_int ? " INTEGER" : " TEXT"))
                      .c_str());
    // The UPDATE names the new column, so it is prepared after the ALTER. It has no WHERE and
    // fills whatever rows the table holds.
    Stmt stmt = rc == 0 ? prepare(db, "UPDATE " + quoted(table.c_str()) + " SET " + name + " = ?1")
                        : nullptr;
    if (!stmt) rc = -1;
    if (rc != 0) break;
    if (c->is_int)
      sqlite3_bind_int64(stmt.get(), 1, strtoll(c->value.c_str(), nullptr, 10));
    else
      sqlite3_bind_text(stmt.get(), 1, c->value.c_str(), -1, SQLITE_TRANSIENT);
    rc = step_done(db, stmt.get());
    // Leaving with rc set leads to the ROLLBACK, which also takes back the columns added in
    // earlier rounds.
    if (rc != 0) break;
  }
  return exec(db, rc == 0 ? "COMMIT" : "ROLLBACK") == 0 ? rc : -1;
}

}  // namespace

// Can be run again on the same database, and runs on copies and on an in-memory database as well
// as the working one. Only a failure in the library's own tables gives -1; a settings table that
// failed is just logged, so 0 does not promise that each one exists.
int ensure_tables(sqlite3* db) {
  for (const char* sql : kOwnTables)
    if (exec(db, sql) != 0) return -1;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // With ec given, a folder that cannot be opened yields no entries instead of an exception, and
  // the database then gets the library's own tables alone.
  for (const auto& entry : std::filesystem::directory_iterator(kzr_root_path(kDefaultDir), ec))
    if (entry.path().extension() == kTableSuffix) files.push_back(entry.path());
  // Directory order is unspecified; sorting makes the tables come up in the same order on each
  // run.
  std::sort(files.begin(), files.end());
  // A faulty file costs its own table only; the others and the database stay usable.
  for (const auto& file : files) {
    std::string table = file.stem();
    std::vector<Column> cols;
    if (!is_identifier(table.c_str())) {
      report("%s: table name is not an identifier", file.c_str());
      continue;
    }
    if (parse_table_file(file, &cols) != 0) continue;
    if (table_exists(db, table)) {
      if (add_missing_columns(db, table, cols) != 0)
        report("%s: the columns it adds not added", file.c_str());
    } else if (create_table(db, table, cols) != 0) {
      report("%s: table not created", file.c_str());
    }
  }
  return 0;
}

}  // namespace stordex
