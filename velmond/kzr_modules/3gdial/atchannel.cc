#include "kzr_modules/3gdial/atchannel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_time.h"

// The traffic of the channel, as written and as read.
#define AT_DUMP(text) KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "%s\n", (text))

namespace {

constexpr size_t kBufSize = 8192;
constexpr uint32_t kHandshakeMs = 250;
constexpr int kHandshakeTries = 8;
// A card answers a plain command within seconds; one that says nothing for this long is gone.
constexpr uint32_t kDefaultCommandTimeoutMs = 30000;
constexpr size_t kReaderStack = 64 * 1024;
constexpr char kCtrlZ = 0x1a;

constexpr const char* kFinalSuccess[] = {"OK", "CONNECT"};
constexpr const char* kFinalError[] = {
    "ERROR", "+CMS ERROR:", "+CME ERROR:", "NO CARRIER", "NO ANSWER", "NO DIALTONE"};
constexpr const char* kSmsUnsolicited[] = {"+CMT:", "+CDS:", "+CBM:"};

struct at_channel_state {
  int fd = -1;  // senders write here; -1 while closed
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond;  // on the monotonic clock; made once
  at_response* response = nullptr;
  at_command_type type = AT_TYPE_NONE;
  const char* prefix = nullptr;
  const char* pdu = nullptr;
  int reader_closed = 0;
  bool reader_running = false;
  std::atomic<at_unsolicited_cb> unsolicited{nullptr};
  std::atomic<void (*)(void)> timeout_cb{nullptr};
  std::atomic<void (*)(void)> closed_cb{nullptr};
  std::atomic<uint32_t> timeout_ms{kDefaultCommandTimeoutMs};
  // The reader's own descriptor (a duplicate it alone closes, so a number the channel let go can
  // never be read in its place) and the wake-up a close sends it.
  int reader_fd = -1;
  int wake_fd = -1;
  char buf[kBufSize + 1] = {};
  char* cur = buf;       // line cursor
  char* read_end = buf;  // end of the data read
};

at_channel_state ch;
pthread_once_t ch_once = PTHREAD_ONCE_INIT;
thread_local bool on_reader_thread = false;

void make_channel_objects() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&ch.cond, &attr);
  pthread_condattr_destroy(&attr);
  ch.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

template <size_t N>
[[nodiscard]] bool starts_with_any(const char* line, const char* const (&prefixes)[N]) {
  for (const char* p : prefixes)
    if (at_starts_with(line, p)) return true;
  return false;
}

// The end of the line at s: the first CR or LF, or the end of a prompt "> " that nothing follows.
char* find_line_end(char* s) {
  if (s[0] == '>' && s[1] == ' ' && s[2] == '\0') return s + 2;
  while (*s != '\0' && *s != '\r' && *s != '\n') s++;
  return *s == '\0' ? nullptr : s;
}

void skip_line_ends() {
  while (*ch.cur == '\r' || *ch.cur == '\n') ch.cur++;
}

// Reads what the tty has into dst: the byte count, 0 for a read that returned nothing while the
// tty is still there, -1 once the channel has ended (closed, hung up, failed). Waiting in poll()
// rather than read() lets a hang-up end the channel instead of spinning on empty reads.
ssize_t read_some(char* dst, size_t len) {
  for (;;) {
    struct pollfd p[2] = {{ch.reader_fd, POLLIN, 0}, {ch.wake_fd, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "atchannel: read error %s\n", strerror(errno));
      return -1;
    }
    if (p[1].revents) return -1;  // at_channel_close
    if (p[0].revents & POLLNVAL) return -1;
    if (!p[0].revents) continue;
    ssize_t n = read(ch.reader_fd, dst, len);
    if (n > 0) return n;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "atchannel: read error %s\n", strerror(errno));
      return -1;
    }
    if (p[0].revents & (POLLHUP | POLLERR)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "atchannel: read error %s\n", "hang-up");
      return -1;
    }
    return 0;
  }
}

