/*
 * Converts values between a request's JSON and the plain C types handlers use, in both directions.
 * Each access first finds the parameter's key and type in the table of the request's kind. Answers
 * then go through param_to_json, which may recurse for structures and lists, into the answer
 * object, created on first use. Reads go through read_param or typed_element to tn_convert (form
 * rules) or json_convert (JSON rules), which write the caller's target only on success. Text and
 * object handles given to a handler are borrowed from the request, so they last no longer than its
 * JSON. The typed readers and answer functions add a check of the table's type on top of the raw
 * ones.
 */
#include "kzr_common/kzr_oem_web_param.h"

#include <json-c/json.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_common/kzr_oem_web_kinds.h"
#include "kzr_common/kzr_oem_web_redact.h"

namespace {

// One table row as lookup returns it: the type steers each conversion, and the name is the JSON
// key as well as what the logs show.
struct param_info {
  uint16_t type;
  char name[KZR_PARAM_NAME_LEN];
};

// Key and type of a parameter in the table of the request's kind. -1 for another kind or an
// unknown parameter (nothing logged here).
[[nodiscard]] int lookup(int32_t msg_type, int32_t module_id, int32_t param_id, param_info* out) {
  // Cleared first, so that no field holds stack contents whatever the table function leaves
  // unwritten.
  memset(out, 0, sizeof *out);
  if (msg_type == E_JSON_MSG_REQ)
    return kzr_oem_json_get_param_info(module_id, param_id, &out->type, out->name,
                                       sizeof out->name);
  if (msg_type == E_TN_MSG_REQ)
    return kzr_oem_tn_get_param_info(module_id, param_id, &out->type, out->name, sizeof out->name);
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid msg_type %d\n", msg_type);
  return -1;
}

// Turns an internal enumeration value into what the web side expects, a number or a text as the
// map says. Any msg_type other than E_JSON_MSG_REQ is taken as form-style here; that holds because
// callers get this far only after lookup has accepted the kind.
json_object* enum_to_web(int32_t msg_type, int32_t module_id, int32_t param_id, int32_t local) {
  kzr_web_enum_value web = {};
  int rc = msg_type == E_JSON_MSG_REQ
               ? kzr_oem_json_get_web_data_from_enum(module_id, param_id, local, &web)
               : kzr_oem_tn_get_web_data_from_enum(module_id, param_id, local, &web);
  // A value without a mapping is still answered, as its internal number, so the key does not
  // vanish from the answer.
  if (rc != 0) return json_object_new_int(local);
  if (web.kind == KZR_WEB_ENUM_TEXT) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "web_data %s\n", web.text ? web.text : "");
    return json_object_new_string(web.text ? web.text : "");
  }
  return json_object_new_int(web.num);
}

// Builds one object by handing each member back to kzr_oem_add_object, so members may themselves
// be structures or lists. All members are looked up under the module id of the enclosing
// parameter. A member that cannot be built is left out and the object is still returned; nullptr
// means only that the object itself could not be created.
json_object* struct_to_json(const kzr_param_struct* s, int32_t module_id, int32_t msg_type) {
  json_object* obj = json_object_new_object();
  if (!obj) return nullptr;
  for (int32_t i = 0; i < s->count; i++)
    kzr_oem_add_object(obj, module_id, s->members[i].param_id, msg_type, s->members[i].value);
  return obj;
}

// The C layout of a->members depends on member_type: an array of char pointers, of int32_t or of
// kzr_param_struct. A mismatch between the two would read memory at the wrong stride. A count of 0
// gives an empty list, not a missing one.
json_object* array_to_json(const kzr_param_array* a, int32_t module_id, int32_t msg_type) {
  json_object* array = json_object_new_array();
  if (!array) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create value_array fail!");
    return nullptr;
  }
  for (int32_t i = 0; i < a->count; i++) {
    json_object* member = nullptr;
    switch (a->member_type) {
      case E_PARAM_STR: {
        const char* text = static_cast<char* const*>(a->members)[i];
        member = json_object_new_string(text ? text : "");
        break;
      }
      case E_PARAM_INT:
        member = json_object_new_int(static_cast<const int32_t*>(a->members)[i]);
        break;
      case E_PARAM_STRUCT:
        member = struct_to_json(&static_cast<const kzr_param_struct*>(a->members)[i], module_id,
                                msg_type);
        if (!member) {
          KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create array_member fail!");
          // Dropping the list also releases the members added so far, since the list owns them.
          json_object_put(array);
          return nullptr;
        }
        break;
      default:
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                    "Error! not support this array member type now. member_type %d\n",
                    a->member_type);
        json_object_put(array);
        return nullptr;
    }
    // The list takes over the member's reference, so it is not released here.
    json_object_array_add(array, member);
  }
  return array;
}

