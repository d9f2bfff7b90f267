/*
 * Reads, writes, replaces, links, lists and removes files, with device paths mapped through
 * kzr_root_path. Contents are written in two ways: write_text truncates the target and writes in
 * place, while the replace functions fill a temporary file beside it, sync it and rename it over
 * the target. A replace runs as begin, then commit or abandon, and kzr_replace_txn carries the
 * target path and the temporary name between these steps. In-place writes, replaces, link changes
 * and removals first construct a kzr_settings_commit for the path and give up when it is not ok.
 */
#include "kzr_common/kzr_oem_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_no_space.h"
#include "kzr_root.h"

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen needs no check here.
struct file_closer {
  void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

struct dir_closer {
  void operator()(DIR* d) const { closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

file_ptr open_device_file(const char* path, const char* mode) {
  return file_ptr(fopen(kzr_root_path(path).c_str(), mode));
}

enum write_result { WRITE_OK = 0, WRITE_OPEN_FAILED, WRITE_FAILED };

// Replaces the file's contents with the text; the descriptor is closed before success is
// reported, so a full disk is not taken for a written file. A new file gets `mode` (never wider,
// whatever the umask); a private file that exists is narrowed to it too.
[[nodiscard]] write_result write_text(const char* path, const char* text, mode_t mode) {
  // O_TRUNC empties the file at once, so a later failure leaves it short; kzr_system_replace_file
  // keeps the old contents in that case.
  int fd = open(kzr_root_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    kzr_no_space_note(errno);
    return WRITE_OPEN_FAILED;
  }
  // open applies its mode only to a file it creates, so a mode without group and other bits, such
  // as 0600, is set again here. 0644 & 077 is 044, not 0, so an existing public file keeps the
  // mode it had.
  bool ok = (mode & 077) != 0 || fchmod(fd, mode) == 0;
  for (size_t done = 0, len = strlen(text); ok && done < len;) {
    ssize_t n = write(fd, text + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure, or the loop would never end.
    ok = n > 0;
    if (ok)
      done += static_cast<size_t>(n);
    else if (n < 0)
      kzr_no_space_note(errno);
  }
  if (close(fd) != 0) {
    kzr_no_space_note(errno);
    ok = false;
  }
  return ok ? WRITE_OK : WRITE_FAILED;
}

}  // namespace

// Fills the buffer from a single read of at most size - 1 bytes, so a longer file is cut to that.
// The result is 0 on success, not the length.
int kzr_system_read(const char* path, void* buffer, int size) {
  if (!path || !buffer || size < 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, input parameters are invalid(path=%p, buffer=%p).\n",
                static_cast<const void*>(path), buffer);
    return -1;
  }
  int fd = open(kzr_root_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Error, failed to open %s.\n", path);
    return -1;
  }
  // One byte stays free for the terminator, so a full read is still a string.
  ssize_t n = read(fd, buffer, static_cast<size_t>(size - 1));
  close(fd);
  if (n < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, failed to read %s.\n", path);
    return -1;
  }
  static_cast<char*>(buffer)[n] = '\0';
  return 0;
}

// Measures the file by seeking to its end and reads it only if all of it fits. Returns the length;
// no terminator is added, and a file of exactly size bytes fills the whole buffer.
int kzr_system_read_file(const char* path, char* buffer, int size) {
  if (!path || !buffer) return -1;
  file_ptr f = open_device_file(path, "rb");
  if (!f) {
    // A file that is missing stays missing for every poll that reads it.
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "failed to open file(%s)!\n", path);
    return -1;
  }
  long len = fseek(f.get(), 0, SEEK_END) == 0 ? ftell(f.get()) : -1;
  if (len < 0 || len > size) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "buffer size(%d) is not enough for file content(%d )\n", size,
                static_cast<int>(len));
    return -1;
  }
  if (fseek(f.get(), 0, SEEK_SET) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to set position to the beginning of the file!\n");
    return -1;
  }
  size_t got = fread(buffer, 1, static_cast<size_t>(len), f.get());
  return got == static_cast<size_t>(len) ? static_cast<int>(len) : -1;
}

