// Whether a daemon runs on the root, so that its getters show something. A module run in the
// test's own process has no socket: nothing is shown there, and an agreement judges only what it
// can read from the root.
#pragma once

#include <sys/stat.h>

#include <string>

#include "kzr_common/kzr_oem_web_frame.h"

inline bool kzr_agree_daemon_runs(const std::string& root) {
  struct stat st;
  return stat((root + KZR_WEB_SOCK_PATH_TEXT).c_str(), &st) == 0;
}
