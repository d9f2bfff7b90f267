// The adapter's kept copies of the library's records, what the update flow reads from them, and
// the library's download directory.
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/fota/kzr_fota_al.h"
#include "kzr_root.h"

// Static storage starts both records zeroed, so before the first version check file_set_info is
// null and the readers below take their no-file-set path.
fwx_device_info fota_al_device_info;
session_info fota_al_session_info;

namespace {

// The records' text fields are fixed arrays filled by the library: read no further than the
// array, terminated or not.
template <size_t N>
std::string text(const char (&field)[N]) {
  // A 16-byte field with no terminator yields 16 characters, and one holding "1.2" and a zero byte
  // yields 3. The result is a copy, independent of the library's record.
  return std::string(field, strnlen(field, N));
}

// Null covers three cases: no file set, a count of zero, and a count without a list. Otherwise the
// pointer leads into the library's own memory, so use it at once and do not keep it.
const fwx_file* first_file() {
  const file_set_info* set = fota_al_session_info.file_set_info;
  if (!set || set->file_nb == 0 || !set->file_list) return nullptr;
  return &set->file_list[0];
}

}  // namespace

int fota_al_get_file_size(unsigned* out) {
  const fwx_file* file = first_file();
  if (!out || !file) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:the offered file set holds no file\n");
    return -1;
  }
  *out = file->size;
  return 0;
}

// Versions are compared for equality only, not for order: with "1.2" running, an offer of "1.1" is
// returned just as "1.3" is.
int fota_al_get_server_ver(char* dst, int len) {
  const file_set_info* set = fota_al_session_info.file_set_info;
  if (!set || !dst || len <= 0) return -1;
  std::string to = text(set->to_version);
  if (to == text(fota_al_device_info.version)) return -1;  // nothing new
  // The comparison includes equality to leave room for the terminator: a 32-byte buffer takes at
  // most 31 characters.
  if (to.size() >= static_cast<size_t>(len)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:offered version of %zu characters does not fit\n",
                to.size());
    return -1;
  }
  // Clearing the whole buffer matters because kzr_oem_fota_get_server_version copies all of it
  // into the shared data, not just the text.
  memset(dst, 0, len);
  memcpy(dst, to.c_str(), to.size() + 1);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]: Fota server software version:%s\n", dst);
  return 0;
}

int fota_al_clear_file_content_of_fota_cachefile() {
  // An absent directory counts as success, so the call can be repeated without harm.
  if (!kzr_system_path_exists(KZR_FOTA_DOWNLOAD_DIR)) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "/cache/downloaded have exit , now rm that\n");
  // The mapped path becomes part of a shell command, so it is quoted to keep spaces or special
  // characters in the root from splitting it.
  std::string cmd = "rm -rf " + kzr_shell_quote(kzr_root_path(KZR_FOTA_DOWNLOAD_DIR));
  int rc = kzr_oem_system_call(cmd.c_str());
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, rm /cache/downloaded Fail\n");
  return rc;
}

void print_session_detail() {
  const session_info& s = fota_al_session_info;
  const file_set_info* set = s.file_set_info;
  const fwx_device_info* dev = s.device_info;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "==========================================\n");
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Returned Software Details:\n");
  // Both pointers are followed below, and both are null while the record is still zeroed from
  // fota_al_init.
  if (!set || !dev) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "\t(no file set)\n");
    return;
  }
  // The description comes from the server: only its head is logged.
  KZR_OEM_LOG(
      KZR_OEM_LOG_LOW,
      "\tupgrade_mode=%u, com_ref=%s, type=%u\n\tfrom=%s, to=%s\n\tdescription=%.200s\n"
      "\tfiles=%u\n",
      dev->upgrade_mode, text(dev->com_ref).c_str(), set->type, text(set->from_version).c_str(),
      text(set->to_version).c_str(),
      std::string(set->description, strnlen(set->description, sizeof set->description)).c_str(),
      set->file_nb);
  // The list pointer is tested as well as the count, so a set that states files but carries no
  // list logs none.
  for (unsigned i = 0; set->file_list && i < set->file_nb; i++) {
    const fwx_file& f = set->file_list[i];
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "\t index=%u,filename=%s, size=%u\n", i, text(f.filename).c_str(),
                f.size);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "version=%s nb_chunk=%u, checksum=%s\n", text(f.version).c_str(),
                f.nb_chunk, text(f.checksum).c_str());
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "==========================================\n");
}
