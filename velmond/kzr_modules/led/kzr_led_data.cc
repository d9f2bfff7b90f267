// The LED configuration: "led_proj_cust.ini" names the project and customer, whose directory
// holds the id map (the "led" hardware module's names of LED ids 0 to 21) and the event map (one
// LED object per record, registered with its event).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/led/kzr_led.h"
#include "kzr_modules/led/kzr_led_object.h"
#include "kzr_root.h"

namespace {

// Loads the LED configuration in three steps: the project and customer names, then the id map,
// then the event map. The names must come first, because the paths of both maps are built from
// them. Each step reads its file into a heap buffer and cuts it into lines in place; key tables
// collect pointers into that text, which are used and cleared before it is released. The id names
// go to the hardware module, while the event records become LED objects handed to the event
// registration. The tables, names and path are shared and unlocked, so the steps must not run at
// the same time.
constexpr int kFileBuffer = 4096;  // a file of 4096 bytes or more is not read
constexpr int kNameSize = 32;
constexpr int kPathSize = 128;
constexpr const char* kProjCustFile = "/kzr-resource/resource/led-cfg/led_proj_cust.ini";
// Indexed by the argument of kzr_led_data_get_cfg_file: 0 is the id map, 1 the event map. Each
// pattern takes the project, then the customer.
constexpr const char* kCfgPatterns[] = {
    "/kzr-resource/resource/led-cfg/%s/%s/led_id_map.ini",
    "/kzr-resource/resource/led-cfg/%s/%s/led_event_map.ini",
};
constexpr const char* kGenericCustomer = "generic";

// A key line's value points into the text being parsed, valid while that text is held.
struct kzr_led_kv {
  const char* key;
  char* value;
};

// The row with a null key ends a table. Callers read the rows by position, so their order matters.
kzr_led_kv proj_cust_kv[] = {{"proj_name=", nullptr}, {"cust_name=", nullptr}, {nullptr, nullptr}};
kzr_led_kv id_kv[] = {{"id=", nullptr}, {"name=", nullptr}, {nullptr, nullptr}};

// These are row numbers of event_kv and must keep its order. The five switches from
// KV_AUTO_STANDBY on must also stay consecutive and in the order of kSwitches, since the parser
// reaches them by adding 0 to 4.
enum event_key : int {
  KV_EVENT,
  KV_AREA,
  KV_MASK,
  KV_VALUE,
  KV_NEXT_VALUE,
  KV_PERIOD,
  KV_DUTY,
  KV_KEY_CODE,
  KV_AUTO_STANDBY,
  KV_POWER_OFF,
  KV_UNREAD_SMS,
  KV_FORCE_FLUSH,
  KV_NOTIFY_WAKEUP,
};
kzr_led_kv event_kv[] = {
    {"ledEvent=", nullptr},     {"ledArea=", nullptr},      {"ledMask=", nullptr},
    {"ledValue=", nullptr},     {"ledNextValue=", nullptr}, {"periodMs=", nullptr},
    {"dutyRatio=", nullptr},    {"keyCode=", nullptr},      {"ledAutoStandby=", nullptr},
    {"ledPowerOff=", nullptr},  {"unreadsms=", nullptr},    {"forceflush=", nullptr},
    {"notifyWakeup=", nullptr}, {nullptr, nullptr},
};

// The five one-byte switches, in key order.
constexpr uint8_t kzr_led_object::*kSwitches[] = {
    &kzr_led_object::ledAutoStandby, &kzr_led_object::ledPowerOff, &kzr_led_object::ledunreadsms,
    &kzr_led_object::forceflush, &kzr_led_object::notifywakeup};

char project_name[kNameSize];
char customer_name[kNameSize];
// Borrowed pointers into the id map's text, null for an id without a name.
const char* id_names[LED_HW_IDS];
char cfg_path[kPathSize];

using text_ptr = std::unique_ptr<char, decltype(&free)>;

// False for a missing key (null) and for a key with nothing after its "=" (empty text).
[[nodiscard]] bool given(const char* v) { return v && *v; }

void clear_values(kzr_led_kv* table) {
  for (kzr_led_kv* row = table; row->key; row++) row->value = nullptr;
}

// An optional sign and digits; reading stops at the first other character, no number reads 0.
[[nodiscard]] int32_t decimal(const char* text) {
  // Parsed wider than the result so that large numbers are clamped, not wrapped: "99999999999"
  // gives 2147483647, and "50ms" gives 50.
  long long v = strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Ends the text at its first blank or tab.
void kzr_led_data_cut_at_blank(char* text) { text[strcspn(text, " \t")] = '\0'; }

// The next line of the text, its break (one, or two break characters in a row) cut off. A last
// line without a break is a line too.
char* kzr_system_get_one_line(char* text, char** line) {
  // The end of the text arrives here too: the call for the last line returns a pointer to the
  // terminator, and the null returned for that ends the caller's loop.
  if (!text || !line || !*text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input params are invalid!");
    return nullptr;
  }
  *line = text;
  char* end = text + strcspn(text, "\r\n");
  if (*end == '\0') return end;
  *end++ = '\0';
  // Takes "\r\n" as one break. Two "\n" are swallowed the same way, so a single empty line between
  // two others is not reported.
  if (*end == '\r' || *end == '\n') *end++ = '\0';
  return end;
}

// The key must stand at the very start of the line. A match stores a pointer, not a copy, and cuts
// the value at its first blank, so "ledMask=0x0f note" yields "0x0f". If a key comes twice before
// the table is cleared, the later value stays. The result is -1 when no key matches.
[[nodiscard]] int kzr_led_data_search_key_value_tables(char* line, kzr_led_kv* table) {
  if (!line || !*line || !table) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!");
    return -1;
  }
  for (kzr_led_kv* row = table; row->key; row++) {
    size_t n = strlen(row->key);
    if (strncmp(line, row->key, n) != 0) continue;
    kzr_led_data_cut_at_blank(line + n);
    row->value = line + n;
    return 0;
  }
  return -1;
}

[[nodiscard]] bool hex_digit(char c, uint32_t* v) {
  if (c >= '0' && c <= '9')
    *v = static_cast<uint32_t>(c - '0');
  else if (c >= 'a' && c <= 'f')
    *v = static_cast<uint32_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F')
    *v = static_cast<uint32_t>(c - 'A' + 10);
  else
    return false;
  return true;
}

// A text with the "0x" prefix somewhere; every other hexadecimal digit in it is shifted in.
[[nodiscard]] int kzr_led_data_hex_to_u32(const char* text, uint32_t* out) {
  // The first "0x" is looked up beforehand, so that a text without one is refused and leaves *out
  // alone.
  const char* prefix = nullptr;
  for (const char* p = text; *p && !prefix; p++)
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) prefix = p;
  if (!prefix) return -1;
  uint32_t v = 0;
  for (const char* p = text; *p; p++) {
    uint32_t digit = 0;
    // This step and the loop's own pass over both prefix characters.
    if (p == prefix) {
      p++;
      continue;
    }
    // Characters that are not digits are skipped. Beyond eight digits the high ones are shifted
    // out: "0x123456789" gives 0x23456789.
    if (hex_digit(*p, &digit)) v = (v << 4) | digit;
  }
  *out = v;
  return 0;
}

