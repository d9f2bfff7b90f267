/*
 * Covers making a profile current or default, and the IP type that goes with it. Making one
 * current writes modem profile 1, publishes the record and moves the current mark; when the modem
 * write fails, the other two do not happen. The connection status, network type and IP type in
 * force are module state that the tests set directly, since they decide whether a change is
 * allowed and what gets written. The last test starts the module's thread and checks what is ready
 * when it answers its first request.
 */
#include <filesystem>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/profile/tests/profile_modem.h"

namespace {

constexpr int32_t kMatch = E_KZR_PROFILE_TYPE_MATCH;
constexpr int32_t kUser = E_KZR_PROFILE_TYPE_USER;
constexpr int32_t kCust = E_KZR_PROFILE_TYPE_CUST;
constexpr int32_t kDynamic = E_KZR_PROFILE_TYPE_DYNAMIC;

// Provides two user profiles: home sets credentials, protocol and IP type, while noip has only a
// name and an APN and so shows what gets filled in.
class ProfileCurrent : public ProfileModem {
 protected:
  void SetUp() override {
    ProfileModem::SetUp();
    WriteProfile(kUser, "home",
                 "name:Home\napn:home.apn\nuser:bob\npsw:s3cret-pw\nprotocol:2\nip:0\n");
    WriteProfile(kUser, "noip", "name:NoIp\napn:noip.apn\n");
    kzr_profile_list_rebuild();
    home_ = kzr_profile_list_get_profile_id("home");
    noip_ = kzr_profile_list_get_profile_id("noip");
    // 0 means the file was not listed; going on would make each later check fail for the wrong
    // reason.
    ASSERT_NE(home_, 0);
    ASSERT_NE(noip_, 0);
  }
  int32_t home_ = 0, noip_ = 0;
};

TEST_F(ProfileCurrent, WritesModemProfileOneAnnouncesAndMarks) {
  std::string path = kzr_root_path("/data/velmond.log");
  FILE* f = fopen(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  kzr_oem_log_set_file(f);
  // Lowers the log level and sends the log to a file, so that what the call logs can be searched
  // below.
  int32_t level = kzr_oem_log_level.exchange(KZR_OEM_LOG_LOW);
  int rc = kzr_profile_interface_set_current_profile(home_);
  // A failed ASSERT leaves the test at once, so the level and the log file are put back before rc
  // is looked at.
  kzr_oem_log_level = level;
  kzr_oem_log_set_file(nullptr);
  fclose(f);
  ASSERT_EQ(rc, 0);
  // The modem's copy carries the fixed name profile1; the profile's own name appears only in the
  // published record. Text values come back with their JSON quotes, numbers without.
  EXPECT_EQ(ModemProfile1("name"), "\"profile1\"");
  EXPECT_EQ(ModemProfile1("apn"), "\"home.apn\"");
  EXPECT_EQ(ModemProfile1("username"), "\"bob\"");
  EXPECT_EQ(ModemProfile1("password"), "\"s3cret-pw\"");
  EXPECT_EQ(ModemProfile1("auth"), "2");
  EXPECT_EQ(ModemProfile1("pdp_type"), "0");
  auto published = Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_STREQ(published[0].name, "Home");
  EXPECT_EQ(published[0].id, home_);
  EXPECT_EQ(published[0].type, kUser);
  EXPECT_STREQ(published[0].user, "bob");
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), home_);
  // APN credentials never reach the log.
  std::string log = Slurp("/data/velmond.log");
  // Shows that the log did record the call. Without this, the two checks that follow would also
  // pass on an empty log.
  EXPECT_NE(log.find("home.apn"), std::string::npos);
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(log.find("bob"), std::string::npos);

  // Again: written and announced again.
  Requests("wds");
  ASSERT_EQ(kzr_profile_interface_set_current_profile(home_), 0);
  EXPECT_EQ(ModemWrites(), 2u);  // profile 1, then the attach profile's PDP type
  EXPECT_EQ(Published().size(), 1u);

