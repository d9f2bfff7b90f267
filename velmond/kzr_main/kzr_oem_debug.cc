// The debug module's record and acts: log location, capture start and stop, capture status.
#include "kzr_main/kzr_oem_debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_root.h"

namespace {

constexpr const char* kCache = "/cache/";
constexpr const char* kSdcard = "/sdcard/";
constexpr const char* kLogDirs[] = {"diag_logs/", "crash_logs/"};
constexpr const char* kLogFiles[] = {"kernel_log.txt", "diag_log_qxdm.qmdl"};
constexpr const char* kCapturePrograms[] = {"/usr/bin/diag_mdlog", "/usr/bin/diag_klog"};
// The card logs' copies for the web server live on the settings partition: all of them together
// hold at most this, and are made only when the partition keeps kSettingsReserve free after them.
// Larger logs stay on the card, which is shared anyway.
constexpr uint64_t kWebCopiesMax = 32u << 20;
constexpr uint64_t kSettingsReserve = 4u << 20;

kzr_debug_module_data debug_ctx = {DEBUG_LOG_CACHE, "/cache/", 0};

void set_location(kzr_debug_module_data* ctx, int32_t location) {
  ctx->log_location = location == DEBUG_LOG_SDCARD ? DEBUG_LOG_SDCARD : DEBUG_LOG_CACHE;
  kzr_str_copy_cut(ctx->log_dir, sizeof ctx->log_dir,  // both folders fit
                   ctx->log_location == DEBUG_LOG_SDCARD ? kSdcard : kCache);
}

// Where the capture the flag file records runs: DEBUG_LOG_SDCARD or DEBUG_LOG_CACHE; -1 without
// a readable flag file.
[[nodiscard]] int32_t capture_location() {
  char line[32] = {};
  if (kzr_system_read(KZR_DEBUG_FLAG_FILE, line, sizeof line) != 0) return -1;
  const std::string sd_capture = std::string(kSdcard) + kLogDirs[0];
  return strncmp(line, sd_capture.c_str(), sd_capture.size()) == 0 ? DEBUG_LOG_SDCARD
                                                                   : DEBUG_LOG_CACHE;
}

void answer_int(cmd_data* req, int32_t param_id, int32_t value) {
  kzr_oem_add_param_to_resp_object(req, MODULE_DEBUG, param_id, &value);
}

// The log directory, made 0755 when missing (with make), opened for the files in it. On the card
// it may be anything a user put there: only a real directory is used, never a link to one, and its
// mode is set through its own descriptor. -1 otherwise.
[[nodiscard]] int open_log_dir(const std::string& host_dir, bool make) {
  bool made = make && mkdir(host_dir.c_str(), 0755) == 0;
  int fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && made) fchmod(fd, 0755);
  if (fd < 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "log directory %s is not usable\n", host_dir.c_str());
  return fd;
}

// A web link whose card file is no longer a regular file goes: it would offer whatever replaced it.
void drop_web_link(const std::string& link) {
  if (unlink(kzr_root_path(link).c_str()) != 0 && errno != ENOENT)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot remove %s\n", link.c_str());
}

