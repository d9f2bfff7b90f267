// Delivery-report lists: numbering, adding, time-stamping, removing, freeing and the report file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "sms_store_doubles.h"

namespace {

class SmsStoreReport : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store();
    g_test_report_enabled = 1;
    root = static_cast<kzr_sms_report_root*>(calloc(1, sizeof(kzr_sms_report_root)));
    kzr_sms_report_root_ptr = root;
    path = ::testing::TempDir() + "report_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    remove(path.c_str());
  }
  void TearDown() override {
    reset_store();
    remove(path.c_str());
  }

  // A final report through the SMS service's steps: id, msg id, time, list.
  kzr_sms_msg_record report(const char* number, int32_t report_type, uint32_t time = 100,
                            uint32_t tp_mr = 0) {
    kzr_sms_msg_record r{};
    r.tag_type = E_KZR_SMS_TAG_REPORT;
    r.store_index = 65535;
    r.storage_type = static_cast<uint8_t>(g_test_store_cfg.storage_type);
    r.sms_report = 1;
    r.report_type = report_type;
    r.time = time;
    r.tp_mr = tp_mr;
    strncpy(r.number, number, KZR_SMS_NUMBER_SIZE - 1);
    id_rc = kzr_oem_modify_report_id(r.storage_type, &r, root);
    r.msg_id = get_the_value_of_sms_id(&r);
    // These lists hold no sent message: the time stays the report's own.
    EXPECT_EQ(1, kzr_oem_get_timstamp_by_tp_mr(&r));
    r.tag_type = E_KZR_SMS_TAG_READ;
    return r;
  }

  // A report goes to the list of the storage it carries (its copy's, or the one set).
  int add(kzr_sms_msg_record& r) {
    return kzr_oem_add_report_to_report_list(r.storage_type, &r, root);
  }

  int id_rc = 0;  // what giving the last report() its id returned

  std::vector<std::string> numbers(const kzr_sms_report_list& list) {
    std::vector<std::string> out;
    for (const kzr_sms_msg_node* n = list.first; n != nullptr; n = n->next) {
      out.push_back(n->node.number);
    }
    return out;
  }

  std::string file_text() {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  kzr_sms_report_root* root = nullptr;
  std::string path;
};

}  // namespace

TEST_F(SmsStoreReport, FirstReportOfAnEmptyList) {
  kzr_sms_msg_record r = report("+4411111111", 1);
  EXPECT_EQ(1, r.report_id);
  EXPECT_EQ(131074u, r.msg_id);
  ASSERT_EQ(0, add(r));
  ASSERT_NE(nullptr, root->uim.first);
  EXPECT_EQ(nullptr, root->nv.first);
  // Listed read, as the report file records it: a rewrite of the file writes it so again.
  const kzr_sms_msg_record& kept = root->uim.first->node;
  EXPECT_EQ(0u, kept.tag_type);
  EXPECT_STREQ("Delivered", kept.content);
  EXPECT_EQ(131074u, kept.msg_id);
  EXPECT_EQ(1, root->uim.total_msg_cnt);
  EXPECT_EQ(0, root->uim.unread_msg_cnt);
}

TEST_F(SmsStoreReport, ReportTextsAndPendingReports) {
  kzr_sms_msg_record failed = report("+1", 3);
  ASSERT_EQ(0, add(failed));
  EXPECT_STREQ("Unable to deliver", root->uim.first->node.content);
  kzr_sms_msg_record pending = report("+2", 2);
  EXPECT_EQ(-1, add(pending));
  EXPECT_EQ(1, root->uim.total_msg_cnt);
  ASSERT_EQ(0, kzr_update_report_file(path.c_str(), &root->uim));
  EXPECT_EQ(std::string::npos, file_text().find("number:+2"));
}

