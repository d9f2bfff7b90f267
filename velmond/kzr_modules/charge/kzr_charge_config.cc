// The charge configuration: a pointer file names the battery file, whose parameters, capacity
// table and thermistor table go to the hardware module.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/charge/kzr_charge.h"
#include "xml/kzr_xml.h"

namespace {

constexpr const char* kCfgDir = "/kzr-resource/resource/charge-cfg";
constexpr const char* kPointerFile = "/kzr-resource/resource/charge-cfg/config.xml";
constexpr size_t kPathMax = 254;
constexpr uint32_t kTextSize = 127;  // element texts of 1 to 126 characters

// Owns the two heap tables it points to. Its address never changes, but kzr_charge_data_init frees
// and replaces the tables, so a table pointer must not be kept across that call.
kzr_charge_cfg_params cfg;
// Carries the result of the first parse to the second; an empty string means no battery file has
// been named.
char battery_path[kPathMax + 2];

// The pointer to member lets one loop read every parameter, so a new one needs only a field and a
// row in the table.
struct cfg_key {
  const char* name;
  int32_t dflt;
  int32_t kzr_charge_cfg_params::*field;
};
// Read in this order; an element found by prefix, so a key must stand before keys it begins.
constexpr cfg_key kKeys[] = {
    {"debug_mode", 0, &kzr_charge_cfg_params::debug_mode},
    {"test_mode", 0, &kzr_charge_cfg_params::test_mode},
    {"disable_charging", 0, &kzr_charge_cfg_params::disable_charging},
    {"rated_capacity", 3000, &kzr_charge_cfg_params::rated_capacity},
    {"max_vbat", 4350, &kzr_charge_cfg_params::max_vbat},
    {"max_ibat", 2000, &kzr_charge_cfg_params::max_ibat},
    {"precharge", 3000, &kzr_charge_cfg_params::precharge},
    {"resume_charge", 4200, &kzr_charge_cfg_params::resume_charge},
    {"charge_done", 4350, &kzr_charge_cfg_params::charge_done},
    {"poweron", 3300, &kzr_charge_cfg_params::poweron},
    {"poweroff", 3100, &kzr_charge_cfg_params::poweroff},
    {"low_voltage", 3600, &kzr_charge_cfg_params::low_voltage},
    {"high_voltage", 4450, &kzr_charge_cfg_params::high_voltage},
    {"poweroff_low_temp", -20, &kzr_charge_cfg_params::poweroff_low_temp},
    {"poweroff_high_temp", 75, &kzr_charge_cfg_params::poweroff_high_temp},
    {"disable_charge_low_temp", -5, &kzr_charge_cfg_params::disable_charge_low_temp},
    {"disable_charge_high_temp", 60, &kzr_charge_cfg_params::disable_charge_high_temp},
    {"temp_changed_margin", 2, &kzr_charge_cfg_params::temp_changed_margin},
    {"charging_monitor_period", 15000, &kzr_charge_cfg_params::charging_monitor_period},
    {"discharging_monitor_period", 20000, &kzr_charge_cfg_params::discharging_monitor_period},
    {"capacity_changed_margin", 10, &kzr_charge_cfg_params::capacity_changed_margin},
    {"standby_current", 50, &kzr_charge_cfg_params::standby_current},
    {"active_user_current", 200, &kzr_charge_cfg_params::active_user_current},
};

// A null parent gives null, so lookups can be chained and checked once at the end.
kzr_xml_node* child(kzr_xml_node* parent, const char* name) {
  const kzr_xml_key key = {name, nullptr, nullptr};
  return parent ? kzr_xml_find_element(parent->child, &key, nullptr) : nullptr;
}

// Searches from root itself and not from its children, because cfg is the outermost element.
kzr_xml_node* top(kzr_xml_node* root) {
  const kzr_xml_key key = {"cfg", nullptr, nullptr};
  return kzr_xml_find_element(root, &key, nullptr);
}

// The element's text of 1 to 126 characters, or false.
[[nodiscard]] bool element_text(kzr_xml_node* el, char (&text)[kTextSize]) {
  return el && kzr_xml_get_element_text(el, text, sizeof text) > 0;
}

// The child elements of a table, in order.
kzr_xml_node* next_row(kzr_xml_node* n) {
  while (n && n->node_type != KZR_XML_ELEMENT) n = n->sibling;
  return n;
}

// Fields are stored as they are checked, so a refused row may be partly filled; read_table then
// discards the whole table.
[[nodiscard]] int capacity_item(kzr_xml_node* el, kzr_charge_capacity_item* row) {
  const struct {
    const char* attr;
    int32_t kzr_charge_capacity_item::*field;
    const char* message;
  } kAttrs[] = {
      {"vmin", &kzr_charge_capacity_item::vmin, "invalid:vmin=%d"},
      {"vmax", &kzr_charge_capacity_item::vmax, "invalid:vmax=%d"},
      {"offset", &kzr_charge_capacity_item::offset, "invalid:voffset=%d"},
      {"hysteresis", &kzr_charge_capacity_item::hysteresis, "invalid:vhysteresis=%d"},
  };
  for (const auto& a : kAttrs) {
    // The default of -1 makes a missing attribute fail the same test as a negative one, while 0 is
    // accepted.
    int v = kzr_xml_get_attr_int(el, a.attr, -1);
    if (v < 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, a.message, v);
      return -1;
    }
    row->*a.field = v;
  }
  char text[kTextSize] = {};
  int len = kzr_xml_get_element_text(el, text, sizeof text);
  int capacity = atoi(text);
  // atoi gives 0 for text that is no number, so the first character is checked as well: "abc" and
  // "-5" are refused, "0" and "100" pass, "101" is too large.
  if (len == 0 || !isdigit(static_cast<unsigned char>(text[0])) || capacity > 100) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid:capacity=%d(%s)", capacity, text);
    return -1;
  }
  row->capacity = capacity;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%d:%d,%d,%d,%d", row->capacity, row->vmin, row->vmax, row->offset,
              row->hysteresis);
  return 0;
}

