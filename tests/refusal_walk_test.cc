// Refused requests under I/O faults: a request the device or the card refuses is sent again and
// again with its k-th file call on the files it may write failing (k = 1, 2, … until one runs with
// none failed, the preloaded injector of tests/iofault/), each try from the same root; the daemon
// is then killed (-9) and started again. What a refusal left must never be acted on as a wish: no
// call comes up that the last accepted wish does not want, neither when the network comes in the
// same run nor after the start, and automatic PIN entry spends no attempt the user did not ask for.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "daemon.h"
#include "daemon_answering.h"
#include "kzr_db.h"
#include "kzr_iofault.h"
#include "kzr_test_share.h"
#include "modem_client.h"
#include "web_json.h"

namespace {

// The log goes to the data partition or to the memory card, as the USB gadget's file says.
constexpr const char* kLogs[] = {"/data/velmond.log", "/sdcard/velmond.log"};
constexpr const char* kWish = "/kzr-resource/bin/conn_temp_status";
// The card's PIN and the one remembered for it; eight digits, as the database's random hex may
// hold four by chance.
constexpr const char* kPin = "13572468";
// A try with more file calls than this is a runaway request.
constexpr int64_t kMaxCalls = 400;

// A try takes two starts of the daemon: on a machine with few cores the rows fall in shares.
class RefusalWalk : public KzrShared<DaemonRoot> {
 protected:
  void SetUp() override {
    KzrShared<DaemonRoot>::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Write("/kzr-resource/resource/velmond_log_enable", "");
    control_ = root_ + ".iofault";
    iofault_ = std::make_unique<KzrIofault>(control_);
    ASSERT_TRUE(iofault_->ok());
  }
  void TearDown() override {
    DaemonRoot::TearDown();
    std::error_code ec;
    std::filesystem::remove(control_, ec);
    if (!clean_.empty()) {
      EXPECT_TRUE(kzr_test_remove_tree(clean_, ec)) << clean_;
    }
  }
  // The root as each try starts from it.
  void Keep() {
    clean_ = root_ + ".clean";
    ASSERT_EQ(Output("cp -a '" + root_ + "' '" + clean_ + "'"), "");
  }
  void PutBack() {
    Stop();
    std::error_code ec;
    ASSERT_TRUE(kzr_test_remove_tree(root_, ec)) << ec.message();
    ASSERT_EQ(Output("cp -a '" + clean_ + "' '" + root_ + "'"), "");
  }
  // Starts the daemon on the modem as `modem` sets it up, with the injector loaded (nothing
  // armed, counting only the calls on `written_`) when `faults`; returns once it answers.
  void Launch(const std::string& modem, bool faults) {
    Write("/etc/modem-sim.json", modem);
    std::filesystem::remove(Path("/var/velmond_thread_pid"));
    for (const char* log : kLogs) std::filesystem::remove(Path(log));
    std::vector<std::string> env;
    if (faults)
      env = {"LD_PRELOAD=" + kzr_test_binary_dir() + "/lib/libkzr_iofault.so",
             std::string(kKzrIofaultEnv) + "=" + control_,
             std::string(kKzrIofaultOnlyEnv) + "=" + written_,
             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    Start({}, env);
    ASSERT_TRUE(Eventually([this] { return kzr_test_answering(root_); }));
  }
  // Whether the log of this start holds the text.
  bool Logged(const char* text) const {
    return std::any_of(std::begin(kLogs), std::end(kLogs), [&](const char* log) {
      return Slurp(log).find(text) != std::string::npos;
    });
  }
  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }
  void ModemOk(const std::string& cmd) { ASSERT_EQ(Modem(cmd), R"({"ok":true})") << cmd; }
  std::string Json(const std::string& method, const std::string& params = "{}") {
    return kzr_test_json(root_, method, params);
  }
  std::string Form(const std::string& text) { return kzr_test_call(root_, E_TN_MSG_REQ, text); }
  static std::string Get(const std::string& text, const std::string& path) {
    return kzr_test_get(text, path);
  }
  // Waits until no counted call has come for a second: what the start does on the files walked
  // is over before the request's calls are counted (the walk would otherwise fail the start's).
  void Quiet() {
    iofault_->Arm(0);
    kzr_test_count_settles([this] { return iofault_->Count(); }, std::chrono::seconds(30));
  }

