// The display rules of the serving network: the roaming state shown (home pairs, international
// versus domestic roaming, intra-circle roaming), the operator name shown, the configured name
// overrides and the K-Vantor rule. All run on the network thread except the name overrides, which
// keep their working lists per call.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/network/kzr_nw.h"

namespace {

// Turns the registration data and settings in the network cache into what is shown: a roaming
// value, where 1 means not roaming and 0 means roaming, and an operator name. Lists that belong
// together are matched by position. The name rule settles the cases without a usable name first,
// then builds a candidate by show_rule and lets the configured names replace it in the same
// buffer. The kvt rule writes roam and nw_name back into the cache, so later roaming answers start
// from its value.
constexpr int kListMax = 20;  // entries of a configured list

// One configured list split into storage of the caller's own.
struct split_list {
  char entries[kListMax][32] = {};
  int count = 0;
  explicit split_list(const char* text) {
    // One flag serves all lists and calls, so a bad setting is logged once per process and not on
    // each name update.
    static std::atomic<bool> logged{false};
    if (kzr_network_split_plmn_name_code(text, entries, kListMax, &count) != 0 && text &&
        !logged.exchange(true)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "a configured list holds more than %d entries: ignored",
                  kListMax);
    }
  }
};

kzr_nw_cache* cache() { return kzr_nw_get_local_cache(); }

// Tells whether intra-circle roaming may be hidden on this technology. Setting 2 covers types 3,
// 4, 5, 12 and 13; setting 3 adds 1, 2 and 6 to 10. Type 11 is in neither, and other settings give
// false.
[[nodiscard]] bool icr_technology(uint32_t show_roaming, int32_t nw_type) {
  bool three_g = nw_type == 3 || nw_type == 4 || nw_type == 5 || nw_type == 12 || nw_type == 13;
  if (show_roaming == 2) return three_g;
  if (show_roaming == 3) return (nw_type >= 1 && nw_type <= 10) || nw_type == 12 || nw_type == 13;
  return false;
}

// Clears the name buffer and writes the text, cut to the buffer.
void put(char* buf, const std::string& text) {
  // Clearing first and copying at most KZR_NW_NAME_SIZE - 1 bytes keeps the result terminated. The
  // buffer must hold KZR_NW_NAME_SIZE bytes.
  memset(buf, 0, KZR_NW_NAME_SIZE);
  memcpy(buf, text.data(), std::min(text.size(), KZR_NW_NAME_SIZE - 1));
}

std::string text(const char* field, size_t size) {
  // strnlen keeps the read inside the field even when it is full and has no terminator.
  return std::string(field, strnlen(field, size));
}

template <size_t N>
std::string text(const char (&field)[N]) {
  return text(field, N);
}

std::string joined(const std::string& a, const char* sep, const std::string& b) {
  return a + sep + b;
}

}  // namespace

// Returns 0 when the network and the SIM stand at the same position of their lists, otherwise -1.
// With networks 310260,310410 and SIMs 310150,302370, network 310410 matches SIM 302370 but not
// SIM 310150.
int kzr_show_roam_specify_handle(int32_t sim_plmn, int32_t net_plmn) {
  const kzr_nw_settings& s = cache()->settings;
  split_list nets(s.roam_net_plmn), sims(s.roam_sim_plmn);
  if (nets.count == 0 || sims.count == 0) return -1;
  std::string net = std::to_string(net_plmn), sim = std::to_string(sim_plmn);
  int result = -1;
  // A network entry without a SIM entry at its position never matches.
  for (int i = 0; i < nets.count && i < sims.count; i++) {
    // The comparison is on decimal text, so an entry written with a leading zero does not match.
    if (net == nets.entries[i] && sim == sims.entries[i]) result = 0;
  }
  return result;
}

