// Switching the three ways of sharing the card (Samba, FTP, USB mass storage), the mode file that
// remembers the one opened last, the share mode and the status acts.
#include <cerrno>
#include <cstring>
#include <string>

#include "kzr_attr.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_main/kzr_oem_sdshare.h"
#include "kzr_root.h"

namespace {

// A program named by its device path, as one shell word.
std::string device_word(const char* device_path) {
  return kzr_shell_quote(kzr_root_path(device_path));
}

// Runs every command; -1 when any of them could not run.
[[nodiscard]] int run_all(std::initializer_list<std::string> cmds) {
  int rc = 0;
  for (const std::string& cmd : cmds) {
    if (kzr_oem_system_call(cmd.c_str()) != 0) rc = -1;
  }
  return rc;
}

[[nodiscard]] int open_samba() {
  return run_all({"start-stop-daemon -S -b -o -a " + device_word("/usr/local/samba/bin/smbd"),
                  "start-stop-daemon -S -b -o -a " + device_word("/usr/local/samba/bin/nmbd")});
}
[[nodiscard]] int close_samba() { return run_all({"killall -15 smbd", "killall -15 nmbd"}); }
[[nodiscard]] int open_ftp() { return run_all({device_word("/usr/bin/vsftpd") + " &"}); }
[[nodiscard]] int close_ftp() { return run_all({"killall -15 vsftpd"}); }

// The USB gadget takes the medium from its LUN file: a device path and a newline offers it, a
// lone newline takes it away (an empty write would not reach the gadget).
[[nodiscard]] int write_lun(const std::string& text) {
  if (kzr_attr_write(KZR_SDSHARE_LUN_FILE, text.c_str()) == 0) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "writing the USB gadget's LUN file failed: %s", strerror(errno));
  return -1;
}
[[nodiscard]] int open_usbcard() {
  const char* dev = kzr_system_path_exists("/dev/mmcblk0p1") ? "/dev/mmcblk0p1" : "/dev/mmcblk0";
  return write_lun(std::string(dev) + "\n");
}
[[nodiscard]] int close_usbcard() { return write_lun("\n"); }

struct sdshare_service {
  const char* label;  // the web parameter's name, for the log
  int32_t kzr_sdshare_module_data::*flag;
  char backup;  // the mode file's byte while the service is the one opened last
  int (*open)();
  int (*close)();
};

constexpr sdshare_service kSamba = {"SambaStatus", &kzr_sdshare_module_data::samba_status,
                                    SDSHARE_BACKUP_SAMBA, open_samba, close_samba};
constexpr sdshare_service kFtp = {"FtpStatus", &kzr_sdshare_module_data::ftp_status,
                                  SDSHARE_BACKUP_FTP, open_ftp, close_ftp};
constexpr sdshare_service kUsb = {"UsbcardStatus", &kzr_sdshare_module_data::usbcard_status,
                                  SDSHARE_BACKUP_USB, open_usbcard, close_usbcard};

// The mode file names the service opened last, so the start opens it again.
[[nodiscard]] int write_mode_file(const sdshare_service& s) {
  const char backup[] = {s.backup, '\n'};
  return kzr_system_replace_file(KZR_SDSHARE_BACKUP_FILE, backup, sizeof backup);
}

