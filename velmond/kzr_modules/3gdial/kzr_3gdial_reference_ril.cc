#include "kzr_modules/3gdial/kzr_3gdial_reference_ril.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/3gdial/atchannel.h"
#include "kzr_modules/3gdial/pdp.h"
#include "kzr_root.h"
#include "kzr_time.h"

int32_t g_ecard_off_mode = 4;

namespace {

constexpr const char* kUsbDevices = "/sys/bus/usb/devices";
constexpr const char* kDebugFlag = "/usr/oem/velmond_debug_push_log_to_sdcard_flag_file";
constexpr const char* kDevDir = "/dev/";
constexpr const char* kTtyPrefix = "ttyUSB";
constexpr int kSearchTries = 10;
constexpr uint32_t kSearchGapMs = 1000;
constexpr int kSimTries = 11;
constexpr uint32_t kSimGapMs = 2000;
constexpr size_t kIdSize = 8;
constexpr size_t kPathSize = 20;

std::atomic<uint32_t> ecard_state{ECARD_STATE_NONE};
char usb_vid[kIdSize];
char usb_pid[kIdSize];
char at_port_path[kPathSize];
char data_port_path[kPathSize];
kzr_tty_names tty_usb_names;

// Known cards: a vendor and a product of the same group.
struct id_group {
  const char* id;
  int group;
};
constexpr id_group kVendors[] = {{"21f5", 1}, {"05c6", 1}, {"1508", 1}, {"20a6", 2}};
constexpr id_group kProducts[] = {{"2012", 1}, {"90b6", 1}, {"1001", 1}, {"1105", 2}};

// Which slot carries pppd's data and which the AT channel, by the card's ids.
struct port_role {
  const char* vid;
  const char* pid;
  int data_slot;
  int at_slot;
};
constexpr port_role kRoles[] = {{"05c6", "90b6", 0, 0}, {"1508", "1001", 1, 2}};
constexpr port_role kDefaultRole = {nullptr, nullptr, 0, 1};

// The power file's value for a switch, or 0 for none: a card already on is not switched on again,
// one already off not switched off.
struct power_row {
  int way;
  bool mode_zero;
  int value;
  bool (*applies)(uint32_t state);
};
constexpr power_row kPower[] = {
    {0, true, 10, [](uint32_t) { return true; }},
    {0, false, 2, [](uint32_t s) { return s > ECARD_STATE_UNAVAILABLE; }},
    {1, true, 9, [](uint32_t) { return true; }},
    {1, false, 1, [](uint32_t s) { return s < ECARD_STATE_PORT_OPEN; }},
};

[[nodiscard]] int group_of(const id_group* table, size_t n, const char* id) {
  for (size_t i = 0; i < n; i++)
    if (strcmp(table[i].id, id) == 0) return table[i].group;
  return 0;
}

// The first 4 characters of an id file. 0 or -1.
[[nodiscard]] int read_id(const std::string& path, char* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  memset(out, 0, kIdSize);
  ssize_t n = read(fd, out, 4);
  close(fd);
  if (n < 0) out[0] = '\0';
  return 0;
}

struct dir_closer {
  void operator()(DIR* d) const { closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

dir_ptr open_dir(const std::string& path) { return dir_ptr(opendir(path.c_str())); }

// Whether the device is a known card, by its id files.
[[nodiscard]] bool known_card(const std::string& device) {
  dir_ptr dir = open_dir(device);
  if (!dir) return false;
  int vendor = 0, product = 0;
  while (struct dirent* e = readdir(dir.get())) {
    if (strcmp(e->d_name, "idProduct") == 0 && read_id(device + "/idProduct", usb_pid) == 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "pid = %s\n", usb_pid);
      product = group_of(kProducts, std::size(kProducts), usb_pid);
    } else if (strcmp(e->d_name, "idVendor") == 0 && read_id(device + "/idVendor", usb_vid) == 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "vid = %s\n", usb_vid);
      vendor = group_of(kVendors, std::size(kVendors), usb_vid);
    }
    if (vendor != 0 && vendor == product) return true;
  }
  return false;
}

// Stores the names of the card's ports, interface by interface. Only the card's own interfaces
// ("<device>:...") count: a hub's child device ("<device>.2") is another device.
void collect_ports(const std::string& device, const char* name, kzr_tty_names names) {
  dir_ptr dir = open_dir(device);
  if (!dir) return;
  std::string iface_prefix = std::string(name) + ":";
  uint16_t interfaces = 0, ports = 0;
  while (struct dirent* e = readdir(dir.get())) {
    if (strncmp(e->d_name, iface_prefix.c_str(), iface_prefix.size()) != 0) continue;
    std::string iface = device + "/" + e->d_name;
    interfaces++;
    dir_ptr idir = open_dir(iface);
    if (!idir) continue;
    while (struct dirent* p = readdir(idir.get())) {
      if (strncmp(p->d_name, kTtyPrefix, strlen(kTtyPrefix)) != 0) continue;
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "%s have found = %s\n", iface.c_str(), p->d_name);
      if (ports >= KZR_TTY_SLOTS) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "no slot for port %s: only %d are kept\n", p->d_name,
                    KZR_TTY_SLOTS);
        continue;
      }
      // A port name cut to fit would name another port: it is not kept.
      if (kzr_str_copy(names[ports], KZR_TTY_NAME_SIZE, p->d_name) != 0) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "port name %s too long\n", p->d_name);
        names[ports][0] = '\0';
        continue;
      }
      ports++;
    }
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "morbanel n %d nCnt %d\n", interfaces, ports);
}

