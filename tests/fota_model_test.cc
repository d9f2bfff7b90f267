// The update module against a model of it: sequences of every event of the module's table (web
// requests, the automatic check with the call up and down, the library's reports as the stand-in
// master holds, lets go of or cuts its answers, a package or record lost or damaged, the record's
// partition full, a refused install, a kill -9 and restart) on the real daemon and library. After
// each step the status and check state shown, the package, its record, the install's files and the
// library's session agree with the model. A directed part first visits every cell of the table a
// running module can meet, then random steps follow; KZR_FOTA_MODEL_SEED repeats a run and
// KZR_FOTA_MODEL_STEPS sets the number of random steps.
#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "fota_update_fixture.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_test_dirs.h"
#include "kzr_test_seed.h"

namespace {

constexpr int kWait = 30;  // seconds a step may take on a loaded machine
constexpr int kRandomSteps = 15;
constexpr const char* kRecordFolder = "/kzr-resource/resource/kzrcfg";
constexpr const char* kLastCheck = "/kzr-resource/resource/auto_fota/auto_fota_last_time";
constexpr const char* kUpdateFlag = "/cache/backup_conf/update_flag";
constexpr const char* kBackup = "/cache/backup_conf/update_backup.bin";
constexpr const char* kSession = "/cache/downloaded/session_backup.txt";

// The model's own view of each status: its name and the download Status the web shows.
const char* const kStatusNames[] = {"idle",     "checking",  "version known",
                                    "download", "cancelled", "downloaded"};
constexpr int kShownStatus[] = {0, 0, 0, 1, 0, 2};
static_assert(std::size(kShownStatus) == E_FOTA_STATUS_COUNT);
const char* const kEventNames[] = {"get info",  "settings", "check",      "download",
                                   "cancel",    "install",  "auto check", "call up",
                                   "call down", "found",    "not found",  "progress",
                                   "complete",  "stopped",  "restart",    "lost"};
static_assert(std::size(kEventNames) == E_FOTA_EV_COUNT);

// The library reports only while the worker checks or downloads: these cells no running module
// meets. A completion is never seen after a cancel the download has not yet noticed, progress only
// while a download runs, and a stop only once the download ran.
bool Unreachable(int event, int status) {
  bool working = status == E_FOTA_STATUS_CHECK || status == E_FOTA_STATUS_DOWNLOAD ||
                 status == E_FOTA_STATUS_CANCEL;
  switch (event) {
    case E_FOTA_EV_FOUND:
    case E_FOTA_EV_NOT_FOUND:
      return !working;
    case E_FOTA_EV_PROGRESS:
    case E_FOTA_EV_COMPLETE:
      return status != E_FOTA_STATUS_DOWNLOAD;
    case E_FOTA_EV_STOPPED:
      return status != E_FOTA_STATUS_DOWNLOAD && status != E_FOTA_STATUS_CANCEL;
    default:
      return false;
  }
}

// What the check state shows: 0 while a check runs or none ran since the start, 1 a version
// found, anything else a check that failed.
enum Check { kCheckNone, kCheckFound, kCheckFailed };
enum Held { kHeldNone, kHeldCheck, kHeldFiles };
enum Rec { kRecAbsent, kRecGood, kRecDamaged };

struct Model {
  int st = E_FOTA_STATUS_IDLE;
  Check cs = kCheckNone;
  Held held = kHeldNone;
  bool pkg = false;      // the whole package at /cache/update.zip
  Rec rec = kRecAbsent;  // its record
  bool lost = false;     // a downloaded package was lost since its download
  bool lib_up = false;   // the library kept ready: a download goes on without a new check
  bool full = false;     // the record's partition full
  bool wrapped = false;  // the daemon runs with the record's folder on a partition of its own
  auto operator<=>(const Model&) const = default;
  bool ready() const { return pkg && rec == kRecGood; }
};

enum Kind {
  kCheckAsked,
  kCheckRefused,  // the master answers the check with an error
  kHoldCheck,
  kDownload,
  kDownloadRefused,
  kHoldDownloadCheck,
  kHoldDownload,
  kBadDownload,  // the package fails its check
  kRelease,
  kCut,  // the master dies with a check held and comes back
  kCancel,
  kInstall,
  kRefusedInstall,
  kLosePackage,
  kDamageRecord,
  kAutoCheck,
  kCallDown,
  kSettings,
  kKill,
  kFill,  // a restart with the record's partition full
  kRoom,
  kKindCount
};
const char* const kKindNames[] = {"check",
                                  "check refused",
                                  "held check",
                                  "download",
                                  "download refused",
                                  "held download's check",
                                  "held download",
                                  "bad download",
                                  "release",
                                  "cut",
                                  "cancel",
                                  "install",
                                  "refused install",
                                  "lose package",
                                  "damage record",
                                  "auto check",
                                  "call down",
                                  "settings",
                                  "kill -9",
                                  "fill partition",
                                  "room again"};
static_assert(std::size(kKindNames) == kKindCount);

// Goals besides the cells: the faults each met at least once.
enum Goal { kGoalFullWrite, kGoalRefusedReady, kGoalLostRefetch, kGoalCount };
const char* const kGoalNames[] = {"a record write on a full partition",
                                  "an install refused with the package ready",
                                  "a lost package fetched afresh"};

using Cell = std::pair<int, int>;  // event, status

struct Outcome {
  bool allowed = true;
  Model next;
  bool answer_ok = true;  // the web request answered success
  std::vector<Cell> cells;
  std::vector<Goal> goals;
};

// The model: what the step does from m. Written from the module's behaviour, not from its table.
Outcome Predict(const Model& m, Kind k) {
  Outcome o;
  o.next = m;
  Model& n = o.next;
  auto visit = [&](int event, int next_status) {
    o.cells.push_back({event, n.st});
    n.st = next_status;
  };
  bool ready = m.ready();
  // A request first finds a lost package not downloaded.
  auto lost = [&] {
    if (n.st == E_FOTA_STATUS_DOWNLOADED && !n.ready())
      visit(E_FOTA_EV_LOST, E_FOTA_STATUS_NEW_VERSION);
  };
  // The download pass once its check found the version.
  auto download = [&] {
    if (n.ready()) {
      // Found downloaded: the library stays ready from the download's check.
      n.lib_up = true;
      visit(E_FOTA_EV_COMPLETE, E_FOTA_STATUS_DOWNLOADED);
      return;
    }
    if (n.lost) o.goals.push_back(kGoalLostRefetch);
    n.lost = false;
    visit(E_FOTA_EV_PROGRESS, E_FOTA_STATUS_DOWNLOAD);
    n.pkg = true;
    n.lib_up = false;
    if (n.full) {
      o.goals.push_back(kGoalFullWrite);
      n.rec = kRecAbsent;
      visit(E_FOTA_EV_STOPPED, E_FOTA_STATUS_NEW_VERSION);
    } else {
      n.rec = kRecGood;
      visit(E_FOTA_EV_COMPLETE, E_FOTA_STATUS_DOWNLOADED);
    }
  };
  auto found = [&] {
    n.cs = kCheckFound;
    if (n.st == E_FOTA_STATUS_CHECK) {
      visit(E_FOTA_EV_FOUND, E_FOTA_STATUS_NEW_VERSION);
      n.lib_up = false;  // a download waits for its request: the library is shut down
    } else if (n.st == E_FOTA_STATUS_CANCEL) {
      visit(E_FOTA_EV_FOUND, E_FOTA_STATUS_NEW_VERSION);
      n.lib_up = true;
    } else {
      visit(E_FOTA_EV_FOUND, E_FOTA_STATUS_DOWNLOAD);
      download();
    }
  };
  // A download asked with nothing held: from idle, or with the library down, it checks first.
  auto download_asked = [&](bool refused) {
    lost();
    int from = n.st;
    if (from == E_FOTA_STATUS_DOWNLOAD) {
      visit(E_FOTA_EV_DOWNLOAD, from);
      return;
    }
    visit(E_FOTA_EV_DOWNLOAD, E_FOTA_STATUS_DOWNLOAD);
    if (from == E_FOTA_STATUS_CHECK || from == E_FOTA_STATUS_CANCEL) return;  // the held check
    if (refused) {
      n.cs = kCheckFailed;
      visit(E_FOTA_EV_NOT_FOUND, E_FOTA_STATUS_IDLE);
      return;
    }
    if (!n.lib_up) n.cs = kCheckFound;
    visit(E_FOTA_EV_FOUND, E_FOTA_STATUS_DOWNLOAD);
    download();
  };
  switch (k) {
    case kCheckAsked:
    case kAutoCheck: {
      bool autom = k == kAutoCheck;
      if (autom) visit(E_FOTA_EV_CALL_UP, n.st);
      if (!autom) lost();
      if (n.st == E_FOTA_STATUS_IDLE) {
        visit(autom ? E_FOTA_EV_AUTO_CHECK : E_FOTA_EV_CHECK, E_FOTA_STATUS_CHECK);
        n.cs = kCheckNone;
        found();
      } else {
        visit(autom ? E_FOTA_EV_AUTO_CHECK : E_FOTA_EV_CHECK, n.st);
      }
      if (autom) visit(E_FOTA_EV_CALL_DOWN, n.st);
      break;
    }
    case kCheckRefused:
      if (m.st != E_FOTA_STATUS_IDLE) o.allowed = false;
      visit(E_FOTA_EV_CHECK, E_FOTA_STATUS_CHECK);
      n.cs = kCheckFailed;
      visit(E_FOTA_EV_NOT_FOUND, E_FOTA_STATUS_IDLE);
      break;
    case kHoldCheck:
      if (m.st != E_FOTA_STATUS_IDLE) o.allowed = false;
      visit(E_FOTA_EV_CHECK, E_FOTA_STATUS_CHECK);
      n.cs = kCheckNone;
      n.held = kHeldCheck;
      break;
    case kDownload:
      if (m.held == kHeldFiles) o.allowed = false;
      download_asked(false);
      break;
    case kDownloadRefused:
      if (m.st != E_FOTA_STATUS_IDLE) o.allowed = false;
      download_asked(true);
      break;
    case kHoldDownloadCheck:
      if (m.st != E_FOTA_STATUS_IDLE) o.allowed = false;
      visit(E_FOTA_EV_DOWNLOAD, E_FOTA_STATUS_DOWNLOAD);
      n.held = kHeldCheck;
      break;
    case kHoldDownload:
    case kBadDownload:
      // From a known version with no package ready and (bad download) a check still to make.
      if (m.st != E_FOTA_STATUS_NEW_VERSION || ready || m.full || (k == kBadDownload && m.lib_up))
        o.allowed = false;
      visit(E_FOTA_EV_DOWNLOAD, E_FOTA_STATUS_DOWNLOAD);
      if (!m.lib_up) n.cs = kCheckFound;
      visit(E_FOTA_EV_FOUND, E_FOTA_STATUS_DOWNLOAD);
      visit(E_FOTA_EV_PROGRESS, E_FOTA_STATUS_DOWNLOAD);
      n.pkg = false;
      n.rec = kRecAbsent;
      if (k == kHoldDownload) {
        n.held = kHeldFiles;
      } else {
        visit(E_FOTA_EV_STOPPED, E_FOTA_STATUS_NEW_VERSION);
        n.lib_up = false;
      }
      break;
    case kRelease:
      if (m.held == kHeldNone) o.allowed = false;
      n.held = kHeldNone;
      if (m.held == kHeldCheck) {
        found();
      } else {
        download();
      }
      break;
    case kCut:
      if (m.held != kHeldCheck) o.allowed = false;
      n.held = kHeldNone;
      n.cs = kCheckFailed;
      n.lib_up = false;
      visit(E_FOTA_EV_NOT_FOUND, E_FOTA_STATUS_IDLE);
      break;
    case kCancel:
      lost();
      if (n.st != E_FOTA_STATUS_DOWNLOAD) {
        o.answer_ok = false;
        visit(E_FOTA_EV_CANCEL, n.st);
      } else if (n.held == kHeldCheck) {
        visit(E_FOTA_EV_CANCEL, E_FOTA_STATUS_CANCEL);
      } else {
        visit(E_FOTA_EV_CANCEL, E_FOTA_STATUS_CANCEL);
        n.held = kHeldNone;
        n.lib_up = true;  // paused, its session kept
        visit(E_FOTA_EV_STOPPED, E_FOTA_STATUS_NEW_VERSION);
      }
      break;
    case kInstall:
    case kRefusedInstall:
      lost();
      o.answer_ok = k == kInstall && n.st != E_FOTA_STATUS_DOWNLOAD && n.ready();
      if (k == kRefusedInstall && n.st != E_FOTA_STATUS_DOWNLOAD && n.ready())
        o.goals.push_back(kGoalRefusedReady);
      visit(E_FOTA_EV_INSTALL, n.st);
      break;
    case kLosePackage:
    case kDamageRecord:
      // Then an install asked: it finds the package not downloaded.
      n.lost = n.lost || n.ready();
      if (k == kLosePackage)
        n.pkg = false;
      else if (n.rec != kRecAbsent)
        n.rec = kRecDamaged;
      visit(E_FOTA_EV_LOST, n.st == E_FOTA_STATUS_DOWNLOADED ? E_FOTA_STATUS_NEW_VERSION : n.st);
      o.answer_ok = false;
      visit(E_FOTA_EV_INSTALL, n.st);
      break;
    case kCallDown:
      visit(E_FOTA_EV_CALL_DOWN, n.st);
      break;
    case kSettings:
      visit(E_FOTA_EV_SETTINGS, n.st);
      break;
    case kKill:
    case kFill:
      // Filled with no record there: a record the download removes would make room for its own.
      if (k == kFill && (m.wrapped || m.rec != kRecAbsent)) o.allowed = false;
      visit(E_FOTA_EV_RESTART, E_FOTA_STATUS_IDLE);
      n.held = kHeldNone;
      n.cs = kCheckNone;
      n.lib_up = false;
      n.full = n.wrapped = k == kFill;
      break;
    case kRoom:
      if (!m.full) o.allowed = false;
      n.full = false;
      break;
    case kKindCount:
      break;
  }
  return o;
}

class FotaModel : public FotaUpdate {
 protected:
  void SetUp() override {
    FotaUpdate::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(ServeScenario(0));
    full_ok_ = kzr_test_full_disk_missing().empty();
    ASSERT_NO_FATAL_FAILURE(Begin(false));
  }

