// The "charge" module on a PC: the Linux power-supply files under the device root, watched with
// inotify so that a test writing a file raises the event a real charger chip would.
#include "charge_hw.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "kzr_root.h"

namespace {

constexpr const char* kSupplyDir = "/sys/class/power_supply/";
constexpr const char* kConfigOut = "/var/charge_config";

// Guards the callback together with its user pointer. The watcher holds it while the handler runs,
// so once set_event_callback returns the old handler is no longer running, and a handler must not
// call set_event_callback itself.
std::mutex cb_lock;
charge_hw_event_cb event_cb;
void* event_user;

// Gives the first line of a supply's file without trailing blanks or carriage returns, so that it
// can be compared or parsed whole. False when the file cannot be opened or holds nothing.
[[nodiscard]] bool read_line(const std::string& supply, const char* file, std::string* out) {
  std::ifstream in(kzr_root_path(std::string(kSupplyDir) + supply + "/" + file));
  if (!in || !std::getline(in, *out)) return false;
  while (!out->empty() && (out->back() == '\r' || out->back() == ' ')) out->pop_back();
  return true;
}

[[nodiscard]] int read_int(const char* supply, const char* file, int* out) {
  std::string line;
  // An empty line is refused here because strtol would turn it into 0 with nothing left over,
  // which would pass the check below.
  if (!supply || !out || !read_line(supply, file, &line) || line.empty()) return -1;
  char* end = nullptr;
  long v = strtol(line.c_str(), &end, 10);
  // The number must fill the line: "85" is accepted, "85%" is not, and *out then keeps its old
  // value.
  if (*end != '\0') return -1;
  *out = static_cast<int>(v);
  return 0;
}

// The power-supply class's status texts, numbered as the class numbers them.
[[nodiscard]] int get_status(kzr_charge_hal_device*, const char* supply, int* out) {
  // The index is the status number, so the order must stay as it is: "Not charging" gives 3.
  static const char* const kStatus[] = {"Unknown", "Charging", "Discharging", "Not charging",
                                        "Full"};
  std::string line;
  if (!supply || !out || !read_line(supply, "status", &line)) return -1;
  *out = 0;
  // A text that is not in the list leaves 0, the same as "Unknown", and still counts as success;
  // only an unreadable file fails.
  for (int i = 0; i < 5; i++) {
    if (line == kStatus[i]) *out = i;
  }
  return 0;
}

// Makes one device operation with the charge_hw_get_fn signature around read_int; the operations
// differ only in the file they read.
#define CHARGE_HW_FILE_GETTER(fn, file)                          \
  int fn(kzr_charge_hal_device*, const char* supply, int* out) { \
    return read_int(supply, file, out);                          \
  }
[[nodiscard]] CHARGE_HW_FILE_GETTER(get_present, "present")
    [[nodiscard]] CHARGE_HW_FILE_GETTER(get_voltage, "voltage_now")
        [[nodiscard]] CHARGE_HW_FILE_GETTER(get_capacity, "capacity")
            [[nodiscard]] CHARGE_HW_FILE_GETTER(get_current, "current_now")
                [[nodiscard]] CHARGE_HW_FILE_GETTER(get_health, "health")
                    [[nodiscard]] CHARGE_HW_FILE_GETTER(get_temp, "temp")
                        [[nodiscard]] CHARGE_HW_FILE_GETTER(get_online, "online")
                            [[nodiscard]] CHARGE_HW_FILE_GETTER(get_input_current,
                                                                "input_current_limit")

    // The three supply folders and the events their writes raise.
    constexpr struct {
  // The position in this table is also the position of the folder's watch in the array that
  // start_watching fills.
  const char* dir;
  int32_t event;
} kWatched[] = {
    {"battery", CHARGE_HW_EVENT_BATTERY}, {"usb", CHARGE_HW_EVENT_USB}, {"ac", CHARGE_HW_EVENT_AC}};

// Raises an event for every file written in one of the supply folders. The watches are placed
// before the device is handed out, so no write after the open goes unseen.
void watch_supplies(int fd, std::array<int, 3> watches) {
  // Aligned because the records are read in place; one read may return several of them.
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      auto* ev = reinterpret_cast<inotify_event*>(buf + off);
      // Each record is followed by ev->len bytes of file name, so both sizes are needed to reach
      // the next one.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      for (size_t i = 0; i < watches.size(); i++) {
        if (ev->wd != watches[i]) continue;
        std::lock_guard<std::mutex> lock(cb_lock);
        // The handler posts the event on and logs what it could not do: the watcher goes on.
        if (event_cb) (void)event_cb(event_user, kWatched[i].event);
      }
    }
  }
  close(fd);
}

