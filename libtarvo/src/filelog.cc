/*
 * Appends stamped lines to a log file, moves whole buffers between memory and files, and creates
 * or removes directories, turning errno into library status codes. FileLog hands its text to a
 * FileLogImpl, which stamps and writes it under a mutex. Reading and writing whole files share a
 * set of failure counters, so a repeated failure of one kind is logged once until they are reset.
 * The system-log settings sit in one shared object with its own lock.
 */
#include "filelog.h"

#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include "mymutex.h"

class FileLogImpl {
 public:
  explicit FileLogImpl(const std::string& file) : _file_name(file) {}

  bool Log(const std::string& tagged_text);

  bool _debug_mode = false;
  bool _log_mode = true;
  std::string _file_name;
  std::ofstream _out;
  Mutex _lock;
};

// The result tells whether the file could be opened, not whether the text reached it; with log
// mode off it is false and no file is touched. The lock covers the shared stream from open to
// close, so lines from several threads do not mix.
bool FileLogImpl::Log(const std::string& tagged_text) {
  if (!_log_mode) return false;
  MutexLock hold(_lock);
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[100];
  strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
  // Opened per line so the file may be removed or replaced at any time.
  _out.open(_file_name, std::ios::out | std::ios::app);
  bool opened = _out.is_open();
  if (opened) {
    _out << stamp << ' ' << tagged_text;
    if (tagged_text.empty() || tagged_text.back() != '\n') _out << '\n';
    _out.flush();
    _out.close();
  }
  // The stream object is reused, so error bits from a failed open or write are dropped before the
  // next line.
  _out.clear();
  return opened;
}

FileLog::FileLog() : _impl(new FileLogImpl("")) {}
FileLog::FileLog(const std::string& file) : _impl(new FileLogImpl(file)) {}
FileLog::~FileLog() { delete _impl; }

void FileLog::SetFileName(const std::string& file) { _impl->_file_name = file; }
int FileLog::Delete() { return unlink(_impl->_file_name.c_str()); }
void FileLog::SetLogMode(bool on) { _impl->_log_mode = on; }
bool FileLog::GetLogMode() const { return _impl->_log_mode; }
void FileLog::SetDebugMode(bool on) { _impl->_debug_mode = on; }
bool FileLog::GetDebugMode() const { return _impl->_debug_mode; }
void FileLog::ToggleLogMode() { _impl->_log_mode = !_impl->_log_mode; }
void FileLog::ToggleDebugMode() { _impl->_debug_mode = !_impl->_debug_mode; }

bool FileLog::AppendFatal(const std::string& text) { return _impl->Log("[FATAL]   " + text); }
bool FileLog::AppendError(const std::string& text) { return _impl->Log("[ERROR]   " + text); }
bool FileLog::AppendWarning(const std::string& text) { return _impl->Log("[WARNING] " + text); }
bool FileLog::AppendInfo(const std::string& text) { return _impl->Log("[INFO]    " + text); }
// Needs both switches, debug mode here and log mode inside Log. The test comes first, so the
// tagged string is not even built while debug mode is off.
bool FileLog::AppendDebug(const std::string& text) {
  return _impl->_debug_mode && _impl->Log("[DEBUG]   " + text);
}
bool FileLog::AppendTrace(const std::string& text) { return _impl->Log("[TRACE]   " + text); }
bool FileLog::AppendLog(const std::string& text) { return _impl->Log(text); }