const port_role& role_of(const char* vid, const char* pid) {
  for (const port_role& r : kRoles)
    if (strcmp(r.vid, vid) == 0 && strcmp(r.pid, pid) == 0) return r;
  return kDefaultRole;
}

std::string dev_glob() { return kzr_shell_quote(kzr_root_path(kDevDir)) + kTtyPrefix + "*"; }

}  // namespace

uint32_t get_ecard_state() { return ecard_state; }

void set_ecard_state(uint32_t state) { ecard_state = state; }

const char* kzr_3gdial_at_port_path() { return at_port_path; }

const char* kzr_3gdial_data_port_path() { return data_port_path; }

void power_ecard(int way) { power_ecard_in_state(way, get_ecard_state()); }

void power_ecard_in_state(int way, uint32_t state) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "power_ecard: way %s g_ecard_off_mode %d\n",
              way == 0 ? "off" : "on", g_ecard_off_mode);
  for (const power_row& row : kPower) {
    if (row.way != way || row.mode_zero != (g_ecard_off_mode == 0) || !row.applies(state)) continue;
    // Written here rather than through a shell, whose redirection failing would go unseen.
    if (kzr_system_write_file(KZR_ECARD_POWER_FILE, (std::to_string(row.value) + "\n").c_str()) !=
        0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "power_ecard: the card's power cannot be switched\n");
    return;
  }
}

int get_ttyUSB(kzr_tty_names names) {
  std::string base = kzr_root_path(kUsbDevices);
  dir_ptr dir = open_dir(base);
  if (!dir) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "cannot open %s\n", kUsbDevices);
    return -1;
  }
  while (struct dirent* e = readdir(dir.get())) {
    if (e->d_name[0] == '.' || strchr(e->d_name, ':')) continue;
    std::string device = base + "/" + e->d_name;
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "findfile = %s/%s\n", kUsbDevices, e->d_name);
    if (!known_card(device)) {
      memset(names, 0, sizeof(kzr_tty_names));
      continue;
    }
    collect_ports(device, e->d_name, names);
    return 0;
  }
  return -1;
}

int cmd_get_ttyUSB(kzr_tty_names names) {
  // The port names as ls would list them, read here: no shell touches the ports, which on a PC are
  // links to the machine's own terminals.
  glob_t found = {};
  const std::string pattern = kzr_root_path(kDevDir) + kTtyPrefix + "*";
  const bool listed = glob(pattern.c_str(), 0, nullptr, &found) == 0;
  const size_t count = listed ? found.gl_pathc : 0;
  constexpr size_t kSlots = KZR_TTY_SLOTS;
  for (size_t i = 0; i < kSlots && i < count; i++) {
    const char* slash = strrchr(found.gl_pathv[i], '/');
    // A port name cut to fit would name another port: the slot stays empty.
    if (kzr_str_copy(names[i], KZR_TTY_NAME_SIZE, slash ? slash + 1 : found.gl_pathv[i]) != 0)
      names[i][0] = '\0';
  }
  globfree(&found);
  if (count < kSlots) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "only %zu of %zu /dev/ttyUSB ports\n", count, kSlots);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "cmd_get_ttyUSB success (%s) (%s) (%s)\n", names[0], names[1],
              names[2]);
  return 0;
}

void setup_at_tty(int fd) {
  fcntl(fd, F_SETFL, 0);
  struct termios t;
  if (tcgetattr(fd, &t) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "tcgetattr: %s\n", strerror(errno));
    return;
  }
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB);
  t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 1;
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  tcsetattr(fd, TCSANOW, &t);
}

