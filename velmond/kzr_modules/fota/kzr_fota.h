// The firmware-update module (MODULE_FOTA): its record, acts and parameters, the worker that runs
// the update flow and the automatic-check rules.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_modules/fota/kzr_fota_api.h"

// {MODULE_FOTA, 0}: a new version was found (4-byte payload holding 1). Id 1 is never published;
// the system module subscribes to it, which the count of 2 allows.
enum kzr_fota_ind : int32_t {
  KZR_FOTA_NEW_VERSION_IND = 0,
  KZR_FOTA_REBOOT_IND = 1,
  KZR_FOTA_IND_COUNT
};

enum kzr_fota_status : int32_t {
  E_FOTA_STATUS_IDLE = 0,
  E_FOTA_STATUS_CHECK = 1,
  E_FOTA_STATUS_NEW_VERSION = 2,
  E_FOTA_STATUS_DOWNLOAD = 3,
  E_FOTA_STATUS_CANCEL = 4,
  E_FOTA_STATUS_DOWNLOADED = 5,
};

constexpr int32_t E_FOTA_STATUS_COUNT = 6;

// What the web shows as the download's Status in each status: 1 a download asked or running (its
// own check among it), 2 a complete package, 0 otherwise.
extern const int32_t kzr_fota_shown[E_FOTA_STATUS_COUNT];

// Everything that moves the module: the web's requests, the schedule, the call, the library's
// reports, a restart and a package found lost. The table below says, for each in each status, the
// status it leaves and what the requester is answered; the code only follows it.
enum kzr_fota_event : int32_t {
  E_FOTA_EV_GET_INFO = 0,  // web: the state or settings read
  E_FOTA_EV_SETTINGS,      // web: settings stored
  E_FOTA_EV_CHECK,         // web: a check asked
  E_FOTA_EV_DOWNLOAD,      // web (or a found version in automatic download mode): a download
  E_FOTA_EV_CANCEL,        // web: a download cancelled
  E_FOTA_EV_INSTALL,       // web: the package installed
  E_FOTA_EV_AUTO_CHECK,    // an automatic check come due: the run's first, then each period
  E_FOTA_EV_CALL_UP,       // the data call up: asks whether an automatic check is due
  E_FOTA_EV_CALL_DOWN,     // the data call down
  E_FOTA_EV_FOUND,         // library: the check found a version, the library is ready
  E_FOTA_EV_NOT_FOUND,     // library: the check found none, or failed
  E_FOTA_EV_PROGRESS,      // library: bytes downloaded (only the figures change)
  E_FOTA_EV_COMPLETE,      // library: the package is whole and recorded (or was already)
  E_FOTA_EV_STOPPED,       // library: the download ended in an error or paused
  E_FOTA_EV_RESTART,       // the daemon started
  E_FOTA_EV_LOST,          // the package or its record found missing or damaged
  E_FOTA_EV_COUNT
};

enum kzr_fota_answer : int8_t {
  E_FOTA_ANSWER_NONE,    // nobody asked
  E_FOTA_ANSWER_OK,      // success, whether or not there was anything to do
  E_FOTA_ANSWER_ERROR,   // the request cannot act in this status
  E_FOTA_ANSWER_RESULT,  // the act runs and its own result is the answer
};

struct kzr_fota_cell {
  int32_t next;            // the status left
  kzr_fota_answer answer;  // what the requester is answered
  bool acts;               // whether the event starts work (the worker woken, the act run)
};
extern const kzr_fota_cell kzr_fota_cells[E_FOTA_EV_COUNT][E_FOTA_STATUS_COUNT];
// Moves the status by the event's cell in one step and returns the cell taken; with only_from set,
// only from that status (otherwise the cell of the status found, unmoved, with acts false).
[[nodiscard]] kzr_fota_cell kzr_fota_take(kzr_fota_event event, int32_t only_from = -1);
// A web request's error code for a cell: 0 or -1; result is the act's own for an answer of
// E_FOTA_ANSWER_RESULT.
[[nodiscard]] int kzr_fota_answer_code(const kzr_fota_cell& cell, int result);

enum kzr_fota_check_state : int32_t {
  E_FOTA_CHECK_NOT_STARTED = -1,
  E_FOTA_CHECK_RUNNING = 0,
  E_FOTA_CHECK_NEW_VERSION = 1,
  E_FOTA_CHECK_NO_VERSION = 2,
  E_FOTA_CHECK_FAILED = 5,
};

constexpr int32_t E_FOTA_DOWNLOAD_AUTO = 0;

