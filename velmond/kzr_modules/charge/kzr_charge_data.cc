// The charge record: updates from the hardware module, their broadcasts, the battery summary and
// the web operation.
#include <algorithm>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_modules/charge/kzr_charge.h"

namespace {

// Holds the charge record and derives the battery summary from it. An update reads the hardware
// values of its group, stores those that differ and, if one did or the caller forces it,
// broadcasts the whole record. The summary reads only this record and the configuration, not the
// hardware, so it is as fresh as the last update. Nothing here takes a lock.
kzr_charge_info info;

// Each value is at once a word offset into kzr_charge_info and the index handed to
// kzr_charge_hal_read, so the order must match both the structure and the reader's table.
enum info_field : int32_t {
  F_STATUS = 0,
  F_PRESENT,
  F_CURRENT,
  F_VOLTAGE,
  F_CAPACITY,
  F_TEMP,
  F_HEALTH,
  F_USB_ONLINE,
  F_USB_CURRENT,
  F_AC_ONLINE,
  F_AC_CURRENT,
};

int32_t* field_of(int32_t f) { return reinterpret_cast<int32_t*>(&info) + f; }

// Reads the fields in order; true when one of them changed.
[[nodiscard]] bool refresh(std::initializer_list<int32_t> fields) {
  bool changed = false;
  for (int32_t f : fields) {
    int v = 0;
    if (kzr_charge_hal_read(f, &v) == 0 && v != *field_of(f)) {
      *field_of(f) = v;
      changed = true;
    }
  }
  return changed;
}

void broadcast(int32_t id) {
  const ind_data ind = {MODULE_CHG, id, &info, sizeof info};
  kzr_oem_ind(&ind);
}

void update_supply(int force, int32_t online, int32_t current, int32_t id) {
  // refresh stands left of || so that the values are read even when force is set; swapped, a
  // forced update would broadcast old values.
  bool changed = refresh({online, current}) || force;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "online=%d, current=%duA, update=%d", *field_of(online),
              *field_of(current), changed);
  if (changed) broadcast(id);
}

// Milliamperes the charge current loses by capacity tenth, for a small and a large current.
constexpr int32_t kOffsetSmall[11] = {0, -5, -10, -15, -20, -25, -30, -40, -50, -60, -70};
constexpr int32_t kOffsetLarge[11] = {0, -10, -15, -20, -30, -35, -40, -45, -50, -60, -70};
constexpr int32_t kLargeCurrentUa = 501000;

}  // namespace

kzr_charge_info* kzr_charge_info_get() { return &info; }

void kzr_charge_data_update_battery_info() {
  info.poweroff_uv = kzr_charge_cfg_get()->poweroff * 1000;
  bool changed = refresh({F_PRESENT, F_STATUS, F_CAPACITY, F_VOLTAGE, F_CURRENT, F_HEALTH, F_TEMP});
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM,
              "present=%d, status=%d, voltage[%d]=%duV, temp=%dC, current=%duA, update=%d",
              info.present, info.status, info.capacity, info.voltage_now, info.temp,
              info.current_now, changed);
  if (changed) broadcast(KZR_CHG_INFO_IND);
}

void kzr_charge_data_update_usb_charge_info(int force) {
  update_supply(force, F_USB_ONLINE, F_USB_CURRENT, KZR_CHG_USB_CHANGED_IND);
}

void kzr_charge_data_update_ac_charge_info(int force) {
  update_supply(force, F_AC_ONLINE, F_AC_CURRENT, KZR_CHG_AC_CHANGED_IND);
}

int kzr_charge_data_get_power_info(kzr_charge_power_info* out) {
  if (!out) return -1;
  if (info.present == 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "battery isnot present!");
    return -1;
  }
  kzr_charge_cfg_params* cfg = kzr_charge_cfg_get();
  // The replacement is written into the shared configuration and stays there; it also keeps the
  // divisions below from dividing by zero.
  if (cfg->standby_current <= 0) cfg->standby_current = 75;
  if (cfg->active_user_current <= 0) cfg->active_user_current = 235;
  const int32_t c = info.capacity, r = cfg->rated_capacity, i = info.current_now;
  kzr_charge_power_info p = {};
  switch (info.status) {
    case 1: {
      p.state = c > 99 ? 1 : 0;
      // The offset tables cover 0 to 100 percent; a capacity outside is taken as its bound.
      const int32_t* offsets = i < kLargeCurrentUa ? kOffsetSmall : kOffsetLarge;
      // At 99 percent, 600000 uA and a rated capacity of 3000 this gives 600 - 60 = 540, and the
      // 30 still missing take 30 * 60 / 540 = 3 minutes.
      int32_t divisor = i / 1000 + offsets[std::clamp(c, 0, 100) / 10];
      if (divisor > 0) {
        p.standby_minutes = p.active_minutes = (r - c * r / 100) * 60 / divisor;
      } else {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "no charge current (divisor %d): minutes to full 0",
                    divisor);
      }
      break;
    }
    default: {
      p.state = info.status == 2 ? 2 : info.status == 3 || info.status == 4 ? 1 : 3;
      // Only 90 percent of the remaining charge counts: 25 percent of 3000 is 750, then 675, so n
      // is 40500 and a current of 50 lasts 810 minutes.
      int32_t n = 60 * ((90 * (c * r / 100)) / 100);
      p.standby_minutes = n / cfg->standby_current;
      p.active_minutes = n / cfg->active_user_current;
    }
  }
  p.capacity = c < 1 ? 1 : c;
  // Rounds up in steps of 25, so 25 gives one bar and 26 two; the lower bound of 1 above rules out
  // zero bars.
  p.bars = (p.capacity + 24) / 25;
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "chg_bat=%d, state=%d, capacity=%d, standby=%dMin, active=%dMin",
              c, p.state, p.capacity, p.standby_minutes, p.active_minutes);
  *out = p;
  return 0;
}

int kzr_charge_ext_get_charge_info(cmd_data* req, kzr_charge_info*) {
  kzr_charge_power_info p = {};
  int rc = kzr_charge_data_get_power_info(&p);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to get power info, rc=%d", rc);
    // On failure p is still all zero, so the answer is state 3 with capacity and bars 0, and the
    // request still succeeds.
    p.state = 3;
  }
  const struct {
    int32_t id;
    int32_t value;
  } kAnswer[] = {
      {CHG_PARAM_STATE, p.state},
      {CHG_PARAM_CAPACITY, p.capacity},
      {CHG_PARAM_BARS, p.bars},
      {CHG_PARAM_BATTERY_LEVEL, p.capacity},
  };
  for (const auto& a : kAnswer) kzr_web_answer_int(req, MODULE_CHG, a.id, a.value);
  req->error_code = 0;
  return 0;
}