// The log file, created empty (0644) when missing and kept when it exists. True only for a
// regular file: a link planted in its place would make the web server offer its target.
[[nodiscard]] bool prepare_file(int dir_fd, const char* name) {
  int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    bool ok = fchmod(fd, 0644) == 0;
    close(fd);
    return ok;
  }
  if (errno != EEXIST) return false;
  fd = kzr_open_regular(dir_fd, name, O_RDONLY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A card log to be copied for the web server: its file, opened once, and the size measured then.
struct card_log {
  int fd = -1;
  uint64_t size = 0;
  std::string path, web;
};

// Bytes the settings partition holding the web server's log folder has free; 0 when unknown.
uint64_t settings_free() {
  struct statvfs vfs;
  if (statvfs(kzr_root_path(KZR_DEBUG_WEB_LOGS).c_str(), &vfs) != 0) return 0;
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// Card logs as the web server offers them: copies of what the files hold now, each put in place in
// one step (a link would be followed only when the file is served, and by then anyone with the
// card may have put a link to another file in its place). All are copied, or, when together they
// are over the copies' bound or the partition's free space, none: the web copies go and -1 is
// returned (logged). A log that grows past the bound while it is copied loses its copy alone.
[[nodiscard]] int offer_copies(std::vector<card_log>* logs) {
  uint64_t total = 0;
  for (const auto& log : *logs) total += log.size;
  const uint64_t free = settings_free();
  // Empty logs cost nothing, whatever the partition has free.
  const bool fits = total == 0 || (total <= kWebCopiesMax && total + kSettingsReserve <= free);
  uint64_t copied = 0;
  for (auto& log : *logs) {
    bool ok =
        fits && kzr_system_replace_file_from(log.web.c_str(), log.fd, kWebCopiesMax - copied) == 0;
    if (ok) {
      struct stat st;
      copied += fstat(log.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : log.size;
    } else {
      if (fits) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "log file %s cannot be offered\n", log.path.c_str());
      drop_web_link(log.web);
    }
    close(log.fd);
    log.fd = -1;
  }
  if (fits) return 0;
  KZR_OEM_LOG(
      KZR_OEM_LOG_ERROR,
      "card logs of %llu bytes not offered: copies may take %llu bytes and must leave "
      "%llu of the %llu free on the settings partition\n",
      static_cast<unsigned long long>(total), static_cast<unsigned long long>(kWebCopiesMax),
      static_cast<unsigned long long>(kSettingsReserve), static_cast<unsigned long long>(free));
  return -1;
}

// Offers every log file under log_dir in the web server's log folder: a cache file through a link,
// a card file as a copy. At a capture's start (prepare) missing directories and files are made.
// -1 when the card copies were not made for their size.
[[nodiscard]] int offer_logs(const std::string& log_dir, bool prepare) {
  const bool on_card = log_dir == kSdcard;
  std::vector<card_log> copies;
  for (const char* sub : kLogDirs) {
    const std::string dir = log_dir + sub;
    std::string host_dir = kzr_root_path(dir);
    host_dir.pop_back();  // no trailing slash: a link to a directory is not followed
    int dir_fd = open_log_dir(host_dir, prepare);
    for (const char* name : kLogFiles) {
      const std::string path = dir + name;
      const std::string web = std::string(KZR_DEBUG_WEB_LOGS) + sub + name;
      bool ok = dir_fd >= 0 && (!prepare || prepare_file(dir_fd, name));
      if (ok && on_card) {
        card_log log{kzr_open_regular(dir_fd, name, O_RDONLY), 0, path, web};
        struct stat st;
        ok = log.fd >= 0 && fstat(log.fd, &st) == 0;
        if (ok) {
          log.size = static_cast<uint64_t>(st.st_size);
          copies.push_back(log);
        } else if (log.fd >= 0) {
          close(log.fd);
        }
      } else if (ok) {
        ok = kzr_system_replace_symlink(web.c_str(), path.c_str()) == 0;
      }
      if (!ok) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "log file %s cannot be offered\n", path.c_str());
        drop_web_link(web);
      }
    }
    if (dir_fd >= 0) close(dir_fd);
  }
  return offer_copies(&copies);
}

// Whether ps lists the capture program (by its path or its name) as a process's command. A
// listing that cannot be read counts as running: a start never stops what it cannot tell apart
// from a capture that ran before it.
[[nodiscard]] bool program_runs(const char* prog) {
  FILE* p = kzr_oem_popen("ps -ef");
  if (!p) return true;
  const char* name = strrchr(prog, '/') + 1;
  bool runs = false;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char cmd[256] = "";
    if (sscanf(line, "%*s %*s %*s %*s %*s %*s %*s %255s", cmd) != 1) continue;
    const char* slash = strrchr(cmd, '/');
    runs |= strcmp(cmd, prog) == 0 || strcmp(slash ? slash + 1 : cmd, name) == 0;
  }
  // What was read is the answer; the status is only the listing's.
  (void)kzr_oem_pclose(p);
  return runs;
}

// The flag file as a start found it: `was`, or none.
void put_back_flag(bool had_flag, const std::string& was) {
  const int rc = had_flag ? kzr_system_replace_file(KZR_DEBUG_FLAG_FILE, was.data(), was.size())
                 : unlink(kzr_root_path(KZR_DEBUG_FLAG_FILE).c_str()) == 0 || errno == ENOENT ? 0
                                                                                              : -1;
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot put back %s\n", KZR_DEBUG_FLAG_FILE);
}

constexpr kzr_module_act kActs[] = {
    KZR_ACT(DEBUG_ACT_GET_LOG_CFG, kzr_oem_get_log_cfg),
    KZR_ACT(DEBUG_ACT_SAVE_LOG_CFG, kzr_oem_save_log_cfg),
    KZR_ACT(DEBUG_ACT_START_CATCH_LOG, kzr_oem_start_catch_log),
    KZR_ACT(DEBUG_ACT_STOP_CATCH_LOG, kzr_oem_stop_catch_log),
    KZR_ACT(DEBUG_ACT_IMPORT_LOG_CFG_FILE, kzr_oem_import_log_cfg_file),
    KZR_ACT(DEBUG_ACT_GET_QXDM_STATUS, kzr_oem_get_qxdm_status),
};

[[nodiscard]] int debug_before_loop(kzr_oem_module* m) {
  kzr_oem_debug_restore(static_cast<kzr_debug_module_data*>(m->ctx));
  return 0;
}

kzr_oem_module debug_module = {
    .name = "MODULE_DEBUG",
    .module_id = MODULE_DEBUG,
    .acts = kActs,
    .answer_rule = KZR_ANSWER_NONZERO_FAILS,
    .ctx = &debug_ctx,
    .before_loop = debug_before_loop,
};

}  // namespace

int kzr_oem_debug_init() { return kzr_oem_module_init(&debug_module); }

const kzr_oem_module* kzr_debug_module_record() { return &debug_module; }

void kzr_oem_debug_restore(kzr_debug_module_data* ctx) {
  int32_t location = capture_location();
  if (location >= 0) set_location(ctx, location);
}

