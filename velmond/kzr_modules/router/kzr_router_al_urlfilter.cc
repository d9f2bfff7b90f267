// The router adapter's URL filter: the list dnsmasq reads, the allow-list marker, the hook into
// dnsmasq's configuration and dnsmasq's restart.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_root.h"
#include "kzr_time.h"

namespace {

constexpr const char* kList = "/kzr-resource/resource/router/url_filter.conf";
constexpr const char* kMarker = "/kzr-resource/resource/router/url_filter_white";
constexpr const char* kDnsmasqConf = "/etc/dnsmasq.conf";
constexpr const char* kPidFile = "/var/run/dnsmasq.pid";
constexpr const char* kHookFrom = "#conf-file=/etc/dnsmasq.more.conf";
constexpr const char* kHookTo = "conf-file=/kzr-resource/resource/router/url_filter.conf";
constexpr const char* kComment = "#address=/example.com/127.0.0.1\n";
// A listed domain answers the loopback address: "address=/<domain>/127.0.0.1".
constexpr std::string_view kLinePrefix = "address=/";
constexpr std::string_view kLineSink = "/127.0.0.1";
constexpr int kTextMax = 64 * 1024;
constexpr uint32_t kExitWaitMs = 2000;

[[nodiscard]] bool domain_valid(std::string_view host) {
  return kzr_host_name_valid(host, KZR_ROUTER_URL_SIZE - 1);
}

// The domain of a URL: the text before its first "/". False when it is not a domain name.
[[nodiscard]] bool url_host(const char* url, std::string* host) {
  std::string_view text(url, strnlen(url, KZR_ROUTER_URL_SIZE));
  if (text.size() == KZR_ROUTER_URL_SIZE) return false;
  text = text.substr(0, text.find('/'));
  if (!domain_valid(text)) return false;
  *host = text;
  return true;
}

// A text file of a running process, read from the kernel's own process table.
std::string proc_file(long pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

[[nodiscard]] bool process_gone(long pid) {
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  // A killed child nobody has reaped yet serves nothing either.
  std::string stat = proc_file(pid, "stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// The pid of the dnsmasq that wrote the pid file, and its arguments; 0 when there is none.
long find_dnsmasq(std::vector<std::string>* args) {
  std::string text;
  if (kzr_system_read_text(kPidFile, &text, 32) != 0) return 0;
  char* end = nullptr;
  long pid = strtol(text.c_str(), &end, 10);
  if (pid <= 0 || (*end && *end != '\n')) return 0;
  if (proc_file(pid, "comm") != "dnsmasq\n") return 0;
  std::string cmdline = proc_file(pid, "cmdline");
  for (size_t start = 0; start < cmdline.size();) {
    size_t nul = cmdline.find('\0', start);
    if (nul == std::string::npos) nul = cmdline.size();
    args->push_back(cmdline.substr(start, nul - start));
    start = nul + 1;
  }
  // Under a device root only a dnsmasq started with that root's pid file is ours to stop.
  const std::string pid_path = kzr_root_path(kPidFile);
  if (pid_path != kPidFile) {
    bool ours = false;
    for (const std::string& a : *args) ours = ours || a.find(pid_path) != std::string::npos;
    if (!ours) return 0;
  }
  return args->empty() ? 0 : pid;
}

// Kills the dnsmasq of ours and waits for it to go; false when none runs.
[[nodiscard]] bool stop_dnsmasq(std::vector<std::string>* args) {
  long pid = find_dnsmasq(args);
  if (!pid) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: no dnsmasq of ours runs, none restarted\n");
    return false;
  }
  kill(static_cast<pid_t>(pid), SIGKILL);
  for (uint32_t waited = 0; !process_gone(pid) && waited < kExitWaitMs; waited += 10)
    kzr_time_sleep_ms(10);
  return true;
}

// Starts dnsmasq again with the arguments it ran with.
[[nodiscard]] int start_dnsmasq(const std::vector<std::string>& args) {
  // Each argument as one quoted word: nothing in them can change what runs.
  std::string cmd;
  for (const std::string& a : args) cmd += (cmd.empty() ? "" : " ") + kzr_shell_quote(a);
  return kzr_oem_system_run(cmd.c_str());
}

// What makes a URL filter: the list file's text, whether the allow-list marker is there, the state.
struct url_filter {
  std::string list;
  bool marker;
  uint8_t state;
};

url_filter current_filter(const kzr_router_config* cfg) {
  url_filter f = {kComment, access(kzr_root_path(kMarker).c_str(), F_OK) == 0,
                  cfg->urlfilter_state};
  // No list file (or none readable) is no filter.
  if (kzr_system_read_text(kList, &f.list, kTextMax) != 0) f.list.clear();
  return f;
}

[[nodiscard]] int put_filter(kzr_router_config* cfg, const url_filter& f) {
  cfg->urlfilter_state = f.state;
  int rc = kzr_system_replace_file(kList, f.list.data(), f.list.size());
  if (f.marker)
    rc |= kzr_system_replace_file(kMarker, "", 0);
  else
    rc |= kzr_system_remove_file(kMarker);
  return rc;
}

// Puts the filter that was in force back, files, state and marker, and has the dnsmasq that ran
// (its arguments; none when empty) serve it again. Always -1: the change failed.
[[nodiscard]] int put_back(kzr_router_config* cfg, const url_filter& before,
                           const std::vector<std::string>& args) {
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: the URL filter in force before is put back\n");
  kzr_router_put_back(put_filter(cfg, before), "URL filter files");
  if (!args.empty()) {
    std::vector<std::string> now;
    if (find_dnsmasq(&now) && !stop_dnsmasq(&now))
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: dnsmasq of the failed change still runs\n");
    kzr_router_put_back(start_dnsmasq(args), "dnsmasq");
  }
  return -1;
}

}  // namespace

int kzr_sec_urlfilter_dnsmasq_hook() {
  if (access(kzr_root_path(kList).c_str(), F_OK) != 0 &&
      kzr_system_replace_file(kList, kComment, strlen(kComment)) != 0)
    return -1;
  std::string conf;
  if (kzr_system_read_text(kDnsmasqConf, &conf, kTextMax) != 0) return -1;
  std::istringstream in(conf);
  std::string out, line;
  bool changed = false;
  while (std::getline(in, line)) {
    size_t at = line.find(kHookFrom);
    if (at != std::string::npos) {
      line.replace(at, strlen(kHookFrom), kHookTo);
      changed = true;
    }
    out += line + "\n";
  }
  if (!changed) return 0;
  return kzr_system_replace_file(kDnsmasqConf, out.data(), out.size());
}

int kzr_oem_set_urlfilter(const kzr_router_urlfilter_info* info) {
  if (!kzr_router_info_or_log()) return -1;
  kzr_router_config* cfg = kzr_router_config_or_log();
  if (!cfg) return -1;
  if (!info) return -1;
  const bool listed = info->urlfilter_state == 1 || info->urlfilter_state == 2;
  std::string text = kComment;
  if (listed) {
    if (info->url_num > KZR_ROUTER_URL_MAX) return -1;
    for (int i = 0; i < info->url_num; i++) {
      std::string host;
      if (!url_host(info->filter_url[i], &host)) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: URL %d is not a domain name\n", i);
        return -1;
      }
      text += std::string(kLinePrefix) + host + std::string(kLineSink) + "\n";
    }
  }
  // What is in force now, put back when dnsmasq will not serve the new list or the state cannot
  // be stored.
  const url_filter before = current_filter(cfg);
  url_filter wanted = {text, before.marker, info->urlfilter_state};
  // An allow list has the marker, a deny list has none; off leaves it as it is.
  if (wanted.state == 1 || wanted.state == 2) wanted.marker = wanted.state == 1;
  if (put_filter(cfg, wanted) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: cannot write %s\n", kList);
    return put_back(cfg, before, {});
  }
  std::vector<std::string> args;
  const bool running = stop_dnsmasq(&args);
  if (running && start_dnsmasq(args) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: dnsmasq refused the new URL list\n");
    return put_back(cfg, before, args);
  }
  if (kzr_settings_save(&kzr_router_config_table, cfg, ROUTER_COL_URLFILTER_STATE) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: cannot store the URL filter state\n");
    return put_back(cfg, before, running ? args : std::vector<std::string>{});
  }
  return 0;
}

bool kzr_sec_urlfilter_line_valid(std::string_view line) {
  if (line == std::string_view(kComment, strlen(kComment) - 1)) return true;
  if (!line.starts_with(kLinePrefix) || !line.ends_with(kLineSink)) return false;
  line.remove_prefix(kLinePrefix.size());
  line.remove_suffix(kLineSink.size());
  return domain_valid(line);
}

int kzr_sec_get_urlfilter_conf(kzr_router_urlfilter_info* out) {
  kzr_router_config* cfg = kzr_router_config_or_log();
  if (!cfg) return -1;
  if (!out) return -1;
  out->urlfilter_state = cfg->urlfilter_state;
  std::string text;
  if (kzr_system_read_text(kList, &text, kTextMax) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "kzr security: cannot read %s\n", kList);
    return -1;
  }
  std::istringstream in(text);
  std::string line;
  uint8_t n = 0;
  while (n < KZR_ROUTER_URL_MAX && std::getline(in, line)) {
    if (!line.starts_with(kLinePrefix)) continue;
    std::string_view name = std::string_view(line).substr(kLinePrefix.size());
    name = name.substr(0, name.find('/'));
    if (name.empty()) continue;
    memset(out->filter_url[n], 0, KZR_ROUTER_URL_SIZE);
    if (kzr_str_copy(out->filter_url[n], KZR_ROUTER_URL_SIZE, name) != 0) continue;  // not ours
    n++;
  }
  out->url_num = n;
  cfg->url_num = n;
  return 0;
}
