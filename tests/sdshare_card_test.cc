// The card through the SD-sharing module end to end: presence and space (the card's size played
// by a statfs sidecar), file lists, file operations, and every way out of the card refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "web_daemon.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCard = "/media/card";
constexpr const char* kUpload = "/tmp/sdshareUploadDir";

class SdCard : public WebDaemon {
 protected:
  // mode_file: the service chosen last ("1\n" FTP; none: USB mass storage).
  void StartCard(const char* mode_file = "1\n") {
    if (mode_file) Write("/usr/local/samba/lib/sd_back.conf", mode_file);
    Write("/dev/mmcblk0p1", "");
    fs::create_directories(Path(kCard));
    Write("/etc/canary", "canary");
    StartDaemon();
  }
  void Size(uint64_t bsize, uint64_t blocks, uint64_t bfree) {
    Write("/media/card.statfs", "bsize " + std::to_string(bsize) + "\nblocks " +
                                    std::to_string(blocks) + "\nbfree " + std::to_string(bfree) +
                                    "\n");
  }
  std::string Card(const std::string& rel) { return Path(kCard) + rel; }
  void Touch(const std::string& rel, size_t bytes = 0) {
    fs::create_directories(fs::path(Card(rel)).parent_path());
    std::ofstream(Card(rel)) << std::string(bytes, 'x');
  }
  std::string List(const std::string& path_param) {
    return Json("GetSDFileList", path_param.empty() ? "{}" : R"({"Path":")" + path_param + "\"}");
  }
  static size_t Items(const std::string& answer) {
    json_object* o = json_tokener_parse(answer.c_str());
    json_object *r = nullptr, *list = nullptr;
    size_t n = json_object_object_get_ex(o, "result", &r) &&
                       json_object_object_get_ex(r, "FileList", &list)
                   ? json_object_array_length(list)
                   : 0;
    json_object_put(o);
    return n;
  }
  // One object of the list, as plain JSON text.
  static std::string Entry(const std::string& answer, const std::string& name) {
    json_object* o = json_tokener_parse(answer.c_str());
    json_object *r = nullptr, *list = nullptr;
    std::string out = "<missing>";
    if (json_object_object_get_ex(o, "result", &r) &&
        json_object_object_get_ex(r, "FileList", &list)) {
      for (size_t i = 0; i < json_object_array_length(list); i++) {
        json_object* e = json_object_array_get_idx(list, i);
        json_object* n = nullptr;
        if (json_object_object_get_ex(e, "FileName", &n) && json_object_get_string(n) == name)
          out = json_object_to_json_string_ext(e, JSON_C_TO_STRING_PLAIN);
      }
    }
    json_object_put(o);
    return out;
  }
  std::string FormError(const std::string& text) { return Get(Form(text), "error"); }
  size_t Count(const std::string& line) const {
    auto lines = CmdLines();
    return std::count(lines.begin(), lines.end(), line);
  }
};

TEST_F(SdCard, SpaceAndPresenceFromTheFileSystem) {
  StartCard();
  Size(1024, 31248384, 15624192);
  std::string space = Json("GetSDCardSpace");
  EXPECT_EQ(Get(space, "result.TotalSpace"), "29.80") << space;
  EXPECT_EQ(Get(space, "result.UsedSpace"), "14.90") << space;
  EXPECT_EQ(Get(Json("GetSDcardStatus"), "result.SDcardStatus"), "1");

  // Exactly 0.12 GiB is no card; 0.13 is one.
  Size(1 << 20, 123, 0);
  EXPECT_EQ(Get(Json("GetSDcardStatus"), "result.SDcardStatus"), "0");
  Size(1 << 20, 133, 0);
  EXPECT_EQ(Get(Json("GetSDcardStatus"), "result.SDcardStatus"), "1");
  EXPECT_EQ(Count("ACTION=remove MDEV=mmcblk0p1 /etc/mdev/automountsdcard.sh"), 0u);

  fs::remove_all(Path(kCard));
  EXPECT_EQ(Get(Json("GetSDCardSpace"), "error.code"), "140701");
  std::string form = Form("getSDCardSpace");
  EXPECT_EQ(Get(form, "TotalSpace"), "") << form;
  EXPECT_EQ(Get(form, "UsedSpace"), "") << form;
  EXPECT_EQ(Get(form, "error"), "1") << form;
  EXPECT_EQ(Get(Json("GetSDcardStatus"), "error.code"), "140901");
}

