// The proximity sensor: each event of the sensor chip decides the modem's SAR RF state (transmit-
// power back-off while something is close), with two debug files that show the decision on the
// LEDs or keep the RF state alone.
#include <cstdlib>
#include <string>

#include "input_dev/kzr_input.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/misc/kzr_misc.h"
#include "kzr_modules/misc/kzr_misc_al.h"
#include "kzr_root.h"

namespace {

constexpr uint16_t kEvAbs = 3;
constexpr const char* kDebugLed = "/kzr-resource/resource/sensor_debug_mode_led";
constexpr const char* kDebugRf = "/kzr-resource/resource/sensor_debug_mode_rf";

struct sensor_action {
  const char* led_msg;
  int wlan_brightness;  // the other four LEDs are switched off
  const char* test_msg;
  const char* state_msg;
  unsigned rf_state;
};

// By event value: pressure (something close) backs the transmit power off.
const sensor_action kActions[] = {
    {"Info, sensor debug mode of led indication to PRESSURE.", 255,
     "Info, sensor debug mode of test rf to PRESSURE.", "Info, KZR_MISC_DEV_P_SENSOR_PRESSURE.", 1},
    {"Info, sensor debug mode of led indication to DISTANCE.", 0,
     "Info, sensor debug mode of test rf to DISTANCE.", "Info, KZR_MISC_DEV_P_SENSOR_DISTANCE.", 0},
};
const char* const kDebugLeds[] = {"q47_wlan", "q47_batteryblue", "q47_batteryred", "q47_signalblue",
                                  "q47_signalred"};

void show_on_leds(const sensor_action& a) {
  for (const char* led : kDebugLeds) {
    int value = led == kDebugLeds[0] ? a.wlan_brightness : 0;
    std::string path = std::string("/sys/class/leds/") + led + "/brightness";
    std::string cmd =
        "echo " + std::to_string(value) + " > " + kzr_shell_quote(kzr_root_path(path));
    // The LEDs only show the sensor to a developer; the sensor's work goes on without them.
    (void)kzr_oem_system_call(cmd.c_str());
  }
}

}  // namespace

int kzr_misc_input_ind_handler(ind_data* ind, kzr_misc_module_data*) {
  if (!ind || !ind->data || ind->len < KZR_INPUT_EVENT_SIZE) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, param pointer is NULL.\n");
    return -1;
  }
  kzr_input_event ev = kzr_input_event_decode(static_cast<const uint8_t*>(ind->data));
  if (ev.type != kEvAbs) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, input event type:0x%x.\n", ev.type);
    return -1;
  }
  char text[32] = {};
  if (kzr_system_read(KZR_MISC_CHIP_STATE_FILE, text, sizeof text) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Failed to read sensor chip state from %s.\n",
                KZR_MISC_CHIP_STATE_FILE);
    return -1;
  }
  int chip_state = atoi(text);
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, p_sensor_chip_state:%d.\n", chip_state);
  if (chip_state != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, P_SENSOR_CHIP_DISABLE.\n");
    return kzr_misc_al_set_rf_state(0);
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, P_SENSOR_CHIP_ENABLE.\n");
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, input_data->value:%d.\n", ev.value);
  if (ev.value != KZR_MISC_DEV_P_SENSOR_PRESSURE && ev.value != KZR_MISC_DEV_P_SENSOR_DISTANCE) {
    KZR_OEM_LOG(KZR_OEM_LOG_HIGH, "Info, unknown p-sensor value.\n");
    return -1;
  }
  const sensor_action& a = kActions[ev.value];
  if (kzr_system_path_exists(kDebugLed)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s\n", a.led_msg);
    show_on_leds(a);
  }
  if (kzr_system_path_exists(kDebugRf)) {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s\n", a.test_msg);
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "%s\n", a.state_msg);
    return kzr_misc_al_set_rf_state(a.rf_state);
  }
  return 0;
}
