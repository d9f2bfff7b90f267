// The SD-sharing module: the memory card mounted at "/media/card" shared over Samba, FTP or USB
// mass storage, the service chosen last kept in a one-byte mode file, the card's status, space and
// file lists, and the file operations of the web interface, all confined to the card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"

// Acts of the module: the numbers the web tables' steps name.
enum kzr_sdshare_act : uint16_t {
  SDSHARE_ACT_GET_SAMBA_STATUS = 0,
  SDSHARE_ACT_SET_SAMBA_STATUS = 1,
  SDSHARE_ACT_GET_FTP_STATUS = 2,
  SDSHARE_ACT_SET_FTP_STATUS = 3,
  SDSHARE_ACT_GET_USBCARD_STATUS = 4,
  SDSHARE_ACT_SET_USBCARD_STATUS = 5,
  SDSHARE_ACT_GET_SDCARD_STATUS = 6,
  SDSHARE_ACT_GET_SD_SPACE = 7,
  SDSHARE_ACT_GET_FILE_LIST = 8,
  SDSHARE_ACT_GET_SHARE_STATE = 9,
  SDSHARE_ACT_SET_SHARE_STATE = 10,
  SDSHARE_ACT_GET_UPLOAD_STATE = 11,
  SDSHARE_ACT_CHECK_FILE_EXIST = 12,
  SDSHARE_ACT_DOWNLOAD_FILE = 13,
  SDSHARE_ACT_SET_UPLOAD_FOLDER = 14,
  SDSHARE_ACT_UPLOAD_FILE = 15,
  SDSHARE_ACT_NEW_FOLDER = 16,
  SDSHARE_ACT_DELETE_FILE = 17,
  SDSHARE_ACT_COUNT
};

// Web parameter ids of the module.
enum kzr_sdshare_param : int32_t {
  SDSHARE_PARAM_FILE_LIST = 0,
  SDSHARE_PARAM_SAMBA_STATUS = 1,
  SDSHARE_PARAM_FTP_STATUS = 2,
  SDSHARE_PARAM_USBCARD_STATUS = 3,
  SDSHARE_PARAM_SDCARD_STATUS = 4,
  SDSHARE_PARAM_TOTAL_SPACE = 5,
  SDSHARE_PARAM_USED_SPACE = 6,
  SDSHARE_PARAM_FILE_NAME = 7,
  SDSHARE_PARAM_FILE_TYPE = 8,
  SDSHARE_PARAM_CREATE_TIME = 9,
  SDSHARE_PARAM_SIZE = 10,
  SDSHARE_PARAM_PAGE = 11,
  SDSHARE_PARAM_TOTAL_PAGE = 12,
  SDSHARE_PARAM_PATH = 13,
  SDSHARE_PARAM_STATE = 14,  // share mode, or the answer of the existence test
  SDSHARE_PARAM_UPLOAD_STATE = 15,
  SDSHARE_PARAM_DIR_NAME = 22,     // a directory of the card, beginning with "/"
  SDSHARE_PARAM_FOLDER_NAME = 23,  // name of a directory to create
  SDSHARE_PARAM_DELETE_NAME = 24,  // name to delete
  SDSHARE_PARAM_CHECK_NAME = 25,   // name whose existence is tested
  SDSHARE_PARAM_COUNT
};

// Error numbers of the module's acts.
enum : int32_t {
  SDSHARE_ERR_SET_SAMBA = 140401,
  SDSHARE_ERR_SET_FTP = 140601,
  SDSHARE_ERR_GET_SPACE = 140701,
  SDSHARE_ERR_GET_FILE_LIST = 140801,
  SDSHARE_ERR_GET_SDCARD_STATUS = 140901,
  SDSHARE_ERR_SET_USBCARD = 141101,
  SDSHARE_ERR_SET_SHARE_STATE = 141201,
  SDSHARE_ERR_FILE_OP = 1,  // the file operations' one failure answer
};

// Share modes of acts 9 and 10.
enum kzr_sdshare_mode : int32_t {
  SDSHARE_MODE_USB = 0,
  SDSHARE_MODE_SAMBA_DOWNLOAD = 1,
  SDSHARE_MODE_FTP_2 = 2,
  SDSHARE_MODE_FTP = 3,
  SDSHARE_MODE_SAMBA_4 = 4,
};

// The mode file's first byte: the service opened last.
enum : char {
  SDSHARE_BACKUP_SAMBA = '0',
  SDSHARE_BACKUP_FTP = '1',
  SDSHARE_BACKUP_USB = '2',
};

constexpr const char* KZR_SDSHARE_CARD_DIR = "/media/card";
constexpr const char* KZR_SDSHARE_BACKUP_FILE = "/usr/local/samba/lib/sd_back.conf";
constexpr const char* KZR_SDSHARE_LUN_FILE =
    "/sys/devices/f9200000.ssusb/f9200000.dwc3/gadget/lun0/file";
constexpr const char* KZR_SDSHARE_DOWNLOAD_LINK = "/kzr-resource/resource/webrc/www/sdcardDownload";
constexpr const char* KZR_SDSHARE_UPLOAD_LINK = "/tmp/sdshareUploadDir";
// The longest card path a request may name, "/media/card" included, with its terminator.
constexpr size_t KZR_SDSHARE_PATH_SIZE = 256;

