// The SMS module's test fixture: a scratch root with the shipped settings tables, the modem
// simulator with a seeded messaging store, and requests made as the web parsers make them.
#pragma once

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kzr_db.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_proc.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"
#include "kzr_test_dirs.h"
#include "modem_test.h"

// SMSC, then an SMS-DELIVER from +33612345678 with the GSM text "hello" (checked with gammu).
constexpr const char* kDeliver =
    "07913306091093F0040B913316325476F8000042305001000080"
    "05E8329BFD06";

// A message of the SIM's storage filed in the contact list as a load files it, its record set by
// `fill`; its id is computed last. The node is the caller's, freed with
// kzr_sms_free_msg_node_chain; NULL when it could not be filed.
inline kzr_sms_msg_node* ListSimMessage(const std::function<void(kzr_sms_msg_record*)>& fill) {
  kzr_sms_msg_node* n = nullptr;
  if (kzr_sms_alloc_msg_node(&n) != 0) return nullptr;
  n->node.storage_type = 1;
  fill(&n->node);
  n->node.msg_id = get_the_value_of_sms_id(&n->node);
  if (kzr_add_single_msg_to_contact_list(1, n) == 0) return n;
  kzr_sms_free_msg_node_chain(n);
  return nullptr;
}

// A step's cmd_data as the parsers make it, asking for every answer member.
struct FakeStep {
  web_req_info info = {};
  web_data_q_data node = {};
  cmd_data data = {};
  explicit FakeStep(const char* request, uint32_t msg_type = E_JSON_MSG_REQ) {
    info.hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = msg_type;
    node.web_info = &info;
    data.user_data = &node;
    for (uint32_t& w : data.param_mask) w = 0xffffffff;
    data.req_object = json_tokener_parse(request);
  }
  ~FakeStep() {
    json_object_put(data.req_object);
    json_object_put(data.resp_object);
  }
  std::string Answer() const {
    return data.resp_object
               ? json_object_to_json_string_ext(data.resp_object, JSON_C_TO_STRING_PLAIN)
               : "";
  }
};

class SmsModule : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    for (const auto& e :
         std::filesystem::directory_iterator(kzr_test_source_dir() + "/resources/db"))
      std::filesystem::copy(e.path(), defaults + "/" + e.path().filename().string());
    Write("/etc/modem-sim.json",
          std::string(R"({"wms":{"stores":{"nv":{"messages":{"0":{"tag":1,"pdu":")") + kDeliver +
              R"("},"3":{"tag":0,"pdu":")" + kDeliver +
              R"("}}},"uim":{"messages":{"1":{"tag":1,"pdu":")" + kDeliver + R"("}}}}}})");
    ASSERT_EQ(modem_sim_start(), 0);
    ASSERT_EQ(qmi_wms_init(), 0);
    ASSERT_EQ(kzr_sms_config_load(), 0);
    kzr_free_contact_list(2);
    kzr_sms_set_list_inited(0);
    sms_clear_capacity();
    Requests();
  }
  void TearDown() override {
    kzr_db_close_sqlite();
    ModemTest::TearDown();
    kzr_wms_handle = nullptr;
  }
  static bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 500 && !cond(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
  }
  static int Ids(const std::vector<SimRequest>& reqs, int msg_id) {
    int n = 0;
    for (const auto& r : reqs) n += r.msg_id == msg_id;
    return n;
  }
  static std::string DbValue(const char* column) {
    int32_t v = -99;  // stays when the column cannot be read, and the comparison says so
    (void)kzr_db_get_value("sms_config", column, &v, KZR_DB_TYPE_INT32, sizeof v);
    return std::to_string(v);
  }
};