  // A device path as the daemon sees it: through its own mount namespace when it has one.
  std::string View(const std::string& device_path) const {
    return "/proc/" + std::to_string(pid_) + "/root" + root_ + device_path;
  }
  std::string ViewRead(const std::string& device_path) const {
    return std::filesystem::exists(View(device_path)) ? ReadWholeFile(View(device_path)) : "";
  }
  bool ViewHas(const std::string& device_path) const {
    return std::filesystem::exists(View(device_path));
  }

  // Starts the daemon (with the record's folder on a full partition of its own), clock synced.
  void Begin(bool full) {
    binary_ = kzr_test_binary_dir() + "/bin/velmond_fota";
    std::error_code ec;
    std::filesystem::remove(Path("/run/velmond_ind"), ec);
    if (full) {
      ASSERT_NO_FATAL_FAILURE(StartOnFullDisk({"KZR_TIME_SCALE=20"}, kRecordFolder));
      ASSERT_NO_FATAL_FAILURE(WaitForSocket());
    } else {
      ASSERT_NO_FATAL_FAILURE(StartFota({"KZR_TIME_SCALE=20"}));
    }
    ASSERT_NO_FATAL_FAILURE(Publish("18 0"));
  }
  // A kill -9; what the daemon's own partition held is what the device keeps.
  void Kill(bool wrapped) {
    const std::string record = std::string(kRecordFolder) + "/FotaHaveDownloadRemember";
    std::optional<std::string> kept;
    if (wrapped && ViewHas(record)) kept = ViewRead(record);
    Stop();
    if (!wrapped) return;
    std::error_code ec;
    std::filesystem::remove(Path(record), ec);
    if (kept) Write(record, *kept);
  }