// The next line, NULL when the channel ended, "EOF" for an empty read. Reader thread only.
const char* readline() {
  char* line_end = nullptr;
  if (*ch.cur == '\0') {
    ch.cur = ch.read_end = ch.buf;
    *ch.buf = '\0';
  } else {
    skip_line_ends();
    line_end = find_line_end(ch.cur);
    if (!line_end) {
      size_t len = static_cast<size_t>(ch.read_end - ch.cur);
      memmove(ch.buf, ch.cur, len);
      ch.cur = ch.buf;
      ch.read_end = ch.buf + len;
      *ch.read_end = '\0';
    }
  }
  while (!line_end) {
    if (ch.read_end - ch.buf == static_cast<ptrdiff_t>(kBufSize)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ERROR: Input line exceeded buffer\n");
      ch.cur = ch.read_end = ch.buf;
      *ch.buf = '\0';
    }
    ssize_t n = read_some(ch.read_end, kBufSize - static_cast<size_t>(ch.read_end - ch.buf));
    if (n < 0) return nullptr;
    if (n == 0) return "EOF";
    AT_DUMP(std::string(ch.read_end, static_cast<size_t>(n)).c_str());
    ch.read_end += n;
    *ch.read_end = '\0';
    skip_line_ends();
    line_end = find_line_end(ch.cur);
  }
  char* line = ch.cur;
  if (*line_end == '\0') {  // a prompt: nothing is left behind it
    ch.cur = line_end;
  } else {
    *line_end = '\0';
    ch.cur = line_end + 1;
  }
  return line;
}

void unsolicited(const char* line, const char* pdu_line) {
  at_unsolicited_cb cb = ch.unsolicited.load();
  if (cb) cb(line, pdu_line);
}

void add_line(const char* line) {
  auto* l = static_cast<at_line*>(calloc(1, sizeof(at_line)));
  if (!l) return;
  l->text = strdup(line);
  l->next = ch.response->lines;
  ch.response->lines = l;
}

void set_final(const char* line, int success) {
  ch.response->success = success;
  ch.response->final_line = strdup(line);
  pthread_cond_broadcast(&ch.cond);
}