// Column ids of "fota_config".
enum kzr_fota_cfg_col : int32_t {
  FOTA_CFG_CHECK_MODE = 6,
  FOTA_CFG_AUTO_CHECK_FREQUENCY = 7,
  FOTA_CFG_AUTO_CHECK_WHEN_ROAMING = 8,
  FOTA_CFG_DOWNLOAD_MODE = 9,
  FOTA_CFG_UPGRADE_MODE = 10,
  FOTA_CFG_DEV_ID_TYPE = 11,
  FOTA_CFG_BAT_LIMIT_CAPACITY = 12,
  FOTA_CFG_CONTINUE_DOWNLOAD_WHEN_REBOOT = 13,
};

struct kzr_fota_cfg_data {
  int32_t check_mode;
  int32_t auto_check_frequency;
  int32_t auto_check_when_roaming;
  int32_t download_mode;
  int32_t upgrade_mode;
  int32_t dev_id_type;
  int32_t bat_limit_capacity;
  int32_t continue_download_when_reboot;
};

// Written only by the module thread's indication handlers.
struct kzr_fota_status_info {
  int32_t roaming_status;
  int32_t connect_status;
  int32_t datetime_status;
  int32_t batt_is_enough;
};

constexpr size_t KZR_FOTA_VERSION_SIZE = 32;
constexpr size_t KZR_FOTA_DEVICE_ID_SIZE = 33;

// The update flow's data, shared by the module thread and the worker: the words are atomic and
// the texts are kept under text_lock, so a web getter never reads a text half-written.
struct kzr_fota_user_data {
  std::mutex text_lock;
  char server_version[KZR_FOTA_VERSION_SIZE];
  char device_id[KZR_FOTA_DEVICE_ID_SIZE];
  std::atomic<uint32_t> total_size;
  std::atomic<float> download_speed;
  std::atomic<float> downloaded_size;
  std::atomic<int32_t> dl_process;
  std::atomic<int32_t> status;
  std::atomic<int32_t> check_state;
};

struct kzr_fota_data {
  kzr_fota_cfg_data cfg_data;
  kzr_fota_status_info status_info;
  kzr_fota_user_data user_data;
};

extern kzr_fota_data g_fota_data;
extern const kzr_settings_table kzr_fota_config_table;
// The columns the web setter writes, stored in one write.
extern const kzr_settings_table kzr_fota_web_table;

// A setting the web writes: its parameter, its member and the largest value it accepts (the
// smallest is 0).
struct kzr_fota_setting {
  int32_t param_id;
  int32_t kzr_fota_cfg_data::*field;
  int32_t max;
};
std::span<const kzr_fota_setting> kzr_fota_settings();
[[nodiscard]] bool kzr_fota_setting_ok(const kzr_fota_setting& s, int32_t value);

// The worker (update flow) and its requests.
[[nodiscard]] int kzr_oem_start_fota_inter_thread();
// Takes a request (a check, automatic or asked, a download or a cancel) by its cell and starts the
// work the cell says; the cell taken. A check while a download is kept for after a restart
// resumes that download.
[[nodiscard]] kzr_fota_cell kzr_oem_fota_request(kzr_fota_event event);
// The automatic check and the worker's own download request: nobody waits for their answer.
void kzr_oem_fota_start_check();
void kzr_oem_fota_request_download();
// Only a download asked for or running (its own check among it) is cancelled; true when one was.
[[nodiscard]] bool kzr_oem_fota_cancel_download();
// A package shown as downloaded that no longer matches its record is not downloaded: the version
// stays known and the next download request fetches the package afresh.
void kzr_oem_fota_forget_lost_package();
void kzr_oem_fota_new_version_ind();

// Automatic checks.
void kzr_oem_fota_judge_check();
// The period in seconds of an automatic-check frequency; -1 (cycle untouched) for one without.
[[nodiscard]] int kzr_oem_fota_get_check_cycle(unsigned int frequency, uint32_t* cycle);
[[nodiscard]] int kzr_oem_fota_save_now_time();
[[nodiscard]] int kzr_oem_auto_fota_gain_time(uint32_t* elapsed);

// Every reading of the wall clock in the module goes through kzr_fota_now, so a test can put the
// module at any time. A null clock restores the system clock.
typedef time_t (*kzr_fota_clock_fn)(void);
time_t kzr_fota_now();
void kzr_fota_set_clock(kzr_fota_clock_fn clock);

constexpr const char* KZR_FOTA_UPDATE_PACKAGE = "/cache/update.zip";
// The record of the complete package, one line: "<version> <size> <SHA-256 in hex>".
constexpr const char* KZR_FOTA_PACKAGE_RECORD =
    "/kzr-resource/resource/kzrcfg/FotaHaveDownloadRemember";
constexpr const char* KZR_FOTA_CONTINUE_FLAG = "/cache/backup_conf/continue_download_flag";
// Drops the mark that resumes a download: at the next start, and at the next check before it.
// 0 when no mark is left, -1 (logged) when it stays.
[[nodiscard]] int kzr_fota_drop_continue_flag();

