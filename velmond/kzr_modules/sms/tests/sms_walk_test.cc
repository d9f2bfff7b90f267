// Random walks over what happens to a message store: deliveries (single, long, class 0,
// replace-type, delivery reports), saves, sends, reads and deletes, the modem refusing some
// deletes and writes. After each step the lists name exactly what the modem holds, each stored
// message once and with its text, and every count agrees with the store. The handlers are called
// as the dispatcher calls them; a seed given in KZR_SMS_WALK_SEED repeats a walk.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"
#include "kzr_modules/sms/kzr_sms_send_internal.h"
#include "kzr_test_seed.h"
#include "sms_module_fixture.h"

namespace {

constexpr int kSteps = 400;
constexpr int kStoreSize = 16;
constexpr const char* kNumbers[] = {"+33611000001", "+33611000002", "+33611000003"};
constexpr const char* kSmsc = "07913306091093F0";

std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) out += {d[b >> 4], d[b & 15]};
  return out;
}

// An international address field: length in digits, type 0x91, swapped semi-octets.
void PutAddress(std::vector<uint8_t>* out, const char* number) {
  std::string digits(number + 1);
  out->push_back(static_cast<uint8_t>(digits.size()));
  out->push_back(0x91);
  if (digits.size() % 2) digits += 'F';
  for (size_t i = 0; i < digits.size(); i += 2) {
    auto nibble = [](char c) { return static_cast<uint8_t>(c == 'F' ? 0xF : c - '0'); };
    out->push_back(static_cast<uint8_t>(nibble(digits[i + 1]) << 4 | nibble(digits[i])));
  }
}

// A time stamp on 2024-05-06 whose minutes and seconds count the walk's deliveries.
void PutTime(std::vector<uint8_t>* out, int tick) {
  auto bcd = [](int v) { return static_cast<uint8_t>((v % 10) << 4 | v / 10); };
  for (int v : {24, 5, 6, 10, tick / 60 % 60, tick % 60, 0}) out->push_back(bcd(v));
}

struct Part {
  int ref = 0, total = 0, index = 0;  // total 0: a single message
};

// An SMS-DELIVER in UCS-2 of ASCII text.
std::vector<uint8_t> Deliver(const char* number, const std::string& text, uint8_t pid, bool class0,
                             Part part, int tick) {
  std::vector<uint8_t> t = {static_cast<uint8_t>(part.total ? 0x44 : 0x04)};
  PutAddress(&t, number);
  t.push_back(pid);
  t.push_back(class0 ? 0x18 : 0x08);
  PutTime(&t, tick);
  std::vector<uint8_t> ud;
  if (part.total) {
    ud = {5,
          0,
          3,
          static_cast<uint8_t>(part.ref),
          static_cast<uint8_t>(part.total),
          static_cast<uint8_t>(part.index)};
  }
  for (char c : text) ud.insert(ud.end(), {0, static_cast<uint8_t>(c)});
  t.push_back(static_cast<uint8_t>(ud.size()));
  t.insert(t.end(), ud.begin(), ud.end());
  return t;
}

// A delivered status report for the message sent with TP-MR 5.
std::vector<uint8_t> Report(const char* number, int tick) {
  std::vector<uint8_t> t = {0x06, 0x05};
  PutAddress(&t, number);
  PutTime(&t, tick);
  PutTime(&t, tick);
  t.push_back(0x00);
  return t;
}

class SmsWalk : public SmsModule {
 protected:
  void SetUp() override {
    SmsModule::SetUp();
    // An empty device store (the fixture seeds slots 0 and 3) small enough to fill up.
    Sim(R"({"cmd":"set","state":{"wms":{"stores":{"nv":{"size":)" + std::to_string(kStoreSize) +
        R"(,"messages":{"0":null,"3":null}}}}}})");
    g_sms_data.user_data.usim_ready = 1;
    g_sms_data.cfg_data.storage_type = E_KZR_SMS_STORAGE_NV;
    g_sms_data.cfg_data.display_mode = 2;
    kzr_sms_get_contact_list_head();
    kzr_sms_set_info_and_publish({kzr_sms_check_mt_not_read_short(), 0, 0});
    seed_ = kzr_test_seed("KZR_SMS_WALK_SEED");
    RecordProperty("seed", std::to_string(seed_));
    rng_.seed(seed_);
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }
  const char* Number() { return kNumbers[Pick(3)]; }
  std::string Text(int max) {
    std::string s(1 + Pick(max), ' ');
    for (char& c : s) c = static_cast<char>('a' + Pick(26));
    return s;
  }

