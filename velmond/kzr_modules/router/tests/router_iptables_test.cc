// The exact packet-filter command lines of the rule builders, the dropped ports and the WAN access
// rules, as the root's iptables stand-in notes them; and the inputs they refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"
#include "router_test.h"

namespace {

using Lines = std::vector<std::string>;

// Entries hold addresses as integers with the first octet in the top byte: 0xC0, 0xA8, 0x01, 0x0A
// read as 192, 168, 1, 10. A byte-order slip in a builder would print this one as 10.1.168.192.
// The WAN address reads the same in both orders, so it can't show such a slip.
constexpr uint32_t kLan = 0xC0A8010A;  // 192.168.1.10
constexpr uint32_t kWan = 0x08080808;  // 8.8.8.8

// One call, the result it must give and the exact commands it must run, in order. Many of the
// lambdas capture entries by reference, so those locals have to outlive the Check call.
struct Case {
  const char* what;
  std::function<int()> call;
  int result;
  Lines commands;
};

// Cases run one after another against the same root, and rules put in by one case still stand for
// the next. That makes the order of a table part of the test: a delete needs its add before it,
// and a repeated add must find the rule in force.
class RouterIptables : public RouterTest {
 protected:
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Reading the command log also empties it. This read throws away what earlier steps ran, so
      // the comparison below sees the commands of this one call.
      Commands();
      // EXPECT rather than ASSERT: after a mismatch the remaining cases still run, but they may
      // then fail too because they build on the rules this case should have left.
      EXPECT_EQ(c.call(), c.result) << c.what;
      EXPECT_EQ(Commands(), c.commands) << c.what;
    }
  }
};

kzr_ip_filter_entry Filter(uint32_t src, uint16_t sport, uint32_t dst, uint16_t dport,
                           uint8_t proto) {
  // The braces fill the entry by position, and both ports have the same type, so a swapped pair
  // would compile and show up just as --sport and --dport exchanged.
  return {src, sport, dst, dport, proto, 1};
}

