// The method configuration file: the record reader, the loader, the writers of both method tables,
// and the file the device ships.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime counts the heap itself (malloc statistics do not see its allocations).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_req_file.h"
#include "kzr_main/kzr_oem_json_web_table.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "kzr_test_dirs.h"
#include "test_root.h"
#include "utils/sym.h"

namespace {

struct file_closer {
  void operator()(FILE* f) const { fclose(f); }
};

// Every record the reader gives for a text, with its length (-1 ends).
std::vector<std::pair<int, std::string>> read_all(const std::string& text) {
  // The stream reads the string's own bytes, so the text must outlive it. The cast only satisfies
  // fmemopen's signature; mode "r" does not write to the buffer.
  std::unique_ptr<FILE, file_closer> f(fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
  std::vector<std::pair<int, std::string>> out;
  char buf[KZR_JSON_ENTRY_SIZE];
  for (;;) {
    int n = kzr_file_get_one_json(f.get(), buf);
    // The final -1 is stored as well, with the buffer's text, so expected lists end in {-1, ""}:
    // the reader has to leave an empty string at the end of the input.
    out.emplace_back(n, buf);
    if (n < 0) break;
  }
  return out;
}

using records = std::vector<std::pair<int, std::string>>;

// A semicolon or the end of the text closes a record. Two slashes drop the rest of the line even
// inside a quoted value, which is why the http text below stops after its colon, while a single
// slash is dropped alone. Spaces and line ends go, but a tab stays and counts towards the length.
// A lone semicolon gives an empty record of length 0, which differs from the -1 at the end.
TEST(JsonEntryReader, DropsBlanksCommentsAndSlashes) {
  EXPECT_EQ(read_all("{\"req\": \"a b\"}\n;\n"), (records{{12, "{\"req\":\"ab\"}"}, {-1, ""}}));
  EXPECT_EQ(read_all("{\"a\":1}; // trailing comment\n{\"b\":2}"),
            (records{{7, "{\"a\":1}"}, {7, "{\"b\":2}"}, {-1, ""}}));
  EXPECT_EQ(read_all("// only comments\n\n  \r\n// more\n"), (records{{-1, ""}}));
  EXPECT_EQ(read_all("{\"u\":\"http://x\"}\n;\n"), (records{{11, "{\"u\":\"http:"}, {-1, ""}}));
  EXPECT_EQ(read_all("{\"a/b\":\"c/d\"};"), (records{{11, "{\"ab\":\"cd\"}"}, {-1, ""}}));
  EXPECT_EQ(read_all(";\n"), (records{{0, ""}, {-1, ""}}));
  EXPECT_EQ(read_all("{\"a\":\t1,\r\n \"b\":2}\n;"),
            (records{{14, "{\"a\":\t1,\"b\":2}"}, {-1, ""}}));
  EXPECT_EQ(read_all("{}"), (records{{2, "{}"}, {-1, ""}}));
  EXPECT_EQ(read_all(""), (records{{-1, ""}}));
}

// The surplus is not lost: 800 characters come back as 767 and then 33, and the record after them
// is read normally.
TEST(JsonEntryReader, CutsAnOverLongRecord) {
  std::string text(800, 'x');
  auto got = read_all(text + ";\n{}\n;\n");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], std::make_pair(767, std::string(767, 'x')));
  EXPECT_EQ(got[1], std::make_pair(33, std::string(33, 'x')));
  EXPECT_EQ(got[2], std::make_pair(2, std::string("{}")));
}

// Gives each test its own symbol table. Load writes a text as a configuration file and parses it
// into that table, and Find and Steps read the table back. Entries stay between Loads within a
// test, so a second Load adds methods or replaces those of the same name.
class ReqFile : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    symtab_ = symOpen(64);
    ASSERT_GE(symtab_, 0);
  }
  int Load(const std::string& text) {
    Write("/etc/methods", text);
    return kzr_oem_parser_req_conf_file("/etc/methods", symtab_);
  }
  // An entry holds a pointer to an array of step pointers. A later load of the same name frees the
  // steps it replaces, so look the method up again after loading instead of keeping the result.
  kzr_web_req_step* const* Find(const char* name) {
    sym_entry* e = symLookup(symtab_, name);
    return e ? static_cast<kzr_web_req_step* const*>(e->content.value.ptr) : nullptr;
  }
  // Steps of a loaded method as "module:act:mask0,mask1,mask2,mask3" texts.
  std::vector<std::string> Steps(const char* name) {
    std::vector<std::string> out;
    kzr_web_req_step* const* list = Find(name);
    // The marker text keeps an unknown method apart from one whose list is empty.
    if (!list) return {"missing"};
    // The list carries no length; the walk depends on the loader having closed it with an end
    // step.
    for (size_t i = 0;; i++) {
      const kzr_web_req_step* s = list[i];
      if (s->module_id == KZR_WEB_STEP_END) break;
      // Hex output is switched on after the module and act are written, so those two are decimal
      // and the four masks are hex.
      std::ostringstream o;
      o << s->module_id << ":" << s->act << ":" << std::hex << s->param_mask[0] << ","
        << s->param_mask[1] << "," << s->param_mask[2] << "," << s->param_mask[3];
      out.push_back(o.str());
    }
    return out;
  }
  int32_t symtab_ = -1;
};

