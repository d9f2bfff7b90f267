// Every door a router value enters by, walked from the values' own declarations: for each
// declared column and list-file field, the values its declaration refuses (just outside each bound,
// outside its set, one character too long, a control character, one entry past the list, a
// duplicate) are put into the device's own backup, which must then be refused with nothing
// changed, also after a restart; and put into the file or table directly before a start, which
// must leave them out of what it applies and log each once.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db_text.h"
#include "kzr_modules/router/kzr_router_api.h"
#include "kzr_test_host_actions.h"
#include "kzr_test_modem_mode.h"
#include "kzr_test_seed.h"
#include "kzr_test_share.h"
#include "root_files.h"
#include "web_daemon.h"

namespace {

constexpr const char* kConfigure = "/kzr-resource/resource/webrc/www/cfgbak/configure.bin";
constexpr const char* kDatabase = "/kzr-resource/resource/sqlite3/user_info.db3";
constexpr const char* kRefused = "209411";
constexpr const char* kIpFilter = "/kzr-resource/resource/router/ip_filter.conf";
constexpr const char* kPortFwd = "/kzr-resource/resource/router/port_fwding.conf";
constexpr const char* kIpHeader =
    "LAN IP             LAN Port    WAN IP             WAN Port   Protocol   Status\n";
constexpr const char* kFwdHeader =
    "private ip   private port   global port   port protocol   status\n";
constexpr size_t kListMax = 16;

// The values a declaration refuses, derived from it alone.
std::vector<std::string> Refused(const kzr_valid& v) {
  if (v.max_len) return {std::string(v.max_len + 1, '1'), "1\x01"};
  std::vector<std::string> out = {std::to_string(v.lo - 1), std::to_string(v.hi + 1)};
  for (int64_t n = v.lo; n <= v.hi && !v.set.empty(); n++) {
    if (!kzr_valid_number(v, n)) {
      out.push_back(std::to_string(n));  // the first value in range outside the set
      break;
    }
  }
  return out;
}

// One refused value in one place: a column, or a list file's whole text.
struct Row {
  std::string what;
  std::string sql;   // run on the database
  std::string file;  // base name of a list file, with `text`
  std::string text;
  int copies = 1;  // as many files, numbered after the name
};

std::string Sql(const char* table, const char* column, const std::string& value, bool number) {
  std::string quoted = number ? value : "'" + value + "'";
  return std::string("UPDATE ") + table + " SET \"" + column + "\" = " + quoted;
}

std::vector<Row> ColumnRows() {
  std::vector<Row> rows;
  for (const auto& [table, decls] : {std::pair{"router_info", kzr_router_info_valid},
                                     std::pair{"router_config", kzr_router_config_valid}}) {
    for (const kzr_valid& v : decls)
      for (const std::string& bad : Refused(v))
        rows.push_back({std::string(table) + "." + v.name + "=" + bad,
                        Sql(table, v.name, bad, v.max_len == 0), "", ""});
  }
  return rows;
}

// A valid line of each list, as words; each field in turn replaced by what it refuses.
const std::vector<std::string> kIpLine = {"192.168.1.5", "80", "10.0.0.1", "443", "6", "1"};
const std::vector<std::string> kFwdLine = {"192.168.1.5", "8080", "2222", "6", "1"};

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out + "\n";
}

std::string IpFile(const std::vector<std::string>& lines) {
  std::string text = kIpHeader;
  for (const auto& l : lines) text += l;
  return text;
}

std::string FwdFile(const std::vector<std::string>& lines, size_t count) {
  std::string text = std::string(kFwdHeader) + "total_num=" + std::to_string(count) + "\n";
  for (const auto& l : lines) text += l;
  return text;
}

std::string FwdFile(const std::vector<std::string>& lines) { return FwdFile(lines, lines.size()); }

// A list's lines past its maximum: max + 1 entries, each its own.
std::vector<std::string> Many(const std::vector<std::string>& line, size_t port_field) {
  std::vector<std::string> lines;
  for (size_t i = 0; i <= kListMax; i++) {
    auto words = line;
    words[port_field] = std::to_string(1000 + i);
    lines.push_back(Joined(words));
  }
  return lines;
}