[[nodiscard]] int ntc_item(kzr_xml_node* el, kzr_charge_ntc_item* row) {
  // As with the capacity rows, -1 stands for a missing attribute and fails with the negative
  // values.
  int vntc = kzr_xml_get_attr_int(el, "vntc", -1);
  if (vntc < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid:vntc=%d", vntc);
    return -1;
  }
  char text[kTextSize] = {};
  if (!element_text(el, text)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "invalid:tntc=%d(%s)", 0, text);
    return -1;
  }
  row->vntc = vntc;
  // Temperatures may be below zero, so unlike a capacity the text need not start with a digit:
  // "-20" is stored as -20.
  row->temperature = atoi(text);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%dC:%d", row->temperature, row->vntc);
  return 0;
}

// Reads a table of `size` rows from the element's children; the rows a child lacks stay zero,
// children beyond the size are not read. The whole table goes when one row is bad.
template <typename Row>
[[nodiscard]] int read_table(kzr_xml_node* table, int size, int (*read_row)(kzr_xml_node*, Row*),
                             Row** items, int32_t* count, const char* failure) {
  // The count handed out is the declared size and not the number of rows found: a size of 10 with
  // 8 child elements gives a count of 10 whose last two rows are zero. calloc provides those
  // zeros.
  Row* rows = static_cast<Row*>(calloc(static_cast<size_t>(size), sizeof(Row)));
  if (!rows) return -1;
  *items = rows;
  *count = size;
  kzr_xml_node* el = next_row(table->child);
  // Stops at whichever ends first, the declared size or the children, so extra elements cannot
  // write past the array.
  for (int i = 0; i < size && el; i++, el = next_row(el->sibling)) {
    if (read_row(el, &rows[i]) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", failure);
      // Pointer and count are reset together with the free. The caller never sees a count without
      // a table, and the free in the next kzr_charge_data_init gets null and not a stale pointer.
      free(rows);
      *items = nullptr;
      *count = 0;
      return -1;
    }
  }
  return 0;
}

[[nodiscard]] int capacity_params(kzr_xml_node* cfg_el) {
  kzr_xml_node* table = child(cfg_el, "capacity_table");
  if (!table) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to find path(%s)!", "capacity_table");
    return -1;
  }
  int size = kzr_xml_get_attr_int(table, "table_size", -1);
  // Covers a missing attribute, zero and negative sizes, so read_table is called with at least one
  // row.
  if (size < 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to get battery capacity table!");
    return -1;
  }
  return read_table(table, size, capacity_item, &cfg.capacity_items, &cfg.capacity_item_count,
                    "fail to get battery capacity item!");
}

// Leaves *out alone on failure, which for the fields of cfg means the zero set at the start of the
// load.
[[nodiscard]] int ntc_value(kzr_xml_node* ntc, const char* name, int32_t* out) {
  char text[kTextSize] = {};
  if (!element_text(child(ntc, name), text)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to get %s/%s's content!", "ntc_table", name);
    return -1;
  }
  *out = atoi(text);
  return 0;
}

