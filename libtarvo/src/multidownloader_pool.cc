// The download manager's pool of chunk-download connections: the download hosts of the
// authorisation answer, starting connections round robin over them, and stopping them.
#include <cstring>

#include "amconnection.h"
#include "filelog.h"
#include "fwxwaits.h"
#include "multidownloader.h"

// Keeps the list of download hosts and owns the connections that use them. StartThreads clears out
// ended connections and fills _thread_list up to _nbthread; StopThreads asks them to end, waits a
// limited time and moves the rest to _speciallist, which the next StartThreads sweeps. Hosts must
// be added before StartThreads, which otherwise logs a fatal error and starts nothing.
void MultiDownloader::ClearSUDHSet() { _sudh_set.clear(); }

void MultiDownloader::AddSUDH(const std::string& name) { _sudh_set.push_back(name); }

unsigned MultiDownloader::GetSUDHNb() const { return static_cast<unsigned>(_sudh_set.size()); }

// The static empty string gives an index past the end something lasting to refer to. A reference
// to a real entry holds only until the set is changed.
const std::string& MultiDownloader::GetSUDH(unsigned int index) const {
  static const std::string kNone;
  return index < _sudh_set.size() ? _sudh_set[index] : kNone;
}

// The array ends at the first entry with a null name or value, and the first "connect_type" entry
// decides. A value other than "1" turns the proxy off; nothing here turns it on.
void MultiDownloader::check_proxy_status() {
  session_info* info = _session_info;
  if (!info || !info->device_info || !info->device_info->report_info) return;
  for (const fwx_report_info* p = info->device_info->report_info; p->name && p->value; ++p) {
    if (strcmp(p->name, "connect_type") != 0) continue;
    if (strcmp(p->value, "1") != 0) _use_proxy = false;
    return;
  }
}

// Joins before deleting, so the object outlives its thread. Connections not yet terminated stay in
// the list, and erase supplies the next position so that the walk goes on. A null line means no
// log entry.
void MultiDownloader::Sweep(tConnections& list, const char* line) {
  for (auto it = list.begin(); it != list.end();) {
    ADConnection* c = *it;
    if (c->state() != eTS_Terminated) {
      ++it;
      continue;
    }
    if (line) Debug(std::string(line) + std::to_string(c->id()) + " terminated. Joining ...");
    c->join();
    delete c;
    it = list.erase(it);
  }
}

void MultiDownloader::StartThreads() {
  Debug("MultiDownloader::StartThreads: Now starting " + std::to_string(_nbthread) + " threads.");
  Sweep(_speciallist, "MultiDownloader::StartThreads:  in speciallist Thread #");
  MutexLock hold(_thread_mutex);
  Sweep(_thread_list, nullptr);
  if (_sudh_set.empty()) {
    Fatal("MultiDownloader::StartThreads: Failed to start " + std::to_string(_nbthread) +
          " threads because no SUDH servers are available.");
    return;
  }
  check_proxy_status();
  session_info* info = _session_info;
  SmartPointer<Session> s = session();
  size_t host = 0;
  // Connections that survived the sweep count towards the total: with _nbthread at 5 and 2 left
  // over, 3 are created.
  while (_thread_list.size() < _nbthread) {
    auto* c = new ADConnection(_proxy_list, _proxy_port, _auth_key_set, info->device_info,
                               _protocol, _use_proxy, _filelog);
    c->set_core_bell(&_bell);
    c->start(nullptr);
    c->set_sudh(_sudh_set[host], _sudh_port);
    c->SetSession(s);
    Debug("MultiDownloader::StartThreads: Thread #" + std::to_string(c->id()) + " uses SUDH '" +
          _sudh_set[host] + "'.");
    // With 2 hosts, 5 new connections get hosts 0, 1, 0, 1, 0.
    host = (host + 1) % _sudh_set.size();
    _thread_list.push_back(c);
  }
  // The counts are keyed by connection pointer, and a new connection may get the address of a
  // deleted one, so old counts must not remain.
  _error_count.clear();
  Debug("MultiDownloader::StartThreads: Started " + std::to_string(_thread_list.size()) +
        " threads.");
}

void MultiDownloader::StopThreads() {
  Debug("MultiDownloader:StopThreads #" + Tag() + ": Starting.");
  MutexLock hold(_thread_mutex);
  if (!_shutdown) _am_connection->Reset();
  // All connections are asked first and awaited together below, so their shutdown times overlap.
  for (ADConnection* c : _thread_list) {
    Debug("MultiDownloader::StopThreads: Now requesting thread " + std::to_string(c->id()) +
          " to shutdown.");
    c->Shutdown(1000);
  }
  tFWXStatus master = eOS_ResetDone;
  // Polled finely: a connection ends within a pass of its loop once asked, and the library's
  // shutdown waits for this.
  const unsigned rounds = fwx_waits().stop_wait_ms;
  // Each round sleeps 1 ms, so a stop_wait_ms of 200 allows at least 200 ms. The loop ends early
  // once the list is empty and the master reports its reset done.
  for (unsigned round = 0; round < rounds; ++round) {
    if (_thread_list.empty() && master == eOS_ResetDone) break;
    Thread::sleep_ms(1);
    // Once the library shuts down, the master's reset is no longer awaited (its connection stops
    // too), only the connections' end.
    master = _shutdown ? eOS_ResetDone : _am_connection->Status();
    Sweep(_thread_list, "MultiDownloader::StopThreads: Thread #");
  }
  if (!_thread_list.empty()) {
    Warning(
        "MultiDownloader::StopThreads: Some threads are not responding. store to specilalist ...");
    for (ADConnection* c : _thread_list) {
      Warning("MultiDownloader::StopThreads: store thread #" + std::to_string(c->id()) +
              " without joining because of no response.");
      // A connection that did not end may still be running, so it is kept rather than deleted; its
      // timers are cancelled before it is moved.
      c->cancel_timers();
      _speciallist.push_back(c);
    }
    _thread_list.clear();
  }
  _error_count.clear();
  _finished_jobs.clear();
  Debug("MultiDownloader:StopThreads #" + Tag() + ": Finished.");
}