// The look for an existing rule (iptables -C) that comes before an add isn't among the expected
// lines; they hold the commands that change the tables.
TEST_F(RouterIptables, BuildersFormTheirCommandLines) {
  const kzr_ip_filter_entry all_fields = Filter(kLan, 1000, kWan, 80, 6);
  // Protocol 253 stands for TCP and UDP together. One entry becomes two rules, -p 6 and then -p
  // 17, so an add can fail halfway.
  const kzr_ip_filter_entry both = Filter(kLan, 0, 0, 53, 253);
  const kzr_ip_filter_entry any_proto = Filter(0, 0, kWan, 25, 0);
  // Ports 7 and 9 are set on purpose: ICMP has no ports, and the expected command shows neither.
  const kzr_ip_filter_entry icmp = Filter(0, 7, kWan, 9, 1);
  const kzr_port_fwding_entry fwd = {kLan, 81, 80, 6, 1};
  const kzr_port_fwding_entry fwd_both = {kLan, 8080, 80, 253, 1};
  const kzr_port_fwding_entry fwd_other = {kLan, 81, 80, 47, 1};
  // With the outside port at zero there is nothing to match on, so the call succeeds without a
  // command instead of forwarding every port.
  const kzr_port_fwding_entry fwd_no_port = {kLan, 81, 0, 6, 1};
  // Forwardings are inserted at the head of PREROUTING (-I) while the DMZ rule is appended (-A).
  // The first matching DNAT decides, so a forwarded port wins over the DMZ host, which takes what
  // is left.
  const std::string dnat = "iptables -t nat -I PREROUTING -i rmnet_data0 -p ";
  Check({
      {"DMZ add",
       [] { return kzr_iptables_add_dmz("192.168.1.20"); },
       0,
       {"iptables -t nat -A PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.1.20"}},
      {"DMZ delete",
       [] { return kzr_iptables_delete_dmz("192.168.1.20"); },
       0,
       {"iptables -t nat -D PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.1.20"}},
      {"every FORWARD piece in order",
       [&] { return kzr_iptables_add_ipfilter(&all_fields); },
       0,
       {"iptables -A FORWARD -s 192.168.1.10 -d 8.8.8.8 -p 6 --sport 1000 --dport 80 -j DROP"}},
      {"protocol 253 is TCP then UDP",
       [&] { return kzr_iptables_add_ipfilter(&both); },
       0,
       {"iptables -A FORWARD -s 192.168.1.10 -p 6 --dport 53 -j DROP",
        "iptables -A FORWARD -s 192.168.1.10 -p 17 --dport 53 -j DROP"}},
      {"delete 253",
       [&] { return kzr_iptables_delete_ipfilter(&both); },
       0,
       {"iptables -D FORWARD -s 192.168.1.10 -p 6 --dport 53 -j DROP",
        "iptables -D FORWARD -s 192.168.1.10 -p 17 --dport 53 -j DROP"}},
      {"protocol 0 leaves -p out",
       [&] { return kzr_iptables_add_ipfilter(&any_proto); },
       0,
       {"iptables -A FORWARD -d 8.8.8.8 --dport 25 -j DROP"}},
      {"ICMP writes a zero address, no ports",
       [&] { return kzr_iptables_add_ipfilter(&icmp); },
       0,
       {"iptables -A FORWARD -p icmp -s 0.0.0.0 -d 8.8.8.8 -j DROP"}},
      {"ICMP delete",
       [&] { return kzr_iptables_delete_ipfilter(&icmp); },
       0,
       {"iptables -D FORWARD -p icmp -s 0.0.0.0 -d 8.8.8.8 -j DROP"}},
      {"forwarding insert",
       [&] { return kzr_iptables_add_port_fwding(&fwd); },
       0,
       {dnat + "6 --dport 80 -j DNAT --to-destination 192.168.1.10:81"}},
      {"forwarding 253",
       [&] { return kzr_iptables_add_port_fwding(&fwd_both); },
       0,
       {dnat + "6 --dport 80 -j DNAT --to-destination 192.168.1.10:8080",
        dnat + "17 --dport 80 -j DNAT --to-destination 192.168.1.10:8080"}},
      {"forwarding other protocol",
       [&] { return kzr_iptables_add_port_fwding(&fwd_other); },
       0,
       {dnat + "47 --dport 80 -j DNAT --to-destination 192.168.1.10:81"}},
      {"forwarding delete",
       [&] { return kzr_iptables_delete_port_fwding(&fwd); },
       0,
       {"iptables -t nat -D PREROUTING -i rmnet_data0 -p 6 --dport 80 -j DNAT --to-destination "
        "192.168.1.10:81"}},
      {"global port 0 runs nothing",
       [&] { return kzr_iptables_add_port_fwding(&fwd_no_port); },
       0,
       {}},
      {"VPN passthrough",
       [] { return kzr_iptables_add_vpn_passthrough("192.168.1.30"); },
       0,
       {"iptables -t nat -N ipsec",
        "iptables -t nat -A ipsec -p tcp --dport 500 -j DNAT --to 192.168.1.30:500",
        "iptables -t nat -A ipsec -p tcp --dport 4500 -j DNAT --to 192.168.1.30:4500",
        "iptables -t nat -A ipsec -p 50 -j DNAT --to 192.168.1.30",
        "iptables -t nat -A ipsec -p 51 -j DNAT --to 192.168.1.30",
        "iptables -t nat -A PREROUTING -i rndis0 -j ipsec"}},
      {"VPN removal",
       [] { return kzr_iptables_delete_vpn_passthrough(); },
       0,
       {"iptables -t nat -D PREROUTING -i rndis0 -j ipsec", "iptables -t nat -F ipsec",
        "iptables -t nat -X ipsec"}},
      {"NULL entry", [] { return kzr_iptables_add_ipfilter(nullptr); }, -1, {}},
      {"NULL host", [] { return kzr_iptables_add_dmz(nullptr); }, -1, {}},
  });
}