// Writes text and one end byte (CR for a command, Ctrl-Z for a PDU). Lock held.
[[nodiscard]] int write_locked(const char* text, char end) {
  if (ch.fd < 0 || ch.reader_closed) return AT_ERROR_CLOSED;
  AT_DUMP(text);
  size_t len = strlen(text), done = 0;
  while (done < len) {
    ssize_t n = write(ch.fd, text + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AT_ERROR_WRITE;
    done += static_cast<size_t>(n);
  }
  for (;;) {
    ssize_t n = write(ch.fd, &end, 1);
    if (n == 1) return 0;
    if (n < 0 && errno != EINTR) return AT_ERROR_WRITE;
  }
}

// Sorts one line; lock held.
void process_line(const char* line) {
  if (!ch.response) {
    unsolicited(line, nullptr);
  } else if (starts_with_any(line, kFinalSuccess)) {
    set_final(line, 1);
  } else if (starts_with_any(line, kFinalError)) {
    set_final(line, 0);
  } else if (ch.pdu && strcmp(line, "> ") == 0) {
    // A PDU that cannot be written leaves the command to its time-out, which answers it.
    if (write_locked(ch.pdu, kCtrlZ) != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "at: PDU not written\n");
    ch.pdu = nullptr;
  } else {
    bool keep = false;
    switch (ch.type) {
      case AT_TYPE_NONE:
        break;
      case AT_TYPE_NUMBER:
        keep = !ch.response->lines && isdigit(static_cast<unsigned char>(line[0]));
        break;
      case AT_TYPE_ONE_LINE:
        keep = !ch.response->lines && at_starts_with(line, ch.prefix);
        break;
      case AT_TYPE_LINES:
        keep = at_starts_with(line, ch.prefix);
        break;
      default:
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Unsupported AT command type %d\n", ch.type);
        break;
    }
    if (keep)
      add_line(line);
    else
      unsolicited(line, nullptr);
  }
}

void reader_ended() {
  pthread_mutex_lock(&ch.lock);
  bool was_open = !ch.reader_closed;
  // Also without a callback: a sender must not wait for a channel that is gone.
  ch.reader_closed = 1;
  pthread_cond_broadcast(&ch.cond);
  pthread_mutex_unlock(&ch.lock);
  auto cb = ch.closed_cb.load();
  if (was_open && cb) cb();
  pthread_mutex_lock(&ch.lock);
  close(ch.reader_fd);
  ch.reader_fd = -1;
  ch.reader_running = false;
  pthread_cond_broadcast(&ch.cond);
  pthread_mutex_unlock(&ch.lock);
}

void* at_reader_thread(void*) {
  on_reader_thread = true;
  for (;;) {
    const char* line = readline();
    if (!line) break;
    if (strcmp(line, "EOF") == 0) continue;
    if (starts_with_any(line, kSmsUnsolicited)) {
      std::string first = line;
      const char* pdu_line = readline();
      if (!pdu_line) break;
      unsolicited(first.c_str(), pdu_line);
      continue;
    }
    pthread_mutex_lock(&ch.lock);
    process_line(line);
    pthread_mutex_unlock(&ch.lock);
  }
  reader_ended();
  return nullptr;
}

void clear_pending_locked() {
  ch.response = nullptr;
  ch.prefix = nullptr;
  ch.pdu = nullptr;
}

void reverse_lines(at_response* r) {
  at_line* prev = nullptr;
  for (at_line* l = r->lines; l;) {
    at_line* next = l->next;
    l->next = prev;
    prev = l;
    l = next;
  }
  r->lines = prev;
}

// One command with the lock held; timeout_ms 0 waits for ever.
[[nodiscard]] int send_locked(const char* command, at_command_type type, const char* prefix,
                              const char* pdu, uint32_t timeout_ms, at_response** out) {
  if (ch.response) return AT_ERROR_BUSY;
  int rc = write_locked(command, '\r');
  if (rc != 0) return rc;
  auto* resp = static_cast<at_response*>(calloc(1, sizeof(at_response)));
  if (!resp) return AT_ERROR_WRITE;
  ch.type = type;
  ch.prefix = prefix;
  ch.pdu = pdu;
  ch.response = resp;
  struct timespec deadline = {};
  if (timeout_ms) deadline = kzr_time_deadline(CLOCK_MONOTONIC, timeout_ms);
  while (!resp->final_line && !ch.reader_closed) {
    if (!timeout_ms) {
      pthread_cond_wait(&ch.cond, &ch.lock);
    } else if (pthread_cond_timedwait(&ch.cond, &ch.lock, &deadline) == ETIMEDOUT &&
               !resp->final_line && !ch.reader_closed) {
      clear_pending_locked();
      at_resp_free(resp);
      return AT_ERROR_TIMEOUT;
    }
  }
  if (out) {
    reverse_lines(resp);
    *out = resp;
  } else {
    at_resp_free(resp);
  }
  clear_pending_locked();
  return ch.reader_closed ? AT_ERROR_CLOSED : 0;
}

// The one-line, number and PDU forms: a success without the expected line is no answer.
[[nodiscard]] int need_line(int rc, at_response** out) {
  if (rc == 0 && out && *out && (*out)->success && !(*out)->lines) {
    at_resp_free(*out);
    *out = nullptr;
    return AT_ERROR_NO_LINE;
  }
  return rc;
}

// The next field: quoted (commas kept, cursor past the next comma) or up to the next comma.
[[nodiscard]] int at_field_next(char** cursor, char** out) {
  if (!cursor || !*cursor) return -1;
  char* s = *cursor;
  while (*s && isspace(static_cast<unsigned char>(*s))) s++;
  if (*s == '"') {
    s++;
    *out = s;
    char* quote = strchr(s, '"');
    if (!quote) {
      *cursor = nullptr;
      return 0;
    }
    *quote = '\0';
    s = quote + 1;
    while (*s && *s != ',') s++;
    if (*s == ',') s++;
    *cursor = s;
    return 0;
  }
  *out = s;
  char* comma = strchr(s, ',');
  if (comma) {
    *comma = '\0';
    *cursor = comma + 1;
  } else {
    *cursor = nullptr;
  }
  return 0;
}

// The next field as a number: stored even without digits, which then fail.
template <typename T>
[[nodiscard]] int field_number(char** cursor, T (*convert)(const char*, char**, int), int base,
                               int* out) {
  char* field = nullptr;
  if (at_field_next(cursor, &field) != 0) return -1;
  char* end = nullptr;
  *out = static_cast<int>(convert(field, &end, base));
  return end == field ? -1 : 0;
}

}  // namespace

