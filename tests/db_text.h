// A database file's rows as text, read in the test's own process: a walk reads the device's
// database around every request, and a sqlite3 program started each time cost more than the read.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

// A query, or one whose rows are the queries to run.
struct KzrTestDbQuery {
  std::string sql;
  bool gives_queries = false;
};

// The rows of each query in turn, read in one transaction, as the sqlite3 program's list mode
// prints them: a row a line, its columns joined by '|', NULL as nothing. A hot journal left by a
// write that failed part-way is rolled back by this open, as the daemon's next open would; without
// one the file is opened read-only. "<error: …>" where the file cannot be opened or a query fails.
inline std::string kzr_test_db_text(const std::string& path,
                                    const std::vector<KzrTestDbQuery>& queries, bool read_only) {
  sqlite3* db = nullptr;
  std::string out;
  const auto error = [&] { out += std::string("<error: ") + sqlite3_errmsg(db) + ">\n"; };
  const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(db, 10000) != SQLITE_OK ||
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (db) error();
    sqlite3_close(db);
    return out;
  }
  const auto run = [&](const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return error();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); i++) {
        if (i) out += '|';
        if (const unsigned char* v = sqlite3_column_text(st, i))
          out.append(reinterpret_cast<const char*>(v),
                     static_cast<size_t>(sqlite3_column_bytes(st, i)));
      }
      out += '\n';
    }
    if (rc != SQLITE_DONE) error();
    sqlite3_finalize(st);
  };
  for (const KzrTestDbQuery& q : queries) {
    const size_t from = out.size();
    run(q.sql);
    if (!q.gives_queries) continue;
    const std::string named = out.substr(from);
    out.resize(from);
    for (size_t at = 0, end; (end = named.find('\n', at)) != std::string::npos; at = end + 1)
      run(named.substr(at, end - at));
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return out;
}

// The rows of one query.
inline std::string kzr_test_db_query(const std::string& path, const std::string& sql,
                                     bool read_only) {
  return kzr_test_db_text(path, {{sql}}, read_only);
}

// Every schema entry, then every table's rows, tables in name order, each row as
// "INSERT INTO name VALUES(…);" with its values as SQL's quote() writes them.
inline std::string kzr_test_db_dump(const std::string& path, bool read_only) {
  return kzr_test_db_text(
      path,
      {{"SELECT sql || ';' FROM sqlite_master WHERE sql IS NOT NULL ORDER BY type, name"},
       {"SELECT 'SELECT ''INSERT INTO ' || m.name || ' VALUES('' || ' || "
        "group_concat('quote(\"' || replace(p.name, '\"', '\"\"') || '\")', "
        "' || '','' || ') || ' || '');'' FROM \"' || replace(m.name, '\"', '\"\"') || "
        "'\" ORDER BY rowid' FROM sqlite_master m, pragma_table_info(m.name) p "
        "WHERE m.type = 'table' GROUP BY m.name ORDER BY m.name",
        true}},
      read_only);
}