// A JSON value of one answer parameter; nullptr (logged) when it cannot be built.
json_object* param_to_json(const param_info& p, int32_t module_id, int32_t param_id,
                           int32_t msg_type, void* value) {
  // Only text may be null, and it becomes an empty string below; every other type would be
  // dereferenced or, for JSON, put into the answer as a null.
  if (!value && p.type != E_PARAM_STR) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "no value for param %s\n", p.name);
    return nullptr;
  }
  switch (p.type) {
    // Each case reads exactly the width of its type, so the caller must pass a pointer to storage
    // of that width: one byte for a U8, eight for a U64.
    case E_PARAM_U8:
      return json_object_new_int(*static_cast<uint8_t*>(value));
    case E_PARAM_U16:
      return json_object_new_int(*static_cast<uint16_t*>(value));
    case E_PARAM_INT:
    case E_PARAM_U32:
      return json_object_new_int(*static_cast<int32_t*>(value));
    case E_PARAM_U64:
      return json_object_new_uint64(*static_cast<uint64_t*>(value));
    case E_PARAM_I64:
      return json_object_new_int64(*static_cast<int64_t*>(value));
    case E_PARAM_F32:
      // The float is widened to double, so the answer can show digits the source never had: 0.1f
      // becomes about 0.10000000149.
      return json_object_new_double(*static_cast<float*>(value));
    case E_PARAM_STR:
      return json_object_new_string(value ? static_cast<const char*>(value) : "");
    case E_PARAM_ENUM:
      return enum_to_web(msg_type, module_id, param_id, *static_cast<int32_t*>(value));
    case E_PARAM_JSON:
      // The one type that is not copied: the handle itself becomes part of the answer, and the
      // caller gives up its reference.
      return static_cast<json_object*>(value);
    case E_PARAM_STRUCT: {
      json_object* obj = struct_to_json(static_cast<kzr_param_struct*>(value), module_id, msg_type);
      if (!obj) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create value_object fail!");
      return obj;
    }
    case E_PARAM_ARRAY:
      return array_to_json(static_cast<kzr_param_array*>(value), module_id, msg_type);
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "param type error!!! param_type: %d\n", p.type);
      return nullptr;
  }
}

// Checks the text target only at the point where a text is about to be written, because callers
// may pass just one of the two targets.
[[nodiscard]] int need_str(char** str) {
  if (str) return 0;
  KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "str_param_value pointer is NULL!");
  return -1;
}

[[nodiscard]] int need_num(void* num) {
  if (num) return 0;
  KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "num_param_value pointer is NULL!");
  return -1;
}

// Copies the value into an untyped target, byte by byte, so alignment and declared type do not
// matter but size does. The target must have room for sizeof(T): four bytes for every integer of
// 32 bits or less, even a U8, eight for 64-bit types and a pointer's size for a JSON handle.
template <typename T>
void store(void* num, T value) {
  memcpy(num, &value, sizeof value);
}

// The values a request may give an integer type of 32 bits or less: its own width, and never a
// negative for an unsigned one (an unsigned 32-bit member arrives in a signed 32-bit target).
[[nodiscard]] bool in_range(uint16_t type, int64_t v) {
  switch (type) {
    case E_PARAM_U8:
      return v >= 0 && v <= UINT8_MAX;
    case E_PARAM_U16:
      return v >= 0 && v <= UINT16_MAX;
    // The upper bound is INT32_MAX, not UINT32_MAX: 3000000000 would turn negative in the int32_t
    // target, so it is refused.
    case E_PARAM_U32:
      return v >= 0 && v <= INT32_MAX;
    default:
      return v >= INT32_MIN && v <= INT32_MAX;
  }
}

// A request text must be well-formed UTF-8 without NUL or control characters; only a parameter
// that carries free text (a message, whose codec maps every character) may hold control
// characters other than NUL.
[[nodiscard]] bool text_ok(json_object* member, const param_info& p, int32_t module_id,
                           int32_t param_id) {
  // Both callers have already checked that the member is a JSON string, so this is its own buffer
  // and not a print of some other kind of value.
  const char* text = json_object_get_string(member);
  const size_t len = static_cast<size_t>(json_object_get_string_len(member));
  std::string_view view(text, len);
  // JSON can carry an escaped NUL inside a string, which C code would take as the end. A four-byte
  // text with a NUL in third place has strlen 2 against len 4 and is refused, for free text too.
  bool ok = strlen(text) == len && kzr_utf8_valid(view);
  const bool free_text = kzr_web_param_is_free_text(module_id, param_id);
  // The bytes are read as unsigned: as signed char, the bytes of a multi-byte UTF-8 character
  // would be negative and count as control characters.
  for (unsigned char c : view)
    if ((c < 0x20 || c == 0x7f) && !free_text) ok = false;
  if (!ok) KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "param %s is no clean UTF-8 text\n", p.name);
  return ok;
}

// Logs and gives the -1 the converters return, so a refusal is a single return statement at each
// call.
[[nodiscard]] int not_a_number(const char* name) {
  KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "param %s is not a number\n", name);
  return -1;
}

