// The restore's own steps: the checks an archive's members pass before anything changes, and the
// replacement of the device's files and database all together or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The database copy at the host path: a database the settings library could have made (its own
// tables, columns and nothing else) whose every value is one its setter would store: numbers in
// number columns, texts without control characters, and the settings with a check of their own
// passing it. A copy of an earlier layout is completed in place first, each column added holding
// its default, as the restore will take it. 0 with *lan_address set to the LAN address it holds
// (empty when none), or -1 (logged).
[[nodiscard]] int kzr_sys_backup_check_database(const std::string& copy, std::string* lan_address);

// What a listed folder may hold, in a backup as in a restore: folders at most this deep below it,
// this many entries and this many bytes of files in all.
constexpr unsigned KZR_SYS_TREE_DEPTH_MAX = 8;
constexpr unsigned KZR_SYS_TREE_ENTRIES_MAX = 4096;
constexpr uint64_t KZR_SYS_TREE_BYTES_MAX = 64u << 20;

// Copies the folder src to dst, which must not exist yet: folders (mode 0755) and plain files
// (mode `mode`), walked without recursion. Links are left out when skip_links, refused otherwise;
// any other kind, and a tree past the bounds above, is refused. 0, or -1 (logged) with what was
// copied so far left for the caller to remove.
[[nodiscard]] int kzr_sys_copy_tree(const std::string& src, const std::string& dst, unsigned mode,
                                    bool skip_links);

// Reads a whole regular file of at most max bytes, measured before it is read. False when missing,
// of another kind, larger or unreadable.
[[nodiscard]] bool kzr_sys_read_bounded(const std::string& host_path, std::string* out, size_t max);
// Copies the regular file src, read whole (at most max bytes), to dst, which must not exist yet,
// created with exactly `mode` and its bytes on the disk. 0, or -1 with dst possibly left for the
// caller to remove.
[[nodiscard]] int kzr_sys_copy_file(const std::string& src, const std::string& dst, unsigned mode,
                                    size_t max);

// One listed path being replaced: the new contents wait at `staged`, beside it, until the swap;
// after the swap the old contents are there, until the restore is committed or put back. A
// removal has nothing staged: the swap moves the old file to the staged name.
struct kzr_sys_restore_item {
  std::string device_path, host, staged;
  bool removal = false, had_old = false, swapped = false;
};

// The replacements of one restore, prepared in a work folder that survives a restart. Once begin()
// has recorded the intent there, a start after a kill finishes the restore from that folder
// (kzr_sys_restore_recover); before it, the start removes what was prepared. Until commit(),
// everything swapped is put back, in reverse order, when the transaction ends (the database from
// the copy taken at begin()), unless the transaction finishes an interrupted one.
class kzr_sys_restore_txn {
 public:
  kzr_sys_restore_txn(std::string work_dir, bool put_back)
      : work_dir_(std::move(work_dir)), put_back_(put_back) {}
  ~kzr_sys_restore_txn();
  kzr_sys_restore_txn(const kzr_sys_restore_txn&) = delete;
  kzr_sys_restore_txn& operator=(const kzr_sys_restore_txn&) = delete;

  // Puts the unpacked file (or folder, copied file by file) beside the device path, with the
  // mode the daemon gives such files (folders 0755). 0, or -1 (logged) with nothing left there.
  [[nodiscard]] int stage(const char* device_path, const std::string& copy, bool folder,
                          unsigned mode);
  // Has the swap remove the file at the device path (kept beside it until the commit). 0.
  [[nodiscard]] int stage_removal(const char* device_path);
  // Notes this device's Wi-Fi MAC address in the work folder, for the database put in later. 0,
  // or -1 (logged).
  [[nodiscard]] int keep_mac();
  // Keeps the database for a put-back and records the intent, on the disk. 0, or -1 (logged).
  [[nodiscard]] int begin();
  // Replaces the working database with the copy, with the MAC address keep_mac() noted. 0, or -1
  // (logged).
  [[nodiscard]] int replace_database(const std::string& copy);
  // Swaps every staged item into place. 0, or -1 (logged) at the first that fails.
  [[nodiscard]] int swap_all();
  // The restore is whole: the intent is removed. 0, or -1 (logged) when it could not be.
  [[nodiscard]] int commit();

 private:
  std::string work_dir_;
  bool put_back_;
  std::vector<kzr_sys_restore_item> items_;
  bool begun_ = false, db_replaced_ = false, committed_ = false;
};

// The name of the intent inside a restore's work folder.
constexpr const char* KZR_SYS_RESTORE_INTENT = "intent";
// The suffix of a staged item beside its device path.
constexpr const char* KZR_SYS_RESTORE_STAGED = ".restore";

// A test build's stand-in for a kill inside a restore: each call is one step, and the step whose
// number KZR_TEST_RESTORE_KILL_AT names (counted from 1 over the daemon's life) ends the daemon
// with SIGKILL. Does nothing on the device.
void kzr_sys_restore_step();
