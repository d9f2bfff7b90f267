// The misc module's web acts: log level, USB mode, method files, redirect address, pop-up flag.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "kzr_modules/misc/kzr_misc.h"
#include "kzr_root.h"

namespace {

constexpr unsigned kLogLevelMax = KZR_OEM_LOG_FATAL;
constexpr const char* kUserAgentFile = "/kzr-resource/resource/browser_user_agent_for_redirect";
constexpr const char* kRedirectFile = "/kzr-resource/resource/last_web_for_redirect";
constexpr int kLineMax = 512;
constexpr size_t kUserAgentMax = 255;

// Logs and returns true when the request, the context or its data block is missing, so an act can
// leave with -1 before it touches any of them.
[[nodiscard]] bool no_params(const cmd_data* req, const kzr_misc_module_data* ctx) {
  if (req && ctx && ctx->data) return false;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.\n");
  return true;
}

// The "e" in the mode sets close-on-exec, so commands the daemon starts do not inherit the open
// file.
FILE* open_device_file(const char* path) { return fopen(kzr_root_path(path).c_str(), "re"); }

// 0 when the flag file is gone (or was never there).
[[nodiscard]] int remove_popup_flag() {
  // A file that is already absent (ENOENT) counts as removed, so clearing the flag twice succeeds
  // both times; any other unlink failure gives -1.
  return unlink(kzr_root_path(KZR_MISC_POPUP_FLAG_FILE).c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

int kzr_misc_get_log_level(cmd_data* req, kzr_misc_module_data* ctx) {
  if (no_params(req, ctx)) return -1;
  // Loaded once, so the logged and the answered level agree even if another thread changes it in
  // between.
  int32_t level = kzr_oem_log_level.load();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_misc_set_log_level:%d\n", level);
  static const char* const kNames[] = {"KZR_OEM_LOG_LOW", "KZR_OEM_LOG_MEDIAM", "KZR_OEM_LOG_HIGH",
                                       "KZR_OEM_LOG_ERROR", "KZR_OEM_LOG_FATAL"};
  // The level is used as the index, so kNames needs an entry for each value from 0 to
  // kLogLevelMax, in numeric order.
  for (int i = 0; i <= static_cast<int>(kLogLevelMax); i++)
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s:%d\n", kNames[i], i);
  kzr_web_answer_int(req, MODULE_MISC, MISC_PARAM_LOG_LEVEL, level);
  req->error_code = 0;
  return 0;
}

// A missing or unreadable parameter returns -1, while a level that is refused returns 0 and
// carries MISC_ERR_SET_LOG_LEVEL in error_code.
int kzr_misc_set_log_level(cmd_data* req, kzr_misc_module_data* ctx) {
  if (no_params(req, ctx)) return -1;
  int32_t level = 0;
  if (kzr_web_req_int(req, MODULE_MISC, MISC_PARAM_LOG_LEVEL, &level) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get reqired param log level.\n");
    return -1;
  }
  // The cast lets one comparison refuse both ends: -1 becomes a huge unsigned number and fails
  // just as 5 does.
  if (static_cast<unsigned>(level) > kLogLevelMax) {
    req->error_code = MISC_ERR_SET_LOG_LEVEL;
    return 0;
  }
  // Stored first: a level the file does not keep is refused rather than lost at the next start.
  if (kzr_set_log_level_to_file(static_cast<unsigned>(level)) != 0) {
    req->error_code = MISC_ERR_SET_LOG_LEVEL;
    return 0;
  }
  req->error_code = 0;
  kzr_oem_log_level.store(level);
  return 0;
}

int kzr_misc_get_usb_mode(cmd_data* req, kzr_misc_module_data* ctx) {
  if (no_params(req, ctx)) return -1;
  // One byte longer than the field and zeroed, so the text is terminated even if all four bytes of
  // usb_mode are in use.
  char mode[sizeof ctx->data->usb_mode + 1] = {};
  memcpy(mode, ctx->data->usb_mode, sizeof ctx->data->usb_mode);
  kzr_web_answer_text(req, MODULE_MISC, MISC_PARAM_ADSU, mode);
  req->error_code = 0;
  return 0;
}

// The value is required but neither stored nor applied: nothing on the device takes it.
int kzr_misc_set_usb_mode(cmd_data* req, kzr_misc_module_data* ctx) {
  if (no_params(req, ctx)) return -1;
  if (!kzr_web_req_text(req, MODULE_MISC, MISC_PARAM_ADSU)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get reqired param usb mode.\n");
    return -1;
  }
  req->error_code = 0;
  return 0;
}

// A failed build is reported through error_code as -1 while the act itself returns 0. The request
// is used unchecked, so it must not be null.
int kzr_misc_build_tn_req_file(cmd_data* req, kzr_misc_module_data*) {
  req->error_code = kzr_oem_build_tn_req_config_file() == 0 ? 0 : -1;
  return 0;
}

int kzr_misc_build_json_req_file(cmd_data* req, kzr_misc_module_data*) {
  req->error_code = kzr_oem_build_json_req_config_file() == 0 ? 0 : -1;
  return 0;
}

int kzr_oem_misc_get_last_url_for_redirect(cmd_data* req, kzr_misc_module_data*) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_oem_misc_get_last_web_for_redirect:last web\n");
  // Cleared first because the lookup returns 0 without writing to the buffer when no line matches;
  // the answer is then an empty text.
  char url[KZR_MISC_URL_LEN] = {};
  // Without its files no address is recorded: the web is answered an empty one.
  if (kzr_oem_get_lsat_url(url) != 0) url[0] = '\0';
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get last_url=%s\n", url);
  kzr_web_answer_text(req, MODULE_MISC, MISC_PARAM_LAST_URL, url);
  req->error_code = 0;
  return 0;
}

// The file's existence is the flag: 1 creates it and any other number, 2 as well as 0, removes it.
int kzr_oem_misc_set_popup_flag(cmd_data* req, kzr_misc_module_data* ctx) {
  if (no_params(req, ctx)) return -1;
  int32_t flag = 0;
  if (kzr_web_req_int(req, MODULE_MISC, MISC_PARAM_POPUP_FLAG, &flag) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, get reqired param popup flag.\n");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "popup_flag=%d\n", flag);
  // Written and removed here rather than through a shell, whose redirection failing would go
  // unseen.
  const int rc =
      flag == 1 ? kzr_system_write_file(KZR_MISC_POPUP_FLAG_FILE, "1\n") : remove_popup_flag();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "popup flag cannot be changed\n");
  return rc;
}

// Looks only at whether the file exists and not at its content, matching how the set act creates
// and removes it.
int kzr_oem_misc_get_popup_flag(cmd_data* req, kzr_misc_module_data*) {
  int32_t flag = kzr_system_path_exists(KZR_MISC_POPUP_FLAG_FILE) ? 1 : 0;
  kzr_web_answer_int(req, MODULE_MISC, MISC_PARAM_POPUP_FLAG, flag);
  req->error_code = 0;
  return 0;
}

// Writes the level as bare decimal text, 4 as "4", which the reader takes back as one character; a
// maximum above 9 would break that pairing.
int kzr_set_log_level_to_file(unsigned level) {
  if (level > kLogLevelMax) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_set_log_level_to_file: invalid log_level %d\n", level);
    return -1;
  }
  const std::string text = std::to_string(level);
  if (kzr_system_write_file(KZR_MISC_LOG_LEVEL_FILE, text.c_str()) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_set_log_level_to_file: unable to write %s\n",
                KZR_MISC_LOG_LEVEL_FILE);
    return -1;
  }
  return 0;
}