std::vector<Row> FileRows() {
  std::vector<Row> rows;
  for (size_t i = 0; i < kzr_ip_filter_fields.size(); i++) {
    for (const std::string& bad : Refused(kzr_ip_filter_fields[i])) {
      auto words = kIpLine;
      words[i] = bad;
      rows.push_back({std::string("ip_filter ") + kzr_ip_filter_fields[i].name + "=" + bad, "",
                      "ip_filter.conf", IpFile({Joined(words)})});
    }
  }
  for (size_t i = 0; i < kzr_port_fwding_fields.size(); i++) {
    for (const std::string& bad : Refused(kzr_port_fwding_fields[i])) {
      auto words = kFwdLine;
      words[i] = bad;
      rows.push_back({std::string("port_fwding ") + kzr_port_fwding_fields[i].name + "=" + bad, "",
                      "port_fwding.conf", FwdFile({Joined(words)})});
    }
  }
  const std::string ip = Joined(kIpLine), fwd = Joined(kFwdLine);
  const std::vector<Row> named = {
      {"ip_filter entry that drops everything", "", "ip_filter.conf",
       IpFile({"0.0.0.0 0 0.0.0.0 0 0 1\n"})},
      {"ip_filter protocol 47", "", "ip_filter.conf", IpFile({"192.168.1.5 0 0.0.0.0 0 47 1\n"})},
      {"ip_filter port without a protocol", "", "ip_filter.conf",
       IpFile({"192.168.1.5 80 0.0.0.0 0 0 1\n"})},
      {"ip_filter one past the maximum", "", "ip_filter.conf", IpFile(Many(kIpLine, 1))},
      {"port_fwding protocol 200", "", "port_fwding.conf",
       FwdFile({"192.168.1.5 22 2222 200 1\n"})},
      {"port_fwding total_num=100000 with duplicates", "", "port_fwding.conf",
       FwdFile({fwd, fwd}, 100000)},
      {"port_fwding duplicate", "", "port_fwding.conf", FwdFile({fwd, fwd})},
      {"port_fwding one past the maximum", "", "port_fwding.conf", FwdFile(Many(kFwdLine, 2))},
      {"port_fwding count naming more lines", "", "port_fwding.conf", FwdFile({fwd}, 3)},
      {"port_filter any entry", "", "port_filter.conf", "192.168.1.5 80 6 1\n"},
  };
  rows.insert(rows.end(), named.begin(), named.end());
  return rows;
}

// The firewall and the IP filter on, so a restored entry would be in force at once.
constexpr const char* kFilterOn = "UPDATE router_info SET IPFilter = 1, FirewallStatus = 1";