// Members a handler walks itself: only these take a JSON object or list, stored as its handle in
// a pointer-sized target. Any other type has a 32-bit, 64-bit or float target that a handle would
// overrun.
[[nodiscard]] bool takes_handle(uint16_t type) {
  return type == E_PARAM_JSON || type == E_PARAM_STRUCT || type == E_PARAM_ARRAY;
}

[[nodiscard]] int wrong_kind(const param_info& p, json_type kind) {
  KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                       "param %s of type %d cannot take a JSON value of kind %d\n", p.name, p.type,
                       static_cast<int>(kind));
  return -1;
}

// Form-style values are strings; a list item written as {...} arrives as an object, which only a
// member the handler walks itself takes.
[[nodiscard]] int tn_convert(json_object* member, const param_info& p, int32_t module_id,
                             int32_t param_id, char** str, void* num) {
  // Text needs str and all other types need num, except an enumeration: which target it uses is
  // known only after the map has been asked, so its check comes later.
  if (p.type == E_PARAM_STR ? need_str(str) : p.type != E_PARAM_ENUM ? need_num(num) : 0) return -1;
  // Must come before the string test, which would refuse the object. The handle types passed
  // need_num above, so num is not null here.
  if (json_object_is_type(member, json_type_object) && takes_handle(p.type)) {
    store(num, member);
    return 0;
  }
  if (!json_object_is_type(member, json_type_string)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "param must be string for tn %s\n", p.name);
    return -1;
  }
  if (!text_ok(member, p, module_id, param_id)) return -1;
  const char* text = json_object_get_string(member);
  switch (p.type) {
    case E_PARAM_U8:
    case E_PARAM_U16:
    case E_PARAM_INT:
    case E_PARAM_U32: {
      int64_t v = 0;
      // The text is parsed at 64 bits and then checked against the type's own range, so nothing is
      // cut off silently: "300" for a U8 is refused rather than stored as 44.
      if (!kzr_web_decimal(text, &v) || !in_range(p.type, v)) return not_a_number(p.name);
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "E_PARAM_U16 |E_PARAM_INT value: %d\n", static_cast<int32_t>(v));
      // Stored as four bytes for all four types, so the target is an int32_t even for a U8 or U16.
      store(num, static_cast<int32_t>(v));
      return 0;
    }
    case E_PARAM_U64: {
      // strtoull sets errno on overflow but never clears it, so an old ERANGE would otherwise
      // refuse a good number.
      errno = 0;
      unsigned long long v = strtoull(text, nullptr, 10);
      // strtoull also takes blanks and signs, and reads "-1" as 18446744073709551615; allowing
      // digits only shuts that out. The empty text passes the digit test, so it has a test of its
      // own, and 18446744073709551616 is caught by ERANGE.
      if (!*text || strspn(text, "0123456789") != strlen(text) || errno == ERANGE)
        return not_a_number(p.name);
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "E_PARAM_U64 |E_PARAM_INT value: %llu\n", v);
      store(num, static_cast<uint64_t>(v));
      return 0;
    }
    case E_PARAM_I64: {
      int64_t v = 0;
      if (!kzr_web_decimal(text, &v)) return not_a_number(p.name);
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "E_PARAM_I64 |E_PARAM_INT value: %lld\n",
                  static_cast<long long>(v));
      store(num, v);
      return 0;
    }
    case E_PARAM_F32: {
      char* end = nullptr;
      float v = strtof(text, &end);
      // Refuses a text with no number at its start, one with something after it such as "1.5x",
      // and the forms strtof accepts that are not finite: "nan", "inf" and an overflow such as
      // "1e40".
      if (end == text || *end || !std::isfinite(v)) return not_a_number(p.name);
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "E_PARAM_F32 value: %f\n", static_cast<double>(v));
      store(num, v);
      return 0;
    }
    case E_PARAM_STR:
      // The text goes out as a pointer into the request's string, without a copy. The log shows a
      // mask in its place when the key is a secret one.
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "E_PARAM_STR value: %s\n",
                  kzr_web_key_is_secret(E_TN_MSG_REQ, p.name) ? "***" : text);
      *str = const_cast<char*>(text);
      return 0;
    // A mapped text fills num and an unmapped one fills str, both with result 0. A caller that
    // passes both targets has to see which one was written; a caller that passes only num gets -1
    // for an unmapped text.
    case E_PARAM_ENUM: {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "E_PARAM_ENUM value: %s\n", text);
      int32_t local = 0;
      if (kzr_oem_tn_get_enum_from_web_data(module_id, param_id, text, &local) == 0) {
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "local_enum_value: %d\n", local);
        if (need_num(num) != 0) return -1;
        store(num, local);
        return 0;
      }
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                           "Error: not found in enum table, param_name:%s, value:%s\n", p.name,
                           text);
      if (need_str(str) != 0) return -1;
      *str = const_cast<char*>(text);
      return 0;
    }
    default:
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "invalid param_type %d\n", p.type);
      return -1;
  }
}

