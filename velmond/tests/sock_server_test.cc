// The socket server on a real AF_UNIX socket inside the test process: requests reach the main
// module's queue, answers and pushed indications reach the right clients.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "kzr_main/sock_srv.h"
#include "test_log.h"
#include "test_module.h"
#include "test_root.h"
#include "web_client.h"

namespace {

class SockServer : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::filesystem::create_directories(root_ + "/dev/socket/qmux_webs");
    kzr_thread_info_lock_init();
    q_init(&main.queue);
    kzr_thread_signal_init(&main.sig);
    main.info = {MODULE_MAIN, &main.sig, &main.queue};
    ASSERT_EQ(kzr_oem_register_thread_info(&main.info), 0);  // served by the test itself
    ASSERT_EQ(kzr_sock_init(), 0);
  }
  void TearDown() override {
    for (int fd : fds) close(fd);
    TestRoot::TearDown();
  }
  int Connect() {
    int fd = kzr_web_connect(root_);
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    return fd;
  }
  // The next request item the main module got.
  cmd_q_data* NextRequest() {
    cmd_q_data* item = nullptr;
    eventually([&] { return (item = static_cast<cmd_q_data*>(q_get(&main.queue))) != nullptr; });
    return item;
  }
  // Whether the receive thread went round n more times: each newcomer is taken in a pass of its
  // own, which began by handing on every frame that could go and read what had come before it.
  bool Passes(int n) {
    for (int i = 0; i < n; i++) {
      Connect();
      std::vector<int32_t> clients;
      if (!eventually([&] {
            return kzr_sock_get_all_clients(&clients) == 0 && clients.size() == fds.size();
          }))
        return false;
    }
    return true;
  }
  // Bytes the daemon has not read yet.
  static int Unread(int fd) {
    int n = -1;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
  }
  int32_t ClientOf(cmd_q_data* item) {
    int32_t client;
    memcpy(&client, static_cast<cmd_data*>(item->data)->req_buf, 4);
    return client;
  }
  // Registered records live as long as the process: the server's threads outlive the test body.
  struct main_stub {
    kzr_q queue;
    kzr_thread_signal sig;
    thread_info info;
  };
  main_stub& main = *new main_stub{};
  std::vector<int> fds;
};

