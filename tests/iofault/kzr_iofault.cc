// The I/O fault injector, preloaded into a program under test (LD_PRELOAD): it stands between the
// program (its own file helpers, SQLite, the C and C++ libraries' streams) and the C library's
// file calls, counts each call that reaches a path under $KZR_ROOT or a file opened there, and
// fails the one the control file arms (kzr_iofault.h). Each command the program starts is counted
// too, wherever it runs: failing it is the command not starting. Calls elsewhere, and on the paths
// KZR_IOFAULT_SKIP names (the log), pass through uncounted; with KZR_IOFAULT_ONLY, so do all but
// the calls on the paths it names (and on the temporary files written beside them), commands
// included. Without KZR_IOFAULT it counts nothing.
//
// Streams are the reason for the cookie files below: the C library's fopen, fread and fwrite reach
// the kernel through calls of its own that no preloaded library sees, so a stream opened under the
// root is made over a descriptor opened here, with reads and writes that pass through here too.
#include "kzr_iofault.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

kzr_iofault_ctl* g_ctl;
char g_root[512];
size_t g_root_len;
// Device paths never counted, and the only ones counted when any are named, as host paths.
constexpr int kMaxSkips = 8;
char g_skips[kMaxSkips][512];
int g_skip_count;
char g_only[kMaxSkips][512];
int g_only_count;

// Descriptors opened under the root, with the path each was opened by (for the failed call's
// description).
constexpr int kMaxFd = 4096;
std::atomic<bool> g_tracked[kMaxFd];
char g_names[kMaxFd][160];

template <typename F>
F* next(F*, const char* name) {
  return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}