// A JSON integer for a parameter of an integer or float type; a string is never a number.
[[nodiscard]] int json_number(json_object* member, const param_info& p, int32_t module_id,
                              int32_t param_id, void* num) {
  // Checked first because the code below would write four bytes into a pointer-sized target and
  // leave a half-written handle.
  if (takes_handle(p.type)) return wrong_kind(p, json_type_int);
  const int64_t wide = json_object_get_int64(member);
  if (p.type == E_PARAM_U64) {
    if (wide < 0) return not_a_number(p.name);
    // Read again as unsigned because values above INT64_MAX do not fit in wide, which serves here
    // only to find a negative number.
    store(num, json_object_get_uint64(member));
    return 0;
  }
  if (p.type == E_PARAM_I64) {
    store(num, wide);
    return 0;
  }
  if (p.type == E_PARAM_F32) {
    store(num, static_cast<float>(wide));
    return 0;
  }
  // The 64-bit and float types must have returned by now: in_range treats every type it does not
  // name as a signed 32-bit one and would refuse their larger values.
  if (!in_range(p.type, wide)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "param %s is out of range\n", p.name);
    return -1;
  }
  int32_t v = static_cast<int32_t>(wide);
  if (p.type == E_PARAM_ENUM) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "web_value: %d\n", v);
    kzr_web_enum_value web = {KZR_WEB_ENUM_NUM, v, nullptr};
    int32_t local = 0;
    if (kzr_oem_json_get_enum_from_web_data(module_id, param_id, &web, &local) == 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "local_enum_value: %d\n", local);
      v = local;
    } else {
      // An unmapped number is logged and then stored as it came, with result 0; an unmapped text,
      // by contrast, goes to str or fails.
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                           "Error: not found in enum table, param_name:%s, web_value:%d\n", p.name,
                           v);
    }
  }
  store(num, v);
  return 0;
}

// JSON-RPC values: the member's JSON kind decides, but an enumeration goes through its map.
[[nodiscard]] int json_convert(json_object* member, const param_info& p, int32_t module_id,
                               int32_t param_id, char** str, void* num) {
  // A member can be any JSON kind here, so text is sorted out first and needs str, while
  // everything after it needs num.
  json_type kind = json_object_get_type(member);
  if (kind == json_type_string) {
    if (!text_ok(member, p, module_id, param_id)) return -1;
    const char* text = json_object_get_string(member);
    if (p.type == E_PARAM_ENUM) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "web_value: %s\n", text);
      kzr_web_enum_value web = {KZR_WEB_ENUM_TEXT, 0, text};
      int32_t local = 0;
      if (kzr_oem_json_get_enum_from_web_data(module_id, param_id, &web, &local) == 0) {
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "local_enum_value: %d\n", local);
        if (need_num(num) != 0) return -1;
        store(num, local);
        return 0;
      }
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                           "Error: not found in enum table, param_name:%s, web_value:%s\n", p.name,
                           text);
    }
    // Reached by text for any type but a mapped enumeration. A caller that passes only num is
    // refused here, so "12" is never converted for an integer parameter.
    if (need_str(str) != 0) return -1;
    *str = const_cast<char*>(text);
    return 0;
  }
  if (need_num(num) != 0) return -1;
  switch (kind) {
    case json_type_int:
      return json_number(member, p, module_id, param_id, num);
    case json_type_object:
    case json_type_array:
      if (!takes_handle(p.type)) return wrong_kind(p, kind);
      store(num, member);  // the handler walks it; it stays the request's
      return 0;
    // Booleans and doubles end here whatever the parameter's type is. A null does not come this
    // far: both callers refuse it first.
    default:
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "invalid param_type: %d\n", static_cast<int>(kind));
      return -1;
  }
}

// The parameters requests came without, as last written.
kzr_log_conditions absent_params;
// The parameters an act asked for that the request's kind of table does not name, as last written.
kzr_log_conditions unnamed_params;

}  // namespace

// Adds one value under the key its table row names. What cannot be looked up or built is left out,
// and nothing is returned, so a caller learns of it only from the log.
void kzr_oem_add_object(json_object* parent, int32_t module_id, int32_t param_id, int32_t msg_type,
                        void* value) {
  param_info p;
  if (!parent) return;
  if (lookup(msg_type, module_id, param_id, &p) != 0) {
    // A getter fills both kinds of answer: a member only the other kind names is not offered to
    // this one. One that neither kind names is a fault of the getter.
    const int32_t other = msg_type == E_JSON_MSG_REQ ? E_TN_MSG_REQ : E_JSON_MSG_REQ;
    // This lookup fills p again, from the other kind's row, and the release below relies on that
    // type to know that value is a JSON object and not a pointer to a plain value.
    if (lookup(other, module_id, param_id, &p) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Can't get param info, module_id: %d, param_id: %d\n",
                  module_id, param_id);
    // A JSON value offered belongs to the answer, which goes without it.
    else if (p.type == E_PARAM_JSON)
      json_object_put(static_cast<json_object*>(value));
    return;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "param_name %s, param_type %d\n", p.name, p.type);
  json_object* v = param_to_json(p, module_id, param_id, msg_type, value);
  if (!v) return;
  // On success the parent owns v; on failure the reference is still held here and must be
  // released.
  if (json_object_object_add(parent, p.name, v) != 0) {
    json_object_put(v);
    return;
  }
}

