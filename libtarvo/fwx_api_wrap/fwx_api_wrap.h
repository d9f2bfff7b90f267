// The synchronous client: a status report and a version check that wait for their result over
// the fwx_ API, printing their progress on standard output, for hosts that do not want to poll.
#ifndef LIBTARVO_FWX_API_WRAP_H
#define LIBTARVO_FWX_API_WRAP_H

#include "fwx_api.h"
#include "mytimer.h"

// Waits `ms` milliseconds, the rest of it when a signal ends the wait early.
void MySleepMs(int ms);

// Queues a report and polls the report status until it ends: 999, the refusal, the failure, or
// the last reading when the status never ended.
[[nodiscard]] tFWXStatus report_to_fwx_server(tFWXOperation op, tFWXStatus status,
                                              session_info* info, tUInt32 size, void* data,
                                              fwx_device_info* device, tUInt32 speed);

// Poll fwx_get_request_status until it is 999 or more or `seconds` have passed (then `flag` is
// set). When no timer can be armed the time is measured here instead.
void wait_for_fwx_request_completion_or_timeout(int seconds, tFWXStatus* status, Timer::tFlag flag);
// The same with a trace, and a time-out that is only believed once the polls confirm it.
void wait_for_fwx_request_completion_or_timeout_check(int seconds, tFWXStatus* status,
                                                      Timer::tFlag flag);

// A whole version check: the request, the wait, the special operations and the file list, printed.
// Returns the check's status, 1001 on a time-out, or the file list's failure.
[[nodiscard]] tFWXStatus LocalGetSWVersion(fwx_device_info* device, session_info** out);

// The API calls the client makes; a test may replace an entry to play the library.
struct FwxClientCalls {
  tFWXStatus (*notify)(tFWXOperation, tFWXStatus, session_info*, tUInt32, void*, fwx_device_info*,
                       tUInt32) = fwx_notify_status_for_statistics;
  tFWXStatus (*report_status)() = fwx_get_report_status;
  tFWXStatus (*fileset_info)(fwx_device_info*) = fwx_request_fileset_info;
  tFWXStatus (*request_status)() = fwx_get_request_status;
  tFWXStatus (*special_op)(pexa_special_op*) = fwx_get_special_op;
  tFWXStatus (*file_list)(session_info**) = fwx_get_file_list;
};
FwxClientCalls& fwx_client_calls();

#endif  // LIBTARVO_FWX_API_WRAP_H
