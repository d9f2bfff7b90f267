/*
 * Parses XML text in place into a flat table of nodes, and escapes and writes XML text.
 * XmlParseRead checks the declaration, sizes the table and takes items from XmlReadNodeVal, while
 * the tree's current node follows the open element. Names and data are slices of the caller's
 * buffer, into which zero bytes are written, so that buffer must be writable and outlive the tree.
 * Entries stand in document order with a level and a parent link, and the searches and child scans
 * depend on that order. get_xml_node_all walks the table with a cursor, and the current-node
 * queries refer to the entry it handed out last.
 */
#include "xmlpaser.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filelog.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char* SkipBlanks(char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

// First occurrence of `pattern` in [from, end), or null.
char* Find(char* from, const char* end, const char* pattern) {
  size_t n = strlen(pattern);
  if (from >= end || static_cast<size_t>(end - from) < n) return nullptr;
  // memmem takes lengths, so the searched range needs no terminating zero.
  void* hit = memmem(from, static_cast<size_t>(end - from), pattern, n);
  return static_cast<char*>(hit);
}

// Copies nothing: the slice points into the parsed text and has no terminating zero of its own.
XSTRING Slice(char* from, const char* to) { return XSTRING{static_cast<tUInt32>(to - from), from}; }

void LogError(FileLog* log, const char* text) {
  if (log) log->AppendError(text);
}

// The length comes from the entry, so a match means that text begins with the entry's name.
bool NameMatches(const node* entry, const char* text) {
  return strncmp(text, entry->name.text, entry->name.len) == 0;
}

}  // namespace

// Appends a child of the current node and makes it current. Returns null without a current node or
// when the table is full; the table does not grow, so pointers to entries stay valid.
node* XAddSubNode(XTREE* tree, XSTRING* name) {
  if (!tree->current || tree->count >= tree->capacity) return nullptr;
  node* parent = tree->current;
  node* entry = &tree->entries[tree->count];
  *entry = node{tree->count, parent->level + 1, 0, *name, XSTRING{0, nullptr}, parent};
  ++parent->children;
  ++tree->count;
  tree->previous = tree->current;
  tree->current = entry;
  return entry;
}

// Appends a sibling of the current node and makes it current. The root has no parent, so it cannot
// get a sibling.
node* XAddNode(XTREE* tree, XSTRING* name) {
  if (!tree->current || !tree->current->parent || tree->count >= tree->capacity) return nullptr;
  node* parent = tree->current->parent;
  node* entry = &tree->entries[tree->count];
  *entry = node{tree->count, tree->current->level, 0, *name, XSTRING{0, nullptr}, parent};
  ++parent->children;
  ++tree->count;
  tree->previous = tree->current;
  tree->current = entry;
  return entry;
}

// At the root this returns null and leaves current alone, so surplus closing tags do no harm to
// the position.
node* XRetParentNode(XTREE* tree) {
  if (!tree->current || !tree->current->parent) return nullptr;
  tree->previous = tree->current;
  tree->current = tree->current->parent;
  return tree->current;
}

// Replaces earlier data: when an element holds text, a child and more text, the last piece
// remains.
int XElementData(XTREE* tree, XSTRING* text) {
  if (!tree->current) return -1;
  tree->current->data = *text;
  return 0;
}

int EqXString(XSTRING* dst, const XSTRING* src) {
  *dst = *src;
  return 0;
}

// The copy shares name, data and parent with the source; no text is duplicated.
int EqXNode(node* dst, const node* src) {
  dst->index = src->index;
  dst->level = src->level;
  dst->children = src->children;
  dst->name = src->name;
  dst->data = src->data;
  dst->parent = src->parent;
  return 0;
}

