// The usage module's agreement between what is stored, what its getters answer and what runs.
//
// The totals answered are built from the history (each call's record with the latest end holds
// that call's totals) and run ahead of it only by what the running call counted since its last
// record: in each direction they are never below the history's sum, read first. A clearing that
// answers success but keeps the records shows totals below them. The month answered is part of
// the totals answered. Where no daemon runs on the root (a module run in the test's own process)
// nothing is shown, and nothing is judged.
//
// Across a kill -9 and a start the totals keep an order: the start builds them from the history,
// so they are at least what the history held at the kill (its last writes that landed) and never
// above what was answered before it. kzr_agree_usage_answered and kzr_agree_usage_stored take both
// at the kill (the answer before it, the history once the daemon is gone);
// kzr_agree_usage_after_start judges the start.
#pragma once

#include <unistd.h>

#include <iterator>
#include <string>

#include "../db_text.h"
#include "../web_json.h"
#include "daemon.h"

namespace kzr_agree_usage_detail {

constexpr const char* kDb = "/kzr-resource/resource/sqlite3/user_info.db3";

// One direction's bytes: its column in the history and its members in the form answer.
struct Direction {
  const char* name;
  const char* column;
  const char* total;
  const char* month_home;
  const char* month_roam;
};
constexpr Direction kDirections[] = {
    {"upload", "tx_bytes", "total_upload", "monthly_home_upload", "monthly_roam_upload"},
    {"download", "rx_bytes", "total_download", "monthly_home_download", "monthly_roam_download"},
};

inline bool Number(const std::string& v) {
  return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
}

// One value the history holds.
inline std::string Stored(const std::string& root, const std::string& sql) {
  const std::string db = root + kDb;
  const bool hot = access((db + "-journal").c_str(), F_OK) == 0;
  std::string v = kzr_test_db_query(db, sql, !hot);
  if (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

// Each direction's bytes in the history: the record of each start with the latest end.
inline std::string StoredSum(const std::string& root, const Direction& dir) {
  return Stored(root, std::string("SELECT coalesce(sum(v), 0) FROM (SELECT ") + dir.column +
                          " AS v, max(end_time) FROM usage_history GROUP BY start_time)");
}

}  // namespace kzr_agree_usage_detail

inline std::string kzr_agree_usage(const std::string& root) {
  namespace d = kzr_agree_usage_detail;
  if (!kzr_agree_daemon_runs(root)) return "";
  // The history before the answer: records written in between only raise the totals answered.
  std::string stored[std::size(d::kDirections)];
  for (size_t i = 0; i < std::size(d::kDirections); i++)
    stored[i] = d::StoredSum(root, d::kDirections[i]);
  // One answer holds the month and the totals, taken together on the module's thread.
  const std::string answer = kzr_test_call(root, E_TN_MSG_REQ, "getUseHistory");
  if (kzr_test_get(answer, "error") != "0") return "getUseHistory not answered: " + answer + "\n";
  std::string out;
  for (size_t i = 0; i < std::size(d::kDirections); i++) {
    const d::Direction& dir = d::kDirections[i];
    const std::string total = kzr_test_get(answer, dir.total);
    const std::string home = kzr_test_get(answer, dir.month_home);
    const std::string roam = kzr_test_get(answer, dir.month_roam);
    if (!d::Number(stored[i]) || !d::Number(total) || !d::Number(home) || !d::Number(roam)) {
      out += std::string(dir.name) + ": history " + stored[i] + ", answered total " + total +
             ", month " + home + " + " + roam + "\n";
      continue;
    }
    if (std::stoull(total) < std::stoull(stored[i]))
      out += std::string(dir.name) + ": answered total " + total +
             " is below the history's records, " + stored[i] + "\n";
    if (std::stoull(home) + std::stoull(roam) > std::stoull(total))
      out += std::string(dir.name) + ": answered month " + home + " + " + roam +
             " is above the answered total " + total + "\n";
  }
  return out;
}

// The totals at a kill: answered before it, and held by the history once the daemon is gone.
struct kzr_agree_usage_kill {
  std::string answered[std::size(kzr_agree_usage_detail::kDirections)];
  std::string stored[std::size(kzr_agree_usage_detail::kDirections)];
};

// The answer part, taken while the daemon runs and nothing more is carried.
inline kzr_agree_usage_kill kzr_agree_usage_answered(const std::string& root) {
  namespace d = kzr_agree_usage_detail;
  kzr_agree_usage_kill k;
  const std::string answer = kzr_test_call(root, E_TN_MSG_REQ, "getUseHistory");
  for (size_t i = 0; i < std::size(d::kDirections); i++)
    k.answered[i] = kzr_test_get(answer, d::kDirections[i].total);
  return k;
}

// The history part, taken once the daemon is killed.
inline void kzr_agree_usage_stored(const std::string& root, kzr_agree_usage_kill* k) {
  namespace d = kzr_agree_usage_detail;
  for (size_t i = 0; i < std::size(d::kDirections); i++)
    k->stored[i] = d::StoredSum(root, d::kDirections[i]);
}

inline std::string kzr_agree_usage_after_start(const std::string& root,
                                               const kzr_agree_usage_kill& k) {
  namespace d = kzr_agree_usage_detail;
  const std::string answer = kzr_test_call(root, E_TN_MSG_REQ, "getUseHistory");
  std::string out;
  for (size_t i = 0; i < std::size(d::kDirections); i++) {
    const d::Direction& dir = d::kDirections[i];
    const std::string now = kzr_test_get(answer, dir.total);
    if (!d::Number(now) || !d::Number(k.answered[i]) || !d::Number(k.stored[i])) {
      out += std::string(dir.name) + ": after the start " + now + ", at the kill answered " +
             k.answered[i] + ", stored " + k.stored[i] + "\n";
      continue;
    }
    if (std::stoull(now) < std::stoull(k.stored[i]))
      out += std::string(dir.name) + ": total after the start " + now +
             " is below what the history held at the kill, " + k.stored[i] + "\n";
    if (std::stoull(now) > std::stoull(k.answered[i]))
      out += std::string(dir.name) + ": total after the start " + now +
             " is above what was answered before the kill, " + k.answered[i] + "\n";
  }
  return out;
}