[[nodiscard]] int ntc_params(kzr_xml_node* cfg_el) {
  kzr_xml_node* ntc = child(cfg_el, "ntc_table");
  if (!ntc) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to find path(%s)!", "ntc_table");
    return -1;
  }
  // Both reference values are required; when one is missing the table is not read at all.
  if (ntc_value(ntc, "vref", &cfg.vref) != 0 || ntc_value(ntc, "vref_calib", &cfg.vref_calib) != 0)
    return -1;
  kzr_xml_node* tvm = child(ntc, "tvm");
  // A missing tvm element and a missing table_size both become -1 and share the error below.
  int size = tvm ? kzr_xml_get_attr_int(tvm, "table_size", -1) : -1;
  if (size < 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to get %s's attr(%s)!", "tvm", "table_size");
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "ntc:vref=%d, vref_calib=%d, table_size=%d", cfg.vref,
              cfg.vref_calib, size);
  return read_table(tvm, size, ntc_item, &cfg.ntc_items, &cfg.ntc_item_count,
                    "fail to get battery ntc item!");
}

[[nodiscard]] int set_config_file_path(const char* text) {
  if (!text || !*text) return -1;
  // An absolute path is used as it stands, another is placed under the configuration directory:
  // "a.xml" becomes "/kzr-resource/resource/charge-cfg//a.xml". The doubled slash counts as one
  // when the file is opened.
  std::string path = text[0] == '/' ? text : std::string(kCfgDir) + "//" + text;
  if (kzr_str_copy(battery_path, kPathMax + 1, path) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "config file path too long: %s", path.c_str());
    // Emptied so that no part of a refused path can be taken for the name of the battery file.
    battery_path[0] = '\0';
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "config_file_path=%s", battery_path);
  return 0;
}

// Runs as the callback for the pointer file's tree and leaves its result in battery_path.
[[nodiscard]] int get_config_file(kzr_xml_node* root) {
  kzr_xml_node* el = child(top(root), "battery_xml");
  if (!el) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to find path(%s/%s)!", "cfg", "battery_xml");
    return -1;
  }
  char text[kTextSize] = {};
  if (!element_text(el, text)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to get config file with path(%s/%s)!", "cfg",
                "battery_xml");
    return -1;
  }
  return set_config_file_path(text);
}

// Runs as the callback for the battery file's tree and fills cfg, first the single values and then
// the two tables.
[[nodiscard]] int get_config_params(kzr_xml_node* root) {
  kzr_xml_node* cfg_el = top(root);
  if (!cfg_el) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to find path(%s)!", "cfg");
    return -1;
  }
  for (const auto& k : kKeys) {
    char text[kTextSize] = {};
    // A missing or empty element does not fail the load: without max_vbat the value is 4350. The
    // default stands in only for absent text; text that is no number goes through atoi and gives
    // 0.
    if (element_text(child(cfg_el, k.name), text)) {
      cfg.*k.field = atoi(text);
    } else {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to get %s's content!", k.name);
      cfg.*k.field = k.dflt;
    }
    // The brackets show the raw text, so empty ones mark a value that came from the defaults.
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s=%d[%s]", k.name, cfg.*k.field, text);
  }
  int rc = capacity_params(cfg_el);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to get battery capacity params, rc=%d", rc);
  rc = ntc_params(cfg_el);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to get battery ntc params, rc=%d", rc);
  return rc;
}

}  // namespace

kzr_charge_cfg_params* kzr_charge_cfg_get() { return &cfg; }

// Works in three steps that depend on each other: the pointer file gives battery_path, the battery
// file fills cfg, and cfg goes to the hardware module. A failed step ends the load with its error
// code.
int kzr_charge_data_init() {
  // Read once per run; starting from zero keeps a second read from mixing two files.
  free(cfg.capacity_items);
  free(cfg.ntc_items);
  // Comes after the two frees, since it wipes the only pointers to the tables. On the first run
  // they are null, which free accepts.
  cfg = {};
  battery_path[0] = '\0';
  int rc = kzr_xml_process_xml(kPointerFile, 1, get_config_file);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to get config file from %s, rc=%d", kPointerFile, rc);
    return rc;
  }
  // A separate check that the callback really left a path, so the second parse is never started
  // with an empty name.
  if (!battery_path[0]) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to get config file path!");
    return -1;
  }
  rc = kzr_xml_process_xml(battery_path, 1, get_config_params);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to get config params from %s, rc=%d", battery_path, rc);
    // Returns before the push, so the hardware module is not given the parameters of a file that
    // failed to load.
    return rc;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "start!");
  // Comes last because the hardware module is to receive the values and both tables together.
  rc = kzr_charge_hal_set_config();
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to set cfg params!");
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "fail to set charge config params, rc=%d", rc);
  }
  return rc;
}
