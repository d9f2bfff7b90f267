// The version readout: one line of the version file by key, through a shell pipeline.
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_root.h"

namespace {

constexpr const char* kVersionFile = "/kzr-resource/resource/kzrcfg/kzr_version";
constexpr const char* const kKeys[] = {
    "APPS_version",      "SYSTEM_version",   "USERDATA_version",   "KZRRESOURCE_version",
    "SBL_version",       "SDI_version",      "TZ_version",         "MBA_version",
    "RPM_version",       "RECOVERY_version", "RECOVERYFS_version", "WEBUI_version",
    "PARTITION_version", "EXTERNAL_version", "APPSBL_version",     "QDSP_version",
};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
constexpr size_t kTextField = 64;
// The record is 70 bytes but the answer area 64: the text is cut so that it and its terminator
// end inside the area.
constexpr size_t kTextMax = KZR_DIAG_ANSWER_MAX - 6 - 1;

kzr_diag_module_tbl version_diag_tbl;

// The key's version line value into text (at most kTextMax characters). Its length.
size_t read_version(uint8_t msg_id, char* text) {
  if (!kzr_system_path_exists(kVersionFile)) return 0;
  std::string cmd = std::string("grep -w ") + kKeys[msg_id] + " " +
                    kzr_shell_quote(kzr_root_path(kVersionFile)) +
                    "|cut -d ':' -f 2 | sed 's/^[ ]*//g' | sed 's/[ ]*$//g'";
  FILE* f = kzr_oem_popen(cmd.c_str());
  if (!f) return 0;
  size_t len = 0;
  if (fgets(text, static_cast<int>(kTextMax + 1), f)) {
    len = strlen(text);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get %s successful\n", kKeys[msg_id]);
  }
  if (kzr_oem_pclose(f) != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_PCLOSE fd failed\n");
  return len;
}

}  // namespace

void get_version(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  char text[kTextField] = {};
  uint8_t msg_id = req[1];
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get_version: get_ver_req->msg_id = %d\n", msg_id);
  size_t len = 0;
  if (msg_id >= kKeyCount) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get_ver_req->hdr.msg_id not deal\n");
  } else {
    len = read_version(msg_id, text);
  }
  *resp_len = static_cast<uint8_t>(6 + len);
  if (!resp) return;
  resp[0] = req[0];
  resp[1] = msg_id;
  kzr_diag_put32(resp + 2, static_cast<uint32_t>(len));
  memcpy(resp + 6, text, KZR_DIAG_ANSWER_MAX - 6);
}

void creat_and_get_external_ver_index(char* text, size_t text_size, char* index,
                                      size_t index_size) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get ext ver index start RI:%s\n", index);
  for (uint8_t msg_id = 0; msg_id <= 12; msg_id++) {
    const uint8_t req[2] = {0, msg_id};
    uint8_t resp[KZR_DIAG_ANSWER_MAX] = {};
    uint8_t len = 0;
    get_version(req, resp, &len);
    char version[kTextField] = {};
    memcpy(version, resp + 6, KZR_DIAG_ANSWER_MAX - 6);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s\n", version);
    int wanted = (msg_id == 3 || msg_id == 11 || msg_id == 12) ? 4 : 5;
    char* save = nullptr;
    char* field = strtok_r(version, "_", &save);
    for (int i = 1; field && i < wanted; i++) field = strtok_r(nullptr, "_", &save);
    if (!field) continue;
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "str p:%s\n", field);
    // A field too long for the index is no index of ours.
    if (strcmp(field, index) > 0 && strlen(field) < index_size)
      kzr_str_copy_cut(index, index_size, field);
  }
  if (index[0] != '\0') {
    size_t used = strnlen(text, text_size);
    // The index goes in whole or not at all: a cut one names another release.
    if (used + strlen(index) < text_size) kzr_str_copy_cut(text + used, text_size - used, index);
  }
}

int kzr_oem_diag_version_init() {
  version_diag_tbl.module_id = KZR_DIAG_MODULE_VERSION;
  version_diag_tbl.func_ptr = get_version;
  kzr_diag_module_tbl_reg(&version_diag_tbl);
  return 0;
}
