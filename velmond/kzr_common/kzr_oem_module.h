// The one shape of a feature module: its static records, early init (publisher list), init
// (queue, wake-up block, registry entry, subscriptions, thread) and the thread that serves its
// queue through its act rows and indication rows. A module fills one kzr_oem_module and calls
// kzr_oem_module_early_init and kzr_oem_module_init from its own two start-up functions.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_thread.h"

// What a row holds: a thunk that hands its handler the module's context (kzr_oem_module::ctx) as
// the handler's own context type. Rows are built only by KZR_ACT, KZR_IND and KZR_IND_DIRECT, from
// handlers that take that type:
//   int kzr_usim_get_card_info(cmd_data* req, kzr_usim_module_data* ctx);
//   KZR_ACT(USIM_ACT_GET_CARD_INFO, kzr_usim_get_card_info)
// so no handler takes void*.
typedef int (*kzr_module_act_fn)(cmd_data* req, void* ctx);
typedef int (*kzr_module_ind_fn)(ind_data* ind, void* ctx);

template <typename F>
struct kzr_module_ctx_of;
template <typename C>
struct kzr_module_ctx_of<int (*)(cmd_data*, C*)> {
  static_assert(!std::is_void_v<C>, "an act handler takes its module's context type");
  using type = C;
};
template <typename C>
struct kzr_module_ctx_of<int (*)(ind_data*, C*)> {
  static_assert(!std::is_void_v<C>, "an indication handler takes its module's context type");
  using type = C;
};
template <auto Fn>
[[nodiscard]] int kzr_module_act_thunk(cmd_data* req, void* ctx) {
  return Fn(req, static_cast<typename kzr_module_ctx_of<decltype(Fn)>::type*>(ctx));
}
template <auto Fn>
[[nodiscard]] int kzr_module_ind_thunk(ind_data* ind, void* ctx) {
  return Fn(ind, static_cast<typename kzr_module_ctx_of<decltype(Fn)>::type*>(ctx));
}
// A typed handler as the row macros pass it.
template <auto Fn>
struct kzr_module_handler {};

// An act that changes something and may share a request with other steps also declares, beside
// its handler, a check (reads the step's values whole and refuses them, with no side effect) and a
// put-back (undoes what its handler applied, from what the handler stashed in the step). An act
// that cannot be put back (a call made or torn down, a message sent) is declared final instead: it
// runs last in its request, after every other step applied. A way out (a reboot, a power-off) is a
// final act that is still served while the settings await a reboot: the seal must not hold the
// device in itself.
struct kzr_module_act {
  int32_t act;
  kzr_module_act_fn handler;
  kzr_module_act_fn check = nullptr;
  kzr_module_act_fn put_back = nullptr;
  bool final_step = false;
  bool way_out = false;
  template <auto Fn>
  constexpr kzr_module_act(int32_t a, kzr_module_handler<Fn>)
      : act(a), handler(kzr_module_act_thunk<Fn>) {}
  template <auto Fn, auto Check, auto PutBack>
  constexpr kzr_module_act(int32_t a, kzr_module_handler<Fn>, kzr_module_handler<Check>,
                           kzr_module_handler<PutBack>)
      : act(a),
        handler(kzr_module_act_thunk<Fn>),
        check(kzr_module_act_thunk<Check>),
        put_back(kzr_module_act_thunk<PutBack>) {}
  template <auto Fn, auto... Check>
  static constexpr kzr_module_act final_act(int32_t a, kzr_module_handler<Fn> h,
                                            kzr_module_handler<Check>...) {
    static_assert(sizeof...(Check) <= 1);
    kzr_module_act row(a, h);
    ((row.check = kzr_module_act_thunk<Check>), ...);
    row.final_step = true;
    return row;
  }
  template <auto Fn>
  static constexpr kzr_module_act way_out_act(int32_t a, kzr_module_handler<Fn> h) {
    kzr_module_act row = final_act(a, h);
    row.way_out = true;
    return row;
  }
};

// An indication the module subscribes to and the handler that runs when it arrives. A direct row
// is one sent to the module alone (kzr_oem_ind_notify): it is served but not subscribed.
struct kzr_module_ind {
  int32_t module_id;
  int32_t ind_id;
  kzr_module_ind_fn handler;
  bool direct;
  template <auto Fn>
  constexpr kzr_module_ind(int32_t module, int32_t ind, kzr_module_handler<Fn>, bool only_sent)
      : module_id(module), ind_id(ind), handler(kzr_module_ind_thunk<Fn>), direct(only_sent) {}
};