class RestoreWalk : public WebDaemon {
 protected:
  void StartLogged() {
    Write("/kzr-resource/resource/velmond_log_enable", "");
    StartDaemon("", {"KZR_TIME_SCALE=100"});
  }
  std::string Error(const std::string& answer) {
    std::string code = Get(answer, "error.code");
    return code == "<missing>" ? "0" : code;
  }
  // The router's first start is behind it, so its switches are taken as stored.
  void FilterOn() {
    Write("/kzr-resource/resource/router/status_cover", "");
    DbExec(kFilterOn);
  }
  void DbExec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path(kDatabase).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  // The backup with the row's value in place.
  std::string With(const std::string& backup, const Row& row) {
    const std::string scratch = root_ + "/scratch";
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    Write("/scratch/a.tgz", backup.substr(28));
    EXPECT_EQ(system(("cd '" + scratch + "' && tar -xzf a.tgz").c_str()), 0);
    for (int i = 0; i < row.copies && !row.file.empty(); i++)
      Write("/scratch/backup_dir/" + row.file + (row.copies > 1 ? std::to_string(i) : ""),
            row.text);
    if (!row.sql.empty()) {
      sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open((scratch + "/backup_dir/user_info.db3").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, row.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << row.sql;
      sqlite3_close(db);
    }
    EXPECT_EQ(system(("cd '" + scratch + "' && tar -czf b.tgz backup_dir").c_str()), 0);
    const std::string archive = Slurp("/scratch/b.tgz");
    std::filesystem::remove_all(scratch);
    std::string file = backup.substr(0, 24);
    for (int i = 0; i < 4; i++) file.push_back(static_cast<char>(archive.size() >> (8 * i)));
    return file + archive;
  }
  RootFiles Snapshot() {
    const auto keep = [](const std::string& rel) {
      for (const std::string top : {"/etc", "/kzr-resource", "/usr"})
        if (rel == top || rel.starts_with(top + "/")) return !rel.ends_with("configure.bin");
      return false;
    };
    RootFiles files;
    EXPECT_TRUE(kzr_test_root_settle<std::string>([&] { return kzr_test_root_files(root_, keep); },
                                                  &files));
    return files;
  }
  // Times the text is in the log.
  size_t Logged(const std::string& text) {
    const std::string log = Slurp("/data/velmond.log");
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
  }
  std::string Lists() { return Json("getIPFilterList") + Json("getPortFwding"); }
  // Every table and index of the working database as SQLite keeps it.
  std::string Layout() {
    return kzr_test_db_text(Path(kDatabase),
                            {{"SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name"}},
                            true);
  }
  // The lines of the layout that differ from `was`, each marked by where it is: "" when none.
  std::string LayoutChange(const std::string& was) {
    const auto lines = [](const std::string& text) {
      std::vector<std::string> out;
      for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
      return out;
    };
    const std::vector<std::string> before = lines(was), now = lines(Layout());
    std::string change;
    for (const std::string& l : before)
      if (std::find(now.begin(), now.end(), l) == now.end()) change += "was: " + l + "\n";
    for (const std::string& l : now)
      if (std::find(before.begin(), before.end(), l) == before.end()) change += "now: " + l + "\n";
    return change;
  }
  // Each table's every row, read whole.
  std::string Contents() {
    return kzr_test_db_text(Path(kDatabase),
                            {{"SELECT 'SELECT * FROM \"' || name || '\"' FROM sqlite_schema "
                              "WHERE type = 'table'",
                              true}},
                            true);
  }
  // The statements that cut the table to its first `kept` columns, its indexes dropped first (a
  // column an index names cannot be dropped).
  std::string Cut(const std::string& table, const std::vector<std::string>& columns, size_t kept) {
    std::string sql = "SELECT 1";
    // The device's database is read beside the running daemon: a read it keeps locked past the
    // busy time-out is made again.
    std::string indexes;
    EXPECT_TRUE(Eventually([&] {
      indexes = kzr_test_db_text(
          Path(kDatabase),
          {{"SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL AND "
            "tbl_name = '" +
            table + "'"}},
          true);
      return indexes.find("<error") == std::string::npos;
    })) << indexes;
    for (size_t at = 0, nl; (nl = indexes.find('\n', at)) != std::string::npos; at = nl + 1)
      sql += "; DROP INDEX \"" + indexes.substr(at, nl - at) + "\"";
    for (size_t i = columns.size(); i-- > kept;)
      sql += "; ALTER TABLE \"" + table + "\" DROP COLUMN \"" + columns[i] + "\"";
    return sql;
  }
};

TEST_F(RestoreWalk, ABackupHoldingARefusedValueIsRefusedWholeAndChangesNothing) {
  FilterOn();
  StartLogged();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string backup = Slurp(kConfigure);
  const std::string lists = Lists();
  std::vector<Row> rows = ColumnRows();
  const std::vector<Row> files = FileRows();
  rows.insert(rows.end(), files.begin(), files.end());
  rows.push_back({"router_config.FWDropTCPPort another device's",
                  Sql("router_config", "FWDropTCPPort", "22,23", false), "", ""});
  rows.push_back(
      {"router_info.DHCPLeaseTime=-5", Sql("router_info", "DHCPLeaseTime", "-5", true), "", ""});
  // The user profile folder: a value the profile writer never writes, texts past their fields,
  // and more profiles than the list holds.
  const std::string profile = "create/P";
  rows.push_back({"profile protocol 77", "", profile, "name:P\napn:p\nprotocol:77\n"});
  rows.push_back({"profile name of 200", "", profile, "name:" + std::string(200, 'n') + "\n"});
  rows.push_back({"profile APN of 300", "", profile, "apn:" + std::string(300, 'a') + "\n"});
  rows.push_back({"profile with a control character", "", profile, "name:P\x01\n"});
  rows.push_back({"one profile past the maximum", "", profile, "name:P\napn:p\n", 16});
  rows.push_back({"3000 profiles", "", profile, "name:P\napn:p\n", 3000});
  // Each refusal changes nothing, so the files after all rows are the files before the first.
  const auto before = Snapshot();
  const size_t commands = CmdLines().size();
  // A rule from a refused backup: a forward, a filter drop or the other device's port list.
  const auto rule_of_backup = [](const std::string& l) {
    return l.find("192.168.1.5") != std::string::npos || l.find("22,23") != std::string::npos ||
           (l.find(" FORWARD") != std::string::npos && l.find("-j DROP") != std::string::npos);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Write(kConfigure, With(backup, row));
    EXPECT_EQ(Error(Json("uploadBackupSettings")), kRefused);
    EXPECT_EQ(Lists(), lists);
  }
  Write(kConfigure, backup);
  EXPECT_EQ(kzr_test_root_changed(before, Snapshot()), "");
  const auto lines = CmdLines();
  for (size_t i = commands; i < lines.size(); i++)
    EXPECT_FALSE(rule_of_backup(lines[i])) << lines[i];
  Restart();
  EXPECT_EQ(Lists(), lists);
  for (const std::string& l : CmdLines()) EXPECT_FALSE(rule_of_backup(l)) << l;
  // The device's own backup still restores.
  EXPECT_EQ(Error(Json("uploadBackupSettings")), "0");
}

// The same values met at a start, in a damaged file or table: left out of what the start applies
// (a list's refused lines logged once), and the good entries beside them applied.
TEST_F(RestoreWalk, AStartLeavesRefusedValuesOutAndLogsEachOnce) {
  std::vector<std::string> ip_lines = {Joined(kIpLine)}, fwd_lines = {Joined(kFwdLine)};
  for (const Row& row : FileRows()) {
    if (row.file == "port_filter.conf") continue;
    std::string_view text = row.text;
    text.remove_prefix(text.find('\n') + 1);
    if (row.file == "port_fwding.conf") text.remove_prefix(text.find('\n') + 1);
    // One bad line of each row; the rows of whole lists are about their counts, not a line.
    std::string first(text.substr(0, text.find('\n') + 1));
    if (first == Joined(kIpLine) || first == Joined(kFwdLine) ||
        row.what.find("maximum") != std::string::npos)
      continue;
    (row.file == "ip_filter.conf" ? ip_lines : fwd_lines).push_back(first);
  }
  Write(kIpFilter, IpFile(ip_lines));
  Write(kPortFwd, FwdFile(fwd_lines));
  FilterOn();
  StartLogged();
  RouterCaughtUp();
  EXPECT_EQ(Logged("ip filter lines of"), 1u);
  EXPECT_EQ(Logged("kzr_sec_port_fwding_init: "), 1u);
  // Only the good entry of each list is in force.
  EXPECT_EQ(Get(Json("getIPFilterList"), "result.total_num"), "1");
  EXPECT_EQ(Get(Json("getPortFwding"), "result.total_num"), "1");
  size_t forward = 0, dnat = 0;
  const auto has = [](const std::string& l, const char* part) {
    return l.find(part) != std::string::npos;
  };
  for (const std::string& l : CmdLines()) {
    if (has(l, " -C ")) continue;  // a look, not a rule
    if (has(l, " FORWARD") && has(l, "-j DROP")) forward++;
    if (has(l, "-j DNAT --to-destination 192.168.1.5")) dnat++;
  }
  EXPECT_EQ(forward, 1u);
  EXPECT_EQ(dnat, 1u);
  Stop();
  // Each round gives every declared column its next refused value.
  for (size_t round = 0; round < 3; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& [table, decls] : {std::pair{"router_info", kzr_router_info_valid},
                                       std::pair{"router_config", kzr_router_config_valid}}) {
      for (const kzr_valid& v : decls) {
        const auto bad = Refused(v);
        if (round >= bad.size()) continue;
        DbExec(Sql(table, v.name, bad[round], v.max_len == 0));
      }
    }
    std::filesystem::remove(Path("/var/cmdlog"));
    StartLogged();
    RouterCaughtUp();
    Stop();
    // Nothing of a refused value is in force: no WAN block, no dropped ports.
    for (const std::string& l : CmdLines()) {
      EXPECT_EQ(l.find("-i rmnet_data0 -p icmp"), std::string::npos) << l;
      EXPECT_EQ(l.find("--dport 1"), std::string::npos) << l;
    }
  }
}

