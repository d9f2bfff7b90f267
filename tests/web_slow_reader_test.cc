// A client that takes a long answer slowly, or not at all, costs only itself: the module that made
// the answer goes on at once, honest requests to it and to the other modules are answered while
// the slow reader is still connected, and the slow reader is dropped once it falls below the
// floor, however it trickles. A client that takes its answers above the floor gets every one of
// them whole, whatever the others do.
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kzr_main/sock_srv.h"
#include "kzr_test_seed.h"
#include "web_abuse.h"
#include "web_daemon.h"
#include "web_paced_reader.h"

namespace {

namespace fs = std::filesystem;

struct slow_case {
  const char* name;
  kzr_web_abuse kind;
};

void PrintTo(const slow_case& c, std::ostream* os) { *os << c.name; }

class CardFolders : public WebDaemon {
 protected:
  // A folder of the card with `files` empty files.
  void Folder(const std::string& rel, int files) {
    const std::string dir = Path("/media/card" + rel);
    fs::create_directories(dir);
    for (int i = 0; i < files; i++) {
      int fd = open((dir + "/file-with-a-longer-name-" + std::to_string(i)).c_str(),
                    O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
  }
  // A card with the 20,000-file folder "/big".
  void CardWithBigFolder() {
    Write("/usr/local/samba/lib/sd_back.conf", "1\n");
    Write("/dev/mmcblk0p1", "");
    ASSERT_NO_FATAL_FAILURE(Folder("/big", 20000));
  }
  bool Dropped() const { return Slurp("/velmond.out").find(" dropped: ") != std::string::npos; }
  static size_t Entries(const std::string& answer) {
    size_t n = 0;
    for (size_t at = 0; (at = answer.find("\"FileName\"", at)) != std::string::npos; at++) n++;
    return n;
  }
};

class SlowReader : public CardFolders, public ::testing::WithParamInterface<slow_case> {};

TEST_P(SlowReader, HonestRequestsToEveryModuleAreAnsweredWhileItIsConnected) {
  Write("/usr/local/samba/lib/sd_back.conf", "1\n");
  Write("/dev/mmcblk0p1", "");
  ASSERT_NO_FATAL_FAILURE(Folder("/big", 20000));
  ASSERT_NO_FATAL_FAILURE(Folder("/mid", 3000));
  ASSERT_NO_FATAL_FAILURE(Folder("/small", 5));
  StartDaemon();
  kzr_web_abusers slow(root_, R"({"jsonrpc":"2.0","id":"1","method":"GetSDFileList",)"
                              R"("params":{"Path":"/big","Page":1}})");
  ASSERT_TRUE(slow.Add(GetParam().kind, 1));
  slow.Start();
  // Its answer has begun: the list is made and its module has gone on to what is queued next.
  ASSERT_TRUE(Eventually([&] { return slow.AnswersBegun(); }));

  struct honest {
    const char* method;
    const char* params;
    size_t entries;  // of a list
  };
  const honest asks[] = {
      {"GetSDcardStatus", "{}", 0},
      {"GetSambaStatus", "{}", 0},
      {"GetSDFileList", R"({"Path":"/small","Page":1})", 5},
      {"GetSDFileList", R"({"Path":"/mid","Page":1})", 3000},
      {"GetSimStatus", "{}", 0},
      {"GetWlanSettings", "{}", 0},
  };
  for (const honest& h : asks) {
    const std::string answer = Json(h.method, h.params);
    EXPECT_NE(Get(answer, "result"), "<missing>") << h.method << " " << answer.substr(0, 200);
    EXPECT_EQ(Entries(answer), h.entries) << h.method << " " << h.params;
    // Answered while the slow reader still holds its connection: it waited on nobody.
    EXPECT_FALSE(Dropped()) << h.method << " " << h.params;
  }
  // Below the floor, it goes.
  EXPECT_TRUE(Eventually([&] {
    return Slurp("/velmond.out").find(" dropped: it took ") != std::string::npos;
  })) << Slurp("/velmond.out");
  EXPECT_EQ(Get(Json("GetSDcardStatus"), "result.SDcardStatus"), "1");
}

const slow_case kSlowCases[] = {
    {"Trickling", kzr_web_abuse::TRICKLE},
    {"TakingNothing", kzr_web_abuse::UNREAD},
};

INSTANTIATE_TEST_SUITE_P(ATwentyThousandFileList, SlowReader, ::testing::ValuesIn(kSlowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Four times the floor: the slowest Wi-Fi link a web server passes answers on to.
constexpr size_t kHonestPace = 4 * KZR_SOCK_TAKE_FLOOR * 1000 / KZR_SOCK_TAKE_WINDOW_MS;

const std::string kSimStatus = R"({"jsonrpc":"2.0","id":"1","method":"GetSimStatus"})";

std::string ListOf(const char* path) {
  return std::string(R"({"jsonrpc":"2.0","id":"1","method":"GetSDFileList","params":{"Path":")") +
         path + R"(","Page":1}})";
}

// The daemon's resident kilobytes now, or at their peak ("VmHWM").
size_t ProcKib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  return 0;
}

// The sanitizers' allocators keep what is freed in quarantine: memory figures mean nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif

// A client that reads at four times the floor, on one connection, beside clients that do what they
// like: every answer it asked for comes whole and it is never dropped or closed.
class HonestReader : public CardFolders {
 protected:
  void SetUp() override {
    CardFolders::SetUp();
    ASSERT_NO_FATAL_FAILURE(CardWithBigFolder());
    ASSERT_NO_FATAL_FAILURE(Folder("/mid", 3000));
    // The default log level, as shipped: the whole log traces every frame of every list.
    fs::remove(Path("/kzr-resource/bin/log_level"));
    StartDaemon();
    ASSERT_TRUE(
        Eventually([&] { return Get(Json("GetSDcardStatus"), "result.SDcardStatus") == "1"; }));
    fd_ = kzr_web_connect(root_);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    CardFolders::TearDown();
  }
  // Reads the next answer at the honest pace: the entries of its list, or 0 when none came whole.
  size_t ReadList() {
    kzr_web_answer answer;
    if (kzr_web_read_answer(fd_, &answer, KZR_TEST_ANSWER_MS, &pace_) != 0 || !answer.well_formed)
      return 0;
    return Get(answer.text, "result.Path") == "<missing>" ? 0 : Entries(answer.text);
  }
  // Whether the daemon dropped a client or closed one to make room.
  bool AnyCut() const {
    const std::string log = Slurp("/velmond.out");
    return log.find(" dropped: ") != std::string::npos ||
           log.find(" closed to make room") != std::string::npos;
  }
  int fd_ = -1;
  kzr_web_pace pace_{kHonestPace};
};

// Both lists asked at once: the second, queued whole while the first goes out, is an answer under
// way too, not bytes left behind.
TEST_F(HonestReader, TwoLargeAnswersAskedOnOneConnectionBothComeWhole) {
  ASSERT_EQ(kzr_web_send(fd_, E_JSON_MSG_REQ, ListOf("/big")), 0);
  ASSERT_EQ(kzr_web_send(fd_, E_JSON_MSG_REQ, ListOf("/mid")), 0);
  EXPECT_EQ(ReadList(), 20000u);
  EXPECT_EQ(ReadList(), 3000u);
  EXPECT_FALSE(AnyCut()) << Slurp("/velmond.out");
}

// A newcomer to a full table makes room by closing a client that only waits (a newcomer answered
// before it), never the one taking its answer, which asked first: the list comes whole, and every
// newcomer is answered.
TEST_F(HonestReader, SixtyFourNewcomersLeaveALongAnswerWhole) {
  ASSERT_EQ(kzr_web_send(fd_, E_JSON_MSG_REQ, ListOf("/big")), 0);
  // Its first frame taken: the answer is under way, most of it still held for it.
  kzr_web_frame first;
  do {
    ASSERT_EQ(kzr_web_read_frame(fd_, &first, KZR_TEST_ANSWER_MS, &pace_), 0);
  } while (first.indication);
  std::atomic<size_t> whole{0};
  std::thread reader([&] {
    kzr_web_answer rest;
    if (kzr_web_read_answer(fd_, &rest, KZR_TEST_ANSWER_MS, &pace_) == 0)
      whole = Entries(first.text + rest.text);  // the rest reads as an answer without a first
  });
  // Each is answered and stays: the last finds every slot taken.
  std::vector<int> newcomers;
  int answered = 0;
  for (int i = 0; i < KZR_SOCK_MAX_CLIENTS; i++) {
    int fd = kzr_web_connect(root_);
    ASSERT_GE(fd, 0);
    newcomers.push_back(fd);
    kzr_web_answer answer;
    answered += kzr_web_send(fd, E_JSON_MSG_REQ, kSimStatus) == 0 &&
                kzr_web_read_answer(fd, &answer, KZR_TEST_ANSWER_MS) == 0 &&
                Get(answer.text, "result") != "<missing>";
  }
  for (int fd : newcomers) close(fd);
  reader.join();
  EXPECT_EQ(answered, KZR_SOCK_MAX_CLIENTS);
  EXPECT_EQ(whole.load(), 20000u);
  EXPECT_EQ(Slurp("/velmond.out").find(" dropped: "), std::string::npos) << Slurp("/velmond.out");
}

// Six clients keep asking for the big list, empty their socket only every 0.3 s and ask again on a
// new connection when theirs is closed, which keeps the answers held for all clients at their
// bound: the honest reader's lists still come whole, nobody is cut, and the daemon's memory stays
// within the bound it states.
TEST_F(HonestReader, ClientsKeepingTheBoundFullLeaveItsAnswersWhole) {
  const size_t rss_before = ProcKib(pid_, "VmRSS");
  std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
  kzr_web_abusers bursty(root_, ListOf("/big"));
  ASSERT_TRUE(bursty.Add(kzr_web_abuse::BURSTY, 6));
  bursty.Start();
  // They have taken a bound's worth: their lists are made and go out.
  ASSERT_TRUE(Eventually([&] { return static_cast<size_t>(bursty.Taken()) >= KZR_SOCK_MAX_HELD; }));
  size_t answer_bytes = 0;
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(kzr_web_send(fd_, E_JSON_MSG_REQ, ListOf("/big")), 0);
    kzr_web_answer answer;
    ASSERT_EQ(kzr_web_read_answer(fd_, &answer, KZR_TEST_ANSWER_MS, &pace_), 0)
        << Slurp("/velmond.out");
    EXPECT_EQ(Entries(answer.text), 20000u);
    answer_bytes = answer.text.size();
  }
  bursty.Stop();
  EXPECT_FALSE(AnyCut()) << Slurp("/velmond.out");
  if (kPlainAllocator) {
    // Held answers within their bound, the answers of the requests in work beside them, and the
    // lists under way.
    const size_t bound_kib =
        KZR_SOCK_MAX_HELD / 1024 + (KZR_SOCK_MAX_IN_FLIGHT + 4) * answer_bytes / 1024;
    EXPECT_LT(ProcKib(pid_, "VmHWM"), rss_before + bound_kib) << rss_before;
  }
}

