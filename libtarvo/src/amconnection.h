// The update-master connection: a worker thread that takes requests flagged by other threads,
// connects to an update master for each one, sends one HTTP request, reads its answer and
// reports the outcome to the library core.
#ifndef LIBTARVO_AMCONNECTION_H
#define LIBTARVO_AMCONNECTION_H

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "encryptinfo.h"
#include "fwx_types.h"
#include "mymutex.h"
#include "mythread.h"
#include "mytimer.h"
#include "smartpointer.h"
#include "wakeup.h"

class AppPacket;
class FileLog;
class MarvuNet;
class Notifiable;
class TcpClientSocket;

// One special operation of a version-check answer, handed to the host as it came.
class SpecialOp {
 public:
  SpecialOp(tPEXASpecialOpType type, unsigned size, const void* data);
  SpecialOp(const SpecialOp&) = delete;
  SpecialOp& operator=(const SpecialOp&) = delete;

  tPEXASpecialOpType type;
  unsigned size;
  tUInt8 data[FWX_SPECIAL_OP_MAX_DATA];
};

class AMConnection : public Thread {
 public:
  enum tRequestType : tUInt32 {
    eAMRT_Shutdown = 1,
    eAMRT_VersionReq = 2,
    eAMRT_DownloadAuthReq = 4,
    eAMRT_NotifyEvent = 8,
  };
  enum tAMStatus {
    eAMS_NotStarted = 0,
    eAMS_Idle = 1,
    eAMS_RequestReceived = 2,
    eAMS_Connecting = 3,
    eAMS_Connected = 4,
    eAMS_VersionReq = 5,
    eAMS_DownloadAuthReq = 6,
    eAMS_NotifyEvent = 7,
    eAMS_RequestDone = 8,
    eAMS_ConnectionFailed = 10,
    eAMS_ProtocolError = 11,
    eAMS_BadRequest = 12,
    eAMS_PeerDisconnected = 14,
    eAMS_TimeOut = 16,
    eAMS_InternalError = 18,
    eAMS_NoSoftware = 20,
    eAMS_BadHeader = 21,
    eAMS_BadTail = 22,
    eAMS_MessageError = 23,
    eAMS_KeyNotFound = 24,
    eAMS_Shutdown = 25,
    eAMS_NotRegistered = 27,
    eAMS_MiddlewareError = 28,
  };
  // Sub-state of the step of the current processing state: 0 starting, 5 done, 100 failed and
  // already reported; each step numbers its other sub-states itself.
  struct tTickState {
    int state = 0;
  };
  struct tHost {
    std::string host;
    bool used;
  };

  AMConnection(const std::vector<std::string>& sumasters, int sumaster_port,
               const std::vector<std::string>& proxies, int proxy_port,
               const std::map<std::string, std::string>& report_info_names,
               std::string& authorization_key, Notifiable* notifiable,
               SmartPointer<tFWXDllEncryptInfo> encrypt_info, FileLog* log, tProtoclType protocol,
               bool use_proxy);
  AMConnection(const AMConnection& model);
  AMConnection& operator=(const AMConnection&) = delete;
  ~AMConnection() override;

  // Requests from other threads: each sets a pending bit that the connection thread takes up.
  tFWXStatus SWVersionRequest(fwx_device_info* device);
  tFWXStatus DownloadAuthorizationRequest(fwx_device_info* device);
  // `value` is a byte count, sent in KiB rounded up; `data` holds `size` bytes of statistics
  // text, copied. The device is the session's when a session is given.
  tFWXStatus NotifyServer(tFWXOperation op, tFWXStatus status, unsigned value,
                          session_info* session, unsigned size, void* data,
                          fwx_device_info* device);
  int Reset();
  void Shutdown(int reason);
  tFWXStatus Status();
  tFWXStatus GetSpecialOp(pexa_special_op* out);
  void SetFileLog(FileLog* log) { _log = log; }

  // Answer of the last download authorisation: hosts in answer order, URLs by file id.
  unsigned GetNbSUDH();
  std::string GetSUDHName(unsigned i);
  unsigned Get_nb_file_url();
  bool Get_fileid_url(unsigned i, unsigned* file_id, std::string& url);

  // The text signed requests are validated with (the Validation_Constant setting).
  void set_validation_constant(const std::string& text) { _validation_constant = text; }

 protected:
  void execute(void* arg) override;

  // The loop and its request bits.
  void ProcessRequest();
  // Between passes: asleep on the socket while an answer is awaited and nothing came, on the
  // request bell while idle, otherwise a short yield.
  void WaitForWork(tFWXStatus last);
  void SetReqFlag(tRequestType k);
  void ConsumeReq(tRequestType k);
  void ClearReqFlag(tRequestType k);
  bool IsReqFlagSet(tRequestType k);
  void SetStatus(tFWXStatus status);
  void NotifyErrorWhileProcessing(tAMStatus s);
  // NotifyErrorWhileProcessing, SetStatus, the library status and the end of the request.
  void ReportFailure(tAMStatus s, tFWXStatus code);
  // What the core learns: the library status and the end of a request.
  virtual void ReportToCore(tFWXStatus status);
  virtual void EndRequest();
  void Disconnect();
  void check_proxy_status();
  // False when the channel result ended the request and the pass.
  bool HandleChannelResult(tFWXStatus r);
  void RunStep(tTickState* tick, tFWXStatus r);
  void FinishRequest(tTickState* tick);

