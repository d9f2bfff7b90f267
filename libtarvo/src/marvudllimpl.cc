/*
 * Builds the library object, runs its four workers and takes them down again. Construction goes in
 * a fixed order, as each step feeds the next: the host's callbacks fill the signed record, the
 * configuration gives paths, ports and host lists, and from these come the session manager and the
 * workers. The constructor only creates the workers; StartThreads has to be called to run them.
 * StopThreads ends them and sets every worker pointer to null, which lets Reset create a fresh set
 * and lets the destructor follow Shutdown without freeing anything twice.
 */
#include "marvudllimpl.h"

#include <openssl/rand.h>

#include <iostream>

#include "amconnection.h"
#include "amreportserver.h"
#include "configfile.h"
#include "filelog.h"
#include "multidownloader.h"
#include "mykeys.h"
#include "mytimer.h"
#include "myversion.h"
#include "req_executor.h"
#include "session_manager.h"
#include "tcpsocket.h"

unsigned MarvuDllImpl::_mykeys_ref_count = 0;

namespace {

const char kRule[] = "############################################################\n";
// How long a worker asked to stop may take before it is set aside unjoined.
constexpr unsigned kStopWaitMs = 5000;

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 is where char
// is signed.
bool NameCharacter(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

}  // namespace

MarvuDllImpl::MarvuDllImpl(fwx_callback* callbacks, tUInt32 count, bool log_mode, bool debug_mode,
                           tFWXClientType client_type, tProtoclType protocol, bool use_proxy,
                           const fwx_options* options)
    : _client_type(client_type), _protocol(protocol), _use_proxy(use_proxy) {
  // The table must have exactly 41 entries. Only the three slots that InitDllCryptoInfo calls are
  // checked for null, and this has to come before it calls them.
  if (count != kCallbackCount || !callbacks || !callbacks[kSignCallback] ||
      !callbacks[kKeyIdCallback] || !callbacks[kKeySetCallback])
    throw eOS_FunctionParameterError;
  tFWXStatus status = InitDllCryptoInfo(callbacks, count);
  if (status != eOS_Ok) throw status;
  _filelog = new FileLog();
  _config = new ConfigFile(options);
  if (!ReadConfigFile()) {
    // A constructor that throws gets no destructor call, so the objects made so far are deleted by
    // hand before each later throw.
    delete _config;
    delete _filelog;
    throw eOS_ConfigFileError;
  }
  _filelog->SetLogMode(log_mode);
  _filelog->SetDebugMode(debug_mode);
  // The sockets' TLS and address notes go to this log as well as to standard output.
  TcpSocket::set_file_log(_filelog);
  Debug("*********************MarvuDllImpl::create_session_manager********************* ");
  // Comes after ReadConfigFile because the session manager is given the repository and reference
  // file paths read there.
  _session_manager = create_session_manager(client_type);
  if (!_session_manager) {
    Debug(
        "*********************MarvuDllImpl::create_session_manager  failed********************* ");
    delete _config;
    delete _filelog;
    throw eOS_NoSessionManagerError;
  }
  if (_mykeys_ref_count == 0) {
    _mykeys_ref_count = 1;
    std::string keys;
    _config->GetValue("KeyProvisioningFile", keys);
    keys_provision(keys, _filelog);
    keys_init();
  }
  CreateWorkers();
  _request_gate = kGateFree;
}

// After Shutdown the worker, session manager, configuration and log pointers are null, so their
// deletes do nothing and only the stuck workers are left to look at. The log goes last, once the
// sockets have been told to stop using it.
MarvuDllImpl::~MarvuDllImpl() {
  if (_mykeys_ref_count != 0 && --_mykeys_ref_count == 0) keys_shutdown();
  delete _session_manager;
  for (Thread* stuck : _stuck_workers) {
    // Destroyed only once its thread has ended; otherwise it is left to the process.
    if (stuck->state() == eTS_Terminated) {
      stuck->join();
      delete stuck;
    }
  }
  delete _am_report_server;
  delete _am_connection;
  delete _multi_downloader;
  delete _req_executor;
  delete _config;
  TcpSocket::set_file_log(nullptr);
  delete _filelog;
}

// This and the four methods below tolerate a missing log, because Shutdown sets the pointer to
// null.
void MarvuDllImpl::Debug(const std::string& text) const {
  if (_filelog) _filelog->AppendDebug(text);
}
void MarvuDllImpl::Info(const std::string& text) const {
  if (_filelog) _filelog->AppendInfo(text);
}
void MarvuDllImpl::Warning(const std::string& text) const {
  if (_filelog) _filelog->AppendWarning(text);
}
void MarvuDllImpl::Error(const std::string& text) const {
  if (_filelog) _filelog->AppendError(text);
}
void MarvuDllImpl::Fatal(const std::string& text) const {
  if (_filelog) _filelog->AppendFatal(text);
}

// Fills the record that is later passed to both connections: a random challenge, the host's
// signature over it, then the key index and key set tag. The index stays -1 until the host has
// supplied one. A callback reports failure by returning anything but 0, which ends the build.
tFWXStatus MarvuDllImpl::InitDllCryptoInfo(fwx_callback* callbacks, tUInt32) {
  auto* info = new tFWXDllEncryptInfo{};
  info->key_index = -1;
  // Handed to the member before the first failure return, so no return path has to free it.
  _encrypt_info = info;
  // The host signs this challenge: it must not be predictable. Values stay below 255.
  for (int i = 0; i < 512;) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) return eOS_InternalError;
    // A 255 is thrown away and drawn again, and i moves only when a byte is kept. The values 0 to
    // 254 therefore stay equally likely, which reducing the byte modulo 255 would not give.
    if (byte != 255) info->challenge[i++] = byte;
  }
  if (callbacks[kSignCallback](info->signature, &info->signature_length, 512, info->challenge,
                               512) != 0)
    return eOS_CallbackError;
  // The length comes from the host: a reported 600 is cut to 512, the size passed to the callback.
  if (info->signature_length > 512) info->signature_length = 512;
  tUInt32 key_index = 0;
  if (callbacks[kKeyIdCallback](nullptr, &key_index, 0, nullptr, 0) != 0) return eOS_CallbackError;
  info->key_index = static_cast<int32_t>(key_index);
  if (callbacks[kKeySetCallback](nullptr, &info->key_set_tag, 0, nullptr, 0) != 0)
    return eOS_CallbackError;
  return eOS_Ok;
}

