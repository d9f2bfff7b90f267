// Factory radio tests on the Realtek driver's test mode: transmit and receive tests by step
// number, the received count, the test-mode query and the device's factory-test script.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_root.h"

namespace {

constexpr const char* kFtmScript = "/kzr-resource/resource/wlan/start_rtl_ftm_test.sh";

enum step_kind { STEP_TX, STEP_STOP, STEP_RX, STEP_QUERY };
struct ftm_step {
  int step;
  step_kind kind;
  int channel;
  int mode;
};
constexpr ftm_step kSteps[] = {
    {1, STEP_TX, 1, 1},   {2, STEP_TX, 7, 1},     {3, STEP_TX, 13, 1}, {4, STEP_TX, 1, 2},
    {5, STEP_TX, 7, 2},   {6, STEP_TX, 13, 2},    {7, STEP_TX, 1, 3},  {8, STEP_TX, 7, 3},
    {9, STEP_TX, 13, 3},  {16, STEP_STOP, 0, 0},  {17, STEP_RX, 1, 0}, {18, STEP_RX, 7, 0},
    {19, STEP_RX, 13, 0}, {23, STEP_QUERY, 0, 0},
};

// The driver's rate codes by transmit mode 1 to 3, and the antennas by number 1 to 3.
constexpr int kRates[] = {22, 108, 135};
constexpr const char* kAntennas[] = {"a", "b", "ab"};

// Runs the driver's test commands in order; -1 when one could not be run (the rest still run, so a
// test left half set up is not made worse by skipping its stop).
[[nodiscard]] int iwpriv(std::initializer_list<std::string> commands) {
  int failed = 0;
  for (const std::string& args : commands)
    failed |= kzr_oem_system_call(("iwpriv wlan0 " + args).c_str()) != 0;
  return failed ? -1 : 0;
}

}  // namespace

int kzr_wifi_ftm_test(int step, int antenna, int power) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag wifi: step: %d\n", step);
  for (const auto& s : kSteps) {
    if (s.step != step) continue;
    switch (s.kind) {
      case STEP_TX:
        return kzr_wifi_rtl_test_tx(s.channel, s.mode, antenna, power);
      case STEP_STOP:
        return kzr_wifi_rtl_test_stop();
      case STEP_RX:
        return kzr_wifi_rtl_test_rx(s.channel);
      case STEP_QUERY:
        return kzr_wif_rtl_test_query();
    }
  }
  return 0;
}

int kzr_wifi_rtl_test_tx(int channel, int mode, int antenna, int power) {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag wifi: channel: %d, mode:%d\n", channel, mode);
  int failed = iwpriv({"mp_bandwidth 40M=0,shortGI=0"});
  if (mode >= 1 && mode <= 3) failed |= iwpriv({"mp_rate " + std::to_string(kRates[mode - 1])});
  failed |= iwpriv({"mp_channel " + std::to_string(channel)});
  if (antenna >= 1 && antenna <= 3)
    failed |= iwpriv({std::string("mp_ant_tx ") + kAntennas[antenna - 1]});
  failed |= iwpriv({"mp_txpower patha=" + std::to_string(power) + ",pathb=" + std::to_string(power),
                    "mp_ctx background,pkt"});
  return failed ? -1 : 0;
}

int kzr_wifi_rtl_test_rx(int channel) {
  return iwpriv({"mp_bandwidth 40M=0,shortGI=0", "mp_channel " + std::to_string(channel),
                 strcmp(wifi_mod_name, "rtl8189es") == 0 ? "mp_ant_rx a" : "mp_ant_rx ab",
                 "mp_arx start", "mp_reset_stats"});
}

int kzr_wifi_rtl_test_stop() { return iwpriv({"mp_arx stop", "mp_ctx stop"}); }

int kzr_wifi_rtl_mp_start() {
  int failed = kzr_oem_system_call("ifconfig wlan0 down") != 0;
  failed |= iwpriv({"set_mib mp_specific=1"}) != 0;
  failed |= kzr_oem_system_call("ifconfig wlan0 up") != 0;
  failed |= iwpriv({"mp_start"}) != 0;
  return failed ? -1 : 0;
}

int kzr_wifi_rtl_mp_stop() { return iwpriv({"mp_stop"}); }

int kzr_wif_rtl_test_query() {
  // The count read below shows whether the receiver stopped.
  (void)iwpriv({"mp_arx stop"});
  int count = 0;
  if (FILE* p = kzr_oem_popen("iwpriv wlan0 mp_query |cut -d: -f 5|cut -d, -f 1")) {
    if (fscanf(p, "%d", &count) != 1) count = 0;
    // The count read is the answer; the pipeline's status is only cut's.
    (void)kzr_oem_pclose(p);
  }
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "diag wifi: rx_bytes: %d\n", count);
  return count;
}

int kzr_wifi_config_get_realtek_MP_status() {
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "enter kzr_wifi_config_get_realtek_MP_status\n");
  FILE* p = kzr_oem_popen("iwpriv wlan0 get_mib mp_specific");
  if (!p) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "run cmd 'iwpriv wlan0 get_mib mp_specific' failed\n");
    return 0;
  }
  char line[200] = "";
  if (!fgets(line, sizeof line, p)) line[0] = '\0';
  // The line read is the answer; the command's status adds nothing to it.
  (void)kzr_oem_pclose(p);
  int in_mp = strstr(line, "get_mib:1") != nullptr ? 1 : 0;
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, in_mp ? "rtl8192 is in MP mode\n" : "rtl8192 is not in MP mode\n");
  return in_mp;
}

int kzr_wifi_config_start_rtl_ftm_test(int arg) {
  std::string cmd = kzr_shell_quote(kzr_root_path(kFtmScript)) + " " + std::to_string(arg) + " &";
  return kzr_oem_system_call(cmd.c_str()) == 0 ? 0 : -1;
}