// The last argument is 0 to add and 1 to remove. The multiport match appears when the text has a
// comma; a single port or a single range goes straight to --dport. The list "21,23" from the first
// case is never removed, which is why its second add further down runs nothing.
TEST_F(RouterIptables, DroppedPortsAndWanAccess) {
  Check({
      {"TCP list",
       [] { return kzr_fw_drop_tcp_ports("21,23", 0); },
       0,
       {"iptables -I INPUT 1 -p tcp -m multiport --dport 21,23 -j DROP"}},
      {"UDP single port",
       [] { return kzr_fw_drop_udp_ports("23", 0); },
       0,
       {"iptables -I INPUT 1 -p udp --dport 23 -j DROP"}},
      {"UDP single port delete",
       [] { return kzr_fw_drop_udp_ports("23", 1); },
       0,
       {"iptables -D INPUT -p udp --dport 23 -j DROP"}},
      {"a port list not in force: nothing to delete",
       [] { return kzr_fw_drop_udp_ports("23", 1); },
       0,
       {}},
      {"a port list in force: not added again",
       [] { return kzr_fw_drop_tcp_ports("21,23", 0); },
       0,
       {}},
      {"a range has no multiport",
       [] { return kzr_fw_drop_tcp_ports("1000:2000", 0); },
       0,
       {"iptables -I INPUT 1 -p tcp --dport 1000:2000 -j DROP"}},
      {"mixed list",
       [] { return kzr_fw_drop_udp_ports("1:3,7,9:11", 0); },
       0,
       {"iptables -I INPUT 1 -p udp -m multiport --dport 1:3,7,9:11 -j DROP"}},
      {"NULL list runs nothing", [] { return kzr_fw_drop_tcp_ports(nullptr, 0); }, 0, {}},
      {"WAN access open",
       [] { return kzr_fw_wan_access_init(0); },
       0,
       {"iptables -A INPUT -i rmnet_data0 -p tcp -m multiport --dport 80,443 -j DROP",
        "iptables -A INPUT -p ICMP --icmp-type timestamp-request -j DROP"}},
  });
  // The flag is read at the time of the call. With it clear, the call above made two rules; with
  // it set, the same call wants five.
  info_->DisableWanAccess = 1;
  // All five rules of the closed state, in the order they are removed. The same list serves for
  // both values of the flag.
  const Lines removal = {
      "iptables -D INPUT -i rmnet_data0 -p tcp -m multiport --dport 80,443 -j DROP",
      "iptables -D INPUT -i rmnet_data0 -p icmp -j DROP",
      "iptables -D INPUT -p ICMP --icmp-type timestamp-request -j DROP",
      "iptables -D INPUT -i rmnet_data0 -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT",
      "iptables -D INPUT -i rmnet_data0 -j DROP"};
  // The order matters because iptables stops at the first match: the ACCEPT for established
  // connections must stand before the final DROP, or replies to the router's own connections would
  // be lost. The two rules of the open state are entries 0 and 2 here.
  const Lines disabled = {
      "iptables -A INPUT -i rmnet_data0 -p tcp -m multiport --dport 80,443 -j DROP",
      "iptables -A INPUT -i rmnet_data0 -p icmp -j DROP",
      "iptables -A INPUT -p ICMP --icmp-type timestamp-request -j DROP",
      "iptables -A INPUT -i rmnet_data0 -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT",
      "iptables -A INPUT -i rmnet_data0 -j DROP"};
  // Entries 0 and 2 still stand, so the first call adds just 1, 3 and 4. The removal then takes
  // out all five, a second removal finds none, and the next add has to write the full list again.
  Check({
      // The two rules of the open access are in force already.
      {"WAN access disabled",
       [] { return kzr_fw_wan_access_init(0); },
       0,
       {disabled[1], disabled[3], disabled[4]}},
      {"removal, flag set", [] { return kzr_fw_wan_access_init(1); }, 0, removal},
      {"nothing left to remove", [] { return kzr_fw_wan_access_init(1); }, 0, {}},
      {"WAN access disabled again", [] { return kzr_fw_wan_access_init(0); }, 0, disabled},
  });
  // The five rules are in force when the flag is cleared. Removal must still take out all of them;
  // if it followed the flag it would drop two and leave the WAN closed.
  info_->DisableWanAccess = 0;
  Check({{"removal, flag clear", [] { return kzr_fw_wan_access_init(1); }, 0, removal}});
}