TEST_F(SmsStoreReport, TheReportsStorageChoosesTheList) {
  g_test_store_cfg.storage_type = 1;
  kzr_sms_msg_record r = report("+1", 1);
  ASSERT_EQ(0, add(r));
  EXPECT_NE(nullptr, root->nv.first);
  EXPECT_EQ(nullptr, root->uim.first);
  kzr_sms_report_root_ptr = nullptr;
  StoreLog log;
  EXPECT_EQ(-1, kzr_oem_modify_report_id(0, &r, nullptr));
  EXPECT_EQ(-1, kzr_oem_add_report_to_report_list(0, &r, nullptr));
  EXPECT_EQ(2, log.count("contact_list_head is NULL!"));
  kzr_sms_report_root_ptr = root;
}

TEST_F(SmsStoreReport, ReportIdsWrapToOneAndSkipHeldIds) {
  const struct {
    const char* what;
    std::vector<uint8_t> held;  // ids in the list, last one last
    int next;
  } rows[] = {
      {"after 255 comes 1", {255}, 1},
      {"after 3 comes 4", {1, 2, 3}, 4},
      {"a held id is skipped", {4, 3}, 5},
      {"held ids across the wrap", {1, 2, 255}, 3},
  };
  for (const auto& row : rows) {
    kzr_free_report_list(2, root);
    for (uint8_t id : row.held) {
      kzr_sms_msg_node* n = make_test_node({.id = id});
      n->node.report_id = id;
      ASSERT_EQ(0, kzr_insert_node_to_list_head(n, &root->uim));
    }
    kzr_sms_msg_record r{};
    EXPECT_EQ(0, kzr_oem_modify_report_id(0, &r, root)) << row.what;
    EXPECT_EQ(row.next, r.report_id) << row.what;
  }
}

TEST_F(SmsStoreReport, AllIdsHeldMeansNotKept) {
  for (int id = 1; id <= 255; id++) {
    kzr_sms_msg_node* n = make_test_node({.id = static_cast<uint32_t>(id)});
    n->node.report_id = static_cast<uint8_t>(id);
    ASSERT_EQ(0, kzr_insert_node_to_list_head(n, &root->uim));
  }
  StoreLog log;
  kzr_sms_msg_record r = report("+1", 1);
  EXPECT_EQ(-1, id_rc);
  EXPECT_EQ(0, r.report_id);
  EXPECT_EQ(1, log.count("report ids are held, report not kept"));
  EXPECT_EQ(-1, add(r));
  EXPECT_EQ(255, root->uim.total_msg_cnt);
}

