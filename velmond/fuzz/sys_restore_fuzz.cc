// The settings-restore reader and unpacker on arbitrary backup files: the head, the length, the
// archive bytes and the modem block. Whatever the archive holds, nothing may appear outside the
// private working directory.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "kzr_fuzz_scratch.h"
#include "kzr_modules/system/kzr_sys_backup.h"

namespace {

std::string g_root;

// The root holds only the working directory's parent; anything else was written by the input.
void check_root_clean() {
  for (const auto& e : std::filesystem::recursive_directory_iterator(g_root)) {
    if (e.path().parent_path() != g_root || e.path().filename() != "tmp") abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_root.empty()) {
    g_root = kzr_fuzz_scratch_dir("velmond_restore_fuzz");
    setenv("KZR_ROOT", g_root.c_str(), 1);
    std::filesystem::create_directories(g_root + "/tmp");
  }
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  std::string archive;
  kzr_sys_modem_backup_data modem;
  int rc = kzr_sys_backup_read(f, &archive, &modem);
  fclose(f);
  if (rc == 0 && modem.length > KZR_SYS_BACKUP_MODEM_READ_MAX) abort();
  if (rc != 0) return 0;
  std::string work = g_root + "/tmp/work";
  std::filesystem::create_directories(work);
  // Refused or unpacked, nothing may land outside the work folder: checked below.
  (void)kzr_sys_backup_unpack(archive, work);
  std::filesystem::remove_all(work);
  check_root_clean();
  return 0;
}
