// Diagnostics-service logging calls. On a PC the messages go to "/var/diag.log" under the device
// root when that file exists at the root's first message, and nowhere otherwise; the file stays
// open while the root is in use.
#pragma once

#include <cstdint>

// One constant per call site: where the message comes from and how it is formatted.
struct diag_msg_const {
  uint16_t line;
  uint16_t ss_id;
  uint32_t ss_mask;
  const char* fmt;
  const char* fname;
};

void msg_sprintf(const diag_msg_const* desc, ...);
void msg_send(const diag_msg_const* desc);
void msg_send_1(const diag_msg_const* desc, uint32_t a1);
void msg_send_3(const diag_msg_const* desc, uint32_t a1, uint32_t a2, uint32_t a3);
