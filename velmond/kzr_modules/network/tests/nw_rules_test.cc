// The roaming, operator-name, custom-name and K-Vantor rules over a cache fixture.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstring>
#include <string>

#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_modules/network/kzr_nw.h"

namespace {

// Zeroes the whole field and then copies at most N - 1 bytes, so the field ends in a NUL and keeps
// nothing of a longer earlier value. Text that does not fit is cut silently.
template <size_t N>
void set(char (&field)[N], const std::string& text) {
  memset(field, 0, N);
  memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A registered serving network with SIM data, every setting off.
class NwRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache is shared by the module's functions, not owned by the fixture. Clearing it here
    // keeps the settings, lists and names of one test out of the next, and the tests rely on unset
    // settings being zero.
    c = kzr_nw_get_local_cache();
    memset(c, 0, sizeof *c);
    c->sys_info.regist_status = 1;
    c->sys_info.roam = 1;
    c->sys_info.nw_type = 11;
  }
  // Roam 1 is home and 0 is roaming; network type 11 is LTE. The defaults overwrite whatever roam
  // and type were set before, so a test that changes sys_info.roam directly must do so after this
  // call.
  void Serving(uint16_t mcc, uint16_t mnc, int32_t roam = 1, int32_t nw_type = 11) {
    c->sys_info.mcc = mcc;
    c->sys_info.mnc = mnc;
    c->sys_info.roam = roam;
    c->sys_info.nw_type = nw_type;
  }
  // The combined code is given by hand because its form varies: 262/1 is 26201 with a two-digit
  // MNC, 310/410 is 310410 with three. Nothing checks that it agrees with the first two arguments.
  void Sim(uint16_t mcc, uint16_t mnc, int32_t plmn) {
    c->sim_mcc = mcc;
    c->sim_mnc = mnc;
    c->sim_plmn = plmn;
  }
  void Names(const std::string& s, const std::string& l, const std::string& p) {
    set(c->sys_info.short_name, s);
    set(c->sys_info.long_name, l);
    set(c->sys_info.spn_name, p);
  }
  // The buffer starts full of 'z', so a rule that forgets the terminator makes strnlen reach the
  // buffer size and fails the check, where a zeroed buffer would hide it.
  std::string Name() {
    char buf[KZR_NW_NAME_SIZE];
    memset(buf, 'z', sizeof buf);
    kzr_nw_run_nw_name_rule(buf);
    EXPECT_LT(strnlen(buf, sizeof buf), sizeof buf);
    return buf;
  }
  // Runs the custom step alone on a buffer that already holds a name. Getting "Before" back means
  // the step left the name alone, which differs from the empty string it writes for a listed code
  // without a name.
  std::string Custom(const char* spn, int32_t plmn, const std::string& before = "Before") {
    char buf[KZR_NW_NAME_SIZE] = {};
    set(buf, before);
    kzr_nw_custom_nw_name(spn, plmn, buf);
    return buf;
  }
  kzr_nw_cache* c;
};

