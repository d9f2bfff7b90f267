// The diagnostic service's request road on a scratch root: the first byte picks message 1 or 2
// and whether the rest are TLVs for the service framework's decoder or the decoded record itself,
// which the diag and file handlers then serve. Written files are removed after each input, so
// the run never fills the disk.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "kzr_diag/kzr_diag.h"
#include "kzr_fuzz_scratch.h"
#include "kzr_qmi/qmi/qcsi_v02/qmi_oem_server.h"
#include "qmi_tlv.h"

namespace {

std::string root;

void init() {
  if (!root.empty()) return;
  if (!freopen("/dev/null", "w", stdout)) abort();
  root = kzr_fuzz_scratch_dir("velmond_diag_fuzz");
  setenv("KZR_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/kzr-resource/resource/kzrcfg");
  std::filesystem::create_directories(root + "/cache/kzrcfg");
  std::FILE* f = std::fopen((root + "/kzr-resource/resource/kzrcfg/config.xml").c_str(), "w");
  if (!f) abort();
  for (int i = 0; i < 3000; i++) std::fputc('a' + i % 26, f);
  std::fclose(f);
  kzr_diag_init();
}

// The record from its TLVs, or the bytes as the record.
bool decode(const qmi_tlv_msg* table, bool raw, const uint8_t* data, size_t size, void* record,
            size_t record_size) {
  if (!raw) return qmi_tlv_decode(table, data, size, record) == 0;
  memcpy(record, data, size < record_size ? size : record_size);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  init();
  if (size < 1) return 0;
  bool second = data[0] & 1, raw = data[0] & 2;
  const qmi_tlv_msg* table = qmi_tlv_find(QMI_OEM_DIAG_SERVICE_ID, QMI_IDL_REQUEST, second ? 2 : 1);
  if (second) {
    qmi_oem_data_req_msg req = {};
    if (!decode(table, raw, data + 1, size - 1, &req, sizeof req)) return 0;
    qmi_oem_data_resp_msg resp = {};
    qmi_oem_server_data_msg(&req, &resp);
    std::error_code ec;
    std::filesystem::remove_all(root + "/cache/kzrcfg", ec);
    std::filesystem::remove(root + "/kzr-resource/resource/kzrcfg/custom_info.xml", ec);
    if (std::filesystem::file_size(root + "/kzr-resource/resource/kzrcfg/config.xml", ec) > 65536)
      std::filesystem::resize_file(root + "/kzr-resource/resource/kzrcfg/config.xml", 3000, ec);
  } else {
    qmi_oem_req_msg req = {};
    if (!decode(table, raw, data + 1, size - 1, &req, sizeof req)) return 0;
    qmi_oem_resp_msg resp = {};
    qmi_oem_server_msg(&req, &resp);
  }
  return 0;
}
