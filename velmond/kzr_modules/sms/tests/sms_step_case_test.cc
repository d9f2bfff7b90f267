// The walk's steps after which something once went wrong, each followed by the walk's check.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kzr_host_clock.h"
#include "sms_walk_steps.h"
#include "utils/time.h"

namespace {

using namespace sms_walk;

class SmsStepCase : public SmsWalkSteps {
 protected:
  // Checks the state `what` left, then that a restart loads the same.
  void CheckThroughARestart(const std::string& what) {
    log_ = what;
    Check();
    Restart();
    RoutesFire();
    log_ = "after a restart: " + what;
    Check();
  }
  static uint32_t ContactOf(const char* number) {
    kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(E_KZR_SMS_STORAGE_NV);
    for (kzr_sms_contact* c = half->contact_list; c; c = c->next) {
      if (strcmp(c->number[0], number) == 0) return c->contact_id;
    }
    return 0;
  }
};

// The checks of the walk after single steps that once went wrong.
TEST_F(SmsStepCase, ReplaceTypeLongMessageReplacesTheSendersEarlierOneWithItsReferenceADayLater) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  const char* number = kNumbers[0];
  for (int i = 1; i <= 2; i++)
    StoredIn(1, Deliver(number, "first", kReplaceType, false, {6, 2, i}, now_));
  now_ += 86400;
  for (int i = 1; i <= 2; i++)
    StoredIn(1, Deliver(number, "second", kReplaceType, false, {6, 2, i}, now_));
  replaced_ = {number, 6, 2, now_, true};
  Check();
  EXPECT_EQ(Modem(1).size(), 2u);
}

TEST_F(SmsStepCase, PartsOfOneReplaceTypeMessageKeepEachOther) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  const char* number = kNumbers[1];
  // A single one of the type first: the long message's first part replaces it.
  StoredIn(1, Deliver(number, "older", kReplaceType, false, {}, now_));
  now_ += 3600;
  StoredIn(1, Deliver(number, "part one", kReplaceType, false, {9, 2, 1}, now_));
  StoredIn(1, Deliver(number, "part two", kReplaceType, false, {9, 2, 2}, now_ + 40));
  replaced_ = {number, 9, 2, now_, true};
  Check();
  const std::map<int, kzr_sms_msg_record> held = Modem(1);
  ASSERT_EQ(held.size(), 2u);
  for (const auto& [index, r] : held) EXPECT_STRNE(r.content, "older");
  kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(1);
  ASSERT_NE(half->contact_list, nullptr);
  EXPECT_EQ(half->total_msg_cnt, 1u);
}

// Two long messages of one sender with one reference and part count, 100 s apart: each part
// joins the message nearest its own time that lacks it, live and at a load alike.
struct SameReferenceRow {
  const char* name;
  uint8_t pid;
  const char* order;  // the parts as delivered: a message letter and a part number each
  std::vector<std::string> listed;  // the joined texts, oldest first; empty: not fixed here
};

class SmsSameReference : public SmsStepCase, public testing::WithParamInterface<SameReferenceRow> {
 protected:
  // Part `part` of message `which` ('A' or 'B'): "Aaa001-" to "Aaa009-", then to "Aaa015-".
  static std::string PartText(char which, int part) {
    std::string text;
    for (int i = part == 1 ? 1 : 10; i <= (part == 1 ? 9 : 15); i++) {
      text += std::string(1, which) + std::string(2, static_cast<char>(which + 32)) +
              (i < 10 ? "00" : "0") + std::to_string(i) + "-";
    }
    return text;
  }
  static std::vector<std::string> Listed() {
    std::vector<std::string> texts;
    const kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(1);
    for (const kzr_sms_contact_msg* m = half->base_time_list; m; m = m->base_time_next) {
      std::string joined;
      for (const char* part : m->content) joined += part;
      texts.insert(texts.begin(), joined);
    }
    return texts;
  }
};

TEST_P(SmsSameReference, ListsStayApartLiveAndThroughTwoRestarts) {
  const SameReferenceRow& row = GetParam();
  Begin(1, E_KZR_SMS_STORAGE_NV);
  const char* number = "+33610000015";
  for (const char* p = row.order; p[0] && p[1]; p += 2) {
    const int part = p[1] - '0';
    const long at = now_ + (p[0] == 'A' ? 0 : 100);
    StoredIn(1, Deliver(number, PartText(p[0], part), row.pid, false, {9, 2, part}, at));
  }
  log_ = row.name;
  Check();
  if (!row.listed.empty()) {
    EXPECT_EQ(Listed(), row.listed);
  }
  const std::string live = StoreView();
  for (int round = 1; round <= 2; round++) {
    Restart();
    RoutesFire();
    log_ = std::string(row.name) + ", restart " + std::to_string(round);
    Check();
    EXPECT_EQ(StoreView(), live) << "restart " << round;
  }
}

const std::string kA =
    "Aaa001-Aaa002-Aaa003-Aaa004-Aaa005-Aaa006-Aaa007-Aaa008-Aaa009-Aaa010-"
    "Aaa011-Aaa012-Aaa013-Aaa014-Aaa015-";
const std::string kB =
    "Bbb001-Bbb002-Bbb003-Bbb004-Bbb005-Bbb006-Bbb007-Bbb008-Bbb009-Bbb010-"
    "Bbb011-Bbb012-Bbb013-Bbb014-Bbb015-";

INSTANTIATE_TEST_SUITE_P(
    Rows, SmsSameReference,
    testing::Values(SameReferenceRow{"InOrder", 0, "A1A2B1B2", {kA, kB}},
                    SameReferenceRow{"Interleaved", 0, "A1B1A2B2", {kA, kB}},
                    SameReferenceRow{"SecondPartFirst", 0, "A2B2A1B1", {kA, kB}},
                    // The later message's part first: the parts are grouped in time order.
                    SameReferenceRow{"OutOfTimeOrder", 0, "B1A2A1B2", {kA, kB}},
                    // The later one replaces the earlier.
                    SameReferenceRow{"ReplaceTypeInOrder", kReplaceType, "A1A2B1B2", {kB}},
                    SameReferenceRow{"ReplaceTypeInterleaved", kReplaceType, "A1B1A2B2", {}}),
    [](const testing::TestParamInfo<SameReferenceRow>& info) { return info.param.name; });

TEST_F(SmsStepCase, ACardRemovedWithinTheRouteWindowLoadsNothingAndTheNextCardIsRead) {
  Begin(1, E_KZR_SMS_STORAGE_UIM);
  for (int i = 0; i < 3; i++) StoredIn(0, Deliver(kNumbers[i], "old card", 0, false, {}, now_));
  CardState(0);
  CardState(7);
  CardState(0);
  RoutesFire();  // queued before the removal
  log_ = "routes fired after the removal";
  Check();
  SwapCard();
  CardState(7);
  RoutesFire();
  log_ = "another card inserted";
  Check();
}

TEST_F(SmsStepCase, ARestartLoadsBothStoresAsTheModemKeptThem) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  StoredIn(0, Deliver(kNumbers[0], "on the card", 0, false, {}, now_));
  StoredIn(1, Deliver(kNumbers[1], "on the device", 0, false, {}, now_));
  CheckThroughARestart("before the restart");
}

