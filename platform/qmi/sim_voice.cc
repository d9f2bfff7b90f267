// USSD sessions: the network's reply to each string, requests for an answer, release.
#include <algorithm>
#include <cstring>

#include "qmi_fw.h"
#include "sim_model.h"
#include "voice_v02.h"

namespace {

// Plays the network's side of USSD: a string from the client is looked up in a table of replies,
// and the outcome goes out as indications. Two flags hold the dialogue: active while one is open,
// waiting while the network expects an answer. handle serves the client's requests, apply and dump
// carry the reply table from and to JSON, and the two functions at the end let the network speak
// first or end the dialogue. A request's indications are posted before its result is written.
void post_ussd(const SimUssdReply& r) {
  voice_ussd_ind_msg_v02 ind = {};
  ind.notification_type = r.action_required ? USSD_NOTIFICATION_TYPE_ACTION_REQUIRED_V02
                                            : USSD_NOTIFICATION_TYPE_NO_ACTION_REQUIRED_V02;
  ind.uss_info_valid = 1;
  ind.uss_info.uss_dcs = r.dcs;
  ind.uss_info.uss_data_len = static_cast<uint32_t>(r.data.size());
  // No length check is needed here: parse_reply has already refused data longer than
  // QMI_VOICE_USS_DATA_MAX_V02. An empty vector may have a null data(), hence the test.
  if (!r.data.empty()) std::memcpy(ind.uss_info.uss_data, r.data.data(), r.data.size());
  qmi_fw_post_ind(QMI_VOICE_SERVICE_ID, QMI_VOICE_USSD_IND_V02, &ind, sizeof ind);
}

void post_release(SimVoice& v) {
  v.active = v.waiting = false;
  qmi_fw_post_ind(QMI_VOICE_SERVICE_ID, QMI_VOICE_USSD_RELEASE_IND_V02, nullptr, 0);
}

// The network's reply to a string: a message, possibly asking for an answer, or the release when
// the network knows no reply.
void network_reply(SimVoice& v, const voice_uss_info_type_v02& info) {
  size_t n = std::min<size_t>(info.uss_data_len, QMI_VOICE_USS_DATA_MAX_V02);
  // The key is the raw bytes with their length, so zero bytes count and the coding scheme plays no
  // part in the match.
  auto it = v.replies.find(std::string(reinterpret_cast<const char*>(info.uss_data), n));
  if (it == v.replies.end()) {
    post_release(v);
    return;
  }
  // A reply that wants no answer ends the dialogue at once, so active simply follows waiting.
  v.waiting = it->second.action_required;
  v.active = v.waiting;
  post_ussd(it->second);
}

// Returns zero for a usable string; the callers rely on that when they test the result against 0.
uint32_t check_uss(const voice_uss_info_type_v02& info) {
  if (info.uss_data_len > QMI_VOICE_USS_DATA_MAX_V02) return QMI_ERR_MALFORMED_MSG_V01;
  if (info.uss_dcs < USS_DCS_ASCII_V02 || info.uss_dcs > USS_DCS_UCS2_V02) {
    return QMI_ERR_INVALID_ARG_V01;
  }
  return QMI_ERR_NONE_V01;
}

void handle(SimState& st, uint16_t msg_id, const void* req, uint32_t req_len, void* resp) {
  SimVoice& v = st.voice;
  uint32_t e = QMI_ERR_NONE_V01;
  switch (msg_id) {
    case QMI_VOICE_ORIG_USSD_NO_WAIT_REQ_V02: {
      // An empty request has no message to read, so this test must come before the cast.
      if (!req_len) {
        e = QMI_ERR_MALFORMED_MSG_V01;
        break;
      }
      const auto& info = static_cast<const voice_orig_ussd_no_wait_req_msg_v02*>(req)->uss_info;
      if ((e = check_uss(info)) != 0) break;
      // A new string replaces whatever dialogue was open.
      v.active = true;
      v.waiting = false;
      // The client first hears that its string was taken, then gets the network's message or
      // release from network_reply, which also settles the two flags set above.
      voice_orig_ussd_no_wait_ind_msg_v02 taken = {};
      qmi_fw_post_ind(QMI_VOICE_SERVICE_ID, QMI_VOICE_ORIG_USSD_NO_WAIT_IND_V02, &taken,
                      sizeof taken);
      network_reply(v, info);
      break;
    }
    case QMI_VOICE_ANSWER_USSD_REQ_V02: {
      if (!req_len) {
        e = QMI_ERR_MALFORMED_MSG_V01;
        break;
      }
      const auto& info = static_cast<const voice_answer_ussd_req_msg_v02*>(req)->uss_info;
      if ((e = check_uss(info)) != 0) break;
      if (!v.waiting) {
        e = QMI_ERR_INCOMPATIBLE_STATE_V01;  // nothing asked for an answer
        break;
      }
      network_reply(v, info);
      break;
    }
    // Succeeds with no dialogue open too, and posts no release indication, unlike post_release.
    case QMI_VOICE_CANCEL_USSD_REQ_V02:
      v.active = v.waiting = false;
      break;
    default:
      e = QMI_ERR_NOT_SUPPORTED_V01;
  }
  sim_result(resp, e);
}

// A reply: {"text": "...", "hex": "...", "dcs": 1..3, "action_required": bool}. A UCS-2 reply
// given as text is stored as its 16-bit units (the text's characters below U+0100 only).
std::string parse_reply(json_object* o, SimUssdReply* r) {
  if (!json_object_is_type(o, json_type_object)) return "a reply is an object";
  int64_t dcs = 1;
  std::string err, text, hex;
  if (!(err = sim_get_int(o, "dcs", 1, 3, &dcs)).empty()) return err;
  r->dcs = static_cast<uint32_t>(dcs);
  // The limit of 364 suits hex, where 182 bytes take 364 digits. For text it is only a first
  // bound: 200 plain characters pass here and are refused by the size check at the end.
  if (!(err = sim_get_str(o, "text", 2 * QMI_VOICE_USS_DATA_MAX_V02, &text)).empty()) return err;
  if (!(err = sim_get_str(o, "hex", 2 * QMI_VOICE_USS_DATA_MAX_V02, &hex)).empty()) return err;
  if (!(err = sim_get_bool(o, "action_required", &r->action_required)).empty()) return err;
  // A non-empty hex wins over text when both are given.
  if (!hex.empty()) {
    if (!sim_unhex(hex.c_str(), &r->data)) return "hex: not hex";
  } else if (r->dcs == USS_DCS_UCS2_V02) {
    r->data.clear();
    // Each unit is stored high byte first: "A" becomes 00 41. So 91 characters fill the 182 bytes.
    for (unsigned char c : text) {
      r->data.push_back(0);
      r->data.push_back(c);
    }
  } else {
    r->data.assign(text.begin(), text.end());
  }
  if (r->data.size() > QMI_VOICE_USS_DATA_MAX_V02) return "reply longer than 182 bytes";
  return "";
}

// Merges into the table: a null removes a reply, and replies not named stay. Entries are stored
// one by one, so those before a faulty one are already in st when the error returns.
std::string apply(SimState& st, json_object* o) {
  json_object* replies;
  if (!sim_member(o, "replies", &replies)) return "";
  if (!json_object_is_type(replies, json_type_object)) return "replies: not an object";
  json_object_object_foreach(replies, key, val) {
    if (json_object_is_type(val, json_type_null)) {
      st.voice.replies.erase(key);
      continue;
    }
    // Starts from a fresh reply, so a key left out takes its default and not the value of the
    // reply being replaced.
    SimUssdReply r;
    std::string err = parse_reply(val, &r);
    if (!err.empty()) return std::string("replies: ") + key + ": " + err;
    st.voice.replies[key] = std::move(r);
  }
  return "";
}

json_object* dump(const SimState& st) {
  json_object* o = json_object_new_object();
  json_object* replies = json_object_new_object();
  for (const auto& [key, r] : st.voice.replies) {
    json_object* j = json_object_new_object();
    // Written as hex whatever form was given, since the bytes may not be printable; parse_reply
    // reads it back unchanged.
    json_object_object_add(j, "hex",
                           json_object_new_string(sim_hex(r.data.data(), r.data.size()).c_str()));
    json_object_object_add(j, "dcs", json_object_new_int(static_cast<int>(r.dcs)));
    json_object_object_add(j, "action_required", json_object_new_boolean(r.action_required));
    json_object_object_add(replies, key.c_str(), j);
  }
  json_object_object_add(o, "replies", replies);
  json_object_object_add(o, "active", json_object_new_boolean(st.voice.active));
  json_object_object_add(o, "waiting", json_object_new_boolean(st.voice.waiting));
  return o;
}

}  // namespace

std::string sim_voice_network_ussd(SimState& st, json_object* cmd) {
  SimUssdReply r;
  std::string err = parse_reply(cmd, &r);
  if (!err.empty()) return err;
  // Unlike after network_reply, the dialogue stays active even when no answer is wanted, until a
  // release, a cancel or the next string changes it. A faulty cmd returns earlier with nothing
  // posted.
  st.voice.active = true;
  st.voice.waiting = r.action_required;
  post_ussd(r);
  return "";
}

void sim_voice_release(SimState& st) { post_release(st.voice); }

const SimService kSimVoice = {"voice", apply, dump, handle};
