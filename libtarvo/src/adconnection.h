// A chunk-download connection: a worker thread bound to one download host that fetches a job of
// consecutive 307200-byte chunks of one file with a single Range request, saves each chunk into the
// session as it lands (so a kill loses at most the chunk being received), keeps what became of
// each until the library core collects it, and reports its progress through Status().
#ifndef LIBTARVO_ADCONNECTION_H
#define LIBTARVO_ADCONNECTION_H

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chunkbuffer.h"
#include "fwx_types.h"
#include "mymutex.h"
#include "mythread.h"
#include "mytimer.h"
#include "netpacket.h"
#include "session.h"
#include "smartpointer.h"
#include "wakeup.h"

class AppPacket;
class FileLog;
class MarvuNet;
class TcpClientSocket;

// Why the core ended or paused a connection's work; only recorded.
typedef tUInt32 tEndComReason;

class ADConnection : public Thread {
 public:
  typedef tUInt32 tRequestType;
  enum : tRequestType {
    eADRT_Shutdown = 1,
    eADRT_StartDownload = 2,
    eADRT_Abort = 4,
    eADRT_ReleaseChunk = 8,
  };

  typedef enum tADStatus : tUInt32 {
    eADS_Idle = 1,
    eADS_Starting = 2,
    eADS_Connecting = 3,
    eADS_Downloading = 7,
    eADS_Paused = 8,
    eADS_Completed = 11,
    eADS_Aborted = 13,
    eADS_ConnectFailed = 14,
    eADS_MessageError = 17,
    eADS_RequestError = 20,
    eADS_NetworkError = 22,
    eADS_KeyError = 23,
    eADS_IdleTimeout = 24,
    eADS_LogicError = 26,
    eADS_BadHeader = 27,
    eADS_BadTail = 28,
    eADS_BadDataSize = 29,
    eADS_KeyNotFound = 30,
    eADS_Shutdown = 31,
  } tADStatus;

  typedef enum tTickState : tUInt32 {
    eADTS_BuildRequest = 0,
    eADTS_SendRequest = 1,
    eADTS_WaitSent = 2,
    eADTS_Receive = 3,
    eADTS_Done = 5,
    eADTS_Failed = 100,
  } tTickState;

  typedef std::list<std::pair<unsigned, unsigned short>> tChunkList;
  // What became of a chunk of the job: not received yet, or saved into the session with `status`.
  struct ChunkResult {
    bool received = false;
    tFWXStatus status = eOS_Ok;
    tUInt32 size = 0;
  };
  static constexpr tUInt32 kChunkSize = 307200;
  static constexpr tUInt32 kNoFile = 0xFFFFFFFF;
  static constexpr tUInt16 kNoChunk = 0xFFFF;

  ADConnection(const std::vector<std::string>& proxies, int proxy_port, bool has_auth_key,
               fwx_device_info* device_info, tProtoclType protocol, bool use_proxy, FileLog* log);
  ADConnection(const ADConnection& model);
  ADConnection& operator=(const ADConnection&) = delete;
  // Does not stop the thread: the owner ends and joins it first.
  ~ADConnection() override;

  void set_sudh(const std::string& host, unsigned port);
  void SetSession(SmartPointer<Session> session);

  // The job: consecutive chunks of one file, kept in (file id, chunk index) order.
  void copy_task(tChunkList chunks);
  void AddToChunkReqContainer(unsigned file_id, unsigned short chunk_index);
  void ResetChunkReqContainer();
  unsigned GetChunkReqContainerSize() const;

  // 1003 while a job is under way (status 2 to 9), otherwise 999 and the job is started.
  tFWXStatus StartDownload();
  bool IsBusy() const;
  bool DownloadedChunks();
  bool GetDownloadedChunks(unsigned& file_id, unsigned short& chunk_index, ChunkResult& result);
  // The chunks of the job not received yet.
  bool GetNotReportedChunk(tChunkList& chunks);
  void ReleaseChunk();
  void AbortDownload(tEndComReason reason, tADStatus status);
  void Shutdown(tEndComReason reason);
  // For a thread that does not end: drops its alarms, silences its log and stops ringing.
  void cancel_timers();

  void SetFileLog(FileLog* log) { _log = log; }
  // Rung whenever the job moves: a chunk saved, the job ended or failed, a request taken.
  void set_core_bell(Wakeup* bell) { _core_bell = bell; }
  void set_mode(tADStatus status) { _status = status; }
  // The current socket's received-byte counter; on the connection's own thread only.
  tUInt32 NbOfDownloadedByte() const;
  void ClearDownloadedByteCounter();

  // True when the answer's Content-MD5 field is the lower-case hex MD5 of the chunk.
  bool CheckChunkCheckSum(AppPacket* answer, SmartPointer<ChunkBuffer>& chunk);

  // What the core reads while the thread runs.
  tADStatus Status() const { return _status; }
  tUInt32 file_id() const { return _file_id; }
  tUInt16 chunk_index() const { return _chunk_index; }
  double speed() const { return _speed; }
  std::string sudh() const;
  tUInt32 idle_timeout() const { return _idle_timeout; }

  // The Range header value for `count` chunks from `first` of a file of `size` bytes; false for
  // a job that is empty, on an empty file, or reaches past the file's end.
  static bool chunk_range(tUInt32 first, tUInt32 count, tUInt32 size, std::string* range);
  // A job's failure that counts against its connection, which the core stops after too many: no
  // connection, the network or the key failing, no progress, or an answer that is an error or
  // not what was asked.
  static bool counts_against_connection(tADStatus status);
  // Mean bytes per second over samples taken every `period_ms`.
  static double mean_speed(const std::list<tUInt32>& samples, tUInt32 period_ms);
  // The idle time-out after one more expiry.
  static tUInt32 next_idle_timeout(tUInt32 current);