void start_watching() {
  int fd = inotify_init1(IN_CLOEXEC);
  // Without inotify the device still opens and its values can be read, but no events are raised.
  if (fd < 0) return;
  std::array<int, 3> watches;
  // IN_CLOSE_WRITE comes when the writer closes the file, so the handler does not read half a
  // value; IN_MOVED_TO covers a file prepared elsewhere and renamed into the folder.
  for (size_t i = 0; i < watches.size(); i++)
    watches[i] =
        inotify_add_watch(fd, kzr_root_path(std::string(kSupplyDir) + kWatched[i].dir).c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO);
  // The thread has its own copy of the watches and owns the descriptor, which it closes when
  // reading ends. Nothing joins it.
  std::thread(watch_supplies, fd, watches).detach();
}

// A null callback turns events off, as the watcher tests for it before each call.
[[nodiscard]] int set_event_callback(kzr_charge_hal_device*, charge_hw_event_cb cb, void* user) {
  std::lock_guard<std::mutex> lock(cb_lock);
  event_cb = cb;
  event_user = user;
  return 0;
}

// Writes what the charger chip was given, one value a line, for tests to read.
[[nodiscard]] int set_config(kzr_charge_hal_device*, const kzr_charge_cfg_params* p) {
  if (!p) return -1;
  std::ostringstream o;
  // The order here is the order of lines in the file. The two reserved fields are left out, and
  // the tables follow below.
  const struct {
    const char* name;
    int32_t value;
  } kValues[] = {
      {"debug_mode", p->debug_mode},
      {"test_mode", p->test_mode},
      {"disable_charging", p->disable_charging},
      {"capacity_changed_margin", p->capacity_changed_margin},
      {"precharge", p->precharge},
      {"poweron", p->poweron},
      {"poweroff", p->poweroff},
      {"low_voltage", p->low_voltage},
      {"high_voltage", p->high_voltage},
      {"resume_charge", p->resume_charge},
      {"charge_done", p->charge_done},
      {"poweroff_low_temp", p->poweroff_low_temp},
      {"disable_charge_low_temp", p->disable_charge_low_temp},
      {"disable_charge_high_temp", p->disable_charge_high_temp},
      {"poweroff_high_temp", p->poweroff_high_temp},
      {"temp_changed_margin", p->temp_changed_margin},
      {"vref", p->vref},
      {"vref_calib", p->vref_calib},
      {"rated_capacity", p->rated_capacity},
      {"max_vbat", p->max_vbat},
      {"max_ibat", p->max_ibat},
      {"charging_monitor_period", p->charging_monitor_period},
      {"discharging_monitor_period", p->discharging_monitor_period},
      {"standby_current", p->standby_current},
      {"active_user_current", p->active_user_current},
  };
  for (const auto& v : kValues) o << v.name << '=' << v.value << '\n';
  // A null table or a count of 0 writes no lines. An item of 50 percent, vmin 3700, vmax 3800,
  // offset 0 and hysteresis 10 becomes "capacity 50 3700 3800 0 10".
  for (int i = 0; p->capacity_items && i < p->capacity_item_count; i++) {
    const kzr_charge_capacity_item& c = p->capacity_items[i];
    o << "capacity " << c.capacity << ' ' << c.vmin << ' ' << c.vmax << ' ' << c.offset << ' '
      << c.hysteresis << '\n';
  }
  for (int i = 0; p->ntc_items && i < p->ntc_item_count; i++)
    o << "ntc " << p->ntc_items[i].temperature << ' ' << p->ntc_items[i].vntc << '\n';
  // Each call replaces the file, so it holds the last configuration only.
  std::ofstream out(kzr_root_path(kConfigOut), std::ios::trunc);
  out << o.str();
  // The flush brings out a failed open or write before the result is returned.
  return out.flush() ? 0 : -1;
}

// The device is a static object, so there is nothing to free; the watcher and the callback stay in
// place after a close.
[[nodiscard]] int close_device(hw_device_t*) { return 0; }

hw_module_methods_t charge_methods;
hw_module_t charge_module = {CHARGE_HARDWARE_MODULE_ID, "charger stand-in", &charge_methods};

// Filled by position: the getters share one type, so two in the wrong order would compile and
// return each other's values.
kzr_charge_hal_device charge_device = {
    {&charge_module, close_device},
    get_status,
    get_present,
    get_voltage,
    get_capacity,
    get_current,
    get_health,
    get_temp,
    get_online,
    get_input_current,
    set_event_callback,
    set_config,
};

// One device for the process, its watcher started at the first open.
[[nodiscard]] int open_charge(const hw_module_t*, const char*, hw_device_t** device) {
  if (!device) return -1;
  // Concurrent first opens wait here until the watches are placed; later opens skip it.
  static std::once_flag watcher;
  std::call_once(watcher, start_watching);
  *device = &charge_device.common;
  return 0;
}

}  // namespace

bool charge_hw_present() { return access(kzr_root_path(kSupplyDir).c_str(), F_OK) == 0; }

hw_module_t* charge_hw_module() {
  // The open method is null until this runs, so the module must be obtained through this function.
  charge_methods.open = open_charge;
  return &charge_module;
}
