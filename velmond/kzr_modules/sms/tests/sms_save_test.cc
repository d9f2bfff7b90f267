// Saving drafts by display mode: the handlers called as the dispatcher calls them, against the
// modem simulator's store.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include "kzr_modules/sms/kzr_sms.h"
#include "sms_module_fixture.h"

namespace {

class SmsSaveModes : public SmsModule {
 protected:
  void SetUp() override {
    SmsModule::SetUp();
    g_sms_data.user_data.usim_ready = 1;
    kzr_sms_get_contact_list_head();
  }
  // Drafts (tag 3, reference 255) of the device half addressed to number.
  static std::vector<uint32_t> Drafts(const char* number) {
    std::vector<uint32_t> ids;
    kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(1);
    for (const kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m;
         m = m->base_time_next) {
      if (sms_type_of(*m) == E_KZR_SMS_TAG_DRAFT_SHOWN && std::string(m->number[0]) == number)
        ids.push_back(m->msg_id[0]);
    }
    return ids;
  }
  static int Save(const std::string& request, uint32_t msg_type = E_TN_MSG_REQ) {
    FakeStep s(request.c_str(), msg_type);
    (void)kzr_oem_sms_save(&s.data, nullptr);  // the answer or the lists are what is checked
    return s.data.error_code;
  }
};

TEST_F(SmsSaveModes, EachLayoutSavesItsWay) {
  g_sms_data.cfg_data.display_mode = 0;
  const std::string one =
      R"({"action_type":"new","sms_number":"+33611","sms_content":"one","sms_id":"0"})";
  ASSERT_EQ(Save(one), 0);
  ASSERT_EQ(Drafts("+33611").size(), 1u);
  uint32_t first = Drafts("+33611")[0];
  // Not "draft": nothing is replaced, whatever sms_id names.
  ASSERT_EQ(Save(R"({"action_type":"new","sms_number":"+33611","sms_content":"two","sms_id":")" +
                 std::to_string(first) + "\"}"),
            0);
  EXPECT_EQ(Drafts("+33611").size(), 2u);
  // "draft": the named draft goes once the new one is stored.
  ASSERT_EQ(Save(R"({"action_type":"draft","sms_number":"+33611","sms_content":"three",)"
                 R"("sms_id":")" +
                 std::to_string(first) + "\"}"),
            0);
  EXPECT_EQ(Drafts("+33611").size(), 2u);
  EXPECT_EQ(Save(R"({"action_type":"draft","sms_number":"+33611","sms_content":"x"})"), 3);
  EXPECT_EQ(Save(R"({"action_type":"new","sms_number":")" + std::string(21, '1') +
                 R"(","sms_content":"x","sms_id":"0"})"),
            1);

  // The conversation layout keeps one draft per conversation.
  g_sms_data.cfg_data.display_mode = 2;
  const std::string conv = R"({"PhoneNumber":["+33622"],"SMSContent":"a","SMSId":-1})";
  ASSERT_EQ(Save(conv, E_JSON_MSG_REQ), 0);
  ASSERT_EQ(Save(conv, E_JSON_MSG_REQ), 0);
  EXPECT_EQ(Drafts("+33622").size(), 1u);

  g_sms_data.cfg_data.display_mode = 3;
  EXPECT_EQ(Save(one), -1);
  // No card: no room, nothing written.
  g_sms_data.cfg_data.display_mode = 2;
  g_sms_data.user_data.usim_ready = 0;
  Requests();
  EXPECT_EQ(Save(conv, E_JSON_MSG_REQ), 60802);
  EXPECT_EQ(Ids(Requests("wms"), QMI_WMS_RAW_WRITE_REQ_V01), 0);
}

}  // namespace
