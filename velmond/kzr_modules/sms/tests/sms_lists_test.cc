// Delivery-report files and acts, the folder list and its paging, deleting messages: the handlers
// called as the dispatcher calls them, against the modem simulator and real report files.
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_root.h"
#include "sms_module_fixture.h"

namespace {

// Fixture for the handler tests below. It starts each test with the seeded message store already
// loaded, and its static helpers file further messages and read members out of a handler's JSON
// answer.
class SmsLists : public SmsModule {
 protected:
  // The base set-up runs first, then the ready flag is set, and only then is the store loaded. The
  // last call throws away the modem requests that loading caused, so a later check of the requests
  // sees only what the handler under test sent.
  void SetUp() override {
    SmsModule::SetUp();
    g_sms_data.user_data.usim_ready = 1;
    kzr_sms_get_contact_list_head();  // loads the seeded store
    Requests();
  }
  // A received message (tag 0) from `number` at `time` with `text`, filed in the device half.
  static void Received(const char* number, uint32_t time, const std::string& text,
                       uint32_t tag = E_KZR_SMS_TAG_READ) {
    // Each ASSERT here ends only this helper, not the test that called it. The text is copied
    // without a length check, so it has to be shorter than the record's content field.
    kzr_sms_msg_node* n = nullptr;
    ASSERT_EQ(kzr_sms_alloc_msg_node(&n), 0);
    n->node.tag_type = tag;
    n->node.storage_type = 1;
    // Gives an index from 200 to 249. Messages filed in one test need times that differ modulo 50,
    // or they would share an index: times 100 to 121 give 200 to 221.
    n->node.store_index = static_cast<uint16_t>(200 + (time % 50));
    n->node.time = time;
    std::snprintf(n->node.number, sizeof n->node.number, "%s", number);
    std::memcpy(n->node.content, text.data(), text.size());
    n->node.content_len = static_cast<uint16_t>(text.size());
    // The id is worked out from the record itself, so it comes after the storage type and index
    // are filled in.
    n->node.msg_id = get_the_value_of_sms_id(&n->node);
    EXPECT_EQ(kzr_add_single_msg_to_contact_list(1, n), 0);
    // The node still belongs to this helper after it was handed to the contact list, so it is
    // freed here.
    kzr_sms_free_msg_node_chain(n);
  }
  static json_object* Answer(FakeStep& s) { return s.data.resp_object; }
  // Gives the member as text, so a JSON number 3 compares equal to "3". An absent answer or key
  // gives "<missing>", which no expected value can be confused with.
  static std::string Member(FakeStep& s, const char* key) {
    json_object* v = nullptr;
    if (!s.data.resp_object || !json_object_object_get_ex(s.data.resp_object, key, &v)) {
      return "<missing>";
    }
    return json_object_get_string(v);
  }
  // Returns a borrowed pointer that lives only as long as the step's answer, and null when the key
  // is absent. Callers check for null where an error answer may carry no list.
  static json_object* Entries(FakeStep& s, const char* key) {
    json_object* v = nullptr;
    if (s.data.resp_object) json_object_object_get_ex(s.data.resp_object, key, &v);
    return v;
  }
};

// One report record as the writer writes it.
std::string Record(int id, const char* number, int type = 1, int read = 1) {
  // Everything but the number, type and read flag follows from the id: id 1 gives timestamp 1001,
  // report time 2001 and msg_id 131074, and id 25 gives msg_id 131098. The tests below compare
  // against these values.
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "{\nreport_id:%d\nreport_type:%d\nnumber:%s\ntimestamp:%d\nreport_time:%d\n"
                "read_or_not:%d\ncontent:%s\nmsg_id:%u\n}\n",
                id, type, number, 1000 + id, 2000 + id, read,
                type == 1 ? "Delivered" : "Unable to deliver", 131073u + id);
  return buf;
}

// What one run of the reader gave: its return code, and copies of the records that outlive the
// list they came from.
struct Loaded {
  int rc;
  std::vector<kzr_sms_msg_record> records;
};

// Runs the report reader over a string as if it were a file.
Loaded Read(const std::string& text) {
  FILE* fp = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  // fmemopen may refuse a size of zero, so the empty case reads from an empty temporary file
  // instead.
  if (text.empty()) fp = tmpfile();
  kzr_sms_report_list list = {};
  Loaded out;
  out.rc = kzr_init_report_list(fp, &list);
  fclose(fp);
  // The records are copied out by value before the list is freed below.
  for (kzr_sms_msg_node* n = list.first; n; n = n->next) out.records.push_back(n->node);
  kzr_free_report_list_by_storagetype(&list);
  return out;
}

