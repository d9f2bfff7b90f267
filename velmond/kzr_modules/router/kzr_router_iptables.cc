#include "kzr_modules/router/kzr_router_iptables.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <sstream>

#include "kzr_common/kzr_oem_conv.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/router/kzr_router_api.h"

namespace {

using Lines = std::vector<std::string>;

// Every line fits with room to spare: the longest is about 100 characters.
constexpr size_t kLineSize = 200;

[[gnu::format(printf, 1, 2)]] std::string line(const char* fmt, ...) {
  char buf[kLineSize];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// One FORWARD drop rule: each match only when its value is non-zero, in this order.
std::string forward_drop(char op, const kzr_ip_filter_entry& e, int protocol) {
  std::string cmd = line("iptables -%c FORWARD", op);
  if (e.src_ip) cmd += " -s " + kzr_router_ip_text(e.src_ip);
  if (e.dst_ip) cmd += " -d " + kzr_router_ip_text(e.dst_ip);
  if (protocol) cmd += line(" -p %d", protocol);
  if (e.src_port) cmd += line(" --sport %d", e.src_port);
  if (e.dst_port) cmd += line(" --dport %d", e.dst_port);
  return cmd + " -j DROP";
}

Lines ipfilter_lines(char op, const kzr_ip_filter_entry& e) {
  switch (e.protocol) {
    case KZR_IPTABLES_PROTO_TCP_UDP:
      return {forward_drop(op, e, KZR_IPTABLES_PROTO_TCP),
              forward_drop(op, e, KZR_IPTABLES_PROTO_UDP)};
    case KZR_IPTABLES_PROTO_ICMP:
      // Both addresses always written; a zero one as 0.0.0.0, which matches any.
      return {line("iptables -%c FORWARD -p icmp -s %s -d %s -j DROP", op,
                   kzr_router_ip_text(e.src_ip).c_str(), kzr_router_ip_text(e.dst_ip).c_str())};
    default:
      return {forward_drop(op, e, e.protocol)};
  }
}

std::string port_fwding_rule(char op, const kzr_port_fwding_entry& e, int protocol) {
  return line(
      "iptables -t nat -%c PREROUTING -i rmnet_data0 -p %d --dport %d -j DNAT --to-destination "
      "%s:%d",
      op, protocol, e.global_port, kzr_router_ip_text(e.private_ip).c_str(), e.private_port);
}

Lines port_fwding_lines(char op, const kzr_port_fwding_entry& e) {
  if (e.global_port == 0) return {};
  if (e.protocol == KZR_IPTABLES_PROTO_TCP_UDP)
    return {port_fwding_rule(op, e, KZR_IPTABLES_PROTO_TCP),
            port_fwding_rule(op, e, KZR_IPTABLES_PROTO_UDP)};
  return {port_fwding_rule(op, e, e.protocol)};
}

// The rules of some entries or a setting: add lines and their delete lines, at the same index.
struct Rules {
  Lines add, del;
};

template <typename Entry>
Rules rules_of(std::span<const Entry> entries, Lines (*lines)(char, const Entry&), char add_op) {
  Rules r;
  for (const Entry& e : entries) {
    for (std::string& l : lines(add_op, e)) r.add.push_back(std::move(l));
    for (std::string& l : lines('D', e)) r.del.push_back(std::move(l));
  }
  return r;
}

// The delete lines of `mine` but those `a` or `b` forms too: rules they own go on standing.
Lines only_mine(const Rules& mine, const Rules& a, const Rules& b = {}) {
  Lines out = mine.del;
  for (const Lines* other : {&a.del, &b.del})
    for (const std::string& l : *other) std::erase(out, l);
  return out;
}

// Delete lines of list rules a put-back could not take out: no entry owns them, and they are
// tried again (kzr_iptables_settle) until they go. Router thread only.
Lines g_strays;

[[nodiscard]] bool list_line(const std::string& l) {
  return l.starts_with("iptables -D FORWARD ") || l.starts_with("iptables -t nat -D PREROUTING ") ||
         l.starts_with("iptables -t nat -D ipsec ");
}

void stray(std::span<const std::string> lines, const char* what) {
  kzr_router_put_back(-1, what);
  for (const std::string& l : lines)
    if (list_line(l) && std::find(g_strays.begin(), g_strays.end(), l) == g_strays.end())
      g_strays.push_back(l);
}

// Moves the rules in force from `from` to `to`: those of `to` go in first (one in force is
// skipped), then those of `from` that neither `to` nor `keep` forms come out. So a refusal at any
// step leaves `from`'s rules all in force: a failed add takes back what it added, and a failed
// removal puts back what went and takes out what came. 0, or -1.
[[nodiscard]] int move(const Rules& from, const Rules& to, const Rules& keep, const char* what) {
  if (kzr_iptables_apply(to.add, to.del) != 0) return -1;
  if (kzr_iptables_remove(only_mine(from, to, keep)) == 0) return 0;
  kzr_router_put_back(kzr_iptables_apply(from.add, from.del), what);
  const Lines came = only_mine(to, from, keep);
  if (kzr_iptables_remove(came) != 0) stray(came, what);
  return -1;
}

std::string dmz_line(char op, const char* ip) {
  return line("iptables -t nat -%c PREROUTING -i rmnet_data0 -j DNAT --to-destination %s", op, ip);
}

constexpr const char* kVpnChain = "iptables -t nat -S ipsec";
constexpr const char* kVpnChainMade = "iptables -t nat -N ipsec";

std::string vpn_jump(char op) {
  return line("iptables -t nat -%c PREROUTING -i rndis0 -j ipsec", op);
}

// A host's lines in the chain, in their order.
Lines vpn_host_lines(char op, const char* host) {
  return {
      line("iptables -t nat -%c ipsec -p tcp --dport 500 -j DNAT --to %s:500", op, host),
      line("iptables -t nat -%c ipsec -p tcp --dport 4500 -j DNAT --to %s:4500", op, host),
      line("iptables -t nat -%c ipsec -p 50 -j DNAT --to %s", op, host),
      line("iptables -t nat -%c ipsec -p 51 -j DNAT --to %s", op, host),
  };
}

Lines vpn_lines(const char* host) {
  Lines out = {kVpnChainMade};
  for (std::string& l : vpn_host_lines('A', host)) out.push_back(std::move(l));
  out.push_back(vpn_jump('A'));
  return out;
}

// A host's passthrough as rules: the jump first, so that a removal cuts the chain off before it
// empties it; every host forms the same jump.
Rules vpn_rules(const char* host) {
  Rules r = {{vpn_jump('A')}, {vpn_jump('D')}};
  for (std::string& l : vpn_host_lines('A', host)) r.add.push_back(std::move(l));
  for (std::string& l : vpn_host_lines('D', host)) r.del.push_back(std::move(l));
  return r;
}

const Lines kVpnChainRemoval = {"iptables -t nat -F ipsec", "iptables -t nat -X ipsec"};

// A rule still in force after this many deletions is not ours to chase further.
constexpr int kMaxCopies = 16;

// The check (-C) form of a rule's add or delete line: "iptables [-t T] -A|-I|-D CHAIN [n] SPEC"
// gives "iptables [-t T] -C CHAIN SPEC". Empty for a line that is no single rule (a chain made,
// flushed or removed).
std::string check_line(const std::string& l) {
  std::istringstream in(l);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  size_t at = 1;
  if (words.size() > 2 && words[1] == "-t") at = 3;
  if (words.size() < at + 2 || words[0] != "iptables") return "";
  const std::string op = words[at];
  if (op != "-A" && op != "-I" && op != "-D") return "";
  std::string out = "iptables";
  for (size_t i = 1; i < at; i++) out += " " + words[i];
  out += " -C " + words[at + 1];
  size_t rest = at + 2;
  if (op == "-I" && rest < words.size() &&
      words[rest].find_first_not_of("0123456789") == std::string::npos)
    rest++;
  for (size_t i = rest; i < words.size(); i++) out += " " + words[i];
  return out;
}

// What a command that only looks answered: 0 yes, 1 no, -1 it could not tell (not run, killed,
// any other exit). No is the usual answer, not a failure worth a log line.
[[nodiscard]] int look(const std::string& cmd) {
  FILE* p = kzr_oem_popen((cmd + " >/dev/null 2>&1").c_str());
  if (!p) return -1;
  char sink[256];
  while (fgets(sink, sizeof sink, p)) {
  }
  const int status = kzr_oem_pclose(p);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return WEXITSTATUS(status);
}

// Whether the rule of an add or delete line is in the kernel now, as look() answers; 1 also for
// a line that is no single rule.
[[nodiscard]] int in_force(const std::string& l) {
  const std::string check = check_line(l);
  return check.empty() ? 1 : look(check);
}

// The rules the records keep in force: the active IP-filter entries while the filter is on, every
// active forward (a start puts them in force whatever the switch says), the DMZ host while it is
// on, and VPN passthrough while it is on with a host.
Rules owned_rules(const kzr_router_info& info) {
  Rules r;
  auto take = [&r](const Rules& more) {
    r.add.insert(r.add.end(), more.add.begin(), more.add.end());
    r.del.insert(r.del.end(), more.del.begin(), more.del.end());
  };
  if (info.ip_filter.status)
    for (uint8_t i = 0; i < info.ip_filter.current_num; i++)
      if (info.ip_filter.entries[i].status == 1)
        take(rules_of(std::span<const kzr_ip_filter_entry>(&info.ip_filter.entries[i], 1),
                      ipfilter_lines, 'A'));
  for (uint8_t i = 0; i < info.port_fwding.current_num; i++)
    if (info.port_fwding.entries[i].status == 1)
      take(rules_of(std::span<const kzr_port_fwding_entry>(&info.port_fwding.entries[i], 1),
                    port_fwding_lines, 'I'));
  char host[KZR_ROUTER_IP_SIZE];
  if (info.dmz.status == 1 && kzr_router_ipv4_canon(info.dmz.ip, host) == 0)
    take({{dmz_line('A', host)}, {dmz_line('D', host)}});
  if (info.vpn.status == 1 && kzr_router_ipv4_canon(info.vpn.ip, host) == 0) take(vpn_rules(host));
  return r;
}

// A rule's match as a key that iptables' own listing of it gives too: its options sorted, an
// address without its "/32", a protocol by number, no "-m tcp" or "-m udp".
std::string spec_key(const std::string& spec) {
  std::istringstream in(spec);
  std::vector<std::string> options;
  for (std::string w; in >> w;) {
    if (w.starts_with("-") || options.empty()) {
      options.push_back(w);
      continue;
    }
    if (w.ends_with("/32")) w.resize(w.size() - 3);
    const bool proto = options.back() == "-p";
    if (proto && w == "tcp") w = "6";
    if (proto && w == "udp") w = "17";
    if (options.back() == "-m" && (w == "tcp" || w == "udp")) {
      options.pop_back();
      continue;
    }
    options.back() += " " + w;
  }
  std::sort(options.begin(), options.end());
  std::string key;
  for (const std::string& o : options) key += o + ";";
  return key;
}

// The match of each rule a chain holds, as "iptables [-t T] -S CHAIN" lists it.
Lines listed(const std::string& table, const std::string& chain) {
  Lines out;
  FILE* p = kzr_oem_popen(("iptables " + table + "-S " + chain + " 2>/dev/null").c_str());
  if (!p) return out;
  const std::string head = "-A " + chain + " ";
  char buf[kLineSize * 2];
  while (fgets(buf, sizeof buf, p)) {
    std::string l = buf;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (l.starts_with(head)) out.push_back(l.substr(head.size()));
  }
  (void)kzr_oem_pclose(p);
  return out;
}

// Takes out each rule of the chain that `mine` picks and no delete line of `owned` forms, and a
// second copy of one it does. 0, or -1 when a deletion failed; *took says whether one ran.
[[nodiscard]] int own_chain(const std::string& table, const std::string& chain,
                            bool (*mine)(const std::string&), const Lines& owned, bool* took) {
  const std::string del = "iptables " + table + "-D " + chain + " ";
  std::set<std::string> wanted, kept;
  for (const std::string& l : owned)
    if (l.starts_with(del)) wanted.insert(spec_key(l.substr(del.size())));
  int rc = 0;
  for (const std::string& spec : listed(table, chain)) {
    if (!mine(spec)) continue;
    const std::string key = spec_key(spec);
    if (wanted.contains(key) && kept.insert(key).second) continue;
    *took = true;
    if (kzr_oem_system_run((del + spec).c_str()) != 0) rc = -1;
  }
  return rc;
}

[[nodiscard]] bool forward_drop_rule(const std::string& spec) { return spec.ends_with(" -j DROP"); }

[[nodiscard]] bool data_dnat_rule(const std::string& spec) {
  return spec.find("-i rmnet_data0 ") != std::string::npos &&
         spec.find(" -j DNAT") != std::string::npos;
}

[[nodiscard]] int null_arg(const char* what) {
  KZR_OEM_LOG(KZR_OEM_LOG_MEDIAM, "%s ip is null!\n", what);
  return -1;
}

}  // namespace

std::string kzr_router_ip_text(uint32_t host_order) {
  char buf[KZR_IPV4_TEXT_SIZE];
  kzr_ipv4_u32_to_str(host_order, buf);
  return buf;
}

int kzr_router_ipv4_canon(const char* text, char* out) {
  uint32_t addr = 0;
  if (!text || kzr_ipv4_str_to_u32(text, &addr) != 0) return -1;
  kzr_ipv4_u32_to_str(addr, out);
  return 0;
}

void kzr_router_put_back(int rc, const char* what) {
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s: not put back after a failure\n", what);
}

namespace {

// Appends `add`'s rule again and deletes its first copy: it then stands after the rules appended
// before. 0, or -1 (a second copy may stand).
[[nodiscard]] int append_again(const std::string& add, const std::string& del) {
  if (kzr_oem_system_run(add.c_str()) != 0) return -1;
  return kzr_oem_system_run(del.c_str());
}

// The lines from `ordered` on stand in their order: one in force after a line this call appended
// there is appended again.
[[nodiscard]] int apply(std::span<const std::string> add, std::span<const std::string> undo,
                        size_t ordered) {
  // Only what this call added is undone: a rule that was already there stays.
  std::vector<size_t> added;
  bool appended = false;
  for (size_t i = 0; i < add.size(); i++) {
    // A rule nobody could look at may be in force already: added blind, it would stand twice.
    const int state = in_force(add[i]);
    if (state == 0 && (!appended || append_again(add[i], undo[i]) == 0)) continue;
    if (state == 1 && kzr_oem_system_run(add[i].c_str()) == 0) {
      added.push_back(i);
      appended = appended || i >= ordered;
      continue;
    }
    for (size_t j = added.size(); j-- > 0;)
      if (kzr_iptables_remove({&undo[added[j]], 1}) != 0)
        stray({&undo[added[j]], 1}, "an added rule");
    return -1;
  }
  return 0;
}

}  // namespace

int kzr_iptables_apply(std::span<const std::string> add, std::span<const std::string> undo) {
  return apply(add, undo, add.size());
}

int kzr_iptables_apply_ordered(std::span<const std::string> add, std::span<const std::string> undo,
                               size_t from) {
  return apply(add, undo, from);
}

int kzr_iptables_remove(std::span<const std::string> lines) {
  int rc = 0;
  for (const std::string& l : lines) {
    if (check_line(l).empty()) {
      if (kzr_oem_system_run(l.c_str()) != 0) rc = -1;
      continue;
    }
    // Every copy goes, also one an earlier run of the daemon left; none at all is already gone.
    int state = in_force(l);
    for (int n = 0; n < kMaxCopies && state == 0; n++, state = in_force(l)) {
      if (kzr_oem_system_run(l.c_str()) == 0) continue;
      state = -1;
      break;
    }
    if (state != 1) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "a packet-filter rule may still be in force\n");
      rc = -1;
    }
  }
  return rc;
}