// Creates the answer object with the first parameter added, so later calls for the same request
// extend the same object. The kind comes from the request, so an answer uses the keys of the table
// its request was read with.
void kzr_oem_add_param_to_resp_object(cmd_data* data, int32_t module_id, int32_t param_id,
                                      void* value) {
  if (!data) return;
  if (!data->resp_object) data->resp_object = json_object_new_object();
  if (!data->resp_object) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Create resp_object fail!");
    return;
  }
  kzr_oem_add_object(data->resp_object, module_id, param_id, kzr_oem_get_web_msg_type(data), value);
}

namespace {

// One parameter of `holder` (the request object, or an object item of a list). Object items are
// JSON text in both kinds of request, so their members follow the JSON-RPC rules. A scalar read
// refuses a list: its first element is not the value asked for.
[[nodiscard]] int read_param(cmd_data* data, json_object* holder, int32_t module_id,
                             int32_t param_id, char** str_param_value, void* num_param_value,
                             uint8_t param_index, bool scalar = false) {
  // One target may be null, and the converters check the one they need; with both null there is
  // nowhere to put a result.
  if (!data || (!str_param_value && !num_param_value)) return -1;
  int32_t msg_type = kzr_oem_get_web_msg_type(data);
  // Writing out the whole request is costly, so it is done only when this level is logged, and a
  // trace the request already holds is preferred to building a redacted one.
  if (kzr_oem_log_level.load(std::memory_order_relaxed) <= KZR_OEM_LOG_LOW) {
    const char* shown = kzr_oem_get_web_params_trace(data);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "req_object: %s\n",
                shown ? shown : kzr_web_redact_json(msg_type, data->req_object).c_str());
  }
  param_info p;
  if (lookup(msg_type, module_id, param_id, &p) != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                         "Can't get param info, msg_type: %d, module_id: %d, param_id: %d\n",
                         msg_type, module_id, param_id);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "param_name: %s, param_type: %d\n", p.name, p.type);
  json_object* member = nullptr;
  // A missing holder counts as a missing key. Absence has its own result, so a caller can tell an
  // optional parameter left out from one that was sent and refused.
  if (!holder || !json_object_object_get_ex(holder, p.name, &member)) {
    // Requests without an optional parameter come again and again: written once per parameter.
    KZR_OEM_LOG_CHANGED_FOR(&absent_params, kzr_log_key(msg_type, module_id, param_id),
                            KZR_OEM_LOG_ERROR, "Can't get object for param %s\n", p.name);
    return KZR_WEB_ABSENT;
  }
  if (!member) {  // a JSON null is present, and no value of any type
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "param %s is null\n", p.name);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "object_this_param type: %d\n", json_object_get_type(member));
  // Must stand before the indexing below, which would otherwise quietly pick element 0 of the
  // list.
  if (json_object_is_type(member, json_type_array) && scalar) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "param %s is a list, not one value\n", p.name);
    return -1;
  }
  // With [5, 6], index 1 gives 6 and index 2 gives KZR_WEB_ABSENT. A value that is no list acts as
  // a list of one: index 0 reads it, and any other index is absent. The 8-bit index reaches
  // elements 0 to 255 only.
  if (json_object_is_type(member, json_type_array)) {
    size_t length = json_object_array_length(member);
    if (param_index >= length) {
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR,
                           "param_index is out of range, param_index: %d, array_length: %zu\n",
                           param_index, length);
      return KZR_WEB_ABSENT;
    }
    member = json_object_array_get_idx(member, param_index);
    if (!member) {
      KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "param %s has a null element\n", p.name);
      return -1;
    }
  } else if (param_index != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "This param is not an array %s\n", p.name);
    return KZR_WEB_ABSENT;
  }
  // Comparing the pointers tells the request object from a list item: only the top level of a
  // form-style request has its numbers written as strings.
  if (msg_type == E_TN_MSG_REQ && holder == data->req_object)
    return tn_convert(member, p, module_id, param_id, str_param_value, num_param_value);
  return json_convert(member, p, module_id, param_id, str_param_value, num_param_value);
}

}  // namespace