// Messages the modem put in the store not configured were filed live with the configured one's
// and counted in the published count, while a load lists them with their own store, outside it:
// a restart moved them and changed the count.
TEST_F(SmsStepCase, AReceivedMessageIsListedWithTheStoreThatHoldsItLiveAsAfterARestart) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  StoredIn(0, Deliver(kNumbers[0], "single on the card", 0, false, {}, now_));
  StoredIn(0, Deliver(kNumbers[1], "long on the card 1", 0, false, {5, 2, 1}, now_ + 1));
  StoredIn(0, Deliver(kNumbers[1], "long on the card 2", 0, false, {5, 2, 2}, now_ + 2));
  StoredIn(1, Deliver(kNumbers[2], "split 1", 0, false, {6, 2, 1}, now_ + 3));
  StoredIn(0, Deliver(kNumbers[2], "split 2", 0, false, {6, 2, 2}, now_ + 4));
  log_ = "received into both stores";
  Check();
  EXPECT_EQ(sms_get_list_head_by_store_type(0)->total_msg_cnt, 3u) << "listed with the card";
  EXPECT_EQ(sms_get_list_head_by_store_type(1)->total_msg_cnt, 1u) << "listed with the device";
  EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, 1) << "the device store's part alone";
  CheckThroughARestart("received into both stores");
}

TEST_F(SmsStepCase, AClass0MessagePastTheOpenedPageStaysCountedUntilRemoved) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  const char* number = kNumbers[2];
  HandedOver(Deliver(number, "flash", 0, true, {}, now_));
  for (int i = 0; i < KZR_SMS_PAGE_SIZE; i++) {
    StoredIn(1, Deliver(number, "stored " + std::to_string(i), 0, false, {}, now_ + 1 + i));
  }
  const uint32_t contact = sms_get_list_head_by_store_type(1)->contact_list->contact_id;
  for (int page : {0, 1}) {
    std::vector<uint32_t> shown = HandedOverIn(contact, page);
    EXPECT_EQ(shown.size(), page == 0 ? 0u : 1u);
    FakeStep s(
        ("{\"ContactId\":" + std::to_string(contact) + ",\"Page\":" + std::to_string(page) + "}")
            .c_str());
    (void)kzr_oem_sms_get_content_list(&s.data,
                                       nullptr);  // the answer or the lists are what is checked
    ASSERT_EQ(s.data.error_code, 0);
    log_ = "page " + std::to_string(page) + " read";
    Check();
    EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, 1);
    Removed(shown);
    Check();
  }
  EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, 0);
}

TEST_F(SmsStepCase, AMessageInTheStoreNotConfiguredCanBeDeleted) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  const int at = StoredIn(0, Deliver(kNumbers[0], "on the card", 0, false, {}, now_));
  ASSERT_GE(at, 0);
  const uint32_t id = static_cast<uint32_t>(at + 1);  // the SIM store's ids
  FakeStep s(("{\"DelFlag\":2,\"SMSId\":" + std::to_string(id) + "}").c_str());
  (void)kzr_oem_sms_delete_conv(&s.data, nullptr);  // the answer or the lists are what is checked
  EXPECT_EQ(s.data.error_code, 0);
  EXPECT_TRUE(Modem(0).empty());
  Check();
}

// The modem put the second part in the other store (seeds 1003887583, 1459512102, 2151486876 and
// 600811656): reading the message once marked the device store's slot of the same index, a draft,
// as a received read message. Each part is listed with its own store now, as a load lists it:
// reading the device's marks its own slot alone.
TEST_F(SmsStepCase, ReadingALongMessageWithPartsInBothStoresMarksEachPartInItsOwnStore) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  FakeStep save(R"({"PhoneNumber":["+33611000002"],"SMSContent":"draft","SMSId":-1})");
  (void)kzr_oem_sms_save(&save.data, nullptr);  // the answer or the lists are what is checked
  ASSERT_EQ(save.data.error_code, 0);
  ASSERT_EQ(StoredIn(1, Deliver(kNumbers[0], "part one", 0, false, {4, 2, 1}, now_)), 1);
  ASSERT_EQ(StoredIn(0, Deliver(kNumbers[0], "part two", 0, false, {4, 2, 2}, now_)), 0);
  log_ = "long message in both stores";
  Check();
  uint32_t id = 0;
  for (kzr_sms_contact* c = sms_get_list_head_by_store_type(1)->contact_list; c; c = c->next) {
    if (strcmp(c->number[0], kNumbers[0]) == 0) id = c->msg_list->msg_id[0];
  }
  ASSERT_NE(id, 0u);
  FakeStep read(("{\"SMSId\":" + std::to_string(id) + "}").c_str());
  (void)kzr_oem_sms_get_single_msg_conv(&read.data,
                                        nullptr);  // the answer or the lists are what is checked
  EXPECT_EQ(read.data.error_code, 0);
  log_ = "read";
  Check();
  EXPECT_EQ(Modem(1)[0].tag_type, E_KZR_SMS_TAG_NOT_SENT) << "the draft";
  EXPECT_EQ(Modem(1)[1].tag_type, E_KZR_SMS_TAG_READ) << "the part on the device";
  EXPECT_EQ(Modem(0)[0].tag_type, E_KZR_SMS_TAG_UNREAD) << "the card's part, listed apart";
}

// The modem refused to mark one part of a long message read and marked the others: the list kept
// counting every part unread, the modem's tags only the refused one, and the read answered success.
TEST_F(SmsStepCase, AReadTheModemRefusesForOnePartLeavesEveryPartUnread) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  for (int i = 1; i <= 3; i++) {
    StoredIn(1, Deliver(kNumbers[0], "part " + std::to_string(i), 0, false, {7, 3, i}, now_));
  }
  const uint32_t id = sms_get_list_head_by_store_type(1)->contact_list->msg_list->msg_id[0];
  Sim(R"({"cmd":"fail","service":"wms","msg_id":)" + std::to_string(QMI_WMS_MODIFY_TAG_REQ_V01) +
      "}");
  FakeStep read(("{\"SMSId\":" + std::to_string(id) + "}").c_str());
  (void)kzr_oem_sms_get_single_msg_conv(&read.data,
                                        nullptr);  // the answer or the lists are what is checked
  EXPECT_EQ(read.data.error_code, SMS_ERR_GET_SINGLE) << "a read the modem refused is answered";
  log_ = "read, the first part refused";
  Check();
  for (const auto& [index, r] : Modem(1)) EXPECT_EQ(r.tag_type, E_KZR_SMS_TAG_UNREAD) << index;
}