TEST_F(SmsStoreReport, TimesFromTheSentMessage) {
  kzr_sms_contact_list_info* half = sms_get_default_list_head();
  kzr_sms_contact* c = add_test_contact(half, 1, "+1");
  // Latest first: each recipient's TP-MR, as the send recorded it, and the reports filed on its
  // copy, by their own time stamps and status (the first was earlier than its send).
  const kzr_sms_copy_report kFull[] = {
      {81, 650, 650, 0}, {82, 660, 660, 0}, {83, 670, 670, 0}, {84, 680, 680, 0}};
  struct To {
    const char* number;
    uint16_t mr;
    std::vector<kzr_sms_copy_report> filed = {};
  };
  const struct {
    uint32_t tag, time;
    std::vector<To> sent_to;
  } messages[] = {
      {E_KZR_SMS_TAG_READ, 900, {{"+1", 0}}},
      {E_KZR_SMS_TAG_SENT, 800, {{"+6", 8, {{77, 850, 850, 0}}}}},
      {E_KZR_SMS_TAG_SENT, 600, {{"+7", 3, {std::begin(kFull), std::end(kFull)}}}},
      {E_KZR_SMS_TAG_SENT, 500, {{"+1", 9, {{78, 400, 400, 0}}}}},
      {E_KZR_SMS_TAG_SENT, 300, {{"+2", 4}, {"+3", 5}, {"+4", 6}, {"+33612345678", 7}}},
      {E_KZR_SMS_TAG_SENT, 100, {{"+1", 9}, {"+5", 4}}},
  };
  uint32_t id = 1;
  for (const auto& m : messages) {
    kzr_sms_contact_msg* added =
        add_test_msg(half, c, m.tag, {id++}, static_cast<uint8_t>(m.sent_to.size()));
    added->time = m.time;
    for (size_t i = 0; i < m.sent_to.size(); i++) {
      strncpy(added->number[i], m.sent_to[i].number, KZR_SMS_NUMBER_SIZE - 1);
      if (m.tag == E_KZR_SMS_TAG_SENT) {
        kzr_sms_mr_entry e = {id, m.time, 0, m.sent_to[i].mr, {}, {}};
        strncpy(e.number, m.sent_to[i].number, KZR_SMS_NUMBER_SIZE - 1);
        for (const kzr_sms_copy_report& f : m.sent_to[i].filed)
          e.reports.filed[e.reports.cnt++] = f;
        ASSERT_TRUE(sms_note_sent_mr(added, e));
      }
    }
  }
  // A report's own time stamps: its service centre time, and its discharge time (0: the same).
  const struct {
    const char* what;
    uint32_t tp_mr;
    const char* to;
    uint32_t time;
    uint32_t discharge;
    uint8_t status;
    uint32_t expect_time;
    uint32_t expect_report_time;
    int expect_rc;
  } rows[] = {
      {"later report", 9, "+1", 700, 0, 0, 500, 700, 0},
      {"the report filed before the send, again", 9, "+1", 400, 0, 0, 400, 0, 2},
      {"another report before the send", 9, "+1", 450, 0, 0, 500, 500, 0},
      {"second recipient of three", 5, "+3", 800, 0, 0, 300, 800, 0},
      {"the recipient in its national form", 7, "0612345678", 800, 0, 0, 300, 800, 0},
      {"another recipient with a copy's TP-MR", 6, "+9", 800, 0, 0, 800, 0, 1},
      {"an older send's own recipient, the latest's other not", 4, "+5", 800, 0, 0, 100, 800, 0},
      {"the report filed on a copy, again", 8, "+6", 850, 0, 0, 850, 0, 2},
      {"another discharge time on that copy", 8, "+6", 850, 851, 0, 800, 850, 0},
      {"another status on that copy", 8, "+6", 850, 0, 0x40, 800, 850, 0},
      {"a copy holding all the reports it keeps", 3, "+7", 690, 0, 0, 690, 0, 3},
      {"one of those again", 3, "+7", 660, 0, 0, 660, 0, 2},
      {"no sent message with that TP-MR", 7, "+1", 650, 0, 0, 650, 0, 1},
      {"no TP-MR recorded is no TP-MR 0", 0, "+1", 950, 0, 0, 950, 0, 1},
  };
  for (const auto& r : rows) {
    kzr_sms_msg_record rec{};
    rec.tp_mr = r.tp_mr;
    rec.time = r.time;
    rec.discharge_time = r.discharge != 0 ? r.discharge : r.time;
    rec.tp_status = r.status;
    strncpy(rec.number, r.to, KZR_SMS_NUMBER_SIZE - 1);
    EXPECT_EQ(r.expect_rc, kzr_oem_get_timstamp_by_tp_mr(&rec)) << r.what;
    EXPECT_EQ(r.expect_time, rec.time) << r.what;
    EXPECT_EQ(r.expect_report_time, rec.report_time) << r.what;
  }
}

TEST_F(SmsStoreReport, RemovingByNumberAndById) {
  for (const char* number : {"+1", "+2", "+1", "+3", "+1"}) {
    kzr_sms_msg_record r = report(number, 1);
    ASSERT_EQ(0, add(r));
  }
  EXPECT_EQ(0, kzr_sms_delete_report_nodes_by_number("+1", &root->uim));
  EXPECT_EQ((std::vector<std::string>{"+2", "+3"}), numbers(root->uim));
  EXPECT_EQ(5, root->uim.total_msg_cnt);
  EXPECT_EQ(0, kzr_sms_delete_report_nodes_by_number("+9", &root->uim));
  const uint32_t last_id = root->uim.first->next->node.msg_id;
  EXPECT_EQ(0, kzr_dele_msg_on_report_list(last_id));
  EXPECT_EQ((std::vector<std::string>{"+2"}), numbers(root->uim));
  EXPECT_EQ(0, kzr_dele_msg_on_report_list(12345));
  g_test_store_cfg.storage_type = 2;
  EXPECT_EQ(0, kzr_dele_msg_on_report_list(root->uim.first->node.msg_id));
  EXPECT_EQ(1u, numbers(root->uim).size());
  g_test_store_cfg.storage_type = 0;
  EXPECT_EQ(0, kzr_delete_report_node_by_msg_id(&root->uim, root->uim.first->node.msg_id));
  EXPECT_EQ(1, kzr_sms_delete_report_nodes_by_number("+2", &root->uim));
  EXPECT_EQ(5, root->uim.total_msg_cnt);
}

