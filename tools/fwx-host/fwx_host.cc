// fwx-host [options] [update | list | purge]: a host of the update library over its fwx_ API.
// "update" (the default) checks for new software, resumes a stored session when there is one,
// downloads the file set with a progress line a second, checks every file and reports the
// outcome; "list" prints the stored sessions; "purge" removes them. The library reads its
// configuration ("fwxdll.ini"), log and TLS files ("ca.pem") from the working directory.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fwx_api.h"
#include "fwx_api_wrap.h"
#include "fwx_poll.h"

namespace {

// The operation number under which this host reports a download's outcome.
constexpr tFWXOperation kDownloadOperation = 1;

const char kUsage[] =
    "usage: fwx-host --key PEM [options] [update | list | purge]\n"
    "  --key PEM            DSA private key that signs the library's challenge\n"
    "  --key-id N           identifier of that key (default 1)\n"
    "  --master HOST        update master; repeat for more (SUMaster)\n"
    "  --master-port N      update-master port (SUMServicePort)\n"
    "  --host-port N        download-host port (SUDHServicePort)\n"
    "  --protocol N         0 HTTP on port 80, 1 HTTPS on port 443, 2 HTTP on the set ports\n"
    "  --repository DIR     where sessions and files are kept (SessionRepository)\n"
    "  --connections N      most download connections (default 1)\n"
    "  --multiplier N       connections per download host (SUDH2ThreadMultiplier)\n"
    "  --option KEY=VALUE   any other configuration key\n"
    "  --device ID --model M --com-ref C --version V --mode N --client N\n"
    "                       the device described to the update master\n";

struct Host {
  std::vector<std::pair<std::string, std::string>> config;
  tProtoclType protocol = eHTTP;
  unsigned connections = 1;
  unsigned key_id = 1;
  std::string key_file;
  std::string device = "fwx-host", model = "HX 40", com_ref = "VX-12", version = "1.0.3";
  unsigned mode = 2;
  unsigned client = 1006;
  std::string command = "update";
};

// Options that set one configuration key, handed to the library as they stand.
const struct {
  const char* flag;
  const char* key;
} kConfigFlags[] = {
    {"--master", "SUMaster"},
    {"--master-port", "SUMServicePort"},
    {"--host-port", "SUDHServicePort"},
    {"--repository", "SessionRepository"},
    {"--multiplier", "SUDH2ThreadMultiplier"},
};

EVP_PKEY* g_key = nullptr;
unsigned g_key_id = 1;

int Sign(tUInt8* out, tUInt32* out_len, tUInt32 out_size, const tUInt8* in, tUInt32 in_len) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = out_size;
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, g_key) == 1 &&
            EVP_DigestSign(ctx, out, &len, in, in_len) == 1;
  EVP_MD_CTX_free(ctx);
  *out_len = static_cast<tUInt32>(len);
  return ok ? 0 : 1;
}
int KeyId(tUInt8*, tUInt32* out, tUInt32, const tUInt8*, tUInt32) {
  *out = g_key_id;
  return 0;
}
int KeySet(tUInt8*, tUInt32* out, tUInt32, const tUInt8*, tUInt32) {
  *out = 0;
  return 0;
}