// The port text is pasted into a command line, so it is checked as a whole before anything runs.
TEST_F(RouterIptables, PortListsOutsideTheirSyntaxAreRefused) {
  // Each text breaks one rule: foreign characters, an empty item, a port outside 1 to 65535, a
  // range with three parts or running backwards, or too many ports. A multiport match takes 15
  // ports and a range counts as two, so sixteen single ports and eight ranges (8 x 2 = 16) are
  // both one too many.
  const char* bad[] = {"22;ls",
                       "",
                       "0",
                       "65536",
                       "80,",
                       ",80",
                       "1:2:3",
                       "2000:1000",
                       "a",
                       "80 -j ACCEPT",
                       "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
                       "1:2,3:4,5:6,7:8,9:10,11:12,13:14,15:16",
                       "123456",
                       "-1",
                       "80\n"};
  for (const char* ports : bad) {
    EXPECT_FALSE(kzr_fw_ports_valid(ports)) << ports;
    EXPECT_EQ(kzr_fw_drop_tcp_ports(ports, 0), -1) << ports;
    // The delete path is tried as well: it builds a command from the same text and needs the same
    // check.
    EXPECT_EQ(kzr_fw_drop_udp_ports(ports, 1), -1) << ports;
  }
  // Read once after the loop, so a command run for a single one of the bad texts would show here.
  EXPECT_EQ(Commands(), Lines{});
  // The edges that must still pass: the lowest and highest port, fifteen single ports, the widest
  // range, and seven ranges plus one port (7 x 2 + 1 = 15).
  for (const char* ports : {"1", "65535", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", "1:65535",
                            "1:2,3:4,5:6,7:8,9:10,11:12,13:14,15"})
    EXPECT_TRUE(kzr_fw_ports_valid(ports)) << ports;
}

// The host is also pasted into the command line, so nothing but a complete dotted address may
// pass. A trailing space or newline is enough to refuse it, and so are three octets or an octet
// above 255.
TEST_F(RouterIptables, HostTextsThatAreNotAddressesRunNothing) {
  for (const char* host : {"1.2.3.4;reboot", "1.2.3.4 ", "", "1.2.3", "256.1.1.1", "$(reboot)",
                           "1.2.3.4\n", "a.b.c.d"}) {
    EXPECT_EQ(kzr_iptables_add_dmz(host), -1) << host;
    // Deleting is refused too, even though no DMZ rule was ever added here.
    EXPECT_EQ(kzr_iptables_delete_dmz(host), -1) << host;
    EXPECT_EQ(kzr_iptables_add_vpn_passthrough(host), -1) << host;
  }
  EXPECT_EQ(Commands(), Lines{});
}

// A look at the rules that could not run tells nothing: the rule may stand already, so it is not
// added again, and what the call added before goes.
TEST_F(RouterIptables, ARuleNobodyCouldLookAtIsNotAddedBlind) {
  const kzr_ip_filter_entry both = Filter(kLan, 0, 0, 53, 253);
  // The pattern matches just the look at the UDP half. The TCP half is looked up and added
  // normally first, which leaves something to take back.
  Write("/var/cmdfail", "2 iptables -C FORWARD*-p 17*\n");
  Commands();
  EXPECT_EQ(kzr_iptables_add_ipfilter(&both), -1);
  // No -A for protocol 17 appears, and the TCP rule is deleted again: the entry is in force for
  // both protocols or for neither.
  EXPECT_EQ(Commands(), (Lines{"iptables -A FORWARD -s 192.168.1.10 -p 6 --dport 53 -j DROP",
                               "iptables -D FORWARD -s 192.168.1.10 -p 6 --dport 53 -j DROP"}));
}