  // Sends the request with its k-th counted call failing, and with `lasting` every one after it;
  // the request's answer.
  std::string Armed(int64_t k, bool lasting, const std::function<std::string()>& request) {
    Quiet();
    const int64_t failed = iofault_->Failed();
    iofault_->Arm(k, 0, lasting);
    const std::string answer = request();
    iofault_->Disarm();
    none_failed_ = iofault_->Failed() == failed;
    return answer;
  }
  // Runs a try for k = 1, 2, …, the k-th call failing alone or, `lasting`, every call from it on,
  // until a try's request makes fewer than k calls.
  void EachCall(const char* row, bool lasting, const std::function<void(int64_t)>& attempt) {
    for (int64_t k = 1; k < kMaxCalls; k++) {
      SCOPED_TRACE("k=" + std::to_string(k) + (lasting ? " and every call after it" : ""));
      attempt(k);
      if (HasFailure() || none_failed_) {
        printf("%s: %lld calls\n", row, static_cast<long long>(k - 1));
        return;
      }
    }
    ADD_FAILURE() << "a request made more than " << kMaxCalls << " calls";
  }
  // Whether the last try's request made fewer calls than its k.
  bool NoneFailed() const { return none_failed_; }
  int64_t Calls() const { return iofault_->Count(); }

