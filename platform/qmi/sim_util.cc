// Helpers the simulator's models share.
#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "sim_model.h"

// Converts between the simulator's JSON state and typed values: hex, bounded integers, texts,
// flags and IP addresses. The typed getters look keys up through sim_member, which notes each key
// while sim_apply_known runs a model's apply, so that a key the model never asked for can be named
// afterwards. A getter returns an empty string both on success and for an absent key, and an
// absent key leaves the output untouched, so callers preload their defaults.
std::string sim_hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; i++) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

[[nodiscard]] static int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool sim_unhex(const char* text, Bytes* out) {
  out->clear();
  size_t n = std::strlen(text);
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    // "4f" gives 4 and 15, joined as 4 << 4 | 15 = 0x4f. A bad digit stops here with the earlier
    // bytes still in out, so use out only after true.
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Overwrites only the start of resp, so a response message must begin with its
// qmi_response_type_v01, and payload fields filled in earlier survive.
void sim_result(void* resp, uint32_t error) {
  qmi_response_type_v01 r = {error ? QMI_RESULT_FAILURE_V01 : QMI_RESULT_SUCCESS_V01, error};
  std::memcpy(resp, &r, sizeof r);
}

namespace {

// The keys asked for, by object, while a model applies its part of a state; none noted otherwise.
thread_local std::map<const json_object*, std::set<std::string>>* asked = nullptr;

// The first key, from o down, of an object the model read members of that it never asked for.
std::string first_unasked(json_object* o, const std::string& path) {
  if (json_object_is_type(o, json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(o); i++) {
      std::string err = first_unasked(json_object_array_get_idx(o, i), path);
      if (!err.empty()) return err;
    }
    return "";
  }
  if (!json_object_is_type(o, json_type_object)) return "";
  // An object without an entry was walked key by key, as a table of profiles is: its own keys
  // pass, but the objects inside are still checked, giving for example "unknown key
  // profiles.1.apx".
  auto read = asked->find(o);
  json_object_object_foreach(o, key, val) {
    const std::string here = path.empty() ? key : path + "." + key;
    if (read != asked->end() && !read->second.contains(key)) return "unknown key " + here;
    std::string err = first_unasked(val, here);
    if (!err.empty()) return err;
  }
  return "";
}

}  // namespace

bool sim_member(json_object* o, const char* key, json_object** value) {
  if (asked) (*asked)[o].insert(key);
  return json_object_object_get_ex(o, key, value);
}

std::string sim_apply_known(const SimService& m, SimState& st, json_object* o) {
  std::map<const json_object*, std::set<std::string>> keys;
  asked = &keys;
  std::string err = m.apply(st, o);
  // Checked only after a successful apply, because one that stops early leaves later keys unasked.
  // By now st already holds the changes.
  if (err.empty()) err = first_unasked(o, "");
  asked = nullptr;
  return err;
}

std::string sim_get_int(json_object* o, const char* key, int64_t lo, int64_t hi, int64_t* out) {
  json_object* v;
  if (!sim_member(o, key, &v)) return "";
  if (!json_object_is_type(v, json_type_int)) return std::string(key) + ": not a number";
  int64_t n = json_object_get_int64(v);
  if (n < lo || n > hi) return std::string(key) + ": out of range";
  *out = n;
  return "";
}

std::string sim_get_str(json_object* o, const char* key, size_t max, std::string* out) {
  json_object* v;
  if (!sim_member(o, key, &v)) return "";
  if (!json_object_is_type(v, json_type_string)) return std::string(key) + ": not a text";
  size_t n = json_object_get_string_len(v);
  if (n > max) return std::string(key) + ": too long";
  out->assign(json_object_get_string(v), n);
  return "";
}

std::string sim_get_bool(json_object* o, const char* key, bool* out) {
  json_object* v;
  if (!sim_member(o, key, &v)) return "";
  if (!json_object_is_type(v, json_type_boolean)) return std::string(key) + ": not true/false";
  *out = json_object_get_boolean(v);
  return "";
}

std::string sim_get_ipv4(json_object* o, const char* key, uint32_t* out) {
  std::string text;
  std::string err = sim_get_str(o, key, 15, &text);
  // The second lookup tells an absent key, which is no error, from an empty text, which inet_pton
  // refuses below.
  if (!err.empty() || !sim_member(o, key, nullptr)) return err;
  struct in_addr a;
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::string(key) + ": not an IPv4 address";
  *out = ntohl(a.s_addr);
  return "";
}

std::string sim_get_ipv6(json_object* o, const char* key, uint8_t* out) {
  std::string text;
  // 45 characters fit the longest IPv6 form, with a dotted IPv4 tail; out must hold 16 bytes.
  std::string err = sim_get_str(o, key, 45, &text);
  if (!err.empty() || !sim_member(o, key, nullptr)) return err;
  if (inet_pton(AF_INET6, text.c_str(), out) != 1)
    return std::string(key) + ": not an IPv6 address";
  return "";
}

std::string sim_ipv4_text(uint32_t host_order) {
  struct in_addr a = {htonl(host_order)};
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::string sim_ipv6_text(const uint8_t* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, addr, buf, sizeof buf);
  return buf;
}