// Up to n comma-separated elements into out; an element that is not hexadecimal stays 0. The
// number of elements, failed ones included, or -1.
[[nodiscard]] int kzr_led_data_convert_string_to_hex_array(char* text, uint32_t* out, int n) {
  // A missing key arrives as null and ends here, so callers need no check of their own.
  if (!given(text) || !out || n <= 0) return -1;
  int count = 0;
  char* element = text;
  while (element && count < n) {
    char* comma = strchr(element, ',');
    // Splits the text in place, so the value cannot be read as a whole list afterwards.
    // "0x1,zz,0x4" gives 1, 0, 4 and a count of 3; a trailing comma adds one more element of 0.
    // Elements past n are ignored.
    if (comma) *comma = '\0';
    out[count] = 0;
    if (kzr_led_data_hex_to_u32(element, &out[count]) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to convert hex string(index=%d, hex[%d]=%s)",
                  static_cast<int>(element - text), count, element);
    count++;
    element = comma ? comma + 1 : nullptr;
  }
  return count;
}

// Reads a whole configuration file into a terminated buffer; null after logging why not.
text_ptr read_cfg(const char* path, const char* no_path, const char* no_buffer) {
  if (!path) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", no_path);
    return {nullptr, free};
  }
  // The buffer is zeroed and the read is asked for one byte less, which leaves a terminator after
  // the text.
  text_ptr text(static_cast<char*>(calloc(1, kFileBuffer)), free);
  if (!text) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", no_buffer);
    return {nullptr, free};
  }
  // An empty file counts as a failure, like one that cannot be read.
  if (kzr_system_read_file(path, text.get(), kFileBuffer - 1) < 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to read led cfg from %s", path);
    return {nullptr, free};
  }
  return text;
}