// The call this library stands in front of, resolved once.
#define REAL(name)                                                               \
  ([] {                                                                          \
    static const auto fn = next(static_cast<decltype(&::name)>(nullptr), #name); \
    return fn;                                                                   \
  }())

bool prefixed(const char* path, const char* prefix, size_t len) {
  return strncmp(path, prefix, len) == 0 && (path[len] == '\0' || path[len] == '/');
}

// Whether a path, relative to dir_fd, lies under the root and is counted.
bool counted_path(int dir_fd, const char* path) {
  if (!g_ctl || !path) return false;
  if (path[0] != '/') {
    if (dir_fd != AT_FDCWD) return dir_fd >= 0 && dir_fd < kMaxFd && g_tracked[dir_fd].load();
    char cwd[512];
    return getcwd(cwd, sizeof cwd) && prefixed(cwd, g_root, g_root_len);
  }
  if (!prefixed(path, g_root, g_root_len)) return false;
  for (int i = 0; i < g_skip_count; i++)
    if (prefixed(path, g_skips[i], strlen(g_skips[i]))) return false;
  // A file named there is counted with the temporary files written beside it ("<name>.…").
  for (int i = 0; i < g_only_count; i++) {
    const size_t len = strlen(g_only[i]);
    if (prefixed(path, g_only[i], len) || (strncmp(path, g_only[i], len) == 0 && path[len] == '.'))
      return true;
  }
  return g_only_count == 0;
}

// Reads a colon-separated list of device paths into host paths.
int read_paths(const char* list, char (*out)[512]) {
  int n = 0;
  for (const char* s = list; s && *s && n < kMaxSkips;) {
    const size_t len = strcspn(s, ":");
    // A path too long for its slot is left out.
    const int w = snprintf(out[n], sizeof out[0], "%s%.*s", g_root, static_cast<int>(len), s);
    if (len > 0 && w > 0 && static_cast<size_t>(w) < sizeof out[0]) n++;
    s += len + (s[len] == ':');
  }
  return n;
}

bool counted_fd(int fd) { return g_ctl && fd >= 0 && fd < kMaxFd && g_tracked[fd].load(); }

void track(int fd, int dir_fd, const char* path) {
  if (fd < 0 || fd >= kMaxFd) return;
  const bool relative = path[0] != '/' && dir_fd >= 0 && dir_fd < kMaxFd;
  snprintf(g_names[fd], sizeof g_names[fd], "%s%s%s", relative ? g_names[dir_fd] : "",
           relative ? "/" : "", path);
  g_tracked[fd].store(true);
}

// Counts one call; true when it is the one armed to fail, which then fails with `err`. The call
// is named with its path (relative to dir_fd's when relative), for the test to report.
bool fault(const char* call, int dir_fd, const char* path, int err) {
  const int64_t n = g_ctl->count.fetch_add(1) + 1;
  const int64_t armed = g_ctl->armed.load();
  if (armed == 0 || (n != armed && !(n > armed && g_ctl->lasting.load() != 0))) return false;
  g_ctl->failed.fetch_add(1);
  const char* dir = path[0] != '/' && dir_fd >= 0 && dir_fd < kMaxFd ? g_names[dir_fd] : "";
  const char* shown = *dir ? dir : path;
  if (strncmp(shown, g_root, g_root_len) == 0) shown += g_root_len;
  snprintf(g_ctl->last, sizeof g_ctl->last, "%s %s%s%s", call, shown, *dir ? "/" : "",
           *dir ? path : "");
  errno = err;
  return true;
}
bool fault_path(const char* call, int dir_fd, const char* path, int err = EIO) {
  return counted_path(dir_fd, path) && fault(call, dir_fd, path, err);
}
bool fault_fd(const char* call, int fd, int err = EIO) {
  return counted_fd(fd) && fault(call, AT_FDCWD, g_names[fd], err);
}
int write_errno() {
  const int err = g_ctl ? g_ctl->write_errno.load() : 0;
  return err ? err : EIO;
}

int open_at(const char* call, int dir_fd, const char* path, int flags, mode_t mode) {
  const bool counted = counted_path(dir_fd, path);
  if (counted && fault(call, dir_fd, path, EIO)) return -1;
  const int fd = REAL(openat)(dir_fd, path, flags, mode);
  if (fd >= 0) {
    if (counted) {
      track(fd, dir_fd, path);
    } else if (fd < kMaxFd) {
      g_tracked[fd].store(false);
    }
  }
  return fd;
}

mode_t mode_of(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

ssize_t counted_read(int fd, void* buf, size_t n) {
  if (fault_fd("read", fd)) return -1;
  return REAL(read)(fd, buf, n);
}
ssize_t counted_write(int fd, const void* buf, size_t n) {
  if (fault_fd("write", fd, write_errno())) return -1;
  return REAL(write)(fd, buf, n);
}
// A copy of a descriptor (dup, fcntl's F_DUPFD) reaches the same file, so it is counted as its
// original is; a number reused for an uncounted copy is no longer counted.
int copied(int from, int to) {
  if (to >= 0 && to < kMaxFd) {
    const bool counted = counted_fd(from);
    // memmove: dup2 onto itself gives back its own number, and the copy is then onto itself.
    if (counted) memmove(g_names[to], g_names[from], sizeof g_names[to]);
    g_tracked[to].store(counted);
  }
  return to;
}
// fcntl, whose F_DUPFD commands copy. Every command's argument, an int or a pointer, fits in a
// word.
template <typename F>
int copying_fcntl(F real, int fd, int cmd, va_list ap) {
  const intptr_t arg = va_arg(ap, intptr_t);
  const int r = real(fd, cmd, arg);
  return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC ? copied(fd, r) : r;
}
int counted_close(int fd) {
  if (fd >= 0 && fd < kMaxFd) g_tracked[fd].store(false);
  return REAL(close)(fd);
}

// Streams over a counted descriptor, and the descriptor each one's fileno answers.
constexpr int kMaxStreams = 256;
std::mutex g_streams_lock;
struct Stream {
  FILE* file;
  int fd;
} g_streams[kMaxStreams];

ssize_t stream_read(void* c, char* buf, size_t n) {
  return counted_read(static_cast<int>(reinterpret_cast<intptr_t>(c)), buf, n);
}
ssize_t stream_write(void* c, const char* buf, size_t n) {
  const ssize_t r = counted_write(static_cast<int>(reinterpret_cast<intptr_t>(c)), buf, n);
  return r < 0 ? 0 : r;  // a stream's writer answers 0 for an error
}
int stream_seek(void* c, off64_t* offset, int whence) {
  const off_t r = lseek(static_cast<int>(reinterpret_cast<intptr_t>(c)), *offset, whence);
  if (r < 0) return -1;
  *offset = r;
  return 0;
}
int stream_close(void* c) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(c));
  {
    std::lock_guard<std::mutex> guard(g_streams_lock);
    for (Stream& s : g_streams)
      if (s.file && s.fd == fd) s = {};
  }
  return counted_close(fd);
}

// A stream over a counted descriptor; nullptr when no slot is free (the caller then makes a plain
// one).
FILE* stream_over(int fd, const char* mode) {
  std::lock_guard<std::mutex> guard(g_streams_lock);
  for (Stream& s : g_streams) {
    if (s.file) continue;
    // The cookie stream reads its kind from the first letter and a '+' right after it.
    const char kind[3] = {mode[0], strchr(mode, '+') ? '+' : '\0', '\0'};
    FILE* f = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), kind,
                          {stream_read, stream_write, stream_seek, stream_close});
    if (f) s = {f, fd};
    return f;
  }
  return nullptr;
}

int open_flags(const char* mode) {
  int flags = mode[0] == 'r' ? 0 : mode[0] == 'w' ? O_CREAT | O_TRUNC : O_CREAT | O_APPEND;
  flags |= strchr(mode, '+') ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  if (strchr(mode, 'e')) flags |= O_CLOEXEC;
  if (strchr(mode, 'x')) flags |= O_EXCL;
  return flags;
}