bool Number(const char* text, unsigned max, unsigned* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(text, &end, 10);
  if (errno || end == text || *end || text[0] == '-' || v > max) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

// Parses the command line; false (with the reason on standard error) when it does not fit.
bool Parse(int argc, char** argv, Host* host) {
  const struct {
    const char* flag;
    std::string* text;
  } texts[] = {{"--key", &host->key_file},
               {"--device", &host->device},
               {"--model", &host->model},
               {"--com-ref", &host->com_ref},
               {"--version", &host->version}};
  unsigned protocol = 0;
  const struct {
    const char* flag;
    unsigned* value;
    unsigned max;
  } numbers[] = {{"--protocol", &protocol, 2},
                 {"--connections", &host->connections, 1000},
                 {"--key-id", &host->key_id, 0xFFFFFFFFu},
                 {"--mode", &host->mode, 0xFFFFFFFFu},
                 {"--client", &host->client, 0xFFFFFFFFu}};
  bool command_seen = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag.rfind("--", 0) != 0) {
      if (command_seen || (flag != "update" && flag != "list" && flag != "purge")) {
        fprintf(stderr, "fwx-host: unknown command '%s'\n", flag.c_str());
        return false;
      }
      host->command = flag;
      command_seen = true;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "fwx-host: %s needs a value\n", flag.c_str());
      return false;
    }
    const char* value = argv[++i];
    bool known = false;
    for (const auto& t : texts) {
      if (flag == t.flag) *t.text = value, known = true;
    }
    for (const auto& n : numbers) {
      if (flag != n.flag) continue;
      known = true;
      if (!Number(value, n.max, n.value)) {
        fprintf(stderr, "fwx-host: %s takes a number up to %u, not '%s'\n", n.flag, n.max, value);
        return false;
      }
    }
    for (const auto& c : kConfigFlags) {
      if (flag != c.flag) continue;
      known = true;
      host->config.emplace_back(c.key, value);
    }
    if (flag == "--option") {
      const char* eq = strchr(value, '=');
      if (!eq || eq == value) {
        fprintf(stderr, "fwx-host: --option takes KEY=VALUE, not '%s'\n", value);
        return false;
      }
      host->config.emplace_back(std::string(value, eq), eq + 1);
      known = true;
    }
    if (!known) {
      fprintf(stderr, "fwx-host: unknown option %s\n", flag.c_str());
      return false;
    }
  }
  host->protocol = static_cast<tProtoclType>(protocol);
  // Several masters go to the library as one ";"-separated list.
  std::string masters;
  std::vector<std::pair<std::string, std::string>> config;
  for (auto& c : host->config) {
    if (c.first == "SUMaster") {
      masters += (masters.empty() ? "" : ";") + c.second;
    } else {
      config.push_back(c);
    }
  }
  if (!masters.empty()) config.emplace_back("SUMaster", masters);
  host->config = config;
  if (host->key_file.empty()) {
    fprintf(stderr, "fwx-host: --key is required\n");
    return false;
  }
  return true;
}

bool LoadKey(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) {
    fprintf(stderr, "fwx-host: cannot open key file %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  g_key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!g_key || EVP_PKEY_base_id(g_key) != EVP_PKEY_DSA) {
    fprintf(stderr, "fwx-host: %s holds no DSA private key\n", path.c_str());
    return false;
  }
  return true;
}

const char* Text(tFWXStatus status) {
  const char* text = "";
  (void)fwx_get_status_msg(status, &text);  // a code without a text shows none
  return text;
}

// Between readings of a request's status: a reading is cheap, and a wait that ends unseen for
// longer only delays the next step.
constexpr unsigned kPollMs = 2;
// How long the master may take to acknowledge the report, as the synchronous client allows.
constexpr auto kReportWait = std::chrono::seconds(60);

// Polls the running request until it has ended.
tFWXStatus Wait() {
  return fwx_poll_request(fwx_get_request_status, fwx_poll_unbounded, kPollMs, MySleepMs);
}

// Reports the download's outcome to the master and waits for the answer.
tFWXStatus Report(tFWXStatus outcome, session_info* info, fwx_device_info* device, tUInt32 speed) {
  tFWXStatus s = fwx_notify_status_for_statistics(kDownloadOperation, outcome, info, 0, nullptr,
                                                  device, speed);
  if (s != eOS_Ok) return s;
  auto until = std::chrono::steady_clock::now() + kReportWait;
  auto more = [&](tFWXStatus) { return std::chrono::steady_clock::now() < until; };
  return fwx_poll_request(fwx_get_report_status, more, kPollMs, MySleepMs);
}

// Follows the download until its request ends, printing a progress line a second.
tFWXStatus FollowDownload() {
  using Clock = std::chrono::steady_clock;
  auto next_line = Clock::now();
  auto read = [&] {
    tFWXStatus s = fwx_get_request_status();
    if (Clock::now() >= next_line || s >= eOS_Ok) {
      tUInt32 total = 0, done = 0;
      (void)fwx_downloaded_byte(&total, &done);  // before a download: shown as 0 of 0
      int completion = fwx_get_request_completion_status();
      printf("Progress: %d.%d%% %u/%u bytes, %.0f B/s, status %u\n", completion / 10,
             completion % 10, done, total, fwx_download_speed(false), static_cast<unsigned>(s));
      fflush(stdout);
      next_line += std::chrono::seconds(1);
    }
    return s;
  };
  return fwx_poll_request(read, fwx_poll_unbounded, kPollMs, MySleepMs);
}