// After a load the other store's messages stand in their own half, outside the published count:
// deleting or replacing an unread one of them took it from the count all the same.
TEST_F(SmsStepCase, RemovingAMessageOfTheOtherStoreLeavesThePublishedCount) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  StoredIn(1, Deliver(kNumbers[0], "on the device", 0, false, {}, now_));
  const int at = StoredIn(0, Deliver(kNumbers[1], "on the card", 0, false, {}, now_));
  ASSERT_GE(at, 0);
  StoredIn(0, Deliver(kNumbers[2], "to be replaced", kReplaceType, false, {}, now_));
  Restart();
  log_ = "after a restart";
  Check();
  ASSERT_EQ(kzr_sms_get_info_ind_data().unread_count, 1);
  FakeStep del(("{\"DelFlag\":2,\"SMSId\":" + std::to_string(at + 1) + "}").c_str());
  (void)kzr_oem_sms_delete_conv(&del.data, nullptr);  // the answer or the lists are what is checked
  EXPECT_EQ(del.data.error_code, 0);
  log_ = "the card's message deleted";
  Check();
  EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, 1);
  now_ += 60;
  StoredIn(1, Deliver(kNumbers[2], "replacing", kReplaceType, false, {}, now_));
  replaced_ = {kNumbers[2], 0, 0, now_, true};
  log_ = "the card's replace-type message replaced";
  Check();
  EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, 2);
}

// Opening a conversation marked its messages read in memory whatever the modem answered: one the
// modem refused stayed unread there, counted nowhere, and the opening answered success.
TEST_F(SmsStepCase, AConversationTheModemRefusesToMarkStaysUnread) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  StoredIn(1, Deliver(kNumbers[0], "older", 0, false, {}, now_));
  StoredIn(1, Deliver(kNumbers[0], "newer", 0, false, {}, now_ + 60));
  const uint32_t contact = sms_get_list_head_by_store_type(1)->contact_list->contact_id;
  Sim(R"({"cmd":"fail","service":"wms","msg_id":)" + std::to_string(QMI_WMS_MODIFY_TAG_REQ_V01) +
      "}");
  FakeStep open(("{\"ContactId\":" + std::to_string(contact) + ",\"Page\":0}").c_str());
  (void)kzr_oem_sms_get_content_list(&open.data,
                                     nullptr);  // the answer or the lists are what is checked
  EXPECT_EQ(open.data.error_code, SMS_ERR_GET_CONTENT_LIST) << "an opening the modem refused";
  log_ = "conversation opened, one mark refused";
  Check();
  EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, 2);
  // Opened again, it is read.
  FakeStep again(("{\"ContactId\":" + std::to_string(contact) + ",\"Page\":0}").c_str());
  (void)kzr_oem_sms_get_content_list(&again.data,
                                     nullptr);  // the answer or the lists are what is checked
  EXPECT_EQ(again.data.error_code, 0);
  log_ = "conversation opened again";
  Check();
  EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, 0);
}

// A long message the modem holds partly read (seed 3952402789: two messages of one sender with one
// reference, close in time, one read and one not) loads as one message, unread as a whole and
// counted in all its parts; the walk held each part's tag to the count.
TEST_F(SmsStepCase, ALoadedMessageWithOneUnreadPartIsUnreadAsAWhole) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  std::string messages;
  for (int i = 0; i < 2; i++) {
    messages += std::string(i ? "," : "") + "\"" + std::to_string(i) + R"(":{"tag":)" +
                std::to_string(i == 0 ? 1 : 0) + R"(,"pdu":")" + kSmsc +
                HexOf(Deliver(kNumbers[1], "part " + std::to_string(i + 1), 0, false, {3, 2, i + 1},
                              now_ + i)) +
                "\"}";
  }
  // Set while the module has no card: the restart loads a store it never listed.
  CardState(0);
  Sim(R"({"cmd":"set","state":{"wms":{"stores":{"nv":{"messages":{)" + messages + "}}}}}}");
  Restart();
  log_ = "loaded";
  Check();
  EXPECT_EQ(sms_get_list_head_by_store_type(1)->total_msg_cnt, 1u);
  EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, 2);
}

// Reports kept in the report file, and a sent message to report on.
class SmsStepCaseReports : public SmsStepCase {
 protected:
  void SetUp() override {
    SmsStepCase::SetUp();
    Begin(1, E_KZR_SMS_STORAGE_NV);
  }
  // A message sent to `numbers` at that time, as the send job ends it: each recipient's
  // report-asking part went with the next of `mrs` (TP-MR 5 for one number, which the next report
  // names; 0 for none), and the storage may change while the send is held. Its record's id.
  uint32_t Sent(std::vector<const char*> numbers, uint32_t* contact, uint32_t time = 0,
                std::vector<uint16_t> mrs = {5}, int storage_meanwhile = -1) {
    // A text of its own: copies of one time and text are a load's one message to several.
    const std::string text = "sent " + std::to_string(++sends_);
    kzr_sms_msg_node* first = nullptr;
    EXPECT_EQ(sms_pre_process_for_sending(numbers.data(), static_cast<int>(numbers.size()),
                                          text.c_str(), time, &first),
              0);
    const int64_t c = kzr_add_send_msg_to_contact_list(
        storage_, first, numbers.data(), static_cast<int>(numbers.size()), KZR_SMS_NO_MSG_ID);
    *contact = static_cast<uint32_t>(c);
    if (storage_meanwhile >= 0) g_sms_data.cfg_data.storage_type = storage_meanwhile;
    // TP-MR 0: the network refused that recipient's part, which went with none.
    std::vector<kzr_sms_mr_entry> sent;
    size_t asked = 0;
    for (const kzr_sms_msg_node* n = first; n; n = n->next) {
      if (!sms_part_asks_report(n->node) || asked >= mrs.size()) continue;
      if (mrs[asked] != 0) sent.push_back(sms_mr_entry_of(n->node, mrs[asked]));
      asked++;
    }
    const uint32_t id = first ? first->node.msg_id : 0;
    kzr_sms_free_msg_node_chain(first);
    EXPECT_EQ(sms_set_contact_msg_sent(*contact, id, sent), 0);
    sms_keep_sent_mrs(sent);
    g_sms_data.cfg_data.storage_type = storage_;
    return id;
  }
  uint32_t Sent(const char* number, uint32_t* contact) {
    return Sent(std::vector<const char*>{number}, contact);
  }
  int sends_ = 0;
  // The report records of a conversation.
  static std::vector<uint32_t> ReportsIn(uint32_t contact) {
    std::vector<uint32_t> ids;
    for (kzr_sms_contact_msg* m = sms_get_contact_msg_list(contact); m; m = m->next) {
      if (sms_is_report(*m)) ids.push_back(m->msg_id[0]);
    }
    return ids;
  }
  static std::string ReportFile() { return Slurp("/usr/oem/report_nv"); }
  // The device storage's conversation of a message to two numbers (ids change with a restart),
  // and how many conversations that storage lists.
  static uint32_t GroupConversation() {
    kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(E_KZR_SMS_STORAGE_NV);
    for (kzr_sms_contact* c = half->contact_list; c; c = c->next) {
      if (c->number_cnt == 2) return c->contact_id;
    }
    return 0;
  }
  static uint32_t Conversations() {
    return sms_get_list_head_by_store_type(E_KZR_SMS_STORAGE_NV)->contact_num;
  }
  // The report file can be read but not rewritten, as on a full /usr/oem.
  static void ReportFileStuck() {
    std::filesystem::create_directories(kzr_root_path("/usr/oem/report_nv.new"));
  }
  static int Delete(const std::string& request) {
    FakeStep s(request.c_str());
    (void)kzr_oem_sms_delete_conv(&s.data, nullptr);  // the answer or the lists are what is checked
    return s.data.error_code;
  }
  static int DeleteReport(uint32_t id) {
    return Delete("{\"DelFlag\":2,\"SMSId\":" + std::to_string(id) + ",\"sms_report\":1}");
  }
  // A report from each of the first two numbers, each in a conversation of its own, on the
  // message sent to it; *id is the report of number `which`.
  void TwoReports(int which, uint32_t* id) {
    uint32_t contact = 0;
    Sent(kNumbers[0], &contact);
    Sent(kNumbers[1], &contact);
    HandedOver(Report(kNumbers[0], now_ + 1));
    HandedOver(Report(kNumbers[1], now_ + 2));
    const std::vector<uint32_t> ids = ReportsIn(ContactOf(kNumbers[which]));
    ASSERT_EQ(ids.size(), 1u);
    *id = ids[0];
  }
};

