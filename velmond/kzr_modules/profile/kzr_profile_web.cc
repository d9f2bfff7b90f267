// The profile module's web acts: the list, the current and default profile, adding, changing and
// deleting user-defined profiles, the IP type, and the carrier pair's pre-paid or post-paid choice.
#include <arpa/inet.h>

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_log_repeat.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/profile/kzr_profile.h"

namespace {

// Where a parameter lives in the record: a number, or a text of the field's size.
struct field {
  int32_t id;
  size_t offset;
  size_t size;  // 0: a 32-bit number
};
// A size of 0 marks a number; a text takes its size from the array member itself, so resizing a
// member also moves the length limit that read_field applies.
#define KZR_PROFILE_INT(id, member) \
  field { (id), offsetof(kzr_profile_info, member), 0 }
#define KZR_PROFILE_TEXT(id, member) \
  field { (id), offsetof(kzr_profile_info, member), sizeof(kzr_profile_info::member) }

// Reading a request and building an answer both go through this table. The default flag and the
// type are missing because value_of computes them and a request does not set them.
constexpr field kFields[] = {
    KZR_PROFILE_INT(PROFILE_PARAM_ID, id),
    KZR_PROFILE_INT(PROFILE_PARAM_PROTOCOL, protocol),
    KZR_PROFILE_TEXT(PROFILE_PARAM_NAME, name),
    KZR_PROFILE_TEXT(PROFILE_PARAM_DIAL, dial),
    KZR_PROFILE_TEXT(PROFILE_PARAM_APN, apn),
    KZR_PROFILE_TEXT(PROFILE_PARAM_USER, user),
    KZR_PROFILE_TEXT(PROFILE_PARAM_PASSWORD, psw),
    KZR_PROFILE_INT(PROFILE_PARAM_IP_TYPE, ip),
    KZR_PROFILE_TEXT(PROFILE_PARAM_ADDR, addr),
    KZR_PROFILE_INT(PROFILE_PARAM_V4_MODE, v4_mode),
    KZR_PROFILE_TEXT(PROFILE_PARAM_PRI_V4_DNS, pri_v4_dns),
    KZR_PROFILE_TEXT(PROFILE_PARAM_SEC_V4_DNS, sec_v4_dns),
    KZR_PROFILE_INT(PROFILE_PARAM_V6_MODE, v6_mode),
    KZR_PROFILE_TEXT(PROFILE_PARAM_PRI_V6_DNS, pri_v6_dns),
    KZR_PROFILE_TEXT(PROFILE_PARAM_SEC_V6_DNS, sec_v6_dns),
};

const field* field_of(int32_t id) {
  for (const field& f : kFields) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Answer orders: of one profile (acts 5 and 7), and of a list element.
constexpr int32_t kOneOrder[] = {16, 1, 0, 7, 2, 5, 4, 6, 3, 8, 9, 10, 11, 12, 13, 14, 15};
// Both orders hold the parameter ids 0 to 16 once each. An id missing from an order is never asked
// for there, so a new parameter has to be added to both.
constexpr int32_t kListOrder[] = {1, 2, 3, 6, 7, 4, 5, 16, 0, 9, 10, 11, 12, 13, 14, 15, 8};

constexpr int kListCapacity = 64;

// One answer value: a number or a text, held until the answer has copied it.
struct value {
  int32_t number = 0;
  std::string text;
  bool is_text = false;
};

// The value of a parameter of one profile; `in_list` gives the list's meaning of the type.
value value_of(int32_t id, const kzr_profile_info& p, int32_t default_id, bool in_list) {
  value v;
  if (id == PROFILE_PARAM_DEFAULT) {
    v.number = p.id == default_id ? 1 : 0;
  } else if (id == PROFILE_PARAM_TYPE) {
    // The list reduces the type to 1 for a user-defined profile and 0 for any other; acts 5 and 7
    // give the stored number.
    v.number = in_list ? (p.type == E_KZR_PROFILE_TYPE_USER ? 1 : 0) : p.type;
  } else if (const field* f = field_of(id)) {
    const char* base = reinterpret_cast<const char*>(&p) + f->offset;
    if (f->size == 0) {
      memcpy(&v.number, base, sizeof v.number);
    } else {
      v.is_text = true;
      // strnlen stops at the end of the field, so a text without a terminator cannot run on into
      // the next member. An empty password stays empty below, which lets the client see that none
      // is set.
      v.text.assign(base, strnlen(base, f->size));
      // A stored password never leaves the device.
      if (id == PROFILE_PARAM_PASSWORD && !v.text.empty()) v.text = KZR_PROFILE_HIDDEN_PASSWORD;
    }
  }
  return v;
}

[[nodiscard]] bool valid(cmd_data* req) {
  if (req) return true;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "input parameters are invalid!");
  return false;
}

[[nodiscard]] bool has_control_chars(const char* s) {
  for (; *s; s++) {
    // Through unsigned char, bytes of 0x80 and up count as text. Where char is signed, the UTF-8
    // byte 0xC3 would otherwise be -61, below 0x20, and be refused.
    auto c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

[[nodiscard]] bool address_fits(int32_t id, const char* text) {
  // An empty address is accepted, since it means that none is given.
  if (!*text) return true;
  unsigned char buf[16];
  bool v6 = id == PROFILE_PARAM_PRI_V6_DNS || id == PROFILE_PARAM_SEC_V6_DNS;
  return inet_pton(v6 ? AF_INET6 : AF_INET, text, buf) == 1;
}

// Reads one parameter into its field; missing leaves the field as it is. -1 for a value that
// cannot be read or does not fit the field.
[[nodiscard]] int read_field(cmd_data* req, int32_t id, kzr_profile_info* p) {
  // The id must be listed in kFields, because field_of gives null for any other and the next line
  // uses the result at once.
  const field* f = field_of(id);
  char* base = reinterpret_cast<char*>(p) + f->offset;
  if (f->size == 0) {
    int32_t n;
    int rc = kzr_web_req_int(req, MODULE_PROFILE, id, &n);
    if (rc == 0) memcpy(base, &n, sizeof n);
    // An absent number counts as success, so the field keeps the value the caller gave it, such as
    // -1 for the IP type.
    return rc == KZR_WEB_BAD ? -1 : 0;
  }
  const char* text = nullptr;
  int rc = kzr_web_req_str(req, MODULE_PROFILE, id, &text);
  if (rc != 0) return rc == KZR_WEB_BAD ? -1 : 0;
  // The range test needs the DNS ids to lie together, with no other text parameter among them. A
  // number in that range has already returned above.
  bool is_address = id == PROFILE_PARAM_ADDR ||
                    (id >= PROFILE_PARAM_PRI_V4_DNS && id <= PROFILE_PARAM_SEC_V6_DNS);
  // A text as long as the field is refused, not cut, because its terminator would not fit: a
  // 32-byte field takes at most 31 characters. The log gives the id and leaves the text out.
  if (strlen(text) >= f->size || has_control_chars(text) ||
      (is_address && !address_fits(id, text))) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Profile parameter %d refused", id);
    return -1;
  }
  return kzr_str_copy(base, f->size, text);
}

// Answers the masked parameters of the profile with that id (acts 5 and 7).
[[nodiscard]] int answer_profile(cmd_data* req, int32_t id) {
  req->error_code = -1;
  kzr_profile_info_ptr p(kzr_malloc_profile_info(1));
  if (!p) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return -1;
  }
  int rc = kzr_profile_interface_get_profile_by_id(id, p.get());
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get current profile(profile_id=%d)!", id);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get profile for profile id(%d), rc=%d", id, rc);
    return rc;
  }
  int32_t default_id = kzr_profile_list_get_default_profile_id();
  for (int32_t pid : kOneOrder) {
    value v = value_of(pid, *p, default_id, false);
    if (v.is_text)
      kzr_web_answer_text(req, MODULE_PROFILE, pid, v.text.c_str());
    else
      kzr_web_answer_int(req, MODULE_PROFILE, pid, v.number);
  }
  req->error_code = 0;
  return 0;
}

