// Shared plumbing of the library: the one connection, its lock, statements and names.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace stordex {

// Holds the library's lock for its life and the open database (null when it cannot be opened).
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_;
};

struct StmtFree {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFree>;

// A prepared statement, or null (logged with the database's message).
Stmt prepare(sqlite3* db, const std::string& sql);
// Runs a statement that returns no rows; 0 or -1 (logged).
[[nodiscard]] int exec(sqlite3* db, const char* sql);
// Runs a prepared statement to its end; 0 or -1 (logged).
[[nodiscard]] int step_done(sqlite3* db, sqlite3_stmt* stmt);
// Counts a failed write's result rc with the refusals for lack of space when the disk was full.
void note_no_space(sqlite3* db, int rc);

// True for a plain identifier that may be double-quoted into a statement.
[[nodiscard]] bool is_identifier(const char* name);
// "name", for a name is_identifier accepted.
std::string quoted(const char* name);

[[gnu::format(printf, 1, 2)]] void report(const char* fmt, ...);

// Creates the tables the database lacks, the library's own and those of the defaults folder, and
// adds to a table of the defaults folder the columns its file names and the table lacks.
[[nodiscard]] int ensure_tables(sqlite3* db);

}  // namespace stordex