[[nodiscard]] int kzr_led_data_get_project_customer_name(char* text, int len) {
  if (!given(text) || len < 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input params are invalid(buf=%p, size=%d)!",
                static_cast<void*>(text), len);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "buffer=%s", text);
  clear_values(proj_cust_kv);
  char* line = nullptr;
  for (char* rest = text; (rest = kzr_system_get_one_line(rest, &line));)
    (void)kzr_led_data_search_key_value_tables(line, proj_cust_kv);  // other keys: not ours
  // The names build the configuration files' paths: one cut short would name another file.
  int rc = 0;
  // Each name is handled separately: one that is too long is emptied and fails the call, while the
  // other is still copied. A missing or empty value leaves the earlier name in place.
  for (auto [kv, name] :
       {std::pair{&proj_cust_kv[0], project_name}, std::pair{&proj_cust_kv[1], customer_name}}) {
    if (given(kv->value) && kzr_str_copy(name, kNameSize, kv->value) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s is too long!", kv->key);
      name[0] = '\0';
      rc = -1;
    }
  }
  // The caller releases the text after this call, so no pointer into it may remain.
  clear_values(proj_cust_kv);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "proj=%s, cust=%s", project_name, customer_name);
  return rc;
}

[[nodiscard]] int kzr_led_data_register_id_tables(int32_t id, const char* name) {
  // The cast turns a negative id into a large number, so one comparison rejects both ends of the
  // range.
  if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(LED_HW_IDS)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "led_id(%d) is invalid!", id);
    return -1;
  }
  // Stores the pointer alone; the text must outlive its use. A second record for the same id
  // replaces the first.
  id_names[id] = name;
  return 0;
}

// Records of the two maps: key lines closed by "[LED]", the file ended by "[END]". `close` runs
// at each "[LED]"; `line_done` after each other line with the key search's result.
template <typename Close, typename Line>
void parse_records(char* text, kzr_led_kv* table, Close close, Line line_done) {
  // Values left from an earlier parse would otherwise leak into the first record.
  clear_values(table);
  char* line = nullptr;
  for (char* rest = text; (rest = kzr_system_get_one_line(rest, &line));) {
    if (!*line) continue;
    // Does not close a record: key lines with no "[LED]" after them are dropped, here and at the
    // end of the text.
    if (strncmp(line, "[END]", 5) == 0) break;
    if (strncmp(line, "[LED]", 5) == 0) {
      // Must run before the table is cleared, because the event map's close reads its values from
      // there.
      close();
      clear_values(table);
      continue;
    }
    int rc = kzr_led_data_search_key_value_tables(line, table);
    if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "This line<%s> is invalid!", line);
    line_done(rc);
  }
  clear_values(table);  // the values point into the text the caller releases
}

// Collects one id and one name per record and registers them at its "[LED]". The lines "id=3",
// "name=abc", "[LED]" make id_names[3] point to "abc". A record lacking either is passed over.
void kzr_led_data_set_id_map(char* text) {
  int32_t id = -1;
  const char* name = nullptr;
  parse_records(
      text, id_kv,
      [&] {
        if (id != -1 && given(name) && kzr_led_data_register_id_tables(id, name) != 0)
          KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to register id(%d) for name(%s)", id, name);
        id = -1;
        name = nullptr;
      },
      [&](int) {
        // Read again after each line, so id and name may come in either order.
        name = id_kv[1].value;
        if (given(id_kv[0].value)) id = decimal(id_kv[0].value);
      });
}

[[nodiscard]] int kzr_led_data_set_id_name() {
  for (int i = 0; i < LED_HW_IDS; i++)
    if (id_names[i]) KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "id_%d=%s", i, id_names[i]);
  int rc = kzr_led_hal_set_id_names();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set id name, rc=%d", rc);
  return rc;
}