// Opening writes the mode file so the choice survives a reboot; closing leaves it. A service that
// could not be switched keeps its flag and the file as they were (the file is replaced whole or
// not at all), and an open that failed part way takes back what it started.
[[nodiscard]] int switch_service(kzr_sdshare_module_data* ctx, const sdshare_service& s, bool on) {
  if (!on) {
    if (s.close() != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr sdshare: closing %s failed\n", s.label);
      return -1;
    }
    ctx->*s.flag = 0;
    return 0;
  }
  if (s.open() != 0 || write_mode_file(s) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr sdshare: opening %s failed\n", s.label);
    if (ctx->*s.flag == 0 && s.close() != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr sdshare: %s half opened and not closed\n", s.label);
    return -1;
  }
  ctx->*s.flag = 1;
  return 0;
}

// A share-mode change that failed: each service whose flag moved is switched back with its own
// commands, and share mode 4 is as it was, so the card is shared as before the change.
void put_back_share(kzr_sdshare_module_data* ctx, const kzr_sdshare_module_data& had) {
  for (const sdshare_service* s : {&kSamba, &kUsb, &kFtp}) {
    const int32_t was = had.*s->flag;
    if (ctx->*s->flag == was) continue;
    if ((was == 1 ? s->open() : s->close()) == 0)
      ctx->*s->flag = was;
    else
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr sdshare: cannot put %s back\n", s->label);
  }
  ctx->mode4_status = had.mode4_status;
}

// Closes every service and opens the one of the share mode.
[[nodiscard]] int apply_share_mode(kzr_sdshare_module_data* ctx, int32_t mode) {
  int closed = 0;
  for (const sdshare_service* s : {&kSamba, &kUsb, &kFtp}) closed |= switch_service(ctx, *s, false);
  ctx->mode4_status = 0;
  // A service still running would be shared beside the new one.
  if (closed != 0) return -1;
  switch (mode) {
    case SDSHARE_MODE_USB:
      return switch_service(ctx, kUsb, true);
    case SDSHARE_MODE_SAMBA_DOWNLOAD:
      // The mode shares the card's download folder: with a card, a link that cannot be made
      // fails the mode; with none there is nothing to link yet.
      if (kzr_system_path_exists(KZR_SDSHARE_CARD_DIR) && sdshare_make_download_link() != 0)
        return -1;
      return switch_service(ctx, kSamba, true);
    case SDSHARE_MODE_SAMBA_4:
      ctx->mode4_status = 1;
      return switch_service(ctx, kSamba, true);
    default:
      return switch_service(ctx, kFtp, true);
  }
}

[[nodiscard]] int set_service(kzr_sdshare_module_data* ctx, const sdshare_service& s, int32_t v) {
  if (v != 0 && v != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr %s=%d is wrong ", s.label, v);
    return -1;
  }
  return switch_service(ctx, s, v == 1);
}

void answer_int(cmd_data* req, int32_t param_id, int32_t value) {
  kzr_oem_add_param_to_resp_object(req, MODULE_SDSHARE, param_id, &value);
}

[[nodiscard]] int answer_flag(cmd_data* req, int32_t param_id, int32_t flag) {
  answer_int(req, param_id, flag);
  req->error_code = 0;
  return 0;
}

// The set acts: the parameter read and handed to the switch; any failure answers the act's code
// and a value that was not read runs nothing.
[[nodiscard]] int set_act(cmd_data* req, kzr_sdshare_module_data* ctx, int32_t param_id,
                          int32_t error, int (*set)(kzr_sdshare_module_data*, int32_t)) {
  int32_t v = 0;
  if (kzr_web_req_int(req, MODULE_SDSHARE, param_id, &v) != 0 || set(ctx, v) != 0) {
    req->error_code = error;
    return 0;
  }
  req->error_code = 0;
  return 0;
}

}  // namespace

bool kzr_oem_sdshare_mode_file_valid(std::string_view text) {
  if (text.size() != 2 || text[1] != '\n') return false;
  for (const sdshare_service* s : {&kSamba, &kFtp, &kUsb})
    if (text[0] == s->backup) return true;
  return false;
}

int kzr_oem_sdshare_read_backup_file() {
  char byte[2] = {};
  if (kzr_system_read(KZR_SDSHARE_BACKUP_FILE, byte, sizeof byte) != 0 || byte[0] == '\0')
    return SDSHARE_BACKUP_USB;
  return byte[0];
}

int sdshare_run_automount(const char* mdev) {
  const std::string script = device_word("/etc/mdev/automountsdcard.sh");
  return run_all({std::string("export ACTION=remove MDEV=") + mdev + " && " + script,
                  std::string("export ACTION=add MDEV=") + mdev + " && " + script});
}

void kzr_oem_sdshare_restore(kzr_sdshare_module_data* ctx) {
  // A card without a partition table is mounted whole.
  if (!kzr_system_path_exists("/dev/mmcblk0p1") && sdshare_run_automount("mmcblk0") != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "card without partitions not mounted\n");
  if (switch_service(ctx, kUsb, false) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "card not taken back from the USB host at start\n");
  // The flags are seeded from the mode file here only: afterwards they follow what the module
  // does, so a closed service reads 0 even though the file still names it.
  switch (kzr_oem_sdshare_read_backup_file()) {
    case SDSHARE_BACKUP_SAMBA:
      ctx->samba_status = 1;
      break;
    case SDSHARE_BACKUP_FTP:
      ctx->ftp_status = 1;
      break;
    case SDSHARE_BACKUP_USB: {
      // The flag says what runs: a share that did not start is not on. The mode file is written
      // (a missing one reads as this share) but a full device still keeps the share.
      if (kUsb.open() != 0) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "card not shared with the USB host at start\n");
        break;
      }
      ctx->usbcard_status = 1;
      if (write_mode_file(kUsb) != 0)
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "sharing mode file not written at start\n");
      break;
    }
    default:
      break;
  }
}