using steps = std::vector<std::string>;

TEST_F(ReqFile, LoadsStepsAndMasks) {
  ASSERT_EQ(
      Load("{\"req\":\"m\",\"info\":[{\"module\":2,\"act\":4,\"id\":[0,33,127,128,-1]}]}\n;\n"), 0);
  // Id n sets bit n % 32 of mask n / 32: 0 gives bit 0 of the first mask, 33 bit 1 of the second
  // and 127 bit 31 of the fourth. Ids 128 and -1 lie outside the 128 bits and are ignored.
  EXPECT_EQ(Steps("m"), (steps{"2:4:1,2,0,80000000"}));
}

TEST_F(ReqFile, ReadsNumbersTheWayAtoiDoes) {
  // The string "2" reads as 2 and 2.7 is cut to 2. Id "5" sets 0x20 and "x" sets bit 0, together
  // 0x21. An act of 65537 comes back as 1, which is 65537 - 65536.
  ASSERT_EQ(Load("{\"req\":\"m\",\"info\":[{\"module\":\"2\",\"act\":2.7,\"id\":[\"5\",\"x\"]},"
                 "{\"module\":3,\"act\":65537,\"id\":7}]}"),
            0);
  // A non-numeric id reads as 0; a scalar "id" holds no ids.
  EXPECT_EQ(Steps("m"), (steps{"2:2:21,0,0,0", "3:1:0,0,0,0"}));
}

TEST_F(ReqFile, SkipsBadRecordsAndGoesOn) {
  // Between two good records stand an empty step list, a missing one, a missing name, text that is
  // not JSON and a numeric name. Method b comes last, so finding it proves that reading went on
  // past them, and the load as a whole still returns 0.
  ASSERT_EQ(Load("{\"req\":\"a\",\"info\":[{\"module\":1,\"act\":1,\"id\":[]}]}\n;\n"
                 "{\"req\":\"empty\",\"info\":[]}\n;\n"
                 "{\"req\":\"noinfo\"}\n;\n"
                 "{\"info\":[{\"module\":1,\"act\":1,\"id\":[]}]}\n;\n"
                 "{not json\n;\n"
                 "{\"req\":7,\"info\":[{\"module\":1,\"act\":1,\"id\":[]}]}\n;\n"
                 "{\"req\":\"b\",\"info\":[{\"module\":2,\"act\":1,\"id\":[]}]}\n;\n"),
            0);
  EXPECT_EQ(Steps("a"), (steps{"1:1:0,0,0,0"}));
  EXPECT_EQ(Steps("b"), (steps{"2:1:0,0,0,0"}));
  EXPECT_EQ(Find("empty"), nullptr);
  EXPECT_EQ(Find("noinfo"), nullptr);
}

// The cut falls at the incomplete step: module 4 behind it is complete but is not loaded, and the
// slot of module 3 becomes the end step with its act at 0.
TEST_F(ReqFile, AStepWithoutActEndsTheList) {
  ASSERT_EQ(
      Load("{\"req\":\"m\",\"info\":[{\"module\":2,\"act\":1,\"id\":[]},{\"module\":3,\"id\":[]},"
           "{\"module\":4,\"act\":2,\"id\":[]}]}"),
      0);
  EXPECT_EQ(Steps("m"), (steps{"2:1:0,0,0,0"}));
  kzr_web_req_step* const* list = Find("m");
  EXPECT_EQ(list[1]->module_id, KZR_WEB_STEP_END);
  EXPECT_EQ(list[1]->act, 0);
}