TEST_F(NwRules, RoamingIndicatorAfterTheDisplayRules) {
  struct Case {
    int32_t roam, nw_type;
    uint16_t mcc, mnc;
    // With 1, roaming inside the SIM's own MCC turns into home. With 2 and 3 the partner table is
    // consulted, depending on the network type: 5 and 12 pass under 2, 9 passes under 3. The pair
    // lists work even with 0.
    uint32_t show;
    // The two lists pair by position. Network 334/20 is second in "23430,33420", so the SIM must
    // be second in the other list: "310410,310410" gives home, while "310410" has no second entry
    // and the state stays 0.
    const char *net_list, *sim_list;
    uint16_t sim_mcc, sim_mnc;
    int32_t sim_plmn, result;
  } cases[] = {
      {0, 0, 262, 1, 0, "", "", 262, 1, 26201, 1},   // no service counts as home
      {2, 11, 262, 1, 1, "", "", 262, 1, 26201, 2},  // passed through
      {0, 11, 262, 1, 0, "", "", 262, 1, 26201, 0},
      {0, 11, 262, 2, 1, "", "", 262, 1, 26201, 1},  // domestic roaming shown as home
      {0, 11, 232, 1, 1, "", "", 262, 1, 26201, 0},  // international
      {0, 11, 334, 20, 0, "23430,33420", "310410,310410", 310, 410, 310410, 1},
      {0, 11, 334, 5, 0, "23430,33420", "310410,310410", 310, 410, 310410, 0},
      {0, 11, 334, 20, 0, "23430,33420", "310410", 310, 410, 310410, 0},  // no SIM entry
      {0, 11, 234, 30, 0, "23430,33420", "310410", 310, 410, 310410, 1},
      {0, 11, 232, 1, 1, "23201", "26201", 262, 1, 26201, 1},  // pair beats international
      // Intra-circle partners, both written as MCC x 1000 + MNC: SIM 404/4 on 404/11.
      {0, 5, 404, 11, 2, "", "", 404, 4, 40404, 1},
      {0, 12, 404, 11, 2, "", "", 404, 4, 40404, 1},
      {0, 11, 404, 11, 2, "", "", 404, 4, 40404, 0},  // LTE: not consulted
      {0, 9, 404, 11, 2, "", "", 404, 4, 40404, 0},   // GSM is not 3G
      {0, 9, 404, 11, 3, "", "", 404, 4, 40404, 1},
      {0, 14, 404, 11, 3, "", "", 404, 4, 40404, 0},
      {0, 5, 404, 12, 3, "", "", 404, 4, 40404, 0},  // not a partner
      {0, 5, 405, 52, 2, "", "", 405, 70, 405070, 1},
  };
  for (const auto& t : cases) {
    c->settings.show_roaming = t.show;
    set(c->settings.roam_net_plmn, t.net_list);
    set(c->settings.roam_sim_plmn, t.sim_list);
    Sim(t.sim_mcc, t.sim_mnc, t.sim_plmn);
    // The serving network goes in as arguments, so sys_info keeps its SetUp values here; the
    // settings and the SIM codes come from the cache.
    EXPECT_EQ(kzr_get_check_roam_state(t.roam, t.nw_type, t.mcc, t.mnc), t.result)
        << t.mcc << "/" << t.mnc << " show " << t.show << " type " << t.nw_type;
  }
}

// The same 30 codes, 23400 to 23429, go into both lists, so each code is paired with itself and a
// lookup succeeds exactly when its position was loaded. Position 20 holds 23419 and position 21
// holds 23420.
TEST_F(NwRules, PairListsStayWithinTheirTables) {
  std::string many;
  for (int i = 0; i < 30; i++) many += (i ? "," : "") + std::to_string(23400 + i);
  set(c->settings.roam_net_plmn, many);
  set(c->settings.roam_sim_plmn, many);
  EXPECT_EQ(kzr_show_roam_specify_handle(23419, 23419), 0);   // the 20th entry
  EXPECT_EQ(kzr_show_roam_specify_handle(23420, 23420), -1);  // beyond the table: ignored
  set(c->settings.roam_net_plmn, std::string(40, '1') + ",23401");
  set(c->settings.roam_sim_plmn, "1,23401");
  // The 40-digit first entry must neither spill over its neighbour nor shift it: 23401 is still
  // second in both lists and still pairs.
  EXPECT_EQ(kzr_show_roam_specify_handle(23401, 23401), 0);
  set(c->settings.roam_sim_plmn, "");
  // The network list still names 23401, but without a SIM entry at that position there is no pair.
  EXPECT_EQ(kzr_show_roam_specify_handle(23401, 23401), -1);
}

// The Roaming getter answers the evaluated state and whether it is inside the SIM's country.
std::string RoamAnswer() {
  // The three locals are chained, data to node to info, and must outlive the getter call. The
  // header marks a JSON request, and the answer comes back in resp_object.
  web_req_info info = {};
  web_data_q_data node = {};
  cmd_data data = {};
  info.hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = E_JSON_MSG_REQ;
  node.web_info = &info;
  data.user_data = &node;
  data.param_mask[0] = 1u << NW_PARAM_ROAMING;
  // The parameter mask has 32 bits a word, so an id from 32 to 63 sits in word 1 at bit id - 32.
  data.param_mask[1] = 1u << (NW_PARAM_DOMESTIC_ROAMING - 32);
  EXPECT_EQ(kzr_get_param_roam_state(&data), 0);
  // json-c owns the returned text and frees it with the object, so it is copied into a string
  // before the put.
  std::string out = json_object_to_json_string_ext(data.resp_object, JSON_C_TO_STRING_PLAIN);
  json_object_put(data.resp_object);
  return out;
}

