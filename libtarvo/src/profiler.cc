/*
 * The destructor does the work: it takes the elapsed time, asks the thread for its id and appends
 * one debug line, unless the measurement was cancelled or there is no log.
 */
#include "profiler.h"

#include <sstream>

#include "filelog.h"
#include "mythread.h"

Profiler::Profiler(const std::string& name, const std::string& label, FileLog* log, Thread* thread)
    : _name(name), _label(label), _log(log), _thread(thread) {}

Profiler::~Profiler() {
  if (_cancelled || !_log) return;
  Time elapsed = Time() - _start;
  unsigned long id = 0;
  if (_thread) {
    try {
      id = _thread->id();
    } catch (const ThreadException&) {
      id = 0;  // a thread that never ran has no id yet
    }
  }
  std::ostringstream line;
  line << _name << ": Connection #" << std::hex << id << std::dec << ": " << _label << ": "
       << elapsed.to_string() << ".";
  _log->AppendDebug(line.str());
}
