// NTP replies for tests: a good server reply to a request and the faulty variants a client must
// refuse, each as a named edit of the good one.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ntpclient/ntpclient.h"

struct ntp_test_reply {
  uint32_t leap = 0, version = 3, mode = 4, stratum = 2;
  int32_t root_delay = 0x0100;  // 16.16 seconds
  int32_t root_dispersion = 0x0200;
  ntp_stamp originate = {}, receive = {}, transmit = {};
};

inline std::vector<uint8_t> ntp_test_pack(const ntp_test_reply& r) {
  uint32_t words[12] = {(r.leap << 30) | (r.version << 27) | (r.mode << 24) | (r.stratum << 16),
                        static_cast<uint32_t>(r.root_delay),
                        static_cast<uint32_t>(r.root_dispersion),
                        0x7f000001,
                        0,
                        0,
                        r.originate.seconds,
                        r.originate.fraction,
                        r.receive.seconds,
                        r.receive.fraction,
                        r.transmit.seconds,
                        r.transmit.fraction};
  std::vector<uint8_t> out(sizeof words);
  for (int i = 0; i < 12; i++) {
    uint32_t w = htonl(words[i]);
    memcpy(out.data() + 4 * i, &w, 4);
  }
  return out;
}

// The transmit stamp of a request packet.
inline ntp_stamp ntp_test_request_transmit(const uint8_t* packet) {
  uint32_t s, f;
  memcpy(&s, packet + 40, 4);
  memcpy(&f, packet + 44, 4);
  return {ntohl(s), ntohl(f)};
}

// A reply to a request sent with `sent`, carrying `transmit`.
inline ntp_test_reply ntp_test_good_reply(const ntp_stamp& sent, const ntp_stamp& transmit) {
  ntp_test_reply r;
  r.originate = sent;
  r.receive = transmit;
  r.transmit = transmit;
  return r;
}

struct ntp_test_fault {
  const char* name;
  std::function<void(ntp_test_reply&)> edit;
};

// Every reply fault the client refuses.
inline const std::vector<ntp_test_fault>& ntp_test_faults() {
  static const std::vector<ntp_test_fault> faults = {
      {"leap indicator 3", [](ntp_test_reply& r) { r.leap = 3; }},
      {"version 2", [](ntp_test_reply& r) { r.version = 2; }},
      {"mode 3", [](ntp_test_reply& r) { r.mode = 3; }},
      {"mode 5", [](ntp_test_reply& r) { r.mode = 5; }},
      {"stratum 0", [](ntp_test_reply& r) { r.stratum = 0; }},
      {"originate seconds", [](ntp_test_reply& r) { r.originate.seconds += 1; }},
      {"originate fraction", [](ntp_test_reply& r) { r.originate.fraction ^= 1; }},
      {"zero transmit",
       [](ntp_test_reply& r) {
         r.transmit = {0, 0};
       }},
      {"root delay above 1 s", [](ntp_test_reply& r) { r.root_delay = 65537; }},
      {"root delay below -1 s", [](ntp_test_reply& r) { r.root_delay = -65537; }},
      {"root dispersion above 1 s", [](ntp_test_reply& r) { r.root_dispersion = 65537; }},
      {"root dispersion below -1 s", [](ntp_test_reply& r) { r.root_dispersion = -65537; }},
  };
  return faults;
}

// The host-action line that setting the clock to `stamp` records.
inline std::string ntp_test_clock_line(const ntp_stamp& stamp) {
  struct timespec ts = ntp_stamp_to_timespec(&stamp);
  char line[64];
  snprintf(line, sizeof line, "clock_settime %lld.%09ld", static_cast<long long>(ts.tv_sec),
           ts.tv_nsec);
  return line;
}