int32_t kzr_get_check_roam_state(int32_t roam, int32_t nw_type, uint16_t mcc, uint16_t mnc) {
  const kzr_nw_cache* c = cache();
  int32_t net_plmn = kzr_nw_plmn_number(mcc, mnc);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "SIM_plmn: %d, NET_plmn: %d!!!", c->sim_plmn, net_plmn);
  if (nw_type == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Invalid nw_type");
    return 1;
  }
  if (roam == 1) return 1;
  // A value other than 0 or 1 goes back to the caller unchanged.
  if (roam != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ERROR, ROAM state is Invalid!!!");
    return roam;
  }
  // A configured pair counts as home, which turns the reported roaming into 1.
  int32_t r = kzr_show_roam_specify_handle(c->sim_plmn, net_plmn) == 0 ? 1 : 0;
  uint32_t show = c->settings.show_roaming;
  // With setting 1 only a foreign country can show as roaming, and a configured pair can still
  // hide that.
  if (show == 1) {
    if (c->sim_mcc == mcc) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Not international roaming.");
      return 1;
    }
    return r;
  }
  if (icr_technology(show, nw_type) &&
      kzr_network_compare_simplmn_netplmn(kzr_nw_plmn_key(c->sim_mcc, c->sim_mnc),
                                          kzr_nw_plmn_key(mcc, mnc))) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "ICR ROAM State,display no roaming!!!");
    return 1;
  }
  return r;
}

int kzr_get_param_roam_state(cmd_data* req) {
  if (!req) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid buffer");
    return -1;
  }
  const kzr_nw_sys_info& s = cache()->sys_info;
  int32_t roam = kzr_get_check_roam_state(s.roam, s.nw_type, s.mcc, s.mnc);
  req->error_code = 0;
  kzr_web_answer_int(req, MODULE_NETWORK, NW_PARAM_ROAMING, roam);
  // Roaming inside the SIM's own country; answered with "Roaming" whatever the step asks for
  // (form-style requests have no key for it).
  int32_t domestic = roam == 0 && s.mcc == cache()->sim_mcc ? 0 : 1;
  // With show_roaming 1 this value is 1 too, because roaming within the SIM's country has already
  // become 1 above.
  kzr_oem_add_param_to_resp_object(req, MODULE_NETWORK, NW_PARAM_DOMESTIC_ROAMING, &domestic);
  return 0;
}