// Tries three places in turn and stops at the first that can be read. The result of the last try
// is not checked, so a missing file is no error in itself; the build fails further down if no
// update-master name was found. Returning false makes the constructor throw eOS_ConfigFileError.
bool MarvuDllImpl::ReadConfigFile() {
  if (!_config->Read("fwxdll.ini") && !_config->Read("etc/fwxdll.ini"))
    _config->Read("/etc/fwxdll.ini");
  std::string sumaster, report_names, proxy;
  _config->GetValue("LogFile", _log_file);
  _config->GetValue("ReferenceFile", _reference_file);
  _config->GetValue("SUMaster", sumaster);
  _config->GetValue("ReporInfoName", report_names);
  _config->GetValue("PROXY", proxy);
  _config->GetValue("PROXYPort", &_proxy_port);
  _config->GetValue("SUMServicePort", &_sum_port);
  _config->GetValue("SUDHServicePort", &_sudh_port);
  _config->GetValue("SessionRepository", _repository);
  _config->GetValue("MaxDownloadThread", &_max_download_thread);
  _config->GetValue("SUDH2ThreadMultiplier", &_sudh2thread_multiplier);
  _config->GetValue("MaxRequestChunkNum", &_max_request_chunk_num);
  _config->GetValue("SessionBackupFile", _session_backup_file);
  _config->GetValue("Authorization_Key", _authorization_key);
  _config->GetValue("Validation_Constant", _validation_constant);
  _use_authorization_key = !_authorization_key.empty();
  TlsSettings tls;
  _config->GetValue("TlsCaFile", tls.ca_file);
  _config->GetValue("TlsKeyFile", tls.key_file);
  _config->GetValue("TlsKeyPassword", tls.key_password);
  // Set for the socket class as a whole, before any worker exists that could open a connection.
  TcpSocket::set_tls_settings(tls);
  std::string protocol_name;
  // The protocol overrides the configured ports: with SUMServicePort at 8080 and eHTTPS, both
  // ports end up 443. For any other protocol value the configured ports stay and the name in the
  // log is blank.
  if (_protocol == eHTTP) {
    _sum_port = _sudh_port = 80;
    protocol_name = "HTTP";
  } else if (_protocol == eHTTPS) {
    _sum_port = _sudh_port = 443;
    protocol_name = "HTTPS";
  }
  // The name must be set before the banner below, so that the banner goes to the configured file.
  _filelog->SetFileName(_log_file);
  Info(kRule);
  Info("FWX DLL (" + protocol_name + ") Version " + internal_fwx_str_version() + ", Build Id=" +
       internal_fwx_str_build_id() + ", Protocol Id=" + internal_fwx_str_protocol_id() +
       " SessionBackupFile  path=" + _session_backup_file + ".\n");
  if (!ParseSumasterNames(sumaster, false)) {
    Info("Failed to parse sumaster string.");
    return false;
  }
  // Needed besides the parse result, because an empty string parses successfully and yields no
  // names.
  if (_sumaster_list.empty()) {
    Info("Sumaster domain name list is empty.");
    return false;
  }
  // The result is ignored on purpose of the check below: a malformed proxy string leaves the list
  // empty, and that matters only when a proxy is to be used.
  ParseSumasterNames(proxy, true);
  if (_proxy_list.empty() && _use_proxy) {
    Info("proxy domain name list is empty.");
    return false;
  }
  if (!parse_report_info_names(report_names)) {
    Info("Failed to parse report info name string.");
    return false;
  }
  return true;
}

