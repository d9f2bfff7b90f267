// The update flow: the worker thread and its status machine, the check and download requests,
// the automatic-check schedule, and the steps into the update library.
#include "kzr_modules/fota/kzr_fota.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_thread.h"
#include "kzr_modules/fota/kzr_fota_al.h"
#include "kzr_root.h"

namespace {

constexpr const char* kFirstBootMarker = "/kzr-resource/resource/kzrcfg/FlagMoveFotaDownloaded";
constexpr const char* kFotaLogs[] = {"/cache/_fota.log", "/cache/downloaded/_fota.log"};
constexpr const char* kLastCheckDir = "/kzr-resource/resource/auto_fota";
constexpr const char* kLastCheckFile = "/kzr-resource/resource/auto_fota/auto_fota_last_time";

// Initialised statically: a request made before the worker starts is kept for it.
kzr_thread_signal g_fota_worker_sig = {0, 0, PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};
int32_t has_start = 0;  // the run's first automatic check was made (module thread only)

kzr_fota_clock_fn fota_clock = nullptr;

// Cancels that stopped a download: a download asked after a cancel, while the worker still ends
// the cancelled one, is then told apart from the cancelled download's own status.
std::atomic<uint32_t> download_cancels{0};

void wake_worker() {
  pthread_mutex_lock(&g_fota_worker_sig.mutex);
  g_fota_worker_sig.flags = 1;
  pthread_cond_signal(&g_fota_worker_sig.cond);
  pthread_mutex_unlock(&g_fota_worker_sig.mutex);
}

void wait_for_request() {
  pthread_mutex_lock(&g_fota_worker_sig.mutex);
  while (g_fota_worker_sig.flags == 0)
    pthread_cond_wait(&g_fota_worker_sig.cond, &g_fota_worker_sig.mutex);
  g_fota_worker_sig.flags = 0;
  pthread_mutex_unlock(&g_fota_worker_sig.mutex);
}

[[nodiscard]] int check_have_downloaded_or_not() {
  return kzr_oem_fota_check_have_dowloaded_or_not() == 0;
}
void format_server_sw_version(char* out) { kzr_format_server_sw_version(out); }

constexpr kzr_fota_steps kDefaultSteps = {
    .lib_init_and_check_session = kzr_oem_fota_lib_init_and_check_session,
    .check_have_downloaded_or_not = check_have_downloaded_or_not,
    .run_downloading = kzr_oem_fota_run_downloading,
    .update = kzr_oem_fota_update,
    .manu_update = kzr_oem_fota_manu_update,
    .al_shutdown = fota_al_shutdown,
    .get_device_id = kzr_fota_get_device_id,
    .format_server_sw_version = format_server_sw_version,
};
std::atomic<const kzr_fota_steps*> fota_steps{&kDefaultSteps};

void worker_start_up(const kzr_fota_steps* steps) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:%s\n", "kzr_oem_fota_inter_thread");
  kzr_thread_pid_record("kzr_oem_fota_inter_thread");
  {
    char id[KZR_FOTA_DEVICE_ID_SIZE] = {};
    if (steps->get_device_id(id, sizeof id) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:device identity not read, the server gets none\n");
    std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
    memcpy(g_fota_data.user_data.device_id, id, sizeof id);
  }
  if (!kzr_system_path_exists(kFirstBootMarker)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "[FOTA]:%s, This is the first time the updated boot,Clean Fota cache,if there "
                "exists,rm -rf /cache/downloaded\n",
                "kzr_oem_fota_inter_thread");
    if (kzr_system_write_file(kFirstBootMarker, "") != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:first start marker cannot be written\n");
    if (kzr_system_path_exists(KZR_FOTA_DOWNLOAD_DIR)) {
      std::string cmd = "rm -rf " + kzr_shell_quote(kzr_root_path(KZR_FOTA_DOWNLOAD_DIR));
      if (kzr_oem_system_call(cmd.c_str()) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:old download cannot be removed\n");
    }
  }
  for (const char* log : kFotaLogs)
    if (kzr_system_path_exists(log))
      (void)kzr_system_remove_file(log);  // logged inside; an old log misleads nobody
  // It returns only when no manual install is pending or the install failed, which it logs; the
  // flag stays for the next start either way.
  (void)steps->manu_update();
}

// The continue flag marks a download running, so that a restart in the middle resumes it; once the
// download has ended, whatever its end, there is nothing left to resume.
void download_ended() {
  if (kzr_fota_drop_continue_flag() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:the ended download is resumed by the next check\n");
}

void* kzr_oem_fota_inter_thread(void*) {
  const kzr_fota_steps* steps = kzr_fota_get_steps();
  worker_start_up(steps);
  kzr_fota_user_data& u = g_fota_data.user_data;
  for (;;) {
    steps = kzr_fota_get_steps();
    switch (u.status.load()) {
      case E_FOTA_STATUS_CHECK: {
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:Start checking.....\n");
        u.check_state = E_FOTA_CHECK_RUNNING;
        if (steps->lib_init_and_check_session() != 0) {
          KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "No new version or check session fail\n");
          (void)kzr_fota_take(E_FOTA_EV_NOT_FOUND);  // whatever was asked meanwhile, it ends here
          steps->al_shutdown();
          break;
        }
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:Send FOTA software version indication.\n");
        kzr_oem_fota_new_version_ind();
        // A download asked while the check ran is served by the next pass, on the library the
        // check has just made ready.
        if (kzr_fota_take(E_FOTA_EV_FOUND, E_FOTA_STATUS_CHECK).next != E_FOTA_STATUS_NEW_VERSION)
          break;
        if (g_fota_data.cfg_data.download_mode == E_FOTA_DOWNLOAD_AUTO) {
          KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                      "[FOTA]:g_fota_data.cfg_data.download_mode == E_FOTA_DOWNLOAD_AUTO , Start "
                      "Downloading....\n");
          (void)kzr_fota_take(E_FOTA_EV_DOWNLOAD);  // served by the next pass, if taken
        } else {
          steps->al_shutdown();
        }
        break;
      }
      case E_FOTA_STATUS_DOWNLOAD: {
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:Start downloading.....\n");
        if (steps->lib_init_and_check_session() != 0) {
          KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:Start download Fail.\n");
          (void)kzr_fota_take(E_FOTA_EV_NOT_FOUND);  // the status left is all there is to do
          break;
        }
        // Cancelled during its own check: nothing was fetched, the version is known.
        if (kzr_fota_take(E_FOTA_EV_FOUND).next != E_FOTA_STATUS_DOWNLOAD) break;
        if (steps->check_have_downloaded_or_not() == 1) {
          download_ended();
          (void)kzr_fota_take(E_FOTA_EV_COMPLETE);  // the status left is all there is to do
          break;
        }
        uint32_t cancels = download_cancels;
        int rc = steps->run_downloading();
        download_ended();
        if (rc != 0) {
          if (rc == eOS_ThreadNotReadyError) {
            KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "eOS_ThreadNotReadyError , now shutdown FOTA thread\n");
            steps->al_shutdown();
          }
          // A download asked after a cancel of this one stands: the next pass serves it.
          (void)kzr_fota_take(E_FOTA_EV_STOPPED,
                              download_cancels == cancels ? -1 : E_FOTA_STATUS_CANCEL);
          break;
        }
        (void)kzr_fota_take(E_FOTA_EV_COMPLETE);  // the status left is all there is to do
        if (g_fota_data.cfg_data.upgrade_mode == 1 && steps->update() != 0)
          KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                      "[FOTA]:automatic install not done, the package stays for the web's\n");
        // The worker stays: a later check, download or cancel is served like any other, and the
        // package stays installable.
        break;
      }
      case E_FOTA_STATUS_CANCEL:
        // A download asked during a check and cancelled before the check ended never ran: it
        // ends here as a stopped one does.
        (void)kzr_fota_take(E_FOTA_EV_STOPPED, E_FOTA_STATUS_CANCEL);
        break;
      default:
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:Wait FOTA new CMD is com\n");
        wait_for_request();
        break;
    }
  }
}