// Every table of the device's own backup cut short at a drawn column, each on its own and a drawn
// few together, in a drawn order, as an earlier layout (or a damaged file) would hold them: the
// restore takes the backup, and the start after it holds every table laid out as the device lays
// it out, each read whole; or it refuses the backup with nothing changed and the device open to
// writers. Tables the defaults folder declares were cut by earlier layouts of the device, whose
// backups restore; the settings library's own cannot be completed.
TEST_F(RestoreWalk, ABackupWithATableCutShortIsCompletedOrRefusedWhole) {
  std::mt19937 rng(kzr_test_seed("KZR_RESTORE_WALK_SEED"));
  StartLogged();
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  const std::string backup = Slurp(kConfigure);
  const std::string layout = Layout();
  std::map<std::string, std::vector<std::string>> columns;
  const std::string listed =
      kzr_test_db_text(Path(kDatabase),
                       {{"SELECT m.name, p.name FROM sqlite_schema m, pragma_table_info(m.name) p "
                         "WHERE m.type = 'table' ORDER BY m.name, p.cid"}},
                       true);
  for (size_t at = 0, nl; (nl = listed.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = listed.substr(at, nl - at);
    columns[line.substr(0, line.find('|'))].push_back(line.substr(line.find('|') + 1));
  }
  ASSERT_TRUE(columns.contains("push_device") && columns.contains("usage_history"));
  std::vector<std::string> cuttable;  // a table of one column has nothing to cut
  for (const auto& [table, cols] : columns)
    if (cols.size() > 1) cuttable.push_back(table);
  // Each table on its own, then a few backups with a drawn set of them cut together.
  std::vector<std::vector<std::string>> sets;
  for (const std::string& table : cuttable) sets.push_back({table});
  for (int i = 0; i < 3; i++) {
    std::vector<std::string> set = cuttable;
    std::shuffle(set.begin(), set.end(), rng);
    set.resize(std::uniform_int_distribution<size_t>(2, set.size())(rng));
    sets.push_back(set);
  }
  std::shuffle(sets.begin(), sets.end(), rng);
  sets.resize(static_cast<size_t>(kzr_share_steps(static_cast<int>(sets.size()), 6)));
  for (const auto& set : sets) {
    Row row;
    // Every table the set cuts is one the defaults folder declares: an earlier layout.
    bool declared = true;
    for (const std::string& table : set) {
      const auto& cols = columns.at(table);
      const size_t kept = std::uniform_int_distribution<size_t>(1, cols.size() - 1)(rng);
      row.what += table + " to " + std::to_string(kept) + " of " + std::to_string(cols.size()) +
                  " columns; ";
      row.sql += Cut(table, cols, kept) + "; ";
      declared = declared && Exists("/kzr-resource/resource/sqlite3/default/" + table + ".tbl");
    }
    SCOPED_TRACE(row.what);
    Write(kConfigure, With(backup, row));
    const auto before = Snapshot();
    const std::string answer = Error(Json("uploadBackupSettings"));
    if (declared) {
      EXPECT_EQ(answer, "0");
    }
    if (answer != "0") {
      EXPECT_EQ(answer, kRefused);
      EXPECT_EQ(kzr_test_root_changed(before, Snapshot()), "");
      EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"en"})")), "0");
      continue;
    }
    Stop();
    StartLogged();
    EXPECT_EQ(LayoutChange(layout), "");
    EXPECT_EQ(Contents().find("<error"), std::string::npos);
  }
}