// The reader works line by line and takes what follows the last colon, so a line break or colon
// inside a number or content would shift or cut the fields. The writer drops those characters and
// keeps the braces: "+336\n}:{1" is written as "+336}{1".
TEST(SmsReportFile, WriterWritesTenLinesAndKeepsNetworkTextInItsField) {
  kzr_sms_msg_record r = {};
  r.report_id = 7;
  r.report_type = 3;
  std::strcpy(r.number, "+336\n}:{1");
  r.time = 1234;
  r.report_time = 1300;
  r.tag_type = 1;
  std::strcpy(r.content, "Unable\r\nto:deliver");
  r.msg_id = 131080;
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  EXPECT_EQ(kzr_wirte_node_to_reportfile(&r, mem), 0);
  // open_memstream guarantees the buffer and length only after a flush or close, so the stream is
  // closed before they are read. The buffer is then the test's to free.
  fclose(mem);
  EXPECT_EQ(std::string(buf, len),
            "{\nreport_id:7\nreport_type:3\nnumber:+336}{1\ntimestamp:1234\nreport_time:1300\n"
            "read_or_not:1\ncontent:Unabletodeliver\nmsg_id:131080\n}\n");
  free(buf);
}

TEST(SmsReportFile, ReaderTakesFieldsByPositionAndDropsBadRecords) {
  const std::string good = Record(1, "+33611111111");
  // The content line is 8 characters of key and colon plus 1014 of text, 1022 before its line
  // feed. Every other line is well formed, so only the length can cost this record its place.
  const std::string long_line =
      "{\nreport_id:2\nreport_type:1\nnumber:+1\ntimestamp:1\n"
      "report_time:1\nread_or_not:0\ncontent:" +
      std::string(1014, 'x') + "\nmsg_id:131075\n}\n";
  // Most bad records are followed by a good one, which shows that the reader finds its place
  // again. An empty file alone gives 1; a file with just a blank line gives 0 and no records. In
  // the cut-off case the 40 characters end inside the number line, so the second record never
  // reaches its closing brace.
  const struct {
    const char* what;
    std::string text;
    int rc;
    size_t count;
  } cases[] = {
      {"empty file", "", 1, 0},
      {"a blank line", "\n", 0, 0},
      {"one record", good, 0, 1},
      {"value after the last colon",
       "{\nreport_id:a:5\nreport_type:x:1\nnumber:n:+1\ntimestamp:9\nreport_time:9\n"
       "read_or_not:0\ncontent:De:livered\nmsg_id:131078\n}\n",
       0, 1},
      {"fields by position",
       "{\nreport_type:3\nreport_id:4\nnumber:+2\ntimestamp:9\n"
       "report_time:9\nread_or_not:0\ncontent:c\nmsg_id:131077\n}\n",
       0, 1},
      {"cut off at the end", good + good.substr(0, 40), 0, 1},
      {"a line without a colon",
       "{\nreport_id:2\nreport_type:1\nnumber\ntimestamp:1\n"
       "report_time:1\nread_or_not:0\ncontent:c\nmsg_id:1\n}\n" +
           good,
       0, 1},
      {"a 1022-character line", long_line + good, 0, 1},
      {"a number over 20 characters", Record(3, "+123456789012345678901") + good, 0, 1},
      {"lines between records are skipped", "junk\n" + good + "\nmore\n" + good, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l = Read(c.text);
    EXPECT_EQ(l.rc, c.rc);
    EXPECT_EQ(l.records.size(), c.count);
  }
  // With the counts settled, the values are checked field by field. The read_or_not line ends up
  // in tag_type, and sms_report is 1 although no line of the file carries it.
  Loaded l = Read(good);
  ASSERT_EQ(l.records.size(), 1u);
  EXPECT_EQ(l.records[0].report_id, 1);
  EXPECT_EQ(l.records[0].report_type, 1);
  EXPECT_STREQ(l.records[0].number, "+33611111111");
  EXPECT_EQ(l.records[0].time, 1001u);
  EXPECT_EQ(l.records[0].report_time, 2001u);
  EXPECT_EQ(l.records[0].tag_type, 1u);
  EXPECT_STREQ(l.records[0].content, "Delivered");
  EXPECT_EQ(l.records[0].msg_id, 131074u);
  EXPECT_EQ(l.records[0].sms_report, 1);
  // Rows 3 and 4 of the table are picked by index, so a new row has to go after them. Here "a:5"
  // gives 5 and "De:livered" gives "livered".
  l = Read(cases[3].text);
  EXPECT_EQ(l.records[0].report_id, 5);
  EXPECT_STREQ(l.records[0].content, "livered");
  l = Read(cases[4].text);
  EXPECT_EQ(l.records[0].report_id, 3);  // the second line is the id's, whatever its key
  EXPECT_EQ(l.records[0].report_type, 4);
}

TEST(SmsListHelpers, PagesCountsAndCharacters) {
  // With ten entries a page, page 3 of 25 starts at (3 - 1) * 10 = 20 and ends at 24, the last
  // entry, not at 29. Page 0 means the whole range, 0 to 24. A page past the end, a negative page
  // or an empty total fails.
  const struct {
    int total, page, rc, begin, end;
  } windows[] = {{25, 3, 0, 20, 24}, {25, 4, -1, -7, -7}, {0, 0, -1, -7, -7},
                 {25, 0, 0, 0, 24},  {25, 1, 0, 0, 9},    {25, -1, -1, -7, -7}};
  for (const auto& w : windows) {
    // The value -7 is one the function would not produce, so finding it afterwards shows that a
    // failed call leaves both outputs alone.
    int begin = -7, end = -7;
    EXPECT_EQ(get_page_begin_and_end(w.total, 10, w.page, &begin, &end), w.rc) << w.page;
    EXPECT_EQ(begin, w.begin);
    EXPECT_EQ(end, w.end);
  }
  // A part-filled page counts as a page, so 21 entries need 3. Zero and negative totals give no
  // pages.
  EXPECT_EQ(kzr_sms_page_count(21, 10), 3);
  EXPECT_EQ(kzr_sms_page_count(20, 10), 2);
  EXPECT_EQ(kzr_sms_page_count(0, 10), 0);
  EXPECT_EQ(kzr_sms_page_count(-5, 10), 0);
  // For these bytes the result is the number of leading one bits. An ASCII byte therefore gives 0,
  // not 1, a lone continuation byte gives 1, and 0xFF gives 8, so callers cannot use the result as
  // a byte count unchecked.
  const std::pair<uint8_t, int> lens[] = {{0x41, 0}, {0x80, 1}, {0xC3, 2},
                                          {0xE2, 3}, {0xF0, 4}, {0xFF, 8}};
  for (auto [b, n] : lens) EXPECT_EQ(kzr_sms_utf8_char_len(b), n) << int(b);
  // A bad first byte at the end of a text copies only what is there.
  char dst[16] = {};
  EXPECT_EQ(kzr_sms_utf8_copy(dst, "ab\xFF", 12), 3);
  EXPECT_STREQ(dst, "ab\xFF");
  char euro[8] = {};
  // The limit is 3 bytes: "a" takes one and the euro sign needs three more, so the copy stops
  // after 1 byte and does not split the character.
  EXPECT_EQ(kzr_sms_utf8_copy(euro, "a\xE2\x82\xAC", 3), 1);  // the euro sign does not fit
  char buf[32] = {};
  // Times count seconds from 1980-01-06, so the sent message of time 500 in the next test reads
  // 00:08:20.
  kzr_sms_time_text(0, buf, 0);
  EXPECT_STREQ(buf, "1980-01-06 00:00:00");
}

TEST_F(SmsLists, FolderListPagesEntriesPerNumber) {
  g_sms_data.cfg_data.display_mode = 0;
  for (uint32_t i = 0; i < 22; i++)
    Received(("+3361000" + std::to_string(100 + i)).c_str(), 100 + i, "text " + std::to_string(i));
  // One sent message to three numbers counts three entries.
  const char* numbers[] = {"+33611111111", "+33622222222", "+33633333333"};
  kzr_sms_msg_node* sent = nullptr;
  ASSERT_EQ(kzr_sms_alloc_msg_node(&sent), 0);
  sent->node.tag_type = E_KZR_SMS_TAG_SENT;
  sent->node.content[0] = 'A';
  sent->node.content_len = 1;
  sent->node.time = 500;
  // 65536 + 77 = 65613, the sms_id expected in the listing below.
  sent->node.msg_id = (1u << 16) | 77;
  int64_t contact = kzr_add_send_msg_to_contact_list(1, sent, numbers, 3, KZR_SMS_NO_MSG_ID);
  ASSERT_GT(contact, 0);
  // Copied by value because the node is freed before the copy is used. The copy gets one of the
  // three numbers and serves to mark that part as sent.
  kzr_sms_msg_record sent_part = sent->node;
  strncpy(sent_part.number, numbers[0], KZR_SMS_NUMBER_SIZE - 1);
  kzr_sms_free_msg_node_chain(sent);
  ASSERT_EQ(sms_set_contact_msg_sent(static_cast<uint32_t>(contact), (1u << 16) | 77,
                                     {sms_mr_entry_of(sent_part, 9)}),
            0);

  FakeStep send(R"({"key":"send","pageNum":1})");
  // The handlers return 0 even when they turn a request down; the outcome is in error_code, so
  // both are checked throughout.
  EXPECT_EQ(kzr_oem_sms_get_list(&send.data, nullptr), 0);
  EXPECT_EQ(send.data.error_code, 0);
  json_object* list = Entries(send, "SMSList");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(json_object_array_length(list), 3u);
  EXPECT_EQ(Member(send, "sms_count"), "3");
  std::string first =
      json_object_to_json_string_ext(json_object_array_get_idx(list, 0), JSON_C_TO_STRING_PLAIN);
  EXPECT_EQ(first, R"({"sms_id":65613,"sms_tag":2,"sms_time":"1980-01-06 00:08:20",)"
                   R"("sms_timezone":0,"sms_number":"+33611111111","sms_content":"A"})");

  // The two seeded messages and the 22 received ones: 24 in the inbox.
  const struct {
    int page;
    int32_t error;
    size_t entries;
  } pages[] = {{1, 0, 10}, {3, 0, 4}, {4, 60301, 0}, {0, 0, 0}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.page);
    std::string request = R"({"key":"inbox","pageNum":)" + std::to_string(p.page) + "}";
    FakeStep s(request.c_str());
    EXPECT_EQ(kzr_oem_sms_get_list(&s.data, nullptr), 0);
    EXPECT_EQ(s.data.error_code, p.error);
    json_object* l = Entries(s, "SMSList");
    EXPECT_EQ(l ? json_object_array_length(l) : 0u, p.entries);
    if (!p.error) {
      EXPECT_EQ(Member(s, "sms_count"), "24");
    }
  }
  FakeStep info(R"({"key":"inbox"})");
  EXPECT_EQ(kzr_oem_sms_get_page_info(&info.data, nullptr), 0);
  EXPECT_EQ(Member(info, "TotalPageCount"), "3");
  // Despite its key, this member carries the number of messages, not a page number; the page count
  // is in TotalPageCount.
  EXPECT_EQ(Member(info, "Page"), "24");
  FakeStep sim(R"({"key":"inbox","pageNum":1,"location":0})");
  EXPECT_EQ(kzr_oem_sms_get_list(&sim.data, nullptr), 0);
  EXPECT_EQ(Member(sim, "sms_count"), "1");  // the SIM store's one message
  FakeStep bad_key(R"({"key":"spam","pageNum":1})");
  EXPECT_EQ(kzr_oem_sms_get_list(&bad_key.data, nullptr), 0);
  EXPECT_EQ(bad_key.data.error_code, 3);
  // The folder list is answered only in display mode 0 here; in mode 1 the same request gets -1.
  g_sms_data.cfg_data.display_mode = 1;
  FakeStep mode1(R"({"key":"inbox","pageNum":1})");
  EXPECT_EQ(kzr_oem_sms_get_list(&mode1.data, nullptr), 0);
  EXPECT_EQ(mode1.data.error_code, -1);
}