// Fills the object from the values of the record just closed. Only the area is required; other
// missing keys get defaults. The lists are split in place, so this can run once per record.
[[nodiscard]] int kzr_led_data_parse_event_kv_tables(kzr_led_object* obj) {
  if (!obj) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input params are invalid, kv=%p, obj=%p",
                static_cast<void*>(event_kv), static_cast<void*>(obj));
    return -1;
  }
  auto value = [](event_key k) { return event_kv[k].value; };
  auto number = [&](event_key k, int32_t dflt) {
    return given(value(k)) ? decimal(value(k)) : dflt;
  };
  // A missing area becomes -1 and is rejected by the range check below.
  obj->areaId = number(KV_AREA, -1);
  if (obj->areaId < 0 || obj->areaId >= KZR_LED_AREAS) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "led area id(%d) is invalid!", obj->areaId);
    return -1;
  }
  auto period = static_cast<uint32_t>(number(KV_PERIOD, 0));
  uint32_t duty = static_cast<uint32_t>(number(KV_DUTY, 50));
  // The cap also takes in a negative ratio, which the cast has made a large number. Without it the
  // on time could exceed the period and the subtraction below would wrap.
  if (duty > 100) duty = 100;
  // A period of 1000 with a duty of 30 gives 300 ms on and 700 ms off. The off time is the
  // remainder, not a second division, so the two add up to the period: 999 at 50 gives 499 and
  // 500.
  obj->flashing_ms[0] = period * duty / 100;
  obj->flashing_ms[1] = period - obj->flashing_ms[0];

  auto list = [&](event_key k, uint32_t* out, int n) {
    return kzr_led_data_convert_string_to_hex_array(value(k), out, n);
  };
  uint32_t mask = 0;
  // Only the first element of the mask counts; a missing or unreadable mask is 0 and selects no
  // LED bits.
  obj->mask = list(KV_MASK, &mask, 1) > 0 ? mask : 0;
  int count = list(KV_VALUE, obj->value, KZR_LED_VALUES);
  // This is the last index, not the count: three values give 2. No values give 0, the same as one
  // value.
  obj->maxIndex = count > 0 ? count - 1 : 0;
  // Next values are optional: a missing key is passed over quietly, and an empty one is only
  // logged. Their number does not affect maxIndex.
  if (list(KV_NEXT_VALUE, obj->nextValue, KZR_LED_VALUES) <= 0 && value(KV_NEXT_VALUE))
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to convert next value from %s", value(KV_NEXT_VALUE));
  obj->keyCode = number(KV_KEY_CODE, -1);
  for (int i = 0; i < 5; i++)
    obj->*kSwitches[i] =
        static_cast<uint8_t>(number(static_cast<event_key>(KV_AUTO_STANDBY + i), 0) & 0xff);

  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM,
              "areaId=%d, onMs=%d, offMs=%d, mask=0x%x, maxIndex=%d forceflush=%d notifywakeup=%d",
              obj->areaId, obj->flashing_ms[0], obj->flashing_ms[1], obj->mask, obj->maxIndex,
              obj->forceflush, obj->notifywakeup);
  for (int32_t i = 0; i <= obj->maxIndex; i++)
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "value[%d]=0x%x, nextValue[%d]=0x%x", i, obj->value[i], i,
                obj->nextValue[i]);
  return 0;
}

// The new object belongs to this function until the registration succeeds. Both failure paths free
// it; after success it must not be freed here, as the registration holds it.
[[nodiscard]] int kzr_led_data_register_event_tables(int32_t event) {
  kzr_led_object* obj = kzr_led_object_new();
  if (!obj) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to allocate led object!");
    return -1;
  }
  int rc = kzr_led_data_parse_event_kv_tables(obj);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to parse event kv_tables, rc=%d", rc);
    kzr_led_object_free(obj);
    return rc;
  }
  rc = kzr_led_event_register(event, obj);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to register event(%d), rc=%d", event, rc);
    kzr_led_object_free(obj);
  }
  return rc;
}