// The raw reader: it accepts lists and does not compare the table's type with the target. The
// caller must size num for the type in the table, since store writes four bytes, eight bytes or a
// pointer accordingly.
int kzr_oem_get_param_from_req_object(cmd_data* data, int32_t module_id, int32_t param_id,
                                      char** str_param_value, void* num_param_value,
                                      uint8_t param_index) {
  return read_param(data, data ? data->req_object : nullptr, module_id, param_id, str_param_value,
                    num_param_value, param_index);
}

namespace {

// The table's type of a parameter of the request's kind; false (logged) when it has no row.
[[nodiscard]] bool table_type(cmd_data* req, int32_t module_id, int32_t param_id, uint16_t* type) {
  param_info p;
  if (lookup(kzr_oem_get_web_msg_type(req), module_id, param_id, &p) != 0) {
    KZR_OEM_LOG_CHANGED_FOR(
        &unnamed_params, kzr_log_key(kzr_oem_get_web_msg_type(req), module_id, param_id),
        KZR_OEM_LOG_ERROR, "module %d has no parameter %d in this kind of request\n", module_id,
        param_id);
    return false;
  }
  *type = p.type;
  return true;
}

// An enumeration counts as an integer because its internal value is an int32_t. Width is not
// judged here; typed_number does that itself.
[[nodiscard]] bool is_int_type(uint16_t type) {
  switch (type) {
    case E_PARAM_U8:
    case E_PARAM_U16:
    case E_PARAM_INT:
    case E_PARAM_U32:
    case E_PARAM_U64:
    case E_PARAM_I64:
    case E_PARAM_ENUM:
      return true;
    default:
      return false;
  }
}

// Always returns true, so it can stand after && in a condition and log only when the type test
// before it has failed.
[[nodiscard]] bool wrong_type(int32_t module_id, int32_t param_id, uint16_t type,
                              const char* wanted) {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "parameter %d of module %d has type %d, not %s\n", param_id,
              module_id, type, wanted);
  return true;
}

}  // namespace

// Tells whether the request asked for a parameter, one bit per id in 32-bit words: id 37 is bit 5
// of word 1. The range test comes first, so an id outside the mask counts as not asked for and
// never indexes it.
bool kzr_web_mask_has(const cmd_data* req, int32_t param_id) {
  return param_id >= 0 && param_id < KZR_WEB_PARAM_IDS &&
         (req->param_mask[param_id / 32] >> (param_id % 32)) & 1;
}

namespace {

// The typed readers over one holder: the table's type is checked first, so a handler cannot read
// a member as the wrong type. A parameter this kind of request has no key for cannot be in it.
[[nodiscard]] int typed_text(cmd_data* req, json_object* holder, int32_t module_id,
                             int32_t param_id, const char** out) {
  uint16_t type = 0;
  if (!table_type(req, module_id, param_id, &type)) return KZR_WEB_ABSENT;
  if (type != E_PARAM_STR && wrong_type(module_id, param_id, type, "text")) return -1;
  char* text = nullptr;
  // With no num target, a JSON number sent for a text parameter is refused instead of being
  // printed as text. The out pointer is written only on success, so a caller's default survives.
  int rc = read_param(req, holder, module_id, param_id, &text, nullptr, 0, true);
  if (rc == 0) *out = text;
  return rc;
}

// An integer member read at its own width: a 64-bit member does not fit a 32-bit result, and a
// 64-bit read is only for the 64-bit types.
template <typename T>
[[nodiscard]] int typed_number(cmd_data* req, json_object* holder, int32_t module_id,
                               int32_t param_id, T* value) {
  // The width of T stands for the caller's intent and must agree with the table's type, because
  // store writes by the table's type and not by T.
  constexpr bool wide = sizeof(T) == sizeof(int64_t);
  uint16_t type = 0;
  if (!table_type(req, module_id, param_id, &type)) return KZR_WEB_ABSENT;
  bool is_wide = type == E_PARAM_U64 || type == E_PARAM_I64;
  if ((!is_int_type(type) || is_wide != wide) &&
      wrong_type(module_id, param_id, type, wide ? "a 64-bit integer" : "a 32-bit integer"))
    return -1;
  // Read into a local first, so a refused or absent parameter leaves the caller's value as it was.
  T v = 0;
  int rc = read_param(req, holder, module_id, param_id, nullptr, &v, 0, true);
  if (rc == 0) *value = v;
  return rc;
}

}  // namespace

int kzr_web_req_str(cmd_data* req, int32_t module_id, int32_t param_id, const char** text) {
  return typed_text(req, req->req_object, module_id, param_id, text);
}

// Absent and refused both come back as nullptr; a caller that must tell them apart uses
// kzr_web_req_str.
const char* kzr_web_req_text(cmd_data* req, int32_t module_id, int32_t param_id) {
  const char* text = nullptr;
  return kzr_web_req_str(req, module_id, param_id, &text) == 0 ? text : nullptr;
}