TEST_F(SdCard, EverySpaceReadRemountsTheCardWhileTheUsbHostHasIt) {
  StartCard(nullptr);
  EXPECT_EQ(Get(Json("GetSDCardSpace"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("GetSDcardStatus"), "error"), "<missing>");
  for (const char* action : {"remove", "add"})
    EXPECT_EQ(
        Count(std::string("ACTION=") + action + " MDEV=mmcblk0p1 /etc/mdev/automountsdcard.sh"), 2u)
        << action;
}

// The daemon's resident and peak resident bytes, from /proc/PID/status ("VmRSS", "VmHWM").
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

// A folder's whole list is one answer, however long: a client that reads it as it comes gets all
// of it, in the same text the list always had, and its next request on the same connection is
// answered too. Two clients asking at once both get it whole, the daemon's memory at its peak
// stays near one copy of the answer per list under way, and it goes back afterwards.
TEST_F(SdCard, ATwentyThousandFileFolderIsAnsweredWhole) {
  // The default log level, as shipped: the whole log traces every answer.
  fs::remove(Path("/kzr-resource/bin/log_level"));
  StartCard();
  fs::create_directories(Card("/many"));
  for (int i = 0; i < 20000; i++) {
    int fd = open(Card("/many/file-with-a-longer-name-" + std::to_string(i)).c_str(),
                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  // Names whose text JSON escapes, a directory and a file of some KiB among them.
  for (const char* odd : {"quote\"d", "back\\slash", "tab\tname", "line\nname", "ctl\x01name",
                          "caf\xc3\xa9", "x</script>"})
    Touch(std::string("/many/") + odd);
  Touch("/many/five-kib", 5000);
  fs::create_directories(Card("/many/folder"));
  const auto ask = [&](int fd, const std::string& method, const std::string& params) {
    kzr_web_answer answer;
    const std::string text =
        R"({"jsonrpc":"2.0","id":"1","method":")" + method + R"(","params":)" + params + "}";
    if (kzr_web_send(fd, E_JSON_MSG_REQ, text) != 0 ||
        kzr_web_read_answer(fd, &answer, KZR_TEST_ANSWER_MS) != 0)
      return std::string();
    return answer.text;
  };
  const std::string kParams = R"({"Path":"/many","Page":1})";
  int fd = kzr_web_connect(root_);
  ASSERT_GE(fd, 0);
  EXPECT_NE(Get(ask(fd, "GetSimStatus", "{}"), "result"), "<missing>");
  const size_t rss_before = ProcKib(pid_, "VmRSS");
  // The peak from here on (writing "5" resets it to the resident bytes now).
  std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";

  const std::string list = ask(fd, "GetSDFileList", kParams);
  EXPECT_GT(list.size(), 1000000u);
  ASSERT_EQ(Items(list), 20009u) << list.substr(0, 300);
  // The text json-c writes for the same answer, byte for byte, with the members in their order.
  {
    json_object* parsed = json_tokener_parse(list.c_str());
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(json_object_to_json_string_ext(parsed, JSON_C_TO_STRING_PLAIN) == list);
    json_object_put(parsed);
  }
  EXPECT_EQ(list.find(R"({"jsonrpc":"2.0","result":{"FileList":[{"FileName":")"), 0u)
      << list.substr(0, 300);
  EXPECT_NE(list.find(R"(],"Page":1,"TotalPage":1001,"Path":"\/many"},"id":"1"})"),
            std::string::npos)
      << list.substr(list.size() - 300);
  // In the folder's own order, each as it is.
  {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Card("/many")))
      names.push_back(e.path().filename().string());
    json_object* parsed = json_tokener_parse(list.c_str());
    json_object *r = nullptr, *items = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(parsed, "result", &r) &&
                json_object_object_get_ex(r, "FileList", &items));
    ASSERT_EQ(json_object_array_length(items), names.size());
    for (size_t i = 0; i < names.size(); i++) {
      json_object* n = nullptr;
      ASSERT_TRUE(json_object_object_get_ex(json_object_array_get_idx(items, i), "FileName", &n));
      ASSERT_EQ(json_object_get_string(n), names[i]) << i;
    }
    json_object_put(parsed);
  }
  EXPECT_EQ(Entry(list, "five-kib"), R"({"FileName":"five-kib","FileType":0,"CreateTime":")" +
                                         Get(Entry(list, "five-kib"), "CreateTime") +
                                         R"(","Size":4})");
  EXPECT_EQ(Get(Entry(list, "folder"), "FileType"), "1");
  EXPECT_EQ(Get(Entry(list, "folder"), "Size"), "0");
  EXPECT_EQ(Get(Entry(list, "line\nname"), "Size"), "0");
  EXPECT_NE(Get(ask(fd, "GetSimStatus", "{}"), "result"), "<missing>");

  // Two clients at once, each reading as its answer comes.
  {
    int other = kzr_web_connect(root_);
    ASSERT_GE(other, 0);
    std::string second;
    std::thread reader([&] { second = ask(other, "GetSDFileList", kParams); });
    EXPECT_EQ(ask(fd, "GetSDFileList", kParams), list);
    reader.join();
    EXPECT_EQ(second, list);
    close(other);
  }
  close(fd);
  EXPECT_EQ(Slurp("/velmond.out").find("dropped"), std::string::npos);
  if (kPlainAllocator) {
    // Each list under way holds its answer text once or twice and a bounded share of frames;
    // no tree of the entries. All of it goes back once the answers are out.
    const size_t answer_kib = list.size() / 1024;
    EXPECT_LT(ProcKib(pid_, "VmHWM"), rss_before + 4 * answer_kib) << rss_before;
    size_t rss_after = 0;
    EXPECT_TRUE(Eventually([&] {
      rss_after = ProcKib(pid_, "VmRSS");
      return rss_after <= rss_before + 1024;
    })) << rss_before
        << " KiB before, " << rss_after << " KiB after";
  }

  // A client that asks for it and reads nothing is dropped once it has taken nothing for a while,
  // and the others are served meanwhile.
  int mute = kzr_web_connect(root_);
  ASSERT_GE(mute, 0);
  ASSERT_EQ(kzr_web_send(mute, E_JSON_MSG_REQ,
                         R"({"jsonrpc":"2.0","id":"1","method":"GetSDFileList",)"
                         R"("params":{"Path":"/many","Page":1}})"),
            0);
  EXPECT_NE(Get(Json("GetSimStatus"), "result"), "<missing>");
  EXPECT_TRUE(Eventually([&] {
    return Slurp("/velmond.out").find("dropped: it took ") !=
           std::string::npos;
  }));
  close(mute);
}