namespace {

// Failures of each kind are logged once until ResetCounters; any thread may bump them.
enum FailureKind { kOpen, kRead, kCreate, kWrite, kKinds };
std::atomic<unsigned> g_failure_counters[kKinds];

// fetch_add returns the old value, so one thread alone sees 0 even when several fail at once. The
// count goes by kind, not by path: after a failed open of one file, a failed open of another stays
// out of the log until ResetCounters.
void CountFailure(FailureKind kind, bool fatal, const std::string& path, const char* text,
                  FileLog* log) {
  if (g_failure_counters[kind].fetch_add(1) == 0)
    FileBuffer::LogErrorFromErrno(fatal, path, text, log);
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

void FileBuffer::ResetCounters() {
  for (auto& c : g_failure_counters) c = 0;
}

// stat follows symbolic links, so a link whose target is gone gives 2, as a missing path does.
int FileBuffer::Exists(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return 1;
  switch (errno) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 4;
    case EACCES:
      return 5;
    case ENAMETOOLONG:
      return 6;
    default:
      return 3;
  }
}

// A file shorter than `size` is no error: 10 bytes read with size 16 give eOS_Ok and *read 10. A
// longer file is cut at `size` with the same status. After a read error *read still counts the
// bytes that arrived before it.
tFWXStatus FileBuffer::Read(const std::string& path, unsigned char* buf, unsigned int size,
                            unsigned int* read, FileLog* log) {
  *read = 0;
  FilePtr f(fopen(path.c_str(), "rb"));
  if (!f) {
    // The status is taken before logging, because writing the log line makes system calls that can
    // change errno.
    tFWXStatus status = errno_to_fwxstatus();
    CountFailure(kOpen, false, path, "Failed to open file", log);
    return status;
  }
  while (*read < size && !feof(f.get())) {
    size_t n = fread(buf + *read, 1, size - *read, f.get());
    if (n > 0) {
      *read += static_cast<unsigned>(n);
    } else if (ferror(f.get())) {
      tFWXStatus status = errno_to_fwxstatus();
      CountFailure(kRead, false, path, "Failed to read data from file", log);
      return status;
    } else {
      // No bytes and no error means the end of the file, as with an empty one.
      break;
    }
  }
  return eOS_Ok;
}

// pwrite takes its own offset and leaves the descriptor's file position alone, so writers sharing
// one descriptor do not move each other. It may write less than asked: if 60 of 100 bytes at 4096
// go out, the next round writes 40 at 4156.
bool FileBuffer::WriteAt(int fd, const void* data, size_t size, uint64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or a write that makes no progress would loop forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opening with "wb" empties an existing file at once, so after a failed write the old content is
// gone and part of the new may be there.
tFWXStatus FileBuffer::Write(const std::string& path, const unsigned char* buf, unsigned int size,
                             FileLog* log) {
  FilePtr f(fopen(path.c_str(), "wb"));
  if (!f) {
    tFWXStatus status = errno_to_fwxstatus();
    CountFailure(kCreate, true, path, "Failed to create file", log);
    return status;
  }
  unsigned written = 0;
  while (written < size) {
    size_t n = fwrite(buf + written, 1, size - written, f.get());
    if (n < size - written && ferror(f.get())) {
      tFWXStatus status = errno_to_fwxstatus();
      CountFailure(kWrite, true, path, "Failed to write data to", log);
      return status;
    }
    written += static_cast<unsigned>(n);
  }
  fflush(f.get());
  return eOS_Ok;
}

void FileBuffer::LogErrorFromErrno(bool fatal, const std::string& path, const std::string& text,
                                   FileLog* log) {
  if (!log) return;
  // Saved before any string is built, since allocation may change errno. For the same reason
  // callers come here straight after the failing call.
  int err = errno;
  std::string ending;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      ending = "' due to non existing path.";
      break;
    case EIO:
      ending = "' due to low-level I/O error.";
      break;
    case EACCES:
      ending = "' due to permission or non existing path.";
      break;
    case ENFILE:
    case EMFILE:
    case EFBIG:
      ending = "' due to file system maximum limit reached.";
      break;
    case ENOSPC:
      ending = "' due to disk space full.";
      break;
    case EROFS:
      ending = "' on read only file system.";
      break;
    case ENAMETOOLONG:
      ending = "' due to too long file name.";
      break;
    default:
      ending = "' due to error code " + std::to_string(err) + ".";
      break;
  }
  // The opening quote is added here and the closing one starts each ending, giving for example:
  // Failed to open file '/a/b' due to non existing path.
  std::string message = text + " '" + path + ending;
  if (fatal) {
    log->AppendFatal(message);
  } else {
    log->AppendError(message);
  }
}

// Only reads errno, so a caller can take the status first and still have the cause logged
// afterwards.
tFWXStatus errno_to_fwxstatus() {
  switch (errno) {
    case ENOENT:
      return eOS_FileNotFoundError;
    case EIO:
      return eOS_HardDiskLowLevelError;
    case EACCES:
      return eOS_DirectoryAuthorizationError;
    case ENOTDIR:
      return eOS_DirectoryNotFoundError;
    case ENFILE:
    case EMFILE:
    case EFBIG:
      return eOS_MaxFileSystemLimitError;
    case ENOSPC:
      return eOS_FileSystemFullError;
    case EROFS:
      return eOS_ReadOnlyFileSystemError;
    case ENAMETOOLONG:
      return eOS_FileNameTooLongError;
    default:
      return eOS_OtherFileSystemError;
  }
}

// Counts "." and ".." where the file system lists them, so an empty directory normally gives 2. A
// directory that cannot be opened gives -1.
int get_dir_entry_count(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return -1;
  int count = 0;
  while (readdir(d.get()) != nullptr) ++count;
  return count;
}

tFWXStatus smart_create_dir(const std::string& path) {
  char cwd[2000];
  if (!getcwd(cwd, sizeof(cwd))) return eOS_OutOfMemoryError;
  std::string full = (!path.empty() && path[0] == '/') ? path : std::string(cwd) + "/" + path;
  tFWXStatus result = eOS_Ok;
  bool first = true;
  // Makes one level a round, parents first: with /home as working directory, a/b tries "/",
  // "/home/", "/home/a/" and "/home/a/b".
  for (size_t pos = 0; pos < full.size();) {
    size_t slash = full.find('/', pos);
    size_t end = (slash == std::string::npos) ? full.size() : slash + 1;
    std::string level = full.substr(0, end);
    pos = end;
    int rc = mkdir(level.c_str(), 0777);
    // The root always exists; its result says nothing.
    if (first) {
      first = false;
      continue;
    }
    // Each level overwrites the result, so the last one decides. An error on an upper level is
    // forgotten if the levels below it work out.
    result = (rc == 0 || errno == EEXIST) ? eOS_Ok : errno_to_fwxstatus();
  }
  return result;
}

// Two entries mean just "." and "..", so a directory with content stays. The parent is looked at
// afterwards because removing the child may have emptied it; the climb ends there, one level up.
tFWXStatus smart_rm_dir(const std::string& path) {
  if (get_dir_entry_count(path) == 2) rmdir(path.c_str());
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    std::string parent = path.substr(0, slash);
    if (get_dir_entry_count(parent) == 2) rmdir(parent.c_str());
  }
  return eOS_Ok;
}

