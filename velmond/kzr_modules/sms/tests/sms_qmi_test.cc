// The messaging-service client against the modem simulator: registration, routes, service centre,
// reads of hand-written PDUs (checked with python3-gammu), writes, copies, deletes and sends.
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "kzr_modules/sms/kzr_sms_data.h"
#include "kzr_modules/sms/kzr_sms_decode_proc.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"
#include "modem_test.h"
#include "utils/time.h"

namespace {

// SMSC +33609001390 (length octet 7), then an SMS-DELIVER from +33612345678 stamped 2024-03-05
// 10:00:00 in zone +8 (two hours ahead), GSM text "hello".
constexpr const char* kDeliver =
    "07913306091093F0040B913316325476F8000042305001000080"
    "05E8329BFD06";
// The same in zone -4.
constexpr const char* kDeliverMinus4 =
    "07913306091093F0040B913316325476F8000042305001000048"
    "05E8329BFD06";
// UCS-2 "Hi", part 2 of 3 with the 8-bit reference 42.
constexpr const char* kConcat8 =
    "07913306091093F0440B913316325476F8000842305001000048"
    "0A0500032A030200480069";
// UCS-2 "Hi", part 2 of 3 with the 16-bit reference 4660.
constexpr const char* kConcat16 =
    "07913306091093F0440B913316325476F8000842305001000080"
    "0B0608041234030200480069";
// TP-PID 0x41 (replace type 1), class 1.
constexpr const char* kPidClass =
    "07913306091093F0040B913316325476F8411142305001000080"
    "05E8329BFD06";
// A status report for TP-MR 10 to +33612345678, the TP-ST octet appended by each case; the TPDU
// alone, as the modem hands reports over.
constexpr const char* kReportHead = "060A0B913316325476F84230500100008042305001050080";

// Reads two hex digits per octet, so "0A41" gives {0x0A, 0x41}. The bound i + 1 < size keeps
// substr on whole pairs, and an empty string gives no octets.
std::vector<uint8_t> Unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The three fields after the hour stay 0, so expected times fall on whole hours and zone shifts
// can be written as plain seconds.
uint32_t secs(uint16_t y, uint16_t mo, uint16_t d, uint16_t h) {
  kzr_calendar_time t = {y, mo, d, h, 0, 0, 0};
  return kzr_calendar_to_secs(&t);
}

// The reply's fields are copied out by value inside the callback, so the test thread can compare
// them later without touching the response buffer. `data` is the pointer given with the send and
// tells which message the reply belongs to; `thread` records where the callback ran.
struct Reply {
  void* data;
  unsigned msg_id;
  int err;
  uint32_t result;
  uint16_t tp_mr;
  std::thread::id thread;
};
// OnReply is a plain function and cannot capture the fixture, so it reaches the running test's
// list through this pointer. SetUp sets it before a test can send anything.
Seen<Reply>* g_replies;

void OnReply(qmi_client_type, unsigned msg_id, void* resp, unsigned, void* data,
             qmi_client_error_type err) {
  const auto* r = static_cast<const wms_raw_send_resp_msg_v01*>(resp);
  g_replies->Add({data, msg_id, err, r->resp.result, r->message_id, std::this_thread::get_id()});
}

// Builds an unsent node from zeroes, so store_index starts at 0. content_len counts octets of
// `data`; for alphabet 0 each octet holds one unpacked character, so 160 octets mean 160 septets.
// The caller keeps `data` within the content field, as it is copied whole. A part of a long
// message passes total, index counted from 1, and the shared reference.
kzr_sms_msg_node Part(const char* number, std::vector<uint8_t> data, uint8_t alphabet,
                      uint8_t total = 1, uint8_t index = 0, uint16_t ref = 0) {
  kzr_sms_msg_node n = {};
  std::snprintf(n.node.number, sizeof n.node.number, "%s", number);
  std::memcpy(n.node.content, data.data(), data.size());
  n.node.content_len = static_cast<uint16_t>(data.size());
  n.node.alphabet = alphabet;
  n.node.sms_total = total;
  n.node.index = index;
  n.node.sms_ref = ref;
  n.node.tag_type = E_KZR_SMS_TAG_NOT_SENT;
  return n;
}

// The TPDU of a raw message that starts with an empty SMSC address.
std::vector<uint8_t> Tpdu(const uint8_t* raw, uint32_t len) {
  // The empty SMSC address is a single zero length octet, hence the skip of one. `len` must be at
  // least 1.
  return std::vector<uint8_t>(raw + 1, raw + len);
}

// The validity octet of an SMS-SUBMIT with a relative validity.
int RelativeVp(const std::vector<uint8_t>& t) {
  // Bits 3 and 4 of the first octet give the validity format; 0x10 is the relative one, with a
  // single octet. Other formats give -1, which no validity octet can equal.
  if ((t[0] & 0x18) != 0x10) return -1;
  // Digits are packed two to an octet and an odd count is rounded up: 11 digits take 6 octets.
  size_t da_octets = (t[2] + 1) / 2;
  // The octets before it are the first octet, the message reference, the address length and type,
  // the digits, then protocol and coding. For 11 digits the index is 2 + 2 + 6 + 2 = 12.
  return t[2 + 2 + da_octets + 2];
}

// Each test starts from fixed settings and counts held in the process, then calls Start once any
// simulator setup is done. Deliver puts messages in the simulator directly, and replies_ collects
// what OnReply receives from the other thread.
class SmsQmi : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    g_replies = &replies_;
    // The module's data is global to the process. Without this reset, a setting such as
    // transfer_to_timezone_0 would carry over into the next test.
    g_sms_data = {};
    g_sms_data.cfg_data.storage_type = 1;
    // Setting 0 becomes the octet 143, which a relative validity reads as (143 + 1) * 5 = 720
    // minutes, or 12 hours. The send test looks for this 143.
    g_sms_data.user_data.validity_period = sms_convert_to_validity_period(0);
    // Both stores start with all slots free in the client's own counts, so a test can tell a
    // change of these from a change in the simulator.
    sms_set_capacity({30, 30, 100, 100, 1});
    qmi_reset_smsc_cache();
  }
  void TearDown() override {
    ModemTest::TearDown();
    // The handle is global too; the registration test expects it to be null until the service is
    // listed.
    kzr_wms_handle = nullptr;
  }
  void Start() {
    ASSERT_EQ(qmi_wms_init(), 0);
    ASSERT_NE(kzr_wms_handle, nullptr);
    // Taking the requests empties the log, so those sent by the registration do not count in the
    // test.
    Requests();
  }
  // Stores a raw message in the simulator; its index.
  uint32_t Deliver(const char* pdu, const char* storage = "nv", int tag = 1) {
    // The PDU and the storage name are pasted into the JSON unescaped, so they must hold no quotes
    // or backslashes. The client's free count does not follow a delivery made this way; only the
    // simulator's does.
    std::string answer =
        modem_sim_command(std::string(R"({"cmd":"sms_deliver","pdu":")") + pdu +
                          R"(","storage":")" + storage + R"(","tag":)" + std::to_string(tag) + "}");
    json_object* o = json_tokener_parse(answer.c_str());
    json_object* idx = nullptr;
    EXPECT_TRUE(json_object_object_get_ex(o, "index", &idx)) << answer;
    // `idx` belongs to `o`, so the number is read before `o` is released. With no index in the
    // answer the test is already marked failed and 0 is returned.
    uint32_t index = idx ? static_cast<uint32_t>(json_object_get_int(idx)) : 0;
    json_object_put(o);
    Requests();
    return index;
  }
  Seen<Reply> replies_;
};