  // The module has handled every indication published so far.
  void Settle() {
    battery_ = !battery_;
    ASSERT_NO_FATAL_FAILURE(Publish(battery_ ? "15 0 0 1 0 0 30" : "15 0 0 1 0 0 29"));
    std::string want = battery_ ? R"({"batt_is_enough":1})" : R"({"batt_is_enough":0})";
    ASSERT_TRUE(Within(kWait, [&] { return Json("getFOTABatteryState") == want; }));
  }

  bool Ok(const std::string& answer) { return answer == "{}"; }
  bool CheckFailed() {
    std::string state = kzr_test_get(Json("GetDeviceNewVersion"), "State");
    return state != "0" && state != "1" && !state.empty();
  }
  // The worker has ended its last pass and waits for the next request.
  bool Settled() {
    std::string log = Slurp("/velmond.out");
    size_t waits = log.rfind("[FOTA]:Wait FOTA new CMD is com");
    if (waits == std::string::npos) return false;
    for (const char* pass : {"[FOTA]:Start checking", "[FOTA]:Start downloading"}) {
      size_t at = log.rfind(pass);
      if (at != std::string::npos && at > waits) return false;
    }
    return true;
  }
  // The module's last lines in the daemon's output, shown when a step fails.
  std::string FotaTail() {
    std::istringstream in(Slurp("/velmond.out"));
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.find("FOTA") == std::string::npos && line.find("fwx") == std::string::npos &&
          line.find("fota") == std::string::npos && line.find("download") == std::string::npos)
        continue;
      lines.push_back(line);
      if (lines.size() > 60) lines.pop_front();
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  size_t Count(const std::string& text) {
    std::string log = Slurp("/velmond.out");
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
  }

