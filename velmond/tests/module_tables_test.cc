// What ties the modules to the web tables and the settings files: every method step names an act
// its module has and parameter ids the request kind's parameter table has, and an act that cannot
// be put back is its method's last step; every settings
// declaration matches its table's default file; every indication a module serves or publishes
// is below its source's count.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "input_dev/kzr_input.h"
#include "input_dev/kzr_key.h"
#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_module.h"
#include "kzr_common/kzr_oem_settings.h"
#include "kzr_main/kzr_oem_debug.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_sdshare.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "kzr_modules/3gdial/kzr_3gdial.h"
#include "kzr_modules/charge/kzr_charge.h"
#include "kzr_modules/connection/kzr_connection.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_modules/led/kzr_led.h"
#include "kzr_modules/misc/kzr_misc.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/profile/kzr_profile.h"
#include "kzr_modules/router/kzr_router.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/system/kzr_sys.h"
#include "kzr_modules/usage/kzr_usage.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_test_dirs.h"

namespace {

// The modules built on the kit with their acts; a module of the tables without a record here has
// no acts yet and its steps' acts are not checked.
std::map<int32_t, const kzr_oem_module*> modules() {
  return {
      // clang-format off: one module a line
      {MODULE_USIM, kzr_usim_module_record()},
      {MODULE_NETWORK, kzr_nw_module_record()},
      {MODULE_SMS, kzr_sms_module_record()},
      {MODULE_ROUTER, kzr_router_module_record()},
      {MODULE_DEBUG, kzr_debug_module_record()},
      {MODULE_FOTA, kzr_fota_module_record()},
      {MODULE_SYS, kzr_sys_module_record()},
      {MODULE_PROFILE, kzr_profile_module_record()},
      {MODULE_USAGE, kzr_usage_module_record()},
      {MODULE_SDSHARE, kzr_sdshare_module_record()},
      {MODULE_3GDIAL, kzr_3gdial_module_record()},
      {MODULE_CONNECTION, kzr_connection_module_record()},
      {MODULE_CHG, kzr_charge_module_record()},
      {MODULE_LED, kzr_led_module_record()},
      {MODULE_MISC, kzr_misc_module_record()},
      {MODULE_WIFI, kzr_wifi_module_record()},
      // clang-format on
  };
}

// Every module's settings declarations.
const kzr_settings_table* const kSettings[] = {
    // clang-format off: one table a line
    &kzr_usim_config_table,   &kzr_usim_userdata_table, &kzr_profile_cfg_table,
    &kzr_profile_try_table,   &kzr_nw_settings_table,   &kzr_nw_pref_table,
    &kzr_router_info_table,   &kzr_router_config_table, &kzr_wifi_info_table,
    &kzr_wifi_config_table,   &kzr_sms_config_table,    &kzr_sys_config_table,
    &kzr_sys_user_table,      &kzr_fota_config_table,   &kzr_usage_config_table,
    &kzr_usage_info_table,    &kzr_conn_config_table,   &kzr_key_setting_table,
    &kzr_3gdial_config_table,
    // clang-format on
};

// Publisher counts by source module, as the modules declare them.
std::map<int32_t, int32_t> publisher_counts() {
  // clang-format off: one module a line
  return {
      {MODULE_SOCK, KZR_IND_COUNT_SOCK},
      {MODULE_SMS, KZR_SMS_IND_COUNT},
      {MODULE_USIM, KZR_USIM_IND_COUNT},
      {MODULE_CONNECTION, KZR_CONN_IND_COUNT},
      {MODULE_PROFILE, KZR_PROFILE_IND_COUNT},
      {MODULE_NETWORK, KZR_NW_IND_COUNT},
      {MODULE_WIFI, KZR_WIFI_IND_COUNT},
      {MODULE_ROUTER, KZR_ROUTER_IND_COUNT},
      {MODULE_SYS, KZR_SYS_IND_COUNT},
      {MODULE_MISC, KZR_MISC_IND_COUNT},
      {MODULE_CHG, KZR_CHG_IND_COUNT},
      {MODULE_KEY, KZR_IND_COUNT_KEY},
      {MODULE_TIME, KZR_IND_COUNT_TIME},
      {MODULE_LED, KZR_LED_IND_COUNT},
      {MODULE_FOTA, KZR_FOTA_IND_COUNT},
      {MODULE_USAGE, KZR_USAGE_IND_COUNT},
      {MODULE_3GDIAL, KZR_3GDIAL_IND_COUNT},
      {MODULE_INPUT_LISTEN, KZR_INPUT_EVENT_IND + 1},  // the listener addresses its one event
  };
  // clang-format on
}

// Steps that ask for an id their kind's table has no key for, as the method tables give them:
// the handler finds no key and adds nothing for it.
struct known_gap {
  const char* method;
  int32_t module_id;
  int param_id;
};
const known_gap kFormGaps[] = {
    {"GetSystemStatus", MODULE_WIFI, 87},  // "TotalConnNum" is a JSON-RPC key only
};

std::vector<const kzr_web_req_row*> rows_of(void (*walk)(void (*)(const kzr_web_req_row*, void*),
                                                         void*)) {
  std::vector<const kzr_web_req_row*> rows;
  walk([](const kzr_web_req_row* row,
          void* arg) { static_cast<std::vector<const kzr_web_req_row*>*>(arg)->push_back(row); },
       &rows);
  return rows;
}

bool asks_all(const kzr_web_req_step& s) {
  for (uint32_t w : s.param_mask) {
    if (w != 0xffffffff) return false;
  }
  return true;
}

bool known(const char* method, int32_t module_id, int id, bool form) {
  if (!form) return false;
  for (const auto& g : kFormGaps) {
    if (strcmp(g.method, method) == 0 && g.module_id == module_id && g.param_id == id) return true;
  }
  return false;
}

void check_steps(const std::vector<const kzr_web_req_row*>& rows,
                 int (*lookup)(int32_t, int32_t, uint16_t*, char*, uint8_t), bool form) {
  auto records = modules();
  ASSERT_FALSE(rows.empty());
  for (const kzr_web_req_row* row : rows) {
    for (const kzr_web_req_step* s = row->steps; s->module_id != KZR_WEB_STEP_END; s++) {
      SCOPED_TRACE(testing::Message()
                   << row->method_name << " module " << s->module_id << " act " << s->act);
      auto it = records.find(s->module_id);
      if (it != records.end()) {
        bool found = false;
        for (const auto& a : it->second->acts) {
          if (a.act != s->act) continue;
          found = true;
          // Nothing after it could fail and need it put back.
          EXPECT_TRUE(!a.final_step || s[1].module_id == KZR_WEB_STEP_END)
              << "an act that cannot be put back is not its method's last step";
        }
        EXPECT_TRUE(found) << "no such act";
      }
      if (asks_all(*s)) continue;
      for (int id = 0; id < KZR_WEB_PARAM_IDS; id++) {
        if (!((s->param_mask[id / 32] >> (id % 32)) & 1)) continue;
        uint16_t type;
        char name[KZR_PARAM_NAME_LEN];
        if (known(row->method_name, s->module_id, id, form)) {
          EXPECT_NE(lookup(s->module_id, id, &type, name, sizeof name), 0) << "gap closed: " << id;
          continue;
        }
        EXPECT_EQ(lookup(s->module_id, id, &type, name, sizeof name), 0) << "no parameter " << id;
      }
    }
  }
}

TEST(ModuleTables, FormStyleStepsNameActsAndParametersTheModulesHave) {
  check_steps(rows_of(kzr_oem_tn_web_for_each_row), kzr_oem_tn_get_param_info, true);
}

TEST(ModuleTables, JsonStepsNameActsAndParametersTheModulesHave) {
  check_steps(rows_of(kzr_oem_json_web_for_each_row), kzr_oem_json_get_param_info, false);
}

struct tbl_column {
  bool is_int;
  std::string value;
};

// "<name> int <n>" or "<name> text [default]" lines of resources/db/<table>.tbl.
std::map<std::string, tbl_column> read_tbl(const std::string& table) {
  std::ifstream in(kzr_test_source_dir() + "/resources/db/" + table + ".tbl");
  EXPECT_TRUE(in) << table;
  std::map<std::string, tbl_column> cols;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, type, value;
    words >> name >> type;
    std::getline(words >> std::ws, value);
    cols[name] = {type == "int", value};
  }
  return cols;
}

