/*
 * Pins down what the XML reader accepts, how it reports failure, and how the lookup and writer
 * helpers treat text, lenient results included. The reader tests parse through one helper, then
 * inspect the status, the captured output and a flat table of entries in document order. Reading
 * and lookup calls share a cursor kept in the tree, so the order of calls inside a test matters.
 */
#include "xmlpaser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// The reader works in place: hand it a private, zero-ended copy.
struct Parsed {
  // Capture has to begin before the parse and end right after it, which is why status and printed
  // are set in the body. The capture cannot be nested, so nothing may leave the constructor
  // between the two calls.
  explicit Parsed(const std::string& xml) : text(xml.begin(), xml.end()), reader(nullptr) {
    text.push_back('\0');
    testing::internal::CaptureStdout();
    // The length leaves out the added zero byte: "<A></A>" is passed as 7 while text holds 8.
    status = reader.parse_xml_buffer(text.data(), static_cast<int>(xml.size()));
    printed = testing::internal::GetCapturedStdout();
  }
  const node& entry(int i) { return reader.tree()->entries[i]; }
  std::vector<char> text;
  XMLPASER reader;
  tFWXStatus status;
  std::string printed;
};
const char kDecl[] = "<?xml version=\"1.0\"?>\n";
}  // namespace

TEST(XmlReader, ParsesNestedElements) {
  Parsed p(std::string(kDecl) + "<A>\n <B>x</B>\n</A>");
  ASSERT_EQ(p.status, eOS_Ok);
  ASSERT_EQ(p.reader.tree()->count, 2);
  EXPECT_STREQ(p.entry(0).name.text, "A");
  EXPECT_EQ(p.entry(0).children, 1);
  EXPECT_STREQ(p.entry(1).name.text, "B");
  EXPECT_STREQ(p.entry(1).data.text, "x");
  EXPECT_EQ(p.entry(1).level, 1);
  EXPECT_EQ(p.entry(1).parent, &p.entry(0));
  char *name, *data;
  // The last-node status comes with the second of two entries and again past the end, so a caller
  // has to look at name to tell the two apart.
  EXPECT_EQ(p.reader.get_xml_node_all(&name, &data), kXmlMoreNodes);
  EXPECT_EQ(p.reader.get_xml_node_all(&name, &data), kXmlLastNode);
  // Past the table nothing is handed out.
  EXPECT_EQ(p.reader.get_xml_node_all(&name, &data), kXmlLastNode);
  EXPECT_EQ(name, nullptr);
  // With two entries the valid indexes are 0 and 1; 2 is the first one refused.
  EXPECT_EQ(p.reader.get_xml_node_by_index(2, nullptr, nullptr), 12019);
  EXPECT_EQ(p.reader.increase_current_index(1000), kXmlLastNode);
}

TEST(XmlReader, StatusTable) {
  // Printed text is compared byte for byte, trailing blank included; an empty string means the
  // parse wrote nothing to standard output.
  const struct {
    std::string text;
    int status;
    const char* printed;
  } cases[] = {
      {" <?xml version=\"1.0\"?><A/>", 12016, "no xml header!"},
      {"<?xml version=\"1.0\" <A></A>", 12016, "no xml tail!"},
      {std::string(kDecl) + "<!-- one --><!-- two --><A></A>", 999, ""},
      {std::string(kDecl) + "text<A></A>", 12017, ""},
      {std::string(kDecl) + "<A x=\"1\"></A>", 12017, ""},
      {std::string(kDecl) + "<A><B></C></Z>", 999, ""},      // end tag names are not compared
      {std::string(kDecl) + "<A><B></B></A></A>", 999, ""},  // one end tag too many
      {std::string(kDecl) + "<A><B><C></C>", 12015, "XML FILE not intigrety(1) "},
      {std::string(kDecl) + "<A><B><1/></B></A>", 12015, "XML FILE not intigrety(1) "},
  };
  for (const auto& c : cases) {
    Parsed p(c.text);
    EXPECT_EQ(p.status, c.status) << c.text;
    EXPECT_EQ(p.printed, c.printed) << c.text;
  }
  // Two comments gave 999 in the table above, so the different status here comes from their
  // number.
  std::string comments(kDecl);
  for (int i = 0; i < 99; ++i) comments += "<!--c-->";
  EXPECT_EQ(Parsed(comments + "<A></A>").status, 12017);
}

TEST(XmlReader, TextsNamesAndAttributes) {
  Parsed p(std::string(kDecl) + "<A>  first <B/>last  </A>");
  ASSERT_EQ(p.status, eOS_Ok);
  // Text after a child replaces the text before it, and its trailing blanks stay.
  EXPECT_STREQ(p.entry(0).data.text, "last  ");
  Parsed tab(std::string(kDecl) + "<A\tx><B k=\"v\" j='w'>t</B></A>");
  ASSERT_EQ(tab.status, eOS_Ok);
  // A blank ends an element name but a tab does not. Attributes become entries of their own behind
  // their element, marked by -1 children.
  EXPECT_STREQ(tab.entry(0).name.text, "A\tx");
  EXPECT_STREQ(tab.entry(1).name.text, "B");
  EXPECT_STREQ(tab.entry(2).name.text, "k");
  EXPECT_STREQ(tab.entry(2).data.text, "v");
  EXPECT_EQ(tab.entry(2).children, -1);
  EXPECT_EQ(tab.reader.tree()->count, 3);  // the single-quoted attribute stops the list
  EXPECT_STREQ(tab.entry(1).data.text, "t");
}