namespace {

// Whether the request carries the parameter's key, and its value there (null for a JSON null).
[[nodiscard]] bool request_member(cmd_data* req, int32_t module_id, int32_t param_id,
                                  json_object** member) {
  param_info p;
  *member = nullptr;
  // Goes straight to the key without converting anything, so a value of the wrong type still
  // counts as present. The req_object test guards a request that has no JSON object.
  return lookup(kzr_oem_get_web_msg_type(req), module_id, param_id, &p) == 0 && req->req_object &&
         json_object_object_get_ex(req->req_object, p.name, member);
}

}  // namespace

bool kzr_web_req_has(cmd_data* req, int32_t module_id, int32_t param_id) {
  json_object* member = nullptr;
  return request_member(req, module_id, param_id, &member);
}

// Gives the number of elements to walk with the kzr_web_elem_ readers. A missing key and an empty
// list both give 0; a single value gives 1, and so does a JSON null, whose element 0 is then
// refused.
int32_t kzr_web_req_count(cmd_data* req, int32_t module_id, int32_t param_id) {
  json_object* member = nullptr;
  if (!request_member(req, module_id, param_id, &member)) return 0;
  if (!json_object_is_type(member, json_type_array)) return 1;
  return static_cast<int32_t>(std::min<size_t>(json_object_array_length(member), INT32_MAX));
}

// Tells [5] from 5, which kzr_web_req_count both reports as 1.
bool kzr_web_req_is_list(cmd_data* req, int32_t module_id, int32_t param_id) {
  json_object* member = nullptr;
  return request_member(req, module_id, param_id, &member) &&
         json_object_is_type(member, json_type_array);
}

int kzr_web_req_int(cmd_data* req, int32_t module_id, int32_t param_id, int32_t* value) {
  return typed_number(req, req->req_object, module_id, param_id, value);
}

int kzr_web_req_int64(cmd_data* req, int32_t module_id, int32_t param_id, int64_t* value) {
  return typed_number(req, req->req_object, module_id, param_id, value);
}

// Both bounds are allowed: with 1 to 10, 10 passes and 11 gives KZR_WEB_BAD. An absent or refused
// parameter keeps the result of the plain read, and value is written only when everything passed.
int kzr_web_req_range(cmd_data* req, int32_t module_id, int32_t param_id, int32_t lo, int32_t hi,
                      int32_t* value) {
  int32_t v = 0;
  int rc = kzr_web_req_int(req, module_id, param_id, &v);
  if (rc != 0) return rc;
  if (v < lo || v > hi) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "parameter %d of module %d is outside %d to %d\n",
                         param_id, module_id, lo, hi);
    return KZR_WEB_BAD;
  }
  *value = v;
  return 0;
}

// Reads from an object such as kzr_web_elem_object gives. As the holder is not the request object,
// JSON rules apply even in a form-style request; the key and type still come from the form table.
int kzr_web_item_str(cmd_data* req, json_object* item, int32_t module_id, int32_t param_id,
                     const char** text) {
  return typed_text(req, item, module_id, param_id, text);
}

// Under the JSON rules an integer member must be a JSON number, so "5" in quotes is refused here
// although a form-style request may send it so at its top level.
int kzr_web_item_int(cmd_data* req, json_object* item, int32_t module_id, int32_t param_id,
                     int32_t* value) {
  return typed_number(req, item, module_id, param_id, value);
}

namespace {

// One element of a list parameter of the request, converted as a value of elem_type: form-style
// elements by the form rules, JSON ones and object items by the JSON rules.
[[nodiscard]] int typed_element(cmd_data* req, int32_t module_id, int32_t param_id, int32_t index,
                                uint16_t elem_type, char** str, void* num) {
  const int32_t msg_type = kzr_oem_get_web_msg_type(req);
  param_info p;
  if (index < 0 || lookup(msg_type, module_id, param_id, &p) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "module %d has no list parameter %d in this kind of request\n",
                module_id, param_id);
    return KZR_WEB_ABSENT;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "param_name: %s, param_type: %d, element: %d\n", p.name, p.type,
              index);
  json_object* member = nullptr;
  // Not logged, unlike a missing key in read_param.
  if (!req->req_object || !json_object_object_get_ex(req->req_object, p.name, &member))
    return KZR_WEB_ABSENT;
  // Past the end is KZR_WEB_ABSENT and a bad element is KZR_WEB_BAD, so a handler can walk the
  // indexes up to the first absent one and still notice a refusal.
  if (json_object_is_type(member, json_type_array)) {
    if (static_cast<size_t>(index) >= json_object_array_length(member)) return KZR_WEB_ABSENT;
    member = json_object_array_get_idx(member, static_cast<size_t>(index));
  } else if (index != 0) {
    // An object on its own is refused rather than taken as a list of one, as a plain value is.
    return KZR_WEB_ABSENT;
  } else if (json_object_is_type(member, json_type_object)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "param %s is an object, not a list\n", p.name);
    return KZR_WEB_BAD;
  }
  // Catches both a null element and a parameter that is itself null, which passes the tests above
  // as a single value.
  if (!member) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "param %s has a null element %d\n", p.name, index);
    return KZR_WEB_BAD;
  }
  // The table's type describes the list as a whole, so the element type asked for replaces it in a
  // copy. Key and ids stay those of the list, and with them the rules for free text and secrets.
  param_info element = p;
  element.type = elem_type;
  const bool form = msg_type == E_TN_MSG_REQ && !json_object_is_type(member, json_type_object);
  int rc = form ? tn_convert(member, element, module_id, param_id, str, num)
                : json_convert(member, element, module_id, param_id, str, num);
  if (rc != 0)
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "param %s: element %d refused\n", p.name, index);
  return rc == 0 ? 0 : KZR_WEB_BAD;
}

}  // namespace