// Domestic_Roaming is 0 for yes and 1 for no. It is 0 just for state 0 on the SIM's MCC: network
// 262/2 gives 0, but 232/1, the home network and state 2 give 1. The settings are zero, so no
// display rule alters Roaming.
TEST_F(NwRules, DomesticRoamingOnlyInsideTheSimsCountry) {
  Sim(262, 1, 26201);
  Serving(262, 2, 0);
  EXPECT_EQ(RoamAnswer(), R"({"Roaming":0,"Domestic_Roaming":0})");
  Serving(232, 1, 0);
  EXPECT_EQ(RoamAnswer(), R"({"Roaming":0,"Domestic_Roaming":1})");
  Serving(262, 1, 1);
  EXPECT_EQ(RoamAnswer(), R"({"Roaming":1,"Domestic_Roaming":1})");
  Serving(262, 2, 2);
  EXPECT_EQ(RoamAnswer(), R"({"Roaming":2,"Domestic_Roaming":1})");
  EXPECT_EQ(kzr_get_param_roam_state(nullptr), -1);
}

TEST_F(NwRules, NameWithoutRegistrationOrNames) {
  Serving(262, 1);
  // The registration status is checked before the names: with 2 the result is "N/A" although three
  // names are set.
  c->sys_info.regist_status = 2;
  Names("Short", "Long", "Spn");
  EXPECT_EQ(Name(), "N/A");
  c->sys_info.regist_status = 1;
  // Without names the PLMN itself is shown, with "_unknown" added unless unknown_plmn_rule is 1.
  // The MNC takes at least two places padded with a space, so 262/1 reads "262 1" and 310/260
  // reads "310260".
  Names("", "", "");
  c->settings.unknown_plmn_rule = 1;
  EXPECT_EQ(Name(), "262 1");
  c->settings.unknown_plmn_rule = 0;
  EXPECT_EQ(Name(), "262 1_unknown");
  Serving(310, 260);
  EXPECT_EQ(Name(), "310260_unknown");
  c->settings.unknown_plmn_rule = 1;
  EXPECT_EQ(Name(), "310260");
  // An SPN alone is enough to avoid the PLMN fallback, although unknown_plmn_rule is still 1. Rule
  // 4 normally shows the long name and gives the SPN here because the long one is empty.
  Names("", "", "Foo");
  c->settings.show_rule = 4;
  EXPECT_EQ(Name(), "Foo");
}

TEST_F(NwRules, SpnWhileRoamingAndShortNameFromLong) {
  Serving(262, 1, 0);
  Names("Short", "Long", "Foo");
  c->settings.show_rule = 4;
  // While roam is 0 this setting returns the SPN early, ahead of the custom list that matches
  // 26201. Once roam is 1, rule 4 runs and the custom step replaces its result.
  c->settings.show_spn_while_roam = 1;
  set(c->settings.custom_plmn, "26201");
  set(c->settings.custom_plmn_name, "Custom");
  EXPECT_EQ(Name(), "Foo");  // no custom step
  c->sys_info.roam = 1;
  EXPECT_EQ(Name(), "Custom");
  // Clears the early SPN and the custom lists together, so that the next name comes from rule 1
  // alone.
  memset(&c->settings, 0, sizeof c->settings);
  Names("", "Alpha", "");
  c->settings.show_rule = 1;
  EXPECT_EQ(Name(), "Alpha");
  // Evaluating a name can change the cache: an empty short name is filled from the long one, and
  // stays filled for later readers.
  EXPECT_STREQ(c->sys_info.short_name, "Alpha");
}