// Library start-up and the version check; each 0 or -1 (Get server version: a check state).
[[nodiscard]] int kzr_oem_fota_create_device_info();
[[nodiscard]] int fota_init();
[[nodiscard]] int kzr_oem_fota_lib_init_and_check_session();
[[nodiscard]] int kzr_oem_fota_check_new_version();
[[nodiscard]] int kzr_oem_fota_get_server_version();
[[nodiscard]] int kzr_oem_fota_check_session_available();

// The download: 0 when the package is complete, -1 on failure, or the library's 1014 (its worker
// not ready), on which the caller shuts the library down.
[[nodiscard]] int kzr_oem_fota_start_download();
[[nodiscard]] int kzr_oem_fota_run_downloading();

// The downloaded package and its installation.
void kzr_oem_clean_fota_success_dowloaded_info();
// Writes the record of the whole package: server_version with the size and SHA-256 of
// "/cache/update.zip", under a new name, synced, renamed over the old record; 0 or -1.
[[nodiscard]] int kzr_oem_remember_fota_success_dowloaded_info();
// Whether the record parses and matches "/cache/update.zip" on disk; its version into *version
// (may be null). Only a download whose files passed their check writes the record.
[[nodiscard]] bool kzr_oem_fota_installable(std::string* version);
// 0 when the package is installable and of the offered version; otherwise -1 (the record of a
// different version is forgotten).
[[nodiscard]] int kzr_oem_fota_check_have_dowloaded_or_not();
// 0 when the package is a test build ("98" at characters 4 and 5), or is not installable: it must
// not be installed. Otherwise -1.
[[nodiscard]] int kzr_oem_fota_check_have_downloaded_versionis();
// Whether "/cache/update.zip" is a complete, checked package (kzr_oem_fota_installable).
[[nodiscard]] bool kzr_oem_fota_package_ready();
// The file's size; UINT32_MAX when it cannot be opened or measured.
uint32_t kzr_oem_fota_get_file_size(const char* path);
// Hands "/cache/update.zip" to the recovery system: 0 once the reboot into recovery was asked
// for; 1 when a test build was refused; -1 when a step failed, with the backup and the update
// flag it wrote removed again.
[[nodiscard]] int kzr_oem_fota_update();
// Tells the modem an update follows (maker's service, type 18, no data); 0 or -1.
[[nodiscard]] int kzr_send_fota_update_to_Q6_handle();
// With the manual-install flag and a package, installs and then waits for the reboot for ever;
// otherwise (or when the installation failed or was refused) returns non-zero.
[[nodiscard]] int kzr_oem_fota_manu_update();

// Device identity and versions. The running version and commercial reference come from the
// customisation file "/kzr-resource/resource/kzrcfg/config.xml".
struct kzr_fota_xml_info {
  char GeneralVer[32];  // the running version
  char VOMex[32];       // the commercial reference
};
static_assert(sizeof(kzr_fota_xml_info) == 64);

// The IMEI (dev_id_type 0) or MEID into text (len bytes, zeroed first); 0.
[[nodiscard]] int kzr_fota_get_device_id(char* text, int len);
// 0, or -1 when the file is missing or unparsable or an element is missing.
[[nodiscard]] int kzr_oem_fota_get_info_from_cfgXML(kzr_fota_xml_info* info);
// Appends "<project code>_<customer code>" to the text in dst (size bytes, cut to fit); the new
// length.
uint8_t kzr_oem_get_software_ver(char* dst, size_t size);
// The web form of the offered version, "<project>_<customer>_VV.VV_VV" cut at 31 characters,
// into out (32 bytes, zeroed by the caller); its length.
uint8_t kzr_format_server_sw_version(char* out);

// The update library's steps as the worker and the acts call them. Until the library adapter is
// built they are a table a test can replace; the default steps fail as a library that cannot
// start does.
struct kzr_fota_steps {
  int (*lib_init_and_check_session)();          // 0: a new version is known and the library ready
  int (*check_have_downloaded_or_not)();        // 1: the offered version is already downloaded
  int (*run_downloading)();                     // 0: the package is complete; 1014: shut down
  int (*update)();                              // 0: the hand-over to recovery is set up
  int (*manu_update)();                         // a pending manual install; returns when none
  void (*al_shutdown)();                        // stops the library
  int (*get_device_id)(char* id, int len);      // the device identity for the server
  void (*format_server_sw_version)(char* out);  // the display text, 32 bytes
};
const kzr_fota_steps* kzr_fota_get_steps();
void kzr_fota_set_steps(const kzr_fota_steps* steps);  // null: the default steps