TEST_F(SmsStepCaseReports, AHalfRefusedConversationDeleteKeepsTheReportOfTheMessageKept) {
  uint32_t contact = 0;
  Sent(kNumbers[0], &contact);
  HandedOver(Report(kNumbers[0], now_ + 10));
  ASSERT_EQ(ReportsIn(contact).size(), 1u);
  ASSERT_NE(ReportFile().find(kNumbers[0]), std::string::npos);
  Sim(R"({"cmd":"fail","service":"wms","msg_id":)" + std::to_string(QMI_WMS_DELETE_REQ_V01) + "}");
  EXPECT_EQ(Delete("{\"DelFlag\":1,\"ContactId\":" + std::to_string(contact) + "}"),
            SMS_ERR_DELETE);
  EXPECT_EQ(ReportsIn(contact).size(), 1u);
  EXPECT_NE(ReportFile().find(kNumbers[0]), std::string::npos);
  log_ = "half-refused conversation delete";
  Check();
  // Asked again, all of it goes.
  EXPECT_EQ(Delete("{\"DelFlag\":1,\"ContactId\":" + std::to_string(contact) + "}"), 0);
  EXPECT_EQ(sms_get_contact(contact), nullptr);
  EXPECT_EQ(ReportFile().find(kNumbers[0]), std::string::npos);
  log_ = "conversation deleted";
  Check();
}

TEST_F(SmsStepCaseReports,
       AConversationDeleteTheReportFileRefusesAnswersTheErrorAndKeepsTheReport) {
  StoredIn(1, Deliver(kNumbers[0], "received", 0, false, {}, now_));
  uint32_t id = 0;
  ASSERT_NO_FATAL_FAILURE(TwoReports(0, &id));
  const uint32_t contact = ContactOf(kNumbers[0]);
  ReportFileStuck();
  EXPECT_EQ(Delete("{\"DelFlag\":1,\"ContactId\":" + std::to_string(contact) + "}"),
            SMS_ERR_DELETE);
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[0])).size(), 1u) << "the report left the view";
  // What the restart loads is what was shown.
  CheckThroughARestart("conversation delete the report file refused");
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[0])).size(), 1u);
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[1])).size(), 1u);
}

TEST_F(SmsStepCaseReports, AReportTheFileKeepsStaysInView) {
  uint32_t id = 0;
  ASSERT_NO_FATAL_FAILURE(TwoReports(0, &id));
  ReportFileStuck();
  EXPECT_EQ(DeleteReport(id), SMS_ERR_DELETE);
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[0])).size(), 1u) << "the report left the view";
  EXPECT_NE(ReportFile().find(kNumbers[0]), std::string::npos);
  log_ = "report delete the file refused";
  Check();
  std::filesystem::remove(kzr_root_path("/usr/oem/report_nv.new"));
  EXPECT_EQ(DeleteReport(id), 0);
  EXPECT_TRUE(ReportsIn(ContactOf(kNumbers[0])).empty());
  EXPECT_EQ(ReportFile().find(kNumbers[0]), std::string::npos);
}

// Rewriting the report file once a report was deleted wrote the others as unread: after a restart
// they counted among the unread messages, which no tag of the modem backs (seeds 1929386424,
// 1003887583, 1459512102, 2151486876 and 600811656 after a card's return or a restart).
TEST_F(SmsStepCaseReports, ReportsOfARewrittenFileAreNotCountedUnreadAfterARestart) {
  uint32_t id = 0;
  ASSERT_NO_FATAL_FAILURE(TwoReports(1, &id));
  EXPECT_EQ(DeleteReport(id), 0);
  CheckThroughARestart("a report deleted");
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[0])).size(), 1u);
  EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, 0);
}

// A report on one recipient of a message sent to two numbers is filed in the message's
// conversation; once the message alone is deleted, the report goes where a load files it, to its
// number's own conversation (walk seed 5 with a first form of the filing).
TEST_F(SmsStepCaseReports, AReportOfAMessageToTwoNumbersFollowsItsDeleteAsARestartDoes) {
  uint32_t contact = 0;
  const uint32_t id =
      Sent({kNumbers[0], kNumbers[1]}, &contact, static_cast<uint32_t>(now_), {5, 6});
  ASSERT_GT(contact, 0u);
  HandedOver(Report(kNumbers[1], now_ + 1, 6));
  EXPECT_EQ(ReportsIn(contact).size(), 1u) << "report not in the group's";
  EXPECT_EQ(ContactOf(kNumbers[1]), 0u);
  CheckThroughARestart("a report on the second of two numbers");
  EXPECT_EQ(Delete("{\"DelFlag\":2,\"SMSId\":" + std::to_string(id) + "}"), 0);
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[1])).size(), 1u) << "report not in its number's";
  CheckThroughARestart("the message to two numbers deleted");
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[1])).size(), 1u);
}

// Two sends to one number in one second, or with one SMSTime, share their time, reference and
// number: the TP-MR each went with was kept under that key, and a restart gave both the later
// one's, so the first one's report was dropped. Each is kept under its copy's slot.
TEST_F(SmsStepCaseReports, TwoSendsToOneNumberInOneSecondKeepEachReportThroughARestart) {
  uint32_t contact = 0;
  const uint32_t time = static_cast<uint32_t>(now_);
  Sent({kNumbers[0]}, &contact, time, {1});
  Sent({kNumbers[0]}, &contact, time, {2});
  CheckThroughARestart("two sends in one second");
  for (int mr : {1, 2}) {
    HandedOver(Report(kNumbers[0], now_ + mr, static_cast<uint8_t>(mr)));
    EXPECT_EQ(ReportsIn(ContactOf(kNumbers[0])).size(), static_cast<size_t>(mr))
        << "the report on TP-MR " << mr;
  }
  CheckThroughARestart("both reported");
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[0])).size(), 2u);
}