  // Does the step; its answer, or nullopt (with the failure reported) when it could not be made.
  std::optional<bool> Do(const Model& m, Kind k) {
    const std::string record = std::string(kRecordFolder) + "/FotaHaveDownloadRemember";
    bool answer = true;
    switch (k) {
      case kCheckAsked:
        return Ok(Json("SetCheckNewVersion"));
      case kCheckRefused:
      case kDownloadRefused: {
        // Refused until the check has failed: the library asks again within its tries.
        Scenario(R"({"/check.php":"404"})");
        answer = Ok(Json(k == kCheckRefused ? "SetCheckNewVersion" : "SetFOTAStartDownload"));
        if (!Within(kWait, [&] { return CheckFailed() && Settled(); })) {
          ADD_FAILURE() << "the refused check did not fail";
          return std::nullopt;
        }
        return answer;
      }
      case kHoldCheck:
      case kHoldDownloadCheck: {
        Scenario(R"({"/check.php":"hold"})");
        size_t asked = Requests("GET /check.php");
        answer = Ok(Json(k == kHoldCheck ? "SetCheckNewVersion" : "SetFOTAStartDownload"));
        if (!Within(kWait, [&] { return Requests("GET /check.php") > asked; })) {
          ADD_FAILURE() << "the check did not start";
          return std::nullopt;
        }
        return answer;
      }
      case kDownload:
        return Ok(Json("SetFOTAStartDownload"));
      case kHoldDownload: {
        Scenario(R"({"/files/update.zip":"hold"})");
        size_t asked = Requests("GET /files/");
        answer = Ok(Json("SetFOTAStartDownload"));
        if (!Within(kWait, [&] { return Requests("GET /files/") > asked; })) {
          ADD_FAILURE() << "the download did not start";
          return std::nullopt;
        }
        return answer;
      }
      case kBadDownload: {
        Scenario(R"({"/check.php":"wrong_checksum"})");
        size_t failed = Count("kzr_get_file_content faild!");
        answer = Ok(Json("SetFOTAStartDownload"));
        if (!Within(kWait, [&] { return Count("kzr_get_file_content faild!") > failed; })) {
          ADD_FAILURE() << "the download did not fail its check";
          return std::nullopt;
        }
        return answer;
      }
      case kRelease:
        Scenario("{}");
        return true;
      case kCut:
        // The master dies with the check held and comes back refusing it, until it has failed.
        server_.reset();
        Scenario(R"({"/check.php":"404"})");
        Serve({"--scenario", scenario_});
        if (HasFatalFailure() || !Within(kWait, [&] { return CheckFailed() && Settled(); })) {
          ADD_FAILURE() << "the cut check did not fail";
          return std::nullopt;
        }
        return true;
      case kCancel: {
        size_t ended = Count("kzr_start_download faild!");
        answer = Ok(Json("SetDeviceUpdateStop"));
        if (m.held == kHeldFiles &&
            !Within(kWait, [&] { return Count("kzr_start_download faild!") > ended; })) {
          ADD_FAILURE() << "the cancelled download did not end";
          return std::nullopt;
        }
        return answer;
      }
      case kInstall: {
        answer = Ok(Json("SetDeviceStartUpdate"));
        // The recovery takes what the install left for it.
        bool left = ViewHas(kUpdateFlag) && ViewHas(kBackup);
        if (answer != left) {
          ADD_FAILURE() << "an install answered " << answer << " with its files left: " << left;
          return std::nullopt;
        }
        std::error_code ec;
        std::filesystem::remove(Path(kUpdateFlag), ec);
        std::filesystem::remove(Path(kBackup), ec);
        return answer;
      }
      case kRefusedInstall:
        Write("/var/cmdfail", "127 reboot-recovery*\n");
        answer = Ok(Json("SetDeviceStartUpdate"));
        Write("/var/cmdfail", "");
        return answer;
      case kLosePackage: {
        // Removed, cut or flipped.
        const std::string path = View(KZR_FOTA_UPDATE_PACKAGE);
        std::uniform_int_distribution<int> way(0, 2);
        int w = way(rng_);
        std::error_code ec;
        if (!std::filesystem::exists(path) || std::filesystem::file_size(path) == 0 || w == 0) {
          std::filesystem::remove(path, ec);
        } else if (w == 1) {
          std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2, ec);
        } else {
          // Unlike the offered package's byte, however often it is flipped.
          std::string bytes = ReadWholeFile(path);
          size_t at = bytes.size() / 2;
          bytes[at] = static_cast<char>((at < package_.size() ? package_[at] : bytes[at]) ^ 1);
          WriteWholeFile(path, bytes);
        }
        return Ok(Json("SetDeviceStartUpdate"));
      }
      case kDamageRecord:
        // Emptied, as a write on a full partition would leave it.
        if (ViewHas(record)) WriteWholeFile(View(record), "");
        return Ok(Json("SetDeviceStartUpdate"));
      case kAutoCheck:
        Write(kLastCheck, "1");
        if (HasFatalFailure()) return std::nullopt;
        Publish("4 0 2");
        Publish("4 0 0");
        Settle();
        if (HasFatalFailure()) return std::nullopt;
        return true;
      case kCallDown:
        Publish("4 0 0");
        Settle();
        if (HasFatalFailure()) return std::nullopt;
        return true;
      case kSettings: {
        std::uniform_int_distribution<int> cycle(0, 3);
        return Ok(Json("setUpdateSettings",
                       R"({"auto_check_cycle":)" + std::to_string(cycle(rng_)) + "}"));
      }
      case kKill:
      case kFill:
        Scenario("{}");
        Kill(m.wrapped);
        Begin(k == kFill);
        if (HasFatalFailure()) return std::nullopt;
        battery_ = false;
        return true;
      case kRoom: {
        std::error_code ec;
        std::filesystem::remove(View(std::string(kRecordFolder) + "/fill"), ec);
        return true;
      }
      case kKindCount:
        break;
    }
    return std::nullopt;
  }

