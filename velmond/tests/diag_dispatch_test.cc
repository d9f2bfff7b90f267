// The factory diagnostics dispatcher: the module table filled by the registrations, requests
// routed by their first byte, bad registrations refused.
#include <gtest/gtest.h>

#include <cstring>

#include "kzr_diag/kzr_diag.h"
#include "test_log.h"
#include "test_root.h"

namespace {

// Not reset between tests, so the check for exactly 1 relies on no other test reaching
// counting_handler.
int calls = 0;
void counting_handler(const uint8_t* req, uint8_t* resp, uint8_t* resp_len) {
  calls++;
  resp[0] = req[0];
  resp[1] = req[1];
  resp[2] = 1;  // a failed test is still an answer
  *resp_len = 3;
}

class DiagDispatch : public TestRoot {};

TEST_F(DiagDispatch, RequestsReachTheRegisteredModuleOnly) {
  LogCapture log;
  kzr_diag_init();
  uint8_t req[64] = {KZR_DIAG_MODULE_USIM, 7}, resp[64] = {}, len = 9;
  // A return of 0 says a handler was found and called, not that its test passed. The length goes
  // in as 9 and must come back as 0, so a stale value cannot pass for an answer.
  EXPECT_EQ(kzr_diag_process(req, resp, &len), 0);  // the SIM module's handler ran
  EXPECT_EQ(len, 0);
  // The two ids must between them produce both log lines checked below.
  for (uint8_t id : {3, 200}) {
    req[0] = id;
    len = 0;
    EXPECT_EQ(kzr_diag_process(req, resp, &len), 1) << int(id);
    EXPECT_EQ(len, 0);
  }
  EXPECT_TRUE(log.Has("kzr_diag_process::proc_ptr or func_ptr invalid"));
  EXPECT_TRUE(log.Has("kzr_diag_process::module_id invalid"));
}

TEST_F(DiagDispatch, ASlotKeepsItsFirstRegistration) {
  LogCapture log;
  // Static storage keeps the records valid after the test ends, should the table hold on to their
  // addresses.
  static kzr_diag_module_tbl first = {KZR_DIAG_MODULE_MISC, counting_handler};
  static kzr_diag_module_tbl second = {KZR_DIAG_MODULE_MISC, nullptr};
  static kzr_diag_module_tbl bad = {13, counting_handler};
  kzr_diag_module_tbl_reg(&first);
  // Had this null handler replaced the first, the request below would not raise calls to 1.
  kzr_diag_module_tbl_reg(&second);
  kzr_diag_module_tbl_reg(&bad);
  kzr_diag_module_tbl_reg(nullptr);
  EXPECT_TRUE(log.Has("kzr_diag_module_tbl_reg::kzr_diag_module_table invalid"));
  EXPECT_TRUE(log.Has("kzr_diag_module_tbl_reg::tbl_ptr->module_id invalid"));
  EXPECT_TRUE(log.Has("kzr_diag_module_tbl_reg::tbl_ptr invalid"));
  uint8_t req[64] = {KZR_DIAG_MODULE_MISC, 4}, resp[64] = {}, len = 0;
  EXPECT_EQ(kzr_diag_process(req, resp, &len), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(resp[2], 1);
}

}  // namespace