TEST_F(SdCard, ListsOfTheCard) {
  StartCard();
  EXPECT_EQ(Get(List(""), "result.TotalPage"), "0");
  EXPECT_EQ(Items(List("")), 0u);

  for (int i = 0; i < 40; i++) Touch("/many/f" + std::to_string(i));
  Touch("/many/.hidden");
  fs::create_directories(Card("/many/.trash/x"));
  EXPECT_EQ(Items(List("/many")), 40u);
  EXPECT_EQ(Get(List("/many"), "result.TotalPage"), "2");
  for (int i = 40; i < 45; i++) Touch("/many/f" + std::to_string(i));
  std::string many = List("/many");
  EXPECT_EQ(Items(many), 45u);
  EXPECT_EQ(Get(many, "result.TotalPage"), "3");
  EXPECT_EQ(Get(many, "result.Path"), "/many");
  EXPECT_EQ(Get(Json("GetSDFileList", R"({"Path":"/many","Page":2})"), "result.Page"), "2");

  Touch("/a1500", 1500);
  Touch("/a1023", 1023);
  {
    int fd = open(Card("/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, 5LL << 30), 0);
    close(fd);
  }
  // Noon UTC is the same day in every zone the daemon may run in.
  const struct timespec noon[2] = {{1710504000, 0}, {1710504000, 0}};  // 2024-03-15 12:00 UTC
  utimensat(AT_FDCWD, Card("/a1500").c_str(), noon, 0);
  std::string root = List("");
  EXPECT_EQ(Get(root, "result.Path"), "");
  EXPECT_EQ(Items(root), 4u);
  EXPECT_EQ(Entry(root, "a1500"),
            R"({"FileName":"a1500","FileType":0,"CreateTime":"2024-03-15","Size":1})");
  EXPECT_EQ(Get(Entry(root, "a1023"), "Size"), "0");
  EXPECT_EQ(Get(Entry(root, "sparse"), "Size"), "5242880");
  EXPECT_EQ(Get(Entry(root, "many"), "FileType"), "1");
  EXPECT_EQ(Get(Entry(root, "many"), "Size"), "0");

  EXPECT_EQ(Get(List("/a1500"), "error.code"), "140801");
  EXPECT_EQ(Get(List("/missing"), "error.code"), "-1");
  EXPECT_EQ(Get(List("many"), "error.code"), "-1");  // no slash: "/media/cardmany"
  // The form names the same list.
  EXPECT_EQ(Get(Form("getSDFileList&Path=/many"), "TotalPage"), "3");
}

TEST_F(SdCard, FileOperationsOverTheForm) {
  StartCard();
  EXPECT_EQ(FormError("setUploadFolder&DirName=/"), "0");
  EXPECT_EQ(fs::read_symlink(Path(kUpload)), Path(kCard));
  fs::create_directories(Card("/up"));
  EXPECT_EQ(FormError("setUploadFolder&DirName=/up"), "0");
  EXPECT_EQ(fs::read_symlink(Path(kUpload)), Card("/up"));
  EXPECT_EQ(FormError("setUploadFolder&DirName=/missing"), "1");
  EXPECT_EQ(FormError("setUploadFolder"), "1");
  EXPECT_EQ(fs::read_symlink(Path(kUpload)), Card("/up"));

  EXPECT_EQ(FormError("newFolder&DirName=/&FolderName=new"), "0");
  EXPECT_EQ(fs::status(Card("/new")).permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(FormError("newFolder&DirName=/&FolderName=new"), "1");
  EXPECT_EQ(FormError("newFolder&DirName=/nowhere&FolderName=x"), "1");
  EXPECT_EQ(FormError("newFolder&FolderName=x"), "1");

  EXPECT_EQ(Get(Form("checkFileExistsState&DirName=/&CheckFileName=new"), "State"), "0");
  EXPECT_EQ(Get(Form("checkFileExistsState&DirName=/&CheckFileName=nope"), "State"), "1");
  EXPECT_EQ(Get(Form("checkFileExistsState&CheckFileName=new"), "State"), "1");

  Touch("/file");
  Touch("/full/a/b/c", 10);
  Touch("/full/top");
  // An interrupted delete's trash is cleared on the way.
  Touch("/.trash/old/left");
  EXPECT_EQ(FormError("deleteFile&DirName=/&DeleteFileName=file"), "0");
  EXPECT_EQ(FormError("deleteFile&DirName=/&DeleteFileName=new"), "0");
  EXPECT_EQ(FormError("deleteFile&DirName=/&DeleteFileName=full"), "0");
  EXPECT_EQ(FormError("deleteFile&DirName=/&DeleteFileName=file"), "1");
  for (const char* gone : {"/file", "/new", "/full", "/.trash"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(Card(gone)))) << gone;

  EXPECT_EQ(FormError("uploadSdcardFile"), "0");
  EXPECT_EQ(Get(Form("getFileUploadState"), "UploadState"), "2");
}

TEST_F(SdCard, NothingLeavesTheCard) {
  StartCard();
  fs::create_directories(Path("/media/outside"));
  Write("/media/outside/f", "outside");
  fs::create_directory_symlink(Path("/media/outside"), Card("/out"));
  fs::create_symlink(Path("/etc/canary"), Card("/planted"));
  Touch("/a/b");
  ASSERT_EQ(FormError("setUploadFolder&DirName=/"), "0");
  const std::string long_path = "/" + std::string(300, 'a');

  for (const std::string& path :
       {std::string("/../../etc"), std::string("/out"), std::string("/a/../../outside"), long_path})
    EXPECT_EQ(Get(List(path), "error.code"), "-1") << path;
  EXPECT_EQ(Get(List("/planted"), "error.code"), "-1");  // no link is followed, to a file neither
  EXPECT_EQ(Get(Form("getSDFileList&Path=/a%0Ab"), "error"), "-1");

  for (const std::string& dir : {std::string("/../../etc"), std::string("/out"), long_path}) {
    EXPECT_EQ(FormError("setUploadFolder&DirName=" + dir), "1") << dir;
    EXPECT_EQ(FormError("deleteFile&DirName=" + dir + "&DeleteFileName=f"), "1") << dir;
    EXPECT_EQ(FormError("newFolder&DirName=" + dir + "&FolderName=x"), "1") << dir;
    EXPECT_EQ(Get(Form("checkFileExistsState&DirName=" + dir + "&CheckFileName=f"), "State"), "1")
        << dir;
  }
  for (const char* name : {"..%2Fx", "a%2Fb", "..", ".", "x%0Ay"}) {
    EXPECT_EQ(FormError(std::string("deleteFile&DirName=/&DeleteFileName=") + name), "1") << name;
    EXPECT_EQ(FormError(std::string("newFolder&DirName=/&FolderName=") + name), "1") << name;
    EXPECT_EQ(
        Get(Form(std::string("checkFileExistsState&DirName=/&CheckFileName=") + name), "State"),
        "1")
        << name;
  }
  EXPECT_TRUE(fs::exists(Card("/a/b")));
  EXPECT_EQ(fs::read_symlink(Path(kUpload)), Path(kCard));

  // A planted link is removed itself, never what it points at; a link out is no directory here.
  EXPECT_EQ(FormError("deleteFile&DirName=/&DeleteFileName=planted"), "0");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Card("/planted"))));
  EXPECT_EQ(FormError("deleteFile&DirName=/&DeleteFileName=out"), "0");
  EXPECT_EQ(Slurp("/etc/canary"), "canary");
  EXPECT_EQ(Slurp("/media/outside/f"), "outside");
}

