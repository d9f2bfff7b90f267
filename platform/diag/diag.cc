#include "diag.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "kzr_root.h"

namespace {

// The file of the current device root, opened at its first message and kept open; a root
// without the file at that moment gets no messages, with no look at the disk per message. The
// root's text is compared as it stands, so a message costs no path built.
// Never destroyed: threads of the daemon still write while the process exits.
std::mutex diag_lock;
std::string& diag_root = *new std::string;
bool diag_root_seen = false;
int diag_fd = -1;

[[nodiscard]] int diag_file() {
  const char* env = getenv("KZR_ROOT");
  if (!diag_root_seen || diag_root != (env ? env : "")) {
    if (diag_fd >= 0) close(diag_fd);
    diag_fd = open(kzr_root_path("/var/diag.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    diag_root = env ? env : "";
    diag_root_seen = true;
  }
  return diag_fd;
}

// Formats and writes one message, only when there is a file to take it.
void diag_vformat(const diag_msg_const* desc, va_list ap) {
  if (!desc || !desc->fmt) return;
  std::lock_guard<std::mutex> guard(diag_lock);
  int fd = diag_file();
  if (fd < 0) return;
  char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(text, sizeof text, desc->fmt, ap);
#pragma GCC diagnostic pop
  char line[512];
  int n = snprintf(line, sizeof line, "%s:%u ss=%u mask=0x%x %s\n", desc->fname ? desc->fname : "",
                   desc->line, desc->ss_id, desc->ss_mask, text);
  if (n > 0) {
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    ssize_t rc = write(fd, line, len);
    (void)rc;
  }
}

void diag_format(const diag_msg_const* desc, ...) {
  va_list ap;
  va_start(ap, desc);
  diag_vformat(desc, ap);
  va_end(ap);
}

}  // namespace

void msg_sprintf(const diag_msg_const* desc, ...) {
  va_list ap;
  va_start(ap, desc);
  diag_vformat(desc, ap);
  va_end(ap);
}

void msg_send(const diag_msg_const* desc) { diag_format(desc); }
void msg_send_1(const diag_msg_const* desc, uint32_t a1) { diag_format(desc, a1); }
void msg_send_3(const diag_msg_const* desc, uint32_t a1, uint32_t a2, uint32_t a3) {
  diag_format(desc, a1, a2, a3);
}
