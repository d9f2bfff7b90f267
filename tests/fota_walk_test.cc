// The update module's state machine, walked: every act of the module (check, download, cancel,
// install, the automatic check) from every state it can be in, on the real update library against
// the stand-in update master, once with "continue the download after a restart" off and once on.
// After each act the state the web shows, through both request kinds, must be the state of the
// work (a download shown as running has the worker polling it), and a complete, checked package
// must install while nothing else does.
#include <deque>
#include <iostream>
#include <map>
#include <set>

#include "fota_update_fixture.h"

namespace {

enum State {
  kIdle,
  kChecking,
  kDownloadCheck,
  kKnown,
  kDownloading,
  kDownloaded,
  kFailed,
  kCancelled,
  kStateCount
};
const char* const kStateNames[] = {
    "idle",        "checking",   "a download's check", "version known",
    "downloading", "downloaded", "download failed",    "download cancelled"};

// What the web shows in each state: GetDeviceNewVersion's State ("is_new_version" in the form
// twin) and GetDeviceUpgradeState's Status ("state").
struct Shown {
  const char* state;
  const char* status;
};
constexpr Shown kShown[] = {{"0", "0"}, {"0", "0"}, {"0", "1"}, {"1", "0"},
                            {"1", "1"}, {"1", "2"}, {"1", "0"}, {"1", "0"}};
static_assert(std::size(kShown) == kStateCount);

enum Act {
  kCheck,
  kDownload,
  kCancel,
  kInstall,
  kAutoCheck,
  // Steps of the walk rather than web acts: a check whose answer the server holds until it is let
  // go, a download asked before the version is known whose check the server holds, a download
  // whose chunks it holds, a download whose package fails its check, the held answer let go, and
  // a start of the daemon on an empty cache.
  kHeldCheck,
  kHeldDownloadCheck,
  kHeldDownload,
  kBadDownload,
  kRelease,
  kFreshStart,
  // An install whose reboot into recovery fails.
  kRefusedInstall,
};
const char* const kActNames[] = {"check",
                                 "download",
                                 "cancel",
                                 "install",
                                 "auto check",
                                 "held check",
                                 "held download's check",
                                 "held download",
                                 "bad download",
                                 "release",
                                 "fresh start",
                                 "refused install"};

struct Row {
  State from;
  Act act;
  State to;
};

// The stand-in reboot into recovery does not stop the daemon, so an installation leaves the module
// where it was; on the device the recovery system takes over from there.
constexpr Row kRows[] = {
    {kIdle, kCancel, kIdle},
    {kIdle, kInstall, kIdle},
    {kIdle, kCheck, kKnown},
    {kIdle, kAutoCheck, kKnown},
    {kIdle, kDownload, kDownloaded},
    {kIdle, kHeldCheck, kChecking},
    {kIdle, kHeldDownloadCheck, kDownloadCheck},

    // A request made while a check runs is served once the check has ended.
    {kChecking, kCheck, kKnown},
    {kChecking, kAutoCheck, kKnown},
    {kChecking, kCancel, kKnown},
    {kChecking, kInstall, kKnown},
    {kChecking, kDownload, kDownloaded},
    {kChecking, kRelease, kKnown},

    // The check a download asked from idle makes first is part of that download: a check asked
    // meanwhile leaves it the download, which a cancel still stops.
    {kDownloadCheck, kCheck, kDownloadCheck},
    {kDownloadCheck, kAutoCheck, kDownloadCheck},
    {kDownloadCheck, kDownload, kDownloadCheck},
    {kDownloadCheck, kInstall, kDownloadCheck},
    {kDownloadCheck, kRelease, kDownloaded},
    {kDownloadCheck, kCancel, kCancelled},

    {kKnown, kCheck, kKnown},
    {kKnown, kAutoCheck, kKnown},
    {kKnown, kCancel, kKnown},
    {kKnown, kInstall, kKnown},
    {kKnown, kDownload, kDownloaded},
    {kKnown, kHeldDownload, kDownloading},
    {kKnown, kBadDownload, kFailed},

    // While a download runs only a cancel changes anything.
    {kDownloading, kCheck, kDownloading},
    {kDownloading, kAutoCheck, kDownloading},
    {kDownloading, kDownload, kDownloading},
    {kDownloading, kInstall, kDownloading},
    {kDownloading, kRelease, kDownloaded},
    {kDownloading, kCancel, kCancelled},

    // A complete package stays complete and installable whatever is asked.
    {kDownloaded, kCheck, kDownloaded},
    {kDownloaded, kAutoCheck, kDownloaded},
    {kDownloaded, kDownload, kDownloaded},
    {kDownloaded, kCancel, kDownloaded},
    {kDownloaded, kInstall, kDownloaded},
    {kDownloaded, kRefusedInstall, kDownloaded},

    {kFailed, kCheck, kFailed},
    {kFailed, kAutoCheck, kFailed},
    {kFailed, kCancel, kFailed},
    {kFailed, kInstall, kFailed},
    {kFailed, kDownload, kDownloaded},

    {kCancelled, kCheck, kCancelled},
    {kCancelled, kAutoCheck, kCancelled},
    {kCancelled, kCancel, kCancelled},
    {kCancelled, kInstall, kCancelled},
    {kCancelled, kDownload, kDownloaded},
};

// How long a step may take on a loaded machine, in seconds.
constexpr int kWait = 30;

constexpr const char* kLastCheck = "/kzr-resource/resource/auto_fota/auto_fota_last_time";
constexpr const char* kRemembered = "/kzr-resource/resource/kzrcfg/FotaHaveDownloadRemember";
constexpr const char* kContinueFlag = "/cache/backup_conf/continue_download_flag";

std::string Describe(State from, Act act, State to) {
  return std::string(kStateNames[from]) + " --" + kActNames[act] + "--> " + kStateNames[to];
}

// The parameter: the "continue the download after a restart" setting. The walk with it off sends
// its acts as JSON-RPC requests, the one with it on as form-style requests.
class FotaWalk : public FotaUpdate, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    FotaUpdate::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(ServeScenario(GetParam()));
  }

  size_t Count(const std::string& text) {
    std::string log = Slurp("/velmond.out");
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
  }
  size_t Reboots() {
    std::string log = Slurp("/var/cmdlog");
    size_t n = 0;
    for (size_t at = log.find("reboot-recovery"); at != std::string::npos;
         at = log.find("reboot-recovery", at + 1))
      n++;
    return n;
  }
  // Failures reported so far in this test (an earlier row's do not end a later step).
  static int Failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }
  // The module's lines in the daemon's output since the step began (the last 40 of a start's),
  // shown when a step fails.
  std::string FotaLines() {
    std::string log = Slurp("/velmond.out");
    size_t keep = 40;
    if (step_from_ <= log.size()) {
      log.erase(0, step_from_);
      keep = std::string::npos;
    }
    std::istringstream in(log);
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.find("FOTA") == std::string::npos && line.find("fwx") == std::string::npos &&
          line.find("fota") == std::string::npos &&
          line.find("kzr_start_download") == std::string::npos)
        continue;
      lines.push_back(line);
      if (lines.size() > keep) lines.pop_front();
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  // A web act in this walk's request kind; true when it answered success.
  bool Request(const char* json, const char* form) {
    if (GetParam() == 1) return kzr_test_get(Form(form), "error") == "0";
    return Json(json) == "{}";
  }
  bool Shows(State s) {
    return kzr_test_get(Json("GetDeviceNewVersion"), "State") == kShown[s].state &&
           kzr_test_get(Json("GetDeviceUpgradeState"), "Status") == kShown[s].status &&
           kzr_test_get(Form("getDeviceNewVersion"), "is_new_version") == kShown[s].state &&
           kzr_test_get(Form("getFOTADownloadState"), "state") == kShown[s].status;
  }
  std::string ShownNow() {
    return Json("GetDeviceNewVersion") + " " + Json("GetDeviceUpgradeState") + " " +
           Form("getDeviceNewVersion") + " " + Form("getFOTADownloadState");
  }

  // Stops the daemon and starts it again on an empty cache, with the clock synchronised.
  void FreshStart() {
    Scenario("{}");
    Stop();
    std::error_code ec;
    for (const char* path : {"/cache/update.zip", kRemembered, kContinueFlag, kLastCheck})
      std::filesystem::remove(Path(path), ec);
    std::filesystem::remove_all(Path("/cache/downloaded"), ec);
    // The stopped daemon's indication FIFO has no reader any more: the next one makes its own.
    std::filesystem::remove(Path("/run/velmond_ind"), ec);
    ASSERT_NO_FATAL_FAILURE(StartFota({"KZR_TIME_SCALE=20"}));
    battery_ = false;  // the module starts without a battery reading
    ASSERT_NO_FATAL_FAILURE(Publish("18 0"));
  }

  // The automatic check's event: the data connection comes up a period after the last check. A
  // battery indication behind it, answered once handled, tells when the module has handled both.
  void AutoCheck() {
    Write(kLastCheck, "1");
    ASSERT_NO_FATAL_FAILURE(Publish("4 0 2"));
    battery_ = !battery_;
    ASSERT_NO_FATAL_FAILURE(Publish(battery_ ? "15 0 0 1 0 0 30" : "15 0 0 1 0 0 29"));
    std::string want = battery_ ? R"({"batt_is_enough":1})" : R"({"batt_is_enough":0})";
    ASSERT_TRUE(Within(kWait, [&] { return Json("getFOTABatteryState") == want; }));
  }

  // Does the act; false (with the failure reported) when the module did not end in `to`.
  bool Step(State from, Act act, State to) {
    SCOPED_TRACE(Describe(from, act, to));
    std::cout << "walk: " << Describe(from, act, to) << std::endl;
    step_from_ = Slurp("/velmond.out").size();
    size_t reboots = Reboots();
    int failures = Failures();
    bool answered = true;
    switch (act) {
      case kCheck:
        answered = Request("SetCheckNewVersion", "setFOTAStartCheckVersion");
        break;
      case kDownload:
        answered = Request("SetFOTAStartDownload", "setFOTAStartDownload");
        break;
      case kCancel: {
        size_t ended = Count("kzr_start_download faild!");
        // Only a download asked or running is cancelled; a cancel of nothing answers an error.
        answered = Request("SetDeviceUpdateStop", "setFOTACancelDownload") ==
                   (from == kDownloading || from == kDownloadCheck);
        // The worker ends the held download before the server lets its chunks go.
        if (from == kDownloading &&
            !Within(kWait, [&] { return Count("kzr_start_download faild!") > ended; })) {
          ADD_FAILURE() << "the cancelled download did not end\n" << FotaLines();
          return false;
        }
        break;
      }
      case kInstall:
        answered = Request("SetDeviceStartUpdate", "setFOTAStartUpdate") == (from == kDownloaded);
        if (Reboots() != reboots + (from == kDownloaded ? 1 : 0)) {
          ADD_FAILURE() << "reboots into recovery: " << Reboots() - reboots;
          return false;
        }
        break;
      case kAutoCheck:
        AutoCheck();
        if (Failures() != failures) return false;
        break;
      case kHeldCheck: {
        Scenario(R"({"/check.php":"hold"})");
        size_t asked = Requests("GET /check.php");
        answered = Request("SetCheckNewVersion", "setFOTAStartCheckVersion");
        if (!Within(kWait, [&] { return Requests("GET /check.php") > asked; })) {
          ADD_FAILURE() << "the check did not start\n" << FotaLines();
          return false;
        }
        break;
      }
      case kHeldDownloadCheck: {
        Scenario(R"({"/check.php":"hold"})");
        size_t asked = Requests("GET /check.php");
        answered = Request("SetFOTAStartDownload", "setFOTAStartDownload");
        if (!Within(kWait, [&] { return Requests("GET /check.php") > asked; })) {
          ADD_FAILURE() << "the download's check did not start\n" << FotaLines();
          return false;
        }
        break;
      }
      case kHeldDownload: {
        Scenario(R"({"/files/update.zip":"hold"})");
        size_t asked = Requests("GET /files/");
        answered = Request("SetFOTAStartDownload", "setFOTAStartDownload");
        if (!Within(kWait, [&] { return Requests("GET /files/") > asked; })) {
          ADD_FAILURE() << "the download did not start\n" << FotaLines();
          return false;
        }
        break;
      }
      case kBadDownload: {
        Scenario(R"({"/check.php":"wrong_checksum"})");
        size_t failed = Count("kzr_get_file_content faild!");
        answered = Request("SetFOTAStartDownload", "setFOTAStartDownload");
        bool ended = Within(kWait, [&] { return Count("kzr_get_file_content faild!") > failed; });
        Scenario("{}");
        if (!ended) {
          ADD_FAILURE() << "the download did not fail its check\n" << FotaLines();
          return false;
        }
        break;
      }
      case kRelease:
        Scenario("{}");
        break;
      case kRefusedInstall: {
        Write("/var/cmdfail", "127 reboot-recovery*\n");
        answered = !Request("SetDeviceStartUpdate", "setFOTAStartUpdate");
        Write("/var/cmdfail", "");
        // Nothing of the refused install is left for the next start to act on.
        if (Exists("/cache/backup_conf/update_flag") ||
            Exists("/cache/backup_conf/update_backup.bin")) {
          ADD_FAILURE() << "the refused install left its flag or backup";
          return false;
        }
        break;
      }
      case kFreshStart:
        FreshStart();
        if (Failures() != failures) return false;
        break;
    }
    // A held answer is let go once the act is made, unless the walk stays in the held state.
    if (to != kChecking && to != kDownloadCheck && to != kDownloading) Scenario("{}");
    if (!answered) {
      ADD_FAILURE() << "the act was answered otherwise than expected";
      return false;
    }
    return Holds(to);
  }

  // The module shows `s`, and the work is what it shows.
  bool Holds(State s) {
    if (!Within(kWait, [&] { return Shows(s); })) {
      ADD_FAILURE() << "shows " << ShownNow() << " instead of " << kStateNames[s] << "\n"
                    << FotaLines();
      return false;
    }
    // A check or download running is polled by the worker.
    if (s == kChecking || s == kDownloadCheck || s == kDownloading) {
      const char* poll = s == kDownloading ? "[FOTA]:res = " : "request fileset information";
      size_t polls = Count(poll);
      if (!Within(kWait, [&] { return Count(poll) > polls + 2; })) {
        ADD_FAILURE() << "nothing polls the " << kStateNames[s] << "\n" << FotaLines();
        return false;
      }
    }
    // The continue flag marks a download running; with the setting on it is written within a
    // second of the download's start.
    bool flag_wanted = s == kDownloading && GetParam() == 1;
    if (!Within(kWait, [&] { return Exists(kContinueFlag) == flag_wanted; })) {
      ADD_FAILURE() << "the continue flag is " << (flag_wanted ? "missing" : "left over");
      return false;
    }
    if (s == kDownloaded) {
      if (Sha256(Slurp("/cache/update.zip")) != Sha256(package_) ||
          Slurp(kRemembered) != Record()) {
        ADD_FAILURE() << "the package is not complete and remembered";
        return false;
      }
    } else if (Exists("/cache/update.zip")) {
      ADD_FAILURE() << "a package is left in " << kStateNames[s];
      return false;
    }
    // A complete, checked package installs, and nothing else does; the module stays where it is.
    size_t reboots = Reboots();
    bool installed = Request("SetDeviceStartUpdate", "setFOTAStartUpdate");
    if (installed != (s == kDownloaded) || Reboots() != reboots + (installed ? 1 : 0)) {
      ADD_FAILURE() << "the installation " << (installed ? "ran" : "was refused") << " in "
                    << kStateNames[s] << "\n"
                    << FotaLines();
      return false;
    }
    if (!Within(kWait, [&] { return Shows(s); })) {
      ADD_FAILURE() << "after the installation shows " << ShownNow();
      return false;
    }
    return true;
  }

  // The shortest way from one state to another over the table's rows and fresh starts.
  std::vector<const Row*> Way(State from, State to) {
    static const Row kFresh[kStateCount] = {
        {kIdle, kFreshStart, kIdle},          {kChecking, kFreshStart, kIdle},
        {kDownloadCheck, kFreshStart, kIdle}, {kKnown, kFreshStart, kIdle},
        {kDownloading, kFreshStart, kIdle},   {kDownloaded, kFreshStart, kIdle},
        {kFailed, kFreshStart, kIdle},        {kCancelled, kFreshStart, kIdle},
    };
    std::map<State, const Row*> came_by;
    std::deque<State> queue = {from};
    came_by[from] = nullptr;
    while (!queue.empty() && !came_by.count(to)) {
      State at = queue.front();
      queue.pop_front();
      auto visit = [&](const Row& r) {
        if (r.from == at && !came_by.count(r.to)) {
          came_by[r.to] = &r;
          queue.push_back(r.to);
        }
      };
      for (const Row& r : kRows) visit(r);
      visit(kFresh[at]);
    }
    std::vector<const Row*> way;
    for (State s = to; came_by[s]; s = came_by[s]->from) way.insert(way.begin(), came_by[s]);
    return way;
  }

  bool battery_ = false;
  size_t step_from_ = 0;  // the daemon's output before the step, in bytes
};

TEST_P(FotaWalk, EveryActFromEveryState) {
  std::set<const Row*> walked;  // rows walked, on the way to another or as themselves
  bool known = false;           // where the module is
  State at = kIdle;
  for (const Row& row : kRows) {
    if (walked.count(&row)) continue;
    if (!known) {
      int failures = Failures();
      FreshStart();
      ASSERT_EQ(Failures(), failures) << "the daemon does not start";
      known = true;
      at = kIdle;
    }
    std::vector<const Row*> way = Way(at, row.from);
    way.push_back(&row);
    for (const Row* r : way) {
      walked.insert(r);
      if (!Step(r->from, r->act, r->to)) {
        known = false;  // the next row starts afresh
        break;
      }
      at = r->to;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ContinueAfterRestart, FotaWalk, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param == 1 ? std::string("On") : std::string("Off");
                         });

}  // namespace

int main(int argc, char** argv) {
  kzr_test_netns_error = kzr_test_enter_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
