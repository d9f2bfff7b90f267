/*
 * Sets the system clock from an NTP server, one run at a time, on a detached worker created at the
 * first request. ntpclient_start marks a run as wanted and wakes the worker, which tries the
 * configured servers in turn until one reply is accepted or a stop is seen. For each server
 * primary_loop sends the probe and waits, and rfc1305print checks the reply and sets the clock.
 * The running and synced states have a mutex each, and the stop flag is atomic. Once set, that
 * flag stays until ntpclient_init clears it, so init belongs before the next start.
 */
#include "ntpclient/ntpclient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/timex.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_db.h"
#include "kzr_host.h"
#include "kzr_host_clock.h"
#include "ntpclient/phaselock.h"

namespace {

constexpr const char* NTP_POOL_DOMAIN = "pool.ntp.org";
constexpr uint32_t NTP_REQUEST_WORD0 = 0x1B0004FA;  // LI 0, version 3, client, poll 4, prec -6
constexpr uint32_t NTP_ONE_SECOND_16_16 = 0x00010000;
constexpr int32_t NTP_MAX_ROOT_DELAY = 65536;  // 1.0 s in 16.16
constexpr int NTP_SERVER_LIST_SIZE = NTP_SERVER_COUNT * NTP_SERVER_NAME_SIZE;

// Guards running and worker_started, and is the mutex the worker waits with on run_asked.
std::mutex running_mutex;
// Wakes the worker when a run is asked for (running set). No destructor: the worker waits on it
// while the process exits.
pthread_cond_t run_asked = PTHREAD_COND_INITIALIZER;
// Stays true once the thread exists, because the worker does not return.
bool worker_started = false;
std::mutex synced_mutex;
int32_t running = 0;
int32_t synced = 0;
std::atomic<int32_t> stop_flag{0};

// Only one run exists at a time, so the run owns this buffer.
uint8_t recv_buf[NTP_RECV_BUF_SIZE];

// Reads the 32-bit big-endian word of that index. The copy avoids an unaligned access, and the
// caller vouches for the length.
uint32_t word_at(const uint8_t* p, int index) {
  uint32_t w;
  memcpy(&w, p + 4 * index, sizeof w);
  return ntohl(w);
}

// Day, second of the day and millisecond of a stamp, for the reply lines.
struct ntp_day_time {
  int day;
  int second;
  int ms;
};
// Days count from the start of the NTP era. 4294967 is 2^32 / 1000 rounded down, so a fraction of
// 0x80000000 gives 500 ms.
ntp_day_time day_time(const ntp_stamp* s) {
  return {static_cast<int>(s->seconds / 86400), static_cast<int>(s->seconds % 86400),
          static_cast<int>(s->fraction / 4294967)};
}

// Logs the arrival time and returns the 1 that rfc1305print hands on as its refusal; primary_loop
// then goes on waiting.
[[nodiscard]] int reject(const ntp_stamp* arrival) {
  ntp_day_time t = day_time(arrival);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%d %.5d.%.3d  rejected packet\n", t.day, t.second, t.ms);
  return 1;
}

struct ntp_reply {
  uint32_t leap, version, mode, stratum;
  int32_t root_delay, root_dispersion;
  ntp_stamp originate, receive, transmit;
};

// Needs at least 48 bytes, as the last word read is 11. A first word of 0x1C020000 splits into
// leap 0, version 3, mode 4 and stratum 2.
ntp_reply parse_reply(const uint8_t* p) {
  uint32_t w0 = word_at(p, 0);
  return {w0 >> 30,
          (w0 >> 27) & 7,
          (w0 >> 24) & 7,
          (w0 >> 16) & 0xff,
          static_cast<int32_t>(word_at(p, 1)),
          static_cast<int32_t>(word_at(p, 2)),
          {word_at(p, 6), word_at(p, 7)},
          {word_at(p, 8), word_at(p, 9)},
          {word_at(p, 10), word_at(p, 11)}};
}

// Leap 3 and stratum 0 mark a server without usable time, and mode 4 is a server's answer. The
// originate stamp must equal the one last sent, which ties the reply to the latest probe. Root
// delay and dispersion may be at most one second either way.
[[nodiscard]] bool reply_fails_checks(const ntp_reply& r, const ntpclient_ctrl* ctrl) {
  return r.leap == 3 || r.version < 3 || r.mode != 4 ||
         r.originate.seconds != ctrl->sent_stamp.seconds ||
         r.originate.fraction != ctrl->sent_stamp.fraction ||
         (r.transmit.seconds == 0 && r.transmit.fraction == 0) ||
         r.root_delay < -NTP_MAX_ROOT_DELAY || r.root_delay > NTP_MAX_ROOT_DELAY ||
         r.root_dispersion < -NTP_MAX_ROOT_DELAY || r.root_dispersion > NTP_MAX_ROOT_DELAY ||
         r.stratum == 0;
}

// A limit of 0 means probes without end.
[[nodiscard]] bool probes_used_up(const ntpclient_ctrl* ctrl, int probes) {
  return ctrl->probe_limit != 0 && probes >= ctrl->probe_limit;
}

}  // namespace