TEST_F(NwRules, DisplayRules) {
  struct Case {
    // Rules 1 to 3 build on the short name and 4 to 6 on the long one: plain, joined to the SPN by
    // "|", or run together. The later rules also look at roaming, network type or NITZ names.
    // Rules 9 and 10 depend on the serving or SIM code and have their own test.
    uint32_t rule;
    const char *s, *l, *p;
    int32_t roam, nw_type;
    // Used by rule 14. The cases fit two bits: bit 0 adds the long name at home, bit 1 drops the
    // SPN while roaming. So 1 at home gives "Long-Beta", 3 while roaming gives "Long", and 7 at
    // home behaves like 1.
    uint8_t display_cond;
    // Long and short NITZ names. Rule 7 on types 5 and 9 puts the long one, else the short one,
    // before the SPN. Rule 8 does so only for roam 0: with roam 2 the long NITZ name is ignored
    // and the SPN stands in for it.
    const char *nl, *ns;
    const char* result;
  } cases[] = {
      {1, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Alpha"},
      {2, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Alpha|Beta"},
      {2, "Alpha", "Long", "", 1, 11, 0, "", "", "Alpha"},
      {3, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "AlphaBeta"},
      {4, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Long"},
      {5, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Long|Beta"},
      {6, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "LongBeta"},
      {7, "Alpha", "Long", "Beta", 0, 11, 0, "", "", "Alpha"},
      {7, "Alpha", "Long", "", 0, 9, 0, "", "", "Alpha"},
      {7, "Alpha", "Long", "Beta", 1, 9, 0, "", "", "Beta"},
      {7, "Alpha", "Long", "Beta", 0, 9, 0, "", "", "Beta-Beta"},
      {7, "Alpha", "Long", "Beta", 0, 5, 0, "Nitz", "", "Nitz-Beta"},
      {7, "Alpha", "Long", "Beta", 1, 5, 0, "", "Ns", "Ns-Beta"},
      {8, "Alpha", "Long", "", 0, 11, 0, "", "", "Alpha"},
      {8, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Beta"},
      {8, "Alpha", "Long", "Beta", 0, 11, 0, "", "", "Beta Beta (R)"},
      {8, "Alpha", "Long", "Beta", 0, 11, 0, "Nitz", "", "Nitz Beta (R)"},
      {8, "Alpha", "Long", "Beta", 0, 11, 0, "", "Ns", "Ns-Beta"},
      {8, "Alpha", "Long", "Beta", 2, 11, 0, "Nitz", "", "Beta Beta (R)"},
      {11, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Beta"},
      {11, "Alpha", "Long", "Beta", 0, 11, 0, "", "", "Alpha"},
      {12, "Beta", "Long", "Beta", 1, 11, 0, "", "", "Beta"},
      {12, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Alpha|Beta"},
      {13, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Beta"},
      {13, "Alpha", "Long", "", 1, 11, 0, "", "", "Alpha"},
      {14, "Alpha", "Long", "", 1, 11, 0, "", "", "Long"},
      {14, "Alpha", "Long", "Beta", 0, 11, 0, "", "", "Long-Beta"},
      {14, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Beta"},
      {14, "Alpha", "Long", "Beta", 1, 11, 1, "", "", "Long-Beta"},
      {14, "Alpha", "Long", "Beta", 0, 11, 2, "", "", "Long"},
      {14, "Alpha", "Long", "Beta", 1, 11, 2, "", "", "Beta"},
      {14, "Alpha", "Long", "Beta", 0, 11, 3, "", "", "Long"},
      {14, "Alpha", "Long", "Beta", 1, 11, 7, "", "", "Long-Beta"},
      {15, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Beta"},
      {15, "Alpha", "Long", "", 1, 11, 0, "", "", "Long"},
      {16, "Alpha", "Long", "Beta", 0, 11, 0, "", "", "Long"},
      {17, "Alpha", "Long", "Beta", 0, 11, 0, "", "", "Alpha|Beta"},
      {17, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Alpha"},
      {18, "Alpha", "Long", "Beta", 0, 11, 0, "", "", "Long-Beta"},
      {18, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Beta"},
      {18, "Alpha", "Long", "", 1, 11, 0, "", "", "Long"},
      {19, "Alpha", "Long", "", 0, 11, 0, "", "", "Alpha"},
      {19, "Alpha", "Long", "Beta", 0, 11, 0, "", "", "Alpha|Beta"},
      {19, "Alpha", "Long", "Beta", 1, 11, 0, "", "", "Beta"},
  };
  for (const auto& t : cases) {
    c->settings.show_rule = t.rule;
    Serving(262, 1, t.roam, t.nw_type);
    // Written anew for each case because an evaluation may itself change the cached short name.
    Names(t.s, t.l, t.p);
    c->operator_name_info.display_cond = t.display_cond;
    set(c->operator_name_info.long_nitz_name, t.nl);
    // The length travels beside the text, so both must be set together; a stale length would make
    // an empty name look present.
    c->operator_name_info.long_nitz_name_len = static_cast<uint32_t>(strlen(t.nl));
    set(c->operator_name_info.short_nitz_name, t.ns);
    c->operator_name_info.short_nitz_name_len = static_cast<uint32_t>(strlen(t.ns));
    EXPECT_EQ(Name(), t.result) << "rule " << t.rule << " roam " << t.roam;
  }
}

TEST_F(NwRules, CirclesAndTheSimPlmnRule) {
  Names("Alpha", "Long", "Beta");
  // Rule 9 picks a fixed name by the serving code; a code outside its circles, such as 404/99,
  // falls back to the short name.
  c->settings.show_rule = 9;
  for (auto [mnc, name] :
       {std::pair{11, "quimbo 1"}, {24, "quimbo 2"}, {37, "quimbo 3"}, {99, "Alpha"}}) {
    Serving(404, static_cast<uint16_t>(mnc));
    EXPECT_EQ(Name(), name) << mnc;
  }
  c->settings.show_rule = 10;
  Serving(705, 41);
  // Under rule 10 the SIM decides on one and the same network: code 705041 gives the SPN, while
  // 70504, which merely begins with the same digits, gives the short name.
  Sim(705, 41, 705041);
  EXPECT_EQ(Name(), "Beta");
  Sim(705, 4, 70504);
  EXPECT_EQ(Name(), "Alpha");
}

TEST_F(NwRules, UnknownRuleGivesTheLongNameWithoutCustomNames) {
  Serving(262, 1);
  Names("Alpha", "Long", "Beta");
  set(c->settings.custom_plmn, "26201");
  set(c->settings.custom_plmn_name, "Custom");
  // One value on either side of the rules 1 to 19. Network 26201 is in the custom list, so "Long"
  // shows that this path returns before the custom step.
  for (uint32_t rule : {0u, 20u}) {
    c->settings.show_rule = rule;
    EXPECT_EQ(Name(), "Long");
  }
  kzr_nw_run_nw_name_rule(nullptr);  // logged, nothing written
  // Rule 7 on LTE skips the custom step too; rule 1 applies it.
  c->settings.show_rule = 7;
  EXPECT_EQ(Name(), "Alpha");
  c->settings.show_rule = 1;
  EXPECT_EQ(Name(), "Custom");
}

TEST_F(NwRules, ComposedNamesAreCutAt254) {
  Serving(262, 1);
  Names(std::string(254, 's'), "Long", std::string(254, 'p'));
  c->settings.show_rule = 2;
  std::string name = Name();
  EXPECT_EQ(name, std::string(254, 's'));  // the "|" and the SPN fall beyond 254
  c->settings.show_rule = 8;
  // Has to follow Serving, which set roam to 1; rule 8 at home would show the SPN alone.
  c->sys_info.roam = 0;
  // The array is filled to its last byte without a terminator, so the copy must go by the stored
  // length. That length, 255, is one more than a name may have: the result is 254 characters, and
  // the SPN with its "(R)" falls away.
  memset(c->operator_name_info.long_nitz_name, 'n', sizeof c->operator_name_info.long_nitz_name);
  c->operator_name_info.long_nitz_name_len = 255;
  EXPECT_EQ(Name(), std::string(254, 'n'));
}

TEST_F(NwRules, CustomNames) {
  Sim(234, 30, 23430);
  // Nothing configured: the name stays.
  EXPECT_EQ(Custom("", 23430), "Before");
  EXPECT_EQ(Custom("Spn", 23430), "Before");
  // The PNN on the SIM's own network, whatever the lists.
  c->settings.show_pnn_name_switch = 1;
  set(c->sim_pnn, "Home");
  set(c->settings.custom_plmn, "23430");
  set(c->settings.custom_plmn_name, "Listed");
  // The PNN needs the serving code to equal the SIM's 23430; it then beats both the SPN and the
  // listed name. On 33420 neither it nor the list applies, so the name stays.
  EXPECT_EQ(Custom("Spn", 23430), "Home");
  EXPECT_EQ(Custom("", 33420), "Before");
  c->settings.show_pnn_name_switch = 0;
  // The first matching position wins; a code without a name gives an empty name.
  set(c->settings.custom_plmn, "23430,33420,23430,26201");
  set(c->settings.custom_plmn_name, "Home One,Home Two,Third");
  // 23430 stands at positions one and three; a last-match search would give "Third".
  EXPECT_EQ(Custom("", 23430), "Home One");
  EXPECT_EQ(Custom("Spn", 33420), "Home Two");
  // 26201 is the fourth code but there are three names. The match still counts, so the old name is
  // replaced by an empty one, unlike the unlisted 99999.
  EXPECT_EQ(Custom("", 26201), "");
  EXPECT_EQ(Custom("", 99999), "Before");
  // Forced SPN: any non-empty SPN wins.
  c->settings.force_to_show_spn_name = 1;
  EXPECT_EQ(Custom("Spn", 99999), "Spn");
  // Forcing the SPN has no effect when it is empty, and the list decides as before.
  EXPECT_EQ(Custom("", 23430), "Home One");
  c->settings.force_to_show_spn_name = 0;
  // SIM-paired names override the network names.
  set(c->settings.custom_plmn, "23430,33420");
  set(c->settings.custom_plmn_name, "Home One,Home Two");
  set(c->settings.custom_sim_plmn, "310410,310410");
  set(c->settings.custom_sim_plmn_name, "Guest One,Guest Two");
  Sim(310, 410, 310410);
  // SIM and network must match at the same position. 33420 is second, so "Guest Two" is taken; a
  // search by SIM code alone would stop at "Guest One". For SIM 23430, which is not in the SIM
  // list, the network's own name applies.
  EXPECT_EQ(Custom("", 33420), "Guest Two");
  Sim(234, 30, 23430);
  EXPECT_EQ(Custom("", 33420), "Home Two");
}

TEST_F(NwRules, RuleThirteenShowsTheSpnAtHomeWithoutNames) {
  Sim(262, 1, 26201);
  // Rule 13 matters in the custom step too: with no lists set, a non-empty SPN replaces the name
  // as long as the serving code equals the SIM's.
  c->settings.show_rule = 13;
  EXPECT_EQ(Custom("Beta", 26201), "Beta");
  EXPECT_EQ(Custom("Beta", 26202), "Before");
  EXPECT_EQ(Custom("", 26201), "Before");
}

TEST_F(NwRules, KVantorRule) {
  struct Case {
    // Types 1, 2 and 9 let the rule act; on 11 nothing changes, nor does it with the flag off.
    int32_t flag, nw_type;
    // The area code matters for 310/170 and 310/17: 401 gets the name and 400 does not. Roam stays
    // 0 there, whereas 310/150 becomes home but keeps its name.
    uint16_t mcc, mnc, lac;
    int32_t roam_before;
    const char* name_before;
    int32_t roam;
    const char* name;
  } cases[] = {
      {0, 9, 234, 30, 1, 0, "Before", 0, "Before"},
      {1, 9, 234, 30, 1, 0, "A much longer name than before", 1, "K-Vantor UK"},
      {1, 11, 234, 30, 1, 0, "Before", 0, "Before"},
      {1, 2, 334, 20, 1, 0, "Before", 1, "Mexican"},
      {1, 1, 310, 150, 1, 0, "Before", 1, "Before"},
      {1, 9, 310, 170, 400, 0, "Before", 0, "Before"},
      {1, 9, 310, 170, 401, 0, "Before", 0, "K Vantor"},
      {1, 9, 310, 17, 401, 0, "Before", 0, "K Vantor"},
  };
  for (const auto& t : cases) {
    c->settings.run_kvt_ons_flag = t.flag;
    Serving(t.mcc, t.mnc, t.roam_before, t.nw_type);
    c->sys_info.lac = t.lac;
    set(c->sys_info.nw_name, t.name_before);
    // Takes no arguments and edits roam and nw_name in the cache, so both are set again before
    // each run. The long earlier name checks that a shorter replacement leaves no tail.
    kzr_nw_run_kvt_nos_rule();
    EXPECT_EQ(c->sys_info.roam, t.roam) << t.mcc << "/" << t.mnc;
    EXPECT_STREQ(c->sys_info.nw_name, t.name) << t.mcc << "/" << t.mnc;
  }
  c->settings.run_kvt_ons_flag = 1;
  Serving(234, 30, 0, 9);
  // 234/30 on type 9 would become home and be renamed, as in the second case; a status of 2 alone
  // holds the rule back.
  c->sys_info.regist_status = 2;
  set(c->sys_info.nw_name, "N/A");
  kzr_nw_run_kvt_nos_rule();
  EXPECT_EQ(c->sys_info.roam, 0);
  EXPECT_STREQ(c->sys_info.nw_name, "N/A");
}

}  // namespace