int kzr_iptables_add_dmz(const char* ip) {
  char host[KZR_ROUTER_IP_SIZE];
  if (!ip) return null_arg("kzr_router_add_dmz");
  if (kzr_router_ipv4_canon(ip, host) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "DMZ host is not an IPv4 address, no rule added\n");
    return -1;
  }
  const Lines add = {dmz_line('A', host)}, undo = {dmz_line('D', host)};
  return kzr_iptables_apply(add, undo);
}

int kzr_iptables_delete_dmz(const char* ip) {
  char host[KZR_ROUTER_IP_SIZE];
  if (!ip) return null_arg("kzr_router_add_dmz");
  if (kzr_router_ipv4_canon(ip, host) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "DMZ host is not an IPv4 address, no rule deleted\n");
    return -1;
  }
  const Lines del = {dmz_line('D', host)};
  return kzr_iptables_remove(del);
}

int kzr_iptables_move_dmz(const char* from, const char* to) {
  char old[KZR_ROUTER_IP_SIZE], host[KZR_ROUTER_IP_SIZE];
  if (!from || !to) return null_arg("kzr_iptables_move_dmz");
  if (kzr_router_ipv4_canon(from, old) != 0 || kzr_router_ipv4_canon(to, host) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "DMZ host is not an IPv4 address, no rule moved\n");
    return -1;
  }
  const Rules was = {{dmz_line('A', old)}, {dmz_line('D', old)}};
  const Rules is = {{dmz_line('A', host)}, {dmz_line('D', host)}};
  return move(was, is, {}, "DMZ");
}