// The period of automatic checks, in seconds, for frequencies 0 to 3.
constexpr uint32_t kCheckCycles[] = {86400, 604800, 1296000, 2592000};

}  // namespace

int kzr_fota_drop_continue_flag() { return kzr_system_remove_file(KZR_FOTA_CONTINUE_FLAG); }

time_t kzr_fota_now() { return fota_clock ? fota_clock() : time(nullptr); }

void kzr_fota_set_clock(kzr_fota_clock_fn clock) { fota_clock = clock; }

const kzr_fota_steps* kzr_fota_get_steps() { return fota_steps.load(); }

void kzr_fota_set_steps(const kzr_fota_steps* steps) {
  fota_steps.store(steps ? steps : &kDefaultSteps);
}

int kzr_oem_start_fota_inter_thread() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "kzr_oem_start_fota_inter_thread init thread attribute failed\n");
    return -1;
  }
  // A worker left joinable only keeps its few bytes after the daemon's end.
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_start_fota_inter_thread set setdetachstate failed\n");
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, kzr_oem_fota_inter_thread, nullptr) == 0 ? 0 : -1;
  if (rc != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_start_fota_inter_thread create thread failed\n");
  pthread_attr_destroy(&attr);
  return rc;
}

kzr_fota_cell kzr_oem_fota_request(kzr_fota_event event) {
  bool check = event == E_FOTA_EV_CHECK || event == E_FOTA_EV_AUTO_CHECK;
  if (check && g_fota_data.cfg_data.continue_download_when_reboot == 1 &&
      kzr_system_path_exists(KZR_FOTA_CONTINUE_FLAG)) {
    event = E_FOTA_EV_DOWNLOAD;
    check = false;
  }
  kzr_fota_cell cell = kzr_fota_take(event);
  if (!cell.acts) return cell;
  if (event == E_FOTA_EV_CANCEL) {
    download_cancels++;
    return cell;
  }
  // Logged inside. The check asked for runs anyway; the schedule, missing this time, only comes
  // due again sooner.
  if (check) (void)kzr_oem_fota_save_now_time();
  wake_worker();
  return cell;
}