[[nodiscard]] int read_id(cmd_data* req, int32_t* id) {
  // An absent id and a malformed one both become -1 here. The caller may use *id only after a
  // result of 0.
  int rc = kzr_web_req_int(req, MODULE_PROFILE, PROFILE_PARAM_ID, id);
  if (rc != 0)
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Failed to get parameters from request object, rc=%d",
                         rc);
  return rc == 0 ? 0 : -1;
}

// Acts 0 and 1: a user-defined profile from the request.
[[nodiscard]] int write_profile(cmd_data* req, bool modify) {
  if (!valid(req)) return -1;
  req->error_code = -1;
  kzr_profile_info_ptr p(kzr_malloc_profile_info(1));
  if (!p) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate profile object!");
    return -1;
  }
  int rc = kzr_profile_ext_get_profile_content_from_req_object(req, p.get());
  if (rc != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Failed to get profile parameters from req object!");
    return rc;
  }
  // The parser has cleared the record, so the type is set after it. Whatever the request holds,
  // acts 0 and 1 write user-defined profiles only.
  p->type = E_KZR_PROFILE_TYPE_USER;
  if (modify) {
    // The hidden password stands for the stored one.
    kzr_profile_info_ptr old(kzr_malloc_profile_info(1));
    // A client that changes only the APN sends back the placeholder it got from value_of. The
    // stored password is fetched by the profile's id and replaces it, so the edit keeps the real
    // one.
    if (old && strcmp(p->psw, KZR_PROFILE_HIDDEN_PASSWORD) == 0 &&
        kzr_profile_interface_get_profile_by_id(p->id, old.get()) == 0)
      memcpy(p->psw, old->psw, sizeof p->psw);
    rc = kzr_profile_interface_modify_profile(p.get());
    if (rc != 0) KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Failed to modify profile, rc=%d", rc);
  } else {
    rc = kzr_profile_interface_add_profile(p.get());
    if (rc != 0) KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Failed to create profile, rc=%d", rc);
  }
  if (rc != 0) return rc;
  req->error_code = 0;
  return 0;
}

}  // namespace

