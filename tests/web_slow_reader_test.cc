// A client that takes a long answer slowly, or not at all, costs only itself: the module that made
// the answer goes on at once, honest requests to it and to the other modules are answered while
// the slow reader is still connected, and the slow reader is dropped once it falls below the
// floor, however it trickles.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "web_abuse.h"
#include "web_daemon.h"

namespace {

namespace fs = std::filesystem;

struct slow_case {
  const char* name;
  kzr_web_abuse kind;
};

void PrintTo(const slow_case& c, std::ostream* os) { *os << c.name; }

class SlowReader : public WebDaemon, public ::testing::WithParamInterface<slow_case> {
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
  bool Dropped() const { return Slurp("/velmond.out").find(" dropped: ") != std::string::npos; }
  static size_t Entries(const std::string& answer) {
    size_t n = 0;
    for (size_t at = 0; (at = answer.find("\"FileName\"", at)) != std::string::npos; at++) n++;
    return n;
  }
};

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

}  // namespace