#define KZR_ACT(act, fn) kzr_module_act((act), kzr_module_handler<&(fn)>())
#define KZR_ACT_UNDO(act, fn, check, put_back)                                       \
  kzr_module_act((act), kzr_module_handler<&(fn)>(), kzr_module_handler<&(check)>(), \
                 kzr_module_handler<&(put_back)>())
#define KZR_ACT_FINAL(act, fn) kzr_module_act::final_act((act), kzr_module_handler<&(fn)>())
#define KZR_ACT_WAY_OUT(act, fn) kzr_module_act::way_out_act((act), kzr_module_handler<&(fn)>())
#define KZR_ACT_FINAL_CHECKED(act, fn, check) \
  kzr_module_act::final_act((act), kzr_module_handler<&(fn)>(), kzr_module_handler<&(check)>())
#define KZR_IND(module, ind, fn) kzr_module_ind((module), (ind), kzr_module_handler<&(fn)>(), false)
#define KZR_IND_DIRECT(module, ind, fn) \
  kzr_module_ind((module), (ind), kzr_module_handler<&(fn)>(), true)

// How a handler's result becomes the request's answer. Under every rule a handler that fails
// (returns a negative number) and leaves the error at 0 is answered with -1, never as success.
enum kzr_answer_rule : uint8_t {
  KZR_ANSWER_NEGATIVE_FAILS = 0,  // a negative result answers -1, whatever the handler set
  KZR_ANSWER_NONZERO_FAILS = 1,   // any non-zero result answers -1, whatever the handler set
  KZR_ANSWER_HANDLER_SETS = 2,    // the error the handler set stands
};

struct kzr_oem_module {
  kzr_oem_thread thread = {};  // first: the thread function gets the descriptor's address
  const char* name = nullptr;  // "MODULE_SMS": used in the module's log lines
  int32_t module_id = -1;
  bool always_starts = false;      // the profile and SD-sharing modules ignore the disable file
  const char* pid_name = nullptr;  // the thread-pid line's name; by default the thread name
  ind_list_info* publishers = nullptr;        // NULL: the module publishes nothing
  std::span<const kzr_module_act> acts = {};  // in any order; an act without a row answers -1
  std::span<const kzr_module_ind> inds = {};  // every row but a direct one is also a subscription
  kzr_answer_rule answer_rule = KZR_ANSWER_NEGATIVE_FAILS;
  void* ctx = nullptr;  // handed to every handler and step
  // Start-up steps; a non-zero result of before_queue stops the start with that result.
  int (*before_queue)(kzr_oem_module* m) = nullptr;  // before the queue is registered
  int (*before_loop)(kzr_oem_module* m) = nullptr;   // on the module's thread, before serving
  int (*after_start)(kzr_oem_module* m) = nullptr;   // on the caller's thread, once it runs
  thread_info info = {};
};

// Registers the module's publisher list unless the module is disabled. 0 or -1.
[[nodiscard]] int kzr_oem_module_early_init(kzr_oem_module* m);
// Sets the module up and starts its thread, unless disabled: 0, or the failing step's code.
[[nodiscard]] int kzr_oem_module_init(kzr_oem_module* m);
// Makes m the record its module's items are served by and its acts are found in; the start-up
// does it for every module that starts.
void kzr_oem_module_register(kzr_oem_module* m);
// The act row of a registered module; NULL when there is none or it has no such act.
const kzr_module_act* kzr_oem_module_find_act(int32_t module_id, int32_t act);
// Serves one item: a request runs its act's handler (or, in a two-phase request, the function of
// its phase: a missing check passes, a missing put-back has nothing to undo) and is answered by the
// module's rule; an indication runs every matching row and is freed. 0, or -1 for an item of an
// unknown type.
[[nodiscard]] int kzr_oem_module_cmd_proc(kzr_oem_module* m, cmd_q_data* item);
// The error a request is answered with after its handler returned rc.
[[nodiscard]] int32_t kzr_oem_module_answer_error(kzr_answer_rule rule, int rc,
                                                  int32_t handler_error);