TEST_F(SmsQmi, InitWaitsForTheServiceAndRegistersOnceListed) {
  Write("/etc/modem-sim.json", R"({"services":{"wms":false}})");
  ASSERT_EQ(modem_sim_start(), 0);
  std::atomic<bool> done{false};
  // Registration blocks until the service is listed, so it runs on its own thread while this one
  // makes the service appear.
  auto result = std::async(std::launch::async, [&] {
    int rc = qmi_wms_init();
    done = true;
    return rc;
  });
  EXPECT_FALSE(done.load());
  EXPECT_EQ(kzr_wms_handle, nullptr);
  Sim(R"({"cmd":"set","state":{"services":{"wms":true}}})");
  // get() waits for the registration to return, so the handle is looked at only after that thread
  // has finished with it.
  EXPECT_EQ(result.get(), 0);
  EXPECT_NE(kzr_wms_handle, nullptr);
}

TEST_F(SmsQmi, RoutesStoreEveryClassButZeroInTheGivenStorage) {
  Start();
  // Storage 2 is refused before anything reaches the modem, as the empty request log shows.
  EXPECT_EQ(qmi_set_routes(2), -1);
  EXPECT_TRUE(Requests("wms").empty());
  int32_t storage = -1;
  ASSERT_EQ(qmi_get_routes(&storage), 0);
  EXPECT_EQ(storage, -1);  // the modem lists no route yet
  Requests();

  ASSERT_EQ(qmi_set_routes(1), 0);
  auto reqs = Requests("wms");
  ASSERT_EQ(reqs.size(), 1u);
  wms_set_routes_req_msg_v01 req;
  // The logged bytes are the request structure itself; the size must match before it is copied
  // over `req`.
  ASSERT_EQ(reqs[0].bytes.size(), sizeof req);
  std::memcpy(&req, reqs[0].bytes.data(), sizeof req);
  ASSERT_EQ(req.route_list_tuple_len, 5u);
  EXPECT_EQ(req.transfer_ind_valid, 0);
  for (uint32_t i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(req.route_list_tuple[i].message_type, 0u);
    EXPECT_EQ(req.route_list_tuple[i].message_class, i);
    // Class 0 gets no storage (-1) and a receipt action of its own. Classes 1 to 3 and value 4,
    // which the decoder gives a message without a class, go to the requested storage.
    EXPECT_EQ(req.route_list_tuple[i].route_storage, i == 0 ? -1 : 1);
    EXPECT_EQ(req.route_list_tuple[i].receipt_action, i == 0 ? 3u : 1u);
  }
  ASSERT_EQ(qmi_get_routes(&storage), 0);
  EXPECT_EQ(storage, 1);
}

