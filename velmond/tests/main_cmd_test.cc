#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_sock.h"
#include "kzr_main/kzr_main.h"
#include "kzr_main/kzr_oem_modules.h"
#include "test_module.h"

namespace {

std::atomic<int> web_inds{0};
std::atomic<int> last_web_ind{-1};
int on_web_ind(ind_data* ind, test_module_ctx*) {
  last_web_ind = ind->ind_id;
  web_inds++;
  return 0;
}
const kzr_module_ind rows[] = {KZR_IND(MODULE_SOCK, 0, on_web_ind)};
const kzr_ind_cb_row web_sub = {MODULE_SOCK, 0, nullptr};

// A socket item as the socket server posts it: descriptor, 36-byte header, text.
cmd_q_data* frame(int32_t msg_type, const std::vector<uint8_t>& text) {
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  auto* data = static_cast<cmd_data*>(item->data);
  data->req_buf_len = static_cast<uint32_t>(40 + text.size());
  data->req_buf = static_cast<uint8_t*>(calloc(1, data->req_buf_len));
  memcpy(data->req_buf + 16, &msg_type, 4);
  if (!text.empty()) memcpy(data->req_buf + 40, text.data(), text.size());
  return item;
}

class MainModule : public ::testing::Test {
 protected:
  void SetUp() override {
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_oem_sock_ind_early_init(), 0);
    test_module_register(MODULE_KEY, {.inds = rows});
    ASSERT_EQ(kzr_oem_register_ind_cb(&web_sub, MODULE_KEY), 0);
  }
};

// Every frame is freed by the dispatcher or the parser it went to: the leak checker says.
TEST_F(MainModule, WebIndicationFramesArePublishedFromModuleSock) {
  EXPECT_EQ(kzr_main_cmd_proc(frame(2, {0, 0, 0, 0})), 0);
  ASSERT_TRUE(eventually([] { return web_inds.load() == 1; }));
  EXPECT_EQ(last_web_ind.load(), 0);
  EXPECT_EQ(kzr_main_cmd_proc(frame(2, {})), 0);  // no text: the number reads as 0
  ASSERT_TRUE(eventually([] { return web_inds.load() == 2; }));
  EXPECT_EQ(kzr_main_cmd_proc(frame(2, {7, 0, 0, 0})), 0);  // not below the list's count: dropped
  EXPECT_EQ(kzr_main_cmd_proc(frame(1, {})), 0);            // not a known message type
  EXPECT_EQ(kzr_main_cmd_proc(frame(0, {'{', '}'})),
            0);  // handed to the JSON parser, which frees it
  EXPECT_EQ(kzr_main_cmd_proc(frame(3, {'x'})), 0);
  ASSERT_TRUE(test_module_barrier(MODULE_KEY));  // behind any indication published meanwhile
  EXPECT_EQ(web_inds.load(), 2);
}

TEST_F(MainModule, OtherItemTypes) {
  EXPECT_EQ(kzr_main_cmd_proc(nullptr), -1);
  cmd_q_data* ind = kzr_malloc_cmd_q_data(E_KZR_CMD_IND);
  EXPECT_EQ(kzr_main_cmd_proc(ind), 0);  // freed
  cmd_q_data* rsp = kzr_malloc_cmd_q_data(E_KZR_CMD_RSP);
  EXPECT_EQ(kzr_main_cmd_proc(rsp), 0);  // left with its sender
  EXPECT_EQ(rsp->type, E_KZR_CMD_RSP);
  kzr_free_cmd_q_data(rsp);
  cmd_q_data* empty = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);  // no request buffer: freed
  EXPECT_EQ(kzr_main_cmd_proc(empty), 0);
}

std::atomic<int> sock_answers{0};
void count_answer(cmd_q_data* item, void*) {
  EXPECT_EQ(static_cast<cmd_data*>(item->data)->error_code, -1);
  sock_answers++;
}

TEST_F(MainModule, CommonSocketModuleAnswersRequestsAndFreesIndications) {
  EXPECT_EQ(kzr_oem_sock_init(), 0);
  cmd_q_data* req = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  req->dest_m_id = MODULE_SOCK;
  static_cast<cmd_data*>(req->data)->cb = count_answer;
  kzr_oem_send_cmd(req);
  ASSERT_TRUE(eventually([] { return sock_answers.load() == 1; }));
  kzr_free_cmd_q_data(req);
  const ind_data ind = {MODULE_USIM, 0, nullptr, 0};
  ASSERT_EQ(kzr_oem_ind_notify(&ind, MODULE_SOCK), 0);  // freed by the module
  cmd_q_data* odd = kzr_malloc_cmd_q_data(4);
  EXPECT_EQ(kzr_sock_cmd_proc(odd), 0);  // logged and left alone
  kzr_free_cmd_q_data(odd);
  EXPECT_EQ(kzr_sock_cmd_proc(nullptr), -1);
}

}  // namespace