void kzr_nw_run_nw_name_rule(char* nw_name) {
  if (!nw_name) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Invalid nw name buffer");
    return;
  }
  kzr_nw_cache* c = cache();
  kzr_nw_sys_info& s = c->sys_info;
  const kzr_nw_operator_name_info& o = c->operator_name_info;
  const kzr_nw_settings& cfg = c->settings;
  std::string L = text(s.long_name), S = text(s.short_name), P = text(s.spn_name);
  std::string NL = o.long_nitz_name_len ? text(o.long_nitz_name) : "";
  std::string NS = o.short_nitz_name_len ? text(o.short_nitz_name) : "";
  bool has_nl = o.long_nitz_name_len != 0;
  // Length of the network-sent name in use. The long one is preferred whenever its length field is
  // set, and 0 means there is none.
  size_t N = has_nl ? NL.size() : o.short_nitz_name_len ? NS.size() : 0;
  int32_t plmn = kzr_nw_plmn_number(s.mcc, s.mnc);
  if (s.regist_status != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Not registed");
    put(nw_name, "N/A");
    return;
  }
  // Any other roam value leaves both home and roaming false, so the rules below need not treat
  // them as opposites.
  bool home = s.roam == 1, roaming = s.roam == 0, spn = !P.empty();
  // This setting comes before show_rule and returns early, so the configured names are not applied
  // either.
  if (cfg.show_spn_while_roam && roaming && spn) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Set network name to SPN while roaming");
    put(nw_name, P);
    return;
  }
  if (L.empty() && S.empty()) {
    if (spn) {
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "No long name or short name, set nw name to spn");
      put(nw_name, P);
      return;
    }
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "No any network name, set to plmn");
    char digits[32];
    // For 310 and 26 this gives 31026 under rule 1 and 31026_unknown otherwise.
    snprintf(digits, sizeof digits, cfg.unknown_plmn_rule == 1 ? "%3d%2d" : "%3d%2d_unknown", s.mcc,
             s.mnc);
    put(nw_name, digits);
    return;
  }
  if (S.empty()) {
    // The long name is stored in the cache as the short one, then read back so that S has the same
    // cut as the stored text.
    put(s.short_name, L);
    S = text(s.short_name);
  }
  put(nw_name, S);
  bool custom_empty_first = false;
  bool custom = true;
  std::string out;
  switch (cfg.show_rule) {
    case 1:
      out = S;
      custom_empty_first = true;
      break;
    case 2:
      out = spn ? joined(S, "|", P) : S;
      break;
    case 3:
      out = S + P;
      break;
    case 4:
      out = L;
      break;
    case 5:
      out = spn ? joined(L, "|", P) : L;
      break;
    case 6:
      out = L + P;
      break;
    // With long network name Alfa and SPN Beta this shows Beta on 2G at home and Alfa-Beta
    // elsewhere, or Beta-Beta when the network sent no name. LTE keeps the short name and skips
    // the overrides.
    case 7: {
      bool two_g = s.nw_type == 1 || s.nw_type == 2 || (s.nw_type >= 6 && s.nw_type <= 10);
      if (kzr_nw_type_is_lte(s.nw_type)) {
        KZR_OEM_LOG(KZR_OEM_LOG_LOW, "4G network,display short name!!!");
        out = S;
        custom = false;
      } else if (!spn) {
        out = S;
      } else if (two_g && home) {
        out = P;
      } else if (N == 0) {
        out = joined(P, "-", P);
      } else {
        out = joined(has_nl ? NL : NS, "-", P);
      }
      break;
    }
    case 8:
      if (!spn) {
        out = S;
      } else if (home) {
        out = P;
      } else if (roaming && N > 0) {
        // Alfa and Beta give "Alfa Beta (R)" from the long network name, but "Alfa-Beta" when only
        // the short one was sent.
        out = has_nl ? NL + " " + P + " (R)" : joined(NS, "-", P);
      } else {
        out = P + " " + P + " (R)";
      }
      break;
    case 9: {
      static const char* const kCircles[] = {nullptr, "quimbo 1", "quimbo 2", "quimbo 3"};
      // Group 0 means no circle and falls back to the short name; other groups index the table, so
      // they must stay within 1 to 3.
      int circle = kzr_nw_plmn_group(kzr_nw_plmn_key(s.mcc, s.mnc));
      out = circle ? kCircles[circle] : S;
      break;
    }
    case 10:
      out = kzr_nw_plmn_key(c->sim_mcc, c->sim_mnc) == 705041 && spn ? P : S;
      break;
    case 11:
      out = spn && home ? P : S;
      custom_empty_first = true;
      break;
    case 12:
      // Equal names are shown once, not as Alfa|Alfa.
      out = !spn || S == P ? S : joined(S, "|", P);
      break;
    case 13:
      out = spn ? P : S;
      break;
    case 14:
      if (!spn) {
        out = L;
        break;
      }
      // Bit 0 adds the network name to the SPN when not roaming; bit 1 drops the SPN while
      // roaming. Value 3 therefore gives L-P at home and L abroad.
      switch (o.display_cond & 3) {
        case 0:
          out = roaming ? joined(L, "-", P) : P;
          break;
        case 1:
          out = joined(L, "-", P);
          break;
        case 2:
          out = roaming ? L : P;
          break;
        default:
          out = roaming ? L : joined(L, "-", P);
          break;
      }
      break;
    case 15:
      out = spn ? P : L;
      custom_empty_first = true;
      break;
    case 16:
      out = spn && home ? P : L;
      custom_empty_first = true;
      break;
    case 17:
      out = spn && roaming ? joined(S, "|", P) : S;
      break;
    case 18:
      out = spn && roaming ? joined(L, "-", P) : spn && home ? P : L;
      break;
    case 19:
      out = !spn ? S : roaming ? joined(S, "|", P) : P;
      break;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Unknown network name rule:%d set nw name to long name",
                  cfg.show_rule);
      put(nw_name, L);
      return;
  }
  put(nw_name, out);
  if (!custom) return;
  // The pass without an SPN runs first, so the SPN pass can still overwrite its result. A pass
  // that finds no match leaves the buffer as it was.
  if (custom_empty_first) kzr_nw_custom_nw_name("", plmn, nw_name);
  kzr_nw_custom_nw_name(P.c_str(), plmn, nw_name);
}