int sdshare_set_samba_stutus(kzr_sdshare_module_data* ctx, int32_t v) {
  return set_service(ctx, kSamba, v);
}
int sdshare_set_ftp_stutus(kzr_sdshare_module_data* ctx, int32_t v) {
  return set_service(ctx, kFtp, v);
}
int sdshare_set_usbcard_stutus(kzr_sdshare_module_data* ctx, int32_t v) {
  return set_service(ctx, kUsb, v);
}

int sdshare_set_status(kzr_sdshare_module_data* ctx, int32_t mode) {
  // Checked first: a mode that cannot be opened closes nothing.
  if (mode < SDSHARE_MODE_USB || mode > SDSHARE_MODE_SAMBA_4) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr sdcard=%d is wrong ", mode);
    return -1;
  }
  const kzr_sdshare_module_data had = *ctx;
  if (apply_share_mode(ctx, mode) == 0) return 0;
  put_back_share(ctx, had);
  return -1;
}

int sdshare_get_share_mode(const kzr_sdshare_module_data* ctx, int32_t* mode) {
  const struct {
    int32_t flag;
    int32_t mode;
  } kOrder[] = {{ctx->mode4_status, SDSHARE_MODE_SAMBA_4},
                {ctx->usbcard_status, SDSHARE_MODE_USB},
                {ctx->samba_status, SDSHARE_MODE_SAMBA_DOWNLOAD},
                {ctx->ftp_status, SDSHARE_MODE_FTP}};
  for (const auto& o : kOrder) {
    if (o.flag == 1) {
      *mode = o.mode;
      return 0;
    }
  }
  return -1;
}

int sdshare_make_download_link() {
  if (!kzr_system_path_exists(KZR_SDSHARE_CARD_DIR)) return -1;
  return kzr_system_replace_symlink(KZR_SDSHARE_DOWNLOAD_LINK, KZR_SDSHARE_CARD_DIR);
}

int kzr_oem_sdshare_get_samba_status(cmd_data* req, kzr_sdshare_module_data* ctx) {
  return answer_flag(req, SDSHARE_PARAM_SAMBA_STATUS, ctx->samba_status);
}
int kzr_oem_sdshare_get_ftp_status(cmd_data* req, kzr_sdshare_module_data* ctx) {
  return answer_flag(req, SDSHARE_PARAM_FTP_STATUS, ctx->ftp_status);
}
int kzr_oem_sdshare_get_usbcard_status(cmd_data* req, kzr_sdshare_module_data* ctx) {
  return answer_flag(req, SDSHARE_PARAM_USBCARD_STATUS, ctx->usbcard_status);
}

int kzr_oem_sdshare_set_samba_status(cmd_data* req, kzr_sdshare_module_data* ctx) {
  return set_act(req, ctx, SDSHARE_PARAM_SAMBA_STATUS, SDSHARE_ERR_SET_SAMBA,
                 sdshare_set_samba_stutus);
}
int kzr_oem_sdshare_set_ftp_status(cmd_data* req, kzr_sdshare_module_data* ctx) {
  return set_act(req, ctx, SDSHARE_PARAM_FTP_STATUS, SDSHARE_ERR_SET_FTP, sdshare_set_ftp_stutus);
}
int kzr_oem_sdshare_set_usbcard_status(cmd_data* req, kzr_sdshare_module_data* ctx) {
  return set_act(req, ctx, SDSHARE_PARAM_USBCARD_STATUS, SDSHARE_ERR_SET_USBCARD,
                 sdshare_set_usbcard_stutus);
}
int kzr_oem_sdshare_set_status(cmd_data* req, kzr_sdshare_module_data* ctx) {
  return set_act(req, ctx, SDSHARE_PARAM_STATE, SDSHARE_ERR_SET_SHARE_STATE, sdshare_set_status);
}

int kzr_oem_sdshare_get_status(cmd_data* req, kzr_sdshare_module_data* ctx) {
  int32_t mode = 0;
  if (sdshare_get_share_mode(ctx, &mode) != 0) {
    req->error_code = SDSHARE_ERR_GET_SDCARD_STATUS;
    return 0;
  }
  answer_int(req, SDSHARE_PARAM_STATE, mode);
  req->error_code = 0;
  return 0;
}

int kzr_oem_sdshare_download_file(cmd_data* req, kzr_sdshare_module_data*) {
  req->error_code = sdshare_make_download_link() == 0 ? 0 : -1;
  return 0;
}