// Reads into a scratch string of max_size bytes, cuts it to the length read and moves it to *out
// only on success, so a failed read leaves the old text there.
int kzr_system_read_text(const char* path, std::string* out, int max_size) {
  if (!out || max_size < 0) return -1;
  std::string text(static_cast<size_t>(max_size), '\0');
  int len = kzr_system_read_file(path, text.data(), max_size);
  if (len < 0) return -1;
  text.resize(static_cast<size_t>(len));
  *out = std::move(text);
  return 0;
}

namespace {

[[nodiscard]] int write_file(const char* path, const char* text, mode_t mode) {
  if (!path || !text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid(path=%p, buffer=%p)\n",
                static_cast<const void*>(path), static_cast<const void*>(text));
    return -1;
  }
  // The commit object lives until the return, so it spans the whole write.
  kzr_settings_commit commit(path);
  if (!commit.ok()) return -1;
  switch (write_text(path, text, mode)) {
    case WRITE_OK:
      return 0;
    case WRITE_OPEN_FAILED:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to open file(%s)!\n", path);
      return -1;
    case WRITE_FAILED:
      break;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to write file(%s)!\n", path);
  return -1;
}

// Temporary files of replace_file carry this mark before mkstemp's six characters, so that one a
// kill left behind is told from anything else in the folder.
constexpr char kTempMark[] = ".replace-";

// True for a name such as "a.conf.replace-x7Kp2Q": the mark followed by exactly six letters or
// digits, the form begin_with gets from mkostemp.
[[nodiscard]] bool stale_temp_name(const char* name) {
  const char* mark = strstr(name, kTempMark);
  if (!mark) return false;
  const char* tail = mark + strlen(kTempMark);
  if (strlen(tail) != 6) return false;
  for (const char* c = tail; *c; c++)
    if (!isalnum(static_cast<unsigned char>(*c))) return false;
  return true;
}

// Once per folder and process, before this process puts a temporary file there: whatever of that
// kind is there already was left by a killed writer.
void sweep_stale_temps(const std::string& dir) {
  // Both objects are never freed, so a thread still running at exit does not meet a destroyed
  // mutex or set.
  static std::mutex& lock = *new std::mutex;
  static std::set<std::string>& swept = *new std::set<std::string>;
  // Held through the whole sweep: a second thread replacing a file in the same folder waits here,
  // and so creates its temporary file only after the sweep is done.
  std::lock_guard<std::mutex> guard(lock);
  // The folder is marked before it is opened, so one that cannot be read is not tried again.
  if (!swept.insert(dir).second) return;
  dir_ptr d(opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return;
  while (struct dirent* e = readdir(d.get())) {
    if (!stale_temp_name(e->d_name)) continue;
    if (unlinkat(dirfd(d.get()), e->d_name, 0) == 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "removed %s/%s, left by an interrupted write\n", dir.c_str(),
                  e->d_name);
  }
}

}  // namespace

int kzr_system_write_file(const char* path, const char* text) {
  return write_file(path, text, 0644);
}

// When what is null the log line shows the text itself, so pass what for contents that do not
// belong in a log.
int kzr_system_write_logged(const char* path, const char* text, int severity, const char* what) {
  if (kzr_system_write_file(path, text) == 0) return 0;
  KZR_OEM_LOG(severity, "writing %s to %s failed", what ? what : text, path);
  return -1;
}

int kzr_system_write_private_file(const char* path, const char* text) {
  return write_file(path, text, 0600);
}

namespace {

// Repeats the write until everything is out, since one call may take only part of the bytes.
[[nodiscard]] bool write_all(int fd, const char* p, size_t len) {
  for (size_t done = 0; done < len;) {
    ssize_t n = write(fd, p + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) kzr_no_space_note(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The first step of a replace: the bytes from fill, which writes them to the new file's
// descriptor and answers whether it did, go to a new file beside the target and reach the disk.
[[nodiscard]] int begin_with(kzr_replace_txn* txn, const char* path, unsigned new_mode,
                             const std::function<bool(int)>& fill) {
  // Removes what an earlier use of the same txn left pending; otherwise its temporary file would
  // be lost track of when tmp is overwritten below.
  kzr_system_replace_abandon(txn);
  kzr_settings_commit commit(path);
  if (!commit.ok()) return -1;
  const std::string target = kzr_root_path(path);
  // Must come before mkostemp, or the sweep could remove the file made here. For "/etc/a.conf" the
  // folder is "/etc/"; without any slash npos + 1 wraps to 0, and the empty result is opened as
  // ".".
  sweep_stale_temps(target.substr(0, target.find_last_of('/') + 1));
  std::string tmp = target + kTempMark + "XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    kzr_no_space_note(errno);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to create a file beside %s\n", path);
    return -1;
  }
  struct stat st;
  // mkostemp creates the file as 0600. An existing target passes its mode bits on to the new file;
  // new_mode counts only when stat finds no target.
  mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (new_mode & 07777);
  // fill counts its own refused writes; a full disk may only show at the sync or the close.
  bool ok = fchmod(fd, mode) == 0 && fill(fd);
  // The contents must be on disk before the commit renames the file, or a power loss could leave
  // the target's name on an empty or partial file.
  if (ok && fsync(fd) != 0) {
    kzr_no_space_note(errno);
    ok = false;
  }
  if (close(fd) != 0) {
    if (ok) kzr_no_space_note(errno);
    ok = false;
  }
  // Stored even after a failure, since the abandon below finds the file to remove through tmp.
  // path stays as the caller gave it, while tmp is already mapped and must not go through
  // kzr_root_path again.
  txn->path = path;
  txn->tmp = tmp;
  if (ok) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to replace file(%s): %s\n", path, strerror(errno));
  kzr_system_replace_abandon(txn);
  return -1;
}

// The replace of kzr_system_replace_file with the bytes from fill, in one go.
[[nodiscard]] int replace_with(const char* path, unsigned new_mode,
                               const std::function<bool(int)>& fill) {
  // The destructor abandons the replace on any early exit; after a successful commit tmp is empty
  // and it does nothing.
  kzr_replace_txn txn;
  return begin_with(&txn, path, new_mode, fill) == 0 ? kzr_system_replace_commit(&txn) : -1;
}

}  // namespace

kzr_replace_txn::~kzr_replace_txn() { kzr_system_replace_abandon(this); }

// Null data is accepted with len 0, which prepares an empty file. The target is unchanged until
// the commit.
int kzr_system_replace_begin(kzr_replace_txn* txn, const char* path, const void* data, size_t len,
                             unsigned new_mode) {
  if (!txn || !path || (!data && len > 0)) return -1;
  return begin_with(txn, path, new_mode,
                    [&](int fd) { return write_all(fd, static_cast<const char*>(data), len); });
}

int kzr_system_replace_commit(kzr_replace_txn* txn) {
  // An empty tmp means nothing is pending: no begin succeeded, or the txn was already committed or
  // abandoned.
  if (!txn || txn->tmp.empty()) return -1;
  // Sealed since the first step (the guard logs it): the file stays as the seal found it.
  kzr_settings_commit commit(txn->path.c_str());
  if (!commit.ok()) {
    kzr_system_replace_abandon(txn);
    return -1;
  }
  const std::string target = kzr_root_path(txn->path.c_str());
  // Both names lie in one folder, so this is a rename within it, and a reader opening the target
  // gets either the old contents or the new, not a mixture.
  if (rename(txn->tmp.c_str(), target.c_str()) != 0) {
    kzr_no_space_note(errno);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to replace file(%s): %s\n", txn->path.c_str(),
                strerror(errno));
    kzr_system_replace_abandon(txn);
    return -1;
  }
  // The temporary name no longer exists; clearing it keeps the destructor from trying to unlink
  // it.
  txn->tmp.clear();
  // The rename itself reaches the disk with its directory.
  std::string dir = target.substr(0, target.find_last_of('/') + 1);
  // The target has its new contents by now, so a folder that cannot be opened or synced does not
  // change the result.
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

void kzr_system_replace_abandon(kzr_replace_txn* txn) {
  if (!txn) return;
  // A new file that cannot be removed now is swept at the next start's first replace here.
  if (!txn->tmp.empty()) unlink(txn->tmp.c_str());
  txn->tmp.clear();
}

int kzr_system_replace_file(const char* path, const void* data, size_t len, unsigned new_mode) {
  if (!path || (!data && len > 0)) return -1;
  return replace_with(path, new_mode,
                      [&](int fd) { return write_all(fd, static_cast<const char*>(data), len); });
}

// Copies from the current position of src_fd to its end and leaves the descriptor open for the
// caller. A read error or too much data fails the fill, so the temporary file is dropped and the
// target stays as it was.
int kzr_system_replace_file_from(const char* path, int src_fd, size_t max_len, unsigned new_mode) {
  if (!path || src_fd < 0) return -1;
  return replace_with(path, new_mode, [&](int fd) {
    char buf[16384];
    size_t total = 0;
    for (;;) {
      ssize_t n = read(src_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0;
      total += static_cast<size_t>(n);
      // Checked before the block is written: exactly max_len bytes pass, one more fails. errno is
      // set for the log line in begin_with.
      if (total > max_len) {
        errno = EFBIG;
        return false;
      }
      if (!write_all(fd, buf, static_cast<size_t>(n))) return false;
    }
  });
}

int kzr_open_regular(int dir_fd, const char* name, int flags, unsigned mode) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the name. O_NONBLOCK keeps the open of
  // a FIFO from waiting for its other end before fstat can reject it.
  int fd = openat(dir_fd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  close(fd);
  // Set after close, which may change errno itself.
  errno = EINVAL;
  return -1;
}

FILE* kzr_system_open_append(const char* path) {
  if (!path) return nullptr;
  // The log may live on a card anybody can write.
  int fd = kzr_open_regular(AT_FDCWD, kzr_root_path(path).c_str(), O_RDWR | O_APPEND | O_CREAT);
  if (fd < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot open %s as a regular file: %s\n", path, strerror(errno));
    return nullptr;
  }
  // "a+" matches the O_RDWR and O_APPEND of the open. On success the stream owns fd, and the
  // caller's fclose closes both.
  FILE* fp = fdopen(fd, "a+");
  if (!fp) close(fd);
  return fp;
}

// The same in-place write as kzr_system_write_file, but with its failures logged at
// KZR_OEM_LOG_MEDIAM.
int kzr_writer_file_conte(const char* path, const char* text) {
  if (!path || !text) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wds_write_file_cont: null pointer");
    return -1;
  }
  kzr_settings_commit commit(path);
  if (!commit.ok()) return -1;
  switch (write_text(path, text, 0644)) {
    case WRITE_OK:
      return 0;
    case WRITE_OPEN_FAILED:
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wds_write_file_cont: unable to open file");
      return -1;
    case WRITE_FAILED:
      break;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wds_write_file_cont: unable to write file");
  return -1;
}

int kzr_system_replace_symlink(const char* link, const char* target) {
  if (!link || !target) return -1;
  kzr_settings_commit commit(link);
  if (!commit.ok()) return -1;
  const std::string host_link = kzr_root_path(link);
  // The mapped path is what the link stores, so the link leads to the same place that the other
  // functions here open for target.
  const std::string host_target = kzr_root_path(target);
  // A fresh name beside the link; rename then swaps it in whole.
  static std::atomic<unsigned> serial{0};
  std::string tmp;
  int rc = -1;
  // Only a name already taken is tried again, with the next serial number: process 812 tries
  // "x.tmp812.0", then "x.tmp812.1", up to 100 names.
  for (int tries = 0; tries < 100 && rc != 0; tries++) {
    tmp = host_link + ".tmp" + std::to_string(getpid()) + "." + std::to_string(serial++);
    rc = symlink(host_target.c_str(), tmp.c_str());
    if (rc != 0 && errno != EEXIST) break;
  }
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot make a link beside %s: %s\n", link, strerror(errno));
    return -1;
  }
  // rename replaces the link itself and does not touch the file it pointed to.
  if (rename(tmp.c_str(), host_link.c_str()) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot replace %s: %s\n", link, strerror(errno));
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

int kzr_system_remove_file(const char* path) {
  kzr_settings_commit commit(path);
  if (!commit.ok()) return -1;
  // A file that is already gone counts as removed.
  if (unlink(kzr_root_path(path).c_str()) == 0 || errno == ENOENT) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "removing %s failed: %s\n", path, strerror(errno));
  return -1;
}

// stat follows links, so a link whose target is missing counts as absent; a directory counts as
// existing.
bool kzr_system_path_exists(const char* path) {
  struct stat st;
  return path && stat(kzr_root_path(path).c_str(), &st) == 0;
}

// The buffer size is not passed, so the buffer must hold KZR_WDS_FILE_MAX bytes. No terminator is
// added, and *count is set only on success.
int wds_read_file_cont(const char* path, char* buffer, int* count) {
  if (!path || !buffer || !count) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wds_read_file_cont: null pointer");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wds_read_file_cont:open file %s\n", path);
  file_ptr f = open_device_file(path, "rb");
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wds_read_file_cont: unable to open file %s\n", path);
    return -1;
  }
  // An error (-1) compares as a huge unsigned length, so it fails with the too-long files.
  unsigned long len =
      static_cast<unsigned long>(fseek(f.get(), 0, SEEK_END) == 0 ? ftell(f.get()) : -1);
  if (len > static_cast<unsigned long>(KZR_WDS_FILE_MAX)) {
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "wds_read_file_cont:out of buffer range");
    return -1;
  }
  if (fseek(f.get(), 0, SEEK_SET) != 0) return -1;
  memset(buffer, 0, len);
  size_t got = fread(buffer, 1, len, f.get());
  if (ferror(f.get()) || got != len) return -1;
  *count = static_cast<int>(got);
  return 0;
}

