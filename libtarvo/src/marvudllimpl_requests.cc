// The library object's requests, status and notification: one asynchronous request at a time
// behind the request gate, the status the host polls, and the synchronous queries.
#include <dirent.h>

#include <cstdio>
#include <memory>

#include "amconnection.h"
#include "amreportserver.h"
#include "filelog.h"
#include "fwxstatus.h"
#include "marvudllimpl.h"
#include "multidownloader.h"
#include "myversion.h"
#include "req_executor.h"
#include "session_manager.h"

namespace {

// A null device gives the same labels with empty values, so callers can log before they have
// checked their arguments.
std::string DeviceText(const fwx_device_info* d) {
  if (!d) return "imei=, model=, com_ref=";
  return std::string("imei=") + d->device_id + ", model=" + d->model + ", com_ref=" + d->com_ref;
}

}  // namespace

void MarvuDllImpl::AtomicSetFWXStatus(tFWXStatus status) {
  MutexLock hold(_status_mutex);
  _request_status = status;
}

// A request's workers set its final status before they free the gate, and a request just started
// holds the gate before it sets its first status: while the gate is taken a final status is not
// yet (or no longer) the running request's, so the host sees it at work. Otherwise a host that
// starts its next request once the status is final would be refused as overlapping. A pause ends
// a download as a final status does.
tFWXStatus MarvuDllImpl::AtomicGetRequestStatus() {
  // The gate lock is taken before the status lock. This is the only method that holds both, and
  // code that needs both must keep this order to avoid a deadlock.
  MutexLock gate(_gate_mutex);
  MutexLock hold(_status_mutex);
  // For example, with eOS_Ok left from the last request and the gate just taken by a new one, the
  // host gets eOS_Processing. Statuses of work in progress lie below eOS_Ok and pass through
  // unchanged, except eOS_Paused.
  bool ended = _request_status >= eOS_Ok || _request_status == eOS_Paused;
  if (_request_gate != kGateFree && ended) return eOS_Processing;
  return _request_status;
}

// Returns a SmartPointer of its own, taken under the lock, so a caller keeps working on one
// session even if another thread replaces the member meanwhile.
SmartPointer<Session> MarvuDllImpl::current_session() {
  MutexLock hold(_session_mutex);
  return _session;
}

void MarvuDllImpl::set_current_session(SmartPointer<Session> session) {
  MutexLock hold(_session_mutex);
  _session = session;
}

// No lock is held while the session goes to the download manager: its thread reports here while
// holding its own lock.
void MarvuDllImpl::EndRequest(bool has_final, tFWXStatus final_status) {
  // The pending follow-up is 1 after a resume, 2 after a delete and 0 for requests without one. It
  // is read under the gate lock and carried out after the lock is released.
  int ongoing;
  {
    MutexLock hold(_gate_mutex);
    ongoing = _ongoing_request;
    if (ongoing == 2 && _req_executor->GetSession()) ongoing = 0;  // the deleted one is kept
    // Cleared as it is picked up, so that a second termination notice does not carry it out again.
    if (ongoing != 0) _ongoing_request = 0;
  }
  if (ongoing == 1) {
    // After a resume, the session the executor found becomes the current one. If it found none,
    // the current session becomes null, but the download manager is not given the null.
    SmartPointer<Session> s = _req_executor->GetSession();
    if (s) _multi_downloader->SetSession(s);
    set_current_session(s);
  } else if (ongoing == 2) {
    // After a delete, both holders let go of the session, so a later download cannot go on with
    // it.
    _multi_downloader->SetSession(SmartPointer<Session>());
    set_current_session(SmartPointer<Session>());
  }
  // The worker's own final status, when it gives one, replaces the follow-up's 999 in one step.
  if (has_final)
    AtomicSetFWXStatus(final_status);
  else if (ongoing != 0)
    AtomicSetFWXStatus(eOS_Ok);
  // The gate is freed last. If it were freed earlier, a new request could set its own session and
  // status and have them overwritten by the steps above.
  MutexLock hold(_gate_mutex);
  _request_gate = kGateFree;
}

// For a worker that has already set its status: that status stays, unless a resume or delete
// follow-up ran, which sets eOS_Ok. The eOS_Unknown passed here is not used.
void MarvuDllImpl::AtomicNotifyRequestTermination() { EndRequest(false, eOS_Unknown); }

