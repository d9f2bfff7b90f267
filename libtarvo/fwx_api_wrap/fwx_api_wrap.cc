/*
 * Turns the asynchronous update API into blocking calls: start an operation, poll its status, then
 * return the result and print a trace. Library calls go through the one table held by
 * fwx_client_calls, so a replaced entry affects both the report and the version check. Request
 * waits pair a status poll with a WaitAlarm, which raises the caller's flag when time is up. The
 * version check must wait for its request to end before it drains the special operations and
 * fetches the file list. Reports have their own loop, bounded by a number of readings instead of
 * an alarm.
 */
#include "fwx_api_wrap.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "fwx_poll.h"
#include "fwxwaits.h"
#include "multidownloader.h"

namespace {

using Clock = std::chrono::steady_clock;

// One armed wait. A timer that cannot be armed must not end the host, so the clock stands in
// for it and sets the flag itself.
class WaitAlarm {
 public:
  WaitAlarm(int seconds, Timer::tFlag flag) : _flag(flag) {
    // A negative wait becomes 0. The upper limit keeps the product within 32 bits: 4000000 s gives
    // 4000000000 ms, below 4294967295, where a larger value could wrap to a short wait.
    unsigned ms = static_cast<unsigned>(std::clamp(seconds, 0, 4000000)) * 1000u;
    _id = Timer::create(ms, _tag, flag);
    _end = Clock::now() + std::chrono::milliseconds(ms);
  }
  // Cancelling clears the flag even after the alarm rang; the caller still has to see the
  // time-out, so a rung flag is set again.
  ~WaitAlarm() {
    bool rang = Timer::is_set(_flag);
    if (_id != Timer::kNoTimer) Timer::cancel(_id, _tag);
    if (rang) Timer::set(_flag, true);
  }
  // With a real timer the flag alone decides. Without one the clock is compared with _end, and the
  // flag is raised here so that the caller sees the same sign in both cases.
  bool rang() {
    if (Timer::is_set(_flag)) return true;
    if (_id != Timer::kNoTimer || Clock::now() < _end) return false;
    Timer::set(_flag, true);
    return true;
  }

 private:
  Timer::tFlag _flag;
  // Set before the constructor body runs, and kept because the cancel must pass the same tag as
  // the create, even if another thread destroys the alarm.
  unsigned long _tag = Thread::self_id();
  unsigned _id;
  Clock::time_point _end;
};

// Polls the request status a millisecond apart until it ends or the alarm rings; the poll count.
int PollRequest(WaitAlarm& alarm, tFWXStatus* status) {
  // The count includes the final reading, so it is at least 1 even when the request has already
  // ended.
  int count = 0;
  auto read = [&count] {
    ++count;
    return fwx_client_calls().request_status();
  };
  *status = fwx_poll_request(
      read, [&alarm](tFWXStatus) { return !alarm.rang(); }, 1, MySleepMs);
  return count;
}

unsigned U(tFWXStatus s) { return static_cast<unsigned>(s); }
int IsSet(const Timer::tFlag& flag) { return Timer::is_set(flag) ? 1 : 0; }

// A fixed text field of a record, never read past its end.
template <size_t N>
std::string Text(const char (&field)[N]) {
  // The length is bounded by the array size, so a field filled to its last byte without a zero is
  // still read correctly.
  return std::string(field, strnlen(field, N));
}

void PrintSpecialOps() {
  pexa_special_op op;
  while (fwx_client_calls().special_op(&op) == eOS_Ok) {
    // The reported size may exceed the buffer, so the text is cut at 1024 bytes, while the message
    // still shows the size as received.
    tUInt32 size = std::min<tUInt32>(op.size, FWX_SPECIAL_OP_MAX_DATA);
    printf("Special Op: Type:%u,  data: %.*s, with %u bytes of data received.\n", op.type,
           static_cast<int>(size), reinterpret_cast<const char*>(op.data), op.size);
  }
}

// The file set is dereferenced without a test, so the caller must have checked it; the device may
// be null and then prints as empty texts.
void PrintSession(const session_info& info) {
  const file_set_info& set = *info.file_set_info;
  const fwx_device_info* device = info.device_info;
  std::string line(62, '-');
  printf("%s\nReturned Software Details:\n%s\n", line.c_str(), line.c_str());
  printf("\tUpgrade Mode: %u\n", set.type);
  const struct {
    const char* label;
    std::string value;
  } texts[] = {
      {"Commercial Reference", device ? Text(device->com_ref) : ""},
      {"Model", device ? Text(device->model) : ""},
      {"From Version", Text(set.from_version)},
      {"SVN", Text(set.svn)},
      {"To Version", Text(set.to_version)},
      {"Description", Text(set.description)},
      {"Number of Files", std::to_string(set.file_nb)},
      {"Update Description", Text(set.update_desc)},
      {"Encoding Error", Text(set.encoding_error)},
      {"Date", Text(set.date)},
      {"Time", Text(set.time)},
      {"Publisher", Text(set.publisher)},
      {"Time Zone", Text(set.timezone)},
      {"Fake Software Version", Text(set.fake_sw_version)},
  };
  for (const auto& t : texts) printf("\t%s: %s\n", t.label, t.value.c_str());
  for (tUInt32 i = 0; set.file_list && i < set.file_nb; ++i) {
    const fwx_file& f = set.file_list[i];
    printf("\t    index=%u,filename=%s, size=%u, version=%s nb_chunk=%u, checksum=%s\n", i,
           Text(f.filename).c_str(), f.size, Text(f.version).c_str(), f.nb_chunk,
           Text(f.checksum).c_str());
  }
  printf("\n");
}

}  // namespace