// Remembers the event number while the record's lines are read, then builds and registers the
// object at "[LED]", when all its keys are in the table.
[[nodiscard]] int kzr_led_data_set_event_map(char* text) {
  int32_t event = -1;
  int result = 0;
  parse_records(
      text, event_kv,
      [&] {
        // A record with no event, or one out of range, is skipped without building an object.
        if (event >= 0 && event < E_KZR_LED_EVENT_MAX) {
          result = kzr_led_data_register_event_tables(event);
          if (result != 0)
            KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to register event(%d), rc=%d", event, result);
        }
        event = -1;
      },
      [&](int rc) {
        result = rc;
        // The first event number of a record counts: once it is set, later lines do not change it.
        if (event == -1 && given(event_kv[KV_EVENT].value))
          event = decimal(event_kv[KV_EVENT].value);
      });
  return result;
}

}  // namespace

// Points to static storage, empty until the project file has been read.
const char* kzr_led_data_get_project_name() { return project_name; }
const char* kzr_led_data_get_customer_name() { return customer_name; }

// Index 0 is the id map, 1 the event map and 2 the project file, which needs no names. Both map
// paths are built in the one cfg_path, so the next such call overwrites the text returned here.
// The generic path is not checked for existence; reading it will tell.
const char* kzr_led_data_get_cfg_file(int index) {
  if (index < 0 || index > 2) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameter(cfg_file=%d) is invalid!", index);
    return nullptr;
  }
  if (index == 2) return kProjCustFile;
  auto build = [&](const char* customer) {
    int n = snprintf(cfg_path, sizeof cfg_path, kCfgPatterns[index], project_name, customer);
    // snprintf returns the length the full path needs, so 128 or more means it was cut. Such a
    // path is refused, as it would name another file.
    return n > 0 && n < static_cast<int>(sizeof cfg_path);
  };
  if (!build(customer_name)) return nullptr;
  // A customer without its own map uses the project's generic one.
  if (access(kzr_root_path(cfg_path).c_str(), R_OK | W_OK) != 0 && !build(kGenericCustomer))
    return nullptr;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "led_cfg_path=%s", cfg_path);
  return cfg_path;
}

int kzr_led_hal_set_id_names() {
  kzr_led_hal_device* dev = kzr_led_hal_get_device();
  if (!dev || !dev->set_id_names) return -1;
  // Hands over all the slots, including null ones for ids the map did not name.
  return dev->set_id_names(dev, id_names, LED_HW_IDS);
}

int kzr_led_data_init_proj_cust_name() {
  const char* path = kzr_led_data_get_cfg_file(2);
  text_ptr text = read_cfg(path, "Failed to get led project customer file!",
                           "Failed to allocate buffer to read project customer file!");
  if (!text) return -1;
  int len = static_cast<int>(strlen(text.get()));
  if (kzr_led_data_get_project_customer_name(text.get(), len) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get proj_cust name from %s(len=%d)", text.get(), len);
    return -1;
  }
  return 0;
}

int kzr_led_data_parse_id_map_file() {
  const char* path = kzr_led_data_get_cfg_file(0);
  text_ptr text = read_cfg(path, "Failed to get led id map file!",
                           "Failed to allocate buffer to read id map file!");
  if (!text) return -1;
  kzr_led_data_set_id_map(text.get());
  // The names point into the text: handed over before it is released, never read after.
  int rc = kzr_led_data_set_id_name();
  // Emptied even when the hand-over failed, so that a later kzr_led_hal_set_id_names passes nulls
  // and not pointers into released text.
  for (auto& n : id_names) n = nullptr;
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set id name, rc=%d", rc);
  return rc;
}

int kzr_led_data_parse_event_map_file() {
  const char* path = kzr_led_data_get_cfg_file(1);
  text_ptr text = read_cfg(path, "Failed to get led event map file!",
                           "Failed to allocate buffer to read event map file!");
  if (!text) return -1;
  // The objects take numbers from the text, not pointers, so they outlive it.
  int rc = kzr_led_data_set_event_map(text.get());
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to set event map: %s", text.get());
  return rc;
}

// A failed step is logged and the next one still runs. The value returned is that of the event map
// step.
int kzr_led_data_init() {
  int rc = kzr_led_data_init_proj_cust_name();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to parse project customer file, rc=%d", rc);
  rc = kzr_led_data_parse_id_map_file();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to parse id map file, rc=%d", rc);
  rc = kzr_led_data_parse_event_map_file();
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to parse event map file, rc=%d", rc);
  return rc;
}
