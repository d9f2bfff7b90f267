// The USB test: the USB factory mode switched and read back, the gadget's product and vendor ids.
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_host.h"
#include "kzr_root.h"

namespace {

constexpr const char* kProductFile = "/sys/devices/virtual/android_usb/android0/idProduct";
constexpr const char* kVendorFile = "/sys/devices/virtual/android_usb/android0/idVendor";
constexpr const char* kUsbConfig = "/usb_conf/usb_config.ini";
constexpr size_t kIdLen = 4;
// Switch answer: two header bytes, the mode, and a 4-byte result, 7 in all. Ids answer: three
// leading bytes, then two pairs of a 4-byte length and 4 characters, then the result, 3 + 16 + 4 =
// 23.
constexpr uint8_t kSwitchLen = 7, kIdsLen = 23;

kzr_diag_module_tbl usb_diag_tbl;

// The path is placed under the root first and then quoted as a whole, so that it stays one word in
// the shell commands built below.
std::string root_quoted(const char* path) { return kzr_shell_quote(kzr_root_path(path)); }

// Runs a mode script of the resource directory in this shell. 0, or -1 when it failed.
[[nodiscard]] int source_script(const char* script, const std::string& args) {
  // The arguments are left unquoted on purpose of the shell's word splitting: "usb_factory_mode 1"
  // reaches the script as two words. Callers must therefore pass only fixed words and numbers.
  std::string cmd = ". " + root_quoted(script) + " " + args;
  return kzr_oem_system_call(cmd.c_str());
}

// Values 0 and 1 switch the factory mode, 2 reads it back, and others are refused. Returns 0, or 1
// on failure; when reading fails or the value is refused, *mode keeps what the caller put there.
uint32_t switch_mode(uint8_t value, uint8_t* mode) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag_usb_test: switch_req->value = %d\n", value);
  if (value <= 1) {
    uint32_t cmd_ret = 0;
    if (source_script("/kzr-resource/bin/usb_set", std::to_string(value)) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_system_call command failed\n");
      cmd_ret = 1;
    }
    // Stores the mode as well as applying it. This runs even when the first script failed, and a
    // failure of either one makes the result 1, while the answer still carries the requested mode.
    if (source_script("/kzr-resource/bin/custominfo_set",
                      "usb_factory_mode " + std::to_string(value)) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "usb factory mode not kept\n");
      cmd_ret = 1;
    }
    kzr_host_sync();
    *mode = value;
    return cmd_ret;
  }
  if (value == 2) {
    // Takes what follows the equals sign and strips the line end: "FactoryMode=1\r\n" comes out as
    // "1". The exit status of such a pipeline is that of its last tr, so a missing file or line
    // shows up as empty output and not as a failed command.
    std::string cmd = "grep 'FactoryMode' " + root_quoted(kUsbConfig) +
                      " | cut -d '=' -f 2 | tr -d '\\n' | tr -d '\\r'";
    FILE* f = kzr_oem_popen(cmd.c_str());
    if (!f) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_POPEN error!!!\n");
      return 1;
    }
    int read = -1;
    // The width of 1 stops after one character, so "12" would read as 1. Without a digit read is
    // -1, which goes into the answer as mode 255 with result 0.
    if (fscanf(f, "%01d", &read) != 1) read = -1;
    if (kzr_oem_pclose(f) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "reading the factory mode failed\n");
      return 1;
    }
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, " read factory mode: %d\n", read);
    *mode = static_cast<uint8_t>(read);
    return 0;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "switch_req->value not support\n");
  return 1;
}

// The first four characters of a gadget attribute, through cat. true when all four were read.
[[nodiscard]] bool read_id(const char* path, uint8_t* out) {
  if (!kzr_system_path_exists(path)) return false;
  std::string cmd = "cat " + root_quoted(path);
  FILE* f = kzr_oem_popen(cmd.c_str());
  if (!f) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s not exsit\n", path);
    return false;
  }
  // Success depends on the four characters alone; a failing close is only logged. From "1234\n"
  // the newline is left unread.
  bool ok = fread(out, 1, kIdLen, f) == kIdLen;
  if (kzr_oem_pclose(f) != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "KZR_PCLOSE fd failed\n");
  // A partly read id is wiped, so the answer holds either all four characters or zeros.
  if (!ok) memset(out, 0, kIdLen);
  return ok;
}

void ids(const uint8_t* req, uint8_t* resp) {
  // Clears the length fields and ids first, so an id that is not read stays at length 0 with zero
  // bytes, and a refused set request returns no ids.
  memset(resp, 0, kIdsLen);
  resp[0] = req[0];
  resp[1] = req[1];
  resp[2] = req[2];
  uint32_t cmd_ret = 1;
  // Logged for get requests too, so a get must be readable up to byte 14; a set is read up to byte
  // 18.
  KZR_OEM_LOG(KZR_OEM_LOG_LOW,
              "diag_usb_test: set_pv_req->pid_len = %d, set_pv_req->vid_len = %d\n",
              kzr_diag_get32(req + 3), kzr_diag_get32(req + 11));
  if (req[2] == 1) {
    // Setting the ids is not supported: logged and refused.
    KZR_OEM_LOG(KZR_OEM_LOG_LOW,
                "diag_usb_test: set_pv_req->pid=%d%d%d%d, set_pv_req->vid=%d%d%d%d\n", req[7],
                req[8], req[9], req[10], req[15], req[16], req[17], req[18]);
  } else if (req[2] == 0) {
    // The product id takes bytes 7 to 10 with its length in 3 to 6, the vendor id bytes 15 to 18
    // with its length in 11 to 14. A length is written only after its id was read.
    if (read_id(kProductFile, resp + 7)) {
      kzr_diag_put32(resp + 3, kIdLen);
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get pid successful\n");
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get pid failed\n");
    }
    if (read_id(kVendorFile, resp + 15)) {
      kzr_diag_put32(resp + 11, kIdLen);
      cmd_ret = 0;
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "get vid successful\n");
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "get vid failed\n");
    }
  }
  kzr_diag_put32(resp + 19, cmd_ret);
}

}  // namespace

void diag_usb_test(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  *resp_len = 0;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag_usb_test: req_hdr->msg_id = %d\n", req[1]);
  switch (req[1]) {
    case 0: {
      // The mode reported when switch_mode fails to read one or refuses the value.
      uint8_t mode = 0;
      uint32_t cmd_ret = switch_mode(req[2], &mode);
      resp[0] = req[0];
      resp[1] = req[1];
      resp[2] = mode;
      kzr_diag_put32(resp + 3, cmd_ret);
      *resp_len = kSwitchLen;
      break;
    }
    case 1:
      ids(req, resp);
      *resp_len = kIdsLen;
      break;
    default:
      // The length stays 0, so an unknown message gets no answer.
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "diag_usb_test: req_hdr->msg_id not support\n");
      break;
  }
}

int kzr_oem_diag_usb_init() {
  usb_diag_tbl.module_id = KZR_DIAG_MODULE_USB;
  usb_diag_tbl.func_ptr = diag_usb_test;
  kzr_diag_module_tbl_reg(&usb_diag_tbl);
  return 0;
}
