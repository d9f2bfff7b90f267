// The usage module's agreement between what is stored, what its getters answer and what runs.
//
// The totals answered are built from the history (each call's record with the latest end holds
// that call's totals) and run ahead of it only by what the running call counted since its last
// record: in each direction they are never below the history's sum, read first. A clearing that
// answers success but keeps the records shows totals below them. The month answered is part of
// the totals answered. Where no daemon runs on the root (a module run in the test's own process)
// nothing is shown, and nothing is judged.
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

}  // namespace kzr_agree_usage_detail

inline std::string kzr_agree_usage(const std::string& root) {
  namespace d = kzr_agree_usage_detail;
  if (!kzr_agree_daemon_runs(root)) return "";
  // The history before the answer: records written in between only raise the totals answered.
  std::string stored[std::size(d::kDirections)];
  for (size_t i = 0; i < std::size(d::kDirections); i++)
    stored[i] = d::Stored(root, std::string("SELECT coalesce(sum(v), 0) FROM (SELECT ") +
                                    d::kDirections[i].column +
                                    " AS v, max(end_time) FROM usage_history GROUP BY start_time)");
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