// A preview is cut at 48 bytes and then gets "...", while a text of exactly 48 stays as it is.
// Stored text holds a line feed as a backslash and an "n", and a backslash as two, so the cut must
// not leave half a pair.
TEST_F(SmsLists, PreviewsKeepWholeCharactersAndBackslashPairs) {
  g_sms_data.cfg_data.display_mode = 0;
  const std::string x46(46, 'x'), x47(47, 'x');
  // At 47 bytes plus an escaped line feed the pair is kept whole, which makes 49 bytes before the
  // dots. At 47 bytes plus a double backslash the pair is dropped whole. At 46 bytes one double
  // backslash fits exactly, but a 3-byte euro sign would end at 49 and is left out.
  const struct {
    std::string text, preview;
  } cases[] = {
      {std::string(48, 'a'), std::string(48, 'a')},
      {std::string(60, 'a'), std::string(48, 'a') + "..."},
      {x47 + "\\nrest of it", x47 + "\\n..."},
      {x46 + "\\\\\\\\tail", x46 + "\\\\..."},
      {x47 + "\\\\\\tail", x47 + "..."},
      {x46 + "\xE2\x82\xAC" + "more", x46 + "..."},
  };
  // Rising times fix the order of the listing. With the two seeded messages there are 8 entries,
  // so all fit on the first page, and case 0 is found at index 7 and case 5 at index 2.
  uint32_t t = 1000;
  for (const auto& c : cases) Received("+33699999999", t++, c.text);
  FakeStep s(R"({"key":"inbox","pageNum":1})");
  EXPECT_EQ(kzr_oem_sms_get_list(&s.data, nullptr), 0);
  json_object* list = Entries(s, "SMSList");
  ASSERT_NE(list, nullptr);
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    // Newest first: the two seeded messages, then the last case.
    json_object* e = json_object_array_get_idx(list, 2 + std::size(cases) - 1 - i);
    json_object* content = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(e, "sms_content", &content));
    EXPECT_EQ(json_object_get_string(content), cases[i].preview);
  }
}