int at_channel_open(int fd, at_unsolicited_cb handler) {
  pthread_once(&ch_once, make_channel_objects);
  pthread_mutex_lock(&ch.lock);
  // A reader of an earlier open was woken by its close; let it finish with the buffer first.
  if (ch.reader_running && !ch.reader_closed) {
    ch.reader_closed = 1;
    if (ch.wake_fd >= 0) eventfd_write(ch.wake_fd, 1);
  }
  while (ch.reader_running) pthread_cond_wait(&ch.cond, &ch.lock);
  eventfd_t drained;
  if (ch.wake_fd >= 0) eventfd_read(ch.wake_fd, &drained);
  if (ch.fd >= 0 && ch.fd != fd) close(ch.fd);
  ch.fd = fd;
  ch.unsolicited = handler;
  ch.reader_closed = 0;
  clear_pending_locked();
  ch.reader_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  int rc = ch.reader_fd >= 0 && ch.wake_fd >= 0 ? 0 : errno;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kReaderStack);
  pthread_t tid;
  if (rc == 0) rc = pthread_create(&tid, &attr, at_reader_thread, nullptr);
  pthread_attr_destroy(&attr);
  if (rc == 0) {
    ch.reader_running = true;
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: %s\n", "pthread_create", strerror(rc));
    if (ch.reader_fd >= 0) close(ch.reader_fd);
    ch.reader_fd = -1;
  }
  pthread_mutex_unlock(&ch.lock);
  return rc == 0 ? 0 : -1;
}

void at_channel_close() {
  pthread_once(&ch_once, make_channel_objects);
  pthread_mutex_lock(&ch.lock);
  int fd = ch.fd;
  ch.fd = -1;
  ch.reader_closed = 1;
  pthread_cond_broadcast(&ch.cond);
  pthread_mutex_unlock(&ch.lock);
  if (fd >= 0) close(fd);
  if (ch.wake_fd >= 0) eventfd_write(ch.wake_fd, 1);
}

void at_register_timeout_cb(void (*cb)(void)) { ch.timeout_cb = cb; }
void at_register_closed_cb(void (*cb)(void)) { ch.closed_cb = cb; }
void at_set_command_timeout(uint32_t ms) { ch.timeout_ms = ms; }
uint32_t at_get_command_timeout() { return ch.timeout_ms; }

int at_send_command_full(const char* command, at_command_type type, const char* prefix,
                         const char* pdu, at_response** out) {
  if (on_reader_thread) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AT_ERROR_INVALID_THREAD\n");
    return AT_ERROR_INVALID_THREAD;
  }
  if (out) *out = nullptr;
  pthread_once(&ch_once, make_channel_objects);
  pthread_mutex_lock(&ch.lock);
  int rc = send_locked(command, type, prefix, pdu, ch.timeout_ms, out);
  pthread_mutex_unlock(&ch.lock);
  auto cb = ch.timeout_cb.load();
  if (rc == AT_ERROR_TIMEOUT && cb) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AT_ERROR_TIMEOUT\n");
    cb();
  }
  return rc;
}

