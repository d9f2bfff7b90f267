// The one place the router's packet-filter command lines are formed: DMZ host, IP-filter and
// port-forwarding entries, VPN passthrough. The callers keep the lists; this keeps only the rules
// a failed put-back left standing, until they go (kzr_iptables_settle).
//
// Every rule is in force once, whatever is in the kernel already (a daemon killed and started
// again finds its rules still there): an add skips a rule that is in force, and returns 0 only when
// every rule is in force after it; when one fails, the rules the call added are deleted again and
// it returns -1, so a caller can store nothing. A delete takes out every copy of each rule and
// returns 0, also for a rule already gone; -1 when a rule in force could not be deleted (the
// others are still tried, and adding the same rules again puts back what went). A NULL argument
// or an address text that is not a dotted IPv4 address runs nothing and returns -1.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "kzr_modules/router/kzr_router.h"

[[nodiscard]] int kzr_iptables_add_dmz(const char* ip);
[[nodiscard]] int kzr_iptables_delete_dmz(const char* ip);
[[nodiscard]] int kzr_iptables_add_ipfilter(const kzr_ip_filter_entry* entry);
// A rule two entries form alike is in force once and owned by both: only the rules of `entry`
// that none of `owners` (the other active entries of the list) forms are deleted.
[[nodiscard]] int kzr_iptables_delete_ipfilter(const kzr_ip_filter_entry* entry,
                                               std::span<const kzr_ip_filter_entry> owners = {});
[[nodiscard]] int kzr_iptables_add_ipfilters(std::span<const kzr_ip_filter_entry> entries);
[[nodiscard]] int kzr_iptables_add_port_fwding(const kzr_port_fwding_entry* entry);
// The add_…s calls add the rules of every entry given, all or nothing: a failure takes back only
// what the call added, so a rule in force before (a start puts every rule in force) stays.
[[nodiscard]] int kzr_iptables_add_port_fwdings(std::span<const kzr_port_fwding_entry> entries);
[[nodiscard]] int kzr_iptables_delete_port_fwding(const kzr_port_fwding_entry* entry);

// The move_… calls change the rules in force from those of `from` to those of `to` (an edit, a
// list or host set again, its put-back when it is not stored). The rules of `to` go in first, a
// rule in force skipped; then those of `from` that neither `to` nor `owners` (the other active
// entries) forms come out. A refusal at any step leaves the rules of `from` all in force, what the
// call added taken out again, and returns -1; a put-back that fails too is logged, and a rule of
// `to` it could not take out is left to kzr_iptables_settle.
[[nodiscard]] int kzr_iptables_move_ipfilters(std::span<const kzr_ip_filter_entry> from,
                                              std::span<const kzr_ip_filter_entry> to,
                                              std::span<const kzr_ip_filter_entry> owners = {});
// Two forwards never form the same rule: no other owner is asked.
[[nodiscard]] int kzr_iptables_move_port_fwdings(std::span<const kzr_port_fwding_entry> from,
                                                 std::span<const kzr_port_fwding_entry> to);
[[nodiscard]] int kzr_iptables_move_dmz(const char* from, const char* to);
[[nodiscard]] int kzr_iptables_add_vpn_passthrough(const char* ip);
[[nodiscard]] int kzr_iptables_delete_vpn_passthrough();
// The passthrough moved from host `from` to host `to`, or taken away (`to` NULL): the jump and
// the chain stay while a host has them; the new host's lines go in before the old host's come
// out, and a refusal at any step leaves the old host's passthrough in force and returns -1.
[[nodiscard]] int kzr_iptables_move_vpn_passthrough(const char* from, const char* to);

// A put-back that could not take out a rule it added leaves that rule standing unowned; settle
// tries again to take out each such rule that no entry of `info` owns by now. 0 when none is
// left, -1 when one still stands.
[[nodiscard]] int kzr_iptables_settle(const kzr_router_info& info);
// At a start, after the entries' rules are in force: every FORWARD drop and every DNAT of the data
// interface that no entry of `info` owns is taken out (one a killed run left), each owned one
// kept once. 0, or -1 when a rule could not be taken out or put back.
[[nodiscard]] int kzr_iptables_own_chains(const kzr_router_info& info);

// An address kept as a number (host order) in its dotted text.
std::string kzr_router_ip_text(uint32_t host_order);
// The dotted IPv4 address of `text` written again in its plain form ("001.2.3.4" gives
// "1.2.3.4") into out (KZR_ROUTER_IP_SIZE bytes). 0, or -1 for anything else (NULL included).
[[nodiscard]] int kzr_router_ipv4_canon(const char* text, char* out);

// Runs the add lines ("iptables [-t T] -A|-I CHAIN [n] SPEC") in order, each only when its rule is
// not in force; when one fails, removes the rules of the ones it added (undo lines, same index),
// last first, and returns -1. 0 when every rule is in force. Other lines (a chain made) always run.
[[nodiscard]] int kzr_iptables_apply(std::span<const std::string> add,
                                     std::span<const std::string> undo);
// The same where the "-A" lines from `from` on must stand in their order (an accept before the
// drop after it): a rule in force there after one this call appended there is appended again and
// its first copy deleted.
[[nodiscard]] int kzr_iptables_apply_ordered(std::span<const std::string> add,
                                             std::span<const std::string> undo, size_t from);
// Deletes each line's rule ("iptables [-t T] -D CHAIN SPEC") as long as it is in force; other lines
// (a chain flushed or removed) run once. 0, or -1 when a command failed; the rest still run.
[[nodiscard]] int kzr_iptables_remove(std::span<const std::string> lines);