TEST_F(SmsLists, ReportsPageAndADeletedReportStaysGone) {
  g_sms_data.cfg_data.display_mode = 0;
  g_sms_data.cfg_data.storage_report = 1;
  // The file has to be written before the report list is initialised, and the reports are added to
  // the contact lists after that, since the handlers below are asked about what was loaded.
  std::string file;
  for (int id = 1; id <= 25; id++) file += Record(id, "+33644444444");
  Write("/usr/oem/report_nv", file);
  ASSERT_EQ(kzr_oem_report_list_init(), 0);
  kzr_sms_add_reports_to_contact_lists();
  FakeStep p1(R"({"pageNum":"1"})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_get_report_list(&p1.data, nullptr), 0);
  json_object* list = Entries(p1, "data");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(json_object_array_length(list), 10u);
  EXPECT_EQ(Member(p1, "sms_count"), "25");
  // The report_id in an answer is the record's msg_id, not the report_id line of the file: the
  // newest, record 25, shows as 131073 + 25 = 131098.
  std::string first =
      json_object_to_json_string_ext(json_object_array_get_idx(list, 0), JSON_C_TO_STRING_PLAIN);
  EXPECT_NE(first.find(R"("report_id":131098,)"), std::string::npos) << first;  // the newest
  EXPECT_NE(first.find(R"("report_number":"+33644444444","report_content":"Delivered")"),
            std::string::npos);
  FakeStep p3(R"({"pageNum":"3"})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_get_report_list(&p3.data, nullptr), 0);
  EXPECT_EQ(json_object_array_length(Entries(p3, "data")), 5u);
  FakeStep p4(R"({"pageNum":"4"})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_get_report_list(&p4.data, nullptr), 0);
  EXPECT_EQ(p4.data.error_code, 60301);
  // A request without pageNum acts as page 0: no error and no entries, but the full count.
  FakeStep p0(R"({})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_get_report_list(&p0.data, nullptr), 0);
  EXPECT_EQ(json_object_array_length(Entries(p0, "data")), 0u);
  EXPECT_EQ(Member(p0, "sms_count"), "25");
  FakeStep info(R"({})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_get_report_page_info(&info.data, nullptr), 0);
  EXPECT_EQ(Member(info, "total_page_count"), "3");
  EXPECT_EQ(Member(info, "curr_sms_count"), "25");

  // Deleting one: gone from the lists and from the file, so a restart does not bring it back.
  FakeStep del(R"({"report_id":"131080"})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_set_report_delete(&del.data, nullptr), 0);
  EXPECT_EQ(del.data.error_code, 0);
  // The id 131080 belongs to record 7, and 131081 to record 8, which must survive the rewrite of
  // the file. The line feed in the search text makes it match the whole number.
  EXPECT_EQ(Slurp("/usr/oem/report_nv").find("msg_id:131080\n"), std::string::npos);
  EXPECT_NE(Slurp("/usr/oem/report_nv").find("msg_id:131081\n"), std::string::npos);
  FakeStep again(R"({"report_id":"131080"})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_set_report_delete(&again.data, nullptr), 0);
  EXPECT_EQ(again.data.error_code, 1);
  // Reading an ordinary message's id as a report deletes nothing.
  uint32_t stored = (1u << 16) | 1;
  std::string request = R"({"report_id":")" + std::to_string(stored) + R"("})";
  FakeStep read(request.c_str(), E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_get_report_single(&read.data, nullptr), 0);
  EXPECT_EQ(read.data.error_code, 1);
  EXPECT_TRUE(Requests("wms").empty());
  EXPECT_EQ(Member(read, "sms_timezone"), "<missing>");

  // Clearing the flag makes the next initialisation read the file again, which stands in for a
  // restart. Of the 25 records 24 come back.
  kzr_sms_set_report_list_inited(0);
  ASSERT_EQ(kzr_oem_report_list_init(), 0);
  kzr_sms_report_root* root = kzr_sms_report_root_ptr.load();
  int n = 0;
  for (kzr_sms_msg_node* node = root->nv.first; node; node = node->next) n++;
  EXPECT_EQ(n, 24);
}

TEST_F(SmsLists, DeleteActsByFlagAndByIdList) {
  g_sms_data.cfg_data.display_mode = 0;
  g_sms_data.cfg_data.storage_report = 1;
  // Flag 2: one delete per stored part.
  FakeStep one(R"({"DelFlag":2,"SMSId":65537})");
  EXPECT_EQ(kzr_oem_sms_delete_conv(&one.data, nullptr), 0);
  EXPECT_EQ(one.data.error_code, 0);
  // Fetching the requests also clears them, so the empty check after the bad flag below is not
  // disturbed by this delete.
  EXPECT_EQ(Ids(Requests("wms"), QMI_WMS_DELETE_REQ_V01), 1);
  FakeStep bad_flag(R"({"DelFlag":3,"SMSId":65542})");
  EXPECT_EQ(kzr_oem_sms_delete_conv(&bad_flag.data, nullptr), 0);
  EXPECT_EQ(bad_flag.data.error_code, 60501);
  EXPECT_TRUE(Requests("wms").empty());

  // The form's list: found ids deleted, an unknown one skipped; only unknown ones fail.
  FakeStep mixed(R"({"sms_id":["65540","99999"]})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_delete(&mixed.data, nullptr), 0);
  EXPECT_EQ(mixed.data.error_code, 0);
  FakeStep none(R"({"sms_id":["99999"]})", E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_delete(&none.data, nullptr), 0);
  EXPECT_EQ(none.data.error_code, 60501);
  std::string many = R"({"sms_id":[)";
  for (int i = 0; i < 257; i++) many += std::string(i ? "," : "") + "\"99999\"";
  FakeStep too_many((many + "]}").c_str(), E_TN_MSG_REQ);
  EXPECT_EQ(kzr_oem_sms_delete(&too_many.data, nullptr), 0);
  EXPECT_EQ(too_many.data.error_code, 60501);

  // Flag 0: the whole storage and its report file; a refused modem delete answers 60501.
  Write("/usr/oem/report_nv", Record(1, "+33644444444"));
  // A message the modem holds, loaded as it is stored.
  Sim(std::string(R"({"cmd":"set","state":{"wms":{"stores":{"nv":{"messages":{"5":{"tag":0,)") +
      R"("pdu":")" + kDeliver + R"("}}}}}}})");
  // The message was put into the simulator behind the module's back, so the loaded flag is cleared
  // and the list fetched again to take it in.
  kzr_sms_set_list_inited(0);
  kzr_sms_get_contact_list_head();
  // The failure is set up after the reload and right before the delete it is meant to hit.
  Sim(R"({"cmd":"fail","service":"wms","msg_id":36,"error":3})");
  FakeStep all(R"({"DelFlag":0})");
  EXPECT_EQ(kzr_oem_sms_delete_conv(&all.data, nullptr), 0);
  EXPECT_EQ(all.data.error_code, 60501);
  // The report file is removed even though the modem refused a delete and the answer is an error,
  // so 60501 does not mean that nothing was deleted.
  EXPECT_FALSE(Exists("/usr/oem/report_nv"));
}

}  // namespace