  // Test hook: called on a connection's thread where a job's end meets the core's next request:
  // as the end becomes visible, and after each pass took up the posted requests.
  enum tStep { eStep_JobEnded, eStep_RequestsTaken };
  typedef void (*tStepHook)(ADConnection* connection, tStep step);
  static void set_step_hook(tStepHook hook);

 protected:
  void execute(void* arg) override;

 private:
  enum Alarm { kIdleAlarm, kWaitAlarm, kTickAlarm, kAlarmCount };
  enum ConnectionState : tUInt32 {
    eADCS_Connect = 0,
    eADCS_Connecting = 1,
    eADCS_RetryWait = 2,
    eADCS_Connected = 3,
  };
  enum LogLevel { kDebug, kInfo, kWarning, kError, kFatal };
  typedef std::pair<tUInt32, tUInt16> tChunkKey;

  // Request word: posted requests in the low byte, requests in progress in the second.
  void SetReqFlag(tRequestType r);
  void ConsumeReq(tRequestType r);
  void ClearReqFlag(tRequestType r);
  void clear_req_bits(tUInt32 bits);
  bool IsReqFlagSet(tRequestType r);
  void ProcessRequest();
  void ring_core();
  void NotifyErrorWhileDownloading(tADStatus status);
  // The job ends with `status`.
  void end_job(tADStatus status);
  void compute_speed();
  void handle_tick_result(tFWXStatus r);
  void status_step(tTickState* tick, tFWXStatus r);
  // Between passes: asleep on the socket while an answer is awaited and nothing came, on the
  // request bell while there is no job, otherwise a short yield.
  void wait_for_work(tFWXStatus last);

  // Network side (adconnection_net.cc).
  int Connect();
  void Disconnect();
  void TickConnect(tTickState* tick, tFWXStatus r);
  void connect_failed(bool wait);
  void give_up_connecting();
  void TickDownloadChunkList(tTickState* tick, tFWXStatus r);
  bool build_request(tTickState* tick);
  void send_request(tTickState* tick);
  void wait_sent(tTickState* tick, tFWXStatus r);
  void receive_piece(tTickState* tick, tFWXStatus r);
  void store_piece(tTickState* tick, AppPacket* packet, tUInt32 slot);
  void fail_download(tTickState* tick, tADStatus status);
  void release_msg(AppPacket* packet, tUInt32 slot);
  bool change_proxy();
  void reset_proxy_used_flag();

  void arm_alarm(Alarm alarm, tUInt32 ms);
  void cancel_alarm(Alarm alarm);
  bool alarm_due(Alarm alarm) const;
  SmartPointer<Session> session();
  void log(LogLevel level, const char* operation, const std::string& text) const;

  bool _shutdown = false;
  tUInt32 _req_flags = 0;
  mutable Mutex _req_mutex;
  // Rung by every posted request.
  Wakeup _requests;
  std::atomic<Wakeup*> _core_bell{nullptr};
  TcpClientSocket* _client_socket = nullptr;
  // Guards the download host and the session, which the core sets while the thread runs.
  mutable Mutex _host_mutex;
  std::string _sudh;
  tUInt32 _sudh_port = 0;
  std::string _connect_host;
  std::string _proxy;
  mutable Mutex _chunk_mutex;
  std::map<tChunkKey, ChunkResult> _chunk_req_container;
  // Every chunk is received into this one buffer and saved from it.
  std::atomic<tUInt32> _file_id{kNoFile};
  std::atomic<tUInt16> _chunk_index{kNoChunk};
  std::atomic<tADStatus> _status{static_cast<tADStatus>(0)};
  tUInt32 _nb_connect_attempt = 0;
  // Alarm ids are shared with cancel_timers, which the core may call while the thread runs.
  mutable Mutex _timer_mutex;
  Timer::tFlag _alarm_flag[kAlarmCount];
  unsigned _alarm_id[kAlarmCount] = {Timer::kNoTimer, Timer::kNoTimer, Timer::kNoTimer};
  std::atomic<tUInt32> _idle_timeout{0};
  std::atomic<FileLog*> _log;
  tProtoclType _protocol;
  bool _use_proxy;
  MarvuNet* _net = nullptr;
  SmartPointer<Session> _session;
  std::vector<std::pair<std::string, bool>> _proxies;
  int _proxy_port;
  std::atomic<double> _speed{0.0};
  std::atomic<tEndComReason> _end_reason{0};
  std::atomic<tADStatus> _abort_status{static_cast<tADStatus>(0)};
  std::list<tUInt32> _speed_samples;
  tUInt32 _connection_state = eADCS_Connect;
  bool _send_failed = false;
  int _sent_msg_index = -1;
  SmartPointer<AppPacket> _request;
  bool _has_auth_key;
  fwx_device_info* _device_info;
  bool _error_pending = false;
  bool _channel_active = false;
  tUInt32 _remaining_chunks = 0;
  std::atomic<tUInt32> _recieve_index{0};
  std::atomic<bool> _timers_cancelled{false};
  std::atomic<unsigned long> _thread_id{0};
};

// A malloc'ed lower-case hex text of len bytes (null for no data); the caller frees it.
inline char* mhex_to_string(const unsigned char* data, long len) {
  return mmhex_to_string(data, len);
}

#endif  // LIBTARVO_ADCONNECTION_H
