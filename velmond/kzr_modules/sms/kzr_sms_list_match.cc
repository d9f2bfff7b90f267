// Whether two address lists name the same correspondents.
#include <cstring>
#include <string_view>

#include "kzr_sms_list_internal.h"
#include "kzr_sms_list_proc.h"
#include "kzr_sms_store_hooks.h"

namespace {

constexpr size_t kShortAddress = 6;

// One leading 0 of a national number is dropped; an address starting 00 stays whole.
std::string_view normalised(const char* address) {
  std::string_view s(address, strnlen(address, KZR_SMS_NUMBER_SIZE));
  if (s.size() >= 1 && s[0] == '0' && (s.size() < 2 || s[1] != '0')) s.remove_prefix(1);
  return s;
}

[[nodiscard]] bool long_addresses_match(std::string_view a, std::string_view b,
                                        const kzr_sms_store_cfg& cfg) {
  const size_t p = cfg.number_prefix_compare_len > 0 ? cfg.number_prefix_compare_len : 0;
  if (cfg.number_prefix_ignore != 0 && a.size() > p && b.size() > p) {
    if (a.substr(a.size() - p) == b.substr(b.size() - p)) return true;
    SMS_LIST_LOG(3, "sms number not matched");
    return false;
  }
  // The shorter must be the tail of the longer: a national number against one with a prefix.
  return a.size() <= b.size() ? b.ends_with(a) : a.ends_with(b);
}

}  // namespace

int if_contact_num_match(const char (*a)[KZR_SMS_NUMBER_SIZE], const char (*b)[KZR_SMS_NUMBER_SIZE],
                         int count) {
  if (count <= 0) return 1;
  if (count > KZR_SMS_MAX_NUMBERS) count = KZR_SMS_MAX_NUMBERS;
  const kzr_sms_store_cfg cfg = kzr_sms_get_store_cfg();
  bool taken[KZR_SMS_MAX_NUMBERS] = {};
  for (int i = 0; i < count; i++) {
    const std::string_view x = normalised(a[i]);
    bool found = false;
    for (int j = 0; j < count && !found; j++) {
      if (taken[j]) continue;
      const std::string_view y = normalised(b[j]);
      if (x.size() <= kShortAddress) {
        found = x == y;
      } else {
        found = y.size() > kShortAddress && long_addresses_match(x, y, cfg);
      }
      taken[j] = found;
    }
    if (!found) return 0;
  }
  return 1;
}
