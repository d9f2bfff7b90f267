// Usage history: the library's own table of data-call records.
#include <cstdlib>
#include <limits>

#include "db_session.h"
#include "kzr_db.h"
#include "kzr_db_usage_shift.h"

using stordex::Session;
using stordex::Stmt;

namespace {

// Binds start, end, flag, tx, rx as parameters first..first+4.
void bind_record(sqlite3_stmt* stmt, int first, const kzr_db_usage_record* rec) {
  // Parameters are numbered from first, so a statement that uses this must list the five record
  // columns in this order.
  sqlite3_bind_int(stmt, first, rec->start);
  sqlite3_bind_int(stmt, first + 1, rec->end);
  sqlite3_bind_int(stmt, first + 2, rec->flag);
  // Counters above 2^63 keep their bits through SQLite's signed integers.
  sqlite3_bind_int64(stmt, first + 3, static_cast<int64_t>(rec->tx_bytes));
  sqlite3_bind_int64(stmt, first + 4, static_cast<int64_t>(rec->rx_bytes));
}

// Runs one statement in a session of its own. With a record, parameters 1 to 5 carry it and key
// moves to 6; without one, key is parameter 1. With need_change set, a statement that succeeds but
// touches no row also counts as a failure.
[[nodiscard]] int run(const char* sql, int32_t key, const kzr_db_usage_record* rec,
                      bool need_change) {
  Session s;
  if (!s.db()) return -1;
  Stmt stmt = stordex::prepare(s.db(), sql);
  if (!stmt) return -1;
  int next = 1;
  if (rec) {
    bind_record(stmt.get(), 1, rec);
    next = 6;
  }
  // The key is bound only if the statement has a place for it: the insert has five parameters
  // against next = 6, and the delete of all rows has none against next = 1.
  if (sqlite3_bind_parameter_count(stmt.get()) >= next) sqlite3_bind_int(stmt.get(), next, key);
  if (stordex::step_done(s.db(), stmt.get()) != 0) return -1;
  // sqlite3_changes tells of the latest finished change on this connection, so it has to be read
  // before anything else is run on it.
  return need_change && sqlite3_changes(s.db()) == 0 ? -1 : 0;
}

}  // namespace

int kzr_db_insert_usage_history_data_internal(const kzr_db_usage_record* rec) {
  if (!rec) return -1;
  return run(
      "INSERT INTO usage_history (start_time, end_time, flag, tx_bytes, rx_bytes) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      0, rec, false);
}

// The record replaced is the call's newest: its start as well as its end must match, since the
// last record of the previous call can end in the same second.
int kzr_db_update_usage_history_data_internal(int32_t old_end, const kzr_db_usage_record* rec) {
  if (!rec) return -1;
  // Parameter 1 is both the new start and the start to match, so this call can't move a start. No
  // matching row gives -1, which tells the caller that there was nothing to replace.
  return run(
      "UPDATE usage_history SET start_time = ?1, end_time = ?2, flag = ?3, tx_bytes = ?4, "
      "rx_bytes = ?5 WHERE start_time = ?1 AND end_time = ?6",
      old_end, rec, true);
}

// Time 0 empties the table. Otherwise the bound is strict: with time 100 a record ending at 99
// goes and one ending at 100 stays.
int kzr_db_del_usage_history_record(int32_t time) {
  if (time == 0) return run("DELETE FROM usage_history", 0, nullptr, false);
  return run("DELETE FROM usage_history WHERE end_time < ?1", time, nullptr, false);
}

// Takes the records that overlap the range, not just those inside it. For 100 to 200, a record
// 90-101 is included, while 50-100 and 200-210 are not. On failure the list is left untouched.
int kzr_db_get_usage_total_num_data(const kzr_db_usage_range* range, kzr_db_usage_list* list) {
  if (!list) return -1;
  int32_t from = range ? range->start : 0;
  int32_t to = range ? range->end : std::numeric_limits<int32_t>::max();
  Session s;
  if (!s.db()) return -1;
  Stmt stmt =
      stordex::prepare(s.db(),
                       "SELECT start_time, end_time, flag, tx_bytes, rx_bytes FROM usage_history "
                       "WHERE end_time > ?1 AND start_time < ?2 ORDER BY start_time, end_time");
  if (!stmt) return -1;
  sqlite3_bind_int(stmt.get(), 1, from);
  sqlite3_bind_int(stmt.get(), 2, to);
  kzr_db_usage_record* recs = nullptr;
  int32_t count = 0, room = 0;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (count == room) {
      room = room ? room * 2 : 16;
      auto* grown = static_cast<kzr_db_usage_record*>(realloc(recs, room * sizeof *recs));
      // realloc leaves the old block alone when it fails. Breaking here keeps rc at SQLITE_ROW, so
      // the check after the loop frees that block and returns -1 instead of a shortened list.
      if (!grown) break;
      recs = grown;
    }
    sqlite3_stmt* st = stmt.get();
    recs[count++] = {sqlite3_column_int(st, 0),
                     sqlite3_column_int(st, 1),
                     sqlite3_column_int(st, 2),
                     0,
                     static_cast<uint64_t>(sqlite3_column_int64(st, 3)),
                     static_cast<uint64_t>(sqlite3_column_int64(st, 4))};
  }
  if (rc != SQLITE_DONE) {
    stordex::report("usage history not read: %s", sqlite3_errmsg(s.db()));
    free(recs);
    return -1;
  }
  // The caller now owns the array, which came from realloc. With no matching rows, records is
  // null, count is 0 and the call still succeeds.
  list->records = recs;
  list->count = count;
  return 0;
}

// Both ends move by the same amount, so the length of a record is kept: start 100 and 3600 seconds
// turn 100-160 into 3700-3760. A negative value moves records back.
int kzr_db_shift_usage_history_call(int32_t start, int32_t seconds) {
  Session s;
  if (!s.db()) return -1;
  Stmt stmt = stordex::prepare(s.db(),
                               "UPDATE usage_history SET start_time = start_time + ?2, "
                               "end_time = end_time + ?2 WHERE start_time = ?1");
  if (!stmt) return -1;
  sqlite3_bind_int(stmt.get(), 1, start);
  sqlite3_bind_int(stmt.get(), 2, seconds);
  return stordex::step_done(s.db(), stmt.get()) != 0 ? -1 : 0;
}
