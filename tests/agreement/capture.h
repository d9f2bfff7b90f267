// The capture module's agreement between what is stored, what its getters answer and what runs.
#pragma once

#include <fstream>
#include <string>

#include "../web_json.h"
#include "root_read.h"

// A capture runs exactly while its flag file is there: then both capture programs run, otherwise
// neither; the status the getter answers (when the daemon answers) is the flag. `root` is the
// root as the daemon sees it.
inline std::string kzr_agree_capture(const std::string& root) {
  using kzr_agree_detail::root_runs;
  const bool flag = std::ifstream(root + "/cache/startCatchLog_flag").good();
  std::string out;
  for (const char* prog : {"diag_mdlog", "diag_klog"})
    if (root_runs(root, prog) != flag)
      out += std::string("capture flag ") + (flag ? "set" : "absent") + " but " + prog +
             (flag ? " does not run" : " runs") + "\n";
  const std::string status = kzr_test_get(
      kzr_test_json(kzr_agree_detail::socket_root(root), "getQXDMStatus"), "result.qxdm_status");
  if (status != "<missing>" && status != (flag ? "1" : "0"))
    out += "getQXDMStatus shows " + status + " but the capture flag is " +
           (flag ? "set" : "absent") + "\n";
  return out;
}
