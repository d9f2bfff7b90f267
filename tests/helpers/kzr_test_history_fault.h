// Writes of the usage history that fail, made from a test's own connection to the device's
// settings database while the daemon (or the module in the test's process) runs: the database
// held by another writer, which the daemon waits for up to its busy time-out (2 s) and then gives
// up, or every write of the history refused, as a full device refuses it. Lifted when asked, and
// at the latest when the fault is destroyed.
#pragma once

#include <sqlite3.h>

#include <string>

struct kzr_history_fault_kind {
  const char* name;
  // Run on the connection, which stays open until the fault is lifted.
  const char* hold;
  const char* lift;
};

inline constexpr kzr_history_fault_kind kzr_history_fault_kinds[] = {
    {"Held", "BEGIN EXCLUSIVE", "COMMIT"},
    {"Refused",
     "CREATE TRIGGER refused_insert BEFORE INSERT ON usage_history "
     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
     "CREATE TRIGGER refused_update BEFORE UPDATE ON usage_history "
     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
     "DROP TRIGGER refused_insert; DROP TRIGGER refused_update"},
};

class KzrHistoryFault {
 public:
  KzrHistoryFault() = default;
  KzrHistoryFault(const KzrHistoryFault&) = delete;
  KzrHistoryFault& operator=(const KzrHistoryFault&) = delete;
  ~KzrHistoryFault() { Lift(); }

  // "" once the fault holds, else why not.
  std::string Hold(const std::string& db_path, const kzr_history_fault_kind& kind) {
    Lift();
    if (sqlite3_open(db_path.c_str(), &db_) != SQLITE_OK) return Error("open");
    sqlite3_busy_timeout(db_, 30000);  // the daemon may hold the database a moment
    if (sqlite3_exec(db_, kind.hold, nullptr, nullptr, nullptr) != SQLITE_OK) return Error("hold");
    kind_ = &kind;
    return "";
  }
  // "" once lifted (or when nothing was held), else why not.
  std::string Lift() {
    if (!db_) return "";
    std::string why;
    if (kind_ && sqlite3_exec(db_, kind_->lift, nullptr, nullptr, nullptr) != SQLITE_OK)
      why = std::string("lift: ") + sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    kind_ = nullptr;
    return why;
  }
  bool held() const { return kind_ != nullptr; }

 private:
  std::string Error(const char* what) {
    std::string why = std::string(what) + ": " + sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    return why;
  }
  sqlite3* db_ = nullptr;
  const kzr_history_fault_kind* kind_ = nullptr;
};
