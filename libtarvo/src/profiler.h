// Measures the time from construction to destruction and writes it to the library log.
#ifndef LIBTARVO_PROFILER_H
#define LIBTARVO_PROFILER_H

#include <string>

#include "mytime.h"

class FileLog;
class Thread;

class Profiler {
 public:
  // Either pointer may be null: no log writes nothing, no thread prints id 0.
  Profiler(const std::string& name, const std::string& label, FileLog* log, Thread* thread);
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;
  ~Profiler();

  void cancel() { _cancelled = true; }

 private:
  Time _start;
  std::string _name;
  std::string _label;
  FileLog* _log;
  Thread* _thread;
  bool _cancelled = false;
};

#endif  // LIBTARVO_PROFILER_H
