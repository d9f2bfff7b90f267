// The steps of a walk over both message stores and the check that follows each: deliveries into
// either store (single, long, class 0 handed over or stored, replace-type with references reused
// over days, two long messages of one sender and reference inside the joining window or past it
// with their parts interleaved, shuffled and repeated, and early in every walk such pairs where a
// part's nearest message is not the first it could join, delivery reports on messages sent or on
// none, handed-over PDUs empty, cut short or with lengths past their end), saves, sends, reads of
// conversations page by page and of single messages, deletes (now and then with the report file
// stuck), the card removed, inserted or swapped at any moment (also between its insertion and the
// store's load), restarts of the module with the modem's stores kept, and the modem refusing now
// and then each request the module makes. After each step the lists name exactly what the modem
// holds, each stored message once, each id one message, each received long message the parts
// the joining rule makes of what the store holds (checked after every arrival too), a replace-type
// part took away just what the rule has it replace, and every count agrees with the store and the
// modem's tags. The handlers are called as the dispatcher calls them. The random walk
// (sms_walk_test.cc) and the cases that once went wrong (sms_step_case_test.cc) share it.
#pragma once

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "agreement/agreement.h"
#include "kzr_host_clock.h"
#include "kzr_modules/sms/kzr_sms.h"
#include "kzr_modules/sms/kzr_sms_list_internal.h"
#include "kzr_modules/sms/kzr_sms_qmi_proc.h"
#include "kzr_modules/sms/kzr_sms_send_internal.h"
#include "kzr_root.h"
#include "sms_module_fixture.h"
#include "utils/time.h"

namespace sms_walk {
constexpr int kNvSize = 16, kUimSize = 12;
constexpr const char* kNumbers[] = {"+33611000001", "+33611000002", "+33611000003"};
constexpr const char* kSmsc = "07913306091093F0";
constexpr const char* kStoreNames[] = {"uim", "nv"};
constexpr uint8_t kReplaceType = 0x41;

inline std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) out += {d[b >> 4], d[b & 15]};
  return out;
}

// An international address field: length in digits, type 0x91, swapped semi-octets.
inline void PutAddress(std::vector<uint8_t>* out, const char* number) {
  std::string digits(number + 1);
  out->push_back(static_cast<uint8_t>(digits.size()));
  out->push_back(0x91);
  if (digits.size() % 2) digits += 'F';
  for (size_t i = 0; i < digits.size(); i += 2) {
    auto nibble = [](char c) { return static_cast<uint8_t>(c == 'F' ? 0xF : c - '0'); };
    out->push_back(static_cast<uint8_t>(nibble(digits[i + 1]) << 4 | nibble(digits[i])));
  }
}

// The time stamp of a moment given in seconds after 2024-05-01 00:00 UTC, with months of 30 days
// so that every stamp is a valid date and later moments give later stamps.
inline void PutTime(std::vector<uint8_t>* out, long t) {
  auto bcd = [](long v) { return static_cast<uint8_t>((v % 10) << 4 | v / 10); };
  const long day = t / 86400;
  for (long v : {24L, 5 + day / 30, 1 + day % 30, t / 3600 % 24, t / 60 % 60, t % 60, 0L}) {
    out->push_back(bcd(v));
  }
}

struct Part {
  int ref = 0, total = 0, index = 0;  // total 0: a single message
};

// An SMS-DELIVER in UCS-2 of ASCII text.
inline std::vector<uint8_t> Deliver(const char* number, const std::string& text, uint8_t pid,
                                    bool class0, Part part, long t) {
  std::vector<uint8_t> tpdu = {static_cast<uint8_t>(part.total ? 0x44 : 0x04)};
  PutAddress(&tpdu, number);
  tpdu.push_back(pid);
  tpdu.push_back(class0 ? 0x18 : 0x08);
  PutTime(&tpdu, t);
  std::vector<uint8_t> ud;
  if (part.total) {
    ud = {5,
          0,
          3,
          static_cast<uint8_t>(part.ref),
          static_cast<uint8_t>(part.total),
          static_cast<uint8_t>(part.index)};
  }
  for (char c : text) ud.insert(ud.end(), {0, static_cast<uint8_t>(c)});
  tpdu.push_back(static_cast<uint8_t>(ud.size()));
  tpdu.insert(tpdu.end(), ud.begin(), ud.end());
  return tpdu;
}

// The device's local time as a message time, as a send or a draft without a readable time takes
// it.
inline uint32_t DeviceTime() {
  const time_t now = kzr_host_time();
  struct tm local = {};
  EXPECT_NE(localtime_r(&now, &local), nullptr);
  const kzr_calendar_time t = {static_cast<uint16_t>(local.tm_year + 1900),
                               static_cast<uint16_t>(local.tm_mon + 1),
                               static_cast<uint16_t>(local.tm_mday),
                               static_cast<uint16_t>(local.tm_hour),
                               static_cast<uint16_t>(local.tm_min),
                               static_cast<uint16_t>(local.tm_sec),
                               0};
  return kzr_calendar_to_secs(&t);
}

// A status report for the message sent with that TP-MR: its service centre time t, its
// discharge time (-1: t) and its TP-Status (0: delivered).
inline std::vector<uint8_t> Report(const char* number, long t, uint8_t mr = 5, uint8_t status = 0,
                                   long discharge = -1) {
  std::vector<uint8_t> tpdu = {0x06, mr};
  PutAddress(&tpdu, number);
  PutTime(&tpdu, t);
  PutTime(&tpdu, discharge < 0 ? t : discharge);
  tpdu.push_back(status);
  return tpdu;
}

// What the walk knows of a message it had the modem store, read back from the PDU it built for
// it (Deliver above), not as the module reads it.
struct Known {
  std::string pdu;  // as the modem keeps it, in lower-case hex
  std::string number;
  uint8_t pid = 0;
  Part part;
  long time = 0;     // the calendar moment its stamp names, in seconds
  long message = 0;  // the long message the walk delivered it in (0: none)
};

inline Known KnownOf(const std::string& smsc, const std::vector<uint8_t>& tpdu, long message) {
  Known k;
  for (char c : smsc + HexOf(tpdu)) k.pdu += static_cast<char>(std::tolower(c));
  k.message = message;
  size_t at = 1;
  const size_t digits = tpdu[at];
  at += 2;
  for (size_t i = 0; i < digits; i++) {
    const uint8_t b = tpdu[at + i / 2];
    k.number += static_cast<char>('0' + (i % 2 ? b >> 4 : b & 15));
  }
  k.number = "+" + k.number;
  at += (digits + 1) / 2;
  k.pid = tpdu[at];
  at += 2;
  // The stamp's fields are swapped semi-octets; its months are the calendar's, so two stamps
  // a walk's day apart at a month's end lie two days apart.
  int v[6];
  for (int i = 0; i < 6; i++) v[i] = (tpdu[at + i] & 15) * 10 + (tpdu[at + i] >> 4);
  std::tm tm = {};
  tm.tm_year = 100 + v[0];
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  k.time = static_cast<long>(timegm(&tm));
  at += 8;
  if (tpdu[0] & 0x40) k.part = {tpdu[at + 3], tpdu[at + 4], tpdu[at + 5]};
  return k;
}

// A received message as the model makes it: its first part (in time order), part numbers and ids.
struct Made {
  const Known* first;
  std::set<int> numbers;
  std::vector<uint32_t> ids;
};

// The message of `made` (in the order made) that part k of that store joins by the rule: of the
// messages of its store and sender with its reference and part count that lack its part number
// and whose time (their first part's) lies within 300 s of its own, the nearest in time; of two as
// near the older, of two as old the one made first. Null when none; a single joins none. The
// first it could join goes into *first.
inline Made* JoinedByRule(std::vector<Made>& made, uint32_t store, const Known& k, Made** first) {
  Made* best = nullptr;
  long best_distance = 0;
  *first = nullptr;
  if (k.part.total < 2) return nullptr;
  for (Made& m : made) {
    const long distance = std::labs(m.first->time - k.time);
    if ((m.ids[0] >> 16) != store || m.first->number != k.number ||
        m.first->part.ref != k.part.ref || m.first->part.total != k.part.total ||
        m.numbers.count(k.part.index) || distance > 300) {
      continue;
    }
    if (!*first) *first = &m;
    if (!best || distance < best_distance ||
        (distance == best_distance && m.first->time < best->first->time)) {
      best = &m;
      best_distance = distance;
    }
  }
  return best;
}

// The received messages the joining rule makes of the parts the stores hold, written out plainly:
// the parts in time order (of one time, the lower part number first, then the lower slot), each
// joining the message JoinedByRule names or else starting one. The PID of each part whose nearest
// message is not the first it could join (the first made) goes into *nearest_not_first: where
// joining the first would group otherwise.
inline std::vector<Made> MessagesByRule(const std::map<uint32_t, const Known*>& parts,
                                        std::set<uint8_t>* nearest_not_first) {
  std::vector<std::pair<uint32_t, const Known*>> order(parts.begin(), parts.end());
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second->time, a.second->part.index, a.first) <
           std::tie(b.second->time, b.second->part.index, b.first);
  });
  std::vector<Made> made;
  for (const auto& [id, k] : order) {
    Made* first = nullptr;
    Made* best = JoinedByRule(made, id >> 16, *k, &first);
    if (best != first) nearest_not_first->insert(k->pid);
    if (!best) {
      made.push_back({k, {}, {}});
      best = &made.back();
    }
    best->numbers.insert(k->part.index);
    best->ids.push_back(id);
  }
  return made;
}

// The messages the rule makes of the parts held, each as its part ids, ascending.
inline std::vector<std::vector<uint32_t>> JoinByRule(const std::map<uint32_t, const Known*>& parts,
                                                     std::set<uint8_t>* nearest_not_first) {
  std::vector<std::vector<uint32_t>> out;
  for (Made& m : MessagesByRule(parts, nearest_not_first)) {
    std::sort(m.ids.begin(), m.ids.end());
    out.push_back(m.ids);
  }
  return out;
}