void ntpclient_init() {
  ntpclient_set_running(0);
  ntpclient_set_synced(0);
  stop_flag.store(0);
}

int ntpclient_is_synced() {
  std::lock_guard<std::mutex> guard(synced_mutex);
  return synced;
}

int ntpclient_is_running() {
  std::lock_guard<std::mutex> guard(running_mutex);
  return running;
}

void ntpclient_set_synced(int value) {
  std::lock_guard<std::mutex> guard(synced_mutex);
  synced = value;
}

// Setting 1 here does not wake the worker; ntpclient_start is what signals it.
void ntpclient_set_running(int value) {
  std::lock_guard<std::mutex> guard(running_mutex);
  running = value;
}

// Does not interrupt a wait: the run notices when its select returns. A run asked for while the
// flag is set sends no probe.
void ntpclient_stop() { stop_flag.store(1); }

namespace {

// The time module asks for a run at every sync step until the clock is set, which may be every
// few seconds for the whole life of the daemon: one worker serves every run, so a step costs no
// thread, and while no run is asked for it sleeps without waking.
void* ntpclient_worker(void*) {
  for (;;) {
    {
      // The lock is confined to this block because the run ends by calling ntpclient_set_running,
      // which takes the same mutex and would deadlock if it were still held.
      std::lock_guard<std::mutex> guard(running_mutex);
      while (!running) pthread_cond_wait(&run_asked, running_mutex.native_handle());
    }
    ntpclient_thread(nullptr);
  }
  return nullptr;
}

// With running_mutex held.
[[nodiscard]] int start_worker() {
  if (worker_started) return 0;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  // A failed creation leaves worker_started false, so the next ntpclient_start tries again.
  if (rc == 0) rc = pthread_create(&tid, &attr, ntpclient_worker, nullptr);
  pthread_attr_destroy(&attr);
  worker_started = rc == 0;
  return rc;
}

}  // namespace

// Returns 0 when the clock is already synced, when a run is under way and when a new run was asked
// for; otherwise the pthread error code. After a success no further run starts until
// ntpclient_set_synced(0) is called.
int ntpclient_start() {
  if (ntpclient_is_synced()) return 0;
  // Called from the time module's thread and the timer thread: test and set in one step.
  std::lock_guard<std::mutex> guard(running_mutex);
  if (running) return 0;
  int rc = start_worker();
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot start the ntp client, rc=%d\n", rc);
    return rc;
  }
  running = 1;
  // The wake-up cannot be lost: running is set under the mutex and the worker tests it before
  // waiting. A worker created just above blocks on the mutex, then finds running set and goes
  // straight to work.
  pthread_cond_signal(&run_asked);
  return 0;
}

// Fills names and returns how many are valid. If the database value cannot be read, the defaults
// are 0.pool.ntp.org, 1.pool.ntp.org and so on. A value holding nothing but separators gives 0,
// and the run then ends without a probe.
int ntpclient_server_names(char names[NTP_SERVER_COUNT][NTP_SERVER_NAME_SIZE]) {
  char list[NTP_SERVER_LIST_SIZE];
  if (kzr_db_get_value(NTP_SERVER_TABLE, NTP_SERVER_COLUMN, list, KZR_DB_TYPE_STRING,
                       sizeof list) != 0) {
    for (int i = 0; i < NTP_SERVER_COUNT; i++)
      snprintf(names[i], NTP_SERVER_NAME_SIZE, "%d.%s", i, NTP_POOL_DOMAIN);
    return NTP_SERVER_COUNT;
  }
  int count = 0;
  char* save = nullptr;
  // strtok_r cuts the list in place and treats adjacent separators as one, so a comma followed by
  // a space yields no empty name.
  for (char* name = strtok_r(list, " ,\t", &save); name && count < NTP_SERVER_COUNT;
       name = strtok_r(nullptr, " ,\t", &save)) {
    // A shortened name would be a different host, so it is passed over and takes no slot.
    if (strlen(name) >= NTP_SERVER_NAME_SIZE) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ntp server name too long, skipped\n");
      continue;
    }
    snprintf(names[count++], NTP_SERVER_NAME_SIZE, "%s", name);
  }
  return count;
}