// Needs zero-terminated text; the zero is not a blank, so the loop stops there.
char* DelSpace(char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// Adds each name="value" pair as a child of the current node and returns how many were added. It
// ignores attrs->len and relies on a terminating zero, which XmlReadNodeVal writes beforehand.
// Values need double quotes; the first pair that does not fit the pattern ends the scan, and
// earlier pairs stay.
int XmlAttr(XTREE* tree, XSTRING* attrs) {
  char* p = attrs->text;
  while (*p == ' ') ++p;
  int count = 0;
  while (*p) {
    char* eq = strchr(p, '=');
    if (!eq) break;
    XSTRING name = Slice(p, eq);
    char* q = eq + 1;
    while (*q == ' ') ++q;
    if (*q != '"') break;
    char* close = strchr(q + 1, '"');
    if (!close) break;
    XSTRING value = Slice(q + 1, close);
    node* entry = XAddSubNode(tree, &name);
    if (!entry) break;
    entry->data = value;
    // The value -1 marks an attribute, unlike the 0 of an element without children. Code that
    // tests for children above 0 treats both as leaves.
    entry->children = -1;
    ++count;
    // Back to the element, so that the next attribute becomes its child and not a child of this
    // one.
    XRetParentNode(tree);
    p = close + 1;
    while (*p == ' ') ++p;
  }
  return count;
}

// Reads one item at tree->pos and moves past it. Results: -1 error, 0 nothing more to read, 1
// opening tag without attributes, 2 closing tag, 3 comment, 4 text. From 11 up the element is
// already in the table and the excess over 11 is its attribute count. For 1 to 4, *out holds the
// name or text.
int XmlReadNodeVal(XTREE* tree, XSTRING* out) {
  char* end = tree->text_end;
  char* p = SkipBlanks(tree->pos, end);
  auto error = [&] {
    // Moving to the end makes later reads find nothing instead of repeating the error.
    tree->pos = end;
    return -1;
  };
  *out = XSTRING{0, p};
  if (p >= end || *p != '<') {
    char* lt = p < end ? static_cast<char*>(memchr(p, '<', static_cast<size_t>(end - p))) : nullptr;
    if (!lt) {
      tree->pos = end;
      return 0;
    }
    *out = Slice(p, lt);
    // The position stays on the opening bracket, which begins the next item. Leading blanks were
    // skipped, trailing ones stay in the text.
    tree->pos = lt;
    return 4;
  }
  if (end - p >= 2 && p[1] == '/') {
    char* gt = Find(p + 2, end, ">");
    if (!gt) return error();
    *out = Slice(p + 2, gt);
    tree->pos = gt + 1;
    return 2;
  }
  if (end - p >= 2 && (isalpha(static_cast<unsigned char>(p[1])) || p[1] == '_')) {
    char* gt = Find(p + 1, end, ">");
    if (!gt) return error();
    char* space = static_cast<char*>(memchr(p + 1, ' ', static_cast<size_t>(gt - (p + 1))));
    int result;
    // A self-closing element: it is added, given its attributes and left again in one call.
    if (gt[-1] == '/') {
      XSTRING name = Slice(p + 1, space ? space : gt - 1);
      if (!XAddSubNode(tree, &name)) return error();
      int attrs = 0;
      if (space && space + 1 < gt - 1) {
        // Overwrites the slash with the zero that XmlAttr needs to stop at.
        gt[-1] = '\0';
        XSTRING text = Slice(space + 1, gt - 1);
        attrs = XmlAttr(tree, &text);
      }
      // No closing tag will follow, so the parent becomes current again here.
      XRetParentNode(tree);
      // A self-closing element with one attribute gives 12.
      result = 11 + attrs;
    } else if (!space) {
      *out = Slice(p + 1, gt);
      // Only the name is handed back; the caller adds the node. For the root the table does not
      // even exist yet.
      result = 1;
    } else {
      XSTRING name = Slice(p + 1, space);
      if (!XAddSubNode(tree, &name)) return error();
      *gt = '\0';
      // The closing bracket has just been replaced by the zero that ends the attribute text. The
      // element stays current until its closing tag.
      XSTRING text = Slice(space + 1, gt);
      result = 11 + XmlAttr(tree, &text);
    }
    tree->pos = gt + 1;
    return result;
  }
  if (end - p >= 4 && memcmp(p, "<!--", 4) == 0) {
    char* start = SkipBlanks(p + 4, end);
    char* close = Find(start, end, "-->");
    if (!close) return error();
    *out = Slice(start, close);
    tree->pos = close + 3;
    return 3;
  }
  // Other declarations of this form, such as DOCTYPE or CDATA, end the reading, since the caller
  // stops at 0.
  if (end - p >= 2 && p[1] == '!') return 0;
  return error();
}

// Frees the table alone; the text belongs to the caller. A capacity above 0 is the mark of an
// allocated table, and resetting it makes a second call do nothing.
int XmlParseFree(XTREE* tree) {
  if (tree->capacity > 0) free(tree->entries);
  tree->entries = nullptr;
  tree->count = 0;
  tree->capacity = 0;
  return 0;
}

// The zeroed tree has capacity 0, so it can be passed to XmlParseFree before anything was parsed.
XMLPASER::XMLPASER(FileLog* log)
    : _tree(static_cast<XTREE*>(calloc(1, sizeof(XTREE)))), _log(log), _node_count(0), _cursor(0) {}

XMLPASER::~XMLPASER() {
  XmlParseFree(_tree);
  free(_tree);
}

tFWXStatus XMLPASER::parse_xml_buffer(char* text, int len) {
  // The old table must go first, because XmlParseRead clears the whole structure and its pointer
  // would be lost.
  XmlParseFree(_tree);
  tFWXStatus status = XmlParseRead(text, len, _tree);
  // Set after a failure too: with unclosed elements the nodes read so far can still be walked.
  _node_count = static_cast<tUInt32>(_tree->count);
  _cursor = 0;
  return status;
}

tFWXStatus XMLPASER::XmlParseRead(char* text, int len, XTREE* tree) {
  memset(tree, 0, sizeof(*tree));
  char* end = text + (len > 0 ? len : 0);
  // The length is tested first, so the 14 bytes compared lie inside the text.
  if (end - text < 14 || memcmp(text, "<?xml version=", 14) != 0) {
    printf("no xml header!");
    LogError(_log, "xml parser: no xml header");
    return static_cast<tFWXStatus>(12016);
  }
  char* tail = Find(text, end, "?>");
  if (!tail) {
    printf("no xml tail!");
    LogError(_log, "xml parser: no xml header-tail");
    return static_cast<tFWXStatus>(12016);
  }
  char* pos = SkipBlanks(tail + 2, end);
  // Estimates the table size before parsing. An ordinary element has two closing brackets, an
  // attribute two quotes, and a self-closing tag counts 2 at once, so half the count covers the
  // nodes. For an element a holding a self-closing b with one attribute, count is 1 + 1 + 2 + 2 +
  // 1 = 7 and capacity 7 / 2 + 2 = 5, for three nodes.
  int count = 1;
  for (char* c = pos; c < end; ++c) {
    if (*c == '>' && c > text && c[-1] == '/') {
      count += 2;
    } else if (*c == '>' || *c == '"') {
      count += 1;
    }
  }
  int capacity = pos < end ? count / 2 + 2 : 2;
  tree->text_start = text;
  tree->text_end = end;
  tree->pos = pos;

  XSTRING item;
  int kind;
  int comments = 0;
  // Up to 98 comments are skipped before the root; a 99th ends the loop with kind 3 and the text
  // is refused.
  while ((kind = XmlReadNodeVal(tree, &item)) == 3 && ++comments < 99) {
  }
  if (kind != 1) {
    // No table was allocated, so both numbers must say so to XmlParseFree.
    tree->count = tree->capacity = 0;
    return static_cast<tFWXStatus>(12017);
  }
  tree->entries = static_cast<node*>(calloc(static_cast<size_t>(capacity), sizeof(node)));
  if (!tree->entries) {
    printf("malloc %d fail", capacity);
    LogError(_log, "xml parser: no memory");
    return eOS_OutOfMemoryError;
  }
  tree->capacity = capacity;
  tree->root = &tree->entries[0];
  *tree->root = node{0, 0, 0, item, XSTRING{0, nullptr}, nullptr};
  item.text[item.len] = '\0';
  tree->current = tree->root;
  tree->count = 1;

  for (;;) {
    kind = XmlReadNodeVal(tree, &item);
    // Ends on 0 or -1. Comments and kinds from 11 up need no action below, as the latter are
    // already in the table.
    if (kind <= 0) break;
    if (kind == 2) {
      XRetParentNode(tree);
    } else if (kind == 4) {
      XElementData(tree, &item);
    } else if (kind == 1 && !XAddSubNode(tree, &item)) {
      break;
    }
  }

  // From here the declaration's first byte serves as the empty text.
  text[0] = '\0';
  // Terminating the slices has to wait until reading is done, because the byte after a slice is
  // markup: the zero behind a piece of text replaces the opening bracket of the next tag. Entries
  // without data get the empty text, so readers do not meet a null pointer.
  for (int i = 0; i < tree->count; ++i) {
    for (XSTRING* s : {&tree->entries[i].name, &tree->entries[i].data}) {
      if (!s->text) {
        *s = XSTRING{0, text};
      } else if (s->text + s->len <= end) {
        s->text[s->len] = '\0';
      }
    }
  }
  // Closing tags lead current back towards the root, whose index is 0. Any other index means that
  // an element below the root was still open when reading stopped.
  int open = tree->current ? tree->current->index : 0;
  tree->previous = tree->current;
  tree->current = tree->root;
  if (open != 0) {
    printf("XML FILE not intigrety(%d) ", open);
    LogError(_log, "xml parser: xml file not integrity");
    return static_cast<tFWXStatus>(12015);
  }
  return eOS_Ok;
}

// Prints the file's tree and keeps nothing. The result is 1 whether or not the file could be
// opened.
int XMLPASER::parse_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    printf(" error wrong :%s\n", strerror(errno));
    return 1;
  }
  std::vector<char> text;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof(block), f)) > 0) text.insert(text.end(), block, block + n);
  fclose(f);
  int len = static_cast<int>(text.size());
  // Added after len was taken, so the parser does not count it.
  text.push_back('\0');
  XmlParseRead(text.data(), len, _tree);
  printXtree(_tree);
  // The table points into the local buffer and cannot be kept beyond this call.
  XmlParseFree(_tree);
  return 1;
}