  // Connecting to a master (or a proxy).
  int Connect();
  void TickConnect(tTickState* tick, tFWXStatus r);
  bool ChangeSumaster();
  bool change_proxy();
  void ResetSumasterUsedFlag();
  void reset_proxy_used_flag();
  // The next host to try for this request; false when every one was tried.
  virtual bool Rotate();
  // After a connection: every host may be tried first again.
  virtual void ResetUsedMarks();
  void GiveUpConnecting();
  void ReportCertificateFailure(int c, bool in_progress);

  // The version check and the special operations of its answer.
  void TickVersionReq(tTickState* tick, tFWXStatus status);
  tFWXStatus BuildVersionRequest();
  tFWXStatus ReadVersionAnswer(AppPacket* answer, session_info** record);
  // Steps shared by the request kinds: start sending the built request; send it, confirm the
  // send and take the answer, true once one was taken; end on an unexpected answer.
  bool BuildStep(tTickState* tick, const char* label, tFWXStatus built);
  void TickSend(tTickState* tick, const char* label);
  void TickConfirmSent(tTickState* tick, const char* label);
  bool TickExchange(tTickState* tick, tFWXStatus status, const char* label,
                    std::unique_ptr<AppPacket>* answer, tUInt32* msg_index, tFWXStatus* result);
  void EndOnOtherAnswer(tTickState* tick, const char* label, tFWXStatus result,
                        std::unique_ptr<AppPacket>& answer, tUInt32 msg_index, const char* suffix);
  void ReportErrorAnswer(tFWXStatus result, AppPacket* answer, tTickState* tick, const char* label,
                         const char* suffix);
  // Ends the request step with a failure, reported first, then drops the connection.
  void FailStep(tTickState* tick, tAMStatus s, tFWXStatus code);
  tFWXStatus DecodeSpecialOperation(AppPacket* answer);
  tFWXStatus BuildPostRequest(const char* path, const char* cache, const std::string& body);
  std::string UserAgent() const;

  // Signed requests: the salt, the validation key and a body signed with both.
  int get_salt_code(std::string& salt);
  int get_validation_key(std::string text, std::string& key);
  void SignBody(std::string& body);

  // The download authorisation.
  void TickDownloadAuthReq(tTickState* tick, tFWXStatus status);
  tFWXStatus BuildAuthRequest();
  tFWXStatus ReadAuthAnswer(AppPacket* answer);
  tFWXStatus ReadFileUrls(AppPacket* answer);
  tFWXStatus ReadHosts(AppPacket* answer);

  // The status notification.
  void TickNotifyEvent(tTickState* tick, tFWXStatus status);
  tFWXStatus BuildNotifyRequest();

  // Timers of this thread: armed (re-armed) and cancelled with their flags cleared.
  void ArmTimer(unsigned& id, const Timer::tFlag& flag, unsigned ms);
  void CancelTimer(unsigned& id, const Timer::tFlag& flag);

  void Log(bool (FileLog::*append)(const std::string&), const char* label, const std::string& text);

  bool _shutdown = false;
  tUInt32 _request_flags = 0;
  Mutex _request_mutex;
  TcpClientSocket* _tcp_socket = nullptr;
  std::string _current_sumaster;
  std::string _current_proxy;
  std::string _connection_host;
  std::list<tHost> _sumaster_list;
  std::map<std::string, std::string> _report_info_names;
  int _sumaster_port;
  std::list<tHost> _proxy_list;
  int _proxy_port;
  std::string _authorization_key;
  bool _has_authorization_key;
  tAMStatus _am_status = eAMS_NotStarted;
  Timer::tFlag _idle_timer_fired;
  unsigned _idle_timer_id = Timer::kNoTimer;
  Timer::tFlag _connect_timer_fired;
  unsigned _connect_timer_id = Timer::kNoTimer;
  FileLog* _log;
  MarvuNet* _net = nullptr;
  fwx_device_info* _device_info = nullptr;
  Notifiable* _notifiable;
  unsigned _connection_state = 0;
  tAMStatus _current_request = eAMS_NotStarted;
  tFWXStatus _status = eOS_Initialized;
  Mutex _status_mutex;
  bool _send_error_logged = false;
  std::atomic<bool> _reset_requested{false};
  // Rung by every posted request and reset.
  Wakeup _requests;
  tUInt32 _sent_msg_index = 0xFFFFFFFF;
  SmartPointer<AppPacket> _request_packet;
  session_info* _session_info = nullptr;
  SmartPointer<tFWXDllEncryptInfo> _encrypt_info;
  Mutex _special_op_mutex;
  std::list<SmartPointer<SpecialOp>> _special_ops;
  tProtoclType _protocol;
  std::atomic<bool> _use_proxy;

  Mutex _sudh_mutex;
  std::vector<std::string> _sudh_list;
  std::map<unsigned, std::string> _file_urls;
  tFWXOperation _notify_operation = 0;
  tFWXStatus _notify_status = eOS_Unknown;
  tUInt32 _notify_data_size = 0;
  tUInt32 _notify_speed_kb = 0;
  char* _notify_data = nullptr;
  std::string _validation_constant;
  // Log lines name the class of the connection.
  const char* _class_label = "AMConnection";
  // Channel progress also keeps a waiting notification from timing out.
  bool _idle_rearm_while_notifying = false;
};

#endif  // LIBTARVO_AMCONNECTION_H
