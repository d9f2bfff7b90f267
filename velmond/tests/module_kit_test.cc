// The module kit: how a handler's result becomes the answer under each declared rule, act rows
// found by number, every indication row subscribed and served with the module's context, and the
// start-up steps in their order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_module.h"
#include "test_module.h"

namespace {

struct kit_ctx {
  int32_t error_to_set = 0;
  int rc = 0;
  std::atomic<int> card_inds{0};
  std::atomic<int> country_inds{0};
  std::vector<std::string> steps;
};

int act_result(cmd_data* req, kit_ctx* ctx) {
  if (ctx->error_to_set != 0) req->error_code = ctx->error_to_set;
  return ctx->rc;
}

int on_card(ind_data*, kit_ctx* ctx) {
  ctx->card_inds++;
  return 0;
}
int on_country(ind_data*, kit_ctx* ctx) {
  ctx->country_inds++;
  return 0;
}

constexpr kzr_module_act kActs[] = {KZR_ACT(12, act_result)};

// A row is made only from a handler over its module's context type: one over void* makes none.
static_assert(!std::is_constructible_v<kzr_module_act, int32_t, int (*)(cmd_data*, void*)>);
static_assert(
    !std::is_constructible_v<kzr_module_ind, int32_t, int32_t, int (*)(ind_data*, void*), bool>);
static_assert(
    !std::is_constructible_v<kzr_module_ind, int32_t, int32_t, int (*)(ind_data*, void*)>);

void record_error(cmd_q_data* item, void* user) {
  *static_cast<int32_t*>(user) = static_cast<cmd_data*>(item->data)->error_code;
}

// Serves one request for `act` on a module record without a thread; the answer's error.
int32_t Answer(kzr_oem_module* m, int32_t act) {
  int32_t error = 12345;
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->act_id = act;
  auto* req = static_cast<cmd_data*>(item->data);
  req->cb = record_error;
  req->user_data = &error;
  EXPECT_EQ(kzr_oem_module_cmd_proc(m, item), 0);
  EXPECT_EQ(item->type, E_KZR_CMD_RSP);
  kzr_free_cmd_q_data(item);
  return error;
}

struct rule_case {
  const char* what;
  kzr_answer_rule rule;
  int rc = 0;
  int32_t handler_error;
  int32_t answered;
};

const rule_case kRuleCases[] = {
    // A failure the handler did not describe is an error under every rule.
    {"negative rule, -1 without an error", KZR_ANSWER_NEGATIVE_FAILS, -1, 0, -1},
    {"non-zero rule, -1 without an error", KZR_ANSWER_NONZERO_FAILS, -1, 0, -1},
    {"handler rule, -1 without an error", KZR_ANSWER_HANDLER_SETS, -1, 0, -1},
    // Where the rules differ.
    {"negative rule replaces the handler's error", KZR_ANSWER_NEGATIVE_FAILS, -1, 204411, -1},
    {"negative rule keeps the error of a handled failure", KZR_ANSWER_NEGATIVE_FAILS, 0, 204411,
     204411},
    {"negative rule: a positive result is success", KZR_ANSWER_NEGATIVE_FAILS, 1, 0, 0},
    {"non-zero rule: a positive result fails", KZR_ANSWER_NONZERO_FAILS, 1, 0, -1},
    {"non-zero rule keeps the error of a handled failure", KZR_ANSWER_NONZERO_FAILS, 0, 7, 7},
    {"handler rule keeps the handler's error on failure", KZR_ANSWER_HANDLER_SETS, -1, 60601,
     60601},
    {"handler rule: a positive result is success", KZR_ANSWER_HANDLER_SETS, 1, 0, 0},
};

TEST(ModuleKit, AnswersEachHandlerResultByTheModulesRule) {
  for (const auto& c : kRuleCases) {
    SCOPED_TRACE(c.what);
    kit_ctx ctx;
    ctx.error_to_set = c.handler_error;
    ctx.rc = c.rc;
    kzr_oem_module m = {.name = "MODULE_KIT", .acts = kActs, .answer_rule = c.rule, .ctx = &ctx};
    EXPECT_EQ(Answer(&m, 12), c.answered);
  }
}

TEST(ModuleKit, AnActWithoutARowIsAnsweredWithAnError) {
  kit_ctx ctx;
  kzr_oem_module m = {.name = "MODULE_KIT", .acts = kActs, .ctx = &ctx};
  for (int32_t act : {-1, 0, 11, 13, 1000}) EXPECT_EQ(Answer(&m, act), -1) << act;
  EXPECT_EQ(Answer(&m, 12), 0);
}

// The SIM module's source list stands in for any publisher.
KZR_IND_LIST(usim_publishers, MODULE_USIM, 3);

kit_ctx started_ctx;
const kzr_module_ind kInds[] = {
    KZR_IND(MODULE_USIM, 0, on_card),
    KZR_IND(MODULE_USIM, 2, on_country),
};

int step(kzr_oem_module* m, const char* name) {
  static_cast<kit_ctx*>(m->ctx)->steps.push_back(name);
  return 0;
}

TEST(ModuleKit, StartsInOrderAndServesEveryIndicationRowWithItsContext) {
  kzr_thread_info_lock_init();
  ASSERT_EQ(kzr_oem_register_ind(&usim_publishers), 0);
  static kzr_oem_module m = {
      .name = "MODULE_KEY",
      .module_id = MODULE_KEY,
      .inds = kInds,
      .ctx = &started_ctx,
      .before_queue =
          [](kzr_oem_module* mod) {
            // The queue is not registered yet: nothing can be posted to the module.
            EXPECT_EQ(kzr_oem_get_thread_info(MODULE_KEY), nullptr);
            return step(mod, "before_queue");
          },
      .after_start = [](kzr_oem_module* mod) { return step(mod, "after_start"); },
  };
  ASSERT_EQ(kzr_oem_module_init(&m), 0);
  EXPECT_EQ(started_ctx.steps, (std::vector<std::string>{"before_queue", "after_start"}));
  int32_t payload = 4;
  for (int32_t id : {0, 2, 0}) {
    const ind_data ind = {MODULE_USIM, id, &payload, sizeof payload};
    kzr_oem_ind(&ind);
  }
  EXPECT_TRUE(
      eventually([] { return started_ctx.card_inds == 2 && started_ctx.country_inds == 1; }));
}

TEST(ModuleKit, AFailingFirstStepStopsTheStart) {
  kzr_thread_info_lock_init();
  static kit_ctx ctx;
  static kzr_oem_module m = {
      .name = "MODULE_KEY",
      .module_id = MODULE_KEY,
      .ctx = &ctx,
      .before_queue = [](kzr_oem_module*) { return -1; },
      .after_start = [](kzr_oem_module* mod) { return step(mod, "after_start"); },
  };
  EXPECT_EQ(kzr_oem_module_init(&m), -1);
  EXPECT_EQ(kzr_oem_get_thread_info(MODULE_KEY), nullptr);
  EXPECT_TRUE(ctx.steps.empty());
}

}  // namespace