// Clients that take long answers at or above the floor, each with several asked at once, keep the
// answers held past their bound. They slow only themselves: an honest request to another module
// is handed on at once, and is answered while every one of them is still connected and holds its
// answers unread (they take nothing while it is asked, so nothing held goes meanwhile).
class BesideFloorReaders : public CardFolders {
 protected:
  void SetUp() override {
    CardFolders::SetUp();
    ASSERT_NO_FATAL_FAILURE(CardWithBigFolder());
    StartDaemon();
    ASSERT_TRUE(
        Eventually([&] { return Get(Json("GetSDcardStatus"), "result.SDcardStatus") == "1"; }));
  }
  // The daemon's output from byte *from on; *from moves to its end.
  std::string OutputSince(size_t* from) const {
    std::ifstream in(Path("/velmond.out"), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(*from));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *from += text.size();
    return text;
  }
  struct reader_kind {
    size_t pace;  // bytes a second
    int depth;    // lists asked at once
  };
  struct honest_ask {
    std::string method;
    size_t pad;  // bytes of an extra member, for the request's size
    bool kept;   // on the connection of the ask before, not a new one
  };
  // Starts the readers; once the answers held pass their bound, holds them and asks each honest
  // request in turn.
  void AskBesideHeldReaders(const std::vector<reader_kind>& kinds,
                            const std::vector<honest_ask>& asks) {
    std::atomic<bool> hold{false};
    std::vector<std::unique_ptr<kzr_web_paced_reader>> readers;
    for (const reader_kind& k : kinds) {
      readers.push_back(
          std::make_unique<kzr_web_paced_reader>(root_, ListOf("/big"), k.pace, k.depth, &hold));
      ASSERT_TRUE(readers.back()->Asked());
    }
    // The output is long (every list is traced), so it is read on from where it was left.
    size_t seen = 0;
    std::string tail;
    ASSERT_TRUE(Eventually([&] {
      tail = tail.substr(tail.size() > 64 ? tail.size() - 64 : 0) + OutputSince(&seen);
      return tail.find("web answers held past their bound") != std::string::npos;
    }));
    int fd = -1;
    for (size_t i = 0; i < asks.size(); i++) {
      const honest_ask& a = asks[i];
      SCOPED_TRACE(testing::Message() << "ask " << i << ": " << a.method << " pad " << a.pad
                                      << (a.kept ? " kept" : " new"));
      if (!a.kept && fd >= 0) {
        close(fd);
        fd = -1;
      }
      if (fd < 0) fd = kzr_web_connect(root_);
      ASSERT_GE(fd, 0);
      const std::string text = R"({"jsonrpc":"2.0","id":"1","method":")" + a.method +
                               R"(","params":{"pad":")" + std::string(a.pad, 'p') + R"("}})";
      // Held only while it is asked: each stays above the floor over its window.
      size_t since_hold = fs::file_size(Path("/velmond.out"));
      hold = true;
      // Those whose answers have begun hold them; the others' requests wait for the bound. One a
      // loaded machine left below the floor before is gone already, by its own doing.
      std::vector<bool> held_unread, open;
      for (const auto& r : readers) {
        held_unread.push_back(r->HoldsUnread());
        open.push_back(!r->Closed());
      }
      ASSERT_NE(std::count(held_unread.begin(), held_unread.end(), true), 0);
      kzr_web_answer answer;
      ASSERT_EQ(kzr_web_send(fd, E_JSON_MSG_REQ, text), 0);
      ASSERT_EQ(kzr_web_read_answer(fd, &answer, KZR_TEST_ANSWER_MS), 0) << Slurp("/velmond.out");
      EXPECT_NE(Get(answer.text, "result"), "<missing>") << answer.text.substr(0, 200);
      // Nothing held went before it: every reader still waits with its answers.
      const std::string meanwhile = OutputSince(&since_hold);
      const size_t drop = meanwhile.find(" dropped: ");
      EXPECT_EQ(drop, std::string::npos)
          << meanwhile.substr(drop == std::string::npos || drop < 200 ? 0 : drop - 200, 400);
      for (size_t r = 0; r < readers.size(); r++) {
        EXPECT_TRUE(!open[r] || !readers[r]->Closed()) << "reader " << r;
        EXPECT_TRUE(!held_unread[r] || readers[r]->HoldsUnread()) << "reader " << r;
      }
      hold = false;
    }
    if (fd >= 0) close(fd);
    for (size_t r = 0; r < readers.size(); r++) EXPECT_FALSE(readers[r]->Broken()) << r;
  }
};

