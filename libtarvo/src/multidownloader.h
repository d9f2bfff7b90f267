// The download manager: the worker thread that carries out one download at a time. It obtains
// the download authorisation from the update-master connection, creates the target files, runs a
// pool of chunk-download connections over the download hosts, hands out jobs, collects chunks into
// the session, and reports the end of the download to the library object through Notifiable.
#ifndef LIBTARVO_MULTIDOWNLOADER_H
#define LIBTARVO_MULTIDOWNLOADER_H

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "adconnection.h"
#include "fwx_types.h"
#include "mymutex.h"
#include "mythread.h"
#include "mytimer.h"
#include "session.h"
#include "smartpointer.h"
#include "wakeup.h"

class AMConnection;
class FileLog;
class Notifiable;

typedef enum tMultiDownloaderInternalState {
  eMDS_Created = 0,
  eMDS_Paused = 1,
  eMDS_Idle = 2,
  eMDS_WaitAuthorization = 3,
  eMDS_RetryAuthorization = 4,
  eMDS_CreateFiles = 5,
  eMDS_StartThreads = 6,
  eMDS_Downloading = 7,
  eMDS_Pausing = 8,
  eMDS_Completing = 11,
  eMDS_Completed = 12,
} tMultiDownloaderInternalState;

// Waits `ms` milliseconds; a signal that ends the wait early does not shorten it.
void MySleep(int ms);

class MultiDownloader : public Thread {
 public:
  // Statuses the manager reports that have no text of their own.
  static constexpr tFWXStatus kTargetFilesFailed = static_cast<tFWXStatus>(10021);
  static constexpr tFWXStatus kAuthorisationFailed = static_cast<tFWXStatus>(10023);
  // AssignJob asked to help: no chunk is pending, another connection's rest may be taken over.
  static constexpr tFWXStatus kNothingPending = static_cast<tFWXStatus>(104);
  static constexpr unsigned kMaxSudh = 100;
  static constexpr unsigned kMaxJobChunks = 682;
  static constexpr unsigned kMaxCountedFailures = 6;
  static constexpr tUInt32 kHelpThreshold = 33;

  MultiDownloader(const std::vector<std::string>& proxies, int proxy_port, unsigned short sudh_port,
                  unsigned int max_download_thread, unsigned int thread_multiplier,
                  Notifiable* notifiable, AMConnection* am_connection,
                  unsigned short max_request_chunk, bool auth_key_set, FileLog* log,
                  tProtoclType protocol, bool use_proxy);
  MultiDownloader(const MultiDownloader&) = delete;
  MultiDownloader& operator=(const MultiDownloader&) = delete;
  ~MultiDownloader() override;

  // Requests from the library object's thread.
  tFWXStatus DownloadStart(session_info* info, unsigned int max_threads);
  tFWXStatus RequestDownloadPause(tFWXStatus status);
  void Shutdown();
  void SetSession(SmartPointer<Session> session);
  tMultiDownloaderInternalState GetState();
  void SetState(tMultiDownloaderInternalState state);
  int DownloadStatus();
  // Bytes per second: the average of the last download, or the current sum over the connections.
  double Speed(bool average);

  // Download hosts of the last authorisation answer.
  void ClearSUDHSet();
  void AddSUDH(const std::string& name);
  unsigned GetSUDHNb() const;
  const std::string& GetSUDH(unsigned int index) const;

  // Called on the manager's thread only.
  tFWXStatus DownloadPause(tFWXStatus status, tMultiDownloaderInternalState next);
  tFWXStatus create_target_file();

 protected:
  void execute(void* arg) override;

 private:
  typedef std::list<ADConnection*> tConnections;

  SmartPointer<Session> session();
  std::string Tag() const;
  void Debug(const std::string& text) const;
  void Info(const std::string& text) const;
  void Warning(const std::string& text) const;
  void Error(const std::string& text) const;
  void Fatal(const std::string& text) const;

  // The states in which DownloadStart is taken: the manager is not downloading.
  static bool AcceptsStart(tMultiDownloaderInternalState state);
  // The loop's states, and how long a pass in `state` sleeps when nothing rings.
  static unsigned PassWaitMs(tMultiDownloaderInternalState state);
  void WaitAuthorization();
  void RetryAuthorization();
  bool StoreAuthorization();
  void ArmAuthRetry();
  void CancelAlarm(unsigned* id, Timer::tFlag& flag);
  void PassPendingPause();

  // Connection pool.
  void check_proxy_status();
  void StartThreads();
  void StopThreads();
  // Joins and deletes every connection of the list whose thread has ended.
  void Sweep(tConnections& list, const char* line);

  // Jobs and supervision.
  void ManageDownloadingThreads();
  tFWXStatus AssignJob(ADConnection* connection, bool help);
  void ReportFailedChunks(ADConnection* connection);
  // False when a chunk could not be saved; the download is then paused.
  bool Collect(ADConnection* connection);
  bool JobDone(ADConnection* connection, tMultiDownloaderInternalState s0);
  bool JobFailed(ADConnection* connection, ADConnection::tADStatus status,
                 tMultiDownloaderInternalState s0);
  ADConnection* HelpCandidate(ADConnection* connection, tUInt16 finished);
  void Complete(const char* where);
  void ComputeSpeed();
  void ComputeAverageSpeed();
  // Pauses on a failure found in a supervision pass and reports it; false when a completion
  // already won.
  bool PauseForFailure(tFWXStatus status);

  std::atomic<bool> _shutdown{false};
  bool _terminated = false;
  // Rung by the connections and by the requests posted here; the loop sleeps on it.
  Wakeup _bell;
  Mutex _session_mutex;
  SmartPointer<Session> _session;
  tMultiDownloaderInternalState _state = eMDS_Created;
  Mutex _state_mutex;
  tConnections _thread_list;
  tConnections _speciallist;
  std::map<ADConnection*, tUInt32> _error_count;
  std::map<ADConnection*, tUInt32> _finished_jobs;
  Mutex _thread_mutex;
  std::atomic<tUInt32> _max_download_thread;
  tUInt32 _thread_multiplier;
  tUInt32 _nbthread = 0;
  tUInt32 _nb_error_stop = 0;
  unsigned short _sudh_port;
  bool _auth_key_set;
  FileLog* _filelog;
  tProtoclType _protocol;
  bool _use_proxy;
  std::vector<std::string> _sudh_set;
  std::vector<std::string> _proxy_list;
  int _proxy_port;
  unsigned _speed_timer = Timer::kNoTimer;
  Timer::tFlag _speed_flag;
  Mutex _speed_mutex;
  double _average_speed = 0;
  double _current_speed = 0;
  tUInt32 _nb_chunk_done = 0;
  tUInt64 _bytes_done = 0;
  tUInt32 _elapsed_ms = 0;
  tUInt32 _nb_job = 0;
  Notifiable* _notifiable;
  AMConnection* _am_connection;
  unsigned _auth_timer = Timer::kNoTimer;
  Timer::tFlag _auth_flag;
  std::atomic<session_info*> _session_info{nullptr};
  std::atomic<tFWXStatus> _pending_pause{eOS_Unknown};
  tUInt32 _nb_sudh = 0;
  tUInt32 _auth_failures = 0;
};

#endif  // LIBTARVO_MULTIDOWNLOADER_H
