// velmond's entry point: the start-up sequence, then the main module's loop.
#include "kzr_main/kzr_main.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "input_dev/kzr_input.h"
#include "input_dev/kzr_key.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_main/kzr_oem_debug.h"
#include "kzr_main/kzr_oem_modules.h"
#include "kzr_main/kzr_oem_sdshare.h"
#include "kzr_main/kzr_start_text.h"
#include "kzr_modules/3gdial/kzr_3gdial_api.h"
#include "kzr_modules/charge/kzr_charge_api.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/misc/kzr_misc_api.h"
#include "kzr_modules/network/kzr_nw_api.h"
#include "kzr_modules/profile/kzr_profile_api.h"
#include "kzr_modules/router/kzr_router_api.h"
#include "kzr_modules/sms/kzr_sms_api.h"
#include "kzr_modules/system/kzr_sys_api.h"
#include "kzr_modules/usage/kzr_usage_api.h"
#include "kzr_modules/usim/kzr_usim_api.h"
#include "kzr_modules/wlan/kzr_wifi_api.h"
#include "kzr_qmi/qmi/qcsi_v02/qmi_oem_server.h"
#include "kzr_root.h"
#include "kzr_timer.h"
#ifdef KZR_HOST
#include "modem_sim.h"
#endif

uint8_t kzr_clean_start = 0;

namespace {

constexpr const char* kDefaultDisablePath = "/usr/oem/kzr_disable_thread";
constexpr const char* kLogEnableFlag = "/kzr-resource/resource/velmond_log_enable";
constexpr const char* kGadgetFile = "/sys/devices/f9200000.ssusb/f9200000.dwc3/gadget/lun0/file";
constexpr const char* kErrorFlag = "/usr/oem/kzr_velmond_error_flag";
constexpr const char* kThreadPidFile = "/var/velmond_thread_pid";
constexpr const char* kStartDate = "2019-06-28-v1.01";
constexpr const char* kVersion = "VELMOND_2021_02_02_V1.18";
constexpr const char* kBanner =
    "\n\n+++++++++++++++++++++++++++++++++velmond %s start here(fp=%p)"
    "+++++++++++++++++++++++++++++++++\n";
constexpr const char* kVersionBanner =
    "\n\n+++++++++++++++++++++++++++++++++velmond Version %s start here(fp=%p)"
    "+++++++++++++++++++++++++++++++++\n";

char kzr_disable_path[32];

[[nodiscard]] bool device_file_exists(const char* device_path) {
  struct stat st;
  return stat(kzr_root_path(device_path).c_str(), &st) == 0;
}

FILE* open_log(const char* device_path) {
  FILE* fp = kzr_system_open_append(device_path);
  kzr_oem_log_set_file(fp);
  return fp;
}

// The log goes to the data partition, the memory card or nowhere, as the USB gadget's backing
// file says.
void choose_log_file() {
  if (!device_file_exists(kLogEnableFlag)) return;
  std::string cmd = "cat " + kzr_shell_quote(kzr_root_path(kGadgetFile)) + " 2>/dev/null";
  FILE* p = kzr_oem_popen(cmd.c_str());
  if (!p) {
    FILE* fp = open_log("/data/velmond.log");
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, kBanner, kStartDate, static_cast<void*>(fp));
    return;
  }
  char line[32];
  if (!fgets(line, sizeof line, p)) {
    FILE* fp = open_log("/data/velmond.log");
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, kVersionBanner, kVersion, static_cast<void*>(fp));
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get str successful,%s\n", line);
    if (strncmp(line, "/dev/mmcblk0", 12) == 0) open_log("/sdcard/velmond.log");
  }
  if (kzr_oem_pclose(p) != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_PCLOSE fd failed");
}

void choose_disable_path(int argc, char** argv) {
  const char* path = kDefaultDisablePath;
  if (argc == 2) {
    if (kzr_str_copy(kzr_disable_path, sizeof kzr_disable_path, argv[1]) == 0) return;
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "thread-disable path too long, using %s\n", path);
  }
  kzr_str_copy_cut(kzr_disable_path, sizeof kzr_disable_path, path);  // the default fits
}

}  // namespace