constexpr const char* kSealed = "11111112";
// A file the backup carries and a factory reset removes.
constexpr const char* kMember = "/kzr-resource/resource/your_file.txt";

// How the settings came to await a reboot, or that they do not.
enum Replacement { kNone, kWebRestore, kWebReset, kKeyReset, kBootRestore };
constexpr Replacement kReplacements[] = {kNone, kWebRestore, kWebReset, kKeyReset, kBootRestore};
constexpr const char* kReplacementNames[] = {"no replacement", "web restore", "web reset",
                                             "key reset", "boot restore"};

// What the stand-ins refuse while the settings await their reboot (var/cmdfail): the boot-time
// step's reboot command (exiting with a code, or not runnable: 127), the module's own reboot and
// its power-off. A code of 0 is no fault.
struct Fault {
  int command = 0, reboot = 0, power_off = 0;
  std::string Lines() const {
    std::string out;
    const auto line = [&](int code, const char* what) {
      if (code != 0) out += std::to_string(code) + " " + what + "\n";
    };
    line(command, "reboot");
    line(reboot, kReboot);
    line(power_off, kPowerOff);
    return out;
  }
};

// What a client asks while the settings await their reboot.
enum Ask { kReader, kWriter, kJsonReboot, kFormReboot, kJsonPowerOff, kFormPowerOff, kLift };
constexpr const char* kAskNames[] = {
    "GetCurrentLanguage",     "SetLanguage", "SetDeviceReboot", "setReboot", "SetDevicePowerOff",
    "SetDevicePowerOff form", "faults gone"};

