// A program run with the settings database of its device root (or another folder of it) on a full
// filesystem: in a mount namespace of its own (nothing of the machine changes), the folder becomes
// a small tmpfs holding a copy of what it held, and a file takes every byte left. A test starts
// `kzr_test_full_disk_program()` with `kzr_test_full_disk_args(program)` in place of the program.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

inline const char* kzr_test_full_disk_program() { return "/usr/bin/unshare"; }

// Why a full disk cannot be made here; empty when it can.
inline std::string kzr_test_full_disk_missing() {
  return access(kzr_test_full_disk_program(), X_OK) == 0 ? "" : "unshare is not installed";
}

// folder: the device folder to fill, the settings database's by default.
inline std::vector<std::string> kzr_test_full_disk_args(
    const std::string& program, const std::string& folder = "/kzr-resource/resource/sqlite3") {
  const std::string script =
      "d=\"$KZR_ROOT" + folder +
      "\"; t=$(mktemp -d) && cp -a \"$d\"/. \"$t\" && "
      "mount -t tmpfs -o size=4m tmpfs \"$d\" && cp -a \"$t\"/. \"$d\" && rm -rf \"$t\" && "
      "{ cat /dev/zero > \"$d/fill\" 2>/dev/null; df \"$d\" | grep -q ' 100% '; } && "
      "exec \"$0\"";
  // Without root, a user namespace of its own gives the right to mount.
  const std::string flag = getuid() == 0 ? "-m" : "-Urm";
  return {flag, "sh", "-c", script, program};
}