TEST_F(SmsQmi, ServiceCentreGetsAPlusAndIsCachedUntilResetOrSet) {
  Start();
  ASSERT_EQ(qmi_set_smsc_address("33600000001"), 0);
  EXPECT_EQ(State("wms", "smsc"), "+33600000001");
  ASSERT_EQ(qmi_set_smsc_address("+33600000002"), 0);
  EXPECT_EQ(State("wms", "smsc"), "+33600000002");
  // At 21 digits the address is refused, and so is a null one.
  EXPECT_EQ(qmi_set_smsc_address("123456789012345678901"), -1);
  EXPECT_EQ(qmi_set_smsc_address(nullptr), -1);
  Requests();

  char out[KZR_SMSC_ADDRESS_SIZE] = {};
  EXPECT_EQ(qmi_get_smsc_address(out, sizeof out - 1), -1);  // too little room
  ASSERT_EQ(qmi_get_smsc_address(out, sizeof out), 0);
  EXPECT_STREQ(out, "+33600000002");
  // The buffer is filled with other characters so that the cached answer has to write the whole
  // text and its terminator to pass.
  std::memset(out, 'x', sizeof out);
  ASSERT_EQ(qmi_get_smsc_address(out, sizeof out), 0);
  EXPECT_STREQ(out, "+33600000002");
  // Three reads gave one request: the short buffer was refused before asking, the second read
  // asked the modem, and the third came from the cache.
  EXPECT_EQ(RequestIds("wms"), (std::vector<int>{QMI_WMS_GET_SMSC_ADDRESS_REQ_V01}));

  qmi_reset_smsc_cache();
  ASSERT_EQ(qmi_get_smsc_address(out, sizeof out), 0);
  // Setting an address drops the cached one instead of storing the new text, so the next read asks
  // the modem again: get, set, get.
  ASSERT_EQ(qmi_set_smsc_address("+33600000003"), 0);
  ASSERT_EQ(qmi_get_smsc_address(out, sizeof out), 0);
  EXPECT_STREQ(out, "+33600000003");
  EXPECT_EQ(RequestIds("wms"),
            (std::vector<int>{QMI_WMS_GET_SMSC_ADDRESS_REQ_V01, QMI_WMS_SET_SMSC_ADDRESS_REQ_V01,
                              QMI_WMS_GET_SMSC_ADDRESS_REQ_V01}));

  // An empty address is never served from the cache and leaves the buffer alone.
  Sim(R"({"cmd":"set","state":{"wms":{"smsc":""}}})");
  qmi_reset_smsc_cache();
  std::strcpy(out, "kept");
  ASSERT_EQ(qmi_get_smsc_address(out, sizeof out), 0);
  ASSERT_EQ(qmi_get_smsc_address(out, sizeof out), 0);
  EXPECT_STREQ(out, "kept");
  EXPECT_EQ(RequestIds("wms").size(), 2u);
}

