// The library's text log (one line per message, time stamp and level tag), whole-file helpers,
// directory helpers and a thin system-log wrapper.
#ifndef LIBTARVO_FILELOG_H
#define LIBTARVO_FILELOG_H

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fwx_types.h"

class FileLogImpl;

class FileLog {
 public:
  FileLog();
  explicit FileLog(const std::string& file);
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;
  ~FileLog();

  void SetFileName(const std::string& file);
  int Delete();
  void SetLogMode(bool on);
  bool GetLogMode() const;
  void SetDebugMode(bool on);
  bool GetDebugMode() const;
  void ToggleLogMode();
  void ToggleDebugMode();

  bool AppendFatal(const std::string& text);
  bool AppendError(const std::string& text);
  bool AppendWarning(const std::string& text);
  bool AppendInfo(const std::string& text);
  bool AppendDebug(const std::string& text);
  bool AppendTrace(const std::string& text);
  bool AppendLog(const std::string& text);

 private:
  FileLogImpl* _impl;
};

class FileBuffer {
 public:
  static void ResetCounters();
  // 1 the path exists; 2 ENOENT, 4 ENOTDIR, 5 EACCES, 6 ENAMETOOLONG, 3 any other failure.
  static int Exists(const std::string& path);
  static tFWXStatus Read(const std::string& path, unsigned char* buf, unsigned int size,
                         unsigned int* read, FileLog* log);
  static tFWXStatus Write(const std::string& path, const unsigned char* buf, unsigned int size,
                          FileLog* log);
  static void LogErrorFromErrno(bool fatal, const std::string& path, const std::string& text,
                                FileLog* log);
  // Writes all `size` bytes at `offset` of an open file, going on after an interruption; false
  // (errno set) when a write fails or writes nothing.
  static bool WriteAt(int fd, const void* data, size_t size, uint64_t offset);
};

tFWXStatus errno_to_fwxstatus();
int get_dir_entry_count(const std::string& dir);
tFWXStatus smart_create_dir(const std::string& path);
tFWXStatus smart_rm_dir(const std::string& path);

class SysLog {
 public:
  static void SetAppName(const std::string& name);
  static void SetLogOption(int option);
  static void SetFacility(int facility);
  static void Init(const std::string& name, int option, int facility);
  static void Log(int priority, const std::string& text);
  static void Log(int priority, std::stringstream& stream);
};

#endif  // LIBTARVO_FILELOG_H