int kzr_profile_ext_get_masked_parameters_count(const cmd_data* req) {
  if (!req) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameter is NULL!");
    return -1;
  }
  int n = 0;
  // Adds up the set bits of the mask words: 0x5 and 0x1 give 3.
  for (uint32_t w : req->param_mask) n += std::popcount(w);
  return n;
}

int kzr_profile_ext_get_profile_content_from_req_object(cmd_data* req, kzr_profile_info* profile) {
  if (!req || !profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "input parameters are invalid!");
    return -1;
  }
  memset(profile, 0, sizeof *profile);
  // -1 marks a number that the request did not give, as 0 can be a real value: IP types run from 0
  // to 3. Texts start empty from the memset.
  profile->protocol = profile->ip = profile->v4_mode = profile->v6_mode = -1;
  // Reading stops at the first value refused and leaves the record partly filled. v4_mode is
  // tested right after the loop, so its id has to stay in this list.
  constexpr int32_t kFirst[] = {1, 7, 2, 4, 3, 5, 6, 8, 9, 10};
  for (int32_t id : kFirst) {
    if (read_field(req, id, profile) != 0) return -1;
  }
  // DNS servers are kept only where their mode says they are given by hand.
  if (profile->v4_mode == 1) {
    // In another mode these are not read at all, so a malformed server address in the request does
    // not make it fail.
    if (read_field(req, PROFILE_PARAM_PRI_V4_DNS, profile) != 0 ||
        read_field(req, PROFILE_PARAM_SEC_V4_DNS, profile) != 0)
      return -1;
  }
  if (read_field(req, PROFILE_PARAM_V6_MODE, profile) != 0) return -1;
  if (profile->v6_mode == 1) {
    if (read_field(req, PROFILE_PARAM_PRI_V6_DNS, profile) != 0 ||
        read_field(req, PROFILE_PARAM_SEC_V6_DNS, profile) != 0)
      return -1;
  }
  return 0;
}

int kzr_profile_ext_add_profile(cmd_data* req, kzr_profile_cfg_data*) {
  return write_profile(req, false);
}