// Links someone plants on the card lead nothing out of it: not the daemon's log, not a folder's
// mode, not the upload folder chosen before the swap.
TEST_F(SdCard, LinksPlantedOnTheCardAreNeverFollowed) {
  Write("/kzr-resource/resource/velmond_log_enable", "");
  Write("/sys/devices/f9200000.ssusb/f9200000.dwc3/gadget/lun0/file", "/dev/mmcblk0p1\n");
  Write("/etc/secret", "secret");
  fs::permissions(Path("/etc/secret"), static_cast<fs::perms>(0600));
  fs::create_symlink(Path("/etc/secret"), Path("/sdcard/velmond.log"));
  StartCard();
  EXPECT_EQ(Slurp("/etc/secret"), "secret");

  // A folder made, swapped for a link, then given its mode: the mode is set at creation only.
  std::atomic<bool> done{false};
  const std::string race = Card("/race");
  std::thread racer([&] {
    while (!done) {
      if (rmdir(race.c_str()) == 0) {
        symlink(Path("/etc/secret").c_str(), race.c_str());
        unlink(race.c_str());
      }
    }
  });
  for (int i = 0; i < 1000; i++) Form("newFolder&DirName=/&FolderName=race");
  done = true;
  racer.join();
  EXPECT_EQ(fs::status(Path("/etc/secret")).permissions(), static_cast<fs::perms>(0600));

  // The upload folder turned into a link after it was chosen: the next upload is refused and the
  // link taken away.
  fs::create_directories(Card("/up"));
  ASSERT_EQ(FormError("setUploadFolder&DirName=/up"), "0");
  EXPECT_EQ(FormError("uploadSdcardFile"), "0");
  fs::remove(Card("/up"));
  fs::create_directory_symlink(Path("/etc"), Card("/up"));
  EXPECT_EQ(FormError("uploadSdcardFile"), "1");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path(kUpload))));
  // A link anywhere on the way is refused, even one that stays on the card.
  fs::create_directories(Card("/real/inner"));
  fs::create_directory_symlink(Card("/real"), Card("/alias"));
  EXPECT_EQ(FormError("setUploadFolder&DirName=/alias/inner"), "1");
  EXPECT_EQ(FormError("newFolder&DirName=/alias&FolderName=x"), "1");
  EXPECT_FALSE(fs::exists(Card("/real/x")));
  EXPECT_EQ(FormError("newFolder&DirName=/&FolderName=a%00b"), "1");
  EXPECT_FALSE(fs::exists(Card("/a")));
}

}  // namespace