// Appends the names found between semicolons to the chosen list. Empty pieces are skipped, so
// "a;;b" gives a and b, and the last name needs no semicolon after it. Any other character, a
// space or a colon included, empties the whole list and fails, so no half-read list is used.
bool MarvuDllImpl::ParseSumasterNames(const std::string& text, bool proxy) {
  std::vector<std::string>& list = proxy ? _proxy_list : _sumaster_list;
  std::string name;
  for (char c : text) {
    if (NameCharacter(c)) {
      name += c;
    } else if (c == ';') {
      if (!name.empty()) list.push_back(name);
      name.clear();
    } else {
      list.clear();
      return false;
    }
  }
  if (!name.empty()) list.push_back(name);
  return true;
}

// Reads name=value pairs. The '=' moves the collected token into name and the ';' moves it into
// value; a pair is stored when its ';' arrives, so "x=1;y=2;" stores two pairs and each pair needs
// its closing semicolon. A character outside the allowed set discards all pairs, and the
// constructor then fails.
bool MarvuDllImpl::parse_report_info_names(const std::string& text) {
  std::string token, name, value;
  for (char c : text) {
    if (NameCharacter(c)) {
      token += c;
    } else if (c == '=') {
      if (!token.empty()) name = token;
      token.clear();
    } else if (c == ';') {
      if (!token.empty()) value = token;
      token.clear();
      if (!name.empty() && !value.empty()) {
        const std::string note = " insert (key ,value) = (" + name + ", " + value + " )";
        std::cout << note << "\n";
        Info(note);
        // emplace leaves an existing entry alone, so when a name occurs twice its first value
        // counts.
        _report_info_names.emplace(name, value);
        name.clear();
        value.clear();
      }
    } else {
      _report_info_names.clear();
      return false;
    }
  }
  return true;
}

// Client type 1010 gets the Tollen manager and the listed types get the General one. Any other
// type yields null, which the constructor turns into eOS_NoSessionManagerError. A new client type
// has to be added here before the library can be built for it.
SessionManager* MarvuDllImpl::create_session_manager(tFWXClientType client_type) {
  static const tFWXClientType kGeneral[] = {1,    10,   20,   21,   30,   1000, 1001, 1002,
                                            1003, 1004, 1005, 1006, 1020, 1030, 10000};
  if (client_type == 1010) {
    Debug(
        "*********************MarvuDllImpl::create_session_manager: create session "
        "tollen********************* ");
    return new SessionManagerTollen(_repository, _filelog, _reference_file);
  }
  for (tFWXClientType t : kGeneral) {
    if (t != client_type) continue;
    Debug(
        "*********************MarvuDllImpl::create_session_manager: create session "
        "General********************* ");
    return new SessionManagerGeneral(_repository, _filelog, _reference_file);
  }
  if (client_type == 0)
    Debug(
        "*********************MarvuDllImpl::create_session_manager: error type sessionmanager is "
        "NULL********************* ");
  return nullptr;
}