int kzr_profile_ext_modify_profile(cmd_data* req, kzr_profile_cfg_data*) {
  return write_profile(req, true);
}

int kzr_profile_ext_delete_profile(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  req->error_code = -1;
  int32_t id;
  int rc = kzr_web_req_int(req, MODULE_PROFILE, PROFILE_PARAM_ID, &id);
  if (rc != 0) {
    KZR_OEM_LOG_REPEATED(KZR_OEM_LOG_ERROR, "Failed to get profile parameters from req object!");
    return -1;
  }
  rc = kzr_profile_interface_delete_profile(id);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to delete profile(profile_id=%d), rc=%d", id, rc);
    return -1;
  }
  req->error_code = 0;
  return 0;
}

int kzr_profile_ext_get_profile_list(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  req->error_code = -1;
  int count = kzr_profile_ext_get_masked_parameters_count(req);
  int32_t default_id = kzr_profile_list_get_default_profile_id();
  int32_t ids[kListCapacity];
  int n = count > 0 ? kzr_profile_interface_get_profile_id_list(ids, kListCapacity) : 0;
  kzr_profile_info_ptr p(kzr_malloc_profile_info(1));
  if (count <= 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "input profile params are invalid(cnt=%d)", count);
  if (count > 0 && n <= 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get profile list, rc=%d, list_len=%d", n, n);
  // No memory, an empty mask and an empty or failed id list all end the same way: an empty list
  // with error_code 0.
  if (!p || count <= 0 || n <= 0) n = 0;
  // Every value lives until the answer has been built from it.
  std::vector<std::vector<value>> values(static_cast<size_t>(n));
  std::vector<std::vector<kzr_param_struct_member>> members(static_cast<size_t>(n));
  std::vector<kzr_param_struct> rows;
  for (int i = 0; i < n; i++) {
    if (kzr_profile_interface_get_profile_by_id(ids[i], p.get()) != 0) continue;
    auto& vals = values[static_cast<size_t>(i)];
    auto& mems = members[static_cast<size_t>(i)];
    // The members point into these values, and a growing vector would move them. Room for the full
    // order is therefore taken once, before the first pointer is stored.
    vals.reserve(std::size(kListOrder));
    for (int32_t pid : kListOrder) {
      if (!kzr_web_mask_has(req, pid)) continue;
      vals.push_back(value_of(pid, *p, default_id, true));
      value& v = vals.back();
      mems.push_back(
          {static_cast<uint16_t>(pid), v.is_text ? static_cast<void*>(v.text.data()) : &v.number});
    }
    // mems.data() is taken only when the row is complete, because each push_back may have moved
    // it.
    rows.push_back({static_cast<int32_t>(mems.size()), mems.data()});
  }
  kzr_param_array list = {static_cast<int32_t>(rows.size()), E_PARAM_STRUCT, rows.data()};
  kzr_oem_add_param_to_resp_object(req, MODULE_PROFILE, PROFILE_PARAM_LIST, &list);
  // Counts the ids taken from the list, including one whose record could not be read.
  int32_t taken = n;
  kzr_oem_add_param_to_resp_object(req, MODULE_PROFILE, PROFILE_PARAM_DATA_LEN, &taken);
  req->error_code = 0;
  return 0;
}

int kzr_profile_ext_set_default_profile(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  req->error_code = -1;
  int32_t id;
  int rc = read_id(req, &id);
  if (rc != 0) return rc;
  // Stored first: a default the database refuses changes nothing, and one the modem refuses
  // to make current is forgotten again.
  char before[KZR_PROFILE_FILENAME_SIZE] = "";
  // The old name is copied, since the save below may replace the stored text. No stored name
  // leaves the copy empty, and a copy that fails ends the act while nothing has changed.
  if (const char* stored = kzr_profile_data_get_default_profile_filename();
      stored && kzr_str_copy(before, sizeof before, stored) != 0)
    return -1;
  rc = kzr_profile_data_save_default_profile(id);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to save default profile by id_%d, rc=%d", id, rc);
    return rc;
  }
  rc = kzr_profile_interface_set_default_profile(id);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set default profile id, rc=%d", rc);
    // An empty name means that no default was stored before, so the put-back clears it instead of
    // writing an empty one. Its own failure is only logged; the caller gets the rc of the refused
    // default.
    if ((before[0] ? kzr_profile_data_set_default_profile_filename(before)
                   : kzr_profile_data_clear_default_profile_filename()) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to put back the default profile(%s)", before);
    return rc;
  }
  req->error_code = 0;
  return 0;
}