  // A profile without an IP type gets the one in force; its file keeps none.
  kzr_profile_data_set_ip_type(2);
  ASSERT_EQ(kzr_profile_interface_set_current_profile(noip_), 0);
  EXPECT_EQ(ModemProfile1("pdp_type"), "2");
  published = Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].ip, 2);
  EXPECT_EQ(Slurp(PathOf(kUser, "noip")), "name:NoIp\napn:noip.apn\n");
  EXPECT_EQ(kzr_profile_interface_set_current_profile(0), -1);
  EXPECT_EQ(kzr_profile_interface_set_current_profile(99), -1);
}

TEST_F(ProfileCurrent, RefusedWhileConnected) {
  // Makes home current first, so the refusals below have a modem profile and a mark that they must
  // leave as they are.
  ASSERT_EQ(kzr_profile_interface_set_current_profile(home_), 0);
  Published();
  Requests("wds");
  kzr_profile_data_set_wwan_status(E_WWAN_CONNECTED);
  EXPECT_EQ(kzr_profile_interface_set_current_profile(noip_), -1);
  EXPECT_EQ(kzr_profile_interface_set_default_profile(noip_), -1);
  EXPECT_EQ(ModemWrites(), 0u);
  EXPECT_TRUE(Published().empty());
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), home_);
  EXPECT_EQ(kzr_profile_list_get_default_profile_id(), 0);
  EXPECT_EQ(ModemProfile1("apn"), "\"home.apn\"");
}

TEST_F(ProfileCurrent, DisableModifyFileKeepsTheModemButStillAnnounces) {
  // The file's presence alone is what counts, so it can be empty.
  Write(KZR_PROFILE_DISABLE_MODIFY_FILE, "");
  std::string before = ModemProfile1("apn");
  ASSERT_EQ(kzr_profile_interface_set_current_profile(home_), 0);
  EXPECT_EQ(ModemWrites(), 0u);
  EXPECT_EQ(ModemProfile1("apn"), before);
  auto published = Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_STREQ(published[0].name, "Home");
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), home_);
  // The IP type is written all the same.
  kzr_profile_data_set_ip_type(3);
  ASSERT_EQ(kzr_profile_interface_set_ip_type(0), 0);
  EXPECT_EQ(ModemProfile1("pdp_type"), "0");
}

TEST_F(ProfileCurrent, ModemRefusalLeavesMarksAndAnnouncements) {
  // The modem is written before anything is announced or marked, so a refusal there leaves nothing
  // to undo.
  Sim(R"({"cmd":"fail","service":"wds","msg_id":40})");
  EXPECT_EQ(kzr_profile_interface_set_current_profile(home_), -1);
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 0);
  EXPECT_TRUE(Published().empty());
}

TEST_F(ProfileCurrent, LteAttachApnRule) {
  // Goes through the combinations of the custom flag, profile type, network type and whether the
  // modem gives its attach APN, and works out for each which APN must be written.
  Sim(R"({"cmd":"set","state":{"wds":{"lte_attach_apn":"attach.apn"}}})");
  for (uint8_t custom : {0, 1}) {
    SetFlag("CarrierSingaporeCustom", custom);
    for (int32_t type : {kMatch, kUser, kCust, kDynamic}) {
      for (int32_t nw : {11, 14, 5}) {
        for (bool readable : {true, false}) {
          SCOPED_TRACE(testing::Message() << "custom " << int(custom) << " type " << type << " nw "
                                          << nw << " readable " << readable);
          // Of the three network types, 11 and 14 count as LTE and 5 does not.
          bool lte = nw != 5;
          // User profiles keep their own APN either way, while cust profiles take the attach APN
          // only with the flag set. For example, cust on 11 gives own.apn with custom 0 and
          // attach.apn with custom 1.
          bool takes = custom ? type != kUser : type != kUser && type != kCust;
          // A requested failure waits for the next matching request. Where the attach APN is not
          // read it would stay pending and spoil a later round, so these combinations are skipped.
          if (!readable && !(lte && takes)) continue;  // the attach APN is not read
          kzr_profile_data_set_nw_type(nw);
          if (!readable) Sim(R"({"cmd":"fail","service":"wds","msg_id":133})");
          kzr_profile_info p = {};
          p.type = type;
          p.protocol = p.ip = -1;
          EXPECT_EQ(kzr_str_copy(p.name, sizeof p.name, "Own"), 0);
          EXPECT_EQ(kzr_str_copy(p.apn, sizeof p.apn, "own.apn"), 0);
          ASSERT_EQ(kzr_profile_interface_set_wwan_profile(&p), 0);
          // An attach APN that cannot be read is no error: the call still returns 0 and the
          // profile's own APN is written.
          const char* want = lte && readable && takes ? "attach.apn" : "own.apn";
          EXPECT_STREQ(p.apn, want);
          EXPECT_EQ(ModemProfile1("apn"), std::string("\"") + want + "\"");
          EXPECT_STREQ(p.name, "Own");  // the record keeps its name; the modem's is profile1
          EXPECT_EQ(ModemProfile1("name"), "\"profile1\"");
          // The record comes back with the modem's profile number, not with an id from the list.
          EXPECT_EQ(p.id, 1);
        }
      }
    }
  }
  // Made current from a preset file: announced with the attach APN, the file keeps its own.
  SetFlag("CarrierSingaporeCustom", 0);
  // The loop ended on type 5, so LTE has to be set again for the attach APN to be used.
  kzr_profile_data_set_nw_type(11);
  WriteProfile(kMatch, "26201", "name:Preset\napn:preset.apn\n");
  SetSim("26201", "", "");
  kzr_profile_list_rebuild();
  Published();
  ASSERT_EQ(kzr_profile_interface_set_current_profile(kzr_profile_list_get_profile_id("26201")), 0);
  auto published = Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_STREQ(published[0].apn, "attach.apn");
  EXPECT_EQ(Slurp(PathOf(kMatch, "26201")), "name:Preset\napn:preset.apn\n");
}