int kzr_misc_start_log_level() {
  // The default goes in before the file is read, because the reader stores a level only when it
  // finds a valid one; a missing or bad file thus leaves KZR_OEM_LOG_ERROR in force.
  kzr_oem_log_level.store(KZR_OEM_LOG_ERROR);
  return kzr_get_log_level_from_file();
}

int kzr_get_log_level_from_file() {
  FILE* f = open_device_file(KZR_MISC_LOG_LEVEL_FILE);
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "kzr_get_log_level_from_file: unable to open %s, use default value %d\n",
                KZR_MISC_LOG_LEVEL_FILE, kzr_oem_log_level.load());
    return -1;
  }
  // Stays -1 unless the last branch is reached, so each failure falls through to the single fclose
  // with the current level unchanged.
  int rc = -1;
  char c = 0;
  if (fseek(f, 0, SEEK_SET) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_get_log_level_from_file: fseek fail\n");
  } else if (fread(&c, 1, 1, f) != 1) {
    // An empty file ends up here, since not even one byte can be read.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_get_log_level_from_file: fread fail\n");
  } else if (c < '0' || c > '0' + static_cast<int>(kLogLevelMax)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_get_log_level_from_file: invalid val %d\n", c - '0');
  } else {
    // Only the first byte counts: '4' - '0' gives 4, and whatever follows it in the file is
    // ignored.
    kzr_oem_log_level.store(c - '0');
    rc = 0;
  }
  fclose(f);
  return rc;
}

// Takes the first line of the user-agent file, then the address from the first redirect line
// containing that text. The buffer is written only when such a line has something after its "=",
// so the caller must pass it already terminated.
int kzr_oem_get_lsat_url(char* url) {
  FILE* f = open_device_file(kUserAgentFile);
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr oem fopen last_web_for_redirect fail1\n");
    return -1;
  }
  char line[kLineMax] = {};
  if (!fgets(line, sizeof line, f)) line[0] = '\0';
  fclose(f);
  // Cuts the text to 255 characters, so the 256 bytes copied next always include a terminator. The
  // copy is needed because line is reused for the redirect file.
  line[kUserAgentMax] = '\0';
  char agent[kUserAgentMax + 1];
  memcpy(agent, line, sizeof agent);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "the browser user_agent=%s\n", agent);

  f = open_device_file(kRedirectFile);
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr oem fopen last_web_for_redirect fail1\n");
    return -1;
  }
  while (fgets(line, sizeof line, f)) {
    if (!strstr(line, agent)) continue;
    // The address runs from after the first "=" to before the line's last character.
    const char* eq = strchr(line, '=');
    // With nothing after the "=", strlen would be 0 and subtracting 1 from it would wrap to a huge
    // size.
    if (eq && eq[1] != '\0') {
      size_t n = strlen(eq + 1) - 1;
      if (n > KZR_MISC_URL_LEN - 1) n = KZR_MISC_URL_LEN - 1;
      memcpy(url, eq + 1, n);
      url[n] = '\0';
    }
    // The first matching line decides, even when it holds no address; later matches are not tried.
    break;
  }
  fclose(f);
  return 0;
}

int kzr_oem_misc_popup_flag_init() {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "tesmar test\n");
  if (remove_popup_flag() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "popup flag cannot be removed\n");
    return -1;
  }
  return 0;
}
