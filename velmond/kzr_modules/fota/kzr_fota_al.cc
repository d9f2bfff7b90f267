// The update-library adapter: each function wraps one call of the library's API with the module's
// fixed arguments, turns its asynchronous requests into blocking calls by polling once a second,
// and maps its status codes to the update flow's small results.
#include "kzr_modules/fota/kzr_fota_al.h"

#include <time.h>

#include <cstring>
#include <string>

#include "fwx_api.h"
#include "fwx_poll.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

// fota_al_init and fota_al_create_device_info both pass this value, so the library starts and
// describes the device under the same client type.
constexpr tFWXClientType kClientType = 1006;
constexpr tFWXUpgradeMode kUpgradeMode = 2;
constexpr uint32_t kPollMs = 1000;
constexpr const char* kPackage = "/cache/downloaded/update.zip";
constexpr uint32_t kSmallestPackage = 1000;

// Library paths are device paths: mapped under the root once, kept for the library's life.
std::string g_repository, g_log_file, g_backup_file;

// Nanoseconds count only when the seconds are equal: 5 s 900 ns is not after 6 s 100 ns. Equal
// times give false, so a request is not yet late at the exact deadline.
[[nodiscard]] bool after(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Polls the running request until it ends, at most KZR_FOTA_REQUEST_TIMEOUT_MS: the final status,
// or 0 when the request did not end in time (the library is then shut down).
[[nodiscard]] tFWXStatus wait_for_request(const char* what) {
  // The deadline is taken once, on the monotonic clock, so setting the wall clock during the wait
  // neither shortens nor prolongs it.
  timespec deadline = kzr_time_deadline(CLOCK_MONOTONIC, KZR_FOTA_REQUEST_TIMEOUT_MS);
  unsigned seconds = 0;
  bool late = false;
  // The callback ignores the status it is given and decides on time alone. It captures late by
  // reference, so the code after the poll can tell a timeout from a request that ended.
  auto more = [&](tFWXStatus) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    late = after(now, deadline);
    // The number logged counts calls of this callback, not measured time, so it drifts from real
    // seconds when a poll takes longer than its interval.
    if (!late)
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:%s() :request fileset information:%u Second \n", what,
                  seconds++);
    return !late;
  };
  tFWXStatus status = fwx_poll_request(fwx_get_request_status, more, kPollMs, kzr_time_sleep_ms);
  if (!late) return status;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:%s did not end in time, shutting the library down\n",
              what);
  // A successful shutdown also clears fwx_ready, so the next fota_init starts the library again
  // instead of taking its early return.
  fota_al_shutdown();
  return static_cast<tFWXStatus>(0);
}

// A session request (resume, delete): 0 when accepted and ended with 999.
[[nodiscard]] int session_request(tFWXStatus accepted, const char* what) {
  // The caller makes the library call in the argument list, so the request has already been issued
  // here. A refused one returns at once, since there is nothing to poll for.
  if (accepted != eOS_Ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s failed %d!\n", what, accepted);
    return -1;
  }
  tFWXStatus status = wait_for_request(what);
  if (status != eOS_Ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s ended with %d!\n", what, status);
    return -1;
  }
  return 0;
}

}  // namespace

// fota_al_init hands the value current at that moment to fwx_init, so a change must be made before
// the library is started.
tProtoclType fota_al_protocol = eHTTP;

// Clearing the kept records first matters on a restart: with file_set_info null, the readers
// report no file set instead of following pointers from the earlier run.
int fota_al_init() {
  memset(&fota_al_device_info, 0, sizeof fota_al_device_info);
  memset(&fota_al_session_info, 0, sizeof fota_al_session_info);
  // The position in the table is the callback's number, so the three functions must stay at 10, 20
  // and 30; the other slots remain null.
  fwx_callback callbacks[FWX_CALLBACK_COUNT] = {};
  callbacks[10] = fota_al_sign_cb;
  callbacks[20] = fota_al_get_key_id_cb;
  callbacks[30] = fota_al_get_key_tag_cb;
  // The options below hold c_str() pointers into these strings, so they cannot be locals.
  // Assigning them again may move their storage, which is why fota_init calls fota_al_shutdown
  // before coming here.
  g_repository = kzr_root_path(KZR_FOTA_DOWNLOAD_DIR);
  g_log_file = kzr_root_path("/cache/_fota.log");
  g_backup_file = kzr_root_path("/cache/downloaded/_session_info.sav");
  // fwx_init receives no option count, so the null pair has to stay last as the end mark.
  const fwx_options options[] = {
      {"SessionRepository", g_repository.c_str()},
      {"LogFile", g_log_file.c_str()},
      {"SessionBackupFile", g_backup_file.c_str()},
      {nullptr, nullptr},
  };
  tFWXStatus status = fwx_init(callbacks, FWX_CALLBACK_COUNT, true, true, kClientType, options,
                               fota_al_protocol, false);
  if (status != eOS_Ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fwx_init failed %d!\n", status);
    return -1;
  }
  return 0;
}

void fota_al_shutdown() {
  tFWXStatus status = fwx_shutdown();
  if (status != eOS_Ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fwx_shutdown failed %d!\n", status);
    return;
  }
  // Reached only when the library reports success; after a failed shutdown the flag keeps its
  // value.
  fwx_ready = 0;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "fwx_shutdown success.\n");
}

