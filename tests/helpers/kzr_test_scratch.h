// Scratch folders of the tests: made under $TMPDIR (else /tmp), so a run can be pointed at a
// folder of its own and shown to leave nothing behind, and removed whole at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// A fresh folder named <prefix>_XXXXXX; "" when none can be made.
inline std::string kzr_test_mkdtemp(const char* prefix) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : "";
}

// Removes the folder and everything in it; false (with the reason in ec) when it is still there.
inline bool kzr_test_remove_tree(const std::string& dir, std::error_code& ec) {
  if (dir.empty()) return true;
  std::filesystem::remove_all(dir, ec);
  return !std::filesystem::exists(dir);
}