int Update(const Host& host) {
  fwx_device_info* device =
      fwx_create_device_info(host.device.c_str(), host.model.c_str(), host.com_ref.c_str(),
                             host.version.c_str(), host.mode, host.client, nullptr);
  if (!device) {
    fprintf(stderr, "fwx-host: the library refused the device description\n");
    return 1;
  }
  session_info* info = nullptr;
  tFWXStatus s = LocalGetSWVersion(device, &info);
  printf("Check: %u %s\n", static_cast<unsigned>(s), Text(s));
  if (s != eOS_Ok) return 1;
  printf("Session: %.*s\n",
         static_cast<int>(strnlen(info->session_name, sizeof(info->session_name))),
         info->session_name);
  s = fwx_get_session_availability(info);
  printf("Session availability: %u\n", static_cast<unsigned>(s));
  if (s == eOS_Ok) {
    s = fwx_request_session_resume(info, false);
    if (s == eOS_Ok) s = Wait();
    printf("Session resume: %u %s\n", static_cast<unsigned>(s), Text(s));
    if (s != eOS_Ok) return 1;
  }
  s = fwx_request_download_start(info, host.connections);
  if (s == eOS_Ok) s = FollowDownload();
  printf("Download: %u %s\n", static_cast<unsigned>(s), Text(s));
  tUInt16 bad = 0;
  // The whole-file check is timed apart: the download ends with the last chunk saved.
  auto check_start = std::chrono::steady_clock::now();
  int ok = s == eOS_Ok && fwx_is_all_files_ok(&bad);
  double check_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - check_start).count();
  if (s == eOS_Ok)
    printf("Files: %s, %u bad\nFile check: %.3f s\n", ok ? "ok" : "not ok", bad, check_s);
  float speed = fwx_download_speed(true);
  tFWXStatus reported = Report(ok ? eOS_Ok : s, info, device, static_cast<tUInt32>(speed));
  printf("Report: %u %s\n", static_cast<unsigned>(reported), Text(reported));
  return ok ? 0 : 1;
}

int List() {
  tUInt32 count = 0;
  session_info* list = nullptr;
  if (fwx_get_session_list(&count, &list) != eOS_Ok) {
    printf("Sessions: not read\n");
    return 1;
  }
  printf("Sessions: %u\n", count);
  for (tUInt32 i = 0; i < count; ++i) {
    const session_info& s = list[i];
    printf("%.*s files=%u\n", static_cast<int>(strnlen(s.session_name, sizeof(s.session_name))),
           s.session_name, s.file_set_info ? s.file_set_info->file_nb : 0);
  }
  return 0;
}

int Purge() {
  tFWXStatus s = fwx_request_session_purge_all();
  printf("Purge: %u %s\n", static_cast<unsigned>(s), Text(s));
  return s == eOS_Ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Host host;
  if (!Parse(argc, argv, &host)) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (!LoadKey(host.key_file)) return 2;
  g_key_id = host.key_id;
  fwx_callback table[FWX_CALLBACK_COUNT] = {};
  table[10] = Sign;
  table[20] = KeyId;
  table[30] = KeySet;
  std::vector<fwx_options> options;
  for (const auto& c : host.config) options.push_back({c.first.c_str(), c.second.c_str()});
  options.push_back({nullptr, nullptr});
  tFWXStatus s = fwx_init(table, FWX_CALLBACK_COUNT, true, false, host.client, options.data(),
                          host.protocol, false);
  if (s != eOS_Ok) {
    printf("Init: %u %s\n", static_cast<unsigned>(s), Text(s));
    (void)fwx_shutdown();  // the start already failed
    EVP_PKEY_free(g_key);
    return 1;
  }
  int rc = host.command == "list" ? List() : host.command == "purge" ? Purge() : Update(host);
  if (fwx_shutdown() != eOS_Ok && rc == 0) rc = 1;
  EVP_PKEY_free(g_key);
  return rc;
}