// Each part lets a later step of a multi-step add fail and checks that the earlier steps are
// undone, so that a caller who gets -1 finds the tables as they were.
TEST_F(RouterIptables, AFailedAddTakesBackWhatItAdded) {
  const kzr_ip_filter_entry both = Filter(kLan, 0, 0, 53, 253);
  FailCommands("iptables -A FORWARD*-p 17*");
  Commands();
  EXPECT_EQ(kzr_iptables_add_ipfilter(&both), -1);
  // The failed UDP add is noted because it was tried, but it gets no delete; the rollback covers
  // just the rule that went in.
  EXPECT_EQ(Commands(), (Lines{"iptables -A FORWARD -s 192.168.1.10 -p 6 --dport 53 -j DROP",
                               "iptables -A FORWARD -s 192.168.1.10 -p 17 --dport 53 -j DROP",
                               "iptables -D FORWARD -s 192.168.1.10 -p 6 --dport 53 -j DROP"}));
  // This is the fourth command of the passthrough, after creating the chain and adding the two
  // port rules.
  FailCommands("iptables -t nat -A ipsec -p 50 *");
  EXPECT_EQ(kzr_iptables_add_vpn_passthrough("192.168.1.30"), -1);
  // The jump into the chain was never added, so only the chain is taken out.
  Lines cmds = Commands();
  // Four commands up to the failing one plus two for the cleanup. The ASSERT guards the indexing
  // below. The chain is flushed before it is deleted because iptables refuses to delete a chain
  // that still holds rules.
  ASSERT_EQ(cmds.size(), 6u);
  EXPECT_EQ(cmds[4], "iptables -t nat -F ipsec");
  EXPECT_EQ(cmds[5], "iptables -t nat -X ipsec");
  // A delete that finds nothing is no failure.
  FailCommands("iptables -D *");
  // The rollback above left neither half of this entry in force.
  EXPECT_EQ(kzr_iptables_delete_ipfilter(&both), 0);
  // Drops whatever the delete tried, so the next comparison starts from an empty log.
  Commands();
  info_->DisableWanAccess = 1;
  // The third of the five rules fails. The upper-case ICMP and the missing interface keep the
  // pattern off the lower-case ping rule before it.
  FailCommands("iptables -A INPUT -p ICMP*");
  EXPECT_EQ(kzr_fw_wan_access_init(0), -1);
  // Undone in reverse: the ping rule added second goes first, then the port rule. The two rules
  // after the failure are never tried.
  EXPECT_EQ(Commands(),
            (Lines{"iptables -A INPUT -i rmnet_data0 -p tcp -m multiport --dport 80,443 -j DROP",
                   "iptables -A INPUT -i rmnet_data0 -p icmp -j DROP",
                   "iptables -A INPUT -p ICMP --icmp-type timestamp-request -j DROP",
                   "iptables -D INPUT -i rmnet_data0 -p icmp -j DROP",
                   "iptables -D INPUT -i rmnet_data0 -p tcp -m multiport --dport 80,443 -j DROP"}));
  // The WAN block goes in whole or not at all.
  FailCommands("iptables -A INPUT -i rmnet_data0 -j DROP");
  EXPECT_EQ(kzr_fw_wan_block(0), -1);
  // Kept without the action in front, so the same text serves for the -A and for the -D that
  // undoes it.
  const std::string replies =
      " INPUT -i rmnet_data0 -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT";
  const std::string ping = " INPUT -i rmnet_data0 -p icmp -j DROP";
  // The rollback above removed the ping rule, so the block adds it again here. Its last step
  // fails, and the two before it are taken back, newest first.
  EXPECT_EQ(Commands(), (Lines{"iptables -A" + ping, "iptables -A" + replies,
                               "iptables -A INPUT -i rmnet_data0 -j DROP", "iptables -D" + replies,
                               "iptables -D" + ping}));
}

}  // namespace