struct Door {
  std::string what;
  Replacement replacement;
  Fault fault;
  std::vector<Ask> asks;  // in order; kLift takes the faults away
};

// Every replacement with every combination of the faults that bear on it (the reboot command runs
// only at the boot-time restore), each failing with a drawn code; the asks, each at least once and
// some again, in a drawn order, with the faults taken away at a drawn point among them.
std::vector<Door> DrawDoors(std::mt19937& rng) {
  const auto code = [&rng] {
    constexpr int kCodes[] = {1, 2, 126, 127, 255};
    return kCodes[std::uniform_int_distribution<size_t>(0, std::size(kCodes) - 1)(rng)];
  };
  std::vector<Door> doors;
  for (const Replacement r : kReplacements) {
    for (int command = 0; command < (r == kBootRestore ? 2 : 1); command++) {
      for (int reboot = 0; reboot < 2; reboot++) {
        for (int power_off = 0; power_off < 2; power_off++) {
          Door d{"", r, {command ? code() : 0, reboot ? code() : 0, power_off ? code() : 0}, {}};
          d.asks = {kReader, kWriter, kJsonReboot, kFormReboot, kJsonPowerOff, kFormPowerOff};
          for (int extra = std::uniform_int_distribution<int>(0, 3)(rng); extra > 0; extra--)
            d.asks.push_back(
                static_cast<Ask>(std::uniform_int_distribution<int>(kReader, kFormPowerOff)(rng)));
          std::shuffle(d.asks.begin(), d.asks.end(), rng);
          d.asks.insert(d.asks.begin() + std::uniform_int_distribution<long>(
                                             0, static_cast<long>(d.asks.size()))(rng),
                        kLift);
          d.what = std::string(kReplacementNames[r]) + ", command " +
                   std::to_string(d.fault.command) + ", reboot " + std::to_string(d.fault.reboot) +
                   ", power-off " + std::to_string(d.fault.power_off) + ":";
          for (const Ask a : d.asks) d.what += std::string(" ") + kAskNames[a] + ",";
          doors.push_back(std::move(d));
        }
      }
    }
  }
  std::shuffle(doors.begin(), doors.end(), rng);
  return doors;
}