int kzr_oem_get_log_cfg(cmd_data* req, kzr_debug_module_data* ctx) {
  answer_int(req, DEBUG_PARAM_LOG_LOCATION, ctx->log_location);
  return 0;
}

int kzr_oem_save_log_cfg(cmd_data* req, kzr_debug_module_data* ctx) {
  int32_t location = 0;  // without the parameter: the SD card
  if (kzr_web_req_int(req, MODULE_DEBUG, DEBUG_PARAM_LOG_LOCATION, &location) == KZR_WEB_BAD)
    return -1;
  set_location(ctx, location);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_save_log_cfg log_location %d\n", ctx->log_location);
  return 0;
}

int kzr_oem_start_catch_log(cmd_data*, kzr_debug_module_data* ctx) {
  // The capture programs, the status and a later start of the daemon find the capture directory
  // in the flag file: a capture it cannot record is not started.
  std::string was;
  const bool had_flag = kzr_system_read_text(KZR_DEBUG_FLAG_FILE, &was, 4096) == 0;
  const std::string flag = std::string(ctx->log_dir) + kLogDirs[0] + "\n";
  if ((!had_flag || was != flag) &&
      kzr_system_replace_file(KZR_DEBUG_FLAG_FILE, flag.data(), flag.size()) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot write %s: no capture\n", KZR_DEBUG_FLAG_FILE);
    return -1;
  }
  // Card logs the settings partition cannot offer copies of: nothing is started, so a capture
  // never runs that the web server could not hand out.
  if (offer_logs(ctx->log_dir, true) != 0) {
    put_back_flag(had_flag, was);
    return -1;
  }
  // A start of a program that runs already answers as the start of a new one: what ran before
  // this request is not what it started.
  std::vector<const char*> started;
  size_t running = 0;
  for (const char* prog : kCapturePrograms) {
    const bool ran = had_flag && program_runs(prog);
    const std::string cmd = "start-stop-daemon -S -b -a " + kzr_shell_quote(kzr_root_path(prog));
    if (kzr_oem_system_call(cmd.c_str()) != 0) continue;
    running++;
    if (!ran) started.push_back(prog);
  }
  if (running == std::size(kCapturePrograms)) {
    ctx->qxdm_status = 1;
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "capture programs could not be started\n");
  // Half a new capture is none: it is stopped again and the answer says so.
  if (!had_flag) {
    (void)kzr_oem_stop_catch_log(nullptr, ctx);  // the answer is the start's failure already
    return -1;
  }
  // A capture that ran before the request goes on: only what this start began is stopped, and
  // the flag file names the capture's folder as before.
  for (const char* prog : started) {
    const std::string cmd = std::string("killall ") + kzr_shell_quote(strrchr(prog, '/') + 1);
    if (kzr_oem_system_call(cmd.c_str()) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot stop %s again\n", prog);
  }
  if (was == flag) return -1;
  put_back_flag(true, was);
  // The web server offers the running capture's logs again, not those of the folder asked for.
  if (offer_logs(capture_location() == DEBUG_LOG_SDCARD ? kSdcard : kCache, false) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the running capture's logs cannot be offered again\n");
  return -1;
}

int kzr_oem_stop_catch_log(cmd_data*, kzr_debug_module_data* ctx) {
  // The flag file names where the capture ran, whatever location was chosen since.
  bool on_card = capture_location() == DEBUG_LOG_SDCARD;
  // The flag is what the status reads: one left behind would show a stopped capture running, so
  // the stop is refused first and the capture goes on.
  if (unlink(kzr_root_path(KZR_DEBUG_FLAG_FILE).c_str()) != 0 && errno != ENOENT) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot remove %s: the capture goes on\n", KZR_DEBUG_FLAG_FILE);
    return -1;
  }
  const bool stopped = kzr_oem_system_call("killall diag_mdlog diag_klog") == 0;
  ctx->qxdm_status = 0;
  if (!stopped) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "capture programs could not be stopped\n");
    return -1;
  }
  // The web server now offers the card logs as the capture left them; the capture is stopped
  // either way, and the answer says when they cannot be offered.
  return on_card ? offer_logs(kSdcard, false) : 0;
}

int kzr_oem_import_log_cfg_file(cmd_data* req, kzr_debug_module_data*) {
  // Nothing is imported, but a name that is no text or no path is still answered as wrong.
  const char* name = nullptr;
  int rc = kzr_web_req_str(req, MODULE_DEBUG, DEBUG_PARAM_FILENAME, &name);
  if (rc == KZR_WEB_BAD || (rc == 0 && strlen(name) >= PATH_MAX)) return -1;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_import_log_cfg_file filename %s\n", name ? name : "");
  return 0;
}

int kzr_oem_get_qxdm_status(cmd_data* req, kzr_debug_module_data* ctx) {
  ctx->qxdm_status = kzr_system_path_exists(KZR_DEBUG_FLAG_FILE) ? 1 : 0;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_get_qxdm_status g_qxdm_status: %d \n", ctx->qxdm_status);
  answer_int(req, DEBUG_PARAM_QXDM_STATUS, ctx->qxdm_status);
  return 0;
}