// Hands out pointers into the parsed text, not copies, and moves the cursor on.
int XMLPASER::get_xml_node_all(char** name, char** data) {
  // A cursor moved past the table by a skip hands out nothing.
  if (_cursor >= _node_count) {
    *name = nullptr;
    *data = nullptr;
    return kXmlLastNode;
  }
  node* entry = &_tree->entries[_cursor];
  *name = entry->name.text;
  *data = entry->data.text;
  ++_cursor;
  // kXmlLastNode arrives together with the last entry. With three nodes the third call returns it
  // along with valid pointers, so the caller must use them before it stops.
  return _cursor == _node_count ? kXmlLastNode : kXmlMoreNodes;
}

tFWXStatus XMLPASER::get_xml_node_by_index(unsigned index, char*, char*) {
  if (index >= _node_count) return static_cast<tFWXStatus>(12019);
  // The next get_xml_node_all hands out this entry; until then the current node is the one before
  // it.
  _cursor = index;
  return eOS_Ok;
}

int XMLPASER::increase_current_index(unsigned n) {
  // The cursor never exceeds the count, so the subtraction cannot wrap, whereas adding a large n
  // to the cursor could. Skipping too far stops at the end.
  _cursor = n > _node_count - _cursor ? _node_count : _cursor + n;
  return _cursor == _node_count ? kXmlLastNode : kXmlMoreNodes;
}

