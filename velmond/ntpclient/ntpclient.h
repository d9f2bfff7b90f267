// The NTP client: one run asks the configured servers in turn (NTP version 3, client mode, UDP port
// 123) and sets the system clock from the first reply that passes its checks. Every run is served
// by one long-lived worker thread, started with the first. The time module polls
// ntpclient_is_synced.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>

// Seconds since 1900-01-01 00:00 UTC and a fraction in units of 2^-32 s; big-endian on the wire.
struct ntp_stamp {
  uint32_t seconds;
  uint32_t fraction;
};

// One server's exchange, filled afresh before each server.
struct ntpclient_ctrl {
  ntp_stamp sent_stamp;    // transmit stamp of the last request
  int32_t discipline_on;   // feed accepted replies to the frequency estimator
  int32_t set_clock_on;    // an accepted reply sets the system clock
  int32_t probe_limit;     // requests to send; 0 = no limit
  int32_t probe_interval;  // seconds to wait for a reply after each request
  int32_t reserved;
  int32_t check_reply;   // 0 accepts every well-formed reply
  uint32_t server_addr;  // IPv4, network order
};

constexpr uint32_t NTP_UNIX_EPOCH_DELTA = 2208988800u;  // 1900 to 1970
constexpr uint16_t NTP_PORT = 123;
constexpr uint32_t NTP_PACKET_SIZE = 48;
constexpr uint32_t NTP_RECV_BUF_SIZE = 1300;
constexpr int NTP_SERVER_COUNT = 4;
constexpr int NTP_SERVER_NAME_SIZE = 64;

// Where the server list lives: one text value, names separated by blanks or commas, at most
// NTP_SERVER_COUNT used. Without the value the public pool's four servers are asked.
constexpr const char* NTP_SERVER_TABLE = "time_config";
constexpr const char* NTP_SERVER_COLUMN = "ntp_servers";

void ntpclient_init();
// Asks the worker for a run unless the clock is already set or a run is under way: 0, or the
// error of starting the worker.
[[nodiscard]] int ntpclient_start();
[[nodiscard]] int ntpclient_is_synced();
[[nodiscard]] int ntpclient_is_running();
void ntpclient_set_synced(int value);
void ntpclient_set_running(int value);
void ntpclient_stop();
// One run over the servers, on the worker.
void* ntpclient_thread(void* arg);

// Requests and replies with one connected server socket.
void primary_loop(int sock, ntpclient_ctrl* ctrl);
// Checks a received reply and, when it passes, sets the clock from it: 0 accepted, 1 rejected.
[[nodiscard]] int rfc1305print(const uint8_t* reply, uint32_t len, const ntp_stamp* arrival,
                               ntpclient_ctrl* ctrl);

// The servers of the next run, from the setting or the defaults: the number of names.
[[nodiscard]] int ntpclient_server_names(char names[NTP_SERVER_COUNT][NTP_SERVER_NAME_SIZE]);

// Time-stamp arithmetic.
ntp_stamp ntp_stamp_from_timespec(const struct timespec* ts);
struct timespec ntp_stamp_to_timespec(const ntp_stamp* stamp);
double ntp_stamp_diff_us(const ntp_stamp* start, const ntp_stamp* stop);
void ntp_clock_to_stamp(ntp_stamp* stamp);
void ntp_arrival_stamp(ntp_stamp* stamp);

// The 48-byte client request carrying the transmit stamp.
void ntp_build_request(uint8_t packet[NTP_PACKET_SIZE], const ntp_stamp* transmit);
[[nodiscard]] int ntp_send_request(int sock, ntpclient_ctrl* ctrl);

// Kernel clock, through the host seam.
[[nodiscard]] int32_t ntp_get_kernel_freq();
[[nodiscard]] int32_t ntp_set_kernel_freq(int32_t freq);
[[nodiscard]] int ntp_set_system_clock(const ntp_stamp* stamp);

[[nodiscard]] int ntp_reply_from_other_port(const struct sockaddr_in* from);
[[nodiscard]] int ntp_resolve_ipv4(const char* name, uint32_t* addr);
[[nodiscard]] int ntp_bind_any_port(int sock);
[[nodiscard]] int ntp_connect_server(int sock, uint32_t addr);
