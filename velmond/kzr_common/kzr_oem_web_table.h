// Records of the web method tables shared by both web interfaces: method steps and rows, the
// parameter-name rows, the enumeration maps and the error lists, and the lookups over them.
// All of them are constant data after start-up and are read without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

// Type of a web parameter, the high 16 bits of a parameter-name row (1 and 9 are not used).
enum kzr_param_type : uint16_t {
  E_PARAM_U8 = 0,
  E_PARAM_U16 = 2,
  E_PARAM_INT = 3,
  E_PARAM_U32 = 4,
  E_PARAM_U64 = 5,
  E_PARAM_I64 = 6,
  E_PARAM_STR = 7,
  E_PARAM_ENUM = 8,  // an internal number shown through an enumeration map
  E_PARAM_F32 = 10,
  E_PARAM_JSON = 11,  // a ready json-c value
  E_PARAM_STRUCT = 12,
  E_PARAM_ARRAY = 13,
};

// One parameter of a module: id in the low 16 bits of the word, type in the high 16 bits, and
// its web key (at most 31 characters). A module's rows end with the word KZR_PARAM_END.
struct param_name_info {
  uint32_t param_id_type;
  const char* param_name;
};
constexpr uint32_t KZR_PARAM_END = 0xffffffff;
constexpr uint32_t KZR_PARAM(uint16_t id, kzr_param_type type) {
  return static_cast<uint32_t>(id) | static_cast<uint32_t>(type) << 16;
}
constexpr int KZR_PARAM_NAME_LEN = 32;  // key buffers of the parameter helpers

// One unit of work of a web method: act `act` of module `module_id` with the parameter ids whose
// bits are set (id n is bit n % 32 of word n / 32). A step list ends with module id -1.
struct kzr_web_req_step {
  int32_t module_id;
  uint16_t act;
  uint16_t reserved;
  uint32_t param_mask[4];
};
static_assert(sizeof(kzr_web_req_step) == 24);
constexpr int32_t KZR_WEB_STEP_END = -1;
constexpr int KZR_WEB_PARAM_IDS = 128;
// The answer fan-in keeps one bit per step in a 32-bit word.
constexpr int KZR_WEB_MAX_STEPS = 32;

struct kzr_web_req_row {
  const char* method_name;
  const kzr_web_req_step* steps;
};

// Error lists: a module's error number and the reply code (form-style) or code text and message
// (JSON-RPC) it becomes. A list ends with module_err KZR_WEB_ERR_END.
struct kzr_web_err_info {
  int32_t module_err;
  int32_t reply_code;
  const char* code_text;
  const char* err_msg;
};
constexpr int32_t KZR_WEB_ERR_END = 0x7fffffff;
struct kzr_web_err_row {
  int32_t module_id;  // -1: errors not tied to a module
  const kzr_web_err_info* errs;
};

// Enumeration maps: module rows, then parameter rows, then entries, each list with its end marker.
enum : uint8_t {
  KZR_WEB_ENUM_NUM = 0,   // the web side shows a number
  KZR_WEB_ENUM_TEXT = 1,  // the web side shows a text
};
struct kzr_web_enum_entry {
  int32_t local_value;
  const char* web_text;  // kind text; "" otherwise
  int32_t web_num;       // kind number; 0 otherwise
};
constexpr int32_t KZR_WEB_ENUM_END = 0x7fffffff;
struct kzr_web_enum_param {
  uint16_t param_id;
  uint8_t kind;
  uint8_t reserved;
  const kzr_web_enum_entry* entries;
};
struct kzr_web_enum_module {
  uint16_t module_id;
  uint16_t reserved;
  const kzr_web_enum_param* params;
};
constexpr uint16_t KZR_WEB_ENUM_LIST_END = 0xffff;

// A web value of an enumerated parameter: a number (kind 0) or a constant text (kind 1).
struct kzr_web_enum_value {
  uint8_t kind;
  int32_t num;
  const char* text;
};

// Finds param_id in one module's rows: stores the type and copies the key into name (at most
// len bytes, as strncpy does); 0, or -1 when absent.
[[nodiscard]] int kzr_web_param_rows_lookup(const param_name_info* rows, int32_t param_id,
                                            uint16_t* type, char* name, uint8_t len);

// The parameter row of (module_id, param_id) in an enumeration map, checked: NULL when absent
// (nothing logged) or when its kind is neither number nor text (logged).
const kzr_web_enum_param* kzr_web_enum_row(const kzr_web_enum_module* map, int32_t module_id,
                                           int32_t param_id);
// The first entry of a row whose web value equals `web` (a value of the other kind than the
// row's matches nothing), or whose internal value equals `local`; NULL when none does.
const kzr_web_enum_entry* kzr_web_enum_by_web(const kzr_web_enum_param* row,
                                              const kzr_web_enum_value* web);
const kzr_web_enum_entry* kzr_web_enum_by_local(const kzr_web_enum_param* row, int32_t local);
// The web value of an entry of `row`.
void kzr_web_enum_web_value(const kzr_web_enum_param* row, const kzr_web_enum_entry* e,
                            kzr_web_enum_value* out);

// A form-style text that is one decimal integer, whole: an optional minus and digits, nothing
// else ("25;reboot" is no number). True with the value in *out.
[[nodiscard]] bool kzr_web_decimal(const char* text, int64_t* out);

// Decimal text to a number as atoi reads it (leading blanks, a sign, digits; none gives 0), but
// without undefined behaviour on overflow. NULL gives 0.
[[nodiscard]] int32_t kzr_web_atoi(const char* text);

// Number of steps of a list before its end step.
[[nodiscard]] int kzr_web_steps_count(const kzr_web_req_step* steps);

// Step initialisers for the tables: a step, its mask built from ids, the end step.
constexpr kzr_web_req_step KZR_STEP(int32_t module_id, uint16_t act,
                                    std::initializer_list<int> ids = {}) {
  kzr_web_req_step s{module_id, act, 0, {0, 0, 0, 0}};
  for (int id : ids) s.param_mask[id / 32] |= 1u << (id % 32);
  return s;
}
constexpr kzr_web_req_step KZR_STEP_ALL(int32_t module_id, uint16_t act) {
  return {module_id, act, 0, {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}};
}
constexpr kzr_web_req_step KZR_STEP_END = {KZR_WEB_STEP_END, 0, 0, {0, 0, 0, 0}};

// Entries mapping each of first..last to the same web number, with the end entry.
template <int32_t First, int32_t Last>
constexpr std::array<kzr_web_enum_entry, Last - First + 2> kzr_web_enum_identity() {
  std::array<kzr_web_enum_entry, Last - First + 2> a{};
  for (int32_t v = First; v <= Last; v++) a[v - First] = {v, "", v};
  a[Last - First + 1] = {KZR_WEB_ENUM_END, "", 0};
  return a;
}