// A rewrite from the list writes each report as it was filed (a new one with read_or_not 0, as
// the receive path writes it), so rewriting changes no report already in the file.
TEST_F(SmsStoreReport, ReportFileRecords) {
  kzr_sms_msg_record a = report("+4411111111", 1, 700);
  ASSERT_EQ(0, add(a));
  kzr_sms_msg_record b = report("+4422222222", 3, 800);
  ASSERT_EQ(0, add(b));
  ASSERT_EQ(0, kzr_update_report_file(path.c_str(), &root->uim));
  EXPECT_EQ(
      "{\nreport_id:1\nreport_type:1\nnumber:+4411111111\ntimestamp:700\nreport_time:0\n"
      "read_or_not:0\ncontent:Delivered\nmsg_id:131074\n}\n"
      "{\nreport_id:2\nreport_type:3\nnumber:+4422222222\ntimestamp:800\nreport_time:0\n"
      "read_or_not:0\ncontent:Unable to deliver\nmsg_id:131075\n}\n",
      file_text());
}

TEST_F(SmsStoreReport, RewritingAnEmptyListLeavesNoFile) {
  EXPECT_EQ(0, kzr_update_report_file(path.c_str(), &root->uim));
  EXPECT_FALSE(std::ifstream(path).good());
  StoreLog log;
  EXPECT_EQ(-1, kzr_update_report_file(path.c_str(), nullptr));
  EXPECT_EQ(1, log.count("list head"));
  kzr_sms_msg_record r = report("+1", 1);
  add(r);
  const std::string missing_dir = ::testing::TempDir() + "no_such_dir/report";
  EXPECT_EQ(-1, kzr_update_report_file(missing_dir.c_str(), &root->uim));
}

TEST_F(SmsStoreReport, FreeingBothListsClearsCounters) {
  for (int storage : {0, 1}) {
    g_test_store_cfg.storage_type = storage;
    kzr_sms_msg_record r = report("+1", 1);
    add(r);
  }
  StoreLog log;
  kzr_free_report_list(2, root);
  for (const kzr_sms_report_list* l : {&root->uim, &root->nv}) {
    EXPECT_EQ(nullptr, l->first);
    EXPECT_EQ(0, l->total_msg_cnt);
    EXPECT_EQ(0, l->unread_msg_cnt);
  }
  EXPECT_EQ(1, log.count("delete uim && nv sms list "));
  kzr_free_report_list(7, root);
  kzr_free_report_list(0, nullptr);
  EXPECT_EQ(1, log.count("report list head is NULL!"));
}

TEST_F(SmsStoreReport, ReadBackNodesAreCounted) {
  kzr_sms_msg_node* unread = make_test_node({.tag = 1, .id = 131074});
  kzr_sms_msg_node* read = make_test_node({.tag = 0, .id = 131075});
  ASSERT_EQ(0, kzr_insert_node_to_list_head(unread, &root->nv));
  ASSERT_EQ(0, kzr_insert_node_to_list_head(read, &root->nv));
  EXPECT_EQ(2, root->nv.total_msg_cnt);
  EXPECT_EQ(1, root->nv.unread_msg_cnt);
  EXPECT_EQ(read, kzr_find_last_node(&root->nv));
  StoreLog log;
  EXPECT_EQ(nullptr, kzr_find_last_node(&root->uim));
  EXPECT_EQ(1, log.count("first node is null"));
}
