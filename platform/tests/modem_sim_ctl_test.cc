/*
 * Tests the modem simulator through its control commands, one JSON object per line, sent over its
 * socket or handed straight to modem_sim_command. The starting state is read from a file when the
 * simulator starts; after that, commands read or change the state, inject faults, canned answers
 * and indications, and fetch the log of requests. Client calls made through the QMI interface show
 * what a program under test would meet. Most tests run under a scratch root, and one without a
 * root checks that no socket appears on the machine itself.
 */
#include <sys/stat.h>

#include "dms_v01.h"
#include "kzr_test_dirs.h"
#include "qmi_fixture.h"
#include "sar_v01.h"
#include "uim_v01.h"

namespace {

TEST_F(SimRoot, TheStateFileIsTheStartingState) {
  // Written before the start, because that is when the file is read. It names one field or so in
  // three sections; the rest must keep its built-in value.
  WriteState(R"({"dms":{"imei":"490154203237518"},"uim":{"card":"absent"},
                 "services":{"wms":false}})");
  ASSERT_EQ(modem_sim_start(), 0);
  std::string state = Ctl(R"({"cmd":"get"})");
  EXPECT_NE(state.find(R"("imei":"490154203237518")"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("card":"absent")"), std::string::npos);
  EXPECT_NE(state.find(R"("wms":false)"), std::string::npos);
  // The file mentions the wms service alone, so the other services stay switched on.
  EXPECT_NE(state.find(R"("uim":true)"), std::string::npos);
  // What the file leaves alone is the built-in modem's.
  EXPECT_NE(state.find(R"("pnn":["4307804bbddc59a603"])"), std::string::npos);
  EXPECT_NE(state.find(R"("*123#":{)"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(kzr_root_path("/run/modem-sim.sock").c_str(), &st), 0);
  // The owner and group may use the socket, others may not.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  modem_sim_stop();
  // Stopping removes the socket's path as well, so a later start finds the place free.
  EXPECT_NE(access(kzr_root_path("/run/modem-sim.sock").c_str(), F_OK), 0);
}

TEST(SimWithoutRoot, TouchesNoPathOfTheMachine) {
  unsetenv("KZR_ROOT");
  ASSERT_EQ(modem_sim_start(), 0);
  EXPECT_NE(modem_sim_command(R"({"cmd":"get"})").find(R"("card":"present")"), std::string::npos);
  struct stat st;
  // Unlike stat, lstat also notices a dangling link, so nothing of this name may exist at all.
  EXPECT_NE(lstat("/run/modem-sim.sock", &st), 0);
  modem_sim_stop();
}

TEST_F(SimRoot, AProcessExitsCleanlyWhileTheSimulatorRuns) {
  // In this style the child runs the test program afresh up to the EXPECT_EXIT instead of
  // continuing from a fork, so it has its own simulator threads and its own scratch root.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IndLog log;
  EXPECT_EXIT(
      {
        Open(sar_get_service_object_internal_v01(1, 3, 6));
        Open(uim_get_service_object_internal_v01(1, 54, 6), &log);
        modem_sim_command(R"({"cmd":"ind","service":"uim","msg_id":50})");
        std::error_code ec;  // this process's own scratch root
        exit(kzr_test_remove_tree(root_, ec) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SimRoot, AStateFileThatDoesNotFitKeepsTheBuiltInState) {
  // One text for each way to be wrong: a number for a string, a word outside the allowed set, a
  // non-hex digit, an unknown section, JSON that breaks off, and misspelt or unknown keys at
  // several depths.
  const char* bad[] = {
      R"({"dms":{"imei":5}})",
      R"({"uim":{"card":"gone"}})",
      R"({"uim":{"files":{"imsi":"0g"}}})",
      R"({"nonsense":{}})",
      R"({"dms":)",
      R"({"dms":{"imie":"490154203237518"}})",
      R"({"qcmap":{"lan":{"lease_time":10800}}})",
      R"({"uim":{"pin1":{"valu":"1111"}}})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    WriteState(text);
    // The return value reports the bad file, yet the simulator is running with its built-in state.
    // It therefore answers the command below and has to be stopped.
    EXPECT_EQ(modem_sim_start(), -1);
    std::string state = modem_sim_command(R"({"cmd":"get"})");
    EXPECT_NE(state.find(R"("card":"present")"), std::string::npos);
    EXPECT_NE(state.find(R"("imei":"356938035643809")"), std::string::npos);
    modem_sim_stop();
  }
}

TEST_F(SimRoot, ASetThatDoesNotFitChangesNothing) {
  ASSERT_EQ(modem_sim_start(), 0);
  std::string before = Ctl(R"({"cmd":"get"})");
  // The sar part is valid and comes first, so an unchanged state afterwards proves that nothing is
  // applied until every part has been accepted.
  std::string answer = Ctl(R"({"cmd":"set","state":{"sar":{"rf_state":2},"uim":{"app":"odd"}}})");
  EXPECT_EQ(answer, R"({"ok":false,"error":"uim: app: normal, detected or illegal"})");
  EXPECT_EQ(Ctl(R"({"cmd":"get"})"), before);
  // A key no part of the modem knows fails the whole set, named.
  const struct {
    const char* state;
    const char* error;
  } unknown[] = {
      {R"({"sar":{"rf_state":2},"qcmap":{"lan":{"leas":10800}}})", "qcmap: unknown key lan.leas"},
      {R"({"sar":{"rf_state":2,"rf":1}})", "sar: unknown key rf"},
      {R"({"nas":{"serving":{"mcc":1,"mnx":2}}})", "nas: unknown key serving.mnx"},
  };
  // The error names the section and then the path of the key within it, as in "qcmap: unknown key
  // lan.leas".
  for (const auto& u : unknown) {
    EXPECT_EQ(Ctl(std::string(R"({"cmd":"set","state":)") + u.state + "}"),
              std::string(R"({"ok":false,"error":")") + u.error + "\"}")
        << u.state;
    EXPECT_EQ(Ctl(R"({"cmd":"get"})"), before);
  }
}

TEST_F(SimRoot, TheLanSideIsSettable) {
  ASSERT_EQ(modem_sim_start(), 0);
  // The adjacent literals join into one line, as a command must not contain a line break.
  EXPECT_EQ(Ctl(R"({"cmd":"set","state":{"qcmap":{"lan":{"gw":"192.168.8.1",)"
                R"("netmask":"255.255.255.0","dhcp":false,"start":"192.168.8.10",)"
                R"("end":"192.168.8.20","lease":10800}}}})"),
            R"({"ok":true})");
  EXPECT_NE(Ctl(R"({"cmd":"get"})")
                .find(R"("lan":{"gw":"192.168.8.1","netmask":"255.255.255.0","dhcp":false,)"
                      R"("start":"192.168.8.10","end":"192.168.8.20","lease":10800})"),
            std::string::npos);
  EXPECT_EQ(Ctl(R"({"cmd":"set","state":{"qcmap":{"lan":{"gw":"192.168.8"}}}})"),
            R"({"ok":false,"error":"qcmap: lan: gw: not an IPv4 address"})");
}

TEST_F(SimRoot, CommandsThatAreNotUnderstoodAreAnsweredWithAnError) {
  ASSERT_EQ(modem_sim_start(), 0);
  EXPECT_EQ(Ctl("not json"), R"({"ok":false,"error":"not a JSON object"})");
  EXPECT_EQ(Ctl(R"({"cmd":"reboot"})"), R"({"ok":false,"error":"unknown cmd reboot"})");
  EXPECT_EQ(Ctl(R"({"cmd":"fail","service":"tv"})"),
            R"({"ok":false,"error":"unknown service tv"})");
  // The 34 hex digits make 17 bytes, one more than the 16-byte answer this message has, so the
  // canned answer is refused.
  EXPECT_EQ(
      Ctl(R"({"cmd":"answer","service":"sar","msg_id":2,"hex":")" + std::string(34, '0') + "\"}"),
      R"({"ok":false,"error":"no such message, or longer than its answer"})");
  // Several lines on one connection: one answer each, in order.
  std::string both = Ctl(R"({"cmd":"requests"})"
                         "\n"
                         R"({"cmd":"nope"})");
  EXPECT_EQ(both, R"({"ok":true,"requests":[]})");
}

TEST_F(SimRoot, ASilentConnectionDoesNotHoldUpTheOthers) {
  ASSERT_EQ(modem_sim_start(), 0);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, kzr_root_path("/run/modem-sim.sock").c_str(),
               sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The line is never finished. The simulator has to answer the other connection below while this
  // one is still open.
  ASSERT_EQ(write(fd, "{\"cmd\"", 6), 6);  // half a line, then nothing
  EXPECT_EQ(Ctl(R"({"cmd":"requests"})"), R"({"ok":true,"requests":[]})");
  char c;
  // Blocks until the simulator gives up on the unfinished line and closes the connection; 0 means
  // end of stream with no bytes sent.
  EXPECT_EQ(read(fd, &c, 1), 0);  // closed without an answer
  close(fd);
}

TEST_F(SimRoot, InjectedFaultsAnswerTheNextRequestsOnly) {
  qmi_client_type sar = Open(sar_get_service_object_internal_v01(1, 3, 6));
  sar_rf_get_state_resp_msg_v01 r;
  // The response is shared through r, so each check after a call reads the answer to that call.
  auto get = [&] {
    return qmi_client_send_msg_sync(sar, QMI_SAR_RF_GET_STATE_REQ_V01, nullptr, 0, &r, sizeof r,
                                    5000);
  };
  // Faults are used up in the order they were given: two failures for this message, then one
  // transport error for whichever sar request comes next. The fourth request is answered normally.
  ASSERT_EQ(Ctl(R"({"cmd":"fail","service":"sar","msg_id":2,"error":52,"count":2})"),
            R"({"ok":true})");
  ASSERT_EQ(Ctl(R"({"cmd":"fail","service":"sar","transport":true})"), R"({"ok":true})");
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(get(), QMI_NO_ERR);
    // The call itself succeeds, since an answer arrived; the refusal is inside the answer. With
    // the transport fault the call itself fails instead.
    EXPECT_EQ(r.resp.result, QMI_RESULT_FAILURE_V01);
    EXPECT_EQ(r.resp.error, QMI_ERR_DEVICE_NOT_READY_V01);
    EXPECT_EQ(r.sar_rf_state_valid, 0);
  }
  EXPECT_EQ(get(), QMI_TIMEOUT_ERR);
  ASSERT_EQ(get(), QMI_NO_ERR);
  EXPECT_EQ(r.resp.result, QMI_RESULT_SUCCESS_V01);
  // Dropping the faults says how many requests they refused, and counts afresh.
  ASSERT_EQ(Ctl(R"({"cmd":"fail","service":"sar","count":5})"), R"({"ok":true})");
  ASSERT_EQ(get(), QMI_NO_ERR);
  // Three faults were used above and one of the five just now, which makes 4. The other four are
  // dropped, and the second unfail starts counting from 0.
  EXPECT_EQ(Ctl(R"({"cmd":"unfail"})"), R"({"ok":true,"served":4})");
  EXPECT_EQ(Ctl(R"({"cmd":"unfail"})"), R"({"ok":true,"served":0})");

  // A canned answer: whatever bytes a test wants the client to meet.
  ASSERT_EQ(
      Ctl(R"({"cmd":"answer","service":"sar","msg_id":2,"hex":"000000000000000001000000ff000000"})"),
      R"({"ok":true})");
  // The hex fills the 16 bytes of the response structure. After 8 zero bytes for the result come
  // the valid flag 01 and then ff000000, which is 255 in little-endian order. The canned answer
  // serves one request, so the next one gets the real state 0.
  ASSERT_EQ(get(), QMI_NO_ERR);
  EXPECT_EQ(r.sar_rf_state, 255u);
  ASSERT_EQ(get(), QMI_NO_ERR);
  EXPECT_EQ(r.sar_rf_state, 0u);

  // Unlisted, the service takes nothing.
  ASSERT_EQ(Ctl(R"({"cmd":"set","state":{"services":{"sar":false}}})"), R"({"ok":true})");
  EXPECT_EQ(get(), QMI_SERVICE_ERR);
}

TEST_F(SimRoot, RequestsAreLoggedAsTheyArrived) {
  qmi_client_type sar = Open(sar_get_service_object_internal_v01(1, 3, 6));
  sar_rf_set_state_req_msg_v01 req = {};
  req.sar_rf_state = 1;
  sar_rf_set_state_resp_msg_v01 resp;
  ASSERT_EQ(qmi_client_send_msg_sync(sar, QMI_SAR_RF_SET_STATE_REQ_V01, &req, sizeof req, &resp,
                                     sizeof resp, 5000),
            QMI_NO_ERR);
  EXPECT_EQ(
      Ctl(R"({"cmd":"requests"})"),
      R"({"ok":true,"requests":[{"service":"sar","msg_id":1,"hex":"010000000000000000000000"}]})");
  EXPECT_EQ(Ctl(R"({"cmd":"requests"})"), R"({"ok":true,"requests":[]})");
}

TEST_F(SimRoot, AnInjectedIndicationIsPaddedToItsStructure) {
  IndLog log;
  qmi_client_type uim = Open(uim_get_service_object_internal_v01(1, 54, 6), &log);
  // One byte is given for a much larger structure. It sets card_status_valid, and the rest is
  // filled with zeros, so the decoder gets its full length and finds no cards.
  ASSERT_EQ(Ctl(R"({"cmd":"ind","service":"uim","msg_id":50,"hex":"01"})"), R"({"ok":true})");
  // The indication arrives on its own time. Waiting for it, and ending the test if it does not
  // come, guards the access to inds[0] below.
  ASSERT_TRUE(log.WaitFor(1));
  uim_status_change_ind_msg_v01 ind;
  ASSERT_EQ(qmi_client_message_decode(uim, QMI_IDL_INDICATION, QMI_UIM_STATUS_CHANGE_IND_V01,
                                      log.inds[0].bytes.data(), log.inds[0].bytes.size(), &ind,
                                      sizeof ind),
            QMI_NO_ERR);
  EXPECT_EQ(ind.card_status_valid, 1);
  EXPECT_EQ(ind.card_status.card_info_len, 0u);
}

TEST_F(SimRoot, ModemctlSendsOneLineAndPrintsTheAnswer) {
  ASSERT_EQ(modem_sim_start(), 0);
  std::string tool = kzr_test_binary_dir() + "/bin/modemctl";
  // Errors are merged into the output, so a complaint from the tool would show up in the compared
  // line.
  std::string cmd =
      tool + " --root '" + root_ + R"(' '{"cmd":"set","state":{"sar":{"rf_state":6}}}' 2>&1)";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_STREQ(line, "{\"ok\":true}\n");
  // Asks the simulator in this process directly, which proves that the tool reached it and not
  // just that it printed a success.
  EXPECT_NE(modem_sim_command(R"({"cmd":"get"})").find(R"("rf_state":6)"), std::string::npos);
  p = popen((tool + " --root '" + root_ + "' '{\"cmd\":\"x\"}' >/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  // An error answer makes the tool exit with a nonzero status, so scripts can rely on its exit
  // code.
  EXPECT_NE(pclose(p), 0);
}

}  // namespace