// Replaces nw_name in place, in two stages: by network code, then by network and SIM code
// together. The second stage wins when both match.
void kzr_nw_custom_nw_name(const char* spn, int32_t plmn, char* nw_name) {
  if (!spn || !nw_name) return;
  const kzr_nw_cache* c = cache();
  const kzr_nw_settings& cfg = c->settings;
  std::string current = std::to_string(plmn), sim = std::to_string(c->sim_plmn);
  // Home here means equal codes, not the roam flag that the name rule uses.
  bool home = current == sim;
  bool has_spn = spn[0] != '\0';
  split_list codes(cfg.custom_plmn), names(cfg.custom_plmn_name);
  std::string pnn = text(c->sim_pnn);
  if (cfg.show_pnn_name_switch && !pnn.empty() && home) {
    put(nw_name, pnn);
    return;
  }
  // The name configured for the first listed code equal to the PLMN; empty without one.
  auto named = [&](const split_list& list, const split_list& list_names) {
    for (int i = 0; i < list.count; i++) {
      if (current != list.entries[i]) continue;
      // A listed code without a name at its position clears the name.
      put(nw_name, i < list_names.count ? list_names.entries[i] : "");
      return;
    }
  };
  if (!has_spn) {
    if (codes.count > 0 && names.count > 0) named(codes, names);
  } else if (names.count == 0) {
    if (cfg.show_rule == 13 && home) put(nw_name, spn);
  } else if (!cfg.force_to_show_spn_name) {
    named(codes, names);
  } else {
    // The forced SPN applies on any network, listed or not, once at least one name is configured.
    put(nw_name, spn);
  }
  split_list sim_codes(cfg.custom_sim_plmn), sim_names(cfg.custom_sim_plmn_name);
  if (sim_names.count == 0) {
    if (has_spn && cfg.show_rule == 13 && home) put(nw_name, spn);
    return;
  }
  for (int i = 0; i < sim_names.count; i++) {
    if (i >= codes.count || i >= sim_codes.count) break;
    // Three lists run in step here. With networks 310260,310410, SIMs 310150,302370 and names
    // Alfa,Beta, SIM 302370 on 310410 gets Beta.
    if (current != codes.entries[i] || sim != sim_codes.entries[i]) continue;
    put(nw_name, has_spn && cfg.force_to_show_spn_name ? spn : sim_names.entries[i]);
    return;
  }
}

void kzr_nw_run_kvt_nos_rule() {
  kzr_nw_cache* c = cache();
  kzr_nw_sys_info& s = c->sys_info;
  int32_t plmn = kzr_nw_plmn_number(s.mcc, s.mnc);
  bool gsm = s.nw_type == 1 || s.nw_type == 2 || s.nw_type == 9;
  if (c->settings.run_kvt_ons_flag == 0 || s.regist_status != 1 || !gsm) return;
  for (int32_t home : {310150, 302370, 23430, 310410, 33420}) {
    // Only the cached flag changes, so these networks then count as home for the roaming answer
    // and the name rule.
    if (plmn == home) s.roam = 1;
  }
  if (plmn == 23430) {
    put(s.nw_name, "K-Vantor UK");
  } else if (plmn == 33420) {
    put(s.nw_name, "Mexican");
  } else if ((plmn == 310170 || plmn == 31017) && s.lac != 400) {
    // Both spellings of the code are accepted, and location area 400 keeps the name it had.
    put(s.nw_name, "K Vantor");
  }
  KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "kvt nos roaming indicator, roaming: %d", s.roam);
  KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "kvt nos network name indicator, name: %s", s.nw_name);
}
