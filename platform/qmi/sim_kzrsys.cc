// The maker's service: data kept per type number. Request 1 with type 1 announces the client;
// request 1 reads up to 64 bytes of a type; request 2 reads up to 2048 bytes when its length is
// the whole request (2096) and otherwise stores its first `len` bytes as the type's data.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kzrsys_v01.h"
#include "sim_model.h"

namespace {

constexpr uint32_t kTypeClientName = 1;
// A length of 2096 in request 2 is a marker for reading, not a byte count. It lies above the
// 2048-byte storage limit, so no valid store can be mistaken for it.
constexpr uint32_t kReadAll = sizeof(kzrsys_req2_msg_v01);

// Uses find, since indexing the map would create an entry for each type merely asked about. The
// pointer refers into the map and holds until that entry is erased.
const Bytes* data_of(const SimState& st, uint32_t type) {
  auto it = st.kzrsys.data.find(type);
  return it == st.kzrsys.data.end() ? nullptr : &it->second;
}

uint32_t msg1(SimState& st, const kzrsys_req1_msg_v01& q, kzrsys_resp1_msg_v01* r) {
  // The name length counts only when its valid flag is set, but it is then checked for every type,
  // not just the announcement.
  if (q.client_name_valid && q.client_name.name_len > KZRSYS_CLIENT_NAME_MAX_V01) {
    return QMI_ERR_MALFORMED_MSG_V01;
  }
  // Type 1 is answered before the lookup, so bytes stored under it are not returned here; request
  // 2 can still read them.
  if (q.type == kTypeClientName) return QMI_ERR_NONE_V01;
  const Bytes* d = data_of(st, q.type);
  // A type without data is a success of length 0, the same answer as for an empty entry. Data over
  // 64 bytes is cut: 100 stored bytes give a length of 64, which fits the 8-bit field.
  size_t n = d ? std::min<size_t>(d->size(), KZRSYS_DATA1_MAX_V01) : 0;
  r->len = static_cast<uint8_t>(n);
  if (n) std::memcpy(r->data, d->data(), n);
  return QMI_ERR_NONE_V01;
}

uint32_t msg2(SimState& st, const kzrsys_req2_msg_v01& q, kzrsys_resp2_msg_v01* r) {
  // Has to precede the limit check below, which would refuse 2096 as too long.
  if (q.len == kReadAll) {
    const Bytes* d = data_of(st, q.type);
    size_t n = d ? std::min<size_t>(d->size(), KZRSYS_DATA2_MAX_V01) : 0;
    r->len = static_cast<uint32_t>(n);
    if (n) std::memcpy(r->data, d->data(), n);
    return QMI_ERR_NONE_V01;
  }
  if (q.len > KZRSYS_DATA2_MAX_V01) return QMI_ERR_MALFORMED_MSG_V01;
  // Replaces the old data entirely: storing 3 bytes over 10 leaves 3. A length of 0 keeps an empty
  // entry, which dump still lists, instead of removing the type.
  st.kzrsys.data[q.type].assign(q.data, q.data + q.len);
  return QMI_ERR_NONE_V01;
}

void handle(SimState& st, uint16_t msg_id, const void* req, uint32_t req_len, void* resp) {
  uint32_t e;
  // Tested before the message id, so an empty request with an unknown id is answered as malformed,
  // not as unsupported.
  if (!req_len) {
    e = QMI_ERR_MALFORMED_MSG_V01;
  } else if (msg_id == QMI_KZRSYS_MSG1_V01) {
    e = msg1(st, *static_cast<const kzrsys_req1_msg_v01*>(req),
             static_cast<kzrsys_resp1_msg_v01*>(resp));
  } else if (msg_id == QMI_KZRSYS_MSG2_V01) {
    e = msg2(st, *static_cast<const kzrsys_req2_msg_v01*>(req),
             static_cast<kzrsys_resp2_msg_v01*>(resp));
  } else {
    e = QMI_ERR_NOT_SUPPORTED_V01;
  }
  sim_result(resp, e);
}

// {"data": {"5": "text", …}}: a type's data as text; null removes it.
std::string apply(SimState& st, json_object* o) {
  json_object* data;
  // Without "data" nothing changes, and types that the object doesn't name keep what they had.
  if (!sim_member(o, "data", &data)) return "";
  if (!json_object_is_type(data, json_type_object)) return "data: not an object";
  json_object_object_foreach(data, key, val) {
    char* end;
    unsigned long type = std::strtoul(key, &end, 10);
    // The key must be a whole decimal number of at most 32 bits: "5x" stops at the x and is
    // refused, as is an empty key.
    if (!*key || *end || type > 0xFFFFFFFFul) return std::string("data: bad type ") + key;
    if (json_object_is_type(val, json_type_null)) {
      st.kzrsys.data.erase(static_cast<uint32_t>(type));
      continue;
    }
    if (!json_object_is_type(val, json_type_string) ||
        static_cast<uint32_t>(json_object_get_string_len(val)) > KZRSYS_DATA2_MAX_V01) {
      return std::string("data: ") + key + ": a text of at most 2048 bytes";
    }
    const char* s = json_object_get_string(val);
    // The length comes from json-c, not from a search for a terminator, so a text with embedded
    // zeros is stored whole.
    st.kzrsys.data[static_cast<uint32_t>(type)].assign(s, s + json_object_get_string_len(val));
  }
  return "";
}

json_object* dump(const SimState& st) {
  json_object* o = json_object_new_object();
  json_object* data = json_object_new_object();
  for (const auto& [type, bytes] : st.kzrsys.data) {
    // Types are written as decimal keys, the form apply parses, and the explicit length carries
    // zero bytes through.
    json_object_object_add(data, std::to_string(type).c_str(),
                           json_object_new_string_len(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<int>(bytes.size())));
  }
  json_object_object_add(o, "data", data);
  return o;
}

}  // namespace

const SimService kSimKzrsys = {"kzrsys", apply, dump, handle};
