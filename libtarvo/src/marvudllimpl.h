// The one library object behind the fwx_ API: it builds the signed record from the host's
// callbacks, reads the configuration, owns the session manager and the four workers (update-master
// connection, report server, download manager, request executor), runs one asynchronous request
// at a time through its request gate, and keeps the request status the host polls.
#ifndef LIBTARVO_MARVUDLLIMPL_H
#define LIBTARVO_MARVUDLLIMPL_H

#include <list>
#include <map>
#include <string>
#include <vector>

#include "encryptinfo.h"
#include "fwx_types.h"
#include "mymutex.h"
#include "notifiable.h"
#include "session.h"
#include "smartpointer.h"

class AMConnection;
class AMreportServer;
class ConfigFile;
class FileLog;
class MultiDownloader;
class ReqExecutor;
class SessionManager;
class Thread;

class MarvuDllImpl : public Notifiable {
 public:
  static constexpr tUInt32 kCallbackCount = 41;
  static constexpr int kSignCallback = 10, kKeyIdCallback = 20, kKeySetCallback = 30;
  static constexpr int kGateFree = 1, kGateTaken = 100;

  // Throws a tFWXStatus when the library cannot be built.
  MarvuDllImpl(fwx_callback* callbacks, tUInt32 count, bool log_mode, bool debug_mode,
               tFWXClientType client_type, tProtoclType protocol, bool use_proxy,
               const fwx_options* options);
  MarvuDllImpl(const MarvuDllImpl&) = delete;
  MarvuDllImpl& operator=(const MarvuDllImpl&) = delete;
  ~MarvuDllImpl() override;

  // Notifiable.
  void AtomicSetFWXStatus(tFWXStatus status) override;
  tFWXStatus AtomicGetRequestStatus() override;
  void AtomicNotifyRequestTermination() override;
  void AtomicTerminateWithStatus(tFWXStatus status) override;
  SessionManager* atomic_get_session_manager() override { return _session_manager; }

  // Workers.
  tFWXStatus StartThreads();
  tFWXStatus StopThreads();
  tFWXStatus Reset();
  tFWXStatus Shutdown();

  // Requests (one at a time) and queries.
  tFWXStatus AtomicCheckChangeRequestStatus();
  tFWXStatus SWVersionRequest(fwx_device_info* device);
  tFWXStatus SessionResume(session_info* info, bool flag);
  tFWXStatus SessionDelete(session_info* info);
  tFWXStatus DownloadStart(session_info* info, tUInt32 count);
  tFWXStatus NotifyServer(tFWXOperation op, tFWXStatus status, tUInt32 speed, session_info* info,
                          tUInt32 size, void* data, fwx_device_info* device);
  tFWXStatus AtomicGetReportStatus();
  int DownloadStatus();
  tFWXStatus GetDownloadedByteInfo(tUInt32* total, tUInt32* downloaded);
  float DownloadSpeed(bool average);
  bool is_all_files_ok(tUInt16* bad);
  tFWXStatus DownloadPause();
  fwx_device_info* create_device_info(const char* device_id, const char* model, const char* com_ref,
                                      const char* version, tFWXUpgradeMode mode,
                                      tFWXClientType client_type, fwx_report_info* report_info);
  tFWXStatus GetFileList(session_info** out);
  tFWXStatus GetSessionList(tUInt32* count, session_info** list);
  tFWXStatus IsSessionAvailable(session_info* info);
  tFWXStatus backup_session_info(session_info* info);
  tFWXStatus restore_session_info(session_info** out);
  tFWXStatus remove_session_info();
  tFWXStatus SessionClean();
  tFWXStatus GetSpecialOp(pexa_special_op* out);
  static tFWXStatus GetStatusMsg(int code, const char** text);
  void SetDebugMode(bool mode);
  void SetLogMode(bool mode);
  bool GetDebugMode();
  bool GetLogMode();
  void DeleteLogFile();

  // Configuration helpers, public for their tests.
  bool ParseSumasterNames(const std::string& text, bool proxy);
  bool parse_report_info_names(const std::string& text);
  const std::vector<std::string>& sumasters() const { return _sumaster_list; }
  const std::vector<std::string>& proxies() const { return _proxy_list; }
  const std::map<std::string, std::string>& report_info_names() const { return _report_info_names; }
  int sum_port() const { return _sum_port; }
  int sudh_port() const { return _sudh_port; }
  int proxy_port() const { return _proxy_port; }

 private:
  tFWXStatus InitDllCryptoInfo(fwx_callback* callbacks, tUInt32 count);
  bool ReadConfigFile();
  SessionManager* create_session_manager(tFWXClientType client_type);
  void CreateWorkers();
  void EndRequest(bool has_final, tFWXStatus final_status);
  tFWXStatus QueueOnExecutor(int kind, session_info* info, bool flag);
  // Starts a worker's thread and waits up to 1 s for it to run; false when it did not.
  bool StartWorker(Thread* worker, const char* starting, const char* too_long);
  // Stops a worker and waits up to 5 s for its end; an ended worker is deleted, or handed to
  // `ended` when others may still use it. False when it did not end.
  template <typename Worker, typename Stop>
  bool StopWorker(Worker*& worker, Stop stop, const char* joined, const char* failed,
                  std::vector<Thread*>* ended = nullptr);
  SmartPointer<Session> current_session();
  void set_current_session(SmartPointer<Session> session);
  void Debug(const std::string& text) const;
  void Info(const std::string& text) const;
  void Warning(const std::string& text) const;
  void Error(const std::string& text) const;
  void Fatal(const std::string& text) const;

  Mutex _session_mutex;
  SmartPointer<Session> _session;
  FileLog* _filelog = nullptr;
  ConfigFile* _config = nullptr;
  std::string _log_file;
  std::string _reference_file;
  SessionManager* _session_manager = nullptr;
  std::vector<std::string> _sumaster_list;
  std::vector<std::string> _proxy_list;
  std::map<std::string, std::string> _report_info_names;
  int _sudh_port = 80;
  int _sum_port = 80;
  int _proxy_port = 8080;
  std::string _repository;
  int _max_download_thread = 20;
  int _sudh2thread_multiplier = 1;
  int _max_request_chunk_num = 50;
  std::string _session_backup_file;
  std::string _authorization_key;
  bool _use_authorization_key = false;
  std::string _validation_constant;
  tFWXClientType _client_type;
  tProtoclType _protocol;
  bool _use_proxy;
  AMConnection* _am_connection = nullptr;
  AMreportServer* _am_report_server = nullptr;
  MultiDownloader* _multi_downloader = nullptr;
  ReqExecutor* _req_executor = nullptr;
  // Workers that did not stop in time: kept, never destroyed while their thread runs.
  std::list<Thread*> _stuck_workers;
  int _request_gate = kGateFree;
  Mutex _gate_mutex;
  tFWXStatus _request_status = eOS_Initialized;
  Mutex _status_mutex;
  int _ongoing_request = 0;
  SmartPointer<tFWXDllEncryptInfo> _encrypt_info;

  static unsigned _mykeys_ref_count;
};

#endif  // LIBTARVO_MARVUDLLIMPL_H