// Six clients take the 20,000-file list just above the floor, with four asked at once each: a new
// client's request to the SIM module is answered while they hold theirs. Half again the floor, so
// that a loaded machine's reader stays above it over its window.
TEST_F(BesideFloorReaders, SixReadersJustAboveTheFloorHoldNoNewRequestBack) {
  constexpr size_t kPace = KZR_SOCK_TAKE_FLOOR * 1000 / KZR_SOCK_TAKE_WINDOW_MS * 3 / 2;
  AskBesideHeldReaders(std::vector<reader_kind>(6, {kPace, 4}), {{"GetSimStatus", 0, false}});
}

// Readers at twice the floor, each asking for the big list once at a time, keep the answers held
// past their bound; then clients fill the table but one slot, each asking once for the list and
// never reading. The readers' answers count against the lists' module from their last frames,
// written after their requests' records were freed, so that the module holds past its share and
// none of the non-readers goes on past the bound in place of other modules' clients, to sit there
// until the floor drops it. An honest request to another module on the last slot is answered while
// every client is still connected: it waited on no drop.
TEST_F(BesideFloorReaders, NonReadersFillingTheTableHoldNoNewRequestBack) {
  constexpr size_t kPace = KZR_SOCK_TAKE_FLOOR * 1000 / KZR_SOCK_TAKE_WINDOW_MS * 2;
  const std::atomic<bool> never{false};
  std::vector<std::unique_ptr<kzr_web_paced_reader>> readers;
  for (int i = 0; i < KZR_SOCK_MODULE_IN_FLIGHT; i++) {
    readers.push_back(
        std::make_unique<kzr_web_paced_reader>(root_, ListOf("/big"), kPace, 1, &never));
    ASSERT_TRUE(readers.back()->Asked());
  }
  // The output is long (every list is traced), so it is read on from where it was left.
  size_t seen = 0;
  std::string tail;
  bool past_bound = false;
  ASSERT_TRUE(Eventually([&] {
    tail = tail.substr(tail.size() > 64 ? tail.size() - 64 : 0) + OutputSince(&seen);
    past_bound = past_bound || tail.find("web answers held past their bound") != std::string::npos;
    return past_bound && std::all_of(readers.begin(), readers.end(),
                                     [](const auto& r) { return r->HoldsUnread(); });
  }));
  struct non_readers {
    std::vector<int> fds;
    ~non_readers() {
      for (int fd : fds) close(fd);
    }
    // Whether the daemon has read all they sent.
    bool Taken() const {
      return std::all_of(fds.begin(), fds.end(), [](int fd) {
        int unread = -1;
        return ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
      });
    }
    // Those the daemon closed.
    int Closed() const {
      return static_cast<int>(std::count_if(fds.begin(), fds.end(), [](int fd) {
        char b;
        const ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      }));
    }
  } idle;
  for (int i = 0; i < KZR_SOCK_MAX_CLIENTS - KZR_SOCK_MODULE_IN_FLIGHT - 1; i++) {
    idle.fds.push_back(kzr_web_connect(root_));
    ASSERT_GE(idle.fds.back(), 0);
    ASSERT_EQ(kzr_web_send(idle.fds.back(), E_JSON_MSG_REQ, ListOf("/big")), 0);
  }
  // Their requests are in: those that may go on have gone before the honest one comes.
  ASSERT_TRUE(Eventually([&] { return idle.Taken(); }));
  OutputSince(&seen);
  size_t since_ask = seen;
  const int fd = kzr_web_connect(root_);
  ASSERT_GE(fd, 0);
  kzr_web_answer answer;
  const bool asked = kzr_web_send(fd, E_JSON_MSG_REQ, kSimStatus) == 0 &&
                     kzr_web_read_answer(fd, &answer, KZR_TEST_ANSWER_MS) == 0;
  close(fd);
  ASSERT_TRUE(asked);
  EXPECT_NE(Get(answer.text, "result"), "<missing>") << answer.text.substr(0, 200);
  const std::string meanwhile = OutputSince(&since_ask);
  const size_t drop = meanwhile.find(" dropped: ");
  EXPECT_EQ(drop, std::string::npos)
      << meanwhile.substr(drop == std::string::npos || drop < 200 ? 0 : drop - 200, 400);
  EXPECT_EQ(idle.Closed(), 0);
  for (size_t r = 0; r < readers.size(); r++) {
    EXPECT_FALSE(readers[r]->Closed()) << "reader " << r;
    EXPECT_FALSE(readers[r]->Broken()) << "reader " << r;
  }
}

