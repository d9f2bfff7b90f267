/*
 * Feeds XML strings to the parser from memory and checks the resulting tree, the error codes and
 * the use of the caller's allocator. A test fills a mem_doc and hands it to parse, which wires the
 * callbacks to it. The reading callbacks reach the document through the source handle, the
 * allocating ones through the global current, so the mem_doc given to the latest parse must live
 * until its tree is released. Trees are checked by following child, sibling and attribute links.
 */
#include "xmllib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct mem_doc {
  std::string data;
  size_t pos = 0;
  int allocs = 0, releases = 0;
  bool fail_alloc = false;
};

mem_doc* current;  // the allocation callbacks take no handle

// Delivers all size bytes or fails, never a short count, because read_document relies on that. A
// failed read also uses up the rest of the document.
int mem_read(xmllib_source* src, uint32_t size, void* buf) {
  auto* d = static_cast<mem_doc*>(src->handle);
  if (d->pos + size > d->data.size()) {
    d->pos = d->data.size();
    return -1;
  }
  if (buf) memcpy(buf, d->data.data() + d->pos, size);
  d->pos += size;
  return 0;
}

// Leaves pos alone, so read_document can probe repeatedly for how many bytes remain before it
// reads them.
int mem_peek(xmllib_source* src, int32_t offset, uint32_t size, void* buf) {
  auto* d = static_cast<mem_doc*>(src->handle);
  // A negative offset works through unsigned wraparound: pos 5 with offset -1 gives 4.
  size_t at = d->pos + static_cast<size_t>(offset);
  if (at + size > d->data.size()) return -1;
  memcpy(buf, d->data.data() + at, size);
  return 0;
}

void* mem_alloc(uint32_t size) {
  if (current->fail_alloc) return nullptr;
  current->allocs++;
  return malloc(size);
}

void mem_release(void* p) {
  current->releases++;
  free(p);
}

struct parsed {
  int rc;
  int32_t error;
  xmllib_node* root;
};

parsed parse(mem_doc& d, int32_t arg = XMLLIB_PARSE_SKIP_BLANK_TEXT) {
  current = &d;
  xmllib_source src = {&d, mem_alloc, mem_release, mem_peek, mem_read};
  // Root starts as a non-null dummy, so a later nullptr check proves that the parser cleared it.
  parsed p{0, -1, reinterpret_cast<xmllib_node*>(1)};
  p.rc = xmllib_parser_parse(arg, &src, &p.root, &p.error);
  return p;
}

std::string str(const xmllib_string& s) {
  EXPECT_EQ(strlen(s.ptr), s.len);  // every string is also a C string
  return std::string(s.ptr, s.len);
}

TEST(Xmllib, BuildsElementsAttributesTextAndComments) {
  mem_doc d;
  d.data =
      "<?xml version=\"1.0\"?>\n<!-- before -->\n"
      "<cfg a=\"1\" b = 'x &amp; y' c=\"&#65;\">\n  <item id=\"7\">text &lt;1&gt;</item>"
      "<!--c--><e/>tail<![CDATA[<raw>]]>\r\nend</cfg>\n<!-- after -->\n";
  parsed p = parse(d);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.error, XMLLIB_ERR_NONE);
  xmllib_node* cfg = p.root;
  EXPECT_EQ(cfg->node_type, XMLLIB_NODE_ELEMENT);
  EXPECT_EQ(str(cfg->str), "cfg");
  EXPECT_EQ(cfg->sibling, nullptr);
  std::vector<std::pair<std::string, std::string>> attrs;
  for (xmllib_attr* a = cfg->attrs; a; a = a->next) attrs.emplace_back(str(a->name), str(a->value));
  EXPECT_EQ(attrs, (std::vector<std::pair<std::string, std::string>>{
                       {"a", "1"}, {"b", "x & y"}, {"c", "A"}}));

  // The line break and indent before item make no node, since parse skips blank text by default.
  xmllib_node* item = cfg->child;
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(str(item->str), "item");
  EXPECT_EQ(str(item->attrs->value), "7");
  ASSERT_NE(item->child, nullptr);
  EXPECT_EQ(item->child->node_type, XMLLIB_NODE_TEXT);
  EXPECT_EQ(str(item->child->str), "text <1>");
  xmllib_node* comment = item->sibling;
  EXPECT_EQ(comment->node_type, XMLLIB_NODE_COMMENT);
  EXPECT_EQ(str(comment->str), "c");
  xmllib_node* e = comment->sibling;
  EXPECT_EQ(str(e->str), "e");
  EXPECT_EQ(e->child, nullptr);
  EXPECT_EQ(e->attrs, nullptr);
  xmllib_node* tail = e->sibling;
  EXPECT_EQ(tail->node_type, XMLLIB_NODE_TEXT);
  // Plain text and CDATA join into one node because no tag or comment parts them, and expat turns
  // \r\n into \n.
  EXPECT_EQ(str(tail->str), "tail<raw>\nend");
  EXPECT_EQ(tail->sibling, nullptr);

  EXPECT_EQ(d.pos, d.data.size());
  EXPECT_EQ(xmllib_parser_free(mem_release, p.root), 0);
  // Nodes, attributes and strings share one block, so a single release of the root frees them all.
  EXPECT_EQ(d.allocs, 1);
  EXPECT_EQ(d.releases, 1);
}

