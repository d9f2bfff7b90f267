// A program run with the settings database of its device root (or other folders of it) on a full
// filesystem: in a mount namespace of its own (nothing of the machine changes), the folder becomes
// a small tmpfs holding a copy of what it held, and a file takes every byte left. A database's
// journal left by a killed program is rolled back first, as the program's start would: the space
// it frees is taken too, so the start finds the folder as full as the test. A test starts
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

// folders: the device folders to fill, each a tmpfs of its own (a folder inside another one
// after it); a folder the root does not have is left out rather than made. mount is named by its
// path, so no stand-in of the root's bin/ takes its place.
inline std::vector<std::string> kzr_test_full_disk_args(const std::string& program,
                                                        const std::vector<std::string>& folders) {
  std::string script = "set -e; for f in";
  for (const std::string& f : folders) script += " '" + f + "'";
  script +=
      "; do d=\"$KZR_ROOT$f\"; [ -d \"$d\" ] || continue; t=$(mktemp -d); cp -a \"$d\"/. \"$t\"; "
      "k=$(du -sk \"$t\" | cut -f1); "
      "/usr/bin/mount -t tmpfs -o size=$((k + 1024))k tmpfs \"$d\"; cp -a \"$t\"/. \"$d\"; "
      "rm -rf \"$t\"; for j in \"$d\"/*-journal; do if [ -f \"$j\" ]; then "
      "/usr/bin/sqlite3 \"${j%-journal}\" 'PRAGMA schema_version;' >/dev/null; fi; done; "
      "done; for f in";
  for (const std::string& f : folders) script += " '" + f + "'";
  script +=
      "; do d=\"$KZR_ROOT$f\"; [ -d \"$d\" ] || continue; cat /dev/zero > \"$d/fill\" 2>/dev/null "
      "|| true; df \"$d\" | grep -q ' 100% '; done; exec \"$0\"";
  // Without root, a user namespace of its own gives the right to mount.
  const std::string flag = getuid() == 0 ? "-m" : "-Urm";
  return {flag, "sh", "-c", script, program};
}

// The settings database's folder alone, or another single folder.
inline std::vector<std::string> kzr_test_full_disk_args(
    const std::string& program, const std::string& folder = "/kzr-resource/resource/sqlite3") {
  return kzr_test_full_disk_args(program, std::vector<std::string>{folder});
}

// Every folder under the root the daemon keeps data in: the resource partition (the programs'
// state under bin/ too) with the settings database's folder, /usr/oem, the card service's mode
// file's folder, /cache and the card. /var and the log's folder stay writable.
inline const std::vector<std::string>& kzr_test_full_device_folders() {
  static const std::vector<std::string> folders = {
      "/kzr-resource", "/kzr-resource/resource/sqlite3",
      "/usr/oem",      "/usr/local/samba/lib",
      "/cache",        "/media/card"};
  return folders;
}