TEST_F(SmsQmi, ReadDecodesNumberTextTimeAndZone) {
  Start();
  uint32_t index = Deliver(kDeliver);
  kzr_sms_msg_record r;
  ASSERT_EQ(qmi_read_sms(1, index, 1, &r), 0);
  EXPECT_STREQ(r.number, "+33612345678");
  EXPECT_STREQ(r.content, "hello");
  EXPECT_EQ(r.content_len, 5);
  // Without conversion the time keeps the sender's local clock, and the zone stays beside it in
  // quarter hours.
  EXPECT_EQ(r.time, secs(2024, 3, 5, 10));
  EXPECT_EQ(r.timezone, 8);
  EXPECT_EQ(r.tag_type, 1u);
  EXPECT_EQ(r.storage_type, 1);
  EXPECT_EQ(r.store_index, index);
  // The id joins the storage, in the upper half, with the slot plus one: slot 0 of storage 1 gives
  // 65537.
  EXPECT_EQ(r.msg_id, (1u << 16) | (index + 1));
  EXPECT_EQ(r.msg_class, 4u);

  g_sms_data.cfg_data.transfer_to_timezone_0 = 1;
  ASSERT_EQ(qmi_read_sms(1, index, 1, &r), 0);
  // Zone 8 is 8 * 15 minutes, so 10:00 becomes 08:00. Zone -4 is one hour behind, so below the
  // same 10:00 becomes 11:00. Both then report zone 0.
  EXPECT_EQ(r.time, secs(2024, 3, 5, 10) - 7200);
  EXPECT_EQ(r.timezone, 0);
  ASSERT_EQ(qmi_read_sms(1, Deliver(kDeliverMinus4), 1, &r), 0);
  EXPECT_EQ(r.time, secs(2024, 3, 5, 10) + 3600);
  EXPECT_EQ(r.timezone, 0);

  // The request only, without a record.
  Requests();
  EXPECT_EQ(qmi_read_sms(1, index, 1, nullptr), 0);
  EXPECT_EQ(RequestIds("wms"), (std::vector<int>{QMI_WMS_RAW_READ_REQ_V01}));
}

TEST_F(SmsQmi, ReadDecodesConcatenationPidAndClass) {
  Start();
  const struct {
    const char* pdu;
    uint16_t ref;
    uint8_t total, index;
    uint32_t pid, cls;
    const char* text;
  } cases[] = {
      {kConcat8, 42, 3, 2, 0, 4, "Hi"},
      {kConcat16, 4660, 3, 2, 0, 4, "Hi"},
      {kPidClass, 0, 0, 0, 0x41, 1, "hello"},
  };
  // The header must be cut from the text: in the 8-bit case 10 octets of user data less a 6-octet
  // header leave 4, which is "Hi" in UCS-2. A message without a header reports 0 for reference,
  // total and index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pdu);
    kzr_sms_msg_record r;
    ASSERT_EQ(qmi_read_sms(0, Deliver(c.pdu, "uim"), 1, &r), 0);
    EXPECT_EQ(r.sms_ref, c.ref);
    EXPECT_EQ(r.sms_total, c.total);
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.pid, c.pid);
    EXPECT_EQ(r.msg_class, c.cls);
    EXPECT_STREQ(r.content, c.text);
  }
}