  std::string Shown() { return Json("GetDeviceNewVersion") + " " + Json("GetDeviceUpgradeState"); }
  bool Shows(const Model& m) {
    std::string state = kzr_test_get(Json("GetDeviceNewVersion"), "State");
    bool cs = m.cs == kCheckNone    ? state == "0"
              : m.cs == kCheckFound ? state == "1"
                                    : state != "0" && state != "1" && !state.empty();
    return cs && kzr_test_get(Json("GetDeviceUpgradeState"), "Status") ==
                     std::to_string(kShownStatus[m.st]);
  }

  // The daemon agrees with the model; the failure is reported when not.
  bool Agrees(const Model& m) {
    if (!Within(kWait, [&] { return Shows(m) && (m.held != kHeldNone || Settled()); })) {
      ADD_FAILURE() << "shows " << Shown() << " where the model is " << kStatusNames[m.st];
      return false;
    }
    const std::string record = std::string(kRecordFolder) + "/FotaHaveDownloadRemember";
    std::string why;
    bool pkg = ViewHas(KZR_FOTA_UPDATE_PACKAGE) &&
               Sha256(ViewRead(KZR_FOTA_UPDATE_PACKAGE)) == Sha256(package_);
    if (m.pkg != pkg) why += m.pkg ? " the whole package is missing;" : " a package is whole;";
    // A record is whole or absent: never one left empty by a write that failed.
    if (m.rec == kRecAbsent && ViewHas(record))
      why += " a record \"" + ViewRead(record) + "\" is there;";
    if (m.rec == kRecGood && ViewRead(record) != Record())
      why += " the record is not the package's;";
    if (m.rec == kRecDamaged && (!ViewHas(record) || ViewRead(record) == Record()))
      why += " the damaged record is gone or whole;";
    if (ViewHas(kUpdateFlag) || ViewHas(kBackup)) why += " an install left its flag or backup;";
    // The finished download's session is gone with it.
    if (m.st == E_FOTA_STATUS_DOWNLOADED && ViewHas(kSession)) why += " a session is left;";
    if (!why.empty()) {
      ADD_FAILURE() << "in " << kStatusNames[m.st] << ":" << why;
      return false;
    }
    return true;
  }