// Bytes the process holds on its heap.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST_F(ReqFile, LaterRecordOfANameReplacesTheEarlier) {
  ASSERT_EQ(Load("{\"req\":\"m\",\"info\":[{\"module\":2,\"act\":1,\"id\":[]}]}\n;\n"
                 "{\"req\":\"m\",\"info\":[{\"module\":3,\"act\":9,\"id\":[1]},"
                 "{\"module\":4,\"act\":0,\"id\":[]}]}\n;\n"),
            0);
  EXPECT_EQ(Steps("m"), (steps{"3:9:2,0,0,0", "4:0:0,0,0,0"}));
  // The new list is shorter than the old one, so this also shows that no step of the replaced list
  // remains behind it.
  ASSERT_EQ(Load("{\"req\":\"m\",\"info\":[{\"module\":5,\"act\":5,\"id\":[]}]}"), 0);
  EXPECT_EQ(Steps("m"), (steps{"5:5:0,0,0,0"}));
}

// Loading the same methods again frees the steps they replace.
TEST_F(ReqFile, ReloadingDoesNotLeakReplacedSteps) {
  std::string text;
  for (int i = 0; i < 20; i++) {
    text += "{\"req\":\"m" + std::to_string(i) +
            "\",\"info\":[{\"module\":2,\"act\":1,\"id\":[]},{\"module\":3,\"act\":2}]}\n;\n";
  }
  Write("/etc/methods", text);
  // This first load comes before the measurement so that the table entries and one live set of
  // steps are already in the baseline; the loads after it should only replace them.
  ASSERT_EQ(kzr_oem_parser_req_conf_file("/etc/methods", symtab_), 0);
  size_t before = heap_in_use();
  for (int i = 0; i < 100; i++) ASSERT_EQ(kzr_oem_parser_req_conf_file("/etc/methods", symtab_), 0);
  // 2000 replaced lists of three steps would hold well over 100 KB.
  EXPECT_LT(heap_in_use(), before + 16384);
  // The second step has no "id" and still loads with empty masks, unlike a step without an act,
  // which ends the list.
  EXPECT_EQ(Steps("m19"), (steps{"2:1:0,0,0,0", "3:2:0,0,0,0"}));
}

TEST_F(ReqFile, NamesLoseBlanksAndCaseCounts) {
  ASSERT_EQ(Load("{\"req\":\"Get Sim Status\",\"info\":[{\"module\":3,\"act\":0,\"id\":[]}]}"), 0);
  // The record reader drops blanks before the JSON is parsed, even inside quoted names, so a
  // lookup has to use the name without them.
  EXPECT_NE(Find("GetSimStatus"), nullptr);
  EXPECT_EQ(Find("getsimstatus"), nullptr);
}

// The answer fan-in keeps one bit per step, so a longer method could never be answered.
TEST_F(ReqFile, RefusesMoreThanThirtyTwoSteps) {
  auto method = [](const char* name, int n) {
    std::string text = std::string("{\"req\":\"") + name + "\",\"info\":[";
    for (int i = 0; i < n; i++) text += std::string(i ? "," : "") + "{\"module\":2,\"act\":1}";
    return text + "]}\n;\n";
  };
  // These are the two sides of the limit: 32 steps load in full, while a method of 33 is left out
  // entirely rather than cut to 32, and the load still returns 0.
  ASSERT_EQ(Load(method("ok", 32) + method("long", 33)), 0);
  EXPECT_EQ(Steps("ok").size(), 32u);
  EXPECT_EQ(Find("long"), nullptr);
}

TEST_F(ReqFile, MissingFileOrTableLoadsNothing) {
  // A file that cannot be opened gives -1, whereas a table handle of -1 still returns 0 although
  // nothing is entered.
  EXPECT_EQ(kzr_oem_parser_req_conf_file("/etc/none", symtab_), -1);
  Write("/etc/methods", "{\"req\":\"m\",\"info\":[{\"module\":2,\"act\":1,\"id\":[]}]}");
  EXPECT_EQ(kzr_oem_parser_req_conf_file("/etc/methods", -1), 0);
  EXPECT_EQ(Find("m"), nullptr);
}

std::string write_one(const char* name, const kzr_web_req_step* steps) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  kzr_creat_json_and_write_to_file(f, name, steps);
  // The stream has to be closed before buf and len are read, because open_memstream sets them on a
  // flush or close. The buffer then belongs to the caller, hence the free below.
  fclose(f);
  std::string text(buf, len);
  free(buf);
  return text;
}