TEST_F(SmsQmi, StatusReportsGiveTheirStateAndReference) {
  const struct {
    const char* st;
    int32_t type;
  } cases[] = {{"00", 1}, {"1F", 1}, {"20", 2}, {"22", 2}, {"3F", 2},
               {"40", 3}, {"41", 3}, {"46", 3}, {"7F", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.st);
    std::vector<uint8_t> bytes = Unhex(std::string(kReportHead) + c.st);
    kzr_sms_raw_message raw = {};
    raw.format = 6;
    raw.data_len = static_cast<uint32_t>(bytes.size());
    std::memcpy(raw.data, bytes.data(), bytes.size());
    kzr_sms_msg_record r = {};
    uint32_t tag = 0;
    ASSERT_EQ(kzr_sms_decode_transfer_message(&raw, &r, &tag), E_KZR_SMS_TRANSFER_OK);
    EXPECT_EQ(tag, uint32_t{E_KZR_SMS_TAG_REPORT});
    EXPECT_EQ(r.report_type, c.type);
    EXPECT_EQ(r.sms_report, 1);
    EXPECT_EQ(r.message_id, 10);
    EXPECT_EQ(r.tp_mr, 10u);
    EXPECT_STREQ(r.number, "+33612345678");
    // The report holds two stamps, 10:00 for the service centre and 10:05 for the discharge; the
    // record takes the first.
    EXPECT_EQ(r.time, secs(2024, 3, 5, 10));
  }
}

TEST_F(SmsQmi, AServiceCentreLongerThanTheMessageIsRejected) {
  Start();
  kzr_sms_msg_record r = {};
  // The length octet promises 7 octets of address and 6 follow; in the next case 255 are promised
  // and 2 follow. The length must be checked against the data before the address is skipped.
  EXPECT_EQ(qmi_read_sms(1, Deliver("07913306091093"), 1, &r), KZR_SMS_READ_BAD_PDU);
  EXPECT_EQ(qmi_read_sms(1, Deliver("FF0102"), 1, &r), KZR_SMS_READ_BAD_PDU);
}

TEST_F(SmsQmi, WriteCarriesTheTimeAsAbsoluteValidityAndKeepsTheCounts) {
  Start();
  kzr_sms_msg_node n = Part("+33612345678", {0x68, 0x65, 0x6C, 0x6C, 0x6F}, 0);
  // A stored SMS-SUBMIT has no timestamp field, so the time travels in its validity field and the
  // read below gets it back from there.
  n.node.time = secs(2024, 3, 5, 10);
  ASSERT_EQ(qmi_write_sms(1, &n), 0);
  EXPECT_EQ(sms_get_capacity().nv_free, 99);
  EXPECT_EQ(n.node.storage_type, 1);
  EXPECT_EQ(n.node.msg_id, (1u << 16) | (n.node.store_index + 1u));
  std::string pdu =
      State({"wms", "stores", "nv", "messages", std::to_string(n.node.store_index), "pdu"});
  // The TP-VP octets: year to second as swapped BCD, zone 0.
  EXPECT_NE(pdu.find("42305001000000"), std::string::npos) << pdu;

  kzr_sms_msg_record r;
  ASSERT_EQ(qmi_read_sms(1, n.node.store_index, 1, &r), 0);
  EXPECT_EQ(r.time, secs(2024, 3, 5, 10));
  EXPECT_EQ(r.timezone, 0);
  EXPECT_STREQ(r.content, "hello");
  EXPECT_STREQ(r.number, "+33612345678");

  Sim(R"({"cmd":"fail","service":"wms","msg_id":33,"error":50})");
  kzr_sms_msg_node refused = Part("+336", {0x41}, 0);
  EXPECT_EQ(qmi_write_sms(1, &refused), 50);
  // Part left the index at 0, so the refused write itself set 0xFFFF, the mark for no slot. The
  // modem's error code is returned as it is, and the free count does not move.
  EXPECT_EQ(refused.node.store_index, 0xFFFF);
  EXPECT_EQ(sms_get_capacity().nv_free, 99);

  ASSERT_EQ(qmi_delete_sms(1, n.node.store_index), 0);
  EXPECT_EQ(sms_get_capacity().nv_free, 100);
  EXPECT_EQ(State({"wms", "stores", "nv", "free"}), "100");
}

