// Library start-up and the version check: the device description from the modem and the
// customisation file, the server's offer, and the resume of a stored download session.
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_modules/fota/kzr_fota_al.h"

// Set to 1 at the end of a successful kzr_oem_fota_check_new_version; until then each attempt goes
// through fota_init again.
std::atomic<uint8_t> fwx_ready{0};

int kzr_oem_fota_create_device_info() {
  kzr_fota_xml_info info = {};
  if (kzr_oem_fota_get_info_from_cfgXML(&info) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_oem_fota_get_info_from_cfgXML error!\n");
    return -1;
  }
  char id[KZR_FOTA_DEVICE_ID_SIZE];
  {
    // The lock covers only the copy, so logging and the library call below run without holding it.
    std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
    memcpy(id, g_fota_data.user_data.device_id, sizeof id);
  }
  // The copy takes raw bytes, so the last one is forced to zero before the id is used as a string.
  id[sizeof id - 1] = '\0';
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "fota %s:%s , vomex:%s , version:%s\n ",
              g_fota_data.cfg_data.dev_id_type != 0 ? "MEID" : "IMEI", id, info.VOMex,
              info.GeneralVer);
  return fota_al_create_device_info(id, info.VOMex, info.GeneralVer);
}

int fota_init() {
  if (fwx_ready == 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]:,Fota lib hash int not neet again init.\n");
    return 0;
  }
  // An earlier attempt may have left the library started without the ready flag, for instance
  // after a failed resume or device description, so it is shut down before being started again.
  fota_al_shutdown();
  int rc = fota_al_init();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr oem end fwx init,result = %d\n", rc);
  if (rc != 0) return -1;
  if (kzr_oem_fota_create_device_info() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr_create_device_info failed!\n");
    return -1;
  }
  fota_al_remove_log();
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "kzr_fota_init successful!\n");
  return 0;
}

int kzr_oem_fota_get_server_version() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "[FOTA]: %s\n", __func__);
  int rc = fota_al_request_fileset_info();
  // Results other than 1 go back unchanged (2, 5 or -1) and end up in check_state.
  if (rc != 1) return rc;
  if (fota_al_get_file_list() != 0) return E_FOTA_CHECK_FAILED;
  unsigned size = 0;
  // A missing size does not end the check: total_size keeps its earlier value and the version
  // decides the result.
  if (fota_al_get_file_size(&size) == 0) g_fota_data.user_data.total_size = size;
  char version[KZR_FOTA_VERSION_SIZE];
  // The version is fetched into a local first, so a failed check leaves the shared server_version
  // untouched and the lock is held only for the copy.
  if (fota_al_get_server_ver(version, sizeof version) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]: %s , Checking Fail!\n", __func__);
    return E_FOTA_CHECK_FAILED;
  }
  std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
  memcpy(g_fota_data.user_data.server_version, version, sizeof version);
  return E_FOTA_CHECK_NEW_VERSION;
}

// Having no stored session is a normal case and gives 0; only a session that was found but could
// not be resumed gives -1.
int kzr_oem_fota_check_session_available() {
  if (fota_al_get_session_availability() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "[FOTA]:fwx_get_session_availability() not have found any session,res:\n");
    return 0;
  }
  int rc = fota_al_request_session_resume();
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fwx_request_session_resume() Fail, res = %d\n", rc);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "fota_al_get_request_completion_status dlstatus = %d\n",
              fota_al_get_request_completion_status());
  return 0;
}

// After a failed resume this returns -1 while check_state still says a new version exists, so
// callers must look at the result as well as the state.
int kzr_oem_fota_check_new_version() {
  kzr_fota_user_data& u = g_fota_data.user_data;
  u.check_state = kzr_oem_fota_get_server_version();
  if (u.check_state == E_FOTA_CHECK_NEW_VERSION) {
    if (kzr_oem_fota_check_session_available() == 0) {
      fwx_ready = 1;
      return 0;
    }
    // The library stays up but not ready: the next attempt starts it afresh.
    return -1;
  }
  // The shutdown leaves check_state alone, so the reason for the failure can still be read. After
  // a timeout this is a second shutdown, as wait_for_request has already made one.
  fota_al_shutdown();
  return -1;
}

// When the library is already ready this returns without asking the server, and check_state keeps
// the result of the earlier check.
int kzr_oem_fota_lib_init_and_check_session() {
  if (fwx_ready == 1) return 0;
  if (fota_init() != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fota_init failed\n");
    g_fota_data.user_data.check_state = E_FOTA_CHECK_FAILED;
    return -1;
  }
  return kzr_oem_fota_check_new_version();
}