TEST_F(ProfileCurrent, DefaultWhileConnectingMovesTheMarksOnly) {
  ASSERT_EQ(kzr_profile_interface_set_current_profile(home_), 0);
  Published();
  Requests("wds");
  // While a connection is being set up the modem profile must stay as it is, so only the default
  // and circle marks move to noip.
  kzr_profile_data_set_wwan_status(E_WWAN_CONNECTING);
  ASSERT_EQ(kzr_profile_interface_set_default_profile(noip_), 0);
  EXPECT_EQ(kzr_profile_list_get_default_profile_id(), noip_);
  EXPECT_EQ(kzr_profile_list_get_circle_profile_id(), noip_);
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), home_);
  EXPECT_EQ(ModemWrites(), 0u);
  EXPECT_TRUE(Published().empty());
  // Otherwise the default is made current first.
  kzr_profile_data_set_wwan_status(E_WWAN_DISCONNECTED);
  // noip is already the default, but the call still makes it current now that there is no
  // connection attempt to disturb.
  ASSERT_EQ(kzr_profile_interface_set_default_profile(noip_), 0);
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), noip_);
  EXPECT_EQ(Published().size(), 1u);
}

TEST_F(ProfileCurrent, IpTypeRewritesModemProfileOne) {
  ASSERT_EQ(kzr_profile_interface_set_current_profile(home_), 0);
  Published();
  // Sets the module's value without writing the modem, so the next call asks for a type that is
  // already in force.
  kzr_profile_data_set_ip_type(0);
  Requests("wds");
  ASSERT_EQ(kzr_profile_interface_set_ip_type(0), 0);  // in force: nothing
  EXPECT_TRUE(Requests("wds").empty());
  EXPECT_TRUE(Published().empty());
  ASSERT_EQ(kzr_profile_interface_set_ip_type(2), 0);
  EXPECT_EQ(ModemProfile1("pdp_type"), "2");
  EXPECT_EQ(ModemProfile1("apn"), "\"home.apn\"");
  EXPECT_EQ(ModemProfile1("password"), "\"s3cret-pw\"");
  auto published = Published();
  ASSERT_EQ(published.size(), 1u);
  // This record describes modem profile 1, so it has the modem's number and name and type 0, not
  // the id and name of home.
  EXPECT_EQ(published[0].id, 1);
  EXPECT_EQ(published[0].type, 0);
  EXPECT_STREQ(published[0].name, "profile1");
  EXPECT_EQ(kzr_profile_data_get_ip_type(), 2);
  EXPECT_EQ(kzr_profile_interface_get_ip_type(), 2);
  // A refused write changes nothing.
  Sim(R"({"cmd":"fail","service":"wds","msg_id":40})");
  // The type in force changes only after the modem has accepted the write, so it is still 2.
  // Values outside 0 to 3 are refused as well.
  EXPECT_NE(kzr_profile_interface_set_ip_type(3), 0);
  EXPECT_EQ(kzr_profile_data_get_ip_type(), 2);
  EXPECT_EQ(kzr_profile_interface_set_ip_type(4), -1);
  EXPECT_EQ(kzr_profile_interface_set_ip_type(-1), -1);
  Sim(R"({"cmd":"fail","service":"wds","msg_id":43})");
  // Reading the type asks the modem, so a failed query gives -1 even though the module still holds
  // 2.
  EXPECT_EQ(kzr_profile_interface_get_ip_type(), -1);
}