ntp_stamp ntp_stamp_from_timespec(const struct timespec* ts) {
  // A microsecond is 4294.967 units of 2^-32 s, built here as 4294 + 1981/2048. 500000 us gives
  // 2147000000 + 483642 = 2147483642, close to 2^31. Even 999999 us keeps each product and the sum
  // within 32 bits.
  uint32_t us = static_cast<uint32_t>(ts->tv_nsec / 1000);
  return {static_cast<uint32_t>(ts->tv_sec + NTP_UNIX_EPOCH_DELTA),
          4294 * us + ((1981 * us) >> 11)};
}

struct timespec ntp_stamp_to_timespec(const ntp_stamp* stamp) {
  uint32_t f = stamp->fraction;
  struct timespec ts;
  // The subtraction wraps in 32 bits, so a stamp from just after the NTP seconds roll over in 2036
  // still lands in 2036.
  ts.tv_sec = static_cast<time_t>(static_cast<uint32_t>(stamp->seconds - NTP_UNIX_EPOCH_DELTA));
  // Fraction to microseconds in integer steps: 0x80000000 gives 524288 - 759 * 32 = 500000. The
  // largest fraction gives 1048575 - 759 * 64 = 999999, so tv_nsec stays below one second.
  ts.tv_nsec = 1000L * static_cast<long>((f >> 12) - 759 * (((f >> 10) + 32768) >> 16));
  return ts;
}

// Microseconds from start to stop, negative when stop is earlier. The seconds are subtracted
// modulo 2^32 and read as signed, so a pair on either side of the NTP rollover still gives the
// short distance.
double ntp_stamp_diff_us(const ntp_stamp* start, const ntp_stamp* stop) {
  // 64 bits: the borrow below must not overflow when the seconds differ by 2^31.
  int64_t a = static_cast<int32_t>(stop->seconds - start->seconds);
  uint32_t b;
  if (stop->fraction >= start->fraction) {
    b = stop->fraction - start->fraction;
  } else {
    b = ~(start->fraction - stop->fraction);
    a -= 1;
  }
  return static_cast<double>(a) * 1000000.0 + b * (1000000.0 / 4294967296.0);
}

void ntp_clock_to_stamp(ntp_stamp* stamp) {
  struct timespec now = {};  // the real-time clock cannot fail to be read; zero marks it if so
  (void)kzr_host_clock_gettime(&now);
  *stamp = ntp_stamp_from_timespec(&now);
}

void ntp_arrival_stamp(ntp_stamp* stamp) { ntp_clock_to_stamp(stamp); }

// Words not set here stay zero. The server returns the transmit stamp of words 10 and 11 as the
// originate stamp, which reply_fails_checks compares.
void ntp_build_request(uint8_t packet[NTP_PACKET_SIZE], const ntp_stamp* transmit) {
  uint32_t words[NTP_PACKET_SIZE / 4] = {};
  words[0] = NTP_REQUEST_WORD0;
  words[1] = NTP_ONE_SECOND_16_16;
  words[2] = NTP_ONE_SECOND_16_16;
  words[10] = transmit->seconds;
  words[11] = transmit->fraction;
  for (uint32_t i = 0; i < NTP_PACKET_SIZE / 4; i++) {
    uint32_t w = htonl(words[i]);
    memcpy(packet + 4 * i, &w, sizeof w);
  }
}

// The stamp is taken right before sending and kept in ctrl. A second probe overwrites it, so a
// late answer to the first one fails the originate check.
int ntp_send_request(int sock, ntpclient_ctrl* ctrl) {
  uint8_t packet[NTP_PACKET_SIZE];
  ntp_clock_to_stamp(&ctrl->sent_stamp);
  ntp_build_request(packet, &ctrl->sent_stamp);
  if (send(sock, packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "%s: %s\n", "send", strerror(errno));
    return -1;
  }
  return 0;
}