// The storage changed while a send was held: its TP-MR went to the file of the storage set at
// the send's end, and a restart lost it. It stays with the storage its copy went to.
TEST_F(SmsStepCaseReports, AStorageChangeWhileASendIsHeldKeepsItsTPMRWithItsCopy) {
  uint32_t contact = 0;
  Sent({kNumbers[0]}, &contact, static_cast<uint32_t>(now_), {5}, E_KZR_SMS_STORAGE_UIM);
  EXPECT_EQ(sms_read_sent_mrs(E_KZR_SMS_STORAGE_UIM).size(), 0u);
  CheckThroughARestart("the storage changed while a send was held");
  HandedOver(Report(kNumbers[0], now_ + 1));
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[0])).size(), 1u);
}

// A report names its message by TP-MR and recipient: one naming another number with a sent
// copy's TP-MR answers no copy (it is kept at its own time with that number), and the same report
// delivered again was filed twice. Neither is filed on the copy, before and after a restart. A
// report on the copy that differs in a time stamp or its status is filed, also when its own times
// are earlier than the send and it is listed at the send's; one past the reports a copy keeps is
// not.
TEST_F(SmsStepCaseReports, AReportOnAnotherRecipientOrDeliveredAgainFilesNothingOnTheCopy) {
  uint32_t contact = 0;
  Sent({kNumbers[0]}, &contact, sms_time_of_text("2030-01-01 00:00:00"), {5});
  const std::vector<uint8_t> first = Report(kNumbers[0], now_ + 1);
  const std::vector<uint8_t> failed = Report(kNumbers[0], now_ + 1, 5, 0x40);
  const struct {
    const char* what;
    std::vector<uint8_t> pdu;
    bool restart_before;
    size_t filed;
  } kRows[] = {
      {"another recipient", Report(kNumbers[1], now_ + 1), false, 0},
      {"the copy's recipient", first, false, 1},
      {"the same report again", first, false, 1},
      {"the same report after a restart", first, true, 1},
      {"another service centre time", Report(kNumbers[0], now_ + 2), false, 2},
      {"another discharge time", Report(kNumbers[0], now_ + 1, 5, 0, now_ + 9), false, 3},
      {"another status", failed, false, 4},
      {"that one after a restart", failed, true, 4},
      {"one past those a copy keeps", Report(kNumbers[0], now_ + 3), false, 4},
  };
  for (const auto& row : kRows) {
    if (row.restart_before) CheckThroughARestart(row.what);
    HandedOver(row.pdu);
    EXPECT_EQ(ReportsIn(ContactOf(kNumbers[0])).size(), row.filed) << row.what;
    EXPECT_EQ(ReportsListed(storage_), row.filed + 1) << row.what;
    EXPECT_EQ(ReportsIn(ContactOf(kNumbers[1])).size(), 1u) << row.what;
  }
  CheckThroughARestart("reports on one copy delivered again");
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[0])).size(), 4u);
}

// Sends to one number and to it with another in one second: the report on the copy of the
// message to two numbers goes to that message's conversation, live and after a restart, not to
// the first conversation with a message of that time to the number.
TEST_F(SmsStepCaseReports, AReportGoesToItsCopysConversationWhenAnotherSendSharesItsSecond) {
  uint32_t alone = 0, group = 0;
  const uint32_t time = static_cast<uint32_t>(now_);
  Sent({kNumbers[0], kNumbers[1]}, &group, time, {2, 3});
  Sent({kNumbers[0]}, &alone, time, {1});
  HandedOver(Report(kNumbers[0], now_ + 1, 2));
  EXPECT_EQ(ReportsIn(group).size(), 1u);
  EXPECT_EQ(ReportsIn(alone).size(), 0u);
  CheckThroughARestart("a report on the message to two numbers");
  for (kzr_sms_contact* c = sms_get_list_head_by_store_type(storage_)->contact_list; c;
       c = c->next) {
    EXPECT_EQ(ReportsIn(c->contact_id).size(), c->number_cnt == 2 ? 1u : 0u) << c->number[0];
  }
}

// A TP-MR file an older build wrote names copies by time, reference and number: a line is read
// where it names one copy of the store, one line of that key; a key two sends share names none.
// The load writes the file again by slot.
TEST_F(SmsStepCaseReports, AnOlderTPMRFileIsReadWhereItsLinesNameOneCopy) {
  const uint32_t time = static_cast<uint32_t>(now_);
  uint32_t contact = 0;
  Sent({kNumbers[0]}, &contact, time, {});
  Sent({kNumbers[0]}, &contact, time, {});
  const uint32_t alone = Sent({kNumbers[1]}, &contact, time + 60, {});
  // What the load gives back: the one copy its line names.
  kzr_sms_contact_msg* m = sms_get_contact_msg_list(contact);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->msg_id[0], alone);
  kzr_sms_msg_record part = {};
  part.msg_id = alone;
  part.time = m->time;
  strncpy(part.number, kNumbers[1], KZR_SMS_NUMBER_SIZE - 1);
  ASSERT_TRUE(sms_note_sent_mr(m, sms_mr_entry_of(part, 3)));
  const std::string shared = std::to_string(time);
  Write("/usr/oem/sent_mr_nv", shared + " 0 1 " + kNumbers[0] + "\n" + shared + " 0 2 " +
                                   kNumbers[0] + "\n" + std::to_string(m->time) + " 0 3 " +
                                   kNumbers[1] + "\n");
  CheckThroughARestart("an older TP-MR file");
  const std::vector<kzr_sms_mr_entry> kept = sms_read_sent_mrs(E_KZR_SMS_STORAGE_NV);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].part, alone);
  EXPECT_EQ(kept[0].mr, 3);
  HandedOver(Report(kNumbers[1], now_ + 1, 3));
  HandedOver(Report(kNumbers[0], now_ + 1, 1));
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[1])).size(), 1u);
  // Neither copy of the shared key took TP-MR 1: its report is kept at its own time.
  for (const kzr_sms_contact_msg* m = sms_get_contact_msg_list(ContactOf(kNumbers[0])); m;
       m = m->next) {
    if (sms_is_report(*m)) {
      EXPECT_NE(m->time, time) << "a report timed by a copy it names not";
    } else {
      EXPECT_EQ(m->tp_mr_known, 0) << m->msg_id[0];
    }
  }
}

// A send that ends before the store is listed keeps the TP-MRs of the sends before it: the lists
// know none of them yet, the file does.
TEST_F(SmsStepCaseReports, ASendBeforeTheStoreIsListedKeepsTheEarlierTPMRs) {
  uint32_t contact = 0;
  Sent(kNumbers[0], &contact);
  // As after a restart whose load has not run.
  kzr_free_contact_list(2);
  kzr_sms_set_list_inited(0);
  kzr_sms_msg_record part = {};
  part.msg_id = static_cast<uint32_t>(storage_) << 16 | 9;
  part.time = 1000;
  strncpy(part.number, kNumbers[1], KZR_SMS_NUMBER_SIZE - 1);
  sms_keep_sent_mrs({sms_mr_entry_of(part, 7)});
  ASSERT_NE(kzr_sms_get_contact_list_head(), nullptr);
  std::set<std::pair<std::string, uint16_t>> kept;
  for (const kzr_sms_mr_entry& e : sms_read_sent_mrs(storage_)) kept.emplace(e.number, e.mr);
  EXPECT_EQ(kept, (std::set<std::pair<std::string, uint16_t>>{{kNumbers[0], 5}, {kNumbers[1], 7}}));
}