class RebootWalk : public RestoreWalk {
 protected:
  // Lines of var/host_actions equal to `line`.
  size_t Actions(const std::string& line) {
    const std::string text = Slurp("/var/host_actions");
    size_t n = 0;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      n += text.compare(at, nl - at, line) == 0 ? 1 : 0;
    return n;
  }
  // The WPS key held as the kernel delivers it: a long press resets the device.
  void HoldWps() {
    uint8_t bytes[16] = {100, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x11, 0x02, 1, 0, 0, 0};  // key 529 down
    int fd = open(Path("/dev/input/event0").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    close(fd);
  }
  void Replace(Replacement r) {
    switch (r) {
      case kNone:
        return;
      case kWebRestore:
        EXPECT_EQ(Get(Json("SetAppRestoreBackup"), "result.RestoreErr"), "0");
        return;
      case kWebReset:
        EXPECT_EQ(Error(Json("SetDeviceReset")), "0");
        return;
      case kKeyReset:
        // Once every module runs: the key module takes what the input listener reads.
        ASSERT_TRUE(Eventually([&] {
          return Slurp("/var/velmond_thread_pid").find("thread_misc") != std::string::npos;
        }));
        HoldWps();
        EXPECT_TRUE(Eventually([&] { return Exists("/kzr-resource/resource/force_mode"); }));
        return;
      case kBootRestore:
        Stop();
        Write("/cache/backup_conf/update_backup.bin", Slurp(kConfigure));
        Write("/cache/backup_conf/update_flag", "");
        Write("/kzr-resource/resource/force_mode", "");
        StartLogged();
        return;
    }
  }
};

// However the settings came to await their reboot, and whichever machine actions fail: the reboot
// is made, or tried again and again while it fails, with no one asking (the failure logged); a
// reboot or power-off asked while it fails is tried again likewise, on a device not awaiting one
// too; writers stay refused while reboots and power-offs are served, before and after the faults
// go; once they go, the reboot and each power-off asked for are made; and the start after holds
// the settings the replacement brought, open to writers.
TEST_F(RebootWalk, TheWayOutOfASealIsAlwaysOpen) {
  std::mt19937 rng(kzr_test_seed("KZR_REBOOT_WALK_SEED"));
  StartLogged();
  Write(kMember, "restored\n");
  ASSERT_EQ(Error(Json("SetDeviceBackup")), "0");
  std::vector<Door> doors = DrawDoors(rng);
  doors.resize(static_cast<size_t>(kzr_share_steps(static_cast<int>(doors.size()), 8)));
  for (const Door& d : doors) {
    SCOPED_TRACE(d.what);
    Write(kMember, "before\n");
    Write("/var/host_actions", "");
    Write("/var/cmdfail", d.fault.Lines());
    std::filesystem::remove(Path("/var/cmdlog"));
    // A start writes the daemon's output afresh.
    const size_t from = d.replacement == kBootRestore ? 0 : Slurp("/velmond.out").size();
    Replace(d.replacement);
    const auto logged = [&](const char* text) {
      return Slurp("/velmond.out").find(text, from) != std::string::npos;
    };
    // After a replacement a reboot comes with no one asking: the command's, or the module's.
    if (d.replacement == kBootRestore && d.fault.command == 0) {
      const auto lines = CmdLines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), "reboot"), lines.end());
    } else if (d.replacement != kNone && d.fault.reboot != 0) {
      EXPECT_TRUE(Eventually([&] { return Actions(kRefusedReboot) >= 2; }));
      EXPECT_TRUE(Eventually([&] { return logged("Error, reboot failed: tried again"); }));
      EXPECT_TRUE(Eventually([&] { return kzr_test_modem_mode(root_) == "0"; }));
    } else if (d.replacement != kNone) {
      EXPECT_TRUE(Eventually([&] { return Actions(kReboot) == 1; }));
    }
    if (d.replacement == kBootRestore) {
      EXPECT_EQ(logged("Error, reboot failed: the system"), d.fault.command != 0);
    }
    // Readers are served and writers wait for the reboot; its ways out are served, whatever fails,
    // and one refused is tried again with no one asking, the modem back online between the tries.
    const auto tried_again = [&](const char* refusal, const char* log) {
      const size_t refused = Actions(refusal);
      EXPECT_TRUE(Eventually([&] { return Actions(refusal) >= refused + 2; }));
      EXPECT_TRUE(Eventually([&] { return logged(log); }));
      EXPECT_TRUE(Eventually([&] { return kzr_test_modem_mode(root_) == "0"; }));
    };
    bool lifted = false, power_off_asked = false;
    for (const Ask a : d.asks) {
      switch (a) {
        case kReader:
          EXPECT_EQ(Get(Json("GetCurrentLanguage"), "result.Language"), "en");
          break;
        case kWriter:
          EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"en"})")),
                    d.replacement == kNone ? "0" : kSealed);
          break;
        case kJsonReboot:
        case kFormReboot:
          EXPECT_EQ(
              a == kJsonReboot ? Error(Json("SetDeviceReboot")) : Get(Form("setReboot"), "error"),
              "0");
          if (!lifted && d.fault.reboot != 0)
            tried_again(kRefusedReboot, "Error, reboot failed: tried again");
          break;
        case kJsonPowerOff:
        case kFormPowerOff:
          EXPECT_EQ(a == kJsonPowerOff ? Error(Json("SetDevicePowerOff"))
                                       : Get(Form("SetDevicePowerOff"), "error"),
                    "0");
          if (!lifted && d.fault.power_off != 0)
            tried_again(kRefusedPowerOff, "Error, power-off failed: tried again");
          power_off_asked = true;
          break;
        case kLift:
          Write("/var/cmdfail", "");
          lifted = true;
          break;
      }
    }
    EXPECT_TRUE(Eventually(
        [&] { return Actions(kReboot) >= 1 && (!power_off_asked || Actions(kPowerOff) >= 1); }));
    Stop();
    StartLogged();
    EXPECT_EQ(Slurp(kMember), d.replacement == kWebRestore || d.replacement == kBootRestore
                                  ? "restored\n"
                              : d.replacement == kNone ? "before\n"
                                                       : "");
    EXPECT_FALSE(Exists("/kzr-resource/resource/force_mode"));
    EXPECT_EQ(Error(Json("SetLanguage", R"({"Language":"en"})")), "0");
  }
}

}  // namespace