TEST(ModuleTables, SettingsDeclarationsMatchTheirTableFiles) {
  for (const kzr_settings_table* t : kSettings) {
    SCOPED_TRACE(t->table);
    auto cols = read_tbl(t->table);
    std::set<int32_t> ids;
    for (const auto& c : t->columns) {
      SCOPED_TRACE(c.name);
      EXPECT_TRUE(ids.insert(c.id).second) << "id given twice";
      auto it = cols.find(c.name);
      ASSERT_NE(it, cols.end()) << "no such column";
      bool text = c.type == KZR_DB_TYPE_STRING;
      EXPECT_EQ(it->second.is_int, !text) << "type";
      if (text) {
        EXPECT_LT(it->second.value.size(), c.size) << "default does not fit";
        continue;
      }
      uint32_t width = c.type == KZR_DB_TYPE_BYTE || c.type == KZR_DB_TYPE_BOOL ? 1
                       : c.type == KZR_DB_TYPE_INT16                            ? 2
                       : c.type == KZR_DB_TYPE_INT64                            ? 8
                                                                                : 4;
      EXPECT_EQ(c.size, width) << "member width";
    }
  }
}

TEST(ModuleTables, IndicationIdsAreBelowTheirSourcesCounts) {
  auto counts = publisher_counts();
  for (const auto& [id, m] : modules()) {
    SCOPED_TRACE(m->name);
    if (m->publishers) {
      EXPECT_EQ(m->publishers->module_id, id);
      EXPECT_EQ(m->publishers->count, counts[id]);
    }
    for (const auto& row : m->inds) {
      if (row.direct) continue;  // sent to the module alone, never published
      ASSERT_TRUE(counts.count(row.module_id)) << row.module_id << " publishes nothing";
      EXPECT_GE(row.ind_id, 0);
      EXPECT_LT(row.ind_id, counts[row.module_id]) << row.module_id;
    }
  }
  // What the SIM module publishes.
  for (int32_t ind : {KZR_USIM_CARD_STATUS_IND, KZR_USIM_INFO_IND, KZR_USIM_COUNTRY_CODE_IND})
    EXPECT_LT(ind, counts[MODULE_USIM]);
}

}  // namespace