int fota_al_create_device_info(const char* device_id, const char* com_ref, const char* version) {
  fwx_device_info* info = fwx_create_device_info(device_id, "FIRMWARE", com_ref, version,
                                                 kUpgradeMode, kClientType, nullptr);
  if (!info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:%s(): fwx_create_device_info Fail!\n", __func__);
    return -1;
  }
  // The later calls work on this copy: the version check sends it to the server, and
  // fota_al_get_server_ver compares the offer with its version field.
  fota_al_device_info = *info;
  return 0;
}

int fota_al_request_fileset_info() {
  tFWXStatus accepted = fwx_request_fileset_info(&fota_al_device_info);
  if (accepted != eOS_Ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fwx_request_fileset_info failed %d!\n", accepted);
    return -1;
  }
  tFWXStatus status = wait_for_request(__func__);
  if (status == eOS_Ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]: %s success\n", __func__);
    return 1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fwx_get_request_status faild res=%d!\n", status);
  // A timeout arrives here as status 0 and so becomes 5, like other unexpected endings; only the
  // library's no-software status becomes 2.
  return status == eOS_NoSoftwareError ? 2 : 5;
}

int fota_al_get_file_list() {
  session_info* record = nullptr;
  tFWXStatus status = fwx_get_file_list(&record);
  // A null record is a failure even with a good status, because the next step dereferences it.
  if (status != eOS_Ok || !record) return -1;
  // The copy has to come before print_session_detail, which reads the kept record, and it is also
  // what the session and download calls pass back to the library.
  fota_al_session_info = *record;
  print_session_detail();
  return 0;
}

int fota_al_get_session_availability() {
  tFWXStatus status = fwx_get_session_availability(&fota_al_session_info);
  if (status != eOS_Ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fota_al_get_session_availability failed %d!\n", status);
    return -1;
  }
  return 0;
}

int fota_al_request_session_resume() {
  return session_request(fwx_request_session_resume(&fota_al_session_info, false),
                         "fwx_request_session_resume");
}

int fota_al_request_session_delete() {
  return session_request(fwx_request_session_delete(&fota_al_session_info),
                         "fwx_request_session_delete");
}

// Unlike the session requests this does not wait: 0 means the download was accepted, not finished.
// The status, completion and byte-count calls below follow its progress.
int fota_al_request_download_start() {
  tFWXStatus status = fwx_request_download_start(&fota_al_session_info, 1);
  if (status != eOS_Ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fwx_request_download_start failed %d!\n", status);
    return status;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:download start success\n");
  return 0;
}

int fota_al_get_request_completion_status() { return fwx_get_request_completion_status(); }

void fota_al_remove_log() { fwx_remove_log(); }

int fota_al_get_request_status() { return fwx_get_request_status(); }

int fota_al_downloaded_byte(unsigned* total, unsigned* downloaded) {
  tFWXStatus status = fwx_downloaded_byte(total, downloaded);
  if (status != eOS_Ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fota_al_downloaded_byte failed %d!\n", status);
    return -1;
  }
  return 0;
}

float fota_al_download_speed() { return fwx_download_speed(false); }

int fota_al_request_download_stop() {
  tFWXStatus status = fwx_request_download_stop();
  if (status != eOS_Ok) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fwx_request_download_stop failed %d!\n", status);
    return -1;
  }
  return 0;
}

void fota_al_print_error_message(int code) {
  const char* text = nullptr;
  // A failed lookup drops whatever the call may have left in text, and the log line then prints an
  // empty string, since a null pointer must not reach %s.
  if (fwx_get_status_msg(code, &text) != eOS_Ok) text = nullptr;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FATAL] An unrecoverable error occured: '%s'\n",
              text ? text : "");
}

// The checks run from the library's own verdict to the package's presence and size, and the move
// comes last, so a package that fails one of them does not reach the update path.
int fota_al_get_file_content() {
  tUInt16 failing = 0;
  if (!fwx_is_all_files_ok(&failing)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:Download file have error\n");
    // Logged inside; the download has failed either way and the library fetches the files again.
    (void)fota_al_clear_file_content_of_fota_cachefile();
    return -1;
  }
  if (!kzr_system_path_exists(kPackage)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:No files:%s\n", kPackage);
    return -1;
  }
  // An unmeasurable file is as bad as a small one.
  uint32_t size = kzr_oem_fota_get_file_size(kPackage);
  // UINT32_MAX needs its own test because it would pass the minimum: 999 bytes is refused and 1000
  // is accepted, but 4294967295 is also above 1000. The cast below logs it as -1.
  if (size == UINT32_MAX || size < kSmallestPackage) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s size abnormal, update.zip size:%d\n", kPackage,
                static_cast<int>(size));
    return -1;
  }
  // rename is a plain system call that knows nothing of the root, so both device paths are mapped
  // here first.
  std::string from = kzr_root_path(kPackage), to = kzr_root_path(KZR_FOTA_UPDATE_PACKAGE);
  // An older package at the target is replaced by the rename. It works only within one filesystem,
  // so both paths must stay on the same partition.
  if (rename(from.c_str(), to.c_str()) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:cannot move %s to %s\n", kPackage,
                KZR_FOTA_UPDATE_PACKAGE);
    return -1;
  }
  return 0;
}