int kzr_profile_ext_get_default_profile(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  return answer_profile(req, kzr_profile_list_get_default_profile_id());
}

namespace {

// What making a profile current changed, for its put-back.
struct current_before {
  int32_t id;  // 0: nothing changed
};

// The IP type a request sets, checked whole without a side effect: 0 when the request names none
// (*present false) or one the module takes now (*ip_type); -1 when it is malformed or out of range,
// or the call is up.
[[nodiscard]] int ip_type_check(cmd_data* req, int32_t* ip_type, bool* present) {
  *present = false;
  int rc = kzr_web_req_int(req, MODULE_PROFILE, PROFILE_PARAM_IP_TYPE, ip_type);
  if (rc == KZR_WEB_ABSENT) return 0;
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get input parameter(ip type)!");
    return -1;
  }
  if (static_cast<uint32_t>(*ip_type) > 3) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input paramter is invalid(ip_type=%d)", *ip_type);
    return -1;
  }
  if (kzr_profile_data_wwan_is_connected() == 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Cannot set ip type when WWAN is connected!");
    return -1;
  }
  *present = true;
  return 0;
}

// What setting the IP type changed, for its put-back.
struct ip_type_before {
  // Needed because 0 is a valid stored type and cannot stand for "nothing changed", as id 0 does
  // in current_before.
  uint8_t set;
  int32_t stored;
};

}  // namespace

int kzr_profile_ext_check_current_profile(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  int32_t id;
  // The verdict goes into error_code, and the return value stays 0. Only the id's form is tested:
  // whether a profile has it is seen when the setter runs.
  req->error_code = read_id(req, &id);
  return 0;
}

int kzr_profile_ext_set_current_profile(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  req->error_code = -1;
  int32_t id;
  int rc = read_id(req, &id);
  if (rc != 0) return rc;
  const int32_t before = kzr_profile_list_get_current_profile_id();
  rc = kzr_profile_interface_set_current_profile(id);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set current profile id, rc=%d", rc);
    return rc;
  }
  // With 3 current and 5 asked for, 3 is stashed; with 3 asked for again, 0 is, and the put-back
  // does nothing. Without a stash the switch stands and cannot be put back.
  if (auto* stash = kzr_oem_web_step_stash<current_before>(req))
    stash->id = before != id ? before : 0;
  req->error_code = 0;
  return 0;
}

int kzr_profile_ext_put_back_current_profile(cmd_data* req, kzr_profile_cfg_data*) {
  const auto* stash = kzr_oem_web_step_stash<current_before>(req);
  req->error_code = 0;
  if (!stash || stash->id == 0) return 0;
  req->error_code = kzr_profile_interface_set_current_profile(stash->id);
  if (req->error_code != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to put back current profile id_%d", stash->id);
  return 0;
}

int kzr_profile_ext_get_current_profile(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  return answer_profile(req, kzr_profile_list_get_current_profile_id());
}

bool kzr_profile_ip_type_named(cmd_data* req) {
  return kzr_web_req_has(req, MODULE_PROFILE, PROFILE_PARAM_IP_TYPE);
}

int kzr_profile_ext_check_ip_type(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  int32_t ip_type;
  bool present;
  req->error_code = ip_type_check(req, &ip_type, &present);
  return 0;
}

// The type is stored before the modem's profile takes it, so one the modem refuses is put back and
// one the database refuses never reaches the modem. A request without a type (the connect modes
// beside it are the connection module's) has nothing to do here.
int kzr_profile_ext_set_ip_type(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  req->error_code = -1;
  int32_t ip_type = 0;
  bool has_type = false;
  // A refused request returns 0 with error_code still -1, while a failed save or modem call below
  // returns its rc.
  if (ip_type_check(req, &ip_type, &has_type) != 0) return 0;
  if (!has_type) {
    req->error_code = 0;
    return 0;
  }
  // Read before the save replaces it; both the put-back below and the stash need the old type.
  const int32_t stored = kzr_profile_data_get_default_ip_type();
  int rc = kzr_profile_data_save_default_ip_type(ip_type);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to save user ip type, rc=%d", rc);
    return rc;
  }
  rc = kzr_profile_interface_set_ip_type(ip_type);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set ip type(ip_type=%d), rc=%d", ip_type, rc);
    if (kzr_profile_data_set_default_ip_type(stored) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to put back the stored ip type(%d)", stored);
    return rc;
  }
  // Stashed only once both the database and the modem have taken the type, so a failed attempt
  // leaves nothing to undo.
  if (auto* stash = kzr_oem_web_step_stash<ip_type_before>(req)) *stash = {1, stored};
  req->error_code = 0;
  return 0;
}

