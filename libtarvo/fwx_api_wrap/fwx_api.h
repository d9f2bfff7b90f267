/* The update library's API: the 36 functions a host calls. One library object stands behind
 * them, made by fwx_init and destroyed by fwx_shutdown; long operations are asynchronous and the
 * host polls fwx_get_request_status. Called before fwx_init or after fwx_shutdown, every function
 * answers without effect (1002, NULL, 0 or false). */
#ifndef LIBTARVO_FWX_API_H
#define LIBTARVO_FWX_API_H

#include <stdbool.h>

#include "fwx_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A pointer carries no length, so count tells how many callbacks the table holds. The options list
   has no count: it needs a closing pair with a null member. */
[[nodiscard]] tFWXStatus fwx_init(fwx_callback* callbacks, tUInt32 count, bool log_mode,
                                  bool debug_mode, tFWXClientType client_type,
                                  const fwx_options* options, tProtoclType protocol,
                                  bool use_proxy);
[[nodiscard]] tFWXStatus fwx_shutdown(void);
[[nodiscard]] tFWXStatus fwx_reset(void);

void fwx_set_debug_mode(bool mode);
void fwx_set_log_mode(bool mode);
[[nodiscard]] bool fwx_get_debug_mode(void);
[[nodiscard]] bool fwx_get_log_mode(void);
void fwx_remove_log(void);

const char* fwx_str_version(void);
const char* fwx_str_build_id(void);
const char* fwx_str_protocol_id(void);
[[nodiscard]] int fwx_int32_version(void);
[[nodiscard]] int fwx_int32_build_id(void);
[[nodiscard]] int fwx_int32_protocol_id(void);

/* The record keeps these four strings in 31-byte fields, which hold 30 characters and the ending
   zero. Mode and client type are both plain 32-bit integers, so swapping them compiles without a
   warning. */
fwx_device_info* fwx_create_device_info(const char* device_id, const char* model,
                                        const char* com_ref, const char* version,
                                        tFWXUpgradeMode mode, tFWXClientType client_type,
                                        fwx_report_info* report_info);
/* The version check calls this after its request has ended with 999, and still tests the returned
   pointer and its file_set_info for null before use. */
[[nodiscard]] tFWXStatus fwx_get_file_list(session_info** out);
[[nodiscard]] tFWXStatus fwx_get_session_list(tUInt32* count, session_info** list);
[[nodiscard]] tFWXStatus fwx_get_session_availability(session_info* info);
[[nodiscard]] tFWXStatus fwx_backup_session_info(session_info* info);
[[nodiscard]] tFWXStatus fwx_restore_session_info(session_info** out);
[[nodiscard]] tFWXStatus fwx_remove_session_info(void);
[[nodiscard]] tFWXStatus fwx_request_session_purge_all(void);

/* A return of 999 means that the request was accepted, not that the answer is there. The outcome
   comes from polling fwx_get_request_status until it reaches 999 or more. */
[[nodiscard]] tFWXStatus fwx_request_fileset_info(fwx_device_info* device);
[[nodiscard]] tFWXStatus fwx_request_session_resume(session_info* info, bool flag);
[[nodiscard]] tFWXStatus fwx_request_session_delete(session_info* info);
[[nodiscard]] tFWXStatus fwx_request_download_start(session_info* info, tUInt32 count);
[[nodiscard]] tFWXStatus fwx_get_request_status(void);

[[nodiscard]] int fwx_get_request_completion_status(void);
/* Both counts are 32 bits wide, so they can express at most 4294967295 bytes. */
[[nodiscard]] tFWXStatus fwx_downloaded_byte(tUInt32* total, tUInt32* downloaded);
float fwx_download_speed(bool average);
[[nodiscard]] int fwx_is_all_files_ok(tUInt16* bad);
[[nodiscard]] tFWXStatus fwx_request_download_stop(void);

/* Hands out one operation per call; the version check repeats the call until the result is not
   999. */
[[nodiscard]] tFWXStatus fwx_get_special_op(pexa_special_op* out);
/* A return of 999 leaves the report still to be delivered; its progress is read from
   fwx_get_report_status, apart from the request status. */
[[nodiscard]] tFWXStatus fwx_notify_status_for_statistics(tFWXOperation op, tFWXStatus status,
                                                          session_info* info, tUInt32 size,
                                                          void* data, fwx_device_info* device,
                                                          tUInt32 speed);
[[nodiscard]] tFWXStatus fwx_get_report_status(void);
[[nodiscard]] tFWXStatus fwx_get_status_msg(int code, const char** text);

#ifdef __cplusplus
}
#endif

#endif /* LIBTARVO_FWX_API_H */