int at_send_command_no_result(const char* command, at_response** out) {
  return at_send_command_full(command, AT_TYPE_NONE, nullptr, nullptr, out);
}

int at_send_command_one_line(const char* command, const char* prefix, at_response** out) {
  return need_line(at_send_command_full(command, AT_TYPE_ONE_LINE, prefix, nullptr, out), out);
}

int at_send_command_number(const char* command, at_response** out) {
  return need_line(at_send_command_full(command, AT_TYPE_NUMBER, nullptr, nullptr, out), out);
}

int at_send_command_pdu(const char* command, const char* pdu, const char* prefix,
                        at_response** out) {
  return need_line(at_send_command_full(command, AT_TYPE_ONE_LINE, prefix, pdu, out), out);
}

int at_send_command_lines(const char* command, const char* prefix, at_response** out) {
  return at_send_command_full(command, AT_TYPE_LINES, prefix, nullptr, out);
}

int at_channel_handshake() {
  if (on_reader_thread) return AT_ERROR_INVALID_THREAD;
  pthread_once(&ch_once, make_channel_objects);
  pthread_mutex_lock(&ch.lock);
  int rc = AT_ERROR_TIMEOUT;
  for (int i = 0; i < kHandshakeTries; i++) {
    rc = send_locked("ATE0Q0V1", AT_TYPE_NONE, nullptr, nullptr, kHandshakeMs, nullptr);
    if (rc == 0) break;
  }
  // Answers to the tries that timed out may still be on their way: let them pass first.
  if (rc == 0) kzr_time_sleep_ms(kHandshakeMs);
  pthread_mutex_unlock(&ch.lock);
  return rc;
}

void at_resp_free(at_response* resp) {
  if (!resp) return;
  for (at_line* l = resp->lines; l;) {
    at_line* next = l->next;
    free(l->text);
    free(l);
    l = next;
  }
  free(resp->final_line);
  free(resp);
}

int at_resp_cme_error(const at_response* resp) {
  if (!resp) return -1;
  if (resp->success == 1) return 0;
  constexpr const char* kCme = "+CME ERROR:";
  if (!resp->final_line || !at_starts_with(resp->final_line, kCme)) return -1;
  const char* s = resp->final_line + strlen(kCme);
  while (*s == ' ') s++;
  if (!isdigit(static_cast<unsigned char>(*s))) return -1;
  return static_cast<int>(strtol(s, nullptr, 10));
}

int at_field_begin(char** cursor) {
  if (!cursor || !*cursor) return -1;
  char* colon = strchr(*cursor, ':');
  *cursor = colon ? colon + 1 : nullptr;
  return colon ? 0 : -1;
}

int at_field_str(char** cursor, char** out) { return at_field_next(cursor, out); }

int at_field_int(char** cursor, int* out) { return field_number(cursor, strtol, 10, out); }

int at_field_hex(char** cursor, int* out) { return field_number(cursor, strtoul, 16, out); }

int at_field_bool(char** cursor, char* out) {
  int v = 0;
  if (at_field_int(cursor, &v) != 0 || (v != 0 && v != 1)) return -1;
  if (out) *out = static_cast<char>(v);
  return 0;
}

int at_field_has_more(char** cursor) { return cursor && *cursor && **cursor != '\0' ? 1 : 0; }

// A missing prefix (a caller's slip for the one-line and lines forms) matches nothing.
int at_starts_with(const char* line, const char* prefix) {
  if (!line || !prefix) return 0;
  return strncmp(line, prefix, strlen(prefix)) == 0 ? 1 : 0;
}
