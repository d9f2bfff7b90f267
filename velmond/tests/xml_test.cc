/*
 * Exercises the XML reader from the whole-file call down to its peek and read callbacks. The
 * fixture fills a test root with two documents, which the tests process by path and callback or
 * parse from a descriptor they opened. Lookups start at a node and follow its siblings, with a
 * second key going one level down. The callbacks handed to the reader report through two globals,
 * so a test resets the call count before relying on it. Hand-built nodes cover layouts that need
 * no parsing.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_root.h"
#include "xml/kzr_xml.h"

namespace {

constexpr const char* kConfig = "/kzr-resource/resource/kzrcfg/config.xml";
constexpr const char* kCharge = "/kzr-resource/resource/charge-cfg/config.xml";

// The scan's own descriptor is counted as well, so a result means something only next to that of
// another call.
int open_fds() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    n += e.exists() ? 1 : 0;
  return n;
}

class Xml : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    const char* src = getenv("KZR_SOURCE_DIR");
    ASSERT_NE(src, nullptr) << "run through ctest";
    std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource/kzrcfg"));
    std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource/charge-cfg"));
    std::filesystem::copy_file(std::string(src) + "/resources/kzrcfg/config.xml",
                               kzr_root_path(kConfig));
    // The network with id 10 stands before the one with id 1, so a search for id 1 shows that
    // document order decides and not the exact match.
    Write(kCharge,
          "<?xml version=\"1.0\"?>\n"
          "<cfg>\n"
          "  <!-- which battery -->\n"
          "  <battery_xml>/kzr-resource/resource/charge-cfg/battery_4000.xml</battery_xml>\n"
          "  <Network name=\"home\" id=\"10\" level=\"42\"><item key=\"a\">A</item></Network>\n"
          "  <Network name=\"roam\" id=\"1\"><item key=\"b\">B</item></Network>\n"
          "</cfg>\n");
  }
};

// What the callbacks below saw, per test.
char version[32];
// Counts the runs of both callbacks; a load that fails must leave it unchanged.
int calls;

int read_version(kzr_xml_node* root) {
  calls++;
  kzr_xml_key content = {"CONTENT", nullptr, nullptr};
  kzr_xml_key base = {"Base_Info", nullptr, nullptr};
  kzr_xml_node* info = kzr_xml_find_element(root, &content, &base);
  if (!info) return -2;
  std::string v;
  for (const char* name : {"Major_Version", "Minor_Version", "Release_Index"}) {
    kzr_xml_key k = {name, nullptr, nullptr};
    char text[32];
    // A length of 0 is taken as failure; a text that does not fit into the 32 bytes gives 0 too.
    if (kzr_xml_get_element_text(kzr_xml_find_element(info->child, &k, nullptr), text,
                                 sizeof text) == 0)
      return -3;
    v += text;
  }
  snprintf(version, sizeof version, "%s", v.c_str());
  // 7 differs from the reader's own -1, so the test can tell whose result came back.
  return 7;
}

int fails(kzr_xml_node*) {
  calls++;
  return -5;
}

TEST_F(Xml, ProcessesTheRealConfigurationFile) {
  int fds = open_fds();
  calls = 0;
  EXPECT_EQ(kzr_xml_process_xml(kConfig, 1, read_version), 7);  // the function's own result
  EXPECT_STREQ(version, "0118B05");
  EXPECT_EQ(kzr_xml_process_xml(kConfig, 1, fails), -5);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(open_fds(), fds);  // closed in every case (the tree is checked by the leak checker)

  // The callback would give -5, so this -1 comes from the reader itself.
  EXPECT_EQ(kzr_xml_process_xml("/kzr-resource/none.xml", 1, fails), -1);
  // Base_Info is still open when CONTENT closes. The document must be refused before the callback
  // runs, which the unchanged count shows.
  Write("/data/bad.xml", "<CONTENT><Base_Info></CONTENT>");
  EXPECT_EQ(kzr_xml_process_xml("/data/bad.xml", 1, fails), -1);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(open_fds(), fds);
  EXPECT_EQ(kzr_xml_process_xml(nullptr, 1, fails), -1);
  EXPECT_EQ(kzr_xml_process_xml(kConfig, 1, nullptr), -1);
}

TEST_F(Xml, FindsElementsByNameAndAttributePrefix) {
  int fd = open(kzr_root_path(kCharge).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  kzr_xml_node* root = kzr_xml_get_xmltree(&fd, 1);
  ASSERT_NE(root, nullptr);
  constexpr kzr_xml_key kNone = {nullptr, nullptr, nullptr};
  // Names and attribute values in a key are prefixes: battery finds battery_xml, and id 1 accepts
  // 10. No id begins with 2, so that row finds nothing.
  struct {
    kzr_xml_key k1, k2;
    const char* found;  // name of the element found; nullptr: none
  } cases[] = {
      {{"cfg", nullptr, nullptr}, {"battery", nullptr, nullptr}, "battery_xml"},
      {{"cfg", nullptr, nullptr}, {"Net", "id", "1"}, "Network"},
      {{"cfg", nullptr, nullptr}, {"Network", "id", "2"}, nullptr},
      {{"cfg", nullptr, nullptr}, {"absent", nullptr, nullptr}, nullptr},
      {{"cfg", nullptr, nullptr}, kNone, "cfg"},
      {{"cfg", "", "x"}, kNone, "cfg"},  // an empty attribute name: no attribute test
      {{"absent", nullptr, nullptr}, kNone, nullptr},
      {{"", nullptr, nullptr}, kNone, nullptr},
  };
  for (const auto& c : cases) {
    // The second key is passed as a pointer even when it has no name; a nameless key acts like a
    // null pointer, and the match of the first key is the answer.
    kzr_xml_node* n = kzr_xml_find_element(root, &c.k1, &c.k2);
    // A node's name is a pointer and a length into the text, so the string is built from both.
    EXPECT_EQ(n ? std::string(n->str.ptr, n->str.len) : "none", c.found ? c.found : "none")
        << c.k1.name << "/" << (c.k2.name ? c.k2.name : "");
  }
  char path[64];
  kzr_xml_key cfg_key = {"cfg", nullptr, nullptr}, battery = {"battery_xml", nullptr, nullptr};
  // The length leaves out the terminator: 50 characters need 51 of the 64 bytes.
  EXPECT_EQ(
      kzr_xml_get_element_text(kzr_xml_find_element(root, &cfg_key, &battery), path, sizeof path),
      50);
  EXPECT_STREQ(path, "/kzr-resource/resource/charge-cfg/battery_4000.xml");
  kzr_xml_key cfg = {"cfg", nullptr, nullptr};
  kzr_xml_key net10 = {"Net", "id", "1"}, roam = {"Network", "name", "roam"};
  kzr_xml_key item_b = {"item", "key", "b"}, no_attr = {"Network", "colour", "red"};
  kzr_xml_node* nets = kzr_xml_find_element(root, &cfg, nullptr)->child;
  // Both ids, 10 and 1, begin with 1; the first in the document is taken, hence home below.
  kzr_xml_node* first = kzr_xml_find_element(nets, &net10, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(kzr_xml_get_attr_str(first, "name", "?"), "home");
  EXPECT_EQ(kzr_xml_find_element(nets, &no_attr, nullptr), nullptr);
  // Two levels: only the first match of the first key is searched.
  kzr_xml_key network = {"Network", nullptr, nullptr};
  // home comes first and its single item has key a, so the item b under roam is not reached.
  EXPECT_EQ(kzr_xml_find_element(nets, &network, &item_b), nullptr);
  // The name attribute steers the first key past home, and the same item is now found.
  kzr_xml_node* b = kzr_xml_find_element(nets, &roam, &item_b);
  char text[4];
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(kzr_xml_get_element_text(b, text, sizeof text), 1);
  EXPECT_STREQ(text, "B");
  kzr_xml_free_xmltree(root);
  close(fd);
}

// The attribute getter once returned a pointer that ran on to the end of the document.
TEST_F(Xml, AttributesReadAsTextEndAtTheValue) {
  int fd = open(kzr_root_path(kCharge).c_str(), O_RDONLY);
  kzr_xml_node* root = kzr_xml_get_xmltree(&fd, 1);
  ASSERT_NE(root, nullptr);
  kzr_xml_key net = {"Network", nullptr, nullptr};
  kzr_xml_node* home = kzr_xml_find_element(root->child, &net, nullptr);
  ASSERT_NE(home, nullptr);
  // The value has to stop before its closing quote; reading on would append the level attribute.
  EXPECT_STREQ(kzr_xml_get_attr_str(home, "id", nullptr), "10");
  EXPECT_STREQ(kzr_xml_get_attr_str(home, "name", nullptr), "home");
  EXPECT_STREQ(kzr_xml_get_attr_str(home, "missing", "dflt"), "dflt");
  EXPECT_EQ(kzr_xml_get_attr_int(home, "level", -1), 42);
  EXPECT_EQ(kzr_xml_get_attr_int(home, "lev", -1), 42);  // names match by prefix
  EXPECT_EQ(kzr_xml_get_attr_int(home, "missing", -1), -1);
  // An empty name is a prefix of every name, yet it must find nothing.
  EXPECT_EQ(kzr_xml_find_attr(home, ""), nullptr);
  // Without a node the default comes back. The std::string makes this a comparison of characters,
  // not of pointers.
  EXPECT_EQ(kzr_xml_get_attr_str(nullptr, "id", "d"), std::string("d"));
  kzr_xml_free_xmltree(root);
  close(fd);
}

// Trees built by hand: values that point at their opening quote, nodes that are not elements.
TEST(XmlTree, LookupsOnHandBuiltNodes) {
  const char doc[] = "<e level=\"42\" name=\"ab\">abcd</e>";
  // Offset 19 is the opening quote and 20 the letter a; the length is 2 all the same, counting the
  // value alone.
  kzr_xml_attr name = {{doc + 14, 4}, {doc + 19, 2}, nullptr};  // at the quote
  kzr_xml_attr level = {{doc + 3, 5}, {doc + 10, 2}, &name};    // at the first digit
  kzr_xml_node text = {KZR_XML_TEXT, {doc + 24, 4}, nullptr, nullptr, nullptr};
  kzr_xml_node e = {KZR_XML_ELEMENT, {doc + 1, 1}, &level, &text, nullptr};
  // The last field makes e the next sibling, so a search from here has to walk on to reach it.
  kzr_xml_node other = {1, {doc, 1}, nullptr, nullptr, &e};
  EXPECT_EQ(kzr_xml_get_attr_int(&e, "level", 0), 42);
  // A value that is no number reads as 0; the default 5 is not used, because the attribute exists.
  EXPECT_EQ(kzr_xml_get_attr_int(&e, "name", 5), 0);
  // Both sides are plain pointers, so the address is checked: the getter steps over the quote at
  // 19 and points into the document.
  EXPECT_EQ(kzr_xml_get_attr_str(&e, "name", nullptr), doc + 20);
  kzr_xml_key k = {"e", "level", "4"};
  EXPECT_EQ(kzr_xml_find_element(&other, &k, nullptr), &e);  // the other node is passed over
  // The text node is a child of e, and a search does not climb to the parent.
  EXPECT_EQ(kzr_xml_find_element(&text, &k, nullptr), nullptr);
  char dst[8];
  // The filler would expose a missing terminator after abcd.
  memset(dst, 'x', sizeof dst);
  EXPECT_EQ(kzr_xml_get_element_text(&e, dst, 5), 4);  // exactly dst_len - 1
  EXPECT_STREQ(dst, "abcd");
  memset(dst, 'x', sizeof dst);
  // Four characters and a terminator need five bytes. With four the call gives 0 and leaves the
  // buffer untouched instead of cutting the text.
  EXPECT_EQ(kzr_xml_get_element_text(&e, dst, 4), 0);
  EXPECT_EQ(dst[0], 'x');
  EXPECT_EQ(kzr_xml_get_element_text(&text, dst, 8), 0);
  EXPECT_EQ(kzr_xml_find_attr(&text, "level"), nullptr);
}

TEST_F(Xml, SourceCallbacksPeekWithoutMovingAndSkipWithoutBuffer) {
  Write("/data/s", "0123456789");
  int fd = open(kzr_root_path("/data/s").c_str(), O_RDONLY);
  kzr_xml_source src = {&fd, kzr_xml_malloc_cb, kzr_xml_free_cb, kzr_xml_peek_cb, kzr_xml_read_cb};
  char buf[8] = {};
  // Skips two bytes, so the position is 2 for the peeks that follow.
  EXPECT_EQ(kzr_xml_read_cb(&src, 2, nullptr), 0);
  // Offsets count from the current position: 2 + 3 = 5, where the file holds 56.
  EXPECT_EQ(kzr_xml_peek_cb(&src, 3, 2, buf), 0);
  EXPECT_STREQ(buf, "56");
  EXPECT_EQ(kzr_xml_peek_cb(&src, -2, 1, buf), 0);
  EXPECT_EQ(buf[0], '0');
  // 2 + 5 = 7 leaves three bytes, and four are asked for.
  EXPECT_EQ(kzr_xml_peek_cb(&src, 5, 4, buf), -1);  // runs past the end
  // 2 - 3 lies before the start of the file.
  EXPECT_EQ(kzr_xml_peek_cb(&src, -3, 1, buf), -1);
  // Clears what the peeks left, so the three bytes read next end in a zero.
  memset(buf, 0, sizeof buf);
  // Still starts at 2: no peek, failed or not, has moved the position.
  EXPECT_EQ(kzr_xml_read_cb(&src, 3, buf), 0);
  EXPECT_STREQ(buf, "234");
  // The position is 5 and five bytes remain, so a read of six fails.
  EXPECT_EQ(kzr_xml_read_cb(&src, 6, buf), -1);
  close(fd);
}

}  // namespace