// Honest requests to the other modules, asked beside them; each module's answers are its own size.
const char* const kOtherModules[] = {"GetSimStatus", "GetWlanSettings", "getDMZInfo",
                                     "GetNetworkInfo"};

TEST_F(BesideFloorReaders, DrawnReadersAtOrAboveTheFloorSlowOnlyThemselves) {
  std::mt19937 rng(kzr_test_seed("KZR_WEB_READER_SEED"));
  auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  constexpr size_t kFloor = KZR_SOCK_TAKE_FLOOR * 1000 / KZR_SOCK_TAKE_WINDOW_MS;
  std::vector<reader_kind> kinds(draw(3, 8));
  int lists = 0;
  for (reader_kind& k : kinds) {
    // From just above the floor to three times it: each stays above it while it takes nothing for
    // an honest request's time.
    k.pace = kFloor * draw(150, 300) / 100;
    k.depth = draw(1, KZR_SOCK_CLIENT_IN_FLIGHT);
    lists += k.depth;
  }
  // Enough lists asked to pass the bound (each is 1.85 MB), the deepest reader asking more.
  for (size_t i = 0; lists < 6; i = (i + 1) % kinds.size(), lists++) {
    if (kinds[i].depth < KZR_SOCK_CLIENT_IN_FLIGHT) kinds[i].depth++;
  }
  std::vector<honest_ask> asks(draw(1, 4));
  for (honest_ask& a : asks) {
    a.method = kOtherModules[draw(0, std::size(kOtherModules) - 1)];
    a.pad = static_cast<size_t>(draw(0, 3) * draw(0, 2500));
    a.kept = draw(0, 1) == 1;
  }
  for (const reader_kind& k : kinds) printf("reader %zu B/s, %d lists at once\n", k.pace, k.depth);
  AskBesideHeldReaders(kinds, asks);
}

}  // namespace