// The parts a replace-type part k arriving in that store takes away with the messages it
// replaces: of the messages the parts held make, each of its sender and PID, in either store, but
// the one it joins.
inline std::set<uint32_t> ReplacedByRule(const std::map<uint32_t, const Known*>& parts,
                                         uint32_t store, const Known& k) {
  std::set<uint8_t> unused;
  std::vector<Made> made = MessagesByRule(parts, &unused);
  Made* first = nullptr;
  const Made* joined = JoinedByRule(made, store, k, &first);
  std::set<uint32_t> out;
  for (const Made& m : made) {
    if (&m != joined && m.first->number == k.number && m.first->pid == k.pid) {
      out.insert(m.ids.begin(), m.ids.end());
    }
  }
  return out;
}

// The card as the module was last told of it.
enum class Card { kAbsent, kReady };

class SmsWalkSteps : public SmsModule {
 protected:
  void SetUp() override {
    SmsModule::SetUp();
    // Empty stores (the fixture seeds some slots) small enough to fill up.
    Sim(R"({"cmd":"set","state":{"wms":{"stores":{"nv":{"size":)" + std::to_string(kNvSize) +
        R"(,"messages":{"0":null,"3":null}},"uim":{"size":)" + std::to_string(kUimSize) +
        R"(,"messages":{"1":null}}}}}})");
    g_sms_data.cfg_data.display_mode = 2;
  }

  // Starts a walk with that seed: a storage of its own, the card ready and the store loaded.
  void Begin(uint32_t seed, int storage = -1) {
    seed_ = seed;
    RecordProperty("seed", std::to_string(seed_));
    rng_.seed(seed_);
    storage_ = storage >= 0 ? storage : Pick(2);
    g_sms_data.cfg_data.storage_type = storage_;
    g_sms_data.user_data.usim_ready = 1;
    card_ = Card::kReady;
    kzr_sms_get_contact_list_head();
    kzr_sms_set_info_and_publish({kzr_sms_check_mt_not_read_short(), 0, 0});
  }

  void Walk(int steps) {
    early_ = {{0, false}, {0, true}, {kReplaceType, false}, {kReplaceType, true}};
    std::shuffle(early_.begin(), early_.end(), rng_);
    early_at_ = 1 + Pick(5);
    reported_ = {Reported::kMoved, Reported::kStuck, Reported::kOlder, Reported::kReused};
    std::shuffle(reported_.begin(), reported_.end(), rng_);
    reported_at_ = 1 + Pick(20);
    for (step_ = 1; step_ <= steps && !HasFailure(); step_++) {
      Step();
      Check();
      EXPECT_EQ(kzr_agree_all(kzr_root_dir()), "") << "step " << step_ << ": " << log_;
    }
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }
  const char* Number() { return kNumbers[Pick(3)]; }
  std::string Text(int max) {
    std::string s(1 + Pick(max), ' ');
    for (char& c : s) c = static_cast<char>('a' + Pick(26));
    return s;
  }

  // The modem refuses the next request of that kind, now and then.
  void MaybeRefuse(uint16_t msg_id, int percent = 30) {
    if (Chance(percent)) {
      Sim(R"({"cmd":"fail","service":"wms","msg_id":)" + std::to_string(msg_id) + "}");
      log_ += " (refusing " + std::to_string(msg_id) + ")";
    }
  }

