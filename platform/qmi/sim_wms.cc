// The messaging service: the SIM and device stores of raw messages, routes, the service centre,
// the validity parameter, raw sends with scripted answers, and messages from the network.
#include <cstring>

#include "qmi_fw.h"
#include "sim_model.h"
#include "wms_v01.h"

namespace {

// Answers QMI messaging requests from simulated state kept in the SimWms part of SimState. A
// client request enters through handle, which picks a helper by message id and puts the helper's
// error code into the response. The same state is changed and shown as JSON through apply and
// dump, so a test can fill a store that a client then reads. Scripted replies have to be queued
// with sim_wms_send_reply before the send they are meant for, because raw_send takes the front one
// and logs the result in sent. sim_wms_deliver plays an incoming message, and the client hears of
// it only after it has turned event reports on.
const char* const kStoreNames[] = {"uim", "nv"};

// The storage number is the position in both w.stores and kStoreNames, so 0 is "uim" and 1 is
// "nv". Other numbers give nullptr, which each caller has to turn into an invalid argument error
// before it touches the store.
SimWmsStore* store_of(SimWms& w, int32_t storage) {
  return storage == 0 || storage == 1 ? &w.stores[storage] : nullptr;
}

// The lowest free index of a store, or -1 when it is full.
int64_t free_index(const SimWmsStore& s) {
  // Gaps left by deletes are used again: with 0, 1 and 3 taken the result is 2. A store of size 0
  // counts as full. The wide signed return type keeps -1 apart from all 32-bit indexes.
  for (uint32_t i = 0; i < s.size; i++) {
    if (!s.messages.count(i)) return i;
  }
  return -1;
}

// Takes the outcome from the front of w.replies, or from a default SimWmsReply when nothing is
// scripted. Invalid requests return before that point, so they use up no scripted reply and leave
// no entry in w.sent.
uint32_t raw_send(SimState& st, const wms_raw_send_req_msg_v01* q, void* resp) {
  auto* r = static_cast<wms_raw_send_resp_msg_v01*>(resp);
  if (q->format != WMS_MESSAGE_FORMAT_GW_PP_V01 || q->raw_message_len == 0 ||
      q->raw_message_len > WMS_MESSAGE_LENGTH_MAX_V01) {
    return QMI_ERR_INVALID_ARG_V01;
  }
  SimWms& w = st.wms;
  SimWmsSent sent;
  sent.pdu.assign(q->raw_message, q->raw_message + q->raw_message_len);
  // -1 records that the client gave no link timer; dump leaves the field out in that case.
  sent.link_timer = q->link_timer_valid ? q->link_timer : -1;
  if (!w.replies.empty()) {
    sent.reply = w.replies.front();
    w.replies.pop_front();
  }
  // A negative tp_mr means the script did not choose one, so the next number of the running
  // counter is used. This comes before the push into w.sent so that the log shows the number
  // really used, and a refused send uses up a number too.
  if (sent.reply.tp_mr < 0) sent.reply.tp_mr = w.next_mr++;
  w.sent.push_back(sent);
  // A refusal is logged like other sends, but it returns the scripted cause and no message id.
  if (sent.reply.kind == "refused") {
    r->cause_code_valid = 1;
    r->cause_code = sent.reply.cause;
    return QMI_ERR_MESSAGE_NOT_SENT_V01;
  }
  r->message_id = static_cast<uint16_t>(sent.reply.tp_mr);
  // The response is filled in as for a success; answer_held then marks the answer as one to hold
  // back, 1 for "held" and 2 for "never". Other kinds leave the mark untouched.
  if (sent.reply.kind == "held") st.answer_held = 1;
  if (sent.reply.kind == "never") st.answer_held = 2;
  return QMI_ERR_NONE_V01;
}

// Checks everything before it looks for a slot, so a bad request gets an invalid argument error
// even when the store is full. The slot is chosen by free_index and reported back, since the
// client cannot ask for a particular one.
uint32_t raw_write(SimWms& w, const wms_raw_write_req_msg_v01* q, void* resp) {
  SimWmsStore* s = store_of(w, q->storage_type);
  if (!s || q->format != WMS_MESSAGE_FORMAT_GW_PP_V01 || q->raw_message_len == 0 ||
      q->raw_message_len > WMS_MESSAGE_LENGTH_MAX_V01 ||
      (q->tag_type_valid && q->tag_type > WMS_TAG_TYPE_MO_NOT_SENT_V01)) {
    return QMI_ERR_INVALID_ARG_V01;
  }
  int64_t index = free_index(*s);
  if (index < 0) return QMI_ERR_DEVICE_STORAGE_FULL_V01;
  SimWmsMessage m;
  // A message written without a tag counts as outgoing and not yet sent.
  m.tag = q->tag_type_valid ? q->tag_type : WMS_TAG_TYPE_MO_NOT_SENT_V01;
  m.pdu.assign(q->raw_message, q->raw_message + q->raw_message_len);
  s->messages[static_cast<uint32_t>(index)] = m;
  static_cast<wms_raw_write_resp_msg_v01*>(resp)->storage_index = static_cast<uint32_t>(index);
  return QMI_ERR_NONE_V01;
}

// Reading leaves the tag as it is; a client that wants a message marked as read has to send a
// modify tag request.
uint32_t raw_read(SimWms& w, const wms_raw_read_req_msg_v01* q, void* resp) {
  SimWmsStore* s = store_of(w, q->storage_type);
  if (!s) return QMI_ERR_INVALID_ARG_V01;
  auto it = s->messages.find(q->storage_index);
  if (it == s->messages.end()) return QMI_ERR_INVALID_INDEX_V01;
  auto& d = static_cast<wms_raw_read_resp_msg_v01*>(resp)->raw_message_data;
  d.tag_type = it->second.tag;
  d.format = WMS_MESSAGE_FORMAT_GW_PP_V01;
  d.data_len = static_cast<uint32_t>(it->second.pdu.size());
  // The copy has no length check of its own. It relies on the paths that fill a store to keep each
  // PDU within WMS_MESSAGE_LENGTH_MAX_V01, so a new path has to apply the same limit.
  std::memcpy(d.data, it->second.pdu.data(), it->second.pdu.size());
  return QMI_ERR_NONE_V01;
}

// A tag above WMS_TAG_TYPE_MO_NOT_SENT_V01, the highest one accepted, is refused before the index
// is looked up.
uint32_t modify_tag(SimWms& w, const wms_modify_tag_req_msg_v01* q) {
  SimWmsStore* s = store_of(w, q->storage_type);
  if (!s || q->tag_type > WMS_TAG_TYPE_MO_NOT_SENT_V01) return QMI_ERR_INVALID_ARG_V01;
  auto it = s->messages.find(q->storage_index);
  if (it == s->messages.end()) return QMI_ERR_INVALID_INDEX_V01;
  it->second.tag = q->tag_type;
  return QMI_ERR_NONE_V01;
}

// By index; otherwise every message with the tag, or every message.
uint32_t delete_messages(SimWms& w, const wms_delete_req_msg_v01* q) {
  SimWmsStore* s = store_of(w, q->storage_type);
  if (!s) return QMI_ERR_INVALID_ARG_V01;
  // An index takes precedence over a tag sent along with it. A missing index is an error here,
  // while the sweep below succeeds even when it removes nothing.
  if (q->index_valid)
    return s->messages.erase(q->index) ? QMI_ERR_NONE_V01 : QMI_ERR_INVALID_INDEX_V01;
  for (auto it = s->messages.begin(); it != s->messages.end();) {
    if (!q->tag_type_valid || it->second.tag == q->tag_type) {
      // erase returns the iterator after the removed entry; incrementing the erased one would be
      // undefined behaviour.
      it = s->messages.erase(it);
    } else {
      ++it;
    }
  }
  return QMI_ERR_NONE_V01;
}

// Tuples come out in the order of the store's map, by rising index. The count goes up from the
// value already in resp, so the response has to arrive zeroed.
uint32_t list_messages(SimWms& w, const wms_list_messages_req_msg_v01* q, void* resp) {
  SimWmsStore* s = store_of(w, q->storage_type);
  if (!s) return QMI_ERR_INVALID_ARG_V01;
  auto* r = static_cast<wms_list_messages_resp_msg_v01*>(resp);
  for (const auto& [index, m] : s->messages) {
    if (q->tag_type_valid && m.tag != q->tag_type) continue;
    // Stops at the capacity of the tuple array and still reports success. apply_stores limits a
    // store's size to the same constant, so a store sized there fits into one listing.
    if (r->message_tuple_len == WMS_MESSAGE_TUPLE_MAX_V01) break;
    r->message_tuple[r->message_tuple_len++] = {index, m.tag};
  }
  return QMI_ERR_NONE_V01;
}

// Replaces the whole route list rather than merging, so an empty list removes all routes. The
// length is checked before the clear, which keeps the old routes when the request is refused.
uint32_t set_routes(SimWms& w, const wms_set_routes_req_msg_v01* q) {
  if (q->route_list_tuple_len > WMS_ROUTE_TUPLE_MAX_V01) return QMI_ERR_INVALID_ARG_V01;
  w.routes.clear();
  for (uint32_t i = 0; i < q->route_list_tuple_len; i++) {
    const auto& t = q->route_list_tuple[i];
    // SimWmsRoute is filled by position: type, class, action, storage. Reordering its members
    // would swap values here and in apply_routes.
    w.routes.push_back({t.message_type, t.message_class, t.receipt_action, t.route_storage});
  }
  w.transfer_ind_valid = q->transfer_ind_valid;
  w.transfer_ind = q->transfer_ind;
  return QMI_ERR_NONE_V01;
}

void get_routes(const SimWms& w, void* resp) {
  auto* r = static_cast<wms_get_routes_resp_msg_v01*>(resp);
  for (const auto& route : w.routes) {
    // The response tuple wants storage before action, the reverse of SimWmsRoute. There is no
    // bound check because set_routes and apply_routes both stop at WMS_ROUTE_TUPLE_MAX_V01
    // entries.
    r->route_list[r->route_list_len++] = {route.type, route.message_class, route.storage,
                                          route.action};
  }
  r->transfer_ind_valid = w.transfer_ind_valid;
  r->transfer_ind = w.transfer_ind;
}

// The type is worked out from the number at each call and not stored. "+4912" gives type "145" and
// length 5, as the plus sign counts as a digit; "4912" or an empty number gives "129".
void get_smsc(const SimWms& w, void* resp) {
  auto& a = static_cast<wms_get_smsc_address_resp_msg_v01*>(resp)->smsc_address;
  std::strcpy(a.smsc_address_type, !w.smsc.empty() && w.smsc[0] == '+' ? "145" : "129");
  a.smsc_address_digits_len = static_cast<uint32_t>(w.smsc.size());
  // The digits are copied without a terminator, so the length field says where they end.
  std::memcpy(a.smsc_address_digits, w.smsc.data(), w.smsc.size());
}

uint32_t set_smsc(SimWms& w, const wms_set_smsc_address_req_msg_v01* q) {
  // strnlen stays inside the field even when the client sent no terminating zero. The length is
  // then checked against the digit limit, so the stored number is either complete or left as it
  // was.
  size_t n = strnlen(q->smsc_address_digits, sizeof q->smsc_address_digits);
  if (n > WMS_ADDRESS_DIGIT_MAX_V01) return QMI_ERR_INVALID_ARG_V01;
  w.smsc.assign(q->smsc_address_digits, n);
  return QMI_ERR_NONE_V01;
}

uint32_t store_size(SimWms& w, const wms_get_store_max_size_req_msg_v01* q, void* resp) {
  SimWmsStore* s = store_of(w, q->storage_type);
  if (!s) return QMI_ERR_INVALID_ARG_V01;
  auto* r = static_cast<wms_get_store_max_size_resp_msg_v01*>(resp);
  r->mem_store_max_size = s->size;
  r->free_slots_valid = 1;
  // For example, a size of 10 with 3 stored messages gives 7 free slots. The unsigned subtraction
  // relies on the store never holding more messages than its size.
  r->free_slots = s->size - static_cast<uint32_t>(s->messages.size());
  return QMI_ERR_NONE_V01;
}

// Apart from the empty request check, all cases meet at the single sim_result at the end. Helpers
// therefore return an error code and leave the result field alone, and cases that cannot fail keep
// the initial QMI_ERR_NONE_V01.
void handle(SimState& st, uint16_t msg_id, const void* req, uint32_t req_len, void* resp) {
  SimWms& w = st.wms;
  uint32_t e = QMI_ERR_NONE_V01;
  // A message with request fields is malformed without them.
  const qmi_idl_msg_desc* d = qmi_idl_find_msg(qmi_idl_service_by_name("wms"), msg_id);
  // Stops the cases below from reading fields of a request that has no bytes. An id without a
  // descriptor passes on to the switch.
  if (d && d->req_size && !req_len) {
    sim_result(resp, QMI_ERR_MALFORMED_MSG_V01);
    return;
  }
  switch (msg_id) {
    case QMI_WMS_SET_EVENT_REPORT_REQ_V01: {
      const auto* q = static_cast<const wms_set_event_report_req_msg_v01*>(req);
      // A request without the field leaves the earlier setting in force.
      if (q->report_mt_message_valid) w.event_report = q->report_mt_message != 0;
      break;
    }
    case QMI_WMS_RAW_SEND_REQ_V01:
      e = raw_send(st, static_cast<const wms_raw_send_req_msg_v01*>(req), resp);
      break;
    case QMI_WMS_RAW_WRITE_REQ_V01:
      e = raw_write(w, static_cast<const wms_raw_write_req_msg_v01*>(req), resp);
      break;
    case QMI_WMS_RAW_READ_REQ_V01:
      e = raw_read(w, static_cast<const wms_raw_read_req_msg_v01*>(req), resp);
      break;
    case QMI_WMS_MODIFY_TAG_REQ_V01:
      e = modify_tag(w, static_cast<const wms_modify_tag_req_msg_v01*>(req));
      break;
    case QMI_WMS_DELETE_REQ_V01:
      e = delete_messages(w, static_cast<const wms_delete_req_msg_v01*>(req));
      break;
    case QMI_WMS_LIST_MESSAGES_REQ_V01:
      e = list_messages(w, static_cast<const wms_list_messages_req_msg_v01*>(req), resp);
      break;
    case QMI_WMS_SET_ROUTES_REQ_V01:
      e = set_routes(w, static_cast<const wms_set_routes_req_msg_v01*>(req));
      break;
    case QMI_WMS_GET_ROUTES_REQ_V01:
      get_routes(w, resp);
      break;
    case QMI_WMS_GET_SMSC_ADDRESS_REQ_V01:
      get_smsc(w, resp);
      break;
    case QMI_WMS_SET_SMSC_ADDRESS_REQ_V01:
      e = set_smsc(w, static_cast<const wms_set_smsc_address_req_msg_v01*>(req));
      break;
    case QMI_WMS_GET_STORE_MAX_SIZE_REQ_V01:
      e = store_size(w, static_cast<const wms_get_store_max_size_req_msg_v01*>(req), resp);
      break;
    case QMI_WMS_GET_SMS_PARAMETERS_REQ_V01: {
      auto& p = static_cast<wms_get_sms_parameters_resp_msg_v01*>(resp)->params;
      p.validity_valid = 1;
      p.validity = w.validity;
      break;
    }
    case QMI_WMS_SET_SMS_PARAMETERS_REQ_V01: {
      const auto* q = static_cast<const wms_set_sms_parameters_req_msg_v01*>(req);
      if (q->params.validity_valid) w.validity = q->params.validity;
      break;
    }
    default:
      e = QMI_ERR_NOT_SUPPORTED_V01;
  }
  sim_result(resp, e);
}

// Each key is a slot index: null deletes that slot and an object replaces what it holds. Entries
// take effect as they are read, so those before a bad one stay applied. Returns an empty string on
// success.
std::string apply_messages(SimWmsStore& s, json_object* o) {
  if (!json_object_is_type(o, json_type_object)) return "messages: not an object";
  json_object_object_foreach(o, key, val) {
    char* end;
    unsigned long index = std::strtoul(key, &end, 10);
    // Refuses an empty key, trailing characters and indexes outside the store. "7x" fails on the
    // trailing x, and "-1" fails the range test because strtoul turns it into a huge unsigned
    // value.
    if (*key == '\0' || *end != '\0' || index >= s.size)
      return std::string(key) + ": no such index";
    if (json_object_is_type(val, json_type_null)) {
      // Deleting an empty slot is not an error, as the count returned by erase is ignored.
      s.messages.erase(static_cast<uint32_t>(index));
      continue;
    }
    if (!json_object_is_type(val, json_type_object)) return std::string(key) + ": not an object";
    SimWmsMessage m;
    // Tag 1 is the starting value for an entry that names no tag.
    int64_t tag = 1;
    std::string hex;
    std::string err = sim_get_int(val, "tag", 0, 3, &tag);
    // The limit is doubled because each byte takes two hex digits.
    if (err.empty()) err = sim_get_str(val, "pdu", 2 * WMS_MESSAGE_LENGTH_MAX_V01, &hex);
    if (err.empty() && (!sim_unhex(hex.c_str(), &m.pdu) || m.pdu.empty())) err = "pdu: not hex";
    if (!err.empty()) return std::string(key) + ": " + err;
    m.tag = static_cast<uint32_t>(tag);
    s.messages[static_cast<uint32_t>(index)] = m;
  }
  return "";
}

std::string apply_stores(SimWms& w, json_object* o) {
  if (!json_object_is_type(o, json_type_object)) return "stores: not an object";
  for (int i = 0; i < 2; i++) {
    json_object* s;
    if (!sim_member(o, kStoreNames[i], &s)) continue;
    if (!json_object_is_type(s, json_type_object))
      return std::string(kStoreNames[i]) + ": not an object";
    // Starts from the current size, so an object holding just "messages" keeps it.
    int64_t size = w.stores[i].size;
    std::string err = sim_get_int(s, "size", 0, WMS_MESSAGE_TUPLE_MAX_V01, &size);
    // The last map entry has the highest index, and it must stay below the size: with index 7 in
    // use, size 8 is accepted and 7 is refused. A message beyond the size would also spoil the
    // free slot count.
    if (err.empty() && !w.stores[i].messages.empty() &&
        w.stores[i].messages.rbegin()->first >= size) {
      err = "size: below a stored index";
    }
    w.stores[i].size = static_cast<uint32_t>(size);
    json_object* m;
    // Messages come after the size, so new ones are checked against the new limit and one object
    // can both enlarge a store and fill the added slots. Messages to be deleted here still count
    // in the size check above.
    if (err.empty() && sim_member(s, "messages", &m)) {
      err = apply_messages(w.stores[i], m);
    }
    if (!err.empty()) return std::string(kStoreNames[i]) + ": " + err;
  }
  return "";
}

std::string apply_routes(SimWms& w, json_object* o) {
  if (!json_object_is_type(o, json_type_array) ||
      json_object_array_length(o) > WMS_ROUTE_TUPLE_MAX_V01) {
    return "routes: not a list of at most 10";
  }
  // The list is built aside and assigned at the end, so one bad entry leaves the present routes
  // untouched.
  std::vector<SimWmsRoute> routes;
  for (size_t i = 0; i < json_object_array_length(o); i++) {
    json_object* e = json_object_array_get_idx(o, i);
    // Starting values for fields an entry leaves out; a storage of -1 means the route names no
    // store.
    int64_t type = 0, cls = 4, storage = -1, action = 1;
    std::string err = json_object_is_type(e, json_type_object) ? "" : "not an object";
    if (err.empty()) err = sim_get_int(e, "type", 0, 1, &type);
    if (err.empty()) err = sim_get_int(e, "class", 0, 4, &cls);
    if (err.empty()) err = sim_get_int(e, "storage", -1, 1, &storage);
    if (err.empty()) err = sim_get_int(e, "action", 0, 3, &action);
    if (!err.empty()) return "routes: " + err;
    routes.push_back({static_cast<uint32_t>(type), static_cast<uint32_t>(cls),
                      static_cast<uint32_t>(action), static_cast<int32_t>(storage)});
  }
  w.routes = routes;
  return "";
}

// Works through the parts in a fixed order and stops at the first error; parts already applied are
// not rolled back.
std::string apply(SimState& st, json_object* o) {
  SimWms& w = st.wms;
  json_object* v;
  std::string err;
  if (sim_member(o, "stores", &v)) err = apply_stores(w, v);
  if (err.empty() && sim_member(o, "routes", &v)) err = apply_routes(w, v);
  if (err.empty()) err = sim_get_str(o, "smsc", WMS_ADDRESS_DIGIT_MAX_V01, &w.smsc);
  // Goes through a 64-bit variable because sim_get_int writes an int64_t; the range 0 to 255 lets
  // an accepted value fit back into the byte.
  int64_t validity = w.validity;
  if (err.empty()) err = sim_get_int(o, "validity", 0, 255, &validity);
  w.validity = static_cast<uint8_t>(validity);
  if (err.empty() && sim_member(o, "sent", &v)) {
    // Only forgetting what was sent makes sense from outside.
    if (!json_object_is_type(v, json_type_array) || json_object_array_length(v) != 0) {
      err = "sent: only [] clears it";
    }
    w.sent.clear();
  }
  return err;
}

// Builds a new tree in which each child belongs to its parent once added, so the caller has just
// the root to release. "free" and "event_report" are reported here, but apply does not read them
// back.
json_object* dump(const SimState& st) {
  const SimWms& w = st.wms;
  json_object* o = json_object_new_object();
  json_object* stores = json_object_new_object();
  for (int i = 0; i < 2; i++) {
    const SimWmsStore& s = w.stores[i];
    json_object* so = json_object_new_object();
    json_object_object_add(so, "size", json_object_new_int(static_cast<int>(s.size)));
    json_object_object_add(so, "free",
                           json_object_new_int(static_cast<int>(s.size - s.messages.size())));
    json_object* msgs = json_object_new_object();
    for (const auto& [index, m] : s.messages) {
      json_object* mo = json_object_new_object();
      json_object_object_add(mo, "tag", json_object_new_int(static_cast<int>(m.tag)));
      json_object_object_add(mo, "pdu",
                             json_object_new_string(sim_hex(m.pdu.data(), m.pdu.size()).c_str()));
      json_object_object_add(msgs, std::to_string(index).c_str(), mo);
    }
    json_object_object_add(so, "messages", msgs);
    json_object_object_add(stores, kStoreNames[i], so);
  }
  json_object_object_add(o, "stores", stores);
  json_object* routes = json_object_new_array();
  for (const auto& r : w.routes) {
    json_object* ro = json_object_new_object();
    json_object_object_add(ro, "type", json_object_new_int(static_cast<int>(r.type)));
    json_object_object_add(ro, "class", json_object_new_int(static_cast<int>(r.message_class)));
    json_object_object_add(ro, "storage", json_object_new_int(r.storage));
    json_object_object_add(ro, "action", json_object_new_int(static_cast<int>(r.action)));
    json_object_array_add(routes, ro);
  }
  json_object_object_add(o, "routes", routes);
  json_object_object_add(o, "smsc", json_object_new_string(w.smsc.c_str()));
  json_object_object_add(o, "validity", json_object_new_int(w.validity));
  json_object_object_add(o, "event_report", json_object_new_boolean(w.event_report));
  json_object* sent = json_object_new_array();
  for (const auto& s : w.sent) {
    json_object* so = json_object_new_object();
    json_object_object_add(so, "pdu",
                           json_object_new_string(sim_hex(s.pdu.data(), s.pdu.size()).c_str()));
    // Zero is a real timer value and is shown; only the -1 from raw_send is left out.
    if (s.link_timer >= 0) {
      json_object_object_add(so, "link_timer", json_object_new_int(s.link_timer));
    }
    json_object_object_add(so, "reply", json_object_new_string(s.reply.kind.c_str()));
    json_object_object_add(so, "tp_mr", json_object_new_int64(s.reply.tp_mr));
    json_object_array_add(sent, so);
  }
  json_object_object_add(o, "sent", sent);
  return o;
}

}  // namespace