int kzr_iptables_add_ipfilter(const kzr_ip_filter_entry* entry) {
  if (!entry) return null_arg("kzr_router_add_dmz");
  return kzr_iptables_apply(ipfilter_lines('A', *entry), ipfilter_lines('D', *entry));
}

int kzr_iptables_add_ipfilters(std::span<const kzr_ip_filter_entry> entries) {
  const Rules r = rules_of(entries, ipfilter_lines, 'A');
  return kzr_iptables_apply(r.add, r.del);
}

int kzr_iptables_delete_ipfilter(const kzr_ip_filter_entry* entry,
                                 std::span<const kzr_ip_filter_entry> owners) {
  if (!entry) return null_arg("kzr_router_add_dmz");
  return kzr_iptables_remove(only_mine(rules_of(std::span(entry, 1), ipfilter_lines, 'A'),
                                       rules_of(owners, ipfilter_lines, 'A')));
}

int kzr_iptables_move_ipfilters(std::span<const kzr_ip_filter_entry> from,
                                std::span<const kzr_ip_filter_entry> to,
                                std::span<const kzr_ip_filter_entry> owners) {
  return move(rules_of(from, ipfilter_lines, 'A'), rules_of(to, ipfilter_lines, 'A'),
              rules_of(owners, ipfilter_lines, 'A'), "ip filter");
}

