// The web parameter helpers: a module's act handler reads its request parameters and writes its
// answer parameters by (module id, parameter id); the helpers find the web key and type in the
// parameter-name table of the request's kind and convert between C values and JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_web_table.h"

struct json_object;

struct kzr_param_struct_member {
  uint16_t param_id;
  void* value;  // follows the rules of the member's own type
};

// Value of an E_PARAM_STRUCT parameter: members of the same module.
struct kzr_param_struct {
  int32_t count;
  kzr_param_struct_member* members;
};

// Value of an E_PARAM_ARRAY parameter. member_type E_PARAM_INT: count int32_t; E_PARAM_STR: count
// text pointers; E_PARAM_STRUCT: count kzr_param_struct records one after the other.
struct kzr_param_array {
  int32_t count;
  uint16_t member_type;
  void* members;
};

// The msg_type of the web request a step belongs to; 0 without data. The web back-end, which
// makes the steps, implements it.
[[nodiscard]] int32_t kzr_oem_get_web_msg_type(cmd_data* data);
// How many steps of the same module come after this one in its request; 0 for the module's last
// step and outside a web request. A module whose steps share one outcome decides it at its last.
[[nodiscard]] int32_t kzr_oem_web_module_steps_after(cmd_data* data);
// Room in the step for what its apply keeps for its put-back: zeroed when the request starts, and
// read and written on the step's module thread alone. NULL outside a web request or for a record
// larger than the room.
void* kzr_oem_web_step_stash_bytes(cmd_data* data, size_t len);
template <typename T>
T* kzr_oem_web_step_stash(cmd_data* data) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 8);
  return static_cast<T*>(kzr_oem_web_step_stash_bytes(data, sizeof(T)));
}
// The step's request parameters as the traces show them (secrets hidden), made once per request
// while traces are on; NULL otherwise.
const char* kzr_oem_get_web_params_trace(cmd_data* data);

// Answer members have no status: a member that cannot be added is a handler offering what its
// kind of request has no row for (or no memory), which no caller can put right at run time; it is
// logged here and the answer goes without it.
// Adds one answer parameter to data->resp_object (made on first use). An E_PARAM_JSON value
// belongs to the answer from then on.
void kzr_oem_add_param_to_resp_object(cmd_data* data, int32_t module_id, int32_t param_id,
                                      void* value);
// Adds the JSON value of one parameter under its key to parent.
void kzr_oem_add_object(json_object* parent, int32_t module_id, int32_t param_id, int32_t msg_type,
                        void* value);

// What reading one request parameter found. A handler applies its default only to an absent
// parameter; a present one that cannot be read is refused, never taken as absent.
enum : int {
  KZR_WEB_BAD = -1,    // present, but not a value of the parameter's type and range
  KZR_WEB_ABSENT = 1,  // not in the request (or a list has no element at that index)
};

// Reads one request parameter: a text (pointing into the request, valid until its answer has been
// built) into *str_param_value, or a number into num_param_value (int32_t, or int64_t for the
// 64-bit types, float for E_PARAM_F32; a JSON object or list element as its json_object*).
// param_index picks the element of a list member and must be 0 otherwise. 0, KZR_WEB_ABSENT, or
// KZR_WEB_BAD; nothing is written unless 0. A number must be the whole value: a JSON integer
// within the type's width (a JSON string is never a number), or a form text that is one decimal
// integer. A text must be well-formed UTF-8 without control characters (free texts, as
// kzr_web_param_is_free_text says, may hold any but NUL).
[[nodiscard]] int kzr_oem_get_param_from_req_object(cmd_data* data, int32_t module_id,
                                                    int32_t param_id, char** str_param_value,
                                                    void* num_param_value, uint8_t param_index);

