// The SD card test: a short text written to the card and read back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_root.h"

namespace {

constexpr const char* kCardDevice = "/dev/mmcblk0";
constexpr const char* kTestFile = "/media/card/sdtest.txt";
constexpr char kTestText[] = "test successful";
constexpr size_t kTestLen = sizeof kTestText - 1;  // 15, written without a terminator

kzr_diag_module_tbl sd_diag_tbl;
// Much larger than the 15 bytes read into it, so after the clearing in diag_sd_test the text is
// terminated and can be logged as a string.
char sd_read_back[64];

}  // namespace

// The buffer must hold at least 15 bytes in both modes. The return value only tells whether the
// file could be opened; whether the data arrived is settled by the comparison in diag_sd_test.
int kzr_sd_test(char* buffer, int mode) {
  if (mode != 0 && mode != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Could not open %s file\n", kTestFile);
    return -1;
  }
  // The card is anybody's: only a regular file is written or read.
  int fd = kzr_open_regular(AT_FDCWD, kzr_root_path(kTestFile).c_str(),
                            mode == 0 ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
  // From here the stream owns the descriptor and fclose closes both. Only when fdopen fails is the
  // descriptor still open on its own and has to be closed by hand.
  FILE* f = fd < 0 ? nullptr : fdopen(fd, mode == 0 ? "w" : "r");
  if (!f) {
    if (fd >= 0) close(fd);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Could not open %s file\n", kTestFile);
    return -1;
  }
  if (mode == 0) {
    fwrite(buffer, 1, kTestLen, f);
  } else if (fread(buffer, 1, kTestLen, f) != kTestLen) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "sd test: short read of %s\n", kTestFile);
  }
  // Also flushes the written text out of the stream's buffer, which has to happen before the
  // second call opens the file for reading.
  fclose(f);
  return 0;
}

void diag_sd_test(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  uint8_t msg_id = req[1];
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "diag_sd_test: msgId=%d\n", msg_id);
  uint32_t cmd_ret = 1;
  if (msg_id == 0) {
    // Without this, the text of an earlier successful run would still be here and a short read
    // could pass the comparison.
    memset(sd_read_back, 0, sizeof sd_read_back);
    // With no card device nothing is written and the result stays 1.
    if (kzr_system_path_exists(kCardDevice)) {
      char text[sizeof kTestText];
      // kzr_sd_test takes a writable buffer for both directions, so the constant text is copied
      // first.
      memcpy(text, kTestText, sizeof text);
      if (kzr_sd_test(text, 0) == 0 && kzr_sd_test(sd_read_back, 1) == 0)
        cmd_ret = memcmp(sd_read_back, kTestText, kTestLen) == 0 ? 0 : 1;
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "diag_sd_test: buf is %s, rsp.cmd_ret = %d\n", sd_read_back,
                  cmd_ret);
    }
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "diag_sd_test: msg_id %d not support\n", msg_id);
  }
  *resp_len = 6;
  // The test has run and the length is set even when there is no area to write the answer into.
  if (!resp) return;
  resp[0] = req[0];
  resp[1] = msg_id;
  kzr_diag_put32(resp + 2, cmd_ret);
}

int kzr_oem_diag_sd_init() {
  sd_diag_tbl.module_id = KZR_DIAG_MODULE_SD;
  sd_diag_tbl.func_ptr = diag_sd_test;
  kzr_diag_module_tbl_reg(&sd_diag_tbl);
  return 0;
}