int kzr_profile_ext_put_back_ip_type(cmd_data* req, kzr_profile_cfg_data*) {
  const auto* stash = kzr_oem_web_step_stash<ip_type_before>(req);
  req->error_code = 0;
  if (!stash || !stash->set) return 0;
  // Database first, then the modem, as in the setter; if the database refuses, the modem is not
  // asked. With 1 stored and 2 set since, both go back to 1.
  if (kzr_profile_data_set_default_ip_type(stash->stored) != 0 ||
      kzr_profile_interface_set_ip_type(stash->stored) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to put back the ip type(%d)", stash->stored);
    req->error_code = -1;
  }
  return 0;
}

int kzr_profile_ext_get_ip_type(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  // The type in force, which can differ from the saved default: kzr_profile_data_update_ip_type
  // takes the interface's type when the saved one is outside 0 to 3.
  int32_t ip_type = kzr_profile_data_get_ip_type();
  kzr_oem_add_param_to_resp_object(req, MODULE_PROFILE, PROFILE_PARAM_IP_TYPE, &ip_type);
  req->error_code = 0;
  return 0;
}

int kzr_profile_ext_get_profile_prompt_flag(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  // The same flag that holds back the switch in the default selection; the pre-paid or post-paid
  // act clears it.
  int32_t flag = kzr_profile_data_get_carrier_singapore_flag();
  kzr_oem_add_param_to_resp_object(req, MODULE_PROFILE, PROFILE_PARAM_PROM_FLAG, &flag);
  req->error_code = 0;
  return 0;
}

int kzr_oem_profile_set_pre_post_profile(cmd_data* req, kzr_profile_cfg_data*) {
  if (!valid(req)) return -1;
  int32_t choice;
  if (kzr_web_req_int(req, MODULE_PROFILE, PROFILE_PARAM_PROFILE_PRE, &choice) != 0 ||
      (choice != 0 && choice != 1)) {
    req->error_code = -1;
    return 0;
  }
  // The lookup goes by profile name, not file name, so these texts must match the name field of
  // the stored profiles.
  const char* name = choice == 1 ? "Dornavext Prepaid" : "Pelqarn";
  int32_t id = kzr_profile_list_get_profile_id_by_profile_name(name);
  int rc = kzr_profile_interface_set_default_profile(id);
  if (rc == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Set default profile with default profile id(%d)!", id);
    // Saved before the selection runs, because that starts from the saved default.
    rc = kzr_profile_data_save_default_profile(id);
    if (rc != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to save default profile by id_%d, rc=%d", id, rc);
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "Failed to set default profile with default profile id(%d), rc=%d", id, rc);
  }
  // The choice is settled even without a profile of that name: the selection picks one as usual.
  rc = kzr_profile_data_setup_default_profile();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to setup default profile, rc=%d", rc);
  // Done whatever the selection returned, as is clearing the flag; the act itself returns 0.
  kzr_profile_data_set_profile_ready(1);
  // The choice is made; a flag not stored only asks the user again after a restart.
  if (kzr_profile_data_set_carrier_singapore_flag(0) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "carrier choice flag not cleared");
  return 0;
}
