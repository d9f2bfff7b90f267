// The network test: the connect modes and the registration status.
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_db.h"
#include "kzr_diag/kzr_diag.h"
#include "kzr_diag/kzr_diag_util.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/network/kzr_nw_api.h"

namespace {
kzr_diag_module_tbl network_diag_tbl;
}  // namespace

void diag_network_module_handle(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  *resp_len = 0;
  switch (req[1]) {
    case 0: {
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "qmi_network_module_handle: con_mode_req->msg_id = %d\n",
                  req[1]);
      int32_t conn_mode = 0;
      uint32_t result = 0;
      if (kzr_db_get_value("Connection", "ConnMode", &conn_mode, KZR_DB_TYPE_INT32, 4) == 0) {
        int32_t roaming = kzr_oem_connection_get_dynamic_roaming_connect_mode();
        // Each mode travels as a single character widened to a 32-bit word. The cast to uint8_t
        // keeps a character with its top bit set from being sign-extended into the upper three
        // bytes.
        kzr_diag_put32(resp + 3, static_cast<uint8_t>(kzr_hex_digit_char(conn_mode & 0xFF)));
        kzr_diag_put32(resp + 7, static_cast<uint8_t>(kzr_hex_digit_char(roaming & 0xFF)));
      } else {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "can't get conn mode!!!\n");
        // The two mode words are not written on this path, so only the result in bytes 11 to 14
        // has a meaning then. The answer keeps its 15 bytes either way.
        result = 1;
      }
      resp[0] = req[0];
      resp[1] = req[1];
      kzr_diag_put32(resp + 11, result);
      *resp_len = 15;
      break;
    }
    case 1:
      resp[0] = req[0];
      resp[1] = req[1];
      // The status comes first, in bytes 2 to 5, and the word after it is a constant 0. In message
      // 0 the order is the other way round, with the result last.
      kzr_diag_put32(resp + 2, static_cast<uint32_t>(kzr_nw_get_regist_status()));
      kzr_diag_put32(resp + 6, 0);
      *resp_len = 10;
      break;
    default:
      // The length stays at the 0 set on entry, so an unknown message gets no answer.
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "con_mode_req->hdr.msg_id not deal\n");
      break;
  }
}

int kzr_oem_diag_network_init() {
  network_diag_tbl.module_id = KZR_DIAG_MODULE_NETWORK;
  network_diag_tbl.func_ptr = diag_network_module_handle;
  kzr_diag_module_tbl_reg(&network_diag_tbl);
  return 0;
}