// The reports the report list holds for the configured storage.
size_t ListedReports() {
  kzr_sms_report_root* root = kzr_sms_report_root_ptr.load();
  size_t n = 0;
  for (const kzr_sms_msg_node* r = root ? root->nv.first : nullptr; r; r = r->next) n++;
  return n;
}

// Handed-over PDUs that are not status reports, or do not decode whole, never become reports;
// a well-formed report still does.
TEST_F(SmsStepCaseReports, AHandedOverPduThatIsNoWholeStatusReportAddsNoReport) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> pdus;
  pdus.emplace_back("class 0 without text", Deliver(kNumbers[0], "", 0, true, {}, now_));
  std::vector<uint8_t> header = Deliver(kNumbers[0], "", 0, true, {}, now_);
  header[0] |= 0x40;
  header.back() = 1;
  header.push_back(200);
  pdus.emplace_back("header length 200", header);
  std::vector<uint8_t> cut = Deliver(kNumbers[0], "", 0, true, {}, now_);
  cut.back() = 160;
  cut.insert(cut.end(), {'a', 'b', 'c', 'd', 'e'});
  pdus.emplace_back("UDL 160 with 5 octets", cut);
  for (int stray = 0; stray < 256; stray++) {
    for (const std::vector<uint8_t>& whole :
         {Report(kNumbers[1], now_), Deliver(kNumbers[1], "text", 0, true, {}, now_)}) {
      std::vector<uint8_t> pdu = {static_cast<uint8_t>(stray)};
      pdu.insert(pdu.end(), whole.begin(), whole.end());
      pdus.emplace_back("stray leading octet " + std::to_string(stray), pdu);
    }
  }
  for (const auto& [what, pdu] : pdus) {
    const size_t before = ListedReports();
    HandedOver(pdu);
    EXPECT_EQ(ListedReports(), before) << what;
  }
  EXPECT_EQ(ReportFile(), "");
  for (const char* number : kNumbers) {
    EXPECT_TRUE(ReportsIn(ContactOf(number)).empty()) << number;
  }
  log_ = "handed-over PDUs that are no reports";
  Check();
  uint32_t contact = 0;
  Sent(kNumbers[2], &contact);
  HandedOver(Report(kNumbers[2], now_));
  EXPECT_EQ(ListedReports(), 1u);
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[2])).size(), 1u);
}

// The reports kept are bounded by the storage's slots: past them the oldest go from the list,
// the file and the view, and a restart loads what was shown.
TEST_F(SmsStepCaseReports, ReportsPastTheStorageSlotsDropTheOldest) {
  // Each on a message of its own, which goes once its report is in: the reports outnumber the
  // slots.
  for (int i = 0; i < kNvSize + 2; i++) {
    uint32_t contact = 0;
    const uint32_t id = Sent(kNumbers[i % 3], &contact);
    HandedOver(Report(kNumbers[i % 3], now_ + i));
    ASSERT_EQ(Delete("{\"DelFlag\":2,\"SMSId\":" + std::to_string(id) + "}"), 0);
  }
  EXPECT_EQ(ListedReports(), static_cast<size_t>(kNvSize));
  size_t in_view = 0;
  for (const char* number : kNumbers) in_view += ReportsIn(ContactOf(number)).size();
  EXPECT_EQ(in_view, static_cast<size_t>(kNvSize));
  const std::string live = StoreView();
  CheckThroughARestart("reports past the slots");
  EXPECT_EQ(StoreView(), live);
}

// A well-formed status report whose TP-MR names no message the device sent (none sent at all,
// then one sent with another TP-MR) is kept at its own time in its number's conversation of the
// storage set, also after a restart: nothing tells it from a report on a copy gone since.
TEST_F(SmsStepCaseReports, AReportOnNoSentMessageIsKeptAtItsOwnTime) {
  HandedOver(Report(kNumbers[0], now_));
  uint32_t contact = 0;
  Sent(kNumbers[1], &contact);
  std::vector<uint8_t> other = Report(kNumbers[1], now_ + 1);
  other[1] = 6;
  HandedOver(other);
  EXPECT_EQ(ListedReports(), 2u);
  for (const char* number : {kNumbers[0], kNumbers[1]}) {
    const std::vector<uint32_t> ids = ReportsIn(ContactOf(number));
    ASSERT_EQ(ids.size(), 1u) << number;
    const kzr_sms_contact_msg* r = sms_get_contact_msg_list(ContactOf(number));
    while (r && r->msg_id[0] != ids[0]) r = r->next;
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->time, sms_get_contact_msg_list(contact)->time) << "timed by a copy it names not";
  }
  const std::string live = StoreView();
  CheckThroughARestart("reports on no sent message");
  EXPECT_EQ(StoreView(), live);
}

// The storage set changed between a send and its report: the report was looked for among the
// copies of the storage set only, dropped as on no message sent and never sent again. It is
// filed with its copy, in that storage's conversation, list and file, live and after a restart,
// and the same report again files nothing.
TEST_F(SmsStepCaseReports, AReportWhileTheOtherStorageIsSetIsFiledWithItsCopy) {
  uint32_t contact = 0;
  Sent({kNumbers[0]}, &contact, static_cast<uint32_t>(now_), {2});
  ChangeStorage("between the send and its report");
  const std::vector<uint8_t> report = Report(kNumbers[0], now_ + 1, 2);
  HandedOver(report);
  EXPECT_EQ(ReportsIn(contact).size(), 1u) << "the report left its copy";
  EXPECT_EQ(ReportsListed(E_KZR_SMS_STORAGE_NV), 1u);
  EXPECT_EQ(ReportsListed(E_KZR_SMS_STORAGE_UIM), 0u);
  EXPECT_NE(ReportFile().find(kNumbers[0]), std::string::npos);
  CheckThroughARestart("a report while the other storage is set");
  HandedOver(report);
  ChangeStorage("back");
  HandedOver(report);
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[0])).size(), 1u);
  CheckThroughARestart("the report delivered again in either storage");
  EXPECT_EQ(ReportsIn(ContactOf(kNumbers[0])).size(), 1u);
}