// Creates the workers without starting their threads. The old pointers are overwritten, not freed,
// so this may run only at construction or after StopThreads has set them to null. The
// update-master connection must come before the download manager, which takes a pointer to it.
void MarvuDllImpl::CreateWorkers() {
  _am_connection =
      new AMConnection(_sumaster_list, _sum_port, _proxy_list, _proxy_port, _report_info_names,
                       _authorization_key, this, _encrypt_info, _filelog, _protocol, _use_proxy);
  _am_connection->set_validation_constant(_validation_constant);
  _am_report_server =
      new AMreportServer(_sumaster_list, _sum_port, _proxy_list, _proxy_port, _report_info_names,
                         _authorization_key, this, _encrypt_info, _filelog, _protocol, _use_proxy);
  _am_report_server->set_validation_constant(_validation_constant);
  _multi_downloader = new MultiDownloader(
      _proxy_list, _proxy_port, static_cast<unsigned short>(_sudh_port),
      static_cast<unsigned>(_max_download_thread), static_cast<unsigned>(_sudh2thread_multiplier),
      this, _am_connection, static_cast<unsigned short>(_max_request_chunk_num),
      _use_authorization_key, _filelog, _protocol, _use_proxy);
  _req_executor = new ReqExecutor(this, _filelog);
}

bool MarvuDllImpl::StartWorker(Thread* worker, const char* starting, const char* too_long) {
  tThreadState state = worker->state();
  // A worker that is already running counts as started, so a repeated StartThreads leaves it
  // alone.
  if (state != eTS_NotStarted && state != eTS_Terminated) return true;
  Debug(std::string(starting) + std::to_string(state));
  worker->start(nullptr);
  // The report server is started along with the update-master connection, but the wait below
  // watches only the connection.
  if (worker == _am_connection) _am_report_server->start(nullptr);
  tUInt64 begin = Timer::get_absolute_time();
  // Both states from which a worker can be started mean it is not running yet, so the loop waits
  // until it has left both. The limit of 1000000 is in microseconds, one second.
  while (worker->state() == eTS_NotStarted || worker->state() == eTS_Terminated) {
    if (Timer::get_absolute_time() - begin > 1000000) {
      Fatal(too_long);
      return false;
    }
    Thread::yield();
  }
  return true;
}

// The && chain stops at the first worker that does not come up, and the ones after it are not
// started.
tFWXStatus MarvuDllImpl::StartThreads() {
  Debug("MarvuDllImpl::StartThreads() starting ...");
  bool started =
      StartWorker(_am_connection,
                  "MarvuDllImpl::StartThreads: Starting AMConnection which is in "
                  "state ",
                  "MarvuDllImpl::StartThreads: Starting AMConnection takes too much time! "
                  "Aborting!") &&
      StartWorker(_multi_downloader,
                  "MarvuDllImpl::StartThreads: Starting Multidownloader which is in state ",
                  "MarvuDllImpl::StartThreads: Starting MultiDownloader takes too much time! "
                  "Aborting!") &&
      StartWorker(_req_executor,
                  "MarvuDllImpl::StartThreads: Starting Request Executor which is in state ",
                  "MarvuDllImpl::StartThreads: Starting Request Executor takes too much time! "
                  "Aborting!");
  // Frees the request gate whether or not the start succeeded; a request cut off by Reset may have
  // left it taken.
  AtomicNotifyRequestTermination();
  // A worker that never ran leaves the library unusable, but the host can still shut it down.
  if (!started) return eOS_ThreadNotReadyError;
  Debug("MarvuDllImpl::StartThreads: Completed successfully!");
  Info("F.W.X. Library has been successfully initialized!\n");
  return eOS_Ok;
}