// Without core files the daemon still serves: a failure is only logged.
void set_ulimit() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "set_ulimit open and set ulimit");
  struct rlimit rl;
  if (getrlimit(RLIMIT_CORE, &rl) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "getrlimit fail");
    return;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "getrlimit: %d, %d\n", static_cast<int>(rl.rlim_cur),
              static_cast<int>(rl.rlim_max));
  rl.rlim_cur = RLIM_INFINITY;
  rl.rlim_max = RLIM_INFINITY;
  if (setrlimit(RLIMIT_CORE, &rl) != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "setrlimit fail");
}

void kzr_parse_fread_file_contents(char* text) {
  if (!text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid parameter!!!");
    return;
  }
  // Every comma ends a token, so an empty piece between two commas is a token too.
  for (char* token = text;;) {
    char* comma = strchr(token, ',');
    if (comma) *comma = '\0';
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "temp = %s\n", token);
    if (kzr_thread_base* row = kzr_thread_base_name_get(token))
      row->disabled = 1;
    else
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s Without this thread!!!\n", token);
    if (!comma) break;
    token = comma + 1;
  }
}

void kzr_thread_disable_from_file() {
  std::string path = kzr_root_path(kzr_disable_path);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s file isnot exists %s\n", "kzr_thread_disable_from_file",
                kzr_disable_path);
    return;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "file_buf.st_size = 0x%x\n", static_cast<unsigned>(st.st_size));
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "re"), fclose);
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Could not open %s file\n", kzr_disable_path);
    return;
  }
  // One byte more than the file, for the terminator.
  std::unique_ptr<char[]> text(new (std::nothrow) char[st.st_size + 1]);
  if (!text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_MALLOC memory failed!!!");
    return;
  }
  size_t n = fread(text.get(), 1, static_cast<size_t>(st.st_size), f.get());
  text[n] = '\0';
  kzr_parse_fread_file_contents(text.get());
}