// With modes 0 adjtimex reads without changing anything. The value is in parts per million with 16
// fraction bits, so 65536 is 1 ppm.
int32_t ntp_get_kernel_freq() {
  struct timex tx = {};
  tx.modes = 0;
  if (kzr_host_adjtimex(&tx) < 0) {
    perror("adjtimex");
    return 0;
  }
  return static_cast<int32_t>(tx.freq);
}

int32_t ntp_set_kernel_freq(int32_t freq) {
  struct timex tx = {};
  tx.modes = ADJ_FREQUENCY;
  tx.freq = freq;
  if (kzr_host_adjtimex(&tx) < 0) {
    perror("adjtimex");
    return 0;
  }
  return static_cast<int32_t>(tx.freq);
}

int ntp_set_system_clock(const ntp_stamp* stamp) {
  struct timespec ts = ntp_stamp_to_timespec(stamp);
  if (kzr_host_clock_settime(&ts) != 0) {
    perror("clock_settime");
    return 1;
  }
  return 0;
}

int ntp_reply_from_other_port(const struct sockaddr_in* from) {
  return ntohs(from->sin_port) != NTP_PORT ? 1 : 0;
}

// Uses the first address found and leaves it in network byte order, as ntp_connect_server expects.
// addr is written just on success.
int ntp_resolve_ipv4(const char* name, uint32_t* addr) {
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* res = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &res);
  if (rc != 0 || !res) {
    fprintf(stderr, "%s: %s\n", name, gai_strerror(rc));
    return -1;
  }
  int ok = -1;
  if (res->ai_addrlen != sizeof(struct sockaddr_in)) {
    printf("oops %d\n", static_cast<int>(res->ai_addrlen));
  } else {
    struct sockaddr_in sin;
    memcpy(&sin, res->ai_addr, sizeof sin);
    *addr = sin.sin_addr.s_addr;
    ok = 0;
  }
  freeaddrinfo(res);
  return ok;
}

int ntp_bind_any_port(int sock) {
  struct sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  return bind(sock, reinterpret_cast<struct sockaddr*>(&local), sizeof local) == 0 ? 0 : -1;
}

// Connecting a UDP socket sends nothing. It fixes the destination for send, makes the kernel drop
// datagrams from other senders, and lets an unreachable port show up as an error on a later call.
int ntp_connect_server(int sock, uint32_t addr) {
  struct sockaddr_in server = {};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = addr;
  server.sin_port = htons(NTP_PORT);
  if (connect(sock, reinterpret_cast<struct sockaddr*>(&server), sizeof server) != 0) {
    perror("connect");
    return -1;
  }
  return 0;
}

int rfc1305print(const uint8_t* reply, uint32_t len, const ntp_stamp* arrival,
                 ntpclient_ctrl* ctrl) {
  // A datagram shorter than the packet does not hold the words read below.
  if (len < NTP_PACKET_SIZE) return reject(arrival);
  ntp_reply r = parse_reply(reply);
  double el = ntp_stamp_diff_us(&r.originate, arrival);
  double st = ntp_stamp_diff_us(&r.receive, &r.transmit);
  double skew1 = ntp_stamp_diff_us(&r.originate, &r.receive);
  double skew2 = ntp_stamp_diff_us(&r.transmit, arrival);
  double disp = r.root_dispersion * 15.2587890625;  // 16.16 seconds to microseconds
  int32_t freq = ntp_get_kernel_freq();

  if (ctrl->check_reply && reply_fails_checks(r, ctrl)) return reject(arrival);
  // Runs after the checks, so a refused reply cannot move the clock. The clock gets the server's
  // transmit stamp itself, not the offset computed above. If setting fails the reply counts as
  // refused, and the run is not marked synced.
  if (ctrl->set_clock_on && ntp_set_system_clock(&r.transmit) != 0) return reject(arrival);
  if (ctrl->discipline_on) {
    int32_t new_freq = contemplate_data(arrival->seconds, (skew1 - skew2) / 2, el + disp, freq);
    if (new_freq != freq && ntp_set_kernel_freq(new_freq) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "clock frequency not set\n");
  }
  ntp_day_time t = day_time(arrival);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%d %.5d.%.3d  %8.1f %8.1f  %8.1f %8.1f %9d\n", t.day, t.second,
              t.ms, el, st, (skew1 - skew2) / 2, disp, freq);
  fflush(stdout);
  return 0;
}