  // Makes step k and checks the daemon against the model.
  bool Step(Model& m, Kind k) {
    Outcome o = Predict(m, k);
    std::string cells;
    for (const Cell& c : o.cells)
      cells += std::string(" ") + kEventNames[c.first] + "@" + kStatusNames[c.second];
    std::cout << "model: " << kKindNames[k] << " from " << kStatusNames[m.st] << ":" << cells
              << " ("
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - began_)
                     .count()
              << " ms)" << std::endl;
    SCOPED_TRACE(std::string(kKindNames[k]) + " from " + kStatusNames[m.st]);
    std::optional<bool> answer = Do(m, k);
    if (!answer) {
      std::cout << FotaTail();
      return false;
    }
    // A held answer is let go once the step is made, unless the model stays held.
    if (o.next.held == kHeldNone) Scenario("{}");
    if (*answer != o.answer_ok) {
      ADD_FAILURE() << "answered " << (*answer ? "success" : "an error");
      return false;
    }
    if (!Agrees(o.next)) {
      std::cout << FotaTail();
      return false;
    }
    m = o.next;
    for (const Cell& c : o.cells) visited_.insert(c);
    visited_.insert({E_FOTA_EV_GET_INFO, m.st});  // Agrees read the state
    for (Goal g : o.goals) goals_.insert(g);
    return true;
  }

  bool Allowed(const Model& m, Kind k) {
    if ((k == kFill || k == kRoom) && !full_ok_) return false;
    return Predict(m, k).allowed;
  }

  // Whether the step from m meets a cell or goal not met yet.
  bool Fresh(const Model& m, Kind k) {
    if (!Allowed(m, k)) return false;
    Outcome o = Predict(m, k);
    for (const Cell& c : o.cells)
      if (!visited_.count(c)) return true;
    for (Goal g : o.goals)
      if (!goals_.count(g)) return true;
    return !visited_.count({E_FOTA_EV_GET_INFO, o.next.st});
  }

  // The shortest way from m to a step that meets something new; empty when there is none.
  std::vector<Kind> WayToFresh(const Model& m) {
    std::map<Model, std::pair<Model, Kind>> came;
    std::deque<Model> queue = {m};
    std::set<Model> seen = {m};
    while (!queue.empty()) {
      Model at = queue.front();
      queue.pop_front();
      for (int k = 0; k < kKindCount; k++) {
        if (!Allowed(at, static_cast<Kind>(k))) continue;
        if (Fresh(at, static_cast<Kind>(k))) {
          std::vector<Kind> way = {static_cast<Kind>(k)};
          for (Model s = at; s != m;) {
            auto& [prev, kind] = came.at(s);
            way.insert(way.begin(), kind);
            s = prev;
          }
          return way;
        }
        Model next = Predict(at, static_cast<Kind>(k)).next;
        if (seen.insert(next).second) {
          came.emplace(next, std::make_pair(at, static_cast<Kind>(k)));
          queue.push_back(next);
        }
      }
    }
    return {};
  }

  bool battery_ = false;
  bool full_ok_ = false;
  std::mt19937 rng_;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  std::set<Cell> visited_;
  std::set<Goal> goals_;
};

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : fallback;
}