// The cursor stands one past the entry handed out last. Before the first one there is no current
// node.
node* XMLPASER::current_node() {
  if (_cursor == 0 || _cursor > _node_count) return nullptr;
  return &_tree->entries[_cursor - 1];
}

tFWXStatus XMLPASER::get_current_node_sub_nodes_count(unsigned* n) {
  node* c = current_node();
  *n = c && c->children > 0 ? static_cast<unsigned>(c->children) : 0;
  return eOS_Ok;
}

// Counts the direct children plus their children, not deeper levels. A node with two children, one
// of which has two of its own, gives 4. Attributes count as children.
tFWXStatus XMLPASER::get_current_node_recursion_sub_nodes_count(unsigned* n) {
  node* c = current_node();
  *n = 0;
  if (!c) return eOS_Ok;
  *n = c->children > 0 ? static_cast<unsigned>(c->children) : 0;
  // A subtree is one unbroken run of entries with a higher level, so the first entry at the node's
  // own level or above ends it.
  for (int i = c->index + 1; i < _tree->count && _tree->entries[i].level > c->level; ++i) {
    const node& child = _tree->entries[i];
    if (child.parent == c && child.children > 0) *n += static_cast<unsigned>(child.children);
  }
  return eOS_Ok;
}

tFWXStatus XMLPASER::get_current_node_sub_nodes_total_size(unsigned* n) {
  node* c = current_node();
  if (!c) return eOS_Ok;
  for (int i = c->index + 1; i < _tree->count && _tree->entries[i].level > c->level; ++i) {
    const node& child = _tree->entries[i];
    // The size of a child written as an element: its name twice, its data and 5 bracket and slash
    // characters. Name id with data 42 gives 4 + 2 + 5 = 11. It adds to *n, so the caller presets
    // it.
    if (child.parent == c) *n += 2 * child.name.len + child.data.len + 5;
  }
  return eOS_Ok;
}