// The TP-MR file could not be written (a nearly full /usr/oem) when a report came: the report was
// filed but not noted on its copy, so a restart moved it to a conversation of its own and the
// same report again was filed a second time. It is filed only with its note: the report that
// cannot be noted is filed nowhere, the same report once the file takes it is filed once, and a
// restart keeps it with its copy.
TEST_F(SmsStepCaseReports, AReportWhoseNoteCannotBeKeptIsFiledNowhere) {
  uint32_t contact = 0;
  Sent({kNumbers[0], kNumbers[1]}, &contact, static_cast<uint32_t>(now_), {3, 4});
  const std::vector<uint8_t> report = Report(kNumbers[0], now_ + 1, 3);
  const std::string before = StoreView();
  const std::string stuck = kzr_root_path("/usr/oem/sent_mr_nv.new");
  std::filesystem::create_directories(stuck);
  HandedOver(report);
  EXPECT_EQ(StoreView(), before) << "a report filed without its note";
  EXPECT_EQ(ReportFile(), "");
  std::filesystem::remove(stuck);
  HandedOver(report);
  HandedOver(report);
  EXPECT_EQ(ReportsIn(contact).size(), 1u);
  CheckThroughARestart("a report once its note was kept");
  HandedOver(report);
  EXPECT_EQ(ReportsIn(GroupConversation()).size(), 1u);
  EXPECT_EQ(Conversations(), 1u) << "the report in a conversation of its own";
}

// A TP-MR file an older build wrote names no report: after the upgrade a report filed on a
// message to two numbers left for a conversation of its number alone. The reports of such a copy
// at its time stay with it and are noted on it when the file is written again by slot, through
// later restarts too.
TEST_F(SmsStepCaseReports, AnOlderTPMRFileKeepsTheReportsFiledWithTheirCopies) {
  const uint32_t time = static_cast<uint32_t>(now_);
  uint32_t contact = 0;
  Sent({kNumbers[0], kNumbers[1]}, &contact, time, {1, 2});
  HandedOver(Report(kNumbers[0], now_ + 1, 1));
  ASSERT_EQ(ReportsIn(contact).size(), 1u);
  const kzr_sms_contact_msg* sent = sms_get_contact_msg_list(contact);
  while (sent && sms_is_report(*sent)) sent = sent->next;
  ASSERT_NE(sent, nullptr);
  const std::string at = std::to_string(sent->time);
  Write("/usr/oem/sent_mr_nv",
        at + " 0 1 " + kNumbers[0] + "\n" + at + " 0 2 " + kNumbers[1] + "\n");
  // The first start knows the reports noted on the copies by id alone.
  for (const char* when : {"an older TP-MR file", "the file written again by slot"}) {
    Restart(when != std::string("an older TP-MR file"));
    RoutesFire();
    log_ = when;
    Check();
    EXPECT_EQ(ReportsIn(GroupConversation()).size(), 1u) << when;
    EXPECT_EQ(Conversations(), 1u) << when << ": the report left its conversation";
  }
  const std::vector<kzr_sms_mr_entry> kept = sms_read_sent_mrs(E_KZR_SMS_STORAGE_NV);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].reports.cnt + kept[1].reports.cnt, 1);
  // A report on the other recipient is noted as any.
  HandedOver(Report(kNumbers[1], now_ + 2, 2));
  EXPECT_EQ(ReportsIn(GroupConversation()).size(), 2u);
  CheckThroughARestart("a second report after the upgrade");
  EXPECT_EQ(ReportsIn(GroupConversation()).size(), 2u);
}

// Message A's TP-MR line outlived its delete: a message to two numbers sent at A's time whose
// first recipient the network refused took A's slot, and a restart gave that copy A's TP-MR, so
// a late report on A was filed in the new message's conversation as its refused recipient's. The
// line goes with A's copy.
TEST_F(SmsStepCaseReports, ADeletedCopysTPMRLineGoesWithIt) {
  const uint32_t time = sms_time_of_text("2025-03-04 05:06:07");
  uint32_t first = 0, second = 0;
  const uint32_t a = Sent({kNumbers[0]}, &first, time, {77});
  HandedOver(Report(kNumbers[0], now_ + 1, 77));
  ASSERT_EQ(ReportsIn(first).size(), 1u);
  ASSERT_EQ(Delete("{\"DelFlag\":1,\"ContactId\":" + std::to_string(first) + "}"), 0);
  const uint32_t b = Sent({kNumbers[0], kNumbers[1]}, &second, time, {0, 9});
  ASSERT_EQ(b, a) << "the new message is not in the deleted one's slot";
  CheckThroughARestart("a deleted copy's slot reused with a refused recipient");
  HandedOver(Report(kNumbers[0], now_ + 2, 77));
  ASSERT_NE(GroupConversation(), 0u);
  EXPECT_TRUE(ReportsIn(GroupConversation()).empty())
      << "a report on the deleted copy filed on the new one";
  CheckThroughARestart("a late report on the deleted copy");
  EXPECT_TRUE(ReportsIn(GroupConversation()).empty());
}

// A conversation reads as shown by its sent message once its unread one is read; it stayed ranked
// by the unread one's older time, behind a draft saved at the same time, while a load ranks it by
// what it shows (seed 3887254239).
TEST_F(SmsStepCase, AConversationRanksByTheMessageItShowsOnceItsUnreadOneIsRead) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  StoredIn(1, Deliver(kNumbers[0], "received", 0, false, {}, now_));
  FakeStep save(
      (std::string(R"({"PhoneNumber":[")") + kNumbers[2] + R"("],"SMSContent":"draft","SMSId":-1})")
          .c_str());
  ASSERT_EQ(kzr_oem_sms_save(&save.data, nullptr), 0);
  const char* to[] = {kNumbers[0]};
  kzr_sms_msg_node* first = nullptr;
  ASSERT_EQ(sms_pre_process_for_sending(to, 1, "sent", 0, &first), 0);
  EXPECT_GT(kzr_add_send_msg_to_contact_list(storage_, first, to, 1, KZR_SMS_NO_MSG_ID), 0);
  kzr_sms_free_msg_node_chain(first);
  FakeStep read(
      ("{\"ContactId\":" + std::to_string(ContactOf(kNumbers[0])) + ",\"Page\":0}").c_str());
  (void)kzr_oem_sms_get_content_list(&read.data, nullptr);  // the answer carries the error
  ASSERT_EQ(read.data.error_code, 0);
  const std::string live = StoreView();
  CheckThroughARestart("a conversation read after a send, beside a draft");
  EXPECT_EQ(StoreView(), live);
}

// Reading the newer of two unread messages of a conversation showed the one read; a load shows the
// older unread one.
TEST_F(SmsStepCase, ReadingANewerMessageShowsTheOlderUnreadOneAsARestartDoes) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  StoredIn(1, Deliver(kNumbers[0], "older", 0, false, {}, now_));
  StoredIn(1, Deliver(kNumbers[0], "newer", 0, false, {}, now_ + 60));
  const uint32_t newer = sms_get_list_head_by_store_type(1)->contact_list->msg_list->msg_id[0];
  FakeStep read(("{\"SMSId\":" + std::to_string(newer) + "}").c_str());
  (void)kzr_oem_sms_get_single_msg_conv(&read.data,
                                        nullptr);  // the answer or the lists are what is checked
  ASSERT_EQ(read.data.error_code, 0);
  const std::string live = StoreView();
  CheckThroughARestart("the newer of two unread messages read");
  EXPECT_EQ(StoreView(), live);
}