TEST_F(ProfileCurrent, EndOfRotationRecord) {
  ASSERT_EQ(kzr_profile_indication_broadcast_profile_list_circle_finish(), 0);
  auto published = Published();
  ASSERT_EQ(published.size(), 1u);
  kzr_profile_info want = {};
  EXPECT_EQ(kzr_str_copy(want.name, sizeof want.name, KZR_PROFILE_CIRCLE_END), 0);
  // Compares the records byte for byte: apart from the name, the end record has to be zero
  // throughout.
  EXPECT_EQ(memcmp(&published[0], &want, sizeof want), 0);
  EXPECT_EQ(kzr_profile_indication_broadcast_current_profile(nullptr), -1);
}

// The module's thread: the table and directories are ready before its first item.
struct Answered {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int32_t error = 0;
  int32_t imsi_match_len = 0;
  bool dirs = false;
};

// Notes what the module looks like when the answer arrives. The values are stored under the mutex
// the test waits with, so once it sees done, the other fields are complete.
void on_answer(cmd_q_data* item, void* user) {
  auto* a = static_cast<Answered*>(user);
  std::lock_guard<std::mutex> lock(a->mu);
  a->error = static_cast<cmd_data*>(item->data)->error_code;
  a->imsi_match_len = kzr_profile_data_get_imsi_match_len();
  a->dirs = kzr_system_path_exists(kzr_profile_list_get_profile_dir(E_KZR_PROFILE_TYPE_CUST));
  a->done = true;
  a->cv.notify_all();
}

TEST_F(ProfileRoot, ThreadLoadsItsSettingsBeforeItsFirstItem) {
  // Removes the directories first, so finding the cust directory later shows that starting the
  // module made it.
  std::filesystem::remove_all(kzr_root_path(KZR_PROFILE_DIR));
  int32_t len = 9;
  // Writes the table directly, without loading the value into the module, so a length of 9 in the
  // answer can only come from the thread's own load.
  ASSERT_EQ(kzr_db_update_value("kzr_profile_cfg", "ImsiMatchLen", &len, KZR_DB_TYPE_INT32), 0);
  kzr_thread_info_lock_init();
  ASSERT_EQ(kzr_profile_thread_early_init(), 0);
  ASSERT_EQ(kzr_profile_thread_init(), 0);
  Answered answered;
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->src_m_id = MODULE_MAIN;
  item->dest_m_id = MODULE_PROFILE;
  // An unknown act is answered with -1 and asks for no other work, which is enough to show that
  // the first item was handled.
  item->act_id = PROFILE_ACT_COUNT;  // an act the module lacks
  auto* req = static_cast<cmd_data*>(item->data);
  req->cb = on_answer;
  req->user_data = &answered;
  kzr_oem_send_cmd(item);
  std::unique_lock<std::mutex> lock(answered.mu);
  // answered lives on this stack and the wait is limited to five seconds, so a thread that does
  // not answer fails the test instead of hanging it.
  ASSERT_TRUE(answered.cv.wait_for(lock, std::chrono::seconds(5), [&] { return answered.done; }));
  EXPECT_EQ(answered.error, -1);
  EXPECT_EQ(answered.imsi_match_len, 9);
  EXPECT_TRUE(answered.dirs);
  lock.unlock();
  // The answer hands the item back to the sender, which has to free it.
  kzr_free_cmd_q_data(item);
}

}  // namespace