FILE* open_stream(const char* call, const char* path, const char* mode) {
  if (!counted_path(AT_FDCWD, path) || !strchr("rwa", mode[0])) return REAL(fopen)(path, mode);
  const int fd = open_at(call, AT_FDCWD, path, open_flags(mode), 0666);
  if (fd < 0) return nullptr;
  if (FILE* f = stream_over(fd, mode)) return f;
  return fdopen(fd, mode);
}

// mkstemp and its kin create the file by a call of their own: the fault comes before it.
template <typename F, typename... A>
int make_temp(const char* call, F real, char* tmpl, A... args) {
  if (fault_path(call, AT_FDCWD, tmpl)) return -1;
  const int fd = real(tmpl, args...);
  if (fd >= 0 && counted_path(AT_FDCWD, tmpl)) track(fd, AT_FDCWD, tmpl);
  return fd;
}

__attribute__((constructor)) void start() {
  const char* ctl = getenv(kKzrIofaultEnv);
  const char* root = getenv("KZR_ROOT");
  if (ctl && *ctl && root && *root && strlen(root) < sizeof g_root) {
    const int fd = REAL(openat)(AT_FDCWD, ctl, O_RDWR | O_CLOEXEC, 0);
    if (fd >= 0) {
      void* p = mmap(nullptr, sizeof(kzr_iofault_ctl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      REAL(close)(fd);
      if (p != MAP_FAILED && static_cast<kzr_iofault_ctl*>(p)->magic == kzr_iofault_ctl::kMagic) {
        snprintf(g_root, sizeof g_root, "%s", root);
        g_root_len = strlen(g_root);
        while (g_root_len > 1 && g_root[g_root_len - 1] == '/') g_root[--g_root_len] = '\0';
        g_skip_count = read_paths(getenv(kKzrIofaultSkipEnv), g_skips);
        g_only_count = read_paths(getenv(kKzrIofaultOnlyEnv), g_only);
        g_ctl = static_cast<kzr_iofault_ctl*>(p);
      }
    }
  }
  // The programs this one runs (shell commands, stand-ins) are not under test.
  unsetenv("LD_PRELOAD");
  unsetenv(kKzrIofaultEnv);
  unsetenv(kKzrIofaultSkipEnv);
  unsetenv(kKzrIofaultOnlyEnv);
}

}  // namespace

extern "C" {

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  // "sh -c <command>" is named by its command.
  const char* what = argv[0] && argv[1] && argv[2] ? argv[2] : path;
  if (g_ctl && g_only_count == 0 && fault("spawn", AT_FDCWD, what, EAGAIN)) return EAGAIN;
  return REAL(posix_spawn)(pid, path, actions, attr, argv, envp);
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  return open_at("open", AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  return open_at("open", AT_FDCWD, path, flags, mode);
}
int openat(int dir_fd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  return open_at("open", dir_fd, path, flags, mode);
}
int openat64(int dir_fd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  return open_at("open", dir_fd, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
  return open_at("open", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
  return open_at("open", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
// The checked forms a fortified build calls for an open without a mode.
int __open_2(const char* path, int flags) { return open_at("open", AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_at("open", AT_FDCWD, path, flags, 0); }
int __openat_2(int dir_fd, const char* path, int flags) {
  return open_at("open", dir_fd, path, flags, 0);
}
int __openat64_2(int dir_fd, const char* path, int flags) {
  return open_at("open", dir_fd, path, flags, 0);
}
int close(int fd) { return counted_close(fd); }
int dup(int fd) { return copied(fd, REAL(dup)(fd)); }
int dup2(int fd, int to) { return copied(fd, REAL(dup2)(fd, to)); }
int dup3(int fd, int to, int flags) { return copied(fd, REAL(dup3)(fd, to, flags)); }
int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  const int r = copying_fcntl(REAL(fcntl), fd, cmd, ap);
  va_end(ap);
  return r;
}
int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  const int r = copying_fcntl(REAL(fcntl64), fd, cmd, ap);
  va_end(ap);
  return r;
}

ssize_t read(int fd, void* buf, size_t n) { return counted_read(fd, buf, n); }
ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (fault_fd("read", fd)) return -1;
  return REAL(pread)(fd, buf, n, at);
}
ssize_t pread64(int fd, void* buf, size_t n, off64_t at) {
  if (fault_fd("read", fd)) return -1;
  return REAL(pread64)(fd, buf, n, at);
}
ssize_t readv(int fd, const struct iovec* iov, int count) {
  if (fault_fd("read", fd)) return -1;
  return REAL(readv)(fd, iov, count);
}
ssize_t write(int fd, const void* buf, size_t n) { return counted_write(fd, buf, n); }
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (fault_fd("write", fd, write_errno())) return -1;
  return REAL(pwrite)(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  if (fault_fd("write", fd, write_errno())) return -1;
  return REAL(pwrite64)(fd, buf, n, at);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (fault_fd("write", fd, write_errno())) return -1;
  return REAL(writev)(fd, iov, count);
}
int fsync(int fd) {
  if (fault_fd("fsync", fd)) return -1;
  return REAL(fsync)(fd);
}
int fdatasync(int fd) {
  if (fault_fd("fdatasync", fd)) return -1;
  return REAL(fdatasync)(fd);
}
int ftruncate(int fd, off_t length) {
  if (fault_fd("ftruncate", fd)) return -1;
  return REAL(ftruncate)(fd, length);
}
int ftruncate64(int fd, off64_t length) {
  if (fault_fd("ftruncate", fd)) return -1;
  return REAL(ftruncate64)(fd, length);
}
int truncate(const char* path, off_t length) {
  if (fault_path("truncate", AT_FDCWD, path)) return -1;
  return REAL(truncate)(path, length);
}

// A rename counts when either name lies under the root.
int rename(const char* from, const char* to) {
  if ((counted_path(AT_FDCWD, from) || counted_path(AT_FDCWD, to)) &&
      fault("rename", AT_FDCWD, to, EIO))
    return -1;
  return REAL(rename)(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if ((counted_path(from_dir, from) || counted_path(to_dir, to)) &&
      fault("rename", to_dir, to, EIO))
    return -1;
  return REAL(renameat)(from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if ((counted_path(from_dir, from) || counted_path(to_dir, to)) &&
      fault("rename", to_dir, to, EIO))
    return -1;
  return REAL(renameat2)(from_dir, from, to_dir, to, flags);
}
int unlink(const char* path) {
  if (fault_path("unlink", AT_FDCWD, path)) return -1;
  return REAL(unlink)(path);
}
int unlinkat(int dir_fd, const char* path, int flags) {
  if (fault_path("unlink", dir_fd, path)) return -1;
  return REAL(unlinkat)(dir_fd, path, flags);
}
// The C library's remove reaches the kernel by calls of its own, and so does the C++ library's
// through it.
int remove(const char* path) {
  if (fault_path("unlink", AT_FDCWD, path)) return -1;
  return REAL(remove)(path);
}
int rmdir(const char* path) {
  if (fault_path("unlink", AT_FDCWD, path)) return -1;
  return REAL(rmdir)(path);
}
// A link counts by where it is made; what it names is only text.
int symlink(const char* target, const char* path) {
  if (fault_path("symlink", AT_FDCWD, path)) return -1;
  return REAL(symlink)(target, path);
}
int symlinkat(const char* target, int dir_fd, const char* path) {
  if (fault_path("symlink", dir_fd, path)) return -1;
  return REAL(symlinkat)(target, dir_fd, path);
}
int mkdir(const char* path, mode_t mode) {
  if (fault_path("mkdir", AT_FDCWD, path)) return -1;
  return REAL(mkdir)(path, mode);
}
int mkdirat(int dir_fd, const char* path, mode_t mode) {
  if (fault_path("mkdir", dir_fd, path)) return -1;
  return REAL(mkdirat)(dir_fd, path, mode);
}

int mkstemp(char* tmpl) { return make_temp("open", REAL(mkstemp), tmpl); }
int mkstemp64(char* tmpl) { return make_temp("open", REAL(mkstemp64), tmpl); }
int mkostemp(char* tmpl, int flags) { return make_temp("open", REAL(mkostemp), tmpl, flags); }
int mkostemp64(char* tmpl, int flags) { return make_temp("open", REAL(mkostemp64), tmpl, flags); }
int mkstemps(char* tmpl, int suffix) { return make_temp("open", REAL(mkstemps), tmpl, suffix); }
int mkostemps(char* tmpl, int suffix, int flags) {
  return make_temp("open", REAL(mkostemps), tmpl, suffix, flags);
}

FILE* fopen(const char* path, const char* mode) { return open_stream("fopen", path, mode); }
FILE* fopen64(const char* path, const char* mode) { return open_stream("fopen", path, mode); }
FILE* fdopen(int fd, const char* mode) {
  if (counted_fd(fd) && strchr("rwa", mode[0]))
    if (FILE* f = stream_over(fd, mode)) return f;
  return REAL(fdopen)(fd, mode);
}
int fileno(FILE* f) {
  {
    std::lock_guard<std::mutex> guard(g_streams_lock);
    for (const Stream& s : g_streams)
      if (s.file && s.file == f) return s.fd;
  }
  return REAL(fileno)(f);
}
int fileno_unlocked(FILE* f) { return fileno(f); }

}  // extern "C"