// Writes the children as elements, attributes included, and returns the bytes written. The output
// is cut at max bytes, possibly inside a tag, and gets no terminating zero.
int XMLPASER::write_children(node* parent, bool recursive, char* buf, int max) {
  int written = 0;
  auto put = [&](const char* text, tUInt32 len) {
    tUInt32 room = written < max ? static_cast<tUInt32>(max - written) : 0;
    tUInt32 n = len < room ? len : room;
    memcpy(buf + written, text, n);
    written += static_cast<int>(n);
  };
  for (int i = parent->index + 1; i < _tree->count && _tree->entries[i].level > parent->level;
       ++i) {
    node* child = &_tree->entries[i];
    // Deeper descendants lie in the same run of entries; they are written by the recursive call or
    // not at all.
    if (child->parent != parent) continue;
    put("<", 1);
    put(child->name.text, child->name.len);
    put(">", 1);
    // With recursion, an element that has children shows them in place of its own data.
    if (recursive && child->children > 0) {
      written += write_children(child, true, buf + written, max - written);
    } else {
      put(child->data.text, child->data.len);
    }
    put("</", 2);
    put(child->name.text, child->name.len);
    put(">", 1);
  }
  return written;
}

tFWXStatus XMLPASER::get_current_node_sub_nodes_data(char* buf, int max, int* n) {
  node* c = current_node();
  *n = c ? write_children(c, false, buf, max) : 0;
  return eOS_Ok;
}

tFWXStatus XMLPASER::get_current_node_sub_nodes_data_recursion(char* buf, int max, int* n,
                                                               int index) {
  // A negative index stands for the current node; one beyond the table gives no output.
  node* c = index < 0 ? current_node() : (index < _tree->count ? &_tree->entries[index] : nullptr);
  *n = c ? write_children(c, true, buf, max) : 0;
  return eOS_Ok;
}

int printXtree(XTREE* tree) {
  printf("XML tree: %d entries of %d\n", tree->count, tree->capacity);
  printf("entry parent level children [name] [data]\n");
  for (int i = 0; i < tree->count; ++i) {
    const node& e = tree->entries[i];
    printf("\t%d %d %d %d [%s] [%s]\n", e.index, e.parent ? e.parent->index : -1, e.level,
           e.children, e.name.text, e.data.text);
  }
  printf("\n*****************************************************************");
  return 0;
}

// Starts behind the current node and makes a hit current, so repeated calls step through the
// matches. A miss leaves current where it was. After a parse current is the root, so the root
// itself is not found.
node* XmlGetNodeByName(XTREE* tree, const char* name) {
  int from = tree->current ? tree->current->index + 1 : 0;
  for (int i = from; i < tree->count; ++i) {
    if (NameMatches(&tree->entries[i], name)) return tree->current = &tree->entries[i];
  }
  return nullptr;
}

// Like XmlGetNodeByName, but the direct parent's name must match as well.
node* XmlGetNode(XTREE* tree, const char* parent, const char* name) {
  int from = tree->current ? tree->current->index + 1 : 0;
  for (int i = from; i < tree->count; ++i) {
    node* e = &tree->entries[i];
    if (NameMatches(e, name) && e->parent && NameMatches(e->parent, parent))
      return tree->current = e;
  }
  return nullptr;
}

namespace {
node* ChildSearch(XTREE* tree, node* parent, int from, const char* name) {
  for (int i = from; i < tree->count; ++i) {
    node* e = &tree->entries[i];
    // Leaving the parent's subtree ends the search, so from must lie inside it.
    if (e->level <= parent->level) break;
    if (e->parent == parent && NameMatches(e, name)) return tree->current = e;
  }
  return nullptr;
}
}  // namespace

// Continues behind the current node, so repeated calls go through the matching children. The
// current node must be the parent or lie within its subtree, otherwise the search ends at once.
node* XmlGetChildNode(XTREE* tree, node* parent, const char* name) {
  if (!parent) return nullptr;
  return ChildSearch(tree, parent, tree->current ? tree->current->index + 1 : 0, name);
}

// Starts at the parent's first child whatever the current node is, so repeated calls return the
// same one.
node* XmlGetTag(XTREE* tree, node* parent, const char* name) {
  if (!parent) return nullptr;
  return ChildSearch(tree, parent, parent->index + 1, name);
}