int kzr_iptables_add_port_fwding(const kzr_port_fwding_entry* entry) {
  if (!entry) return null_arg("kzr_router_add_dmz");
  return kzr_iptables_apply(port_fwding_lines('I', *entry), port_fwding_lines('D', *entry));
}

int kzr_iptables_add_port_fwdings(std::span<const kzr_port_fwding_entry> entries) {
  const Rules r = rules_of(entries, port_fwding_lines, 'I');
  return kzr_iptables_apply(r.add, r.del);
}

int kzr_iptables_move_port_fwdings(std::span<const kzr_port_fwding_entry> from,
                                   std::span<const kzr_port_fwding_entry> to) {
  return move(rules_of(from, port_fwding_lines, 'I'), rules_of(to, port_fwding_lines, 'I'), {},
              "port forwarding");
}

int kzr_iptables_delete_port_fwding(const kzr_port_fwding_entry* entry) {
  if (!entry) return null_arg("kzr_router_add_dmz");
  return kzr_iptables_remove(port_fwding_lines('D', *entry));
}

int kzr_iptables_add_vpn_passthrough(const char* ip) {
  char host[KZR_ROUTER_IP_SIZE];
  if (!ip) return null_arg("kzr_iptables_add_vpn_passthrough");
  if (kzr_router_ipv4_canon(ip, host) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "VPN passthrough host is not an IPv4 address, no rule added\n");
    return -1;
  }
  for (const std::string& l : vpn_lines(host)) {
    if (kzr_oem_system_run(l.c_str()) == 0) continue;
    // Half a chain must not stay behind.
    kzr_router_put_back(kzr_iptables_delete_vpn_passthrough(), "VPN passthrough");
    return -1;
  }
  return 0;
}