// Disposes of one worker in one of three ways: never started, it has no thread to join and ends at
// once; ended in time, it is joined first; still running, it moves to the stuck list, since
// deleting it would pull the object from under its thread.
template <typename Worker, typename Stop>
bool MarvuDllImpl::StopWorker(Worker*& worker, Stop stop, const char* joined, const char* failed,
                              std::vector<Thread*>* ended) {
  if (!worker) return true;
  bool ok = true;
  const auto end = [&] {
    if (ended)
      ended->push_back(worker);
    else
      delete worker;
  };
  if (worker->state() == eTS_NotStarted) {
    end();
  } else {
    stop(worker);
    // The bounded wait comes first because join has no limit here: it is called only when the
    // thread is known to have ended.
    if (worker->wait_terminated(kStopWaitMs)) {
      Info(joined);
      worker->join();
      end();
    } else {
      Error(failed);
      _stuck_workers.push_back(worker);
      ok = false;
    }
  }
  // The pointer is passed by reference and cleared in all three cases, so a second stop returns
  // true at once and the destructor does not delete the worker again.
  worker = nullptr;
  return ok;
}

tFWXStatus MarvuDllImpl::StopThreads() {
  bool ok = true;
  auto shutdown_1000 = [](AMConnection* c) { c->Shutdown(1000); };
  // The connections stop first, but the download manager and the executor call the update-master
  // connection until their own end: the connections go only once both have ended, and stay with
  // the process when one of them does not.
  std::vector<Thread*> connections;
  // Combining with &= rather than && means that a failure to stop one worker does not keep the
  // others from being stopped.
  ok &=
      StopWorker(_am_report_server, shutdown_1000, "F.W.X. Library: Succeeded to join AMreport!\n",
                 "F.W.X. Library: Failed to join AMreport!\n", &connections);
  ok &= StopWorker(_am_connection, shutdown_1000, "F.W.X. Library: Succeeded to join AM!\n",
                   "F.W.X. Library: Failed to join AM!\n", &connections);
  bool users_ended = StopWorker(
      _multi_downloader, [](MultiDownloader* m) { m->Shutdown(); },
      "F.W.X. Library: Succeeded to join MD!\n", "F.W.X. Library: Failed to join MD!\n");
  users_ended &= StopWorker(
      _req_executor, [](ReqExecutor* r) { r->Shutdown(); },
      "F.W.X. Library: Succeeded to join ReqExecutor!\n",
      "F.W.X. Library: Failed to join ReqExecutor!\n");
  ok &= users_ended;
  if (users_ended)
    for (Thread* c : connections) delete c;
  // The count is only logged; timers left over do not change the result.
  unsigned events = Timer::timer_num();
  if (events != 0)
    Info("F.W.X. Library: The scheduler event number is " + std::to_string(events) +
         ". Which should be zero after shutdown all threads!\n");
  else
    Info("F.W.X. Library: Great! No timer exists in scheduler after shut down all threads.");
  Timer::shutdown();
  return ok ? eOS_Ok : eOS_Error;
}

// Goes on with the teardown and returns eOS_Ok even if a worker did not stop. The session is let
// go before its manager is deleted, and the log is deleted last because the steps before it still
// write to it.
tFWXStatus MarvuDllImpl::Shutdown() {
  Info("Shutting down F.W.X. Library ...\n");
  StopThreads();
  delete _config;
  _config = nullptr;
  set_current_session(SmartPointer<Session>());
  if (_session_manager) {
    _session_manager->clean_session();
    delete _session_manager;
    _session_manager = nullptr;
  }
  Info("F.W.X. Library has been shutdown!\n");
  delete _filelog;
  _filelog = nullptr;
  return eOS_Ok;
}

// Replaces all workers while keeping the configuration, session manager and log as they are; the
// configuration is not read again. If a worker does not stop, no new ones are created. The current
// session is dropped, so the next download has to find its session anew.
tFWXStatus MarvuDllImpl::Reset() {
  Timer::reset();
  if (StopThreads() != eOS_Ok) {
    Error("F.W.X. Library: Failed to reset due to failure to stop running threads!\n");
    return eOS_Error;
  }
  set_current_session(SmartPointer<Session>());
  CreateWorkers();
  return StartThreads();
}