int kzr_3gdial_ril_init_phase1() {
  bool found = false;
  for (int i = 0; i < kSearchTries && !found; i++) {
    if (kzr_system_path_exists(kDebugFlag)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "try count %d ======>\n", i);
      // A debugging aid only.
      (void)kzr_oem_system_call(
          ("ls -l " + dev_glob() + " >> " + kzr_shell_quote(kzr_root_path("/data/velmond.log")))
              .c_str());
    }
    found = get_ttyUSB(tty_usb_names) == 0;
    if (!found) kzr_time_sleep_ms(kSearchGapMs);
  }
  if (found) {
    // The card's ports speak to the daemon only: not to every local user.
    if (kzr_oem_system_call(("chmod 660 " + dev_glob()).c_str()) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the card's ports cannot be narrowed to the daemon\n");
  } else {
    set_ecard_state(ECARD_STATE_UNAVAILABLE);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "have not found /dev/ttyUSB \n");
    // Fewer names leave empty slots, and the open of the AT port below fails on them.
    if (cmd_get_ttyUSB(tty_usb_names) != 0)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the listed ports are not all there\n");
  }
  const port_role& role = role_of(usb_vid, usb_pid);
  // Names are bounded by their slots, and the paths by the folder and a slot: both fit.
  (void)kzr_str_format(data_port_path, sizeof data_port_path, "%s%s", kDevDir,
                       tty_usb_names[role.data_slot]);
  (void)kzr_str_format(at_port_path, sizeof at_port_path, "%s%s", kDevDir,
                       tty_usb_names[role.at_slot]);
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "data_port(%s) at_port(%s)\n", data_port_path, at_port_path);
  pdp_set_tty(data_port_path);

  int fd = open(kzr_root_path(at_port_path).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    set_ecard_state(ECARD_STATE_UNAVAILABLE);
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "open at_port(%s) fail\n", at_port_path);
    return -1;
  }
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "open at_port(%s) success fd %d\n", at_port_path, fd);
  setup_at_tty(fd);
  set_ecard_state(ECARD_STATE_PORT_OPEN);
  at_register_closed_cb(onATReaderClosed);
  at_register_timeout_cb(onATTimeout);
  if (at_channel_open(fd, onUnsolicited) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "register onUnsolicited fail\n");
  return 0;
}

void init_at_commands() {
  // Echo off and the version asked for the log; the card state read next decides the start.
  if (at_send_command_no_result("ATE0", nullptr) != 0 ||
      at_send_command_no_result("AT+GMR", nullptr) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "card set-up commands refused\n");
}

int get_sim_card_state() {
  for (int i = 0; i < kSimTries; i++) {
    at_response* resp = nullptr;
    int rc = at_send_command_one_line("AT+CPIN?", "+CPIN:", &resp);
    if (rc < 0 || !resp || !resp->success || !resp->lines) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "AT+CPIN? error retry\n");
      at_resp_free(resp);
      continue;
    }
    char* cur = resp->lines->text;
    char* state = nullptr;
    if (at_field_begin(&cur) == 0 && at_field_str(&cur, &state) == 0 &&
        strcmp(state, "READY") == 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "sim ready\n");
      set_ecard_state(ECARD_STATE_SIM_READY);
      at_resp_free(resp);
      break;
    }
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "sim other state %s\n", state ? state : "");
    set_ecard_state(ECARD_STATE_SIM_NOT_READY);
    at_resp_free(resp);
    kzr_time_sleep_ms(kSimGapMs);
  }
  return 0;
}

int kzr_3gdial_ril_init_phase2() {
  if (get_ecard_state() != ECARD_STATE_PORT_OPEN) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "radio unavailable\n");
    return -1;
  }
  init_at_commands();
  (void)get_sim_card_state();  // it sets the card's state, read on the next line
  if (get_ecard_state() == ECARD_STATE_SIM_READY) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "sim not ready\n");
  return -1;
}

void onUnsolicited(const char* line, const char* /*pdu_line*/) {
  if (get_ecard_state() == ECARD_STATE_UNAVAILABLE)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "radio unavailable\n");
  else
    KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "(%s)\n", line);
}

void onATTimeout() {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "AT channel timeout; closing\n");
  at_channel_close();
  set_ecard_state(ECARD_STATE_UNAVAILABLE);
}

void onATReaderClosed() {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "AT channel closed\n");
  at_channel_close();
  set_ecard_state(ECARD_STATE_UNAVAILABLE);
}
