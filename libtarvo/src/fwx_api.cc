// The exported fwx_ functions: each forwards to the one library object.
#include "fwx_api.h"

#include "marvudllimpl.h"
#include "myversion.h"

namespace {

// Set by fwx_init and null again after fwx_shutdown. No lock guards it here, so a caller must not
// run either of them beside another call that uses the object.
MarvuDllImpl* g_library = nullptr;

// Forwards to the library object, or answers `absent` when there is none.
template <typename R, typename F>
R With(R absent, F call) {
  // Both template types are deduced, and R comes from `absent` alone, with the call's result
  // converted to it. That is why fwx_create_device_info casts its nullptr: a bare one would make R
  // the null pointer type.
  return g_library ? call(*g_library) : absent;
}

}  // namespace

extern "C" {

tFWXStatus fwx_init(fwx_callback* callbacks, tUInt32 count, bool log_mode, bool debug_mode,
                    tFWXClientType client_type, const fwx_options* options, tProtoclType protocol,
                    bool use_proxy) {
  // A second init is refused and leaves the running object as it is.
  if (g_library) return eOS_FailedError;
  try {
    // An exception must not cross into a C caller, so a thrown status becomes the return value and
    // anything else a general init error. The assignment does not happen when the constructor
    // throws, so g_library stays null and fwx_init can be called again.
    g_library = new MarvuDllImpl(callbacks, count, log_mode, debug_mode, client_type, protocol,
                                 use_proxy, options);
  } catch (tFWXStatus status) {
    return status;
  } catch (...) {
    return eOS_UnknownInitError;
  }
  // The object stays in place even if this fails, so fwx_shutdown has to come before another
  // fwx_init, which would otherwise answer eOS_FailedError.
  return g_library->StartThreads();
}

// Without a library this is a success, so a repeated shutdown does no harm. Clearing the pointer
// afterwards is what lets fwx_init run again.
tFWXStatus fwx_shutdown(void) {
  if (!g_library) return eOS_Ok;
  g_library->Shutdown();
  delete g_library;
  g_library = nullptr;
  return eOS_Ok;
}

tFWXStatus fwx_reset(void) {
  return With(eOS_FailedError, [](MarvuDllImpl& l) { return l.Reset(); });
}

// Without a library object the setting is dropped, not kept for a later fwx_init, which takes both
// modes as parameters.
void fwx_set_debug_mode(bool mode) {
  if (g_library) g_library->SetDebugMode(mode);
}
void fwx_set_log_mode(bool mode) {
  if (g_library) g_library->SetLogMode(mode);
}
bool fwx_get_debug_mode(void) {
  return With(false, [](MarvuDllImpl& l) { return l.GetDebugMode(); });
}
bool fwx_get_log_mode(void) {
  return With(false, [](MarvuDllImpl& l) { return l.GetLogMode(); });
}
void fwx_remove_log(void) {
  if (g_library) g_library->DeleteLogFile();
}

// These version and build calls do not need the library object, so they also answer before
// fwx_init.
const char* fwx_str_version(void) { return internal_fwx_str_version(); }
const char* fwx_str_build_id(void) { return internal_fwx_str_build_id(); }
const char* fwx_str_protocol_id(void) { return internal_fwx_str_protocol_id(); }
int fwx_int32_version(void) { return internal_fwx_int32_version(); }
int fwx_int32_build_id(void) { return internal_fwx_int32_build_id(); }
int fwx_int32_protocol_id(void) { return internal_fwx_int32_protocol_id(); }

fwx_device_info* fwx_create_device_info(const char* device_id, const char* model,
                                        const char* com_ref, const char* version,
                                        tFWXUpgradeMode mode, tFWXClientType client_type,
                                        fwx_report_info* report_info) {
  return With(static_cast<fwx_device_info*>(nullptr), [&](MarvuDllImpl& l) {
    return l.create_device_info(device_id, model, com_ref, version, mode, client_type, report_info);
  });
}
tFWXStatus fwx_get_file_list(session_info** out) {
  // Cleared before the library is looked for, so a caller who gets eOS_FailedError for want of one
  // holds null and not an old pointer.
  if (out) *out = nullptr;
  if (!out) return eOS_FunctionParameterError;
  return With(eOS_FailedError, [&](MarvuDllImpl& l) { return l.GetFileList(out); });
}
tFWXStatus fwx_get_session_list(tUInt32* count, session_info** list) {
  if (!count || !list) return eOS_FunctionParameterError;
  *count = 0;
  *list = nullptr;
  return With(eOS_FailedError, [&](MarvuDllImpl& l) { return l.GetSessionList(count, list); });
}
// A null info is passed on as it is, unlike in the resume and delete requests, which refuse it
// here.
tFWXStatus fwx_get_session_availability(session_info* info) {
  return With(eOS_FailedError, [&](MarvuDllImpl& l) { return l.IsSessionAvailable(info); });
}
tFWXStatus fwx_backup_session_info(session_info* info) {
  return With(eOS_FailedError, [&](MarvuDllImpl& l) { return l.backup_session_info(info); });
}
tFWXStatus fwx_restore_session_info(session_info** out) {
  if (!out) return eOS_FunctionParameterError;
  *out = nullptr;
  return With(eOS_FailedError, [&](MarvuDllImpl& l) { return l.restore_session_info(out); });
}
tFWXStatus fwx_remove_session_info(void) {
  return With(eOS_FailedError, [](MarvuDllImpl& l) { return l.remove_session_info(); });
}
tFWXStatus fwx_request_session_purge_all(void) {
  return With(eOS_FailedError, [](MarvuDllImpl& l) { return l.SessionClean(); });
}

tFWXStatus fwx_request_fileset_info(fwx_device_info* device) {
  if (!device) return eOS_FunctionParameterError;
  return With(eOS_FailedError, [&](MarvuDllImpl& l) { return l.SWVersionRequest(device); });
}
tFWXStatus fwx_request_session_resume(session_info* info, bool flag) {
  if (!info) return eOS_FunctionParameterError;
  return With(eOS_FailedError, [&](MarvuDllImpl& l) { return l.SessionResume(info, flag); });
}
tFWXStatus fwx_request_session_delete(session_info* info) {
  if (!info) return eOS_FunctionParameterError;
  return With(eOS_FailedError, [&](MarvuDllImpl& l) { return l.SessionDelete(info); });
}
tFWXStatus fwx_request_download_start(session_info* info, tUInt32 count) {
  return With(eOS_FailedError, [&](MarvuDllImpl& l) { return l.DownloadStart(info, count); });
}
tFWXStatus fwx_get_request_status(void) {
  return With(eOS_FailedError, [](MarvuDllImpl& l) { return l.AtomicGetRequestStatus(); });
}

int fwx_get_request_completion_status(void) {
  return With(0, [](MarvuDllImpl& l) { return l.DownloadStatus(); });
}
// Both totals are zeroed first, so without a library the caller reads 0 of 0 along with the error
// status.
tFWXStatus fwx_downloaded_byte(tUInt32* total, tUInt32* downloaded) {
  if (!total || !downloaded) return eOS_FunctionParameterError;
  *total = *downloaded = 0;
  return With(eOS_FailedError,
              [&](MarvuDllImpl& l) { return l.GetDownloadedByteInfo(total, downloaded); });
}
float fwx_download_speed(bool average) {
  return With(0.0f, [&](MarvuDllImpl& l) { return l.DownloadSpeed(average); });
}
// The count is optional: a null `bad` is replaced by a local, so the library object gets a valid
// pointer either way. A result of 0 can also mean that there is no library.
int fwx_is_all_files_ok(tUInt16* bad) {
  tUInt16 ignored = 0;
  tUInt16* out = bad ? bad : &ignored;
  *out = 0;
  return With(0, [&](MarvuDllImpl& l) { return l.is_all_files_ok(out) ? 1 : 0; });
}
tFWXStatus fwx_request_download_stop(void) {
  return With(eOS_FailedError, [](MarvuDllImpl& l) { return l.DownloadPause(); });
}

// `*out` is not cleared here, so without a library it keeps what the caller had in it.
tFWXStatus fwx_get_special_op(pexa_special_op* out) {
  if (!out) return eOS_FunctionParameterError;
  return With(eOS_FailedError, [&](MarvuDllImpl& l) { return l.GetSpecialOp(out); });
}
tFWXStatus fwx_notify_status_for_statistics(tFWXOperation op, tFWXStatus status, session_info* info,
                                            tUInt32 size, void* data, fwx_device_info* device,
                                            tUInt32 speed) {
  // One of the two is enough; only a call with neither is refused.
  if (!info && !device) return eOS_FunctionParameterError;
  return With(eOS_FailedError, [&](MarvuDllImpl& l) {
    // The order differs from this function's own parameters: speed moves up to third place, before
    // info.
    return l.NotifyServer(op, status, speed, info, size, data, device);
  });
}
tFWXStatus fwx_get_report_status(void) {
  return With(eOS_FailedError, [](MarvuDllImpl& l) { return l.AtomicGetReportStatus(); });
}
// Goes to a static function, so texts can be had before fwx_init and after fwx_shutdown. A caller
// who wants just the status may pass null for `text`.
tFWXStatus fwx_get_status_msg(int code, const char** text) {
  const char* ignored = nullptr;
  return MarvuDllImpl::GetStatusMsg(code, text ? text : &ignored);
}

}  // extern "C"