TEST_F(ReqFile, WriterTextLoadsBack) {
  const kzr_web_req_step two[] = {KZR_STEP(2, 0), KZR_STEP(6, 6, {0, 31, 32, 127}), KZR_STEP_END};
  std::string text = write_one("m", two);
  EXPECT_EQ(
      text,
      "{ \"req\": \"m\", \"info\": [ { \"module\": 2, \"act\": 0, \"id\": [ ] }, { \"module\": "
      "6, \"act\": 6, \"id\": [ 0, 31, 32, 127 ] } ] }\n;\n");
  const kzr_web_req_step none[] = {KZR_STEP_END};
  EXPECT_EQ(write_one("e", none), "{ \"req\": \"e\", \"info\": [ ] }\n;\n");
  EXPECT_EQ(write_one("n", nullptr), "{ \"req\": \"n\", \"info\": [ ] }\n;\n");
  ASSERT_EQ(Load(text + write_one("e", none)), 0);
  // Ids 0 and 31 share the first mask as 0x80000001, 32 is bit 0 of the second and 127 bit 31 of
  // the fourth, so the edges of the mask words survive writing and reading.
  EXPECT_EQ(Steps("m"), (steps{"2:0:0,0,0,0", "6:6:80000001,1,0,80000000"}));
  EXPECT_EQ(Find("e"), nullptr);  // a method without steps is not entered
}

// Rows the shipped file gives other masks than the built-in table: the built-in rows answer no
// member over JSON-RPC, so the file carries the masks of their form-style counterparts.
const char* const kShippedMaskRows[] = {"GetProfileList",  "getCurrentProfile",
                                        "GetWlanSettings", "GetConnectedDeviceList",
                                        "SetWlanOn",       "SetWlanOff"};

// Loads a written file into a fresh table and compares every row with its source, but for the
// rows the file is allowed to differ in.
void expect_round_trip(const std::string& device_path, int32_t symtab,
                       void (*walk)(void (*)(const kzr_web_req_row*, void*), void*), int methods,
                       std::span<const char* const> differing = {}) {
  ASSERT_EQ(kzr_oem_parser_req_conf_file(device_path.c_str(), symtab), 0);
  // The walk takes a plain function pointer, so its lambda cannot capture anything; the table, the
  // row count and the exceptions reach it through this struct.
  struct ctx {
    int32_t symtab;
    int rows;
    std::span<const char* const> differing;
  } c{symtab, 0, differing};
  walk(
      [](const kzr_web_req_row* row, void* arg) {
        auto* c = static_cast<ctx*>(arg);
        // Rows are counted before the exceptions are skipped, so the total checked at the end is
        // that of the whole table. The return below leaves only this callback, and the walk goes
        // on with the next row.
        c->rows++;
        for (const char* m : c->differing) {
          if (strcmp(m, row->method_name) == 0) return;
        }
        SCOPED_TRACE(row->method_name);
        sym_entry* e = symLookup(c->symtab, row->method_name);
        ASSERT_NE(e, nullptr);
        auto* const* list = static_cast<kzr_web_req_step* const*>(e->content.value.ptr);
        int n = kzr_web_steps_count(row->steps);
        // Running to n inclusive compares the end step too, so a loaded list that is longer than
        // its source row fails.
        for (int i = 0; i <= n; i++) {
          EXPECT_EQ(memcmp(list[i], &row->steps[i], sizeof(kzr_web_req_step)), 0) << i;
        }
      },
      &c);
  EXPECT_EQ(c.rows, methods);
}

TEST_F(ReqFile, FormStyleTableWritesOutAndLoadsBack) {
  ASSERT_EQ(kzr_oem_build_tn_req_config_file(), 0);
  std::string first = Slurp("/tn_config_file");
  ASSERT_EQ(kzr_oem_build_tn_req_config_file(), 0);
  EXPECT_EQ(Slurp("/tn_config_file"), first);  // rewritten whole
  expect_round_trip("/tn_config_file", symtab_, kzr_oem_tn_web_for_each_row, KZR_TN_WEB_METHODS);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test: the first record has to be this method.
  EXPECT_EQ(first.rfind("{ \"req\": \"getSMSStoreState\"", 0), 0u);
}

TEST_F(ReqFile, JsonTableWritesOutAndLoadsBack) {
  ASSERT_EQ(kzr_oem_build_json_req_config_file(), 0);
  std::string text = Slurp("/json_config_file");
  EXPECT_EQ(text.rfind("{ \"req\": \"getSmsInitState\", \"info\": [ { \"module\": 2, \"act\": 0, "
                       "\"id\": [ ] } ] }\n;\n",
                       0),
            0u);
  expect_round_trip("/json_config_file", symtab_, kzr_oem_json_web_for_each_row,
                    KZR_JSON_WEB_METHODS);
}