void primary_loop(int sock, ntpclient_ctrl* ctrl) {
  // A zero time-out makes the first select return at once, and that expiry sends the first probe.
  struct timeval timeout = {0, 0};
  int probes = 0;
  for (;;) {
    if (stop_flag.load()) return;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(sock, &fds);
    int rc = select(sock + 1, &fds, nullptr, nullptr, &timeout);
    // Tested again because a stop may have come during the wait; a reply that is ready would
    // otherwise still set the clock.
    if (stop_flag.load()) return;
    if (rc < 0) {
      // Linux leaves the time not waited in the time-out, also after a signal.
      if (errno != EINTR) KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "select: %s\n", strerror(errno));
      continue;
    }
    if (rc == 0) {
      // Relies on Linux counting the time-out down. For the same reason a refused packet does not
      // extend the wait: if it arrives after 3 s, about 7 of the 10 s remain.
      if (timeout.tv_sec != 0) continue;
      if (probes_used_up(ctrl, probes)) return;
      // A probe that could not be sent counts as one lost.
      if (ntp_send_request(sock, ctrl) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "time probe not sent\n");
      probes++;
      timeout = {ctrl->probe_interval, 0};
      continue;
    }
    struct sockaddr_in from = {};
    socklen_t from_len = sizeof from;
    // An empty datagram, or one that fills the buffer and may have been cut, goes to the last
    // branch below and is not parsed.
    ssize_t n = recvfrom(sock, recv_buf, sizeof recv_buf, 0,
                         reinterpret_cast<struct sockaddr*>(&from), &from_len);
    if (n < 0) {
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "%s: %s\n", "recvfrom", strerror(errno));
    } else if (n >= 1 && n < static_cast<ssize_t>(NTP_RECV_BUF_SIZE)) {
      ntp_stamp arrival;
      ntp_arrival_stamp(&arrival);
      if (ntp_reply_from_other_port(&from)) continue;
      if (rfc1305print(recv_buf, static_cast<uint32_t>(n), &arrival, ctrl) != 0) continue;
      ntpclient_set_synced(1);
      return;
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Ooops.  pack_len=%d\n", static_cast<int>(n));
      fflush(stdout);
    }
    // Reached after a receive error or a datagram of bad size. With a limit of one probe and no
    // discipline, a refused port ends this server at once instead of using up the 10 s.
    if (probes_used_up(ctrl, probes)) {
      ctrl->set_clock_on = 0;
      if (!ctrl->discipline_on) return;
    }
  }
}

// One run over the server list. Each server gets a fresh socket and control block, and a failure
// in setting them up moves on to the next name.
void* ntpclient_thread(void*) {
  char names[NTP_SERVER_COUNT][NTP_SERVER_NAME_SIZE];
  int count = ntpclient_server_names(names);
  for (int i = 0; i < count; i++) {
    ntpclient_ctrl ctrl = {};
    ctrl.discipline_on = 0;
    ctrl.set_clock_on = 1;
    // One probe and up to 10 s of waiting, so three silent servers cost about 30 s plus the name
    // lookups.
    ctrl.probe_limit = 1;
    ctrl.probe_interval = 10;
    ctrl.reserved = 0;
    ctrl.check_reply = 1;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
      perror("socket");
      continue;
    }
    if (sock >= FD_SETSIZE) {  // select cannot watch it
      fprintf(stderr, "socket %d beyond FD_SETSIZE\n", sock);
      close(sock);
      continue;
    }
    if (ntp_bind_any_port(sock) != 0) {
      perror("bind");
      printf("could not bind to udp port %d\n", 0);
      close(sock);
      continue;
    }
    if (ntp_resolve_ipv4(names[i], &ctrl.server_addr) != 0 ||
        ntp_connect_server(sock, ctrl.server_addr) != 0) {
      close(sock);
      continue;
    }
    primary_loop(sock, &ctrl);
    close(sock);
    // primary_loop returns nothing, so its outcome is read from the shared flags.
    if (stop_flag.load() || ntpclient_is_synced()) break;
  }
  // Comes last: until then ntpclient_start sees a run under way and asks for no other. It also
  // sends the worker back to sleep; left set, the worker would begin another run at once.
  ntpclient_set_running(0);
  return nullptr;
}
