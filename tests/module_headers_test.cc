// A module's full header is its inside: what the rest of the daemon may use of a module is its
// public header, kzr_modules/<m>/kzr_<m>_api.h. This scans every daemon source the build compiles
// into velmond_core (tests, fuzzers and benchmarks may include any header) and names each line
// that includes another module's private header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "kzr_test_dirs.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDaemon = fs::path(kzr_test_source_dir()) / "velmond";

// Libraries a module folder builds for anyone to link, used through their own headers: the SMS
// codec has no daemon dependency and its own target (kzr_modules/sms/CMakeLists.txt).
constexpr std::string_view kLibraryHeaders[] = {
    "kzr_modules/sms/kzr_sms_codec.h",
    "kzr_modules/sms/kzr_sms_coding_proc.h",
};

// The module folder a path (relative to velmond/) lies in, or "" outside the modules.
std::string module_of(const fs::path& rel) {
  auto it = rel.begin();
  if (it == rel.end() || *it != "kzr_modules") return "";
  ++it;
  return it == rel.end() ? "" : it->string();
}

// The header an include names, relative to velmond/: as written when it is there, else beside the
// including file, else in the SMS folder (the include directory its libraries export).
fs::path resolve(const fs::path& includer, const std::string& name) {
  for (const fs::path& base :
       {fs::path(), includer.parent_path(), fs::path("kzr_modules") / "sms"}) {
    if (fs::exists(kDaemon / base / name)) return (base / name).lexically_normal();
  }
  return fs::path(name);
}

// True when the source at `includer` (relative to velmond/) may not include `header`: the header
// lies in another module's folder and is neither that module's public header nor a library's.
bool is_private_include(const fs::path& includer, const fs::path& header) {
  const std::string owner = module_of(header);
  if (owner.empty() || owner == module_of(includer)) return false;
  for (std::string_view lib : kLibraryHeaders) {
    if (header == fs::path(lib)) return false;
  }
  const std::string name = header.filename().string();
  return header.parent_path() != fs::path("kzr_modules") / owner || !name.ends_with("_api.h");
}

// The module's public header, for the failure message.
std::string public_header(const std::string& module) {
  for (const auto& entry : fs::directory_iterator(kDaemon / "kzr_modules" / module)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("_api.h")) return "kzr_modules/" + module + "/" + name;
  }
  return "none yet: kzr_modules/" + module + "/kzr_<m>_api.h";
}

bool is_daemon_source(const fs::path& rel) {
  for (const auto& part : rel) {
    if (part == "tests" || part == "fuzz" || part == "bench") return false;
  }
  const auto ext = rel.extension();
  return ext == ".cc" || ext == ".h";
}

TEST(ModuleHeaders, RuleTellsPublicFromPrivate) {
  struct Case {
    const char* includer;
    const char* header;
    bool refused;
  };
  const Case cases[] = {
      {"kzr_modules/usage/kzr_usage_ind.cc", "kzr_modules/network/kzr_nw.h", true},
      {"kzr_modules/usage/kzr_usage_ind.cc", "kzr_modules/network/kzr_nw_api.h", false},
      {"kzr_modules/usage/kzr_usage_ind.cc", "kzr_modules/usage/kzr_usage.h", false},
      {"kzr_main/kzr_main.cc", "kzr_modules/wlan/kzr_wifi.h", true},
      {"kzr_main/kzr_main.cc", "kzr_modules/wlan/kzr_wifi_api.h", false},
      {"kzr_diag/kzr_diag_misc.cc", "kzr_modules/misc/kzr_misc_al.h", true},
      {"kzr_qmi/kzr_qmi_profile.h", "kzr_modules/profile/kzr_profile_api.h", false},
      {"kzr_modules/usim/kzr_ussd_al.cc", "kzr_modules/sms/kzr_sms_coding_proc.h", false},
      {"kzr_modules/usim/kzr_ussd_al.cc", "kzr_modules/sms/kzr_sms_list_proc.h", true},
      {"kzr_main/kzr_oem_time.cc", "kzr_common/kzr_oem_log.h", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_private_include(c.includer, c.header), c.refused)
        << c.includer << " including " << c.header;
  }
}

TEST(ModuleHeaders, DaemonSourcesIncludeOnlyPublicHeadersOfOtherModules) {
  const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  int sources = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kDaemon)) {
    const fs::path rel = fs::relative(entry.path(), kDaemon);
    if (!entry.is_regular_file() || !is_daemon_source(rel)) continue;
    ++sources;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      const fs::path header = resolve(rel, m[1].str());
      if (is_private_include(rel, header)) {
        ADD_FAILURE() << "velmond/" << rel.string() << ":" << number << ": " << line
                      << "\n  another module's private header; its public header: "
                      << public_header(module_of(header));
      }
    }
  }
  EXPECT_GT(sources, 100) << "no daemon sources found under " << kDaemon;
}

}  // namespace