TEST_F(ReqFile, WriterFailsWhenTheFileCannotBeCreated) {
  // A directory standing at the target path makes opening it for writing fail, even for a user
  // whom file permissions would not stop.
  std::filesystem::create_directories(kzr_root_path("/tn_config_file"));
  std::filesystem::create_directories(kzr_root_path("/json_config_file"));
  EXPECT_EQ(kzr_oem_build_tn_req_config_file(), -1);
  EXPECT_EQ(kzr_oem_build_json_req_config_file(), -1);
}

// This path lies in the source tree, not under the test root, so it must not go through
// kzr_root_path.
std::string shipped_path() {
  return kzr_test_source_dir() + "/resources/root" + KZR_JSON_REQ_CONFIG_FILE;
}

// The method a line of the file names; "" for a separator.
std::string method_of(const std::string& line) {
  // The match depends on the writer's exact spacing and on each record taking one line. A line
  // starting { "req": "m" gives m, and the separator ";" gives an empty string.
  const std::string key = "{ \"req\": \"";
  if (line.rfind(key, 0) != 0) return "";
  size_t end = line.find('"', key.size());
  return end == std::string::npos ? "" : line.substr(key.size(), end - key.size());
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  // getline strips the line end and gives no extra empty line after a final one, so joining the
  // lines again with "\n" restores the writer's text.
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

// The device ships exactly what "BuildJsonReqFile" writes from the built-in table, but for the
// rows listed above, whose shipped lines stand. To refresh the shipped file after a table change,
// run this test with KZR_UPDATE_RESOURCES=1.
TEST_F(ReqFile, ShippedMethodFileIsTheBuiltInTable) {
  ASSERT_EQ(kzr_oem_build_json_req_config_file(), 0);
  std::string built = Slurp("/json_config_file");
  std::stringstream shipped;
  {
    // The inner scope closes the input before the refresh further down may open the same file for
    // writing.
    std::ifstream in(shipped_path());
    shipped << in.rdbuf();
  }
  std::map<std::string, std::string> kept;
  for (const std::string& line : lines_of(shipped.str())) kept[method_of(line)] = line;
  std::string expected;
  for (std::string line : lines_of(built)) {
    std::string method = method_of(line);
    for (const char* m : kShippedMaskRows) {
      // A listed row takes its shipped line if there is one; otherwise the built line stands, so a
      // refresh can also fill a file that lacks the row.
      if (method == m && kept.count(method)) line = kept[method];
    }
    expected += line + "\n";
  }
  const char* update = getenv("KZR_UPDATE_RESOURCES");
  if (update && update[0] == '1') std::ofstream(shipped_path()) << expected;
  // The comparison uses the text read before any refresh, so a run that changes the shipped file
  // still fails, and the next one passes.
  EXPECT_EQ(shipped.str(), expected);
}

TEST_F(ReqFile, StartUpLoadsTheShippedFile) {
  EXPECT_EQ(kzr_oem_json_web_data_init(), -1);  // no file in the root yet
  // The table is opened even though loading failed, so lookups made without a file find nothing
  // instead of needing a special case.
  EXPECT_GE(tn_json_symtab, 0);
  EXPECT_EQ(kzr_oem_json_web_find_method("GetSimStatus"), nullptr);

  std::filesystem::path dst = kzr_root_path(KZR_JSON_REQ_CONFIG_FILE);
  std::filesystem::create_directories(dst.parent_path());
  std::filesystem::copy_file(shipped_path(), dst);
  ASSERT_EQ(kzr_oem_json_web_data_init(), 0);
  kzr_web_req_step* const* list = kzr_oem_json_web_find_method("GetSimStatus");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0]->module_id, MODULE_USIM);
  EXPECT_EQ(list[0]->act, 0);
  // Ids 2 and 8 to 11 make the mask 0xf04.
  EXPECT_EQ(list[0]->param_mask[0], (1u << 2) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11));
  EXPECT_EQ(list[1]->module_id, KZR_WEB_STEP_END);
  EXPECT_EQ(kzr_oem_json_web_find_method("getsimstatus"), nullptr);
  EXPECT_EQ(kzr_oem_json_web_find_method(""), nullptr);
  // This parses the file a second time into the live table and replaces its steps, so the list
  // found above must not be used afterwards; the lookups below fetch it anew.
  expect_round_trip(KZR_JSON_REQ_CONFIG_FILE, tn_json_symtab, kzr_oem_json_web_for_each_row,
                    KZR_JSON_WEB_METHODS, kShippedMaskRows);
  list = kzr_oem_json_web_find_method("GetProfileList");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0]->param_mask[0], 0x1ffffu);  // ids 0 to 16, as the form-style row
  list = kzr_oem_json_web_find_method("getCurrentProfile");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0]->param_mask[0], 1u << 1);
}

}  // namespace