TEST(XmlReader, LookupsMatchByPrefix) {
  Parsed p(std::string(kDecl) + "<R><FILE>1</FILE><P><FILE_ID>2</FILE_ID></P></R>");
  ASSERT_EQ(p.status, eOS_Ok);
  XTREE* t = p.reader.tree();
  node* hit = XmlGetNodeByName(t, "FILE_ID");
  ASSERT_NE(hit, nullptr);
  // An entry matches when its whole name begins the name asked for, so the earlier FILE wins over
  // the exact FILE_ID.
  EXPECT_STREQ(hit->name.text, "FILE");
  // The cursor goes back to the root so that the next lookup does not depend on where the previous
  // one left it.
  t->current = t->root;
  EXPECT_STREQ(XmlGetNode(t, "P", "FILE_ID")->data.text, "2");
  EXPECT_EQ(XmlGetTag(t, &t->entries[2], "FILE_ID"), &t->entries[3]);
  t->current = t->root;
  EXPECT_EQ(XmlGetChildNode(t, &t->entries[2], "X"), nullptr);
}

TEST(XmlReader, ChildDataHelpers) {
  Parsed p(std::string(kDecl) + "<D><EN>abc</EN><ES>de</ES></D>");
  ASSERT_EQ(p.status, eOS_Ok);
  char *name, *data;
  p.reader.get_xml_node_all(&name, &data);
  unsigned size = 0, count = 0;
  p.reader.get_current_node_sub_nodes_total_size(&size);
  // The tags count too: 12 for "<EN>abc</EN>" plus 11 for "<ES>de</ES>", with no ending zero.
  EXPECT_EQ(size, 23u);
  p.reader.get_current_node_recursion_sub_nodes_count(&count);
  EXPECT_EQ(count, 2u);
  char buf[64];
  int n = 0;
  p.reader.get_current_node_sub_nodes_data(buf, sizeof(buf), &n);
  EXPECT_EQ(std::string(buf, n), "<EN>abc</EN><ES>de</ES>");
  p.reader.get_current_node_sub_nodes_data(buf, 5, &n);
  // A short buffer yields its own size, not the 23 needed.
  EXPECT_EQ(n, 5);
}

TEST(XmlText, ReplacementKeepsWithinItsStorage) {
  char text[16] = "a|b|c";
  XSTRING s{5, text};
  EXPECT_EQ(XEnCode(&s, sizeof(text), "|", ":"), 2);
  EXPECT_STREQ(text, "a:b:c");
  EXPECT_EQ(XEnCode(&s, sizeof(text), "|", ":"), 0);
  // The result would take 5 - 1 + 16 = 20 characters in 16 bytes of storage, so the text stays
  // untouched.
  EXPECT_EQ(XEnCode(&s, sizeof(text), "a", "0123456789abcdef"), -1);  // would not fit
  EXPECT_STREQ(text, "a:b:c");
  char round[64] = "<a & 'b'>|";
  XSTRING r{static_cast<tUInt32>(strlen(round)), round};
  XmlDataEnCode(&r, sizeof(round));
  EXPECT_EQ(strchr(round, '<'), nullptr);
  XmlDataUnCode(&r, sizeof(round));
  // The round trip restores the markup characters, but '|' comes back as ':'.
  EXPECT_STREQ(round, "<a & 'b'>:");
}

TEST(XmlText, Writers) {
  char buf[2048];
  // A leading digit in the name sets the number of tabs and is not written. Each writer returns
  // the end of its output, which lets calls be chained.
  char* end = XmlWriteNodeBeg(buf, "2NAME");
  EXPECT_EQ(std::string(buf, end), "\t\t<NAME>\n");
  end = XmlWriteTag(buf, "T", "v");
  EXPECT_EQ(std::string(buf, end), "\t\t<T>v</T>\n");
  end = XmlWriteNodeEnd(buf, "0X");
  EXPECT_EQ(std::string(buf, end), "</X>\n");
  end = XmlWriteHead(buf, "UTF-8");
  EXPECT_EQ(std::string(buf, end), "<?xml version='1.0' encoding='UTF-8'?>\n");
  end = XmlWriteNote(XWriteBuf(buf, "x"), "n");
  EXPECT_EQ(std::string(buf, end), "x<!--n-->\n");
  std::string long_text(700, 'q');
  end = XmlWriteExTag(buf, "1E", long_text.c_str());
  // Data is cut to 511 characters, while the closing tag is still written whole.
  EXPECT_EQ(std::string(buf, end), "\t<E>" + std::string(511, 'q') + "</E>\n");
  end = XmlWriteExTag(buf, "1E", "&lt;");
  // The entity is decoded before writing, so the output holds a bare '<'.
  EXPECT_EQ(std::string(buf, end), "\t<E><</E>\n");
}