TEST(Xmllib, BlankTextIsKeptUnlessAskedOtherwise) {
  mem_doc d;
  d.data = "<a>\n  <b/>\n</a>";
  parsed p = parse(d, 0);
  ASSERT_EQ(p.rc, 0);
  ASSERT_NE(p.root->child, nullptr);
  EXPECT_EQ(p.root->child->node_type, XMLLIB_NODE_TEXT);
  EXPECT_EQ(str(p.root->child->str), "\n  ");
  EXPECT_EQ(str(p.root->child->sibling->str), "b");
  EXPECT_EQ(xmllib_parser_free(mem_release, p.root), 0);
}

// The end of a document is found by peeking, whatever its length.
TEST(Xmllib, ReadsDocumentsAroundTheReadSize) {
  // The parser reads 4096 bytes at a time: 4096 ends exactly on a chunk, 4097 leaves one byte, and
  // 20000 takes four full chunks plus 3616 bytes.
  for (size_t total : {4096u, 4097u, 8191u, 8192u, 20000u}) {
    mem_doc d;
    std::string head = "<r><v>", tail = "</v></r>";
    d.data = head + std::string(total - head.size() - tail.size(), 'q') + tail;
    // Distinct first and last letters show that text spanning chunks lost nothing at either end.
    d.data[head.size()] = 'S';
    d.data[total - tail.size() - 1] = 'E';
    parsed p = parse(d);
    ASSERT_EQ(p.rc, 0) << total;
    std::string text = str(p.root->child->child->str);
    EXPECT_EQ(text.size(), total - head.size() - tail.size());
    EXPECT_EQ(text.front(), 'S');
    EXPECT_EQ(text.back(), 'E');
    EXPECT_EQ(xmllib_parser_free(mem_release, p.root), 0);
  }
}

TEST(Xmllib, RefusesBadDocumentsAndLeavesNoTree) {
  // Only the empty document fails while reading; the others fail in expat or its handlers. The
  // entity is refused at its declaration, since its text could outgrow the three bytes of its
  // reference.
  struct {
    std::string doc;
    int32_t error;
  } cases[] = {
      {"", XMLLIB_ERR_READ},
      {"<a><b></a>", XMLLIB_ERR_SYNTAX},
      {"<a x=\"1\" x=\"2\"/>", XMLLIB_ERR_SYNTAX},
      {"<!DOCTYPE a [<!ENTITY e \"a long replacement text\">]><a>&e;</a>", XMLLIB_ERR_SYNTAX},
      {"<a>&undefined;</a>", XMLLIB_ERR_SYNTAX},
      {"<a>\xff\xfe</a>", XMLLIB_ERR_SYNTAX},
  };
  for (const auto& c : cases) {
    mem_doc d;
    d.data = c.doc;
    parsed p = parse(d);
    EXPECT_EQ(p.rc, -1) << c.doc;
    EXPECT_EQ(p.error, c.error) << c.doc;
    EXPECT_EQ(p.root, nullptr) << c.doc;
    // The block is allocated only after the whole document has parsed, so a refused one has
    // nothing to release.
    EXPECT_EQ(d.allocs, 0) << c.doc;
  }
  mem_doc d;
  d.data = "<a/>";
  d.fail_alloc = true;
  parsed p = parse(d);
  EXPECT_EQ(p.rc, -1);
  EXPECT_EQ(p.error, XMLLIB_ERR_NOMEM);
  xmllib_node* root;
  int32_t error;
  // Arguments are checked before root is written, so root stays unset here and must not be read.
  EXPECT_EQ(xmllib_parser_parse(1, nullptr, &root, &error), -1);
  EXPECT_EQ(error, XMLLIB_ERR_ARG);
  EXPECT_EQ(xmllib_parser_free(mem_release, nullptr), 0);
}

}  // namespace