// Ties the wms name to its callbacks, which are otherwise hidden in the anonymous namespace.
const SimService kSimWms = {"wms", apply, dump, handle};

// Returns an empty string on success and otherwise a text for the caller. A full store or a bad
// route ends the call before an indication goes out. On the store route the chosen index is added
// to answer.
std::string sim_wms_deliver(SimState& st, json_object* cmd, json_object* answer) {
  SimWms& w = st.wms;
  std::string hex, route = "store", storage;
  int64_t tag = WMS_TAG_TYPE_MT_NOT_READ_V01;
  std::string err = sim_get_str(cmd, "pdu", 2 * WMS_MESSAGE_LENGTH_MAX_V01, &hex);
  if (err.empty()) err = sim_get_str(cmd, "route", 16, &route);
  if (err.empty()) err = sim_get_str(cmd, "storage", 8, &storage);
  if (err.empty()) err = sim_get_int(cmd, "tag", 0, 3, &tag);
  if (!err.empty()) return err;
  Bytes pdu;
  if (!sim_unhex(hex.c_str(), &pdu) || pdu.empty()) return "pdu: not hex";
  // Zeroed so that the valid flags not set below read as absent.
  wms_event_report_ind_msg_v01 ind = {};
  // A transferred message travels inside the indication and takes no slot, so storage and tag have
  // no effect on this route.
  if (route == "transfer") {
    ind.transfer_route_mt_message_valid = 1;
    ind.transfer_route_mt_message.format = WMS_MESSAGE_FORMAT_GW_PP_V01;
    ind.transfer_route_mt_message.data_len = static_cast<uint32_t>(pdu.size());
    std::memcpy(ind.transfer_route_mt_message.data, pdu.data(), pdu.size());
  } else if (route == "store") {
    // Where the routes put messages of class 1, unless the command names the store.
    int32_t where = WMS_STORAGE_TYPE_NV_V01;
    // The last class 1 route that names a store wins: storage 0 followed by -1 leaves the choice
    // at 0.
    for (const auto& r : w.routes) {
      if (r.message_class == 1 && r.storage >= 0) where = r.storage;
    }
    // A named store overrides the routes, and an unknown name becomes -1, which the next line
    // rejects.
    if (!storage.empty()) where = storage == "uim" ? 0 : storage == "nv" ? 1 : -1;
    if (where < 0) return "storage: uim or nv";
    SimWmsStore& s = w.stores[where];
    int64_t index = free_index(s);
    if (index < 0) return "storage full";
    s.messages[static_cast<uint32_t>(index)] = {static_cast<uint32_t>(tag), pdu};
    ind.mt_message_valid = 1;
    ind.mt_message = {where, static_cast<uint32_t>(index)};
    json_object_object_add(answer, "index", json_object_new_int64(index));
  } else {
    return "route: store or transfer";
  }
  ind.message_mode_valid = 1;
  ind.message_mode = WMS_MESSAGE_MODE_GW_V01;
  // With reports off a stored message still stays in its slot, where a listing can find it.
  if (w.event_report) {
    qmi_fw_post_ind(QMI_WMS_SERVICE_ID, QMI_WMS_EVENT_REPORT_IND_V01, &ind, sizeof ind);
  }
  return "";
}