// The copies of a message sent to two numbers went to slots 0 and 2, around another sent message:
// the send listed one message to both, a load listed one to each.
TEST_F(SmsStepCase, AMessageSentToTwoNumbersInSlotsApartIsOneMessageAfterARestart) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  const auto send = [this](std::vector<const char*> to, const char* text) {
    kzr_sms_msg_node* first = nullptr;
    ASSERT_EQ(sms_pre_process_for_sending(to.data(), static_cast<int>(to.size()), text, 0, &first),
              0);
    EXPECT_GT(kzr_add_send_msg_to_contact_list(storage_, first, to.data(),
                                               static_cast<int>(to.size()), KZR_SMS_NO_MSG_ID),
              0);
    kzr_sms_free_msg_node_chain(first);
  };
  send({kNumbers[2]}, "first");
  send({kNumbers[2]}, "second");
  // The first, in slot 0.
  FakeStep del(R"({"DelFlag":2,"SMSId":65537})");
  (void)kzr_oem_sms_delete_conv(&del.data, nullptr);  // the lists are what is checked
  ASSERT_EQ(del.data.error_code, 0);
  send({kNumbers[0], kNumbers[1]}, "to two");
  const std::string live = StoreView();
  Restart();
  RoutesFire();
  EXPECT_EQ(StoreView(), live);
}

// A delete the modem refuses for some parts leaves what a load files otherwise: the lists file it
// as the load does, so that a restart shows what the user saw.
class SmsRefusedInPart;
struct RefusedInPartRow {
  const char* name;
  void (*prepare)(SmsRefusedInPart* t);
};

class SmsRefusedInPart : public SmsStepCase, public testing::WithParamInterface<RefusedInPartRow> {
 public:
  // Message A, 2 parts of reference 5, whole; 100 s later B of the same reference, its second
  // part alone. A's delete leaves its first part, which a load joins with B's.
  void LoneParts() {
    for (int i = 1; i <= 2; i++)
      StoredIn(1, Deliver(kNumbers[0], "A" + std::to_string(i), 0, false, {5, 2, i}, now_));
    StoredIn(1, Deliver(kNumbers[0], "B2", 0, false, {5, 2, 2}, now_ + 100));
  }
  // One message sent to two numbers: its delete leaves the first number's copy.
  void TwoNumbers() {
    const char* to[] = {kNumbers[0], kNumbers[1]};
    kzr_sms_msg_node* first = nullptr;
    ASSERT_EQ(sms_pre_process_for_sending(to, 2, "to two", 0, &first), 0);
    EXPECT_GT(kzr_add_send_msg_to_contact_list(storage_, first, to, 2, KZR_SMS_NO_MSG_ID), 0);
    kzr_sms_free_msg_node_chain(first);
  }
};

TEST_P(SmsRefusedInPart, TheListsShowWhatARestartShows) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  GetParam().prepare(this);
  // The oldest message of the first conversation: A, or the message sent.
  const kzr_sms_contact_msg* m = sms_get_list_head_by_store_type(1)->base_time_list;
  while (m->base_time_next) m = m->base_time_next;
  Sim(R"({"cmd":"fail","service":"wms","msg_id":)" + std::to_string(QMI_WMS_DELETE_REQ_V01) + "}");
  FakeStep del(("{\"DelFlag\":2,\"SMSId\":" + std::to_string(m->msg_id[0]) + "}").c_str());
  (void)kzr_oem_sms_delete_conv(&del.data, nullptr);  // refused: the lists are what is checked
  EXPECT_NE(del.data.error_code, 0);
  const std::string live = StoreView();
  Restart();
  RoutesFire();
  EXPECT_EQ(StoreView(), live);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SmsRefusedInPart,
    testing::Values(RefusedInPartRow{"ALonePartJoinsAnotherMessagesLonePart",
                                     [](SmsRefusedInPart* t) { t->LoneParts(); }},
                    RefusedInPartRow{"AMessageSentToTwoNumbersKeepsOne",
                                     [](SmsRefusedInPart* t) { t->TwoNumbers(); }}),
    [](const testing::TestParamInfo<RefusedInPartRow>& info) { return info.param.name; });

// Each conversation's messages by their ids, in the order they are listed.
std::string MessageOrder() {
  std::string out;
  for (int h = 0; h < 2; h++) {
    const kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(h);
    for (const kzr_sms_contact* c = half ? half->contact_list : nullptr; c; c = c->next) {
      out += std::string(c->number[0]) + ":";
      for (const kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
        out += " " + std::to_string(m->msg_id[0]);
      }
      out += "\n";
    }
  }
  return out;
}

// A message sent or saved without a time is listed with the time its stored copy reads back as,
// so that a load lists it where it stood among the received ones.
TEST_F(SmsStepCase, SentAndSavedWithoutATimeStandWhereTheyStoodAfterARestart) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  StoredIn(1, Deliver(kNumbers[0], "received", 0, false, {}, now_));
  Send();
  Save();
  Send();
  log_ = "two sends and a save without a time";
  Check();
  const std::string before = MessageOrder();
  Restart();
  log_ = "after a restart";
  Check();
  EXPECT_EQ(MessageOrder(), before);
}

// A time that cannot be read, of a send or a draft, is the device's local time: a send with a
// text that reads as no date, and a draft saved without a time or with such a text, were listed
// in 2076. A date a stored copy carries stays.
TEST_F(SmsStepCase, AnUnreadableTimeIsTheDevicesLocalTimeForSendsAndDrafts) {
  Begin(1, E_KZR_SMS_STORAGE_NV);
  const uint32_t from = DeviceTime();
  const char* const kUnreadable[] = {
      nullptr, "", "no date", "2024-13-01 10:00:00", "1970-01-01 00:00:00", "2150-01-01 00:00:00"};
  for (const char* text : kUnreadable) {
    const uint32_t time = sms_time_of_text(text);
    EXPECT_GE(time, from) << (text ? text : "none");
    EXPECT_LE(time, DeviceTime()) << (text ? text : "none");
  }
  char given[] = "2024-05-06 10:11";
  EXPECT_EQ(sms_time_of_text("2024-05-06 10:11"), kzr_date_text_to_secs(given));
  const struct {
    const char* number;
    const char* time;  // the request's SMSTime member, or none
  } kDrafts[] = {{kNumbers[0], nullptr}, {kNumbers[1], "no date"}};
  for (const auto& d : kDrafts) {
    const std::string time = d.time ? std::string(R"(,"SMSTime":")") + d.time + "\"" : "";
    FakeStep save((std::string(R"({"PhoneNumber":[")") + d.number +
                   R"("],"SMSContent":"draft to )" + d.number + R"(","SMSId":-1)" + time + "}")
                      .c_str());
    ASSERT_EQ(kzr_oem_sms_save(&save.data, nullptr), 0);
    ASSERT_EQ(save.data.error_code, 0);
    const kzr_sms_contact_msg* draft = sms_get_contact_msg_list(ContactOf(d.number));
    ASSERT_NE(draft, nullptr) << d.number;
    EXPECT_GE(draft->time, from) << (d.time ? d.time : "no time");
    EXPECT_LE(draft->time, DeviceTime()) << (d.time ? d.time : "no time");
  }
  CheckThroughARestart("drafts saved without a readable time");
}

}  // namespace