  // The modem refuses the next request of that kind, now and then.
  void MaybeRefuse(uint16_t msg_id) {
    if (Chance(30)) {
      Sim(R"({"cmd":"fail","service":"wms","msg_id":)" + std::to_string(msg_id) + "}");
      log_ += " (refusing " + std::to_string(msg_id) + ")";
    }
  }

  void Stored(const std::vector<uint8_t>& tpdu) {
    std::string answer =
        modem_sim_command(R"({"cmd":"sms_deliver","storage":"nv","tag":1,"pdu":")" +
                          std::string(kSmsc) + HexOf(tpdu) + "\"}");
    json_object* o = json_tokener_parse(answer.c_str());
    json_object* index = nullptr;
    if (o && json_object_object_get_ex(o, "index", &index)) {
      wms_event_report_ind_msg_v01 ev = {};
      ev.mt_message_valid = 1;
      ev.mt_message = {E_KZR_SMS_STORAGE_NV, static_cast<uint32_t>(json_object_get_int(index))};
      ind_data ind = {MODULE_SMS, KZR_SMS_MT_IND, &ev, sizeof ev};
      kzr_oem_sms_mt_sms_ind_handler(&ind, nullptr);
    }
    json_object_put(o);
  }
  void HandedOver(const std::vector<uint8_t>& tpdu) {
    wms_event_report_ind_msg_v01 ev = {};
    ev.transfer_route_mt_message_valid = 1;
    ev.transfer_route_mt_message.format = WMS_MESSAGE_FORMAT_GW_PP_V01;
    ev.transfer_route_mt_message.data_len = static_cast<uint32_t>(tpdu.size());
    std::memcpy(ev.transfer_route_mt_message.data, tpdu.data(), tpdu.size());
    ind_data ind = {MODULE_SMS, KZR_SMS_MT_IND, &ev, sizeof ev};
    kzr_oem_sms_mt_sms_ind_handler(&ind, nullptr);
  }

  void DeliverLong(uint8_t pid) {
    const char* number = Number();
    const int total = 2 + Pick(2), ref = 1 + Pick(250);
    for (int i = 1; i <= total; i++) {
      Stored(Deliver(number, Text(67), pid, false, {ref, total, i}, tick_));
    }
  }

  // A message being sent, as sending files it before its job runs: every part written with the
  // not-sent tag (or none, when one write is refused), then one record. The job itself, which
  // only changes tags, does not run here.
  void Send() {
    std::vector<const char*> numbers = {kNumbers[0]};
    if (Chance(30)) numbers.push_back(kNumbers[1 + Pick(2)]);
    MaybeRefuse(QMI_WMS_RAW_WRITE_REQ_V01);
    const std::string text = Text(200);
    kzr_sms_msg_node* first = nullptr;
    const int rc = sms_pre_process_for_sending(numbers.data(), static_cast<int>(numbers.size()),
                                               text.c_str(), 0, &first);
    log_ += " " + std::to_string(numbers.size()) + " number(s): " + std::to_string(rc);
    if (rc == 0) {
      kzr_add_send_msg_to_contact_list(E_KZR_SMS_STORAGE_NV, first, numbers.data(),
                                       static_cast<int>(numbers.size()), KZR_SMS_NO_MSG_ID);
    }
    kzr_sms_free_msg_node_chain(first);
  }

  void Save() {
    MaybeRefuse(QMI_WMS_RAW_WRITE_REQ_V01);
    FakeStep s((std::string(R"({"PhoneNumber":[")") + Number() + R"("],"SMSContent":")" +
                Text(150) + R"(","SMSId":-1})")
                   .c_str());
    kzr_oem_sms_save(&s.data, nullptr);
  }

  // A record of the device half: its first id and its conversation's id; false when none.
  bool AnyRecord(uint32_t* id, uint32_t* contact) {
    std::vector<std::pair<uint32_t, uint32_t>> all;
    kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(E_KZR_SMS_STORAGE_NV);
    for (kzr_sms_contact* c = half ? half->contact_list : nullptr; c; c = c->next) {
      for (kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
        all.emplace_back(m->msg_id[0], c->contact_id);
      }
    }
    if (all.empty()) return false;
    std::tie(*id, *contact) = all[Pick(static_cast<int>(all.size()))];
    return true;
  }

  // The handed-over messages that reading showed ask for their removal; the queue that carries
  // the request is not running here, so its handler is called as the queue would.
  static std::vector<uint32_t> HandedOverIn(uint32_t contact) {
    std::vector<uint32_t> ids;
    kzr_sms_contact* c = sms_get_contact(contact);
    int shown = 0;
    for (kzr_sms_contact_msg* m = c ? c->msg_list : nullptr; m && shown < KZR_SMS_PAGE_SIZE;
         m = m->next, shown++) {
      if (m->tag_type == E_KZR_SMS_TAG_TRANSFER) ids.push_back(m->msg_id[0]);
    }
    return ids;
  }
  static void Removed(std::vector<uint32_t> ids) {
    for (uint32_t id : ids) {
      ind_data del = {MODULE_SMS, KZR_SMS_DEL_MSG_IND, &id, sizeof id};
      kzr_oem_sms_del_msg_ind_handler(&del, nullptr);
    }
  }

  void Read() {
    uint32_t id = 0, contact = 0;
    if (!AnyRecord(&id, &contact)) return;
    if (Chance(50)) {
      log_ += " conversation " + std::to_string(contact);
      std::vector<uint32_t> shown = HandedOverIn(contact);
      FakeStep s(("{\"ContactId\":" + std::to_string(contact) + ",\"Page\":0}").c_str());
      kzr_oem_sms_get_content_list(&s.data, nullptr);
      Removed(shown);
    } else {
      log_ += " message " + std::to_string(id);
      kzr_sms_contact_msg* m = nullptr;
      for (kzr_sms_contact_msg* x = sms_get_contact_msg_list(contact); x; x = x->next) {
        if (x->msg_id[0] == id) m = x;
      }
      const bool handed_over = m && m->tag_type == E_KZR_SMS_TAG_TRANSFER;
      FakeStep s(("{\"SMSId\":" + std::to_string(id) + "}").c_str());
      kzr_oem_sms_get_single_msg_conv(&s.data, nullptr);
      if (handed_over) Removed({id});
    }
  }

  void Delete() {
    uint32_t id = 0, contact = 0;
    if (!AnyRecord(&id, &contact)) return;
    MaybeRefuse(QMI_WMS_DELETE_REQ_V01);
    std::string request = Chance(75) ? "{\"DelFlag\":2,\"SMSId\":" + std::to_string(id) + "}"
                          : Chance(85)
                              ? "{\"DelFlag\":1,\"ContactId\":" + std::to_string(contact) + "}"
                              : "{\"DelFlag\":0}";
    log_ += " " + request;
    FakeStep s(request.c_str());
    kzr_oem_sms_delete_conv(&s.data, nullptr);
  }

  void Step() {
    tick_++;
    switch (Pick(10)) {
      case 0:
        log_ = "single";
        Stored(Deliver(Number(), Text(60), 0, false, {}, tick_));
        break;
      case 1:
        log_ = "long";
        DeliverLong(0);
        break;
      case 2:
        log_ = "class 0";
        HandedOver(Deliver(Number(), Text(60), 0, true, {}, tick_));
        break;
      case 3:
        log_ = "replace-type";
        if (Chance(50)) {
          Stored(Deliver(Number(), Text(60), 0x41, false, {}, tick_));
        } else {
          DeliverLong(0x41);
        }
        break;
      case 4:
        log_ = "report";
        HandedOver(Report(Number(), tick_));
        break;
      case 5:
        log_ = "save";
        Save();
        break;
      case 6:
        log_ = "send";
        Send();
        break;
      case 7:
        log_ = "read";
        Read();
        break;
      default:
        log_ = "delete";
        Delete();
        break;
    }
  }

  // What the modem's device store holds, by index, decoded as the module reads it.
  std::map<int, kzr_sms_msg_record> Modem() {
    std::map<int, kzr_sms_msg_record> out;
    json_object* o = json_tokener_parse(State({"wms", "stores", "nv", "messages"}).c_str());
    json_object_object_foreach(o, index, msg) {
      (void)msg;
      kzr_sms_msg_record r = {};
      const int i = std::atoi(index);
      EXPECT_EQ(
          qmi_read_sms(E_KZR_SMS_STORAGE_NV, static_cast<uint32_t>(i), WMS_MESSAGE_MODE_GW_V01, &r),
          0)
          << index;
      out[i] = r;
    }
    json_object_put(o);
    return out;
  }

  void Check() {
    SCOPED_TRACE("seed " + std::to_string(seed_) + ", step " + std::to_string(step_) + ": " + log_);
    std::map<int, kzr_sms_msg_record> modem = Modem();
    std::map<int, int> named;  // store index -> how many records name it
    int records = 0, unread_records = 0, unread_parts = 0;
    kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(E_KZR_SMS_STORAGE_NV);
    ASSERT_NE(half, nullptr);
    for (kzr_sms_contact* c = half->contact_list; c; c = c->next) {
      uint32_t in_contact = 0, unread_in_contact = 0;
      for (kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
        records++;
        in_contact++;
        unread_in_contact += m->unread_parts != 0;
        unread_parts += m->unread_parts;
        if (sms_is_report(*m) || m->tag_type == E_KZR_SMS_TAG_TRANSFER) continue;
        ASSERT_GE(m->msg_id_cnt, 1) << m->msg_id[0];
        for (int i = 0; i < m->msg_id_cnt; i++) {
          const uint32_t id = m->msg_id[i];
          ASSERT_EQ(id >> 16, 1u) << id;
          const int index = static_cast<int>(id & 0xFFFF) - 1;
          named[index]++;
          auto it = modem.find(index);
          ASSERT_NE(it, modem.end())
              << "message " << m->msg_id[0] << " names the empty slot " << index;
          const kzr_sms_msg_record& r = it->second;
          EXPECT_TRUE(sms_slot_holds(*m, r)) << "message " << m->msg_id[0] << ", slot " << index;
          const int slot =
              m->sms_total >= 2 && r.index >= 1 && r.index <= m->sms_total ? r.index : 1;
          EXPECT_STREQ(m->content[slot - 1], r.content) << "message " << m->msg_id[0];
        }
        if (m->unread_parts != 0) {
          EXPECT_EQ(m->unread_parts, m->msg_id_cnt) << m->msg_id[0];
        }
      }
      EXPECT_EQ(c->all_msg_cnt, in_contact) << c->contact_id;
      EXPECT_EQ(c->unread_msg_cnt, unread_in_contact) << c->contact_id;
      unread_records += unread_in_contact;
    }
    for (const auto& [index, r] : modem) {
      EXPECT_EQ(named[index], 1) << "slot " << index << " from " << r.number << ": " << r.content;
    }
    EXPECT_EQ(half->total_msg_cnt, records);
    EXPECT_EQ(half->unread_msg_cnt, unread_records);
    EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, unread_parts);
    // Marking read reaches the modem's tags by an asynchronous request.
    int handed_over = 0;
    for (kzr_sms_contact_msg* m = half->base_time_list; m; m = m->base_time_next) {
      handed_over += m->tag_type == E_KZR_SMS_TAG_TRANSFER && m->unread_parts != 0;
    }
    EXPECT_TRUE(Eventually([&] {
      int tagged = 0;
      for (const auto& [index, r] : Modem()) tagged += r.tag_type == E_KZR_SMS_TAG_UNREAD;
      return tagged + handed_over == unread_parts;
    })) << unread_parts
        << " counted, " << handed_over << " handed over";
    uint32_t total = 0, free_slots = 0;
    ASSERT_EQ(sms_check_capacity_info(E_KZR_SMS_STORAGE_NV, &total, &free_slots), 0);
    EXPECT_EQ(std::to_string(free_slots), State({"wms", "stores", "nv", "free"}));
  }

  uint32_t seed_ = 0;
  std::mt19937 rng_;
  int tick_ = 0, step_ = 0;
  std::string log_;
};

TEST_F(SmsWalk, ListsAndCountsFollowTheModemStoreThroughRandomSteps) {
  for (step_ = 1; step_ <= kSteps && !HasFailure(); step_++) {
    Step();
    Check();
  }
}

}  // namespace