  // The device paths whose calls fail in turn: those the requests may write.
  std::string written_;
  std::string control_, clean_;
  std::unique_ptr<KzrIofault> iofault_;
  bool none_failed_ = false;
};

// --- Connect -----------------------------------------------------------------------------------

struct ConnRow {
  const char* name;
  int32_t mode;     // ConnMode
  bool registered;  // registered, the modem refusing every bring-up; else not registered
};

// Every connect mode, refused for the network and refused by the modem.
const ConnRow kConnRows[] = {
    {"ManualUnregistered", 0, false},    {"AutoUnregistered", 1, false},
    {"Mode2Unregistered", 2, false},     {"ManualBringUpRefused", 0, true},
    {"AutoBringUpRefused", 1, true},     {"Mode2BringUpRefused", 2, true},
};

void PrintTo(const ConnRow& row, std::ostream* os) { *os << row.name; }

// Each row with a fault on one call, and with one lasting the rest of the request (the put-back and
// every other recovery step fail too): two cases, so that they run side by side.
template <typename Row>
using Walked = ::testing::WithParamInterface<std::tuple<Row, bool>>;
template <typename Row>
std::string WalkedName(const ::testing::TestParamInfo<std::tuple<Row, bool>>& p) {
  return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_Lasting" : "_Once");
}

class ConnectRefused : public RefusalWalk, public Walked<ConnRow> {
 protected:
  static std::string Modem(bool registered) {
    return std::string(R"({"nas":{"registration":)") + (registered ? "1" : "0") + "}}";
  }
  std::string Connect() { return Get(Json("Connect"), "error.code"); }
  // Bring-up requests the modem took since the last call (refused ones too).
  int BringUps() {
    const std::string answer = RefusalWalk::Modem(R"({"cmd":"requests"})");
    int n = 0;
    for (size_t at = 0; (at = answer.find("\"msg_id\":34,", at)) != std::string::npos; at++) n++;
    return n;
  }
  // Waits until the module has handled the network's coming: the handler logs it before it
  // judges the call, and a request the module answers after that line was queued behind it.
  void NetworkHandled() {
    ASSERT_TRUE(Eventually([this] { return Logged("g_network_ready:1"); }));
    ASSERT_NE(Get(Json("GetConnectionSettings"), "result.ConnectMode"), "<missing>");
  }
  std::string Status() { return Get(Json("GetConnectionState"), "result.ConnectionStatus"); }
};

TEST_P(ConnectRefused, NoCallComesUpThatTheLastAcceptedWishDoesNotWant) {
  const auto& [row, lasting] = GetParam();
  const std::string refusal = row.registered ? "12417" : "12422";
  setenv("KZR_ROOT", root_.c_str(), 1);
  ASSERT_EQ(kzr_db_update_value("Connection", "ConnMode", &row.mode, KZR_DB_TYPE_INT32), 0);
  kzr_db_close_sqlite();
  // The last accepted wish: none on a first start in manual mode, else the user's disconnect (the
  // other modes would bring the call up by themselves).
  if (row.mode != 0) Write(kWish, "4");
  written_ = kWish;
  Keep();
  EachCall(row.name, lasting, [&](int64_t k) {
    PutBack();
    Launch(Modem(row.registered), true);
    if (row.registered) ModemOk(R"({"cmd":"fail","service":"qcmap","msg_id":34,"count":1000})");
    // Refused as the row's refusal once the module has its profile and (or) its network: a
    // refusal before, unarmed, leaves what the armed one must leave.
    ASSERT_TRUE(Eventually([&] { return Connect() == refusal; }));
    BringUps();
    ASSERT_EQ(Connect(), refusal);
    const int tried = BringUps();  // what one refusal asks of the modem
    const std::string error = Armed(k, lasting, [this] { return Connect(); });
    if (k == 1) {
      ASSERT_GT(Calls(), 0) << "the refusal wrote nothing walked";
    }
    EXPECT_TRUE(error == refusal || (error == "-1" && !NoneFailed())) << error;
    // What the next start reads wants no call.
    const std::string wish = Slurp(kWish);
    EXPECT_TRUE(wish.empty() || (std::stoi(wish) & 1) == 0) << "the stored wish is " << wish;
    EXPECT_LE(BringUps(), tried);
    if (!row.registered) {
      // The network comes in the same run.
      ModemOk(R"({"cmd":"set","state":{"nas":{"registration":1}}})");
      NetworkHandled();
      EXPECT_EQ(BringUps(), 0) << "the network brought up the refused call";
    }
    // A kill and a start, registered, the modem taking bring-ups.
    Stop();
    Launch(Modem(true), false);
    NetworkHandled();
    EXPECT_EQ(BringUps(), 0) << "the start brought up the refused call";
    EXPECT_EQ(Status(), "0");
  });
}

INSTANTIATE_TEST_SUITE_P(Rows, ConnectRefused,
                         ::testing::Combine(::testing::ValuesIn(kConnRows), ::testing::Bool()),
                         WalkedName<ConnRow>);

// --- PIN operations ------------------------------------------------------------------------------

struct PinRow {
  const char* name;
  const char* pin1;   // the card's PIN state at the request, its PIN aside
  const char* state;  // the SIMState it shows
  bool form;
  const char* request;  // a form request, or a JSON method and its parameters after a space
  bool takes;           // whether the card takes it
  // Whether a success promises the PIN remembered: the others answer what the card did, and a PIN
  // the card took that the device cannot remember turns automatic entry off.
  bool remembers;
};

// Each PIN operation with a wrong PIN or PUK, the card refusing it; and the operations that store
// a PIN, the card taking them while the device's writes fail in turn.
const PinRow kPinRows[] = {
    // One attempt left: automatic entry leaves the card asking for its PIN.
    {"UnlockPinWrong", R"("enabled":true,"verified":false,"retries":1)", "2", false,
     R"(UnlockPin {"Pin":"97531864"})", false, false},
    {"ChangePinCodeWrong", R"("enabled":true,"verified":true)", "7", false,
     R"(ChangePinCode {"NewPin":"55556666","CurrentPin":"97531864"})", false, false},
    {"UnlockPukWrong", R"("enabled":true,"verified":false,"retries":0)", "3", false,
     R"(UnlockPuk {"Puk":"00000000","NewPin":"55556666"})", false, false},
    {"ChangePinStateWrong", R"("enabled":true,"verified":true)", "7", false,
     R"(ChangePinState {"State":0,"Pin":"97531864"})", false, false},
    {"AutoValidateOnWrong", R"("enabled":true,"verified":true)", "7", true,
     "setPINAutoValidate&state=1&pin=97531864", false, false},
    {"AutoValidateOffWrong", R"("enabled":true,"verified":true)", "7", true,
     "setPINAutoValidate&state=0&pin=97531864", false, false},
    {"UnlockPinTaken", R"("enabled":true,"verified":false,"retries":1)", "2", false,
     R"(UnlockPin {"Pin":"13572468"})", true, false},
    {"UnlockPukTaken", R"("enabled":true,"verified":false,"retries":0)", "3", false,
     R"(UnlockPuk {"Puk":"12345678","NewPin":"55556666"})", true, false},
    {"ChangePinCodeTaken", R"("enabled":true,"verified":true)", "7", false,
     R"(ChangePinCode {"NewPin":"55556666","CurrentPin":"13572468"})", true, false},
    {"AutoValidateOnTaken", R"("enabled":true,"verified":true)", "7", true,
     "setPINAutoValidate&state=1&pin=13572468", true, true},
};

void PrintTo(const PinRow& row, std::ostream* os) { *os << row.name; }

class PinRefused : public RefusalWalk, public Walked<PinRow> {
 protected:
  // The card with its PIN `pin` and the rest of its PIN state.
  static std::string Card(const std::string& pin, const std::string& rest) {
    return R"({"uim":{"pin1":{"value":")" + pin + R"(",)" + rest + "}}}";
  }
  std::string CardMember(const char* member) {
    return Get(Modem(R"({"cmd":"get"})"), std::string("state.uim.pin1.") + member);
  }
  // The request's error: "0" for a success.
  std::string Error(const PinRow& row) {
    const std::string text = row.request;
    if (row.form) return Get(Form(text), "error");
    const size_t space = text.find(' ');
    const std::string e = Get(Json(text.substr(0, space), text.substr(space + 1)), "error.code");
    return e == "<missing>" ? "0" : e;
  }
  std::string SimState() { return Get(Json("GetSimStatus"), "result.SIMState"); }
};

TEST_P(PinRefused, AutomaticEntrySpendsNoAttemptTheUserDidNotAskFor) {
  const auto& [row, lasting] = GetParam();
  // Automatic entry on with the card's PIN.
  Launch(Card(kPin, R"("enabled":true,"verified":true)"), false);
  ASSERT_TRUE(Eventually([this] { return SimState() == "7"; }));
  ASSERT_EQ(Get(Form(std::string("setPINAutoValidate&state=1&pin=") + kPin), "error"), "0");
  Stop();
  // The settings database with its journal, and the key of the remembered PIN.
  written_ = "/kzr-resource/resource/sqlite3:/usr/oem";
  Keep();
  EachCall(row.name, lasting, [&](int64_t k) {
    PutBack();
    Launch(Card(kPin, row.pin1), true);
    ASSERT_TRUE(Eventually([&] { return SimState() == row.state; }));
    const std::string error = Armed(k, lasting, [&] { return Error(row); });
    const std::string value = CardMember("value");
    if (!row.takes) {
      EXPECT_EQ(value, kPin) << "the card took a wrong PIN";
    }
    // With nothing failed, a request succeeds exactly when the card takes it.
    if (NoneFailed()) {
      EXPECT_EQ(error == "0", row.takes) << error;
    }
    const std::string retries = CardMember("retries");
    const std::string enabled = CardMember("enabled");
    Stop();
    // The next start, on the card as it was left asking for its PIN; a card the request left
    // blocked (or with one attempt) gets its attempts back, so automatic entry may try.
    const bool few = retries == "0" || retries == "1";
    Launch(Card(value, R"("enabled":)" + enabled + R"(,"verified":false,"retries":)" +
                           (few ? "3" : retries)),
           false);
    // Entered, refused, found unreadable, or automatic entry off.
    ASSERT_TRUE(Eventually([&] {
      return SimState() == "7" || Logged("verify pin failed") ||
             Logged("no readable remembered PIN") ||
             Get(Json("GetAutoValidatePinState"), "result.State") == "0";
    }));
    EXPECT_FALSE(Logged("verify pin failed")) << "automatic entry spent an attempt";
    // What the card refused, and a PIN remembered with success, leaves automatic entry entering
    // the PIN the card holds. A fault lasting from the card's answer on leaves nothing that can
    // tell the next start whether the card took a new PIN: the remembered one is unreadable then.
    if ((!row.takes && !lasting) || (row.remembers && error == "0")) {
      EXPECT_EQ(SimState(), "7") << "error " << error;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Rows, PinRefused,
                         ::testing::Combine(::testing::ValuesIn(kPinRows), ::testing::Bool()),
                         WalkedName<PinRow>);

}  // namespace
