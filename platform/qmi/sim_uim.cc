// The SIM card: card and application states, PIN1/PIN2 with their PUKs and retry counters, and
// the card's files by id, each a list of records.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qmi_fw.h"
#include "sim_model.h"
#include "uim_v01.h"

namespace {

struct FileName {
  const char* name;
  uint16_t id;
};
// Read in both directions: file_id_of turns a name into an id and file_key turns an id into a
// name, so a new row reaches both the input and the dump.
const FileName kFiles[] = {
    {"iccid", 0x2FE2}, {"imsi", 0x6F07}, {"msisdn", 0x6F40}, {"spn", 0x6F46},  {"li", 0x6F05},
    {"ad", 0x6FAD},    {"ust", 0x6F38},  {"gid1", 0x6F3E},   {"gid2", 0x6F3F}, {"pnn", 0x6FC5},
};
constexpr uint16_t kIccid = 0x2FE2;

// Tries the names first, then reads the key as a hex id, so "imsi" and "6F07" both give 0x6F07. On
// false, *id is not written.
[[nodiscard]] bool file_id_of(const char* key, uint16_t* id) {
  for (const auto& f : kFiles) {
    if (std::strcmp(f.name, key) == 0) {
      *id = f.id;
      return true;
    }
  }
  char* end;
  unsigned long v = std::strtoul(key, &end, 16);
  // The key must be four characters long and the parse must reach its end: "6FZZ" stops at the
  // first Z and is refused.
  if (std::strlen(key) != 4 || *end || v > 0xFFFF) return false;
  *id = static_cast<uint16_t>(v);
  return true;
}

// The reverse of file_id_of. An id outside the table becomes four uppercase hex digits, such as
// "6F99", which file_id_of accepts again.
std::string file_key(uint16_t id) {
  for (const auto& f : kFiles) {
    if (f.id == id) return f.name;
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", id);
  return buf;
}

// The order decides which state wins. Used-up counters come before the enabled flag, so a PIN with
// retries 0 and enabled false reports blocked, not disabled, and a PUK at 0 outranks everything
// else.
uint32_t pin_state(const SimPin& p) {
  if (p.puk_retries == 0) return UIM_PIN_STATE_PERMANENTLY_BLOCKED_V01;
  if (p.retries == 0) return UIM_PIN_STATE_BLOCKED_V01;
  if (!p.enabled) return UIM_PIN_STATE_DISABLED_V01;
  return p.verified ? UIM_PIN_STATE_ENABLED_VERIFIED_V01 : UIM_PIN_STATE_ENABLED_NOT_VERIFIED_V01;
}

// The "detected" and "illegal" settings override the PIN. Otherwise the state follows PIN1 alone;
// PIN2 has no influence. The default branch covers both a disabled and a verified PIN1, and either
// makes the application ready.
uint32_t app_state(const SimUim& u) {
  if (u.app == "detected") return UIM_APP_STATE_DETECTED_V01;
  if (u.app == "illegal") return UIM_APP_STATE_ILLEGAL_V01;
  switch (pin_state(u.pin1)) {
    case UIM_PIN_STATE_PERMANENTLY_BLOCKED_V01:
      return UIM_APP_STATE_PIN1_PERM_BLOCKED_V01;
    case UIM_PIN_STATE_BLOCKED_V01:
      return UIM_APP_STATE_PUK1_OR_PUK_REQ_V01;
    case UIM_PIN_STATE_ENABLED_NOT_VERIFIED_V01:
      return UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01;
    default:
      return UIM_APP_STATE_READY_V01;
  }
}

// This does not look at the PIN, so PIN operations can still run while PIN1 is unverified or
// blocked.
[[nodiscard]] bool usable(const SimUim& u) { return u.card == "present" && u.app == "normal"; }

void pin_info(const SimPin& p, uim_pin_info_type_v01* out) {
  out->pin_state = pin_state(p);
  // apply_pin limits the counters it sets to 0 to 255, so they fit the one-byte fields.
  out->pin_retries = static_cast<uint8_t>(p.retries);
  out->puk_retries = static_cast<uint8_t>(p.puk_retries);
}

void build_status(const SimUim& u, uim_card_status_type_v01* cs) {
  // Clears the whole struct, not just the fields set below, because handle compares two of these
  // with memcmp and sim_uim_status_image exports the raw bytes. Leftover stack bytes would show up
  // as false changes.
  std::memset(cs, 0, sizeof *cs);
  // Must come after the memset: index 0 names a real application, so the zeroed value cannot mean
  // "none".
  cs->index_gw_pri = cs->index_1x_pri = cs->index_gw_sec = cs->index_1x_sec =
      QMI_UIM_NO_APP_INDEX_V01;
  cs->card_info_len = 1;
  uim_card_info_type_v01& card = cs->card_info[0];
  // The slot is still counted in card_info_len, but its entry stays zeroed, card_state included,
  // and no application index is set.
  if (u.card == "absent") return;
  if (u.card == "error") {
    card.card_state = UIM_CARD_STATE_ERROR_V01;
    return;
  }
  card.card_state = UIM_CARD_STATE_PRESENT_V01;
  card.app_info_len = 1;
  uim_app_info_type_v01& app = card.app_info[0];
  app.app_type = u.app_type;
  app.app_state = app_state(u);
  pin_info(u.pin1, &app.pin1);
  pin_info(u.pin2, &app.pin2);
  cs->index_gw_pri = 0x0000;  // slot 0, first application
}

// Accepts digits only, from 4 up to QMI_UIM_PIN_MAX_V01 of them. change and unblock apply it to
// the new PIN; the old PIN and the PUK are only compared.
[[nodiscard]] bool is_pin_text(const std::string& s) {
  if (s.size() < 4 || s.size() > QMI_UIM_PIN_MAX_V01) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks a PIN (or PUK) against the counter that guards it; a wrong value uses one attempt.
uint32_t check_secret(const std::string& secret, int* retries, const char* given, uint32_t len) {
  if (len > QMI_UIM_PIN_MAX_V01) return QMI_ERR_INVALID_ARG_V01;  // malformed: no attempt used
  // Tested before the comparison, so once the counter has run out even the right value is refused.
  if (*retries <= 0) return QMI_ERR_PIN_BLOCKED_V01;
  if (secret == std::string(given, len)) return QMI_ERR_NONE_V01;
  // With one attempt left, a wrong value takes the counter to 0 and still returns the
  // incorrect-PIN error; the next call gets the blocked error. A match does not touch the counter
  // here, so the callers restore it.
  --*retries;
  return QMI_ERR_INCORRECT_PIN_V01;
}

// What a PIN operation needs of its request: the session, the PIN named, a usable card.
uint32_t pin_target(SimState& st, const uim_session_information_type_v01& s, uint32_t pin_id,
                    SimPin** pin) {
  // Only the primary session with an empty application id is served, the same rule as in
  // read_record.
  if (s.session_type != QMI_UIM_SESSION_TYPE_PRIMARY_GW_V01 || s.aid_len != 0) {
    return QMI_ERR_INVALID_ARG_V01;
  }
  if (!usable(st.uim)) return QMI_ERR_INTERNAL_V01;
  if (pin_id == QMI_UIM_PIN_ID_PIN_1_V01) {
    *pin = &st.uim.pin1;
  } else if (pin_id == QMI_UIM_PIN_ID_PIN_2_V01) {
    *pin = &st.uim.pin2;
  } else {
    return QMI_ERR_INVALID_ARG_V01;
  }
  // *pin is already set at this point, so pin_answer can still report the counters along with this
  // error. The earlier failures leave the caller's pointer as it was, which is null when coming
  // from handle.
  if ((*pin)->puk_retries <= 0) return QMI_ERR_PIN_PERM_BLOCKED_V01;
  return QMI_ERR_NONE_V01;
}

// Also called for failed operations, so the client learns how many attempts remain after a wrong
// value. A null pin means the request never got as far as choosing one, and then the counters are
// left out of the reply.
void pin_answer(const SimPin* pin, uint32_t error, void* resp) {
  auto* r = static_cast<uim_pin_resp_msg_v01*>(resp);
  sim_result(&r->resp, error);
  if (!pin) return;
  r->retries_left_valid = 1;
  r->retries_left.verify_left = static_cast<uint8_t>(pin->retries);
  r->retries_left.unblock_left = static_cast<uint8_t>(pin->puk_retries);
}

// Enabling and disabling both need the correct PIN. Success also restores the retry counter and
// marks the PIN verified, so enabling PIN1 does not lock the application.
uint32_t set_protection(SimState& st, const uim_set_pin_protection_req_msg_v01& q, SimPin** pin) {
  const auto& p = q.set_pin_protection;
  uint32_t e = pin_target(st, q.session_information, p.pin_id, pin);
  if (e) return e;
  // Checked before the PIN, so an unknown operation costs no attempt.
  if (p.pin_operation > QMI_UIM_PIN_OPERATION_ENABLE_V01) return QMI_ERR_INVALID_ARG_V01;
  e = check_secret((*pin)->value, &(*pin)->retries, p.pin_value, p.pin_value_len);
  if (e) return e;
  (*pin)->retries = (*pin)->max_retries;
  (*pin)->enabled = p.pin_operation == QMI_UIM_PIN_OPERATION_ENABLE_V01;
  (*pin)->verified = true;
  return QMI_ERR_NONE_V01;
}

// A correct value refills the counter to max_retries, so wrong attempts only add up between
// successes. The verified flag shows in pin_state only while the PIN is enabled.
uint32_t verify(SimState& st, const uim_verify_pin_req_msg_v01& q, SimPin** pin) {
  const auto& p = q.verify_pin;
  uint32_t e = pin_target(st, q.session_information, p.pin_id, pin);
  if (e) return e;
  e = check_secret((*pin)->value, &(*pin)->retries, p.pin_value, p.pin_value_len);
  if (e) return e;
  (*pin)->retries = (*pin)->max_retries;
  (*pin)->verified = true;
  return QMI_ERR_NONE_V01;
}

uint32_t change(SimState& st, const uim_change_pin_req_msg_v01& q, SimPin** pin) {
  const auto& p = q.change_pin;
  uint32_t e = pin_target(st, q.session_information, p.pin_id, pin);
  if (e) return e;
  // A disabled PIN can't be changed, and asking for it costs no attempt.
  if (!(*pin)->enabled) return QMI_ERR_INCOMPATIBLE_STATE_V01;
  // The length must be checked before the string is built, since it decides how many bytes are
  // read from the request.
  if (p.new_pin_value_len > QMI_UIM_PIN_MAX_V01) return QMI_ERR_INVALID_ARG_V01;
  std::string fresh(p.new_pin_value, p.new_pin_value_len);
  // The new PIN is judged before the old one is tried, so a badly formed new PIN, such as one of
  // three digits, never uses up an attempt.
  if (!is_pin_text(fresh)) return QMI_ERR_INVALID_ARG_V01;
  e = check_secret((*pin)->value, &(*pin)->retries, p.old_pin_value, p.old_pin_value_len);
  if (e) return e;
  (*pin)->value = fresh;
  (*pin)->retries = (*pin)->max_retries;
  (*pin)->verified = true;
  return QMI_ERR_NONE_V01;
}

// Guarded by the PUK and its own counter rather than by the PIN's. Success sets the new PIN,
// refills both counters, and leaves the PIN enabled and verified even if it was disabled before.
uint32_t unblock(SimState& st, const uim_unblock_pin_req_msg_v01& q, SimPin** pin) {
  const auto& p = q.unblock_pin;
  uint32_t e = pin_target(st, q.session_information, p.pin_id, pin);
  if (e) return e;
  if (p.new_pin_value_len > QMI_UIM_PIN_MAX_V01) return QMI_ERR_INVALID_ARG_V01;
  std::string fresh(p.new_pin_value, p.new_pin_value_len);
  if (!is_pin_text(fresh)) return QMI_ERR_INVALID_ARG_V01;
  e = check_secret((*pin)->puk, &(*pin)->puk_retries, p.puk_value, p.puk_value_len);
  // The wrong PUK that uses the last attempt is reported as a permanent block at once: puk_retries
  // goes from 1 to 0 and the incorrect-PIN result is replaced. With attempts left, the error from
  // check_secret passes through.
  if (e) return (*pin)->puk_retries == 0 ? QMI_ERR_PIN_PERM_BLOCKED_V01 : e;
  (*pin)->value = fresh;
  (*pin)->retries = (*pin)->max_retries;
  (*pin)->puk_retries = (*pin)->max_puk_retries;
  (*pin)->enabled = true;
  (*pin)->verified = true;
  return QMI_ERR_NONE_V01;
}

// The path a file lives at for the card's application, as the request carries it.
Bytes expected_path(const SimUim& u, uint16_t file_id) {
  // The ICCID has a shorter path that does not depend on the application type. For the other files
  // app_type picks the last two elements. read_record compares the result byte for byte, so order
  // and length both matter.
  if (file_id == kIccid) return {0x00, 0x3F};
  if (u.app_type == UIM_APP_TYPE_SIM_V01) return {0x00, 0x3F, 0x20, 0x7F};
  return {0x00, 0x3F, 0xFF, 0x7F};
}

// Checks the request's form first, then the card, the file, the PIN and last the record number.
// The reply's card and read results are filled in only after all of these pass.
uint32_t read_record(SimState& st, const uim_read_record_req_msg_v01& q,
                     uim_read_record_resp_msg_v01* r) {
  const SimUim& u = st.uim;
  const auto& s = q.session_information;
  if (s.session_type != QMI_UIM_SESSION_TYPE_PRIMARY_GW_V01 || s.aid_len != 0) {
    return QMI_ERR_INVALID_ARG_V01;
  }
  // Must come before the path is copied, because path_len sets how far the copy reads.
  if (q.file_id.path_len > QMI_UIM_PATH_MAX_V01) return QMI_ERR_INVALID_ARG_V01;
  if (!usable(u)) return QMI_ERR_INTERNAL_V01;
  Bytes path(q.file_id.path, q.file_id.path + q.file_id.path_len);
  auto it = u.files.find(q.file_id.file_id);
  // A wrong path and an unknown file give the same error, so the client can't tell them apart.
  if (path != expected_path(u, q.file_id.file_id) || it == u.files.end()) {
    return QMI_ERR_ACCESS_DENIED_V01;
  }
  // Only the ICCID can be read before the PIN is given.
  if (q.file_id.file_id != kIccid && app_state(u) != UIM_APP_STATE_READY_V01) {
    return QMI_ERR_ACCESS_DENIED_V01;
  }
  uint16_t n = q.read_record.record;
  // Record numbers start at 1: in a file of two records, 1 and 2 map to indexes 0 and 1, while 0
  // and 3 are refused. A file with an empty list refuses every number.
  if (n == 0 || n > it->second.size()) return QMI_ERR_ACCESS_DENIED_V01;
  const Bytes& rec = it->second[n - 1];
  // A length of 0 asks for the whole record, and a longer one is cut to what exists. For a 10-byte
  // record, 0 gives 10, 4 gives 4 and 20 gives 10.
  size_t len =
      q.read_record.length ? std::min<size_t>(q.read_record.length, rec.size()) : rec.size();
  r->card_result_valid = 1;
  // 90 00 is the status pair a smart card returns for normal completion.
  r->card_result = {0x90, 0x00};
  r->read_result_valid = 1;
  r->read_result.content_len = static_cast<uint32_t>(len);
  // An empty record may have a null data pointer, so the copy is skipped. apply_files refuses
  // records over QMI_UIM_CONTENT_RECORD_MAX_V01, which bounds len for the records it stores.
  if (len) std::memcpy(r->read_result.content, rec.data(), len);
  return QMI_ERR_NONE_V01;
}

// Takes the card status before and after the request and sends the indication if they differ. The
// PIN functions therefore need no notification code of their own.
void handle(SimState& st, uint16_t msg_id, const void* req, uint32_t req_len, void* resp) {
  uim_card_status_type_v01 before;
  build_status(st.uim, &before);
  // Stays null unless a PIN operation gets far enough to choose a PIN; pin_answer relies on that.
  SimPin* pin = nullptr;
  uint32_t e = QMI_ERR_NONE_V01;
  // Requests with fields arrive whole or not at all (the framework checks the size).
  bool has_req = req_len != 0;
  switch (msg_id) {
    case QMI_UIM_GET_CARD_STATUS_REQ_V01: {
      auto* r = static_cast<uim_get_card_status_resp_msg_v01*>(resp);
      r->card_status_valid = 1;
      build_status(st.uim, &r->card_status);
      break;
    }
    case QMI_UIM_EVENT_REG_REQ_V01: {
      if (!has_req) {
        e = QMI_ERR_MALFORMED_MSG_V01;
        break;
      }
      auto* r = static_cast<uim_event_reg_resp_msg_v01*>(resp);
      uint32_t mask = static_cast<const uim_event_reg_req_msg_v01*>(req)->event_mask;
      // Only the card status bit is supported. The reply returns the mask reduced to that bit, and
      // a mask without it turns the indications off.
      st.uim.events = (mask & QMI_UIM_EVENT_CARD_STATUS_BIT_V01) != 0;
      r->event_mask_valid = 1;
      r->event_mask = mask & QMI_UIM_EVENT_CARD_STATUS_BIT_V01;
      break;
    }
    case QMI_UIM_READ_RECORD_REQ_V01:
      e = has_req ? read_record(st, *static_cast<const uim_read_record_req_msg_v01*>(req),
                                static_cast<uim_read_record_resp_msg_v01*>(resp))
                  : QMI_ERR_MALFORMED_MSG_V01;
      break;
    case QMI_UIM_SET_PIN_PROTECTION_REQ_V01:
    case QMI_UIM_VERIFY_PIN_REQ_V01:
    case QMI_UIM_CHANGE_PIN_REQ_V01:
    case QMI_UIM_UNBLOCK_PIN_REQ_V01:
      if (!has_req) {
        e = QMI_ERR_MALFORMED_MSG_V01;
      } else if (msg_id == QMI_UIM_SET_PIN_PROTECTION_REQ_V01) {
        e = set_protection(st, *static_cast<const uim_set_pin_protection_req_msg_v01*>(req), &pin);
      } else if (msg_id == QMI_UIM_VERIFY_PIN_REQ_V01) {
        e = verify(st, *static_cast<const uim_verify_pin_req_msg_v01*>(req), &pin);
      } else if (msg_id == QMI_UIM_CHANGE_PIN_REQ_V01) {
        e = change(st, *static_cast<const uim_change_pin_req_msg_v01*>(req), &pin);
      } else {
        e = unblock(st, *static_cast<const uim_unblock_pin_req_msg_v01*>(req), &pin);
      }
      // Reached for a missing body too, where pin is null and only the error is sent.
      pin_answer(pin, e, resp);
      break;
    default:
      e = QMI_ERR_NOT_SUPPORTED_V01;
  }
  sim_result(resp, e);
  uim_card_status_type_v01 after;
  build_status(st.uim, &after);
  // The PIN counters are part of the status, so a wrong PIN that takes retries from 3 to 2 also
  // triggers an indication, while verifying an already verified PIN with a full counter does not.
  // Comparing raw bytes works because build_status clears the struct first.
  if (std::memcmp(&before, &after, sizeof before) != 0) sim_uim_card_status_changed(st);
}

std::string apply_pin(json_object* o, SimPin* p) {
  int64_t n;
  std::string err;
  if (!(err = sim_get_str(o, "value", QMI_UIM_PIN_MAX_V01, &p->value)).empty()) return err;
  if (!(err = sim_get_str(o, "puk", QMI_UIM_PIN_MAX_V01, &p->puk)).empty()) return err;
  struct {
    const char* key;
    int* field;
  } counters[] = {{"retries", &p->retries},
                  {"max_retries", &p->max_retries},
                  {"puk_retries", &p->puk_retries},
                  {"max_puk_retries", &p->max_puk_retries}};
  for (auto& c : counters) {
    // Seeded with the present counter. The limit of 255 matches the one-byte counters in the
    // status and in the PIN replies.
    n = *c.field;
    if (!(err = sim_get_int(o, c.key, 0, 255, &n)).empty()) return err;
    *c.field = static_cast<int>(n);
  }
  if (!(err = sim_get_bool(o, "enabled", &p->enabled)).empty()) return err;
  return sim_get_bool(o, "verified", &p->verified);
}

// Each key replaces one file's whole record list, and files not named are left alone. A text is a
// file with one record, an array gives one record per element, and null removes the file. An empty
// array keeps the file but with no records to read.
std::string apply_files(json_object* files, SimUim* u) {
  json_object_object_foreach(files, key, val) {
    uint16_t id;
    if (!file_id_of(key, &id)) return std::string("files: unknown file ") + key;
    // json-c represents a JSON null as a null pointer, which this type check accepts, so removal
    // is handled before val is used as a text or array.
    if (json_object_is_type(val, json_type_null)) {
      u->files.erase(id);
      continue;
    }
    std::vector<Bytes> records;
    bool one = json_object_is_type(val, json_type_string);
    if (!one && !json_object_is_type(val, json_type_array)) {
      return std::string("files: ") + key + ": not a hex text or a list of them";
    }
    size_t n = one ? 1 : json_object_array_length(val);
    for (size_t i = 0; i < n; i++) {
      json_object* r = one ? val : json_object_array_get_idx(val, i);
      Bytes b;
      // The type is tested first so that only real strings reach the hex parser; a number or a
      // null inside the array is refused.
      if (!json_object_is_type(r, json_type_string) || !sim_unhex(json_object_get_string(r), &b) ||
          b.size() > QMI_UIM_CONTENT_RECORD_MAX_V01) {
        return std::string("files: ") + key + ": records are hex texts of at most 255 bytes";
      }
      records.push_back(std::move(b));
    }
    // Stored only after every record has parsed, so a bad record leaves this file's earlier
    // content in place.
    u->files[id] = std::move(records);
  }
  return "";
}

std::string apply(SimState& st, json_object* o) {
  SimUim& u = st.uim;
  std::string err;
  if (!(err = sim_get_str(o, "card", 16, &u.card)).empty()) return err;
  if (u.card != "present" && u.card != "absent" && u.card != "error") {
    return "card: present, absent or error";
  }
  if (!(err = sim_get_str(o, "app", 16, &u.app)).empty()) return err;
  if (u.app != "normal" && u.app != "detected" && u.app != "illegal") {
    return "app: normal, detected or illegal";
  }
  // Seeded with the current type, like the counters in apply_pin.
  int64_t n = u.app_type;
  if (!(err = sim_get_int(o, "app_type", 0, 255, &n)).empty()) return err;
  u.app_type = static_cast<uint32_t>(n);
  json_object* v;
  // The prefix tells the caller which of the two PINs an error belongs to, since apply_pin reports
  // both with the same key names.
  if (sim_member(o, "pin1", &v) && !(err = apply_pin(v, &u.pin1)).empty()) {
    return "pin1: " + err;
  }
  if (sim_member(o, "pin2", &v) && !(err = apply_pin(v, &u.pin2)).empty()) {
    return "pin2: " + err;
  }
  if (sim_member(o, "files", &v)) {
    if (!json_object_is_type(v, json_type_object)) return "files: not an object";
    return apply_files(v, &u);
  }
  return "";
}

json_object* dump_pin(const SimPin& p) {
  json_object* o = json_object_new_object();
  json_object_object_add(o, "value", json_object_new_string(p.value.c_str()));
  json_object_object_add(o, "puk", json_object_new_string(p.puk.c_str()));
  json_object_object_add(o, "retries", json_object_new_int(p.retries));
  json_object_object_add(o, "max_retries", json_object_new_int(p.max_retries));
  json_object_object_add(o, "puk_retries", json_object_new_int(p.puk_retries));
  json_object_object_add(o, "max_puk_retries", json_object_new_int(p.max_puk_retries));
  json_object_object_add(o, "enabled", json_object_new_boolean(p.enabled));
  json_object_object_add(o, "verified", json_object_new_boolean(p.verified));
  // Worked out from the counters and flags at dump time; apply_pin does not read it back.
  json_object_object_add(o, "state", json_object_new_int(static_cast<int>(pin_state(p))));
  return o;
}

// Uses the keys that apply reads, plus app_state and events, which are output only: the first is
// derived and the second is set by the event registration request.
json_object* dump(const SimState& st) {
  const SimUim& u = st.uim;
  json_object* o = json_object_new_object();
  json_object_object_add(o, "card", json_object_new_string(u.card.c_str()));
  json_object_object_add(o, "app", json_object_new_string(u.app.c_str()));
  json_object_object_add(o, "app_type", json_object_new_int(static_cast<int>(u.app_type)));
  json_object_object_add(o, "app_state", json_object_new_int(static_cast<int>(app_state(u))));
  json_object_object_add(o, "pin1", dump_pin(u.pin1));
  json_object_object_add(o, "pin2", dump_pin(u.pin2));
  json_object_object_add(o, "events", json_object_new_boolean(u.events));
  json_object* files = json_object_new_object();
  for (const auto& [id, records] : u.files) {
    json_object* list = json_object_new_array();
    for (const Bytes& r : records) {
      // json-c copies the text, so the temporary hex string may go away after the call. A file
      // with one record is still written as a list, a form apply_files accepts.
      json_object_array_add(list, json_object_new_string(sim_hex(r.data(), r.size()).c_str()));
    }
    json_object_object_add(files, file_key(id).c_str(), list);
  }
  // Adding the object hands its ownership to o, so releasing o releases the whole tree.
  json_object_object_add(o, "files", files);
  return o;
}

}  // namespace

// Does nothing unless the client has registered for card status events. It builds the status
// afresh from st, so any change must be stored before the call.
void sim_uim_card_status_changed(SimState& st) {
  if (!st.uim.events) return;
  uim_status_change_ind_msg_v01 ind = {};
  ind.card_status_valid = 1;
  build_status(st.uim, &ind.card_status);
  qmi_fw_post_ind(QMI_UIM_SERVICE_ID, QMI_UIM_STATUS_CHANGE_IND_V01, &ind, sizeof ind);
}

// Replaces the contents of *out with the raw bytes of the status struct. As build_status clears it
// first, equal card states give equal images.
void sim_uim_status_image(const SimState& st, Bytes* out) {
  uim_card_status_type_v01 cs;
  build_status(st.uim, &cs);
  const auto* p = reinterpret_cast<const uint8_t*>(&cs);
  out->assign(p, p + sizeof cs);
}

// apply, dump and handle are local to this file, and this entry is how they are handed out.
const SimService kSimUim = {"uim", apply, dump, handle};