void MarvuDllImpl::AtomicTerminateWithStatus(tFWXStatus status) { EndRequest(true, status); }

// Tests and takes the gate under one lock, so of two simultaneous callers only one gets eOS_Ok.
// That caller must see to it that the gate is freed again, either by the worker that ends the
// request or on its own failure path.
tFWXStatus MarvuDllImpl::AtomicCheckChangeRequestStatus() {
  MutexLock hold(_gate_mutex);
  if (_request_gate != kGateFree) return eOS_OngoingRequestError;
  _request_gate = kGateTaken;
  return eOS_Ok;
}

tFWXStatus MarvuDllImpl::SWVersionRequest(fwx_device_info* device) {
  if (device)
    Debug(std::string("MarvuDllImpl::SWVersionRequest(model=") + device->model + ", com_ref=" +
          device->com_ref + ", upgrade_mode=" + std::to_string(device->upgrade_mode) +
          ", client_type='" + std::to_string(device->client_type) + "')");
  if (AtomicCheckChangeRequestStatus() != eOS_Ok) {
    Warning(
        "MarvuDllImpl::SWVersionRequest: Function called while another request is already "
        "ongoing!");
    return eOS_OngoingRequestError;
  }
  tFWXStatus r = _am_connection->SWVersionRequest(device);
  // A request the connection refused never runs: the gate must not stay taken.
  if (r != eOS_Ok) AtomicNotifyRequestTermination();
  return r;
}

// The follow-up kind is set before the executor can end the request, and taken back when the
// executor refuses it.
tFWXStatus MarvuDllImpl::QueueOnExecutor(int kind, session_info* info, bool flag) {
  {
    // The caller must already hold the gate. On success it stays taken until the executor reports
    // the end of the request.
    MutexLock hold(_gate_mutex);
    _ongoing_request = kind;
  }
  // A resume gives up the old session first, so the old one is not mistaken for the resumed one if
  // the resume fails.
  if (kind == 1) set_current_session(SmartPointer<Session>());
  tFWXStatus r = kind == 1 ? _req_executor->SessionResume(info, _repository, flag)
                           : _req_executor->SessionDelete(info, _repository);
  // The gate is freed directly rather than through AtomicNotifyRequestTermination, which would
  // carry out the follow-up of a request that never ran and set the status to eOS_Ok.
  if (r != eOS_Ok) {
    MutexLock hold(_gate_mutex);
    _ongoing_request = 0;
    _request_gate = kGateFree;
  }
  return r;
}

tFWXStatus MarvuDllImpl::SessionResume(session_info* info, bool flag) {
  if (AtomicCheckChangeRequestStatus() != eOS_Ok) {
    Warning(
        "MarvuDllImpl::SessionResume: Function called while another request is already "
        "ongoing!");
    return eOS_OngoingRequestError;
  }
  return QueueOnExecutor(1, info, flag);
}

tFWXStatus MarvuDllImpl::SessionDelete(session_info* info) {
  if (AtomicCheckChangeRequestStatus() != eOS_Ok) {
    Warning(
        "MarvuDllImpl::SessionDelete: Function called while another request is already "
        "ongoing!");
    return eOS_OngoingRequestError;
  }
  Debug("MarvuDllImpl::SessionDelete called!\n");
  // The flag matters only for a resume; the delete branch does not pass it on.
  return QueueOnExecutor(2, info, false);
}

// Takes the gate, settles which session to use, hands it to the download manager and starts the
// download. Each failure after the gate is taken frees it before returning; after a successful
// start it stays taken until the download ends.
tFWXStatus MarvuDllImpl::DownloadStart(session_info* info, tUInt32 count) {
  Debug("MarvuDllImpl::DownloadStart(" + DeviceText(info ? info->device_info : nullptr) + ")");
  if (AtomicCheckChangeRequestStatus() != eOS_Ok) {
    Warning(
        "MarvuDllImpl::DownloadStart: Function called while another request is already "
        "ongoing!");
    return eOS_OngoingRequestError;
  }
  // A current session, left by a resume or an earlier download, is used as it is. Only when there
  // is none is the session manager asked for one matching info.
  SmartPointer<Session> s = current_session();
  if (!s) {
    s = _session_manager->get_session(info);
    set_current_session(s);
  }
  if (!s || !info) {
    Fatal(
        "MarvuDllImpl::DownloadStart: Function called but session is NULL! Application Logic "
        "problem!");
    AtomicNotifyRequestTermination();
    return eOS_NoSuchSessionError;
  }
  _multi_downloader->SetSession(s);
  // A session that is not new is not saved again. When saving a new one fails, the download is not
  // started.
  if (s->is_new_session() && !_session_manager->save_to_disk(s, _repository)) {
    AtomicNotifyRequestTermination();
    return eOS_DirectoryAuthorizationError;
  }
  // Applied before the start, so that the mask is in place when the download begins.
  if (info->file_set_info) s->ApplyFileMask(info->file_set_info->file_mask);
  tFWXStatus r = _multi_downloader->DownloadStart(info, count);
  if (r != eOS_Ok) AtomicNotifyRequestTermination();
  return r;
}