TEST_F(FotaModel, EveryCellThenRandomSteps) {
  const uint32_t seed = kzr_test_seed("KZR_FOTA_MODEL_SEED");
  SCOPED_TRACE("KZR_FOTA_MODEL_SEED=" + std::to_string(seed));
  rng_.seed(seed);
  Model m;
  visited_.insert({E_FOTA_EV_GET_INFO, m.st});
  ASSERT_TRUE(Agrees(m));
  // Directed: each time the nearest step that meets a cell or goal not met yet.
  for (std::vector<Kind> way = WayToFresh(m); !way.empty(); way = WayToFresh(m))
    for (Kind k : way) ASSERT_TRUE(Step(m, k));
  for (int e = 0; e < E_FOTA_EV_COUNT; e++)
    for (int s = 0; s < E_FOTA_STATUS_COUNT; s++)
      EXPECT_TRUE(visited_.count({e, s}) || Unreachable(e, s))
          << "cell never met: " << kEventNames[e] << " in " << kStatusNames[s];
  for (int g = 0; g < kGoalCount; g++)
    EXPECT_TRUE(goals_.count(static_cast<Goal>(g)) || !full_ok_) << kGoalNames[g];
  // Random: any step the model allows.
  int steps = EnvInt("KZR_FOTA_MODEL_STEPS", kRandomSteps);
  std::uniform_int_distribution<int> pick(0, kKindCount - 1);
  for (int i = 0; i < steps; i++) {
    Kind k;
    do k = static_cast<Kind>(pick(rng_));
    while (!Allowed(m, k));
    ASSERT_TRUE(Step(m, k));
  }
}

}  // namespace

int main(int argc, char** argv) {
  kzr_test_netns_error = kzr_test_enter_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