namespace {

// One start step: a step that fails is said in the log and the daemon goes on without it; a module
// that did not start answers its requests with the module-not-started error.
struct start_step {
  const char* name;
  int (*run)();
  bool wifi;  // only on a device with Wi-Fi
};
#define KZR_STEP(f) \
  { #f, f, false }
#define KZR_WIFI_STEP(f) \
  { #f, f, true }

void run_steps(std::span<const start_step> steps) {
  for (const start_step& s : steps) {
    if (s.wifi && !kzr_wifi_config_get_wifi_support()) continue;
    if (s.run() != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "start step %s failed\n", s.name);
  }
}

// What the allocator keeps resident. Either refused, malloc merely keeps more memory.
void tune_allocator() {
  // glibc gives each thread that allocates a malloc arena of its own; two dozen module threads,
  // each idle most of the time, would keep as many part-filled arenas resident. Two arenas are
  // enough for requests that come one client at a time.
  (void)mallopt(M_ARENA_MAX, 2);
  // An answer's text is the daemon's largest block: mapped on its own from 128 KiB (the
  // allocator's first threshold, kept), it goes back to the system when freed, where the moving
  // threshold would keep the next ones in a heap.
  (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

// A module a program adds beside the start-up's own is started as they are.
void run_extra_step(const char* name, int (*run)()) {
  const start_step step[] = {{name, run, false}};
  run_steps(step);
}

const start_step kEarlySteps[] = {
    KZR_STEP(kzr_sys_restore_recover),
    KZR_STEP(kzr_sys_reset_recover),
    KZR_STEP(kzr_timer_init),
    KZR_STEP(kzr_oem_sock_ind_early_init),
    KZR_STEP(kzr_charge_thread_early_init),
    KZR_STEP(kzr_oem_sms_early_init),
    KZR_STEP(kzr_usim_early_init),
    KZR_STEP(kzr_profile_thread_early_init),
    KZR_STEP(kzr_oem_connection_early_init),
    KZR_STEP(kzr_oem_nw_early_init),
    KZR_STEP(kzr_oem_key_early_init),
    KZR_WIFI_STEP(kzr_oem_wifi_early_init),
    KZR_STEP(kzr_oem_time_early_init),
    KZR_STEP(kzr_oem_router_early_init),
    KZR_STEP(kzr_oem_usage_early_init),
    KZR_STEP(kzr_sys_early_init),
    KZR_STEP(kzr_misc_early_init),
    KZR_STEP(kzr_3gdial_thread_early_init),
};

// Before the thread table's lock exists.
const start_step kWebSteps[] = {
    KZR_STEP(kzr_custom_info_implement),
    KZR_STEP(kzr_oem_json_web_data_init),
    KZR_STEP(kzr_oem_tn_web_data_init),
    KZR_STEP(qmi_oem_create_thread),
};

const start_step kThreadSteps[] = {
    KZR_STEP(kzr_oem_main_init),
    KZR_STEP(kzr_oem_input_listen_init),
    KZR_STEP(kzr_oem_key_init),
    KZR_STEP(kzr_3gdial_thread_init),
    KZR_STEP(kzr_oem_sms_init),
    KZR_STEP(kzr_oem_connection_init),
    KZR_STEP(kzr_profile_thread_init),
    KZR_STEP(kzr_oem_usage_init),
    KZR_STEP(kzr_sys_init),
    KZR_STEP(kzr_oem_nw_init),
    KZR_STEP(kzr_oem_time_init),
    KZR_WIFI_STEP(kzr_oem_wifi_init),
    KZR_STEP(kzr_charge_thread_init),
    KZR_STEP(kzr_oem_sdshare_init),
    KZR_STEP(kzr_sock_init),
    KZR_STEP(kzr_usim_init),
    KZR_STEP(kzr_oem_router_init),
    KZR_STEP(kzr_oem_debug_init),
    KZR_STEP(kzr_misc_init),
};

#undef KZR_STEP
#undef KZR_WIFI_STEP

}  // namespace

void kzr_oem_early_init() { run_steps(kEarlySteps); }

void kzr_oem_thread_init() {
  kzr_oem_qmi_init();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "morbanel qmi init done ");
  run_steps(kWebSteps);
  kzr_thread_info_lock_init();
  run_steps(kThreadSteps);
}

bool kzr_start(int argc, char** argv, const kzr_start_extra* extra, int* exit_status) {
  *exit_status = 0;
  tune_allocator();
#ifdef KZR_HOST
  // On a PC every device path and every program the daemon runs must come from a device root.
  std::string root = kzr_root_dir();
  if (root.empty()) {
    fprintf(stderr, "velmond: set KZR_ROOT to a device root (see tools/mkroot)\n");
    *exit_status = 2;
    return false;
  }
  std::string path = root + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  setenv("PATH", path.c_str(), 1);
  // A modem state file the simulator cannot honour ends the start (the reason, naming the key, is
  // on standard error): a run on the built-in state instead would pass for the one asked for.
  if (modem_sim_start() != 0) {
    *exit_status = 2;
    return false;
  }
#endif
  // The device starts the daemon in its file system root, and relative paths (the update
  // library's configuration file among them) are taken from there: on a PC, from the root.
  if (chdir(kzr_root_path("/").c_str()) != 0) {
    fprintf(stderr, "velmond: cannot enter the device root: %s\n", strerror(errno));
    *exit_status = 2;
    return false;
  }
  choose_disable_path(argc, argv);
  // Without it the daemon still serves, at the default log level.
  if (kzr_misc_start_log_level() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "log level not read, the default stays\n");
  choose_log_file();
  set_ulimit();
  kzr_thread_disable_from_file();
  if (!kzr_thread_base_module_get(MODULE_MAIN)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "WARNNING!!! Invalid parameter!!!");
    return false;
  }
  if (!device_file_exists(kErrorFlag)) {
    kzr_clean_start = 1;
  } else {
    // A flag that stays (logged inside) only marks the next start as not clean too.
    (void)kzr_system_remove_file(kErrorFlag);
  }
  if (device_file_exists(kThreadPidFile))
    // The module threads write the file anew as they start, whether or not this removal ran.
    (void)kzr_oem_system_call(("rm " + kzr_shell_quote(kzr_root_path(kThreadPidFile))).c_str());
  kzr_oem_early_init();
  if (extra && extra->early_init) run_extra_step(extra->name, extra->early_init);
  kzr_oem_thread_init();
  if (extra && extra->init) run_extra_step(extra->name, extra->init);
  // Without it the daemon only keeps more memory resident.
  if (kzr_release_start_text_later() != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "start-up pages stay resident\n");
  return true;
}

int kzr_main(int argc, char** argv) {
  // Files the daemon's commands create (cp, tar, mkdir) are never writable by others, whatever
  // umask it was started with; its own writers give their modes explicitly.
  umask(022);
  int exit_status = 0;
  if (!kzr_start(argc, argv, nullptr, &exit_status)) return exit_status;
  kzr_oem_main_loop();
  return 0;
}