// Returns the number of entries used, in readdir order and not sorted. The listing stops once
// count entries are taken.
int kzr_system_get_filename_from_dir(const char* dir, char** names, int count) {
  if (!dir || !names || count < 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!\n");
    return -1;
  }
  dir_ptr d(opendir(kzr_root_path(dir).c_str()));
  if (!d) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to open dir(%s)!\n", dir);
    return -1;
  }
  int used = 0;
  while (used < count) {
    const dirent* e = readdir(d.get());
    if (!e) break;
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    // Flags of 0 make fstatat follow links: a link to a directory is left out like a directory,
    // and so is a link whose target is missing.
    if (fstatat(dirfd(d.get()), e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
    // d_name holds at most NAME_MAX (255) characters: it fits a 256-byte slot.
    if (names[used]) memcpy(names[used], e->d_name, strlen(e->d_name) + 1);
    // Counted even when the slot is null and no name was stored.
    used++;
  }
  return used;
}

// Reads one entry up to its ';' into a buffer of KZR_JSON_ENTRY_SIZE bytes, dropping spaces,
// carriage returns, newlines and // comments. The line {"a": 1}; // x gives {"a":1} and the result
// 7. An entry that the end of the file cuts off before its ';' is still returned.
int kzr_file_get_one_json(FILE* file, char* buffer) {
  if (!file || !buffer) return -1;
  int len = 0;
  bool comment = false, slash = false, complete = false;
  int c;
  while ((c = fgetc(file)) != EOF) {
    // After the ';' the rest of the line is thrown away, so the next call starts on a new line.
    if (complete) {
      if (c == '\n') break;
      continue;
    }
    if (comment) {
      if (c == '\n') comment = false;
      continue;
    }
    if (c == '/') {
      // comment takes the previous value of slash: a first '/' only sets slash, and a second one
      // right after it opens a comment that runs to the end of the line.
      comment = slash;
      slash = !slash;
      continue;
    }
    // Any other character breaks the pair, so only adjacent slashes open a comment.
    slash = false;
    if (c == ' ' || c == '\r' || c == '\n') continue;
    if (c == ';') {
      complete = true;
      continue;
    }
    buffer[len++] = static_cast<char>(c);
    if (len == KZR_JSON_ENTRY_SIZE - 1) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Json is too big, max len:%d\n", KZR_JSON_ENTRY_SIZE);
      break;
    }
  }
  buffer[len] = '\0';
  // A line holding just ';' gives 0, an empty entry, which a caller must tell apart from the -1 at
  // the end of the file.
  if (len == 0 && c == EOF) return -1;
  return len;
}