// Reports do not use the request gate, so one can be sent while a download is running. The report
// server's own status takes the gate's place: eOS_Ok means that it can accept a report, and any
// other value is returned to the caller as the reason for refusing.
tFWXStatus MarvuDllImpl::NotifyServer(tFWXOperation op, tFWXStatus status, tUInt32 speed,
                                      session_info* info, tUInt32 size, void* data,
                                      fwx_device_info* device) {
  Debug("MarvuDllImpl::NotifyServer(" + DeviceText(info ? info->device_info : device) + ")");
  tFWXStatus pending = _am_report_server->getRequestStatus();
  if (pending != eOS_Ok) {
    Warning(
        "MarvuDllImpl::NotifyServer: Function called while another request is already "
        "ongoing!");
    return pending;
  }
  // Marks the report as pending before it is handed over. Setting this afterwards could overwrite
  // a result that the report server's thread had already stored.
  _am_report_server->setRequestStatus(eOS_Paused);
  Debug("+++marvudllimpl set pause and status is " +
        std::to_string(_am_report_server->getRequestStatus()));
  tFWXStatus r = _am_report_server->NotifyServer(op, status, speed, info, size, data, device);
  if (r != eOS_Ok) {
    Debug("++++error notify error");
    Debug("error:report_to_fwx_server ...operation is " + std::to_string(op) +
          " status= " + std::to_string(status));
    // Nothing was queued: the next report must not wait for this one.
    _am_report_server->setRequestStatus(eOS_Ok);
  }
  return r;
}

tFWXStatus MarvuDllImpl::AtomicGetReportStatus() { return _am_report_server->Status(); }

int MarvuDllImpl::DownloadStatus() {
  SmartPointer<Session> s = current_session();
  if (!s) {
    Fatal(
        "MarvuDllImpl::DownloadStatus: Function called but session is NULL! Application Logic "
        "problem!");
    return 0;
  }
  return s->DownloadStatus();
}

tFWXStatus MarvuDllImpl::GetDownloadedByteInfo(tUInt32* total, tUInt32* downloaded) {
  SmartPointer<Session> s = current_session();
  if (!s) {
    Fatal(
        "MarvuDllImpl::DownloadStatus: Function called but session is NULL! Application Logic "
        "problem!");
    *total = *downloaded = 0;
    return eOS_NoSuchSessionError;
  }
  // Goes through plain unsigned locals because the session's method takes unsigned pointers, which
  // need not be the same type as tUInt32 pointers.
  unsigned t = 0, d = 0;
  s->GetDownloadedDataStatus(&t, &d);
  *total = t;
  *downloaded = d;
  return eOS_Ok;
}

float MarvuDllImpl::DownloadSpeed(bool average) {
  // The pointer is null once the workers have been stopped, so a host that still polls the speed
  // gets 0.
  if (!_multi_downloader) {
    Fatal(
        "MarvuDllImpl::DownloadSpeed: Function called but Multidownloader is NULL! Application "
        "Logic problem!");
    return 0;
  }
  return static_cast<float>(_multi_downloader->Speed(average));
}

// Without a session this returns false but sets the count to 0, so the count alone does not tell
// whether the files are complete.
bool MarvuDllImpl::is_all_files_ok(tUInt16* bad) {
  SmartPointer<Session> s = current_session();
  if (!s) {
    Fatal(
        "MarvuDllImpl::is_all_files_ok: Function called but session is NULL! Application Logic "
        "problem!");
    *bad = 0;
    return false;
  }
  unsigned short count = 0;
  bool ok = s->check_all_files_ok(&count);
  *bad = count;
  return ok;
}

