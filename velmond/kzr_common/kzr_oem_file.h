// Whole-file readers and writers, directory listing and the method-file entry reader. Paths are
// device paths (mapped under the device root). A writer or removal of a file the settings consist
// of answers -1 while the settings are sealed (kzr_oem_settings.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kzr_common/kzr_oem_log.h"

// Size of the buffer of wds_read_file_cont, and the largest file it reads.
constexpr int KZR_WDS_FILE_MAX = 512;
// Size of the buffer of kzr_file_get_one_json; an entry holds at most one less.
constexpr int KZR_JSON_ENTRY_SIZE = 768;

// One read of at most size - 1 bytes, always followed by a terminator. 0 or -1.
[[nodiscard]] int kzr_system_read(const char* path, void* buffer, int size);
// Reads a whole file of at most `size` bytes (binary, no terminator added); its length or -1.
[[nodiscard]] int kzr_system_read_file(const char* path, char* buffer, int size);
// Reads a whole text file of at most max_size bytes into out. 0, or -1 (missing, too large).
[[nodiscard]] int kzr_system_read_text(const char* path, std::string* out, int max_size);
// Replaces the file's contents with the text. A new file is 0644, never wider whatever the umask.
// 0 or -1.
[[nodiscard]] int kzr_system_write_file(const char* path, const char* text);
// The same, with a failure logged here as "writing <what> to <path> failed" (`what` defaults to
// the text), for callers that log and go on: wake locks, power files. 0 or -1.
[[nodiscard]] int kzr_system_write_logged(const char* path, const char* text,
                                          int severity = KZR_OEM_LOG_ERROR,
                                          const char* what = nullptr);
// The same for identity and secrets: 0600, which also narrows a file that exists.
[[nodiscard]] int kzr_system_write_private_file(const char* path, const char* text);
[[nodiscard]] int kzr_writer_file_conte(const char* path, const char* text);
// Replaces the file with len bytes for files that must never be seen half-written: the bytes go to
// a new file beside it, reach the disk, and are renamed over it, so a reader or a power cut finds
// the old contents or the new ones. A file that exists keeps its mode (else new_mode). 0, or -1
// with the file untouched and no temporary file left. What a kill left of an earlier replace in
// the same folder is removed at the first replace there.
[[nodiscard]] int kzr_system_replace_file(const char* path, const void* data, size_t len,
                                          unsigned new_mode = 0644);
// The same in two steps, for a file that may take the new bytes only once something else has
// succeeded: begin writes them, synced, beside the file (0, or -1 with nothing left); commit puts
// them in its place (0, or -1 with the file untouched, also when the settings were sealed in
// between); abandon, or the end of the object, drops them. Until the commit the file holds what it
// held, whatever fails.
struct kzr_replace_txn {
  kzr_replace_txn() = default;
  ~kzr_replace_txn();
  kzr_replace_txn(const kzr_replace_txn&) = delete;
  kzr_replace_txn& operator=(const kzr_replace_txn&) = delete;
  std::string path, tmp;  // the device path, and the host path of the new bytes ("" when none)
};
[[nodiscard]] int kzr_system_replace_begin(kzr_replace_txn* txn, const char* path, const void* data,
                                           size_t len, unsigned new_mode = 0644);
[[nodiscard]] int kzr_system_replace_commit(kzr_replace_txn* txn);
void kzr_system_replace_abandon(kzr_replace_txn* txn);
// The same with what is left to read of src_fd; -1 (errno EFBIG) when that is more than max_len.
[[nodiscard]] int kzr_system_replace_file_from(const char* path, int src_fd, size_t max_len,
                                               unsigned new_mode = 0644);
// Makes `link` a symbolic link to the device path `target` in one step, replacing a link or file
// of that name (never a directory), so a reader finds the old link or the new one. 0 or -1.
[[nodiscard]] int kzr_system_replace_symlink(const char* link, const char* target);
// Removes the file at the device path. 0 when no file is left there (none was there is 0 too), or
// -1 with the cause logged: the caller then knows the file still says what it said.
[[nodiscard]] int kzr_system_remove_file(const char* path);
// True when something exists at the device path.
[[nodiscard]] bool kzr_system_path_exists(const char* path);
// Opens a file in a folder others may write (the memory card) with openat's dir_fd and a host
// name: a final link is not followed and the open never waits, so a FIFO or device planted under
// the name can neither hang the caller nor receive its bytes; anything but a regular file is
// closed again. The descriptor (close-on-exec), or -1 with errno (EINVAL for another kind of file).
[[nodiscard]] int kzr_open_regular(int dir_fd, const char* name, int flags, unsigned mode = 0644);
// Opens a device file for appending (and reading), created 0644: logs and records that others may
// read but only the daemon writes. Only a regular file, through kzr_open_regular. NULL when it
// cannot be opened.
FILE* kzr_system_open_append(const char* path);
// Reads a whole file of at most KZR_WDS_FILE_MAX bytes into buffer (that size); 0 or -1.
[[nodiscard]] int wds_read_file_cont(const char* path, char* buffer, int* count);

// Copies the names of the directory's non-directory entries ("." and ".." excluded), in directory
// order, into names[0..count-1] (each slot holds 256 bytes; a NULL slot is used up uncopied).
// Returns how many slots were used, or -1.
[[nodiscard]] int kzr_system_get_filename_from_dir(const char* dir, char** names, int count);

// Reads the next entry of the method file into buffer (KZR_JSON_ENTRY_SIZE bytes): blanks and
// carriage returns dropped, "//" comments and "/" dropped, the line of a ";" ends the entry.
// Returns its length, or -1 when the file ended before any character.
[[nodiscard]] int kzr_file_get_one_json(FILE* file, char* buffer);