void kzr_oem_fota_start_check() {
  (void)kzr_oem_fota_request(E_FOTA_EV_AUTO_CHECK);  // nobody waits for its answer
}

void kzr_oem_fota_request_download() {
  (void)kzr_oem_fota_request(E_FOTA_EV_DOWNLOAD);  // nobody waits for its answer
}

bool kzr_oem_fota_cancel_download() { return kzr_oem_fota_request(E_FOTA_EV_CANCEL).acts; }

void kzr_oem_fota_forget_lost_package() {
  if (g_fota_data.user_data.status != E_FOTA_STATUS_DOWNLOADED || kzr_oem_fota_package_ready())
    return;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:the downloaded package is lost, not downloaded\n");
  // A request already taken in the meantime keeps its status.
  (void)kzr_fota_take(E_FOTA_EV_LOST, E_FOTA_STATUS_DOWNLOADED);
}

void kzr_oem_fota_new_version_ind() {
  int32_t found = 1;
  ind_data ind = {MODULE_FOTA, KZR_FOTA_NEW_VERSION_IND, &found, sizeof found};
  kzr_oem_ind(&ind);
}

int kzr_oem_fota_get_check_cycle(unsigned int frequency, uint32_t* cycle) {
  if (frequency >= std::size(kCheckCycles)) return -1;
  *cycle = kCheckCycles[frequency];
  return 0;
}

int kzr_oem_fota_save_now_time() {
  unsigned long now = static_cast<unsigned long>(static_cast<uint32_t>(kzr_fota_now()));
  if (!kzr_system_path_exists(kLastCheckDir)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Now mkdir /kzr-resource/resource/auto_fota\n");
    mkdir(kzr_root_path(kLastCheckDir).c_str(), 0755);
  }
  char text[24];
  snprintf(text, sizeof text, "%lu", now);
  if (kzr_system_write_file(kLastCheckFile, text) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr oem fopen w+ auto_fota_last_time_file failed\n");
    return -1;
  }
  return 0;
}

// A file that is missing, or does not read as a number, holds no time: it is (re)made with the
// current time and this attempt counts as no time elapsed.
int kzr_oem_auto_fota_gain_time(uint32_t* elapsed) {
  uint32_t now = static_cast<uint32_t>(kzr_fota_now());
  uint32_t then = now;
  std::string text;
  char* end = nullptr;
  unsigned long stored = 0;
  bool readable = kzr_system_read_text(kLastCheckFile, &text, 32) == 0;
  if (readable) {
    errno = 0;
    stored = strtoul(text.c_str(), &end, 10);
    readable = end != text.c_str() && errno == 0 && stored <= UINT32_MAX;
  }
  if (readable) {
    then = static_cast<uint32_t>(stored);
  } else {
    char now_text[24];
    snprintf(now_text, sizeof now_text, "%lu", static_cast<unsigned long>(now));
    if (kzr_system_write_file(kLastCheckFile, now_text) == 0)
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr oem create auto_fota_last_time_file\n");
    else
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:last check time cannot be written\n");
  }
  if (now > then) {
    *elapsed = now - then;
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr oem fota time error:now<then\n");
  return -1;
}

void kzr_oem_fota_judge_check() {
  const kzr_fota_cfg_data& cfg = g_fota_data.cfg_data;
  const kzr_fota_status_info& st = g_fota_data.status_info;
  bool possible = st.datetime_status == 1 && st.connect_status == 2 && cfg.check_mode != 1 &&
                  (cfg.auto_check_when_roaming != 0 || st.roaming_status != 0);
  if (possible && has_start == 0) {
    has_start = 1;
    kzr_oem_fota_start_check();
    return;
  }
  if (possible && cfg.auto_check_frequency != 4) {
    uint32_t elapsed = 0;
    if (kzr_oem_auto_fota_gain_time(&elapsed) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr oem gain time error!\n");
      return;
    }
    // A stored frequency without a period never comes due.
    uint32_t cycle = 0;
    if (kzr_oem_fota_get_check_cycle(static_cast<unsigned int>(cfg.auto_check_frequency), &cycle) ==
            0 &&
        elapsed >= cycle)
      kzr_oem_fota_start_check();
    return;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "don't start check: \n");
  const struct {
    const char* name;
    int32_t value;
  } rows[] = {
      {"g_fota_data.status_info.datetime_status", st.datetime_status},
      {"g_fota_data.status_info.connect_status", st.connect_status},
      {"g_fota_data.status_info.roaming_status", st.roaming_status},
      {"g_fota_data.cfg_data.check_mode", cfg.check_mode},
      {"g_fota_data.cfg_data.auto_check_when_roaming", cfg.auto_check_when_roaming},
      {"g_fota_data.cfg_data.auto_check_frequency", cfg.auto_check_frequency},
      {"has_start", has_start},
  };
  for (const auto& r : rows) KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s:%d\n", r.name, r.value);
}