// Replaces pattern in zero-terminated text, in place, and returns the number of replacements. The
// capacity includes the terminating zero; if the result does not fit, -1 is returned and the text
// stays as it was.
int XEnCode(XSTRING* s, tUInt32 capacity, const char* pattern, const char* replacement) {
  size_t plen = strlen(pattern), rlen = strlen(replacement);
  if (plen == 0 || !strstr(s->text, pattern)) return 0;
  std::string out;
  const char* p = s->text;
  const char* end = s->text + strlen(s->text);
  int count = 0;
  while (p < end) {
    const char* hit = strstr(p, pattern);
    if (!hit || count == 100) break;
    out.append(p, hit);
    out.append(replacement, rlen);
    // The search resumes behind the hit in the old text, so a replacement that contains the
    // pattern, as &amp; contains &, is not replaced again.
    p = hit + plen;
    ++count;
  }
  // After the 100th replacement the rest of the text is dropped.
  if (count < 100) out.append(p, end);
  if (out.size() + 1 > capacity) return -1;
  memcpy(s->text, out.c_str(), out.size() + 1);
  s->len = static_cast<tUInt32>(out.size());
  return count;
}

namespace {
struct Pass {
  const char* pattern;
  const char* replacement;
};
// The order matters: the ampersand comes after the brackets and the quote, so a less-than sign
// becomes &lt; and then &amp;lt;. The bar becomes a colon, which kDecode does not turn back.
constexpr Pass kEncode[] = {
    {"<", "&lt;"}, {">", "&gt;"}, {"'", "&apos;"}, {"&", "&amp;"}, {"|", ":"}};
// The ampersand is decoded first, so &amp;lt; becomes &lt; and the next pass makes it a less-than
// sign.
constexpr Pass kDecode[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&apos;", "'"}};

template <size_t N>
int RunPasses(XSTRING* s, tUInt32 capacity, const Pass (&passes)[N]) {
  // Each pass works on the result of the one before, so the order of the table decides the
  // outcome.
  for (const Pass& pass : passes) XEnCode(s, capacity, pass.pattern, pass.replacement);
  return 0;
}

// Splits an indentation digit off a tag argument; `plain` is the indentation of a bare name.
const char* Indent(const char* tag, int plain, std::string* tabs) {
  // The tag 3name gives three tabs and name, and 0name gives no tabs even where a bare name would
  // get some.
  if (static_cast<unsigned char>(tag[0]) <= '9' && tag[0] != '\0') {
    int depth = tag[0] >= '1' ? tag[0] - '0' : 0;
    tabs->assign(static_cast<size_t>(depth), '\t');
    return tag + 1;
  }
  tabs->assign(static_cast<size_t>(plain), '\t');
  return tag;
}

// Appends without a terminating zero and without a size check, and returns the new end. The
// writers pass that pointer on, so their calls can be chained; the caller provides the room and
// the final zero.
char* Put(char* buf, const std::string& text) {
  memcpy(buf, text.data(), text.size());
  return buf + text.size();
}
}  // namespace

int XmlDataEnCode(XSTRING* s, tUInt32 capacity) { return RunPasses(s, capacity, kEncode); }
int XmlDataUnCode(XSTRING* s, tUInt32 capacity) { return RunPasses(s, capacity, kDecode); }

char* XmlWriteHead(char* buf, const char* encoding) {
  return Put(buf, std::string("<?xml version='1.0' encoding='") + encoding + "'?>\n");
}

// A bare tag gets no indentation here, whereas XmlWriteTag gives it two tabs.
char* XmlWriteNodeBeg(char* buf, const char* tag) {
  std::string tabs;
  const char* name = Indent(tag, 0, &tabs);
  return Put(buf, tabs + "<" + name + ">\n");
}

char* XmlWriteNodeEnd(char* buf, const char* tag) {
  std::string tabs;
  const char* name = Indent(tag, 0, &tabs);
  return Put(buf, tabs + "</" + name + ">\n");
}

// The text is written as it stands, so characters that need escaping must be encoded beforehand.
char* XmlWriteTag(char* buf, const char* tag, const char* text) {
  std::string tabs;
  const char* name = Indent(tag, 2, &tabs);
  return Put(buf, tabs + "<" + name + ">" + text + "</" + name + ">\n");
}

char* XmlWriteExTag(char* buf, const char* tag, const char* text) {
  // The decoded text is taken from a 512-byte work copy; a longer text is cut at 511 bytes.
  char work[512];
  snprintf(work, sizeof(work), "%s", text);
  XSTRING s{static_cast<tUInt32>(strlen(work)), work};
  // Each decoding replacement is shorter than its pattern, so the result fits the work copy.
  XmlDataUnCode(&s, sizeof(work));
  return XmlWriteTag(buf, tag, work);
}

char* XmlWriteNote(char* buf, const char* text) {
  return Put(buf, std::string("<!--") + text + "-->\n");
}

// Adds raw text, with no brackets, indentation or line end.
char* XWriteBuf(char* buf, const char* text) { return Put(buf, text); }