int kzr_web_elem_str(cmd_data* req, int32_t module_id, int32_t param_id, int32_t index,
                     const char** text) {
  char* v = nullptr;
  int rc = typed_element(req, module_id, param_id, index, E_PARAM_STR, &v, nullptr);
  if (rc == 0) *text = v;
  return rc;
}

// Converted as E_PARAM_INT, so the enumeration maps are not used: the caller gets the number as
// the request wrote it, within 32 bits.
int kzr_web_elem_int(cmd_data* req, int32_t module_id, int32_t param_id, int32_t index,
                     int32_t* value) {
  int32_t v = 0;
  int rc = typed_element(req, module_id, param_id, index, E_PARAM_INT, nullptr, &v);
  if (rc == 0) *value = v;
  return rc;
}

int kzr_web_elem_object(cmd_data* req, int32_t module_id, int32_t param_id, int32_t index,
                        json_object** item) {
  json_object* v = nullptr;
  int rc = typed_element(req, module_id, param_id, index, E_PARAM_JSON, nullptr, &v);
  if (rc != 0) return rc;
  // The E_PARAM_JSON conversion also lets a nested list through, which this test refuses. The item
  // handed out still belongs to the request and must not be released by the handler.
  if (!json_object_is_type(v, json_type_object)) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "element %d of parameter %d is no object\n", index,
                         param_id);
    return KZR_WEB_BAD;
  }
  *item = v;
  return 0;
}

void kzr_web_answer_int(cmd_data* req, int32_t module_id, int32_t param_id, int64_t value) {
  // Handlers may offer every value they have: one the request did not ask for is dropped here,
  // before any lookup or log.
  if (!kzr_web_mask_has(req, param_id)) return;
  uint16_t type = 0;
  if (!table_type(req, module_id, param_id, &type)) return;
  if (!is_int_type(type) && wrong_type(module_id, param_id, type, "an integer")) return;
  // Each member is read back at the width its type gives.
  union {
    uint8_t u8;
    uint16_t u16;
    int32_t i32;
    uint64_t u64;
    int64_t i64;
  } v = {};
  // The member written must be the one param_to_json reads for this type. If a U8 were written
  // through i32, a big-endian machine would read the top byte and answer 0 for 5.
  switch (type) {
    case E_PARAM_U8:
      v.u8 = static_cast<uint8_t>(value);
      break;
    case E_PARAM_U16:
      v.u16 = static_cast<uint16_t>(value);
      break;
    case E_PARAM_U64:
      v.u64 = static_cast<uint64_t>(value);
      break;
    case E_PARAM_I64:
      v.i64 = value;
      break;
    // Takes E_PARAM_INT, E_PARAM_U32 and E_PARAM_ENUM; an enumeration is given as its internal
    // value and mapped to the web value later.
    default:
      v.i32 = static_cast<int32_t>(value);
      break;
  }
  kzr_oem_add_param_to_resp_object(req, module_id, param_id, &v);
}

void kzr_web_answer_text(cmd_data* req, int32_t module_id, int32_t param_id, const char* text) {
  if (!kzr_web_mask_has(req, param_id)) return;
  uint16_t type = 0;
  if (!table_type(req, module_id, param_id, &type)) return;
  if (type != E_PARAM_STR && wrong_type(module_id, param_id, type, "text")) return;
  // A null text is answered as an empty string. The cast only fits the untyped parameter: the text
  // is copied into a JSON string and not changed.
  kzr_oem_add_param_to_resp_object(req, module_id, param_id, const_cast<char*>(text));
}

// Takes over the caller's reference whatever happens, so the caller must not use or release value
// afterwards.
void kzr_web_answer_json(cmd_data* req, int32_t module_id, int32_t param_id, json_object* value) {
  uint16_t type = 0;
  if (!kzr_web_mask_has(req, param_id) || !table_type(req, module_id, param_id, &type) ||
      (type != E_PARAM_JSON && wrong_type(module_id, param_id, type, "JSON"))) {
    // The value will not reach the answer on this path, so the reference taken over is released
    // here.
    json_object_put(value);
    return;
  }
  kzr_oem_add_param_to_resp_object(req, module_id, param_id, value);
}