// Typed helpers for act handlers, checked against the type the request kind's parameter table
// gives the id: a mismatch is logged and refused, so a handler cannot read or write a member as
// the wrong type.
//
// True when the request's step asks for parameter `param_id`.
[[nodiscard]] bool kzr_web_mask_has(const cmd_data* req, int32_t param_id);
// A text parameter (valid until its answer has been built) into *text: 0, KZR_WEB_ABSENT or
// KZR_WEB_BAD as the generic reader; a parameter that is no text in the table is KZR_WEB_BAD.
[[nodiscard]] int kzr_web_req_str(cmd_data* req, int32_t module_id, int32_t param_id,
                                  const char** text);
// A required text parameter, or NULL when it is missing or unreadable.
const char* kzr_web_req_text(cmd_data* req, int32_t module_id, int32_t param_id);
// True when the request carries the parameter's key, whatever its value.
[[nodiscard]] bool kzr_web_req_has(cmd_data* req, int32_t module_id, int32_t param_id);
// The number of elements of a list parameter of the request: 0 when it is missing, 1 for one that
// is no list.
[[nodiscard]] int32_t kzr_web_req_count(cmd_data* req, int32_t module_id, int32_t param_id);
// True when the request carries the parameter as a list (a JSON array), not as one lone value.
[[nodiscard]] bool kzr_web_req_is_list(cmd_data* req, int32_t module_id, int32_t param_id);
// An integer parameter (any integer or enumerated type of the table, 32 bits at most) into
// *value: 0, KZR_WEB_ABSENT or KZR_WEB_BAD, *value unchanged unless 0.
[[nodiscard]] int kzr_web_req_int(cmd_data* req, int32_t module_id, int32_t param_id,
                                  int32_t* value);
// A 64-bit integer parameter (E_PARAM_U64 or E_PARAM_I64 in the table), the same way.
[[nodiscard]] int kzr_web_req_int64(cmd_data* req, int32_t module_id, int32_t param_id,
                                    int64_t* value);
// An integer parameter that must lie within lo to hi: one outside is KZR_WEB_BAD (logged).
[[nodiscard]] int kzr_web_req_range(cmd_data* req, int32_t module_id, int32_t param_id, int32_t lo,
                                    int32_t hi, int32_t* value);
// The same for a member of an object that a list parameter's element holds (read by the JSON
// rules in both kinds of request: the item is JSON text).
[[nodiscard]] int kzr_web_item_str(cmd_data* req, json_object* item, int32_t module_id,
                                   int32_t param_id, const char** text);
[[nodiscard]] int kzr_web_item_int(cmd_data* req, json_object* item, int32_t module_id,
                                   int32_t param_id, int32_t* value);
// Element `index` of a list parameter, read as a text, a 32-bit integer or a JSON object by the
// request kind's rules for that element type. A parameter that is no list is a list of one (a
// form-style single value), except a JSON object, which is only ever an element. 0, KZR_WEB_ABSENT
// (no parameter, or no element at that index) or KZR_WEB_BAD (an element of the wrong kind, null
// included): a list ends only where its elements do, never at one that cannot be read.
[[nodiscard]] int kzr_web_elem_str(cmd_data* req, int32_t module_id, int32_t param_id,
                                   int32_t index, const char** text);
[[nodiscard]] int kzr_web_elem_int(cmd_data* req, int32_t module_id, int32_t param_id,
                                   int32_t index, int32_t* value);
[[nodiscard]] int kzr_web_elem_object(cmd_data* req, int32_t module_id, int32_t param_id,
                                      int32_t index, json_object** item);
// Answer members, written only when the step's mask asks for param_id. An integer is stored as
// the table's integer type; a text needs a text row (a mismatch is logged, as above).
void kzr_web_answer_int(cmd_data* req, int32_t module_id, int32_t param_id, int64_t value);
void kzr_web_answer_text(cmd_data* req, int32_t module_id, int32_t param_id, const char* text);
// A ready JSON value, which the call takes over: added when the mask asks for it and the row is a
// JSON row of this kind of request, freed otherwise (a form-style row of another type must never
// read it as its own type).
void kzr_web_answer_json(cmd_data* req, int32_t module_id, int32_t param_id, json_object* value);