// The module's state: what it last did, only its thread reads and writes it.
struct kzr_sdshare_module_data {
  int32_t samba_status;
  int32_t ftp_status;
  int32_t usbcard_status;
  int32_t mode4_status;
};

[[nodiscard]] int kzr_oem_sdshare_init();
const kzr_oem_module* kzr_sdshare_module_record();

// Service switching (kzr_oem_sdshare_service.cc).
// The mode file's first byte; '2' when the file is missing or empty.
[[nodiscard]] int kzr_oem_sdshare_read_backup_file();
// True for a whole mode file as an open writes it: a service's byte and a line feed.
[[nodiscard]] bool kzr_oem_sdshare_mode_file_valid(std::string_view text);
// Runs the automount script's remove and add for a card device ("mmcblk0p1"); -1 when either
// could not run.
[[nodiscard]] int sdshare_run_automount(const char* mdev);
// Sets the flags from the mode file and opens USB mass storage when it was chosen: the module's
// start, on its thread.
void kzr_oem_sdshare_restore(kzr_sdshare_module_data* ctx);
// 0 closes the service, 1 opens it; -1 for any other value, or when it could not be switched.
[[nodiscard]] int sdshare_set_samba_stutus(kzr_sdshare_module_data* ctx, int32_t v);
[[nodiscard]] int sdshare_set_ftp_stutus(kzr_sdshare_module_data* ctx, int32_t v);
[[nodiscard]] int sdshare_set_usbcard_stutus(kzr_sdshare_module_data* ctx, int32_t v);
// Closes every service and opens the one of the share mode; -1 for a mode outside 0 to 4, or when
// a service could not be switched, and then every service is put back as it was.
[[nodiscard]] int sdshare_set_status(kzr_sdshare_module_data* ctx, int32_t mode);
// The share mode the flags show; -1 (mode untouched) when nothing is shared.
[[nodiscard]] int sdshare_get_share_mode(const kzr_sdshare_module_data* ctx, int32_t* mode);
// Links the card into the web server's document root; -1 without a card directory.
[[nodiscard]] int sdshare_make_download_link();

// Paths confined to the card (kzr_oem_sdshare_path.cc).
// True when a directory text may be joined to the card: it fits, holds no control character and
// no ".." component. NULL (the card itself) is fine.
[[nodiscard]] bool sdshare_dir_text_ok(const char* rel);
// True for a single path component: not empty, ".", ".." or too long, no "/" and no control
// character.
[[nodiscard]] bool sdshare_name_ok(const char* name);
// Opens "/media/card" joined with rel (NULL or "" for the card) as a directory beneath the card,
// following no link on the way; its device path into *device_path when given. The descriptor, or
// -1 with errno: EACCES for refused text or a link on the way, else as open(2) says (ENOENT,
// ENOTDIR).
[[nodiscard]] int sdshare_open_card_dir(const char* rel, std::string* device_path);

// Card status, space and lists (kzr_oem_sdshare_card.cc).
// Space fields: "%.2f" GiB in 10 bytes.
constexpr size_t KZR_SDSHARE_SPACE_SIZE = 10;
// Total and used space of the card; remounts it when it is offered over USB. 0, or -1 (fields
// untouched) when the card cannot be examined.
[[nodiscard]] int sdshare_get_capacity_size(const kzr_sdshare_module_data* ctx, char* total,
                                            char* used);
// 1 when a card is present (more than 0.12 GiB), else 0, in *out. 0, or -1.
[[nodiscard]] int sdshare_get_sdcare_status(const kzr_sdshare_module_data* ctx, int32_t* out);

// One entry of a list.
struct sdshare_file_entry {
  std::string name;
  int32_t type;   // 0 a file or anything else, 1 a directory
  int32_t size;   // KiB for regular files, 0 otherwise
  char date[11];  // "%Y-%m-%d" of the modification time
};
// The entries `ls -l` shows (names not beginning with "."), in directory order, in one pass over
// the open directory, as the JSON text of the answer's array of entry objects in *out, and their
// number in *count. 0, or -1 when it cannot be read or memory is short.
[[nodiscard]] int sdshare_list_text(int dir_fd, std::string* out, int32_t* count);
// Pages of 20 entries.
[[nodiscard]] int32_t sdshare_page_count(int32_t n);

// Act handlers.
[[nodiscard]] int kzr_oem_sdshare_get_samba_status(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_set_samba_status(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_get_ftp_status(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_set_ftp_status(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_get_usbcard_status(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_set_usbcard_status(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_get_status(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_set_status(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_download_file(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_get_sdcard_status(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_get_sd_space(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_get_file_list(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_get_upload_state(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_check_file_exist(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_setupload_file(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_upload_file(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_create_directory(cmd_data* req, kzr_sdshare_module_data* ctx);
[[nodiscard]] int kzr_oem_sdshare_delete_file(cmd_data* req, kzr_sdshare_module_data* ctx);