TEST_F(SockServer, SocketIsNotOpenToEveryUser) {
  struct stat st;
  ASSERT_EQ(stat((root_ + KZR_WEB_SOCK_PATH_TEXT).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(SockServer, RequestReachesTheMainModuleAndItsAnswerTheClient) {
  int fd = Connect();
  ASSERT_EQ(kzr_web_send(fd, E_JSON_MSG_REQ, "{\"a\":1}", 42), 0);
  cmd_q_data* item = NextRequest();
  ASSERT_NE(item, nullptr);
  auto* data = static_cast<cmd_data*>(item->data);
  EXPECT_EQ(item->src_m_id, MODULE_SOCK);
  EXPECT_EQ(item->dest_m_id, MODULE_MAIN);
  EXPECT_EQ(item->type, E_KZR_CMD_REQ);
  EXPECT_EQ(data->req_buf_len, 4u + 36 + 8);  // descriptor, header, text and its NUL
  uint32_t words[9];
  memcpy(words, data->req_buf + 4, sizeof words);
  EXPECT_EQ(words[0], 42u);
  EXPECT_EQ(words[1], KZR_WEB_CLIENT_TAG);
  EXPECT_STREQ(reinterpret_cast<char*>(data->req_buf + 40), "{\"a\":1}");

  std::string answer(5000, 'z');
  uint32_t tail[6] = {E_JSON_MSG_RSP, 0, 0, 0, 0, 0};
  ASSERT_EQ(kzr_oem_tn_web_response_cmd_send(ClientOf(item), words[0], words[1], words[2], tail,
                                             answer.data(), answer.size()),
            0);
  kzr_free_cmd_q_data(item);
  kzr_web_answer got;
  ASSERT_EQ(kzr_web_read_answer(fd, &got, 5000), 0);
  EXPECT_EQ(got.text, answer);
  EXPECT_EQ(got.frames, 2);
  EXPECT_TRUE(got.well_formed);
  EXPECT_EQ(got.first.peer_word0, 42u);
}

// A client's requests in flight hold no more than its share of the shared budget: another client's
// frame goes on before its next one, which waits until one of its own is done.
TEST_F(SockServer, AClientHoldsNoMoreThanItsShareOfTheBudget) {
  int a = Connect(), b = Connect();
  for (int i = 0; i <= KZR_SOCK_CLIENT_IN_FLIGHT; i++)
    ASSERT_EQ(kzr_web_send(a, E_TN_MSG_REQ, "a" + std::to_string(i)), 0);
  auto text = [](cmd_q_data* item) {
    return std::string(reinterpret_cast<char*>(static_cast<cmd_data*>(item->data)->req_buf + 40));
  };
  std::vector<cmd_q_data*> items;
  for (int i = 0; i < KZR_SOCK_CLIENT_IN_FLIGHT; i++) {
    items.push_back(NextRequest());
    ASSERT_NE(items.back(), nullptr);
    EXPECT_EQ(text(items.back()), "a" + std::to_string(i));
  }
  ASSERT_EQ(kzr_web_send(b, E_TN_MSG_REQ, "b"), 0);
  items.push_back(NextRequest());
  ASSERT_NE(items.back(), nullptr);
  EXPECT_EQ(text(items.back()), "b");
  kzr_sock_req_release(ClientOf(items[0]));
  items.push_back(NextRequest());
  ASSERT_NE(items.back(), nullptr);
  EXPECT_EQ(text(items.back()), "a" + std::to_string(KZR_SOCK_CLIENT_IN_FLIGHT));
  for (cmd_q_data* item : items) kzr_free_cmd_q_data(item);
}

// Requests to one module hold no more than its share of the budget, however many clients ask: a
// request to another module goes on before the frames still waiting for it, and one of those goes
// once a request of that module is done.
TEST_F(SockServer, RequestsToOneModuleLeaveTheRestOfTheBudgetToTheOthers) {
  ASSERT_EQ(kzr_oem_tn_web_data_init(), 0);
  std::vector<int> lists;
  for (int i = 0; i < KZR_SOCK_MAX_IN_FLIGHT; i++) {
    int fd = Connect();
    ASSERT_EQ(kzr_web_send(fd, E_TN_MSG_REQ, "getSDFileList&Path=/"), 0);
    lists.push_back(fd);
  }
  std::vector<cmd_q_data*> items;
  auto modules = [](cmd_q_data* item) { return static_cast<cmd_data*>(item->data)->web_modules; };
  for (int i = 0; i < KZR_SOCK_MODULE_IN_FLIGHT; i++) {
    items.push_back(NextRequest());
    ASSERT_NE(items.back(), nullptr);
    EXPECT_EQ(modules(items.back()), 1u << MODULE_SDSHARE);
  }
  for (int fd : lists) ASSERT_TRUE(eventually([&] { return Unread(fd) == 0; }));
  ASSERT_EQ(kzr_web_send(Connect(), E_TN_MSG_REQ, "getSimcardInfo"), 0);
  items.push_back(NextRequest());
  ASSERT_NE(items.back(), nullptr);
  EXPECT_EQ(modules(items.back()), 1u << MODULE_USIM);
  kzr_sock_req_release(ClientOf(items[0]), modules(items[0]));
  items.push_back(NextRequest());
  ASSERT_NE(items.back(), nullptr);
  EXPECT_EQ(modules(items.back()), 1u << MODULE_SDSHARE);
  for (cmd_q_data* item : items) kzr_free_cmd_q_data(item);
}

// Clients whose first frame was all they had sent when it was read, and who have sent more since:
// they keep sending, so a newcomer asking once goes before them when the budget has room, however
// early their first frames came.
TEST_F(SockServer, ANewcomerAskingOnceGoesBeforeClientsWhoseFirstFrameCameAlone) {
  auto text = [](cmd_q_data* item) {
    return std::string(reinterpret_cast<char*>(static_cast<cmd_data*>(item->data)->req_buf + 40));
  };
  std::vector<cmd_q_data*> busy;
  for (int i = 0; i < KZR_SOCK_MAX_IN_FLIGHT; i++) {
    ASSERT_EQ(kzr_web_send(Connect(), E_TN_MSG_REQ, "busy"), 0);
    busy.push_back(NextRequest());
    ASSERT_NE(busy.back(), nullptr);
  }
  std::vector<int> senders;
  for (int i = 0; i < 4; i++) {
    int fd = Connect();
    ASSERT_EQ(kzr_web_send(fd, E_TN_MSG_REQ, "sender"), 0);
    ASSERT_TRUE(eventually([&] { return Unread(fd) == 0; }));
    senders.push_back(fd);
  }
  for (int fd : senders) {
    for (int i = 0; i < 3; i++) ASSERT_EQ(kzr_web_send(fd, E_TN_MSG_REQ, "sender"), 0);
  }
  int newcomer = Connect();
  ASSERT_EQ(kzr_web_send(newcomer, E_TN_MSG_REQ, "newcomer"), 0);
  ASSERT_TRUE(eventually([&] { return Unread(newcomer) == 0; }));
  kzr_sock_req_release(ClientOf(busy[0]));
  cmd_q_data* next = NextRequest();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(text(next), "newcomer");
  busy.push_back(next);
  for (cmd_q_data* item : busy) kzr_free_cmd_q_data(item);
}

TEST_F(SockServer, FrameForAClientThatLeftNeverReachesALaterClient) {
  int first = kzr_web_connect(root_);
  ASSERT_EQ(kzr_web_send(first, E_JSON_MSG_REQ, "x"), 0);
  cmd_q_data* item = NextRequest();
  ASSERT_NE(item, nullptr);
  int32_t gone = ClientOf(item);
  kzr_free_cmd_q_data(item);
  close(first);
  std::vector<int32_t> clients;
  ASSERT_TRUE(eventually([&] { return kzr_sock_get_all_clients(&clients) == -1; }));
  int second = Connect();  // very likely the same descriptor number in the daemon
  ASSERT_TRUE(eventually([&] { return kzr_sock_get_all_clients(&clients) == 0; }));
  EXPECT_NE(clients[0], gone);
  uint32_t tail[6] = {};
  ASSERT_EQ(kzr_oem_tn_web_response_cmd_send(gone, 0, 0, 0, tail, "secret", 6), 0);
  ASSERT_EQ(kzr_oem_ind_cmd_send(clients[0], 9, "", 0), 0);
  kzr_web_frame f;
  ASSERT_EQ(kzr_web_read_frame(second, &f, 5000), 0);
  EXPECT_TRUE(f.indication);  // the first frame it gets is its own
  EXPECT_EQ(f.ind_num, 9u);
}

TEST_F(SockServer, PushedIndicationsReachEveryClient) {
  constexpr int kClients = 40;  // more than the 32 slots of the descriptor copy
  for (int i = 0; i < kClients; i++) Connect();
  std::vector<int32_t> clients;
  ASSERT_TRUE(eventually(
      [&] { return kzr_sock_get_all_clients(&clients) == 0 && clients.size() == kClients; }));
  int32_t slots[KZR_SOCK_IND_SLOTS] = {};
  ASSERT_EQ(kzr_sock_get_client_fd_list(slots), 0);
  EXPECT_EQ(std::vector<int32_t>(slots, slots + KZR_SOCK_IND_SLOTS),
            std::vector<int32_t>(clients.begin(), clients.begin() + KZR_SOCK_IND_SLOTS));
  uint32_t status = 3;
  ASSERT_EQ(ind_msg_to_clients(1, &status, sizeof status), 0);
  for (int fd : fds) {
    kzr_web_frame f;
    ASSERT_EQ(kzr_web_read_frame(fd, &f, 5000), 0);
    EXPECT_TRUE(f.indication);
    EXPECT_EQ(f.ind_num, 1u);
    EXPECT_EQ(f.text, std::string(reinterpret_cast<char*>(&status), 4));
  }
}

// The thread that made an answer hands it over and goes on, whatever the clients take. Past the
// bytes held for all clients together nobody is dropped: new work of a client whose answers are
// held waits until clients have taken enough of theirs.
TEST_F(SockServer, AnswersNobodyTakesNeverHoldTheWriterAndPastTheBoundNewWorkWaits) {
  LogCapture log;
  constexpr int kClients = 8;
  std::vector<int> readers;
  for (int i = 0; i < kClients; i++) readers.push_back(Connect());  // none of them reads yet
  std::vector<int32_t> clients;
  ASSERT_TRUE(eventually(
      [&] { return kzr_sock_get_all_clients(&clients) == 0 && clients.size() == kClients; }));
  const std::string answer(1536 * 1024, 'a');
  uint32_t tail[6] = {E_JSON_MSG_RSP, 0, 0, 0, 0, 0};
  // Handed over, 12 MiB in all.
  for (int32_t client : clients)
    ASSERT_EQ(kzr_oem_tn_web_response_cmd_send(client, 0, 0, 0, tail, answer.data(),
                                               static_cast<uint32_t>(answer.size())),
              0);
  // A client with its own answer held asks again (a newcomer with nothing held would go on).
  const int asker = readers.front();
  ASSERT_TRUE(Passes(1));
  ASSERT_EQ(kzr_web_send(asker, E_TN_MSG_REQ, "new work"), 0);
  // Read, and the receive thread went round again since: held back.
  ASSERT_TRUE(Passes(2));
  EXPECT_EQ(q_get(&main.queue), nullptr);
  // Each client takes its answer whole; the request goes on once the rest fits.
  for (int fd : readers) {
    kzr_web_answer got;
    ASSERT_EQ(kzr_web_read_answer(fd, &got, 5000), 0);
    EXPECT_EQ(got.text, answer);
  }
  cmd_q_data* item = NextRequest();
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(static_cast<cmd_data*>(item->data)->req_buf + 40),
               "new work");
  kzr_free_cmd_q_data(item);
  EXPECT_FALSE(log.Has("dropped")) << log.Text().substr(0, 2000);
}

// A request whose answer is handed over but not yet taken still holds its share of the client's
// requests: the client's next frame waits until the answer is out, and nothing of it is dropped.
TEST_F(SockServer, AnAnswerStillGoingOutHoldsItsShareOfTheClientsRequests) {
  LogCapture log;
  int a = Connect();
  for (int i = 0; i <= KZR_SOCK_CLIENT_IN_FLIGHT; i++)
    ASSERT_EQ(kzr_web_send(a, E_TN_MSG_REQ, "a" + std::to_string(i)), 0);
  std::vector<cmd_q_data*> items;
  for (int i = 0; i < KZR_SOCK_CLIENT_IN_FLIGHT; i++) {
    items.push_back(NextRequest());
    ASSERT_NE(items.back(), nullptr);
  }
  // Two answers, far more than the socket takes, each done as it is handed over.
  const std::string answer(1024 * 1024, 'z');
  uint32_t tail[6] = {E_JSON_MSG_RSP, 0, 0, 0, 0, 0};
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(kzr_oem_tn_web_response_cmd_send(ClientOf(items[i]), 0, 0, 0, tail, answer.data(),
                                               static_cast<uint32_t>(answer.size())),
              0);
    kzr_sock_req_release(ClientOf(items[i]));
  }
  ASSERT_TRUE(Passes(2));
  EXPECT_EQ(q_get(&main.queue), nullptr);
  for (int i = 0; i < 2; i++) {
    kzr_web_answer got;
    ASSERT_EQ(kzr_web_read_answer(a, &got, 5000), 0);
    EXPECT_EQ(got.text, answer);
  }
  items.push_back(NextRequest());
  ASSERT_NE(items.back(), nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(static_cast<cmd_data*>(items.back()->data)->req_buf + 40),
               ("a" + std::to_string(KZR_SOCK_CLIENT_IN_FLIGHT)).c_str());
  for (cmd_q_data* item : items) kzr_free_cmd_q_data(item);
  EXPECT_FALSE(log.Has("dropped")) << log.Text().substr(0, 2000);
}

TEST_F(SockServer, GarbageAndManyDroppedConnectionsLeaveTheServerServing) {
  for (int i = 0; i < 300; i++) {
    int fd = kzr_web_connect(root_);
    ASSERT_GE(fd, 0) << i;
    if (i % 3 == 0) {
      const char junk[] =
          "\x01\x02garbage that is not a frame at all, long enough to be looked at..";
      ASSERT_GT(write(fd, junk, sizeof junk), 0);
    } else if (i % 3 == 1) {
      std::string lie(KZR_SOCK_HEAD_LEN + 4, '\0');
      uint32_t magic = KZR_SOCK_MAGIC, len = 100000;
      memcpy(lie.data(), &magic, 4);
      memcpy(lie.data() + 4, &len, 4);
      ASSERT_GT(write(fd, lie.data(), lie.size()), 0);
    }
    close(fd);
  }
  std::vector<int32_t> clients;
  ASSERT_TRUE(eventually([&] { return kzr_sock_get_all_clients(&clients) == -1; }));
  int fd = Connect();
  ASSERT_EQ(kzr_web_send(fd, E_TN_MSG_REQ, "still"), 0);
  cmd_q_data* item = NextRequest();
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(static_cast<cmd_data*>(item->data)->req_buf + 40), "still");
  kzr_free_cmd_q_data(item);
}

}  // namespace
