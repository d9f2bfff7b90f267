// Reading messages, marking them read, the SMS state and the storage counts: the handlers called
// as the dispatcher calls them, against the modem simulator's seeded store (device: an unread
// "hello" at index 0 and a read one at 3; SIM: an unread one at 1).
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"
#include "sms_module_fixture.h"

namespace {

constexpr uint32_t kUnreadNv = (1u << 16) | 1, kReadNv = (1u << 16) | 4, kUnreadSim = 2;

class SmsRead : public SmsModule {
 protected:
  void SetUp() override {
    SmsModule::SetUp();
    g_sms_data.user_data.usim_ready = 1;
    kzr_sms_get_contact_list_head();  // loads the seeded store
    kzr_sms_set_info_and_publish({kzr_sms_check_mt_not_read_short(), 0, 0});
    Requests();
  }
  static std::string Member(FakeStep& s, const char* key) {
    json_object* v = nullptr;
    if (!s.data.resp_object || !json_object_object_get_ex(s.data.resp_object, key, &v))
      return "<missing>";
    return json_object_get_string(v);
  }
  static kzr_sms_contact_msg* Record(uint32_t msg_id) {
    kzr_sms_contact_list_info* half = sms_get_list_head_by_msg_id(msg_id);
    for (kzr_sms_contact_msg* m = half ? half->base_time_list : nullptr; m; m = m->base_time_next)
      if (m->msg_id[0] == msg_id) return m;
    return nullptr;
  }
  static int32_t Unread() { return kzr_sms_get_info_ind_data().unread_count; }
  static std::string State() {
    FakeStep s("{}");
    EXPECT_EQ(kzr_oem_sms_get_sms_state(&s.data, nullptr), 0);
    return Member(s, "SmsState");
  }
};

// A deleted unread message leaves the unread count once, a handed-over one as a stored one.
TEST_F(SmsRead, ADeletedUnreadMessageLeavesTheCountOnce) {
  kzr_sms_msg_node* n = ListSimMessage([](kzr_sms_msg_record* r) {
    r->tag_type = E_KZR_SMS_TAG_TRANSFER;
    r->store_index = 255;
    r->time = 100;
    std::snprintf(r->number, sizeof r->number, "+33699999999");
    std::snprintf(r->content, sizeof r->content, "flash");
  });
  ASSERT_NE(n, nullptr);
  const uint32_t flash = n->node.msg_id;
  kzr_sms_free_msg_node_chain(n);
  kzr_sms_info_change(1, -1, false);  // as receiving counts it
  for (uint32_t id : {flash, kUnreadNv}) {
    const int32_t before = Unread();
    EXPECT_EQ(sms_delete_contact_msg(id), 0);
    EXPECT_EQ(Unread(), before - 1) << id;
  }
}

// A class-0 message is counted once when it arrives and uncounted once: opening its conversation
// shows it (and asks for its removal), and it counts until that removal takes it.
TEST_F(SmsRead, AClassZeroMessageReadInItsConversationIsUncountedOnce) {
  // "hello" from +33699999999 in the default alphabet, message class 0.
  const uint8_t tpdu[] = {0x04, 0x0B, 0x91, 0x33, 0x96, 0x99, 0x99, 0x99, 0xF9, 0x00, 0x10, 0x42,
                          0x30, 0x50, 0x01, 0x00, 0x00, 0x80, 0x05, 0xE8, 0x32, 0x9B, 0xFD, 0x06};
  wms_event_report_ind_msg_v01 ev = {};
  ev.transfer_route_mt_message_valid = 1;
  ev.transfer_route_mt_message.format = WMS_MESSAGE_FORMAT_GW_PP_V01;
  ev.transfer_route_mt_message.data_len = sizeof tpdu;
  std::memcpy(ev.transfer_route_mt_message.data, tpdu, sizeof tpdu);
  const int32_t before = Unread();
  ind_data ind = {MODULE_SMS, KZR_SMS_MT_IND, &ev, sizeof ev};
  ASSERT_EQ(kzr_oem_sms_mt_sms_ind_handler(&ind, nullptr), 0);
  EXPECT_EQ(Unread(), before + 1);
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  uint32_t contact = 0, flash = 0;
  for (kzr_sms_contact* c = half ? half->contact_list : nullptr; c; c = c->next) {
    if (std::strcmp(c->number[0], "+33699999999") == 0) {
      contact = c->contact_id;
      flash = c->msg_list->msg_id[0];
    }
  }
  ASSERT_NE(contact, 0u);
  FakeStep open(("{\"ContactId\":" + std::to_string(contact) + ",\"Page\":0}").c_str());
  EXPECT_EQ(kzr_oem_sms_get_content_list(&open.data, nullptr), 0);
  EXPECT_EQ(open.data.error_code, 0);
  EXPECT_EQ(Unread(), before + 1);
  // The removal the conversation asked for, as its indication's handler runs it.
  ind_data del = {MODULE_SMS, KZR_SMS_DEL_MSG_IND, &flash, sizeof flash};
  EXPECT_EQ(kzr_oem_sms_del_msg_ind_handler(&del, nullptr), 0);
  EXPECT_EQ(Record(flash), nullptr);
  EXPECT_EQ(Unread(), before);
  EXPECT_EQ(kzr_sms_check_mt_not_read_short(), before);
}

// A stored message that does not decode is listed nowhere but holds its slot: its event takes
// one free slot all the same.
TEST_F(SmsRead, AReceivedMessageThatDoesNotDecodeTakesItsSlot) {
  Sim(R"({"cmd":"set","state":{"wms":{"stores":{"nv":{"messages":{"7":{"tag":1,"pdu":"FF00"}}}}}}})");
  uint32_t total = 0, free_before = 0, free_after = 0;
  ASSERT_EQ(sms_check_capacity_info(1, &total, &free_before), 0);
  wms_event_report_ind_msg_v01 ev = {};
  ev.mt_message_valid = 1;
  ev.mt_message = {1, 7};
  ind_data ind = {MODULE_SMS, KZR_SMS_MT_IND, &ev, sizeof ev};
  EXPECT_EQ(kzr_oem_sms_mt_sms_ind_handler(&ind, nullptr), 0);
  ASSERT_EQ(sms_check_capacity_info(1, &total, &free_after), 0);
  EXPECT_EQ(free_after, free_before - 1);
  EXPECT_EQ(Record((1u << 16) | 8), nullptr);
}

TEST_F(SmsRead, ReadingOneMessageMarksItReadOnce) {
  ASSERT_NE(Record(kUnreadNv), nullptr);
  Record(kUnreadNv)->timezone = -4;
  int32_t before = Unread();
  FakeStep read(R"({"sms_id":"65537"})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_get_single_msg_old_UI(&read.data, nullptr), 0);
  EXPECT_EQ(read.data.error_code, 0);
  EXPECT_EQ(Member(read, "sms_tag"), "0");
  EXPECT_EQ(Member(read, "sms_content"), "hello");
  EXPECT_EQ(Member(read, "sms_number"), "+33612345678");
  EXPECT_EQ(Member(read, "sms_timezone"), "-4");
  EXPECT_EQ(Unread(), before - 1);
  EXPECT_EQ(Ids(Requests("wms"), QMI_WMS_MODIFY_TAG_REQ_V01), 1);
  FakeStep again(R"({"sms_id":"65537"})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_get_single_msg_old_UI(&again.data, nullptr), 0);
  EXPECT_EQ(Unread(), before - 1);
  EXPECT_TRUE(Requests("wms").empty());
  FakeStep unknown(R"({"sms_id":"99999"})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_get_single_msg_old_UI(&unknown.data, nullptr), 0);
  EXPECT_EQ(unknown.data.error_code, 1);
  FakeStep none("{}", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_get_single_msg_old_UI(&none.data, nullptr), 0);
  EXPECT_EQ(none.data.error_code, 3);
  // The conversation reading finds messages of the configured storage only.
  FakeStep sim(R"({"SMSId":2})");
  EXPECT_EQ(kzr_oem_sms_get_single_msg_conv(&sim.data, nullptr), 0);
  EXPECT_EQ(sim.data.error_code, 61101);
  FakeStep conv(R"({"SMSId":65540})");
  EXPECT_EQ(kzr_oem_sms_get_single_msg_conv(&conv.data, nullptr), 0);
  EXPECT_EQ(conv.data.error_code, 0);
  EXPECT_EQ(Member(conv, "SMSContent"), "hello");
}

TEST_F(SmsRead, MarkingReadTakesUnreadIdsOnly) {
  ASSERT_NE(Record(kReadNv), nullptr);
  Record(kReadNv)->tag_type = E_KZR_SMS_TAG_UNREAD;  // a second unread message, counted
  Record(kReadNv)->unread_parts = 1;
  kzr_sms_set_info_and_publish({2, 0, 0});
  int32_t before = Unread();
  FakeStep two(R"({"sms_id":["65537","65540","99999"]})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_set_msg_to_read(&two.data, nullptr), 0);
  EXPECT_EQ(two.data.error_code, 0);
  EXPECT_EQ(Unread(), before - 2);
  FakeStep read_only(R"({"sms_id":["65537","99999"]})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_set_msg_to_read(&read_only.data, nullptr), 0);
  EXPECT_EQ(read_only.data.error_code, -1);
  FakeStep none("{}", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_set_msg_to_read(&none.data, nullptr), 0);
  EXPECT_EQ(none.data.error_code, 3);
  std::string many = R"({"sms_id":[)";
  for (int i = 0; i < 257; i++) many += std::string(i ? "," : "") + "\"65537\"";
  FakeStep too_many((many + "]}").c_str(), E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_set_msg_to_read(&too_many.data, nullptr), 0);
  EXPECT_EQ(too_many.data.error_code, -1);

  // No unread message left: the newest-unread act answers nothing, and the lock is free after.
  FakeStep newest("{}");
  EXPECT_EQ(kzr_oem_sms_get_new_unread_message(&newest.data, nullptr), 0);
  EXPECT_EQ(newest.data.error_code, 0);
  EXPECT_EQ(newest.Answer(), "");
  FakeStep after("{}");
  EXPECT_EQ(kzr_oem_sms_get_new_unread_message(&after.data, nullptr), 0);
  EXPECT_EQ(after.data.error_code, 0);
}

// The modem keeps a message unread when it refuses the tag change: so does the module, and
// marking it read answers that nothing was marked.
TEST_F(SmsRead, ARefusedTagChangeLeavesTheMessageUnread) {
  int32_t before = Unread();
  Sim(R"({"cmd":"fail","service":"wms","msg_id":35,"error":3})");
  FakeStep refused(R"({"sms_id":["65537"]})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_set_msg_to_read(&refused.data, nullptr), 0);
  EXPECT_EQ(refused.data.error_code, -1);
  EXPECT_EQ(Unread(), before);
  EXPECT_EQ(Record(kUnreadNv)->tag_type, static_cast<uint32_t>(E_KZR_SMS_TAG_UNREAD));
  FakeStep again(R"({"sms_id":["65537"]})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_set_msg_to_read(&again.data, nullptr), 0);
  EXPECT_EQ(again.data.error_code, 0);
  EXPECT_EQ(Unread(), before - 1);
}

TEST_F(SmsRead, TheStateOrdersItsConditions) {
  EXPECT_EQ(State(), "3");  // unread messages (the JSON value of 2)
  sms_set_capacity({30, 0, 100, 0, 1});
  EXPECT_EQ(State(), "1");  // full, even with unread messages
  g_sms_data.cfg_data.redirect_ind_enable = 1;
  kzr_sms_set_info_and_publish({1, 1, 1});
  EXPECT_EQ(State(), "5");
  g_sms_data.cfg_data.redirect_ind_enable = 0;
  sms_set_capacity({30, 5, 100, 5, 1});
  FakeStep read(R"({"sms_id":["65537"]})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_set_msg_to_read(&read.data, nullptr), 0);
  EXPECT_EQ(State(), "2");  // read messages only
  kzr_free_contact_list(2);
  kzr_sms_set_list_inited(1);
  EXPECT_EQ(State(), "2");  // empty: the JSON value of 4
  g_sms_data.user_data.usim_ready = 0;
  EXPECT_EQ(State(), "0");
}

TEST_F(SmsRead, StorageCountsAnswerTheirMaskAndFailWithTheQuery) {
  sms_set_capacity({30, 29, 100, 97, 1});
  FakeStep json("{}");
  std::memset(json.data.param_mask, 0, sizeof json.data.param_mask);
  json.data.param_mask[0] = (1u << 5) | (1u << 7) | (1u << 8) | (1u << 12);
  EXPECT_EQ(kzr_oem_sms_get_storage_counts(&json.data, nullptr), 0);
  EXPECT_EQ(json.data.error_code, 0);
  EXPECT_EQ(Member(json, "LeftCount"), "97");
  EXPECT_EQ(Member(json, "MaxCount"), "100");
  EXPECT_EQ(Member(json, "TUseCount"), "2");
  EXPECT_EQ(Member(json, "UnreadSMSCount"), "1");
  EXPECT_EQ(Member(json, "used_count"), "<missing>");
  FakeStep form("{}", E_TN_MSG_REQ);
  std::memset(form.data.param_mask, 0, sizeof form.data.param_mask);
  form.data.param_mask[0] = (1u << 6) | (1u << 8) | (1u << 11);
  EXPECT_EQ(kzr_oem_sms_get_storage_counts(&form.data, nullptr), 0);
  EXPECT_EQ(Member(form, "used_count"), "3");
  EXPECT_EQ(Member(form, "total_count"), "100");
  EXPECT_EQ(Member(form, "sms_new_count"), "1");
  // Locations: 0 the SIM, anything else but 1 the configured storage.
  for (const auto& [request, max] :
       {std::pair{R"({"location":0})", "30"}, std::pair{R"({"location":7})", "100"}}) {
    FakeStep by(request);
    EXPECT_EQ(kzr_oem_sms_get_sms_state_by_location_json(&by.data, nullptr), 0);
    EXPECT_EQ(Member(by, "MaxCount"), max) << request;
  }
  // A capacity that cannot be asked is an error, never 101 free slots.
  for (auto* act : {kzr_oem_sms_get_storage_counts, kzr_oem_sms_get_sms_state_by_location_json,
                    kzr_oem_sms_get_store_state_by_location}) {
    sms_clear_capacity();
    Sim(R"({"cmd":"fail","service":"wms","msg_id":54,"error":3})");
    FakeStep failed("{}");
    act(&failed.data, nullptr);
    EXPECT_EQ(failed.data.error_code, 60401);
    EXPECT_EQ(Member(failed, "LeftCount"), "<missing>");
    EXPECT_EQ(Member(failed, "used_count"), "<missing>");
  }
}

}  // namespace