// The table is built on first use and the same object is returned each time, so changes made
// through the reference last for the rest of the process.
FwxClientCalls& fwx_client_calls() {
  static FwxClientCalls calls;
  return calls;
}

void MySleepMs(int ms) { MySleep(ms); }

tFWXStatus report_to_fwx_server(tFWXOperation op, tFWXStatus status, session_info* info,
                                tUInt32 size, void* data, fwx_device_info* device, tUInt32 speed) {
  tFWXStatus r = fwx_client_calls().notify(op, status, info, size, data, device, speed);
  if (r != eOS_Ok) {
    printf("Failed to notify event to server with return code %u!\n", U(r));
    printf("+++dismiss operation is %u!\n ", op);
    return r;
  }
  printf("Notifying server about %u event status ... ", op);
  fflush(stdout);
  tFWXStatus reading = static_cast<tFWXStatus>(0), previous = static_cast<tFWXStatus>(0);
  // At most 601 readings, with the sleep before each one. For example, an interval of 100 ms would
  // bound the sleeping at about 60 seconds. The loop leaves early at 999 or above, success and
  // failure alike.
  for (int i = 0; i < 601 && reading < eOS_Ok; ++i) {
    MySleepMs(static_cast<int>(fwx_waits().report_poll_ms));
    reading = fwx_client_calls().report_status();
    if (reading != previous) printf(" ++ status list is %u!\n", U(reading));
    previous = reading;
  }
  // The caller gets the last progress value, below 999, and can so tell an unfinished report from
  // one that failed.
  if (reading < eOS_Ok) {
    printf("Failed due to time out!\n");
    return reading;
  }
  if (reading != eOS_Ok) {
    printf("Failed to notify event to server with return code %u!\n", U(reading));
    return reading;
  }
  printf("++++report Ok! and operation is %u !\n", op);
  fflush(stdout);
  return eOS_Ok;
}

void wait_for_fwx_request_completion_or_timeout(int seconds, tFWXStatus* status,
                                                Timer::tFlag flag) {
  WaitAlarm alarm(seconds, flag);
  PollRequest(alarm, status);
}

void wait_for_fwx_request_completion_or_timeout_check(int seconds, tFWXStatus* status,
                                                      Timer::tFlag flag) {
  printf("\n----in wait-check now try to wait = %ds \n", seconds);
  int remaining = seconds;
  for (;;) {
    WaitAlarm alarm(remaining, flag);
    int count = PollRequest(alarm, status);
    printf("\n----in wait-check funcstatus is %d and the request_timeout is %d, timer_count= %d\n",
           *status, IsSet(flag), count);
    if (*status >= eOS_Ok) return;
    // Each poll sleeps at least a millisecond: fewer polls than the time asked for mean the
    // alarm rang early (or the clock jumped), so the rest is waited for again.
    int used = (count + 2001) / 1000;
    // For a 60 s wait, an alarm after 12000 polls gives used = 14001 / 1000 = 14, so 46 s are
    // waited for again; after 58000 polls used is 60 and the time-out stands. One poll already
    // counts as 2 s, so the remainder shrinks on each round and the loop ends.
    if (used >= remaining) return;
    printf(
        "\n----in wait-check not really timer out, so set again = true, to wait again, "
        "use_time=%d <-- (%d(timer_count)+2000)/1000",
        used, count);
    int left = remaining - used;
    printf("\n----in wait-check use time  is %d and remain time is = %ds\n", used, left);
    if (left <= 0 || left > remaining) return;
    printf("\n----in wait-check funcstatus is %d and the request_timeout is %d, wait again for %ds",
           *status, IsSet(flag), left);
    remaining = left;
    // Must happen while the alarm still exists: its destructor raises the flag again if it finds
    // it set, and the next round would then time out at its first unfinished reading.
    Timer::set(flag, false);
  }
}

tFWXStatus LocalGetSWVersion(fwx_device_info* device, session_info** out) {
  Timer::tFlag timed_out(new bool(false));
  printf("TARVO: Requesting for currently available software version.");
  fflush(stdout);
  tFWXStatus r = fwx_client_calls().fileset_info(device);
  if (r != eOS_Ok) {
    printf("Failed: SWVersionRequest returned %u\n", U(r));
    return r;
  }
  tFWXStatus status = eOS_Unknown;
  wait_for_fwx_request_completion_or_timeout(static_cast<int>(fwx_waits().version_check_s), &status,
                                             timed_out);
  printf("TARVO: Waiting answer for previous request ...funcstatus=%u, request_timeout=%u ",
         U(status), static_cast<unsigned>(IsSet(timed_out)));
  fflush(stdout);
  if (status != eOS_Ok) {
    printf("\n");
    return status;
  }
  if (IsSet(timed_out)) {
    printf("Failed due to timeout!");
    return eOS_TimeOutError;
  }
  printf("\n");
  // The pending operations are drained and printed first, so they appear even if the file list
  // then cannot be fetched.
  PrintSpecialOps();
  r = fwx_client_calls().file_list(out);
  // Success without a session or file set is turned into 1041, which keeps the dereferences in
  // PrintSession valid.
  if (r == eOS_Ok && (!*out || !(*out)->file_set_info)) r = eOS_NoSuchSessionError;
  if (r != eOS_Ok) {
    // The host decides what to do with a failed check; the library never ends its process.
    printf("[ERROR]: Failed to retrieve file list after successfull request!\n");
    return r;
  }
  PrintSession(**out);
  return eOS_Ok;
}