namespace {
struct SysLogSettings {
  std::string name = "unknown";
  int option = LOG_PID | LOG_ODELAY;
  int facility = LOG_DAEMON;
  Mutex lock;
};
// Built on first use, so it is ready even for a call made while other static objects are still
// being constructed.
SysLogSettings& syslog_settings() {
  static SysLogSettings settings;
  return settings;
}
}  // namespace

void SysLog::SetAppName(const std::string& name) {
  MutexLock hold(syslog_settings().lock);
  syslog_settings().name = name;
}

void SysLog::SetLogOption(int option) {
  MutexLock hold(syslog_settings().lock);
  syslog_settings().option = option;
}

void SysLog::SetFacility(int facility) {
  MutexLock hold(syslog_settings().lock);
  syslog_settings().facility = facility;
}

void SysLog::Init(const std::string& name, int option, int facility) {
  SetAppName(name);
  SetLogOption(option);
  SetFacility(facility);
}

void SysLog::Log(int priority, const std::string& text) {
  SysLogSettings& s = syslog_settings();
  MutexLock hold(s.lock);
  // openlog may keep the name's pointer rather than a copy, so the lock is held until closelog to
  // stop SetAppName changing the string meanwhile. Opening for each message also lets changed
  // settings apply from the next one.
  openlog(s.name.c_str(), s.option, s.facility);
  // The text goes in as an argument, so a percent sign in it is not read as a format.
  syslog(priority, "%s\n", text.c_str());
  closelog();
}

void SysLog::Log(int priority, std::stringstream& stream) {
  Log(priority, stream.str());
  stream.clear();
}