// Adds count copies of one reply to the end of the queue, each used up by one valid send. With a
// tp_mr and a count of 3, three sends report the same number; without one, each draws its own from
// the counter in raw_send.
std::string sim_wms_send_reply(SimState& st, json_object* cmd) {
  SimWmsReply reply;
  int64_t count = 1, cause = 0;
  std::string err = sim_get_str(cmd, "reply", 16, &reply.kind);
  if (err.empty()) err = sim_get_int(cmd, "tp_mr", 0, 0xFFFF, &reply.tp_mr);
  if (err.empty()) err = sim_get_int(cmd, "cause", 0, 0xFFFF, &cause);
  if (err.empty()) err = sim_get_int(cmd, "count", 1, 1000, &count);
  if (!err.empty()) return err;
  // The kind is checked here because raw_send compares plain strings and would treat a misspelt
  // one as a success.
  if (reply.kind != "ok" && reply.kind != "refused" && reply.kind != "held" &&
      reply.kind != "never") {
    return "reply: ok, refused, held or never";
  }
  reply.cause = static_cast<uint32_t>(cause);
  for (int64_t i = 0; i < count; i++) st.wms.replies.push_back(reply);
  return "";
}

// The state is not needed, since the framework keeps the held answer and tells whether there was
// one to release.
std::string sim_wms_release(SimState&) { return qmi_fw_release_held() ? "" : "no answer is held"; }