TEST_F(SmsQmi, ATransportFailureChangesNoCount) {
  Start();
  uint32_t index = Deliver(kDeliver);
  kzr_sms_msg_node n = Part("+336", {0x41}, 0);
  // A marker value: after a transport failure the index must still be 7, unlike a refusal by the
  // modem, which sets 0xFFFF.
  n.node.store_index = 7;
  kzr_sms_msg_record r = {};
  // A count of 3 covers the read, the write and the delete that follow.
  Sim(R"({"cmd":"fail","service":"wms","transport":true,"count":3})");
  EXPECT_EQ(qmi_read_sms(1, index, 1, &r), QMI_TIMEOUT_ERR);
  EXPECT_EQ(qmi_write_sms(1, &n), QMI_TIMEOUT_ERR);
  EXPECT_EQ(n.node.store_index, 7);
  EXPECT_EQ(qmi_delete_sms(1, index), QMI_TIMEOUT_ERR);
  // The client's count was never told of the delivery and stays at 100, while the simulator still
  // holds the message and has 99 free.
  EXPECT_EQ(sms_get_capacity().nv_free, 100);
  EXPECT_EQ(State({"wms", "stores", "nv", "free"}), "99");
}

TEST_F(SmsQmi, ACopyKeepsTheUnreadTag) {
  Start();
  uint32_t index = Deliver(kDeliver, "uim", 1);
  kzr_sms_msg_record r;
  ASSERT_EQ(qmi_copy_sms(0, index, 1, 1, &r), 0);
  EXPECT_EQ(r.storage_type, 1);
  EXPECT_EQ(r.tag_type, 1u);
  EXPECT_STREQ(r.content, "hello");
  EXPECT_EQ(sms_get_capacity().nv_free, 99);
  // The tag change is answered on the framework's thread.
  std::string path_tag;
  // Polls for up to 500 * 10 ms = 5 seconds, since the copy returns before the tag change has been
  // answered.
  for (int i = 0; i < 500 && path_tag != "1"; i++) {
    path_tag = State({"wms", "stores", "nv", "messages", std::to_string(r.store_index), "tag"});
    if (path_tag != "1") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(path_tag, "1");
  EXPECT_EQ(State({"wms", "stores", "uim", "free"}), "29");  // the source stays
}

TEST_F(SmsQmi, PartsOfALongMessageKeepTheLinkAndRepliesComeOnTheFrameworkThread) {
  Start();
  kzr_sms_msg_node parts[3];
  for (uint8_t i = 0; i < 3; i++) parts[i] = Part("+33612345678", {0x41, 0x42}, 0, 3, i + 1, 7);
  // Each node's own address is its callback data, so the nodes must outlive the replies. The array
  // lives until the test ends, after all four have arrived.
  for (auto& p : parts) ASSERT_EQ(qmi_send_sms(&p, OnReply, &p, 0), 0);
  kzr_sms_msg_node single = Part("+33612345678", {0x41}, 0);
  ASSERT_EQ(qmi_send_sms(&single, OnReply, &single, 1), 0);
  // The single message is sent last; its reply is awaited before the log is read, and the count
  // below confirms that the other three came as well.
  ASSERT_TRUE(replies_.WaitFor([&](const Reply& r) { return r.data == &single; }));
  auto reqs = Requests("wms");
  ASSERT_EQ(reqs.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    wms_raw_send_req_msg_v01 req;
    std::memcpy(&req, reqs[i].bytes.data(), sizeof req);
    EXPECT_EQ(req.format, 6u);
    EXPECT_EQ(req.raw_message[0], 0);  // the modem's own service centre
    // All three parts carry a link timer of 5, the last one included; the single message carries
    // none.
    EXPECT_EQ(req.link_timer_valid, i < 3 ? 1 : 0);
    EXPECT_EQ(req.link_timer, i < 3 ? 5 : 0);
    std::vector<uint8_t> tpdu = Tpdu(req.raw_message, req.raw_message_len);
    EXPECT_EQ(RelativeVp(tpdu), 143);
    EXPECT_EQ((tpdu[0] & 0x20) != 0, i == 3);  // status report asked only where given
  }
  ASSERT_EQ(replies_.Count(), 4u);
  for (const Reply& r : replies_.items) {
    EXPECT_EQ(r.msg_id, QMI_WMS_RAW_SEND_REQ_V01);
    EXPECT_EQ(r.err, QMI_NO_ERR);
    EXPECT_EQ(r.result, QMI_RESULT_SUCCESS_V01);
    EXPECT_NE(r.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(replies_.items[0].data, &parts[0]);
  EXPECT_EQ(replies_.items[2].data, &parts[2]);
}

TEST_F(SmsQmi, AHeldReplyReleasedLateNamesItsOwnPart) {
  Start();
  // The simulator hands out prepared replies in sending order: the first send is held, the second
  // refused with a cause.
  Sim(R"({"cmd":"sms_send_reply","reply":"held","tp_mr":21})");
  Sim(R"({"cmd":"sms_send_reply","reply":"refused","cause":38})");
  kzr_sms_msg_node first = Part("+336", {0x41}, 0);
  kzr_sms_msg_node second = Part("+337", {0x42}, 0);
  ASSERT_EQ(qmi_send_sms(&first, OnReply, &first, 0), 0);
  ASSERT_EQ(qmi_send_sms(&second, OnReply, &second, 0), 0);
  Reply r;
  // The later message is answered first, so a client that matched replies by order would name the
  // wrong node here.
  ASSERT_TRUE(replies_.WaitFor([&](const Reply& x) { return x.data == &second; }, &r));
  EXPECT_EQ(r.result, QMI_RESULT_FAILURE_V01);
  EXPECT_EQ(replies_.Count(), 1u);
  Sim(R"({"cmd":"sms_release"})");
  ASSERT_TRUE(replies_.WaitFor([&](const Reply& x) { return x.data == &first; }, &r));
  EXPECT_EQ(r.result, QMI_RESULT_SUCCESS_V01);
  EXPECT_EQ(r.tp_mr, 21);
  // A second release finds nothing, so the held reply was given exactly once.
  EXPECT_EQ(modem_sim_command(R"({"cmd":"sms_release"})"),
            R"({"ok":false,"error":"no answer is held"})");
}

TEST_F(SmsQmi, BadNumbersAndOversizedUserDataAreRefusedUnsent) {
  Start();
  // One message holds 140 octets, or 160 septets. The 6-octet header of a part leaves 134 octets;
  // in septets it takes 7 with its fill bit, leaving 153. Each limit is tried at its value and one
  // above.
  const std::vector<uint8_t> a160(160, 0x41), a161(161, 0x41), a153(153, 0x41), a154(154, 0x41);
  const std::vector<uint8_t> o140(140, 0x41), o141(141, 0x41), o134(134, 0x41), o135(135, 0x41);
  const struct {
    const char* what;
    kzr_sms_msg_node node;
    bool ok;
  } cases[] = {
      {"letter", Part("+3361234567A", {0x41}, 0), false},
      {"20 digits after +", Part("+1234567890123456789", {0x41}, 0), false},
      {"19 digits after +", Part("+1234567890123456789", {0x41}, 0), true},
      {"160 septets", Part("+336", a160, 0), true},
      {"161 septets", Part("+336", a161, 0), false},
      {"153 septets in a part", Part("+336", a153, 0, 2, 1, 9), true},
      {"154 septets in a part", Part("+336", a154, 0, 2, 1, 9), false},
      {"140 octets", Part("+336", o140, 1), true},
      {"141 octets", Part("+336", o141, 2), false},
      {"134 octets in a part", Part("+336", o134, 2, 2, 1, 9), true},
      {"135 octets in a part", Part("+336", o135, 1, 2, 1, 9), false},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kzr_sms_msg_node n = c.node;
    // A number filling the whole field, without a terminator.
    if (std::strcmp(c.what, "20 digits after +") == 0) n.node.number[20] = '0';
    EXPECT_EQ(qmi_write_sms(1, &n) == 0, c.ok);
    EXPECT_EQ(qmi_send_sms(&n, OnReply, nullptr, 0) == 0, c.ok);
    if (c.ok) {
      sent++;
      // The reply of an accepted send is awaited before the next case, so that late traffic cannot
      // fall into another case's request count.
      ASSERT_TRUE(replies_.WaitFor([&](const Reply&) { return replies_.items.size() == sent; }));
    }
    // An accepted case makes one write and one send; a refused one must reach the modem with
    // neither.
    EXPECT_EQ(Requests("wms").size(), c.ok ? 2u : 0u);
  }
  kzr_sms_msg_node none = Part("", {0x41}, 0);
  EXPECT_EQ(qmi_send_sms(&none, OnReply, &none, 0), -1);
  EXPECT_TRUE(Requests("wms").empty());
}

}  // namespace