int kzr_iptables_delete_vpn_passthrough() {
  // Nothing to flush or remove when no chain is there.
  if (look(kVpnChain) == 1) return 0;
  const std::string jump = vpn_jump('D');
  const int rc = kzr_iptables_remove({&jump, 1});
  return kzr_iptables_remove(kVpnChainRemoval) == 0 ? rc : -1;
}

int kzr_iptables_move_vpn_passthrough(const char* from, const char* to) {
  char old[KZR_ROUTER_IP_SIZE], host[KZR_ROUTER_IP_SIZE];
  if (!from) return null_arg("kzr_iptables_move_vpn_passthrough");
  if (kzr_router_ipv4_canon(from, old) != 0 || (to && kzr_router_ipv4_canon(to, host) != 0)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "VPN passthrough host is not an IPv4 address, no rule moved\n");
    return -1;
  }
  const Rules was = vpn_rules(old);
  // The chain is made again only when it is gone (it is made once: a second -N is refused).
  const bool gone = look(kVpnChain) == 1;
  if (to && gone && kzr_oem_system_run(kVpnChainMade) != 0) return -1;
  if (move(was, to ? vpn_rules(host) : Rules{}, {}, "VPN passthrough") != 0) {
    if (gone) kzr_router_put_back(kzr_iptables_delete_vpn_passthrough(), "VPN passthrough");
    return -1;
  }
  if (to || kzr_iptables_remove(kVpnChainRemoval) == 0) return 0;
  // The chain that would not go may be flushed already: the old host's passthrough comes back.
  if (look(kVpnChain) == 1)
    kzr_router_put_back(kzr_oem_system_run(kVpnChainMade), "VPN passthrough");
  kzr_router_put_back(kzr_iptables_apply(was.add, was.del), "VPN passthrough");
  return -1;
}

int kzr_router_rule_once(const std::string& add, const std::string& del) {
  return kzr_iptables_apply({&add, 1}, {&del, 1});
}

int kzr_iptables_settle(const kzr_router_info& info) {
  if (g_strays.empty()) return 0;
  const Lines owned = owned_rules(info).del;
  std::erase_if(g_strays, [&owned](const std::string& l) {
    return std::find(owned.begin(), owned.end(), l) != owned.end() ||
           kzr_iptables_remove({&l, 1}) == 0;
  });
  return g_strays.empty() ? 0 : -1;
}

int kzr_iptables_own_chains(const kzr_router_info& info) {
  const Rules owned = owned_rules(info);
  bool took = false;
  int rc = own_chain("", "FORWARD", forward_drop_rule, owned.del, &took);
  if (own_chain("-t nat ", "PREROUTING", data_dnat_rule, owned.del, &took) != 0) rc = -1;
  // A rule listed in another form than ours may have been one of ours: each is put back.
  if (took && kzr_iptables_apply(owned.add, owned.del) != 0) rc = -1;
  // Nothing of a run before is left to chase.
  if (rc == 0) g_strays.clear();
  return rc;
}
