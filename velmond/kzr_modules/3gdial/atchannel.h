// The AT command channel to the external modem card: one per process, over one tty. A reader
// thread splits what the card sends into lines and sorts each as the pending command's final
// line, one of its intermediate lines, the prompt for its PDU, or an unsolicited result; senders
// on other threads send one command at a time and wait for its final line.
#pragma once

#include <cstdint>

enum at_command_type {
  AT_TYPE_NONE = 0,      // no intermediate line kept
  AT_TYPE_NUMBER = 1,    // the first line that starts with a decimal digit
  AT_TYPE_ONE_LINE = 2,  // the first line that starts with the prefix
  AT_TYPE_LINES = 3,     // every line that starts with the prefix
};

enum {
  AT_ERROR_WRITE = -1,
  AT_ERROR_BUSY = -2,
  AT_ERROR_CLOSED = -3,
  AT_ERROR_TIMEOUT = -4,
  AT_ERROR_INVALID_THREAD = -5,
  AT_ERROR_NO_LINE = -6,
};

struct at_line {
  at_line* next;
  char* text;
};

struct at_response {
  int32_t success;   // 1 for a success final line; 0 for an error line or none
  char* final_line;  // NULL when the channel closed first
  at_line* lines;    // intermediate lines in arrival order
};

// Lines are valid only during the call; pdu_line is set only for "+CMT:", "+CDS:" and "+CBM:".
typedef void (*at_unsolicited_cb)(const char* line, const char* pdu_line);

// Starts the reader on the open tty. 0, or -1 when the thread cannot be started.
[[nodiscard]] int at_channel_open(int fd, at_unsolicited_cb handler);
// Closes the tty and wakes a waiting sender (it gets AT_ERROR_CLOSED); the reader ends without
// calling the closed callback.
void at_channel_close();
// Run on the sender's thread when a command timed out, and on the reader's thread when the tty
// ended (hang-up, read error) while the channel was open.
void at_register_timeout_cb(void (*cb)(void));
void at_register_closed_cb(void (*cb)(void));
// How long a command waits for its final line, in device milliseconds (KZR_TIME_SCALE applies);
// 0 waits for ever. A command that times out runs the time-out callback.
void at_set_command_timeout(uint32_t ms);
uint32_t at_get_command_timeout();

// Senders; never on the reader thread (AT_ERROR_INVALID_THREAD). With out set, a result of 0, or
// AT_ERROR_CLOSED after the command was written, hands over a response to free with
// at_resp_free.
[[nodiscard]] int at_send_command_full(const char* command, at_command_type type,
                                       const char* prefix, const char* pdu, at_response** out);
[[nodiscard]] int at_send_command_no_result(const char* command, at_response** out);
// The one-line, number and PDU forms answer AT_ERROR_NO_LINE (and a NULL response) for a
// success without the expected line.
[[nodiscard]] int at_send_command_one_line(const char* command, const char* prefix,
                                           at_response** out);
[[nodiscard]] int at_send_command_number(const char* command, at_response** out);
[[nodiscard]] int at_send_command_pdu(const char* command, const char* pdu, const char* prefix,
                                      at_response** out);
[[nodiscard]] int at_send_command_lines(const char* command, const char* prefix, at_response** out);
// "ATE0Q0V1" with 250 ms for each of at most 8 tries; the last result.
[[nodiscard]] int at_channel_handshake();

void at_resp_free(at_response* resp);
// 0 for a success; the number of a "+CME ERROR: N" final line; else -1.
[[nodiscard]] int at_resp_cme_error(const at_response* resp);

// Field parser over a cursor into a line the caller owns; each call cuts the line in place.
// 0 or -1; -1 at once for a NULL cursor.
[[nodiscard]] int at_field_begin(char** cursor);
[[nodiscard]] int at_field_str(char** cursor, char** out);
[[nodiscard]] int at_field_int(char** cursor, int* out);
[[nodiscard]] int at_field_hex(char** cursor, int* out);
[[nodiscard]] int at_field_bool(char** cursor, char* out);
[[nodiscard]] int at_field_has_more(char** cursor);
[[nodiscard]] int at_starts_with(const char* line, const char* prefix);