// Does not ask for the gate, because the download to be paused is holding it. This only makes the
// request; the host sees eOS_Paused once the download has ended and the gate is free.
tFWXStatus MarvuDllImpl::DownloadPause() {
  if (!_multi_downloader) return eOS_NoSuchSessionError;
  return _multi_downloader->RequestDownloadPause(eOS_Paused);
}

fwx_device_info* MarvuDllImpl::create_device_info(const char* device_id, const char* model,
                                                  const char* com_ref, const char* version,
                                                  tFWXUpgradeMode mode, tFWXClientType client_type,
                                                  fwx_report_info* report_info) {
  Debug("MarvuDllImpl::create_device_info...");
  // The session manager was chosen for the client type given at construction, so a device of
  // another type is refused with null.
  if (client_type != _client_type) {
    Debug("MarvuDllImpl::pass wrong client type...");
    return nullptr;
  }
  return _session_manager->create_device_info(device_id, model, com_ref, version, mode, client_type,
                                              report_info);
}

tFWXStatus MarvuDllImpl::GetFileList(session_info** out) {
  *out = _session_manager->current_session_info();
  return eOS_Ok;
}

tFWXStatus MarvuDllImpl::GetSessionList(tUInt32* count, session_info** list) {
  unsigned n = 0;
  _session_manager->get_session_list_on_disk(&n, list);
  *count = n;
  return eOS_Ok;
}

// A null info gives eOS_No without asking the session manager.
tFWXStatus MarvuDllImpl::IsSessionAvailable(session_info* info) {
  return info && _session_manager->does_exists(info, _repository) ? eOS_Ok : eOS_No;
}

tFWXStatus MarvuDllImpl::backup_session_info(session_info* info) {
  if (!info) return eOS_FunctionParameterError;
  return _session_manager->backup_session_info(_session_backup_file, info);
}

// Only hands the stored information to the host; the current session is not changed by it.
tFWXStatus MarvuDllImpl::restore_session_info(session_info** out) {
  return _session_manager->restore_session_info(_session_backup_file, out);
}

tFWXStatus MarvuDllImpl::remove_session_info() {
  return static_cast<tFWXStatus>(_session_manager->remove_session_info(_session_backup_file));
}

// Clears the session manager first and then empties the repository directory. If the directory
// cannot be opened, the result is eOS_FailedError, but the manager has been cleared by then.
tFWXStatus MarvuDllImpl::SessionClean() {
  _session_manager->clear_all_session();
  // The unique_ptr closes the directory on every way out, and does not call closedir when opendir
  // returned null.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(_repository.c_str()), closedir);
  if (!dir) {
    Error("FWX DLL: Failed to scan repository and complete operation.\n");
    return eOS_FailedError;
  }
  // Names are collected before anything is deleted, because readdir need not give consistent
  // results while entries of the directory are being removed.
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // The results are not checked: an entry that cannot be removed, such as a subdirectory with
  // files in it, stays and the method still returns eOS_Ok.
  for (const std::string& name : names) std::remove((_repository + "/" + name).c_str());
  return eOS_Ok;
}

tFWXStatus MarvuDllImpl::GetSpecialOp(pexa_special_op* out) {
  return _am_connection->GetSpecialOp(out);
}

// The text is set in either case, so the host can print it without looking at the result. An
// unlisted code gives "Unknown Error" together with eOS_Error.
tFWXStatus MarvuDllImpl::GetStatusMsg(int code, const char** text) {
  const char* found = fwx_status_text(code);
  *text = found ? found : "Unknown Error";
  return found ? eOS_Ok : eOS_Error;
}

// The four mode methods go straight to the log object, so they may be called only until Shutdown
// deletes it.
void MarvuDllImpl::SetDebugMode(bool mode) { _filelog->SetDebugMode(mode); }
void MarvuDllImpl::SetLogMode(bool mode) { _filelog->SetLogMode(mode); }
bool MarvuDllImpl::GetDebugMode() { return _filelog->GetDebugMode(); }
bool MarvuDllImpl::GetLogMode() { return _filelog->GetLogMode(); }

// Writes the version banner again after deleting the log, so that a new log also begins by naming
// the build it came from.
void MarvuDllImpl::DeleteLogFile() {
  _filelog->Delete();
  Info("############################################################\n");
  Info(std::string("FWX DLL Version ") + internal_fwx_str_version() + ", Build Id=" +
       internal_fwx_str_build_id() + ", Protocol Id=" + internal_fwx_str_protocol_id() + ".\n");
}