  // A message the modem stores in that store and tells of; its index, or -1 when the store is
  // full.
  int StoredIn(int store, const std::vector<uint8_t>& tpdu, long message = 0) {
    const Known arriving = KnownOf(kSmsc, tpdu, message);
    // What a replace-type part takes away, as the rule tells it of what the stores held before.
    const bool replacing = arriving.pid >= 0x41 && arriving.pid <= 0x47 && card_ == Card::kReady &&
                           kzr_sms_get_list_inited() == 1;
    std::set<uint32_t> before, replaced;
    if (replacing) {
      const std::map<uint32_t, const Known*> held = Held(false);
      for (const auto& [id, k] : held) before.insert(id);
      replaced = ReplacedByRule(held, static_cast<uint32_t>(store), arriving);
    }
    std::string answer =
        modem_sim_command(R"({"cmd":"sms_deliver","storage":")" + std::string(kStoreNames[store]) +
                          R"(","tag":1,"pdu":")" + kSmsc + HexOf(tpdu) + "\"}");
    json_object* o = json_tokener_parse(answer.c_str());
    json_object* index = nullptr;
    int at = -1;
    if (o && json_object_object_get_ex(o, "index", &index)) {
      at = json_object_get_int(index);
      const uint32_t id = static_cast<uint32_t>(store) << 16 | static_cast<uint32_t>(at + 1);
      const Known& known = known_[id] = arriving;
      wms_event_report_ind_msg_v01 ev = {};
      ev.mt_message_valid = 1;
      ev.mt_message = {store, static_cast<uint32_t>(at)};
      ind_data ind = {MODULE_SMS, KZR_SMS_MT_IND, &ev, sizeof ev};
      (void)kzr_oem_sms_mt_sms_ind_handler(&ind,
                                           nullptr);  // the answer or the lists are what is checked
      if (replacing) CheckReplacing(before, replaced, id);
      // Parts arrive one by one: the joins are right after each, not only once all are in.
      if (known.part.total >= 2 && card_ == Card::kReady && kzr_sms_get_list_inited() == 1) {
        CheckJoins("after storing " + std::string(kStoreNames[store]) + "/" + std::to_string(at));
      }
    }
    json_object_put(o);
    return at;
  }
  // Mostly into the configured store; now and then into the other one.
  int Stored(const std::vector<uint8_t>& tpdu, long message = 0) {
    return StoredIn(Chance(80) ? storage_ : 1 - storage_, tpdu, message);
  }
  void HandedOver(const std::vector<uint8_t>& tpdu) {
    wms_event_report_ind_msg_v01 ev = {};
    ev.transfer_route_mt_message_valid = 1;
    ev.transfer_route_mt_message.format = WMS_MESSAGE_FORMAT_GW_PP_V01;
    ev.transfer_route_mt_message.data_len = static_cast<uint32_t>(tpdu.size());
    if (!tpdu.empty()) std::memcpy(ev.transfer_route_mt_message.data, tpdu.data(), tpdu.size());
    ind_data ind = {MODULE_SMS, KZR_SMS_MT_IND, &ev, sizeof ev};
    (void)kzr_oem_sms_mt_sms_ind_handler(&ind,
                                         nullptr);  // the answer or the lists are what is checked
  }

  // A long message; references come from a small set so that one sender reuses them, over
  // minutes and over days. Its slots go into *slots.
  void DeliverLong(const char* number, uint8_t pid, std::vector<int>* slots) {
    const int total = 2 + Pick(2), ref = 1 + Pick(3);
    const long message = ++messages_;
    for (int i = 1; i <= total; i++) {
      const int at = Stored(Deliver(number, Text(67), pid, false, {ref, total, i}, now_), message);
      if (at >= 0) slots->push_back(at);
    }
  }

  // The kinds of two long messages of one reference, taken in turn so that every walk meets each
  // a few times.
  enum class Twins { kFollowing, kReplaceType, kMerged, kCount };

  // Two long messages from one sender with one reference and part count, the second inside the
  // joining window or past it, each in a shuffled part order:
  // - following: plain, a part of the later one after the same part of the earlier one, a part
  //   now and then twice;
  // - replace type: the later one of the replace type after a plain one, their parts merged as
  //   below; now and then both of the replace type, one after the other;
  // - merged: plain, their parts merged in any order (A1 B1 A2 B2, the later one's part before
  //   the earlier one's, backwards), mostly with the earlier one's last part last, a part now and
  //   then twice.
  // The last two mostly inside the window. The joins are checked after every arrival: a message
  // left with a gap for a moment is where a part has two messages to choose from.
  void DeliverTwins() {
    const Twins kind = static_cast<Twins>(twins_++ % static_cast<int>(Twins::kCount));
    const char* number = Number();
    const int total = 2 + Pick(2), ref = 1 + Pick(3);
    const long apart =
        Chance(kind == Twins::kFollowing ? 75 : 90) ? 1 + Pick(299) : 301 + Pick(600);
    const bool both_replace = kind == Twins::kReplaceType && Chance(15);
    const uint8_t pid[2] = {both_replace ? kReplaceType : uint8_t{0},
                            kind == Twins::kReplaceType ? kReplaceType : uint8_t{0}};
    static const char* const kKinds[] = {"following", "replace type", "merged"};
    log_ += " " + std::string(number) + " ref " + std::to_string(ref) + ", " +
            std::to_string(total) + " parts, " + std::to_string(apart) + " s apart, " +
            kKinds[static_cast<int>(kind)] + (both_replace ? " (both)" : "");
    const long first = ++messages_, second = ++messages_;
    std::vector<int> order[2];
    for (std::vector<int>& o : order) {
      for (int i = 1; i <= total; i++) o.push_back(i);
      std::shuffle(o.begin(), o.end(), rng_);
    }
    // Which message each arrival belongs to.
    std::vector<std::pair<long, int>> arrivals;
    if (kind == Twins::kFollowing) {
      // The later one's parts merged in after the same part of the earlier.
      for (int part : order[0]) arrivals.emplace_back(first, part);
      size_t after = 0;
      for (int part : order[0]) {
        const size_t earliest = static_cast<size_t>(std::find(arrivals.begin(), arrivals.end(),
                                                              std::pair<long, int>(first, part)) -
                                                    arrivals.begin()) +
                                1;
        after = std::max(after, earliest);
        after += static_cast<size_t>(Pick(static_cast<int>(arrivals.size() - after) + 1));
        arrivals.insert(arrivals.begin() + static_cast<long>(after), {second, part});
        after++;
      }
    } else if (both_replace) {
      for (int part : order[0]) arrivals.emplace_back(first, part);
      for (int part : order[1]) arrivals.emplace_back(second, part);
    } else {
      size_t next[2] = {0, 0};
      while (next[0] < order[0].size() || next[1] < order[1].size()) {
        const int from = next[0] == order[0].size() ? 1 : next[1] == order[1].size() ? 0 : Pick(2);
        arrivals.emplace_back(from ? second : first, order[from][next[from]++]);
      }
      if (Chance(85)) {
        // The earlier one's last part held back behind every part of the later one: the later
        // one's last part then has two messages lacking it to choose from.
        const std::pair<long, int> held_back(first, total);
        arrivals.erase(std::find(arrivals.begin(), arrivals.end(), held_back));
        arrivals.push_back(held_back);
        log_ += ", part " + std::to_string(total) + " of the earlier held back";
      }
    }
    if (kind != Twins::kReplaceType && Chance(30)) {
      // Again at any later moment, before the other message's parts or among them.
      const size_t first_time = static_cast<size_t>(Pick(static_cast<int>(arrivals.size())));
      const std::pair<long, int> twice = arrivals[first_time];
      arrivals.insert(arrivals.begin() +
                          static_cast<long>(first_time + 1 +
                                            static_cast<size_t>(Pick(
                                                static_cast<int>(arrivals.size() - first_time)))),
                      twice);
      log_ += ", a part twice";
    }
    const int store = Chance(80) ? storage_ : 1 - storage_;
    MakeRoom(store, static_cast<int>(arrivals.size()));
    bool second_stored = false;
    for (const auto& [message, part] : arrivals) {
      const long t = message == first ? now_ : now_ + apart;
      const std::string text = "m" + std::to_string(message) + "p" + std::to_string(part);
      const int at = StoredIn(
          store, Deliver(number, text, pid[message == second], false, {ref, total, part}, t),
          message);
      second_stored = second_stored || (message == second && at >= 0);
    }
    now_ += apart;
    if (kind == Twins::kReplaceType) replaced_ = {number, ref, total, now_, second_stored};
  }

  // Two long messages of one reference that every walk delivers early, whatever its seed: the
  // later one's PID, and whether its parts come among the earlier one's or after them.
  struct EarlyPair {
    uint8_t pid;
    bool interleaved;
  };

  // Two long messages of one sender, reference and part count inside the joining window and past
  // the window of anything earlier, the earlier one's part `held` (not its first) held back behind
  // every part of the later one: the later one's first part starts a message of its own, and its
  // part `held` then has both to join, the earlier one first and the later one nearest. The model
  // must have met that choice for a part of the later one's PID, or the pair proved nothing.
  void DeliverEarlyPair(EarlyPair pair) {
    const char* number = Number();
    const int total = 2 + Pick(2), ref = 1 + Pick(3), held = 2 + Pick(total - 1);
    now_ += 301;
    const long apart = 1 + Pick(300);
    log_ += " " + std::string(number) + " ref " + std::to_string(ref) + ", " +
            std::to_string(total) + " parts, " + std::to_string(apart) + " s apart, " +
            (pair.pid == kReplaceType ? "plain then replace type, " : "plain, ") +
            (pair.interleaved ? "interleaved" : "following") + ", part " + std::to_string(held) +
            " of the earlier held back";
    const long first = ++messages_, second = ++messages_;
    std::vector<int> order[2];
    for (int i = 1; i <= total; i++) {
      if (i != held) order[0].push_back(i);
      order[1].push_back(i);
    }
    std::vector<std::pair<long, int>> arrivals;
    for (std::vector<int>& o : order) std::shuffle(o.begin(), o.end(), rng_);
    for (int part : order[0]) arrivals.emplace_back(first, part);
    for (int part : order[1]) {
      const size_t at = pair.interleaved
                            ? static_cast<size_t>(Pick(static_cast<int>(arrivals.size()) + 1))
                            : arrivals.size();
      arrivals.insert(arrivals.begin() + static_cast<long>(at), {second, part});
    }
    arrivals.emplace_back(first, held);
    const int store = Chance(80) ? storage_ : 1 - storage_;
    MakeRoom(store, static_cast<int>(arrivals.size()));
    nearest_not_first_.clear();
    bool second_stored = false;
    for (const auto& [message, part] : arrivals) {
      const long t = message == first ? now_ : now_ + apart;
      const std::string text = "m" + std::to_string(message) + "p" + std::to_string(part);
      const int at = StoredIn(
          store,
          Deliver(number, text, message == first ? 0 : pair.pid, false, {ref, total, part}, t),
          message);
      second_stored = second_stored || (message == second && at >= 0);
    }
    now_ += apart;
    if (pair.pid == kReplaceType) replaced_ = {number, ref, total, now_, second_stored};
    EXPECT_TRUE(HasFailure() || nearest_not_first_.count(pair.pid))
        << "seed " << seed_ << ", step " << step_ << " (" << log_ << "): no part of PID "
        << int(pair.pid) << " had a message nearer than the first it could join";
  }

  // The user deletes the store's oldest messages until n more fit: the walk keeps its stores
  // full most of the time, and two messages of which parts found no room cannot show a join.
  void MakeRoom(int store, int n) {
    for (int round = 0; round < kNvSize; round++) {
      if (std::atoi(State({"wms", "stores", kStoreNames[store], "free"}).c_str()) >= n) return;
      uint32_t oldest = 0;
      for (const kzr_sms_contact_msg* m = sms_get_list_head_by_store_type(store)->base_time_list; m;
           m = m->base_time_next) {
        if (m->msg_id_cnt > 0 && (m->msg_id[0] >> 16) == static_cast<uint32_t>(store) &&
            (m->msg_id[0] & 0xFFFF) != 0 && m->tag_type != E_KZR_SMS_TAG_TRANSFER &&
            !sms_is_report(*m)) {
          oldest = m->msg_id[0];
        }
      }
      if (oldest == 0) return;
      FakeStep s(("{\"DelFlag\":2,\"SMSId\":" + std::to_string(oldest) + "}").c_str());
      (void)kzr_oem_sms_delete_conv(&s.data, nullptr);  // the lists are what is checked
      if (s.data.error_code != 0) return;
      log_ += ", " + std::to_string(oldest) + " deleted for room";
    }
  }

  // Handed-over PDUs that are empty, cut short or whose lengths do not fit, of every TP-MTI: none
  // becomes a message or a report, and the lists stay as they were.
  void DeliverJunk() {
    const std::string text = Text(30);
    const int type = Pick(4);  // deliver, submit, status report, reserved
    std::vector<uint8_t> whole = type == 2
                                     ? Report(Number(), now_, static_cast<uint8_t>(1 + Pick(3)))
                                     : Deliver(Number(), text, 0, true, {}, now_);
    if (type != 2) whole[0] = static_cast<uint8_t>((whole[0] & ~3) | type);
    log_ += " type " + std::to_string(type);
    std::vector<uint8_t> pdu;
    switch (Pick(3)) {
      case 0:
        log_ += ", empty";
        break;
      case 1:
        pdu.assign(whole.begin(), whole.begin() + Pick(static_cast<int>(whole.size())));
        log_ += ", cut to " + std::to_string(pdu.size()) + " of " + std::to_string(whole.size());
        break;
      default:
        // A user data length past what follows; a report's address length past its end.
        pdu = whole;
        pdu[type == 2 ? 2 : pdu.size() - 1 - 2 * text.size()] = 0xF0;
        log_ += ", a length past its end";
        break;
    }
    const std::string before = StoreView();
    HandedOver(pdu);
    EXPECT_EQ(StoreView(), before) << "a PDU that does not decode was taken: " << HexOf(pdu);
  }

  // A replace-type message: afterwards the sender's earlier ones of that type are gone, but for
  // parts of one message with it (same reference and part count, close in time).
  void DeliverReplaceType() {
    const char* number = Number();
    std::vector<int> slots;
    int ref = 0, total = 0;
    if (Chance(50)) {
      const int at = Stored(Deliver(number, Text(60), kReplaceType, false, {}, now_));
      if (at >= 0) slots.push_back(at);
    } else {
      const int total_parts = 2 + Pick(2);
      ref = 1 + Pick(3);
      total = total_parts;
      for (int i = 1; i <= total_parts; i++) {
        const int at =
            Stored(Deliver(number, Text(67), kReplaceType, false, {ref, total_parts, i}, now_));
        if (at >= 0) slots.push_back(at);
      }
    }
    replaced_ = {number, ref, total, now_, !slots.empty()};
  }

  // A message being sent, as sending files it before its job runs: every part written with the
  // not-sent tag (or none, when one write is refused), then one record. Now and then it goes in
  // the second of the send before it (two sends within a second, or with one SMSTime): its
  // copies then share their time, reference and number with that one's. The job itself does not
  // run here; mostly its end is played: the record marked sent with the TP-MR the network gave
  // each recipient's report-asking part, kept for a later load, which a later report may name.
  // Now and then the storage changes while the send is held, and back after: its copies stay where
  // they went, and so do their TP-MRs.
  // Now and then its SMSTime is later than the network's reports on it, which are then listed at
  // its time whatever their own. When `at` names the time of a copy deleted before, it goes to two
  // numbers and the network refuses the first: its copy, sent all the same, goes with no TP-MR.
  // With `ends`, its end is played and the modem takes its writes.
  void Send(uint32_t at = 0, bool ends = false) {
    std::vector<const char*> numbers = {kNumbers[0]};
    if (at != 0 || Chance(30)) numbers.push_back(kNumbers[1 + Pick(2)]);
    const bool refused = at != 0;
    if (!ends) MaybeRefuse(QMI_WMS_RAW_WRITE_REQ_V01);
    const std::string text = Text(200);
    const bool same_second = at == 0 && !ends && last_send_ != 0 && Chance(40);
    const bool late = at == 0 && !same_second && Chance(10);
    const uint32_t time = at != 0       ? at
                          : same_second ? last_send_
                          : late        ? sms_time_of_text("2030-01-01 00:00:00")
                                        : static_cast<uint32_t>(now_);
    kzr_sms_msg_node* first = nullptr;
    const int rc = sms_pre_process_for_sending(numbers.data(), static_cast<int>(numbers.size()),
                                               text.c_str(), time, &first);
    log_ += " " + std::to_string(numbers.size()) + " number(s)" +
            (same_second ? " in the second of the send before" : "") +
            (late ? " after its reports" : "") + (refused ? ", the first refused" : "") + ": " +
            std::to_string(rc);
    if (rc == 0) {
      last_send_ = time;
      const int64_t contact = kzr_add_send_msg_to_contact_list(
          storage_, first, numbers.data(), static_cast<int>(numbers.size()), KZR_SMS_NO_MSG_ID);
      if (contact > 0 && (at != 0 || ends || Chance(70))) {
        const bool moved = Chance(20);
        if (moved) ChangeStorage("while the send is held");
        std::vector<kzr_sms_mr_entry> mrs;
        std::erase_if(sent_, [&](const SentCopy& c) { return c.first == first->node.msg_id; });
        for (const char* number : numbers) {
          if (refused && number == numbers[0]) continue;
          const kzr_sms_msg_node* asks = nullptr;
          for (const kzr_sms_msg_node* n = first; n; n = n->next) {
            if (strcmp(n->node.number, number) == 0 && sms_part_asks_report(n->node)) asks = n;
          }
          ASSERT_NE(asks, nullptr);
          const uint16_t mr = NetworkMr(first->node.time, number);
          mrs.push_back(sms_mr_entry_of(asks->node, mr));
          sent_.push_back(
              {first->node.msg_id, asks->node.msg_id, first->node.time, number, mr, {}});
          log_ += ", " + std::string(number) + " sent with TP-MR " + std::to_string(mr);
        }
        EXPECT_EQ(sms_set_contact_msg_sent(static_cast<uint32_t>(contact), first->node.msg_id, mrs),
                  0);
        sms_keep_sent_mrs(mrs);
        // Set back once the send ended: the published unread count follows a storage change only
        // at the next load, which a restart would then show as a change of its own.
        if (moved) ChangeStorage("back once the send ended");
      }
    }
    kzr_sms_free_msg_node_chain(first);
  }

  // A reported copy to the first number deleted with its conversation, and a send in its second
  // whose first recipient, the copy's, the network refuses, which takes the copy's slot when it is
  // the first free; then, now and then after a restart, a late report on the deleted copy: it
  // names no copy, and neither the live filing nor a load gives it the new message.
  void ReuseDeletedSlot() {
    std::vector<const SentCopy*> reported;
    for (const SentCopy& c : sent_) {
      int storage = -1;
      if (c.number == kNumbers[0] && !c.reports.empty() && Listed(c, nullptr, &storage) &&
          storage == storage_) {
        reported.push_back(&c);
      }
    }
    if (reported.empty()) {
      log_ += ", no reported copy: a send";
      Send();
      return;
    }
    const SentCopy copy = *reported[static_cast<size_t>(Pick(static_cast<int>(reported.size())))];
    const kzr_sms_contact* in = nullptr;
    ASSERT_NE(Listed(copy, &in), nullptr);
    FakeStep s(("{\"DelFlag\":1,\"ContactId\":" + std::to_string(in->contact_id) + "}").c_str());
    (void)kzr_oem_sms_delete_conv(&s.data, nullptr);  // the lists are what is checked
    log_ += " the conversation of message " + std::to_string(copy.first) +
            " deleted: " + std::to_string(s.data.error_code) + ";";
    if (s.data.error_code != 0) return;
    std::erase_if(sent_, [&](const SentCopy& c) { return c.first == copy.first; });
    Send(copy.time, true);
    if (Chance(50)) {
      log_ += "; a restart";
      Restart();
    }
    log_ += ";";
    ReportPlan plan;
    const WalkReport late = {copy.number, copy.mr, now_, now_, 0};
    plan.late = &late;
    DeliverReport(plan);
  }

  // What every walk meets once at some step, whatever its seed: a send and a report on it with the
  // storage moved as it arrives or the TP-MR file not written, then the same again; or reported,
  // then a start from older TP-MR files; or reported, then its conversation deleted and its slot
  // reused (ReuseDeletedSlot).
  enum class Reported { kMoved, kStuck, kOlder, kReused };
  void SendAndReport(Reported kind) {
    static const char* const kKinds[] = {"storage moved", "TP-MR file stuck",
                                         "then older TP-MR files", "then its slot reused"};
    log_ = "a send and its report, " + std::string(kKinds[static_cast<int>(kind)]) + ":";
    Send(0, true);
    ReportPlan plan;
    plan.on_last_send = true;
    plan.moved = kind == Reported::kMoved;
    plan.stuck = kind == Reported::kStuck;
    log_ += ";";
    DeliverReport(plan);
    if (kind == Reported::kMoved || kind == Reported::kStuck) {
      log_ += "; again:";
      plan.stuck = false;
      DeliverReport(plan);
    }
    if (kind == Reported::kOlder) {
      log_ += "; a restart from older TP-MR files";
      StartFromOlderFiles();
    }
    if (kind == Reported::kReused) {
      log_ += ";";
      ReuseDeletedSlot();
    }
  }

  // The daemon starts from TP-MR files as an older build wrote them, a line by time, reference
  // and number with no report, for each copy alone with its time and number in its storage (the
  // older file told no other apart); the others' lines stay by slot. The reports filed on such a
  // copy stay in its conversation and are noted on it again, by id alone.
  void StartFromOlderFiles() {
    if (card_ != Card::kReady || kzr_sms_get_list_inited() != 1) {
      log_ += ": nothing listed";
      Restart();
      return;
    }
    for (int h = 0; h < 2; h++) {
      std::map<std::pair<uint32_t, std::string>, int> copies;
      for (const kzr_sms_contact_msg* m = sms_get_list_head_by_store_type(h)->base_time_list; m;
           m = m->base_time_next) {
        if (m->tag_type != E_KZR_SMS_TAG_SENT) continue;
        for (int i = 0; i < m->number_cnt; i++) copies[{m->time, m->number[i]}]++;
      }
      std::string file;
      int older = 0;
      for (const kzr_sms_mr_entry& e : sms_read_sent_mrs(h)) {
        char line[320];
        if (copies[{e.time, e.number}] == 1) {
          std::snprintf(line, sizeof line, "%u %u %u %s\n", e.time, e.ref, e.mr, e.number);
          older++;
          for (SentCopy& c : sent_) {
            if (c.asks != e.part) continue;
            for (WalkReport& r : c.reports) r.keyless = true;
          }
        } else {
          int n = std::snprintf(line, sizeof line, "p%u %u %u %u %s", e.part, e.time, e.ref, e.mr,
                                e.number);
          for (int k = 0; k < e.reports.cnt; k++) {
            const kzr_sms_copy_report& r = e.reports.filed[k];
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " r%u,%u,%u,%u",
                               r.id, r.time, r.discharge, r.status);
          }
          std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\n");
        }
        file += line;
      }
      Write(h ? "/usr/oem/sent_mr_nv" : "/usr/oem/sent_mr_uim", file);
      log_ += ", " + std::to_string(older) + " older line(s) of " + kStoreNames[h];
    }
    Restart(false);
  }

  // The TP-MR the network gives a part: 1 to 4, as a counter come round, but never one a copy sent
  // to that number in that second still holds: no report could tell two such copies apart.
  uint16_t NetworkMr(uint32_t time, const char* number) {
    uint16_t mr = static_cast<uint16_t>(1 + Pick(4));
    while (std::any_of(sent_.begin(), sent_.end(), [&](const SentCopy& c) {
      return c.time == time && c.number == number && c.mr == mr && Listed(c) != nullptr;
    })) {
      mr++;
    }
    return mr;
  }

  // The storage setting changes to the other storage, as the web asks it.
  void ChangeStorage(const char* when) {
    FakeStep s(("{\"StoreFlag\":" + std::to_string(1 - storage_) + "}").c_str());
    (void)kzr_oem_sms_set_storage_type(&s.data, nullptr);  // the setting is what is read back
    storage_ = g_sms_data.cfg_data.storage_type;
    log_ += ", storage " + std::to_string(storage_) + " " + when;
  }

  // A draft, now and then with an SMSTime: a date, which it is listed at, or a text that reads as
  // none, which is the device's local time as a draft without one is.
  void Save() {
    MaybeRefuse(QMI_WMS_RAW_WRITE_REQ_V01);
    static const char* const kTimes[] = {nullptr, nullptr, "2024-05-06 10:11", "no date",
                                         "2024-13-01 10:00:00"};
    const char* time = kTimes[Pick(5)];
    const char* number = Number();
    log_ += std::string(" SMSTime ") + (time ? time : "none");
    FakeStep s((std::string(R"({"PhoneNumber":[")") + number + R"("],"SMSContent":")" + Text(150) +
                R"(","SMSId":-1)" + (time ? std::string(R"(,"SMSTime":")") + time + "\"" : "") +
                "}")
                   .c_str());
    const uint32_t from = DeviceTime();
    (void)kzr_oem_sms_save(&s.data, nullptr);  // the answer or the lists are what is checked
    const uint32_t to = DeviceTime();
    // Not loaded yet: the load lists it, at the time its copy keeps.
    if (s.data.error_code != 0 || kzr_sms_get_list_inited() != 1) return;
    const kzr_sms_contact_msg* draft = nullptr;
    for (const kzr_sms_contact* c = sms_get_list_head_by_store_type(storage_)->contact_list; c;
         c = c->next) {
      if (c->number_cnt != 1 || strcmp(c->number[0], number) != 0) continue;
      for (const kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
        if (m->msg_id[0] == c->draft_msg_id) draft = m;
      }
    }
    ASSERT_NE(draft, nullptr) << "a saved draft not listed";
    if (time != nullptr && time == kTimes[2]) {
      char text[32];
      std::snprintf(text, sizeof text, "%s", time);
      EXPECT_EQ(draft->time, kzr_date_text_to_secs(text)) << "a draft not listed at its time";
    } else {
      EXPECT_GE(draft->time, from) << "a draft without a readable time not at the device's";
      EXPECT_LE(draft->time, to) << "a draft without a readable time not at the device's";
    }
  }

  // A record of either half (of the configured one with `shown_half`): its first id and its
  // conversation's id; false when none.
  bool AnyRecord(uint32_t* id, uint32_t* contact, bool shown_half = false) {
    std::vector<std::pair<uint32_t, uint32_t>> all;
    for (int h = 0; h < 2; h++) {
      if (shown_half && h != storage_) continue;
      kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(h);
      for (kzr_sms_contact* c = half ? half->contact_list : nullptr; c; c = c->next) {
        for (kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
          all.emplace_back(m->msg_id[0], c->contact_id);
        }
      }
    }
    if (all.empty()) return false;
    std::tie(*id, *contact) = all[Pick(static_cast<int>(all.size()))];
    return true;
  }

  // The handed-over messages a page of the conversation shows ask for their removal; the queue
  // that carries the request is not running here, so its handler is called as the queue would.
  static std::vector<uint32_t> HandedOverIn(uint32_t contact, int page) {
    std::vector<uint32_t> ids;
    kzr_sms_contact* c = sms_get_contact(contact);
    int index = 0;
    for (kzr_sms_contact_msg* m = c ? c->msg_list : nullptr; m; m = m->next, index++) {
      if (index / KZR_SMS_PAGE_SIZE != page) continue;
      if (m->tag_type == E_KZR_SMS_TAG_TRANSFER) ids.push_back(m->msg_id[0]);
    }
    return ids;
  }
  static void Removed(std::vector<uint32_t> ids) {
    for (uint32_t id : ids) {
      ind_data del = {MODULE_SMS, KZR_SMS_DEL_MSG_IND, &id, sizeof id};
      (void)kzr_oem_sms_del_msg_ind_handler(
          &del, nullptr);  // the answer or the lists are what is checked
    }
  }

  void Read() {
    uint32_t id = 0, contact = 0;
    if (!AnyRecord(&id, &contact, true)) return;
    if (Chance(50)) {
      const int page = Chance(70) ? 0 : 1;
      log_ += " conversation " + std::to_string(contact) + " page " + std::to_string(page);
      std::vector<uint32_t> shown = HandedOverIn(contact, page);
      MaybeRefuse(QMI_WMS_MODIFY_TAG_REQ_V01, 20);
      FakeStep s(
          ("{\"ContactId\":" + std::to_string(contact) + ",\"Page\":" + std::to_string(page) + "}")
              .c_str());
      (void)kzr_oem_sms_get_content_list(&s.data,
                                         nullptr);  // the answer or the lists are what is checked
      if (s.data.error_code == 0) Removed(shown);
    } else {
      log_ += " message " + std::to_string(id);
      kzr_sms_contact_msg* m = nullptr;
      for (kzr_sms_contact_msg* x = sms_get_contact_msg_list(contact); x; x = x->next) {
        if (x->msg_id[0] == id) m = x;
      }
      const bool handed_over = m && m->tag_type == E_KZR_SMS_TAG_TRANSFER;
      MaybeRefuse(QMI_WMS_MODIFY_TAG_REQ_V01, 20);
      FakeStep s(("{\"SMSId\":" + std::to_string(id) + "}").c_str());
      (void)kzr_oem_sms_get_single_msg_conv(
          &s.data, nullptr);  // the answer or the lists are what is checked
      if (handed_over) Removed({id});
    }
  }

  void Delete() {
    uint32_t id = 0, contact = 0;
    if (!AnyRecord(&id, &contact)) return;
    MaybeRefuse(QMI_WMS_DELETE_REQ_V01);
    MaybeRefuse(QMI_WMS_RAW_READ_REQ_V01, 10);
    std::string request = Chance(75) ? "{\"DelFlag\":2,\"SMSId\":" + std::to_string(id) + "}"
                          : Chance(85)
                              ? "{\"DelFlag\":1,\"ContactId\":" + std::to_string(contact) + "}"
                              : "{\"DelFlag\":0}";
    log_ += " " + request;
    // Now and then the report file cannot be rewritten, as on a full /usr/oem, and the modem
    // takes every delete: a refused delete then leaves everything as it was.
    // (With no report listed, the file is not written at all.)
    const bool stuck = ReportsListed(storage_) > 0 && Chance(15);
    const std::string fresh =
        kzr_root_path(storage_ == 1 ? "/usr/oem/report_nv.new" : "/usr/oem/report_uim.new");
    if (stuck) {
      Sim(R"({"cmd":"unfail"})");
      std::filesystem::create_directories(fresh);
      log_ += ", the report file stuck";
    }
    const std::string before = StoreView();
    FakeStep s(request.c_str());
    (void)kzr_oem_sms_delete_conv(&s.data, nullptr);  // the answer or the lists are what is checked
    if (stuck) {
      std::filesystem::remove(fresh);
      if (s.data.error_code != 0) {
        EXPECT_EQ(StoreView(), before) << "a refused delete changed";
      }
    }
  }

  // The card state the SIM module publishes, handled as the SMS thread handles it.
  void CardState(int32_t state) {
    ind_data ind = {MODULE_USIM, 0, &state, sizeof state};
    (void)kzr_oem_sms_usim_ind_handler(&ind,
                                       nullptr);  // the answer or the lists are what is checked
    card_ = state == 7 ? Card::kReady : Card::kAbsent;
    if (state == 7) routes_due_ = true;
  }
  // The routes timer fires, or its indication, queued before a removal, is served after it.
  void RoutesFire() {
    routes_due_ = false;
    MaybeRefuse(QMI_WMS_SET_ROUTES_REQ_V01, 20);
    MaybeRefuse(QMI_WMS_LIST_MESSAGES_REQ_V01, 20);
    (void)kzr_oem_sms_set_routes_ind_handler(
        nullptr, nullptr);  // the answer or the lists are what is checked
  }
  // Another card: the SIM store holds other messages.
  void SwapCard() {
    std::string messages;
    json_object* o = json_tokener_parse(State({"wms", "stores", "uim", "messages"}).c_str());
    json_object_object_foreach(o, index, msg) {
      (void)msg;
      messages += std::string(messages.empty() ? "" : ",") + "\"" + index + "\":null";
    }
    json_object_put(o);
    for (int i = 0, n = Pick(4); i < n; i++) {
      messages += std::string(messages.empty() ? "" : ",") + "\"" + std::to_string(i) +
                  R"(":{"tag":)" + std::to_string(Pick(2)) + R"(,"pdu":")" + kSmsc +
                  HexOf(Deliver(Number(), Text(40), 0, false, {}, now_ - 86400)) + "\"}";
    }
    Sim(R"({"cmd":"set","state":{"wms":{"stores":{"uim":{"messages":{)" + messages + "}}}}}}");
  }
  // The daemon starts again: nothing of the module's memory is left, the modem keeps its stores.
  // What the user saw before is what the load gives back: every list, text, id, count and report,
  // but for handed-over messages, which no store keeps; they are removed first, as when shown.
  // Without `keys`, the reports noted on copies are compared by id alone.
  void Restart(bool keys = true) {
    const bool shown = card_ == Card::kReady && kzr_sms_get_list_inited() == 1;
    if (shown) {
      // Each half's with that half set, as it is shown: a handed-over message is looked up in the
      // storage set, and one filed before the storage changed is in the other half.
      for (int h = 0; h < 2; h++) {
        std::vector<uint32_t> handed_over;
        for (kzr_sms_contact_msg* m = sms_get_list_head_by_store_type(h)->base_time_list; m;
             m = m->base_time_next) {
          if (m->tag_type == E_KZR_SMS_TAG_TRANSFER) handed_over.push_back(m->msg_id[0]);
        }
        g_sms_data.cfg_data.storage_type = h;
        Removed(handed_over);
      }
      g_sms_data.cfg_data.storage_type = storage_;
    }
    const std::string before = shown ? StoreView(keys) : "";
    kzr_free_contact_list(2);
    kzr_sms_set_list_inited(0);
    kzr_sms_set_report_list_inited(0);
    sms_clear_capacity();
    g_sms_data.user_data.usim_ready = 0;
    kzr_sms_set_info_and_publish({0, 0, 0});
    card_ = Card::kAbsent;
    routes_due_ = false;
    CardState(7);
    if (!shown) return;
    ASSERT_NE(kzr_sms_get_contact_list_head(), nullptr);
    EXPECT_EQ(StoreView(keys), before)
        << "the store after a restart is not the one before it (seed " << seed_ << ", step "
        << step_ << ": " << log_ << "; KZR_SMS_WALK_SEED=" << seed_ << " repeats it)";
  }

  void CardStep() {
    switch (Pick(6)) {
      case 0:
        log_ = "card removed";
        CardState(0);
        break;
      case 1:
        log_ = "card swapped";
        CardState(0);
        SwapCard();
        CardState(7);
        break;
      case 2:
        log_ = "card inserted";
        CardState(7);
        break;
      case 3:
        log_ = "restart";
        Restart();
        break;
      case 4:
        log_ = "restart from older TP-MR files";
        StartFromOlderFiles();
        break;
      default:
        log_ = "card removed within the route window";
        CardState(7);
        CardState(0);
        if (Chance(50)) {
          log_ += ", routes fire";
          RoutesFire();
        }
        if (Chance(50)) {
          log_ += ", swapped";
          SwapCard();
        }
        break;
    }
  }

  void Step() {
    now_ += Chance(10) ? 86400 : 1 + Pick(400);
    replaced_.valid = false;
    if (!early_.empty() && step_ >= early_at_ && card_ == Card::kReady) {
      log_ = "two long messages of one reference, early";
      DeliverEarlyPair(early_.back());
      early_.pop_back();
      early_at_ = step_ + 1 + Pick(5);
      return;
    }
    if (!reported_.empty() && step_ >= reported_at_ && card_ == Card::kReady) {
      SendAndReport(reported_.back());
      reported_.pop_back();
      reported_at_ = step_ + 1 + Pick(20);
      return;
    }
    if (routes_due_ && Chance(50)) {
      log_ = "routes fire";
      RoutesFire();
      return;
    }
    if (Chance(8)) {
      CardStep();
      return;
    }
    if (card_ == Card::kAbsent) {
      log_ = "card inserted";
      CardState(7);
      return;
    }
    switch (Pick(12)) {
      case 0:
        log_ = "single";
        Stored(Deliver(Number(), Text(60), 0, false, {}, now_));
        break;
      case 1: {
        if (Chance(75)) {
          log_ = "two long messages of one reference";
          DeliverTwins();
          break;
        }
        log_ = "long";
        std::vector<int> slots;
        DeliverLong(Number(), 0, &slots);
        break;
      }
      case 2:
        // Handed over, or stored by the modem as any other.
        if (Chance(70)) {
          log_ = "class 0";
          HandedOver(Deliver(Number(), Text(60), 0, true, {}, now_));
        } else {
          log_ = "class 0 stored";
          Stored(Deliver(Number(), Text(60), 0, true, {}, now_));
        }
        break;
      case 3:
        log_ = "replace-type";
        DeliverReplaceType();
        break;
      case 4:
        log_ = "report";
        DeliverReport();
        // Between any two steps: what a load makes of the kept TP-MRs and reports.
        if (Chance(20)) {
          log_ += ", then a restart";
          Restart();
        }
        break;
      case 10:
        log_ = "two long messages of one reference";
        DeliverTwins();
        // A load must tell them apart as the live filing did.
        if (Chance(50)) {
          log_ += ", then a restart";
          Restart();
        }
        break;
      case 11:
        log_ = "handed-over PDU that does not decode";
        DeliverJunk();
        break;
      case 5:
        log_ = "save";
        Save();
        break;
      case 6:
        log_ = "send";
        if (Chance(15)) {
          log_ = "a reported copy deleted, its slot reused:";
          ReuseDeletedSlot();
          break;
        }
        Send();
        if (Chance(20)) {
          log_ += ", then a restart";
          Restart();
        }
        break;
      case 7:
        log_ = "read";
        Read();
        break;
      default:
        log_ = "delete";
        Delete();
        break;
    }
  }

  // What a store of the modem holds, by index, decoded as the module reads it.
  std::map<int, kzr_sms_msg_record> Modem(int store) {
    std::map<int, kzr_sms_msg_record> out;
    json_object* o =
        json_tokener_parse(State({"wms", "stores", kStoreNames[store], "messages"}).c_str());
    json_object_object_foreach(o, index, msg) {
      (void)msg;
      kzr_sms_msg_record r = {};
      const int i = std::atoi(index);
      EXPECT_EQ(qmi_read_sms(store, static_cast<uint32_t>(i), WMS_MESSAGE_MODE_GW_V01, &r), 0)
          << index;
      out[i] = r;
    }
    json_object_put(o);
    return out;
  }

  // Every list the user sees, in order: each half's counts, each conversation's numbers and
  // counts, each message's ids, tag, unread parts and texts. A restart must give it back as it
  // was. Without `keys`, the reports noted on a copy by id alone: a start from the older TP-MR
  // file knows no more of them.
  static std::string StoreView(bool keys = true) {
    std::string out;
    for (int h = 0; h < 2; h++) {
      const kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(h);
      if (!half) continue;
      out += "half " + std::to_string(h) + ": " + std::to_string(half->contact_num) +
             " conversations, " + std::to_string(half->total_msg_cnt) + " messages, " +
             std::to_string(half->unread_msg_cnt) + " unread\n";
      for (const kzr_sms_contact* c = half->contact_list; c; c = c->next) {
        out += " " + std::string(c->number[0]) + " +" + std::to_string(c->number_cnt - 1) + ": " +
               std::to_string(c->all_msg_cnt) + " messages, " + std::to_string(c->unread_msg_cnt) +
               " unread, shows " + std::to_string(c->show_msg_id) + "\n";
        for (const kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
          out += "  tag " + std::to_string(m->tag_type) + ", unread " +
                 std::to_string(m->unread_parts) + ", ids";
          for (int i = 0; i < m->msg_id_cnt; i++) out += " " + std::to_string(m->msg_id[i]);
          // Each recipient's TP-MR and the reports filed on its copy, which a load must give back.
          for (int i = 0; i < m->number_cnt; i++) {
            if ((m->tp_mr_known & 1u << i) == 0) continue;
            out += " " + std::string(m->number[i]) + " TP-MR " + std::to_string(m->tp_mr[i]);
            const kzr_sms_copy_reports& reports = m->tp_mr_reports[i];
            std::vector<std::string> noted;
            for (int k = 0; k < reports.cnt; k++) {
              const kzr_sms_copy_report& f = reports.filed[k];
              noted.push_back(" report " + std::to_string(f.id));
              if (keys) {
                noted.back() += " " + std::to_string(f.time) + "/" + std::to_string(f.discharge) +
                                "/" + std::to_string(f.status);
              }
            }
            if (!keys) std::sort(noted.begin(), noted.end());
            for (const std::string& n : noted) out += n;
          }
          out += ":";
          for (int i = 0; i < KZR_SMS_MAX_PARTS; i++) {
            if (m->content[i][0]) out += " [" + std::to_string(i + 1) + " " + m->content[i] + "]";
          }
          out += "\n";
        }
      }
    }
    // The reports kept, as the report list holds them and the files keep them.
    kzr_sms_report_root* reports = kzr_sms_report_root_ptr.load();
    for (int h = 0; h < 2; h++) {
      const kzr_sms_report_list* list = !reports ? nullptr : h ? &reports->nv : &reports->uim;
      out += "reports " + std::to_string(h) + ":";
      for (const kzr_sms_msg_node* n = list ? list->first : nullptr; n; n = n->next) {
        out += " [" + std::to_string(n->node.msg_id) + " " + n->node.number + " " +
               std::to_string(n->node.report_type) + " " + std::to_string(n->node.time) + "]";
      }
      out += "\n";
    }
    return out + "unread published " + std::to_string(kzr_sms_get_info_ind_data().unread_count);
  }

  // The reports the report list holds for a storage.
  static size_t ReportsListed(int storage) {
    kzr_sms_report_root* root = kzr_sms_report_root_ptr.load();
    size_t n = 0;
    for (const kzr_sms_msg_node* r = !root     ? nullptr
                                     : storage ? root->nv.first
                                               : root->uim.first;
         r; r = r->next) {
      n++;
    }
    return n;
  }
  // A status report the walk delivers: the TP-MR and recipient it names, its own time stamps and
  // its status.
  struct WalkReport {
    std::string number;
    uint16_t mr = 0;
    long time = 0, discharge = 0;
    uint8_t status = 0;
    // Noted on its copy by a start from the older TP-MR file, which kept none of the above.
    bool keyless = false;
    [[nodiscard]] bool Same(const WalkReport& o) const {
      return !keyless && !o.keyless && time == o.time && discharge == o.discharge &&
             status == o.status;
    }
    [[nodiscard]] std::vector<uint8_t> Pdu() const {
      return Report(number.c_str(), time, static_cast<uint8_t>(mr), status, discharge);
    }
  };
  // A copy the walk saw sent: the message's first id, the id of its report-asking part, its time,
  // the recipient and the TP-MR that part went with, and the reports filed on it.
  struct SentCopy {
    uint32_t first;
    uint32_t asks;
    uint32_t time;
    std::string number;
    uint16_t mr;
    std::vector<WalkReport> reports;
  };
  // The sent message of either storage's conversations that holds the copy, with its conversation
  // in *in and its storage in *storage; null once it went (deleted, another card) or its
  // report-asking part did (a delete refused halfway), which the TP-MR went with.
  const kzr_sms_contact_msg* Listed(const SentCopy& copy, const kzr_sms_contact** in = nullptr,
                                    int* storage = nullptr) {
    for (int h : {0, 1}) {
      const kzr_sms_contact_msg* m = ListedIn(h, copy, in);
      if (m == nullptr) continue;
      if (storage) *storage = h;
      return m;
    }
    return nullptr;
  }
  const kzr_sms_contact_msg* ListedIn(int half, const SentCopy& copy, const kzr_sms_contact** in) {
    for (const kzr_sms_contact* c = sms_get_list_head_by_store_type(half)->contact_list; c;
         c = c->next) {
      for (const kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
        if (m->tag_type != E_KZR_SMS_TAG_SENT || m->msg_id[0] != copy.first ||
            m->time != copy.time ||
            std::find(m->msg_id, m->msg_id + m->msg_id_cnt, copy.asks) ==
                m->msg_id + m->msg_id_cnt ||
            std::none_of(m->number, m->number + m->number_cnt,
                         [&](const char* n) { return copy.number == n; })) {
          continue;
        }
        if (in) *in = c;
        return m;
      }
    }
    return nullptr;
  }
  // The copy a report with that TP-MR for that number answers, by the walk's own record of its
  // sends: the latest still listed that went to the number with it; null when none did.
  SentCopy* Answered(uint16_t mr, const std::string& number) {
    SentCopy* found = nullptr;
    for (SentCopy& c : sent_) {
      if (c.mr != mr || c.number != number || Listed(c) == nullptr) continue;
      if (!found || c.time > found->time) found = &c;
    }
    return found;
  }
  // The reports a storage's conversations list: id and conversation.
  static std::map<uint32_t, const kzr_sms_contact*> ReportsIn(int storage) {
    std::map<uint32_t, const kzr_sms_contact*> out;
    for (const kzr_sms_contact* c = sms_get_list_head_by_store_type(storage)->contact_list; c;
         c = c->next) {
      for (const kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
        if (sms_is_report(*m)) out[m->msg_id[0]] = c;
      }
    }
    return out;
  }
  // A status report on a copy the walk sent, delivered again now and then (the last one, or one
  // filed on a copy, as it was or with another status or discharge time), or naming another
  // recipient with a copy's TP-MR, or on no message sent, or the one `late` (on a copy deleted
  // since); now and then with the other storage set while it arrives. One that answers a copy of
  // either storage, unlike every report filed on it while it holds fewer than it keeps, is filed
  // once, with the copy's time, in the copy's conversation and storage, also when the message went
  // to several numbers or shares its second and number with another; but not at all when its note
  // beside the copy cannot be written (the TP-MR file's rewrite failing). One on no copy is filed
  // once in a conversation of its number in the storage set. Any other leaves the lists, the
  // report list and its file as they were.
  // What a report step must draw: the report (null: any), and whether the storage moves for its
  // arrival or the TP-MR file cannot be written (else now and then).
  struct ReportPlan {
    const WalkReport* late = nullptr;
    bool on_last_send = false, moved = false, stuck = false;
  };
  void DeliverReport() { DeliverReport(ReportPlan{}); }
  void DeliverReport(const ReportPlan& plan) {
    const WalkReport* late = plan.late;
    std::vector<const SentCopy*> listed;
    for (const SentCopy& c : sent_) {
      if (Listed(c) != nullptr) listed.push_back(&c);
    }
    std::string kind = "any";
    WalkReport report{Number(), static_cast<uint16_t>(1 + Pick(5)), now_, now_, 0};
    if (late != nullptr) {
      kind = "late, on a copy deleted since";
      report = *late;
    } else if (!last_report_.number.empty() && Chance(20)) {
      kind = "delivered again";
      report = last_report_;
    } else if (!listed.empty() && (plan.on_last_send || Chance(80))) {
      const SentCopy& c = plan.on_last_send
                              ? *listed.back()
                              : *listed[static_cast<size_t>(Pick(static_cast<int>(listed.size())))];
      report.mr = c.mr;
      report.number = c.number;
      kind = "on a copy";
      if (!plan.on_last_send && !c.reports.empty() && Chance(40)) {
        report = c.reports[static_cast<size_t>(Pick(static_cast<int>(c.reports.size())))];
        report.keyless = false;
        kind = "one filed on it, again";
        if (Chance(30)) {
          kind = "one filed on it, with another status";
          report.status ^= 0x40;
        } else if (Chance(30)) {
          kind = "one filed on it, with another discharge time";
          report.discharge += 1 + Pick(60);
        }
      }
      if (!plan.on_last_send && Chance(25)) {
        kind += ", naming another recipient";
        while (c.number == report.number) report.number = Number();
      }
    }
    SentCopy* answered = Answered(report.mr, report.number);
    const bool again =
        answered != nullptr && std::any_of(answered->reports.begin(), answered->reports.end(),
                                           [&](const WalkReport& r) { return r.Same(report); });
    const bool full = answered != nullptr && answered->reports.size() >= KZR_SMS_MAX_COPY_REPORTS;
    // The setting names the other storage while it arrives, whatever storage its copy is in; one
    // on no copy goes to the storage set then.
    const bool moved = plan.moved || Chance(25);
    const kzr_sms_contact* in = nullptr;
    int storage = moved ? 1 - storage_ : storage_;
    const uint32_t sent_time = answered ? Listed(*answered, &in, &storage)->time : 0;
    // The TP-MR file of the copy's storage cannot be written, as on a nearly full /usr/oem.
    const bool stuck = answered && !again && !full && (plan.stuck || Chance(15));
    const std::string fresh =
        kzr_root_path(storage == 1 ? "/usr/oem/sent_mr_nv.new" : "/usr/oem/sent_mr_uim.new");
    log_ += " " + kind + ", TP-MR " + std::to_string(report.mr) + " for " + report.number + " at " +
            std::to_string(report.time) + "/" + std::to_string(report.discharge) + " status " +
            std::to_string(report.status) +
            (!answered ? ", no message sent with it"
             : again   ? ", filed on its copy already"
             : full    ? ", its copy holding all it keeps"
                       : "") +
            (stuck ? ", its note not written" : "");
    SCOPED_TRACE("seed " + std::to_string(seed_) + ", step " + std::to_string(step_) + ": " + log_);
    const std::string before = StoreView();
    const size_t listed_reports = ReportsListed(storage);
    const std::map<uint32_t, const kzr_sms_contact*> reports = ReportsIn(storage);
    last_report_ = report;
    if (moved) ChangeStorage("while the report arrives");
    if (stuck) std::filesystem::create_directories(fresh);
    HandedOver(report.Pdu());
    if (stuck) std::filesystem::remove(fresh);
    if (moved) ChangeStorage("back once the report was in");
    if ((answered && (again || full)) || stuck) {
      EXPECT_EQ(StoreView(), before)
          << "a report filed on its copy already, one past those its copy keeps or one whose "
             "note was not written was filed";
      return;
    }
    if (answered) answered->reports.push_back(report);
    if (kzr_sms_storage_report_enabled() == 1) {
      uint32_t total = 0, free_slots = 0;
      ASSERT_EQ(sms_check_capacity_info(storage, &total, &free_slots), 0);
      EXPECT_EQ(ReportsListed(storage), std::min<size_t>(listed_reports + 1, total));
    }
    int filed = 0;
    for (const auto& [id, c] : ReportsIn(storage)) {
      if (reports.count(id) != 0) continue;
      filed++;
      if (!answered) {
        EXPECT_TRUE(std::any_of(c->number, c->number + c->number_cnt, [&](const char* n) {
          return report.number == n;
        })) << "a report on no copy not filed with its number";
        continue;
      }
      const kzr_sms_contact_msg* r = sms_get_contact_msg_list(c->contact_id);
      while (r && r->msg_id[0] != id) r = r->next;
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->time, sent_time) << "report not timed by the message it answers";
      EXPECT_EQ(c, in) << "report not filed in the conversation of its copy";
    }
    EXPECT_EQ(filed, 1) << "a report not filed once";
  }

  // With the card away nothing is listed or counted, and nothing counts as loaded.
  void CheckNoCard() {
    EXPECT_EQ(kzr_sms_get_list_inited(), 0) << "a store loaded without a card";
    kzr_sms_contact_root* root = kzr_sms_contact_root_ptr.load();
    for (kzr_sms_contact_list_info* half :
         {root ? &root->uim : nullptr, root ? &root->nv : nullptr}) {
      if (!half) continue;
      EXPECT_EQ(half->contact_list, nullptr) << "a conversation listed without a card";
      EXPECT_EQ(half->total_msg_cnt, 0u);
      EXPECT_EQ(half->unread_msg_cnt, 0u);
    }
    EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, 0);
  }

  // After a replace-type message only it is left of its sender's messages of that type, but for
  // parts of one message with it; the latest of them is the one just delivered.
  void CheckReplaced() {
    if (!replaced_.valid) return;
    std::vector<const kzr_sms_contact_msg*> of_type;
    const kzr_sms_contact_msg* latest = nullptr;
    for (int h = 0; h < 2; h++) {
      kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(h);
      for (kzr_sms_contact* c = half ? half->contact_list : nullptr; c; c = c->next) {
        for (kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
          if (m->pid != kReplaceType || strcmp(m->number[0], replaced_.number) != 0 ||
              m->tag_type == E_KZR_SMS_TAG_SENT || m->tag_type == E_KZR_SMS_TAG_NOT_SENT) {
            continue;
          }
          of_type.push_back(m);
          if (!latest || m->time > latest->time) latest = m;
        }
      }
    }
    for (const kzr_sms_contact_msg* m : of_type) {
      const bool same_message =
          m->time == latest->time ||
          (replaced_.total >= 2 && m->sms_ref == replaced_.ref && m->sms_total == replaced_.total &&
           (m->time > latest->time ? m->time - latest->time : latest->time - m->time) <= 300);
      EXPECT_TRUE(same_message) << "message " << m->msg_id[0] << " (ref " << m->sms_ref << ", "
                                << int(m->sms_total) << " parts) outlived the replace-type message "
                                << latest->msg_id[0] << " (ref " << replaced_.ref << ", "
                                << replaced_.total << " parts), " << latest->time - m->time
                                << " s later";
    }
  }

  void Check() {
    SCOPED_TRACE("seed " + std::to_string(seed_) + ", step " + std::to_string(step_) + ": " + log_);
    // What a refusal above did not use must not hit what the check asks.
    Sim(R"({"cmd":"unfail"})");
    if (card_ == Card::kAbsent) {
      CheckNoCard();
      return;
    }
    // The first look at the lists loads the store when nothing did yet.
    ASSERT_NE(kzr_sms_get_contact_list_head(), nullptr);
    ASSERT_EQ(kzr_sms_get_list_inited(), 1);
    CheckReplaced();
    CheckJoins("after the step");
    std::map<int, kzr_sms_msg_record> modem[2] = {Modem(0), Modem(1)};
    std::map<uint32_t, int> named;  // id -> how many records name it
    int unread_parts = 0, unread_parts_shown = 0;
    for (int h = 0; h < 2; h++) {
      kzr_sms_contact_list_info* half = sms_get_list_head_by_store_type(h);
      ASSERT_NE(half, nullptr);
      int records = 0, unread_records = 0;
      for (kzr_sms_contact* c = half->contact_list; c; c = c->next) {
        uint32_t in_contact = 0, unread_in_contact = 0;
        for (kzr_sms_contact_msg* m = c->msg_list; m; m = m->next) {
          records++;
          in_contact++;
          unread_in_contact += m->unread_parts != 0;
          unread_parts += m->unread_parts;
          if (h == storage_) unread_parts_shown += m->unread_parts;
          if (m->tag_type == E_KZR_SMS_TAG_TRANSFER) {
            // Shown or not, a handed-over message counts until it is removed.
            EXPECT_EQ(m->unread_parts, 1) << "handed-over message " << m->msg_id[0];
          }
          if (sms_is_report(*m) || m->tag_type == E_KZR_SMS_TAG_TRANSFER) continue;
          ASSERT_GE(m->msg_id_cnt, 1) << m->msg_id[0];
          for (int i = 0; i < m->msg_id_cnt; i++) {
            const uint32_t id = m->msg_id[i];
            ASSERT_LE(id >> 16, 1u) << id;
            const int store = static_cast<int>(id >> 16);
            const int index = static_cast<int>(id & 0xFFFF) - 1;
            named[id]++;
            auto it = modem[store].find(index);
            ASSERT_NE(it, modem[store].end())
                << "message " << m->msg_id[0] << " names the empty slot " << store << "/" << index;
            const kzr_sms_msg_record& r = it->second;
            EXPECT_TRUE(sms_slot_holds(*m, r)) << "message " << m->msg_id[0] << ", slot " << index;
            const int slot =
                m->sms_total >= 2 && r.index >= 1 && r.index <= m->sms_total ? r.index : 1;
            EXPECT_STREQ(m->content[slot - 1], r.content) << "message " << m->msg_id[0];
          }
          if (m->unread_parts != 0) {
            EXPECT_EQ(m->unread_parts, m->msg_id_cnt) << m->msg_id[0];
          }
        }
        EXPECT_EQ(c->all_msg_cnt, in_contact) << c->contact_id;
        EXPECT_EQ(c->unread_msg_cnt, unread_in_contact) << c->contact_id;
        unread_records += unread_in_contact;
      }
      EXPECT_EQ(half->total_msg_cnt, records) << "half " << h;
      EXPECT_EQ(half->unread_msg_cnt, unread_records) << "half " << h;
    }
    for (int store = 0; store < 2; store++) {
      for (const auto& [index, r] : modem[store]) {
        const uint32_t id = static_cast<uint32_t>(store) << 16 | static_cast<uint32_t>(index + 1);
        EXPECT_EQ(named[id], 1) << "slot " << store << "/" << index << " from " << r.number << ": "
                                << r.content;
      }
    }
    // The published count is the configured storage's.
    EXPECT_EQ(kzr_sms_get_info_ind_data().unread_count, unread_parts_shown);
    // Marking read reaches the modem's tags by an asynchronous request.
    int handed_over = 0;
    for (int h = 0; h < 2; h++) {
      for (kzr_sms_contact_msg* m = sms_get_list_head_by_store_type(h)->base_time_list; m;
           m = m->base_time_next) {
        handed_over += m->tag_type == E_KZR_SMS_TAG_TRANSFER && m->unread_parts != 0;
      }
    }
    // A message is unread while the modem holds any of its parts unread, and then counts all of
    // them. The stores as read above mostly agree already; they are read again only while they
    // do not.
    bool first = true;
    EXPECT_TRUE(Eventually([&] {
      std::map<int, kzr_sms_msg_record> held[2];
      for (int store = 0; store < 2; store++) held[store] = first ? modem[store] : Modem(store);
      first = false;
      int tagged = 0;
      for (int h = 0; h < 2; h++) {
        for (kzr_sms_contact_msg* m = sms_get_list_head_by_store_type(h)->base_time_list; m;
             m = m->base_time_next) {
          if (sms_is_report(*m) || m->tag_type == E_KZR_SMS_TAG_TRANSFER) continue;
          bool unread = false;
          for (int i = 0; i < m->msg_id_cnt; i++) {
            const std::map<int, kzr_sms_msg_record>& store = held[m->msg_id[i] >> 16 & 1];
            auto it = store.find(static_cast<int>(m->msg_id[i] & 0xFFFF) - 1);
            unread = unread || (it != store.end() && it->second.tag_type == E_KZR_SMS_TAG_UNREAD);
          }
          tagged += unread ? m->msg_id_cnt : 0;
        }
      }
      // A slot no message names is caught above; one unread there would count nowhere.
      return tagged + handed_over == unread_parts;
    })) << unread_parts
        << " counted, " << handed_over << " handed over";
    CheckCapacity();
  }

  // The parts of the walk's deliveries the stores still hold, by id; only long ones with
  // `long_only`.
  std::map<uint32_t, const Known*> Held(bool long_only) {
    std::map<uint32_t, const Known*> held;
    for (int store = 0; store < 2; store++) {
      json_object* o =
          json_tokener_parse(State({"wms", "stores", kStoreNames[store], "messages"}).c_str());
      json_object_object_foreach(o, index, msg) {
        const uint32_t id =
            static_cast<uint32_t>(store) << 16 | static_cast<uint32_t>(std::atoi(index) + 1);
        auto it = known_.find(id);
        json_object* pdu = nullptr;
        if (it == known_.end() || (long_only && it->second.part.total < 2) ||
            !json_object_object_get_ex(msg, "pdu", &pdu)) {
          continue;
        }
        std::string hex = json_object_get_string(pdu);
        for (char& c : hex) c = static_cast<char>(std::tolower(c));
        // A slot written again since (a save, a send, another card) holds something else.
        if (hex == it->second.pdu) held[id] = &it->second;
      }
      json_object_put(o);
    }
    return held;
  }

  // After a replace-type part (id) came: the stores hold what they held `before` but the parts of
  // the messages the rule has it replace (ReplacedByRule), and it.
  void CheckReplacing(const std::set<uint32_t>& before, const std::set<uint32_t>& replaced,
                      uint32_t id) {
    if (HasFailure()) return;
    std::vector<uint32_t> gone, kept;
    std::set<uint32_t> now;
    for (const auto& [held, k] : Held(false)) now.insert(held);
    for (uint32_t b : before) {
      if (!replaced.count(b) && !now.count(b)) gone.push_back(b);
      if (replaced.count(b) && now.count(b)) kept.push_back(b);
    }
    EXPECT_TRUE(gone.empty() && kept.empty() && now.count(id))
        << "seed " << seed_ << ", step " << step_ << " (" << log_ << "): the replace-type part\n"
        << Describe({{id}}) << "took away what the rule keeps\n"
        << Describe({gone}) << "and left what it replaces\n"
        << Describe({kept}) << "KZR_SMS_WALK_SEED=" << seed_ << " repeats it";
  }

  // Each received long message listed is the one the joining rule makes of the parts the walk
  // knows each store holds (JoinByRule): the same parts, so the same texts. The model knows only
  // what the walk delivered and what the modem holds; the rule, the times read from the stamps and
  // the order of one time's parts are its own. It files what the modem still holds: what a
  // replace-type part removed is looked at as it comes (CheckReplacing). Where the two may differ:
  // a part the module could not read back while it filed the group again stays where the live
  // filing put it, which the walk never brings about (it refuses reads only for deletes, and a
  // delete removes whole messages or files again).
  void CheckJoins(const std::string& when) {
    if (HasFailure()) return;
    const std::map<uint32_t, const Known*> held = Held(true);
    std::vector<std::vector<uint32_t>> expected = JoinByRule(held, &nearest_not_first_), listed;
    for (int h = 0; h < 2; h++) {
      for (const kzr_sms_contact_msg* m = sms_get_list_head_by_store_type(h)->base_time_list; m;
           m = m->base_time_next) {
        if ((m->tag_type != E_KZR_SMS_TAG_READ && m->tag_type != E_KZR_SMS_TAG_UNREAD) ||
            m->sms_total < 2 || sms_is_report(*m)) {
          continue;
        }
        std::vector<uint32_t> ids(m->msg_id, m->msg_id + m->msg_id_cnt);
        // Parts set into the modem's store directly (a case's starting store) are not the walk's
        // to model.
        if (std::none_of(ids.begin(), ids.end(), [&](uint32_t id) { return held.count(id); })) {
          continue;
        }
        std::sort(ids.begin(), ids.end());
        listed.push_back(ids);
      }
    }
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected) << "seed " << seed_ << ", step " << step_ << " (" << log_ << "), "
                                << when << ": the received long messages listed\n"
                                << Describe(listed) << "are not the ones the rule makes\n"
                                << Describe(expected) << "KZR_SMS_WALK_SEED=" << seed_
                                << " repeats it";
  }

  // Messages as their parts: store/slot, then the delivered message and part number, sender,
  // reference and the walk's time of each.
  std::string Describe(const std::vector<std::vector<uint32_t>>& messages) const {
    std::string out;
    for (const std::vector<uint32_t>& ids : messages) {
      out += " ";
      for (uint32_t id : ids) {
        out += " [" + std::string(kStoreNames[id >> 16 & 1]) + "/" +
               std::to_string(static_cast<int>(id & 0xFFFF) - 1);
        auto it = known_.find(id);
        if (it != known_.end()) {
          const Known& k = it->second;
          out += " m" + std::to_string(k.message) + "p" + std::to_string(k.part.index) + "/" +
                 std::to_string(k.part.total) + " " + k.number.substr(k.number.size() - 1) +
                 " ref " + std::to_string(k.part.ref) + " pid " + std::to_string(k.pid) + " t " +
                 std::to_string(k.time % 100000);
        }
        out += "]";
      }
      out += "\n";
    }
    return out;
  }

  void CheckCapacity() {
    uint32_t total = 0, free_slots = 0;
    ASSERT_EQ(sms_check_capacity_info(storage_, &total, &free_slots), 0);
    EXPECT_EQ(std::to_string(free_slots), State({"wms", "stores", kStoreNames[storage_], "free"}));
  }

  // The last replace-type message delivered: sender, reference and parts (0 for a single), time.
  struct Replaced {
    const char* number = nullptr;
    int ref = 0, total = 0;
    long at = 0;
    bool valid = false;
  };

  uint32_t seed_ = 0;
  std::mt19937 rng_;
  int step_ = 0, storage_ = 1;
  // Seconds after 2024-05-01 00:00 UTC.
  long now_ = 5 * 86400 + 36000;
  Card card_ = Card::kReady;
  bool routes_due_ = false;
  Replaced replaced_;
  std::string log_;
  // What the walk knows of each message it had the modem store, by id; the long messages it
  // delivered so far; the pairs of long messages of one reference.
  std::map<uint32_t, Known> known_;
  long messages_ = 0;
  int twins_ = 0;
  // The early pairs still due, the last next, at step early_at_ or the first after it with the
  // card ready; the PIDs of the parts the model last saw join a message other than the first they
  // could join.
  std::vector<EarlyPair> early_;
  int early_at_ = 0;
  // The sends and reports still due, the last next, at step reported_at_ or the first after it
  // with the card ready.
  std::vector<Reported> reported_;
  int reported_at_ = 0;
  std::set<uint8_t> nearest_not_first_;
  // The copies the walk saw sent, the time of the last send and the last report delivered.
  std::vector<SentCopy> sent_;
  uint32_t last_send_ = 0;
  WalkReport last_report_;
};

}  // namespace sms_walk
