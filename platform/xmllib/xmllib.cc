#include "xmllib.h"

#include <expat.h>

#include <cstring>
#include <string>
#include <vector>

#include "kzr_result.h"

// expat checks well-formedness and resolves references; the tree's strings are then placed at
// their own positions in a copy of the document (a resolved string is never longer than its
// source text), so the whole tree is one block: nodes, attributes, then the text.

namespace {

constexpr uint32_t kChunk = 4096;

struct node_rec {
  int32_t type;
  uint32_t off, len;
  int32_t first_attr, attr_count;
  int32_t child = -1, sibling = -1;
};

struct attr_rec {
  uint32_t name_off, name_len, value_off, value_len;
};

struct builder {
  XML_Parser parser;
  const std::string* doc;  // what expat parses
  std::string text;        // the tree's copy, rewritten in place
  bool skip_blank;
  int32_t error = XMLLIB_ERR_NONE;
  std::vector<node_rec> nodes;
  std::vector<attr_rec> attrs;
  std::vector<int32_t> open;        // open elements, outermost first
  std::vector<int32_t> last_child;  // per open element
  bool in_text = false;             // a text run is being gathered
  uint32_t text_off = 0, text_len = 0;
};

void fail(builder* b, int32_t error) {
  if (b->error == XMLLIB_ERR_NONE) b->error = error;
  XML_StopParser(b->parser, XML_FALSE);
}

// The current event's source text as [*off, *off + *count) in the document.
[[nodiscard]] bool event_span(builder* b, uint32_t* off, uint32_t* count) {
  XML_Index index = XML_GetCurrentByteIndex(b->parser);
  int n = XML_GetCurrentByteCount(b->parser);
  if (index < 0 || n < 0 || static_cast<uint64_t>(index) + n > b->doc->size()) return false;
  *off = static_cast<uint32_t>(index);
  *count = static_cast<uint32_t>(n);
  return true;
}

// Appends a node as the last child of the innermost open element (the first node is the root).
KZR_VALUE int32_t add_node(builder* b, int32_t type, uint32_t off, uint32_t len) {
  int32_t idx = static_cast<int32_t>(b->nodes.size());
  b->nodes.push_back({type, off, len, -1, 0});
  if (!b->open.empty()) {
    int32_t& last = b->last_child.back();
    if (last < 0)
      b->nodes[b->open.back()].child = idx;
    else
      b->nodes[last].sibling = idx;
    last = idx;
  }
  return idx;
}

[[nodiscard]] bool blank(const char* s, uint32_t len) {
  for (uint32_t i = 0; i < len; i++) {
    if (!strchr(" \t\r\n", s[i])) return false;
  }
  return true;
}

void end_text(builder* b) {
  if (!b->in_text) return;
  b->in_text = false;
  b->text[b->text_off + b->text_len] = '\0';
  if (b->skip_blank && blank(&b->text[b->text_off], b->text_len)) return;
  add_node(b, XMLLIB_NODE_TEXT, b->text_off, b->text_len);
}

// Places a resolved string at `off`, where its source text of `room` bytes stood.
[[nodiscard]] bool place(builder* b, uint32_t off, uint32_t room, const char* s) {
  size_t len = strlen(s);
  if (len > room) return false;
  memcpy(&b->text[off], s, len);
  b->text[off + len] = '\0';
  return true;
}

uint32_t skip_space(const std::string& d, uint32_t p, uint32_t end) {
  while (p < end && strchr(" \t\r\n", d[p])) p++;
  return p;
}

// Finds each specified attribute in the start tag's source text [p, end) and places its value.
[[nodiscard]] bool place_attrs(builder* b, uint32_t p, uint32_t end, const char** atts, int count) {
  const std::string& d = *b->doc;
  for (int i = 0; i < count; i++) {
    const char* name = atts[2 * i];
    uint32_t name_len = static_cast<uint32_t>(strlen(name));
    p = skip_space(d, p, end);
    if (end - p < name_len || d.compare(p, name_len, name) != 0) return false;
    uint32_t name_off = p;
    p = skip_space(d, p + name_len, end);
    if (p >= end || d[p] != '=') return false;
    p = skip_space(d, p + 1, end);
    if (p >= end || (d[p] != '"' && d[p] != '\'')) return false;
    size_t close = d.find(d[p], p + 1);
    if (close == std::string::npos || close >= end) return false;
    uint32_t value_off = p + 1;
    if (!place(b, value_off, static_cast<uint32_t>(close) - value_off, atts[2 * i + 1]))
      return false;
    b->text[name_off + name_len] = '\0';  // '=' or a blank: part of no string
    b->attrs.push_back(
        {name_off, name_len, value_off, static_cast<uint32_t>(strlen(atts[2 * i + 1]))});
    p = static_cast<uint32_t>(close) + 1;
  }
  return true;
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* b = static_cast<builder*>(data);
  end_text(b);
  uint32_t off, count;
  uint32_t name_len = static_cast<uint32_t>(strlen(name));
  if (!event_span(b, &off, &count) || count < name_len + 2 ||
      b->doc->compare(off + 1, name_len, name) != 0) {
    fail(b, XMLLIB_ERR_SYNTAX);
    return;
  }
  int32_t first_attr = static_cast<int32_t>(b->attrs.size());
  int specified = XML_GetSpecifiedAttributeCount(b->parser) / 2;
  if (!place_attrs(b, off + 1 + name_len, off + count, atts, specified)) {
    fail(b, XMLLIB_ERR_SYNTAX);
    return;
  }
  b->text[off + 1 + name_len] = '\0';  // a blank, '/' or '>'
  int32_t idx = add_node(b, XMLLIB_NODE_ELEMENT, off + 1, name_len);
  b->nodes[idx].first_attr = first_attr;
  b->nodes[idx].attr_count = specified;
  b->open.push_back(idx);
  b->last_child.push_back(-1);
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto* b = static_cast<builder*>(data);
  end_text(b);
  b->open.pop_back();
  b->last_child.pop_back();
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* b = static_cast<builder*>(data);
  uint32_t off, count;
  if (b->open.empty() || len < 0) return;
  if (!event_span(b, &off, &count)) {
    fail(b, XMLLIB_ERR_SYNTAX);
    return;
  }
  if (!b->in_text) {
    b->in_text = true;
    b->text_off = off;
    b->text_len = 0;
  }
  // The run so far, resolved, must fit in the source text it came from.
  if (b->text_len + static_cast<uint32_t>(len) > off + count - b->text_off) {
    fail(b, XMLLIB_ERR_SYNTAX);
    return;
  }
  memcpy(&b->text[b->text_off + b->text_len], s, static_cast<size_t>(len));
  b->text_len += static_cast<uint32_t>(len);
}

void XMLCALL on_comment(void* data, const XML_Char* s) {
  auto* b = static_cast<builder*>(data);
  if (b->open.empty()) return;  // the tree holds the document element only
  end_text(b);
  uint32_t off, count;
  if (!event_span(b, &off, &count) || count < 7 || !place(b, off + 4, count - 7, s)) {
    fail(b, XMLLIB_ERR_SYNTAX);
    return;
  }
  add_node(b, XMLLIB_NODE_COMMENT, off + 4, static_cast<uint32_t>(strlen(s)));
}

// Entity declarations could expand past their source text; configuration files have none.
void XMLCALL on_entity_decl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                            const XML_Char*, const XML_Char*, const XML_Char*) {
  fail(static_cast<builder*>(data), XMLLIB_ERR_SYNTAX);
}

// Reads from the current position to the end. The read callback either delivers every byte
// asked for or fails, so the length of the last chunk is found with peeks first.
[[nodiscard]] bool read_document(xmllib_source* src, std::string* doc) {
  char buf[kChunk];
  for (;;) {
    uint32_t n = kChunk;
    if (src->peek(src, 0, kChunk, buf) != 0) {
      uint32_t lo = 0, hi = kChunk;  // peek(lo) succeeds, peek(hi) fails
      while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (src->peek(src, 0, mid, buf) == 0)
          lo = mid;
        else
          hi = mid;
      }
      n = lo;
    }
    if (n == 0) return true;
    if (src->read(src, n, buf) != 0) return false;
    doc->append(buf, n);
    if (doc->size() > XMLLIB_MAX_DOCUMENT) return false;
    if (n < kChunk) return true;
  }
}

xmllib_node* build_block(const builder& b, xmllib_alloc_fn alloc) {
  size_t node_bytes = b.nodes.size() * sizeof(xmllib_node);
  size_t attr_bytes = b.attrs.size() * sizeof(xmllib_attr);
  size_t total = node_bytes + attr_bytes + b.text.size() + 1;
  if (total > UINT32_MAX) return nullptr;
  auto* block = static_cast<char*>(alloc(static_cast<uint32_t>(total)));
  if (!block) return nullptr;
  auto* nodes = reinterpret_cast<xmllib_node*>(block);
  auto* attrs = reinterpret_cast<xmllib_attr*>(block + node_bytes);
  char* text = block + node_bytes + attr_bytes;
  memcpy(text, b.text.data(), b.text.size());
  text[b.text.size()] = '\0';
  for (size_t i = 0; i < b.attrs.size(); i++) {
    const attr_rec& a = b.attrs[i];
    attrs[i] = {{text + a.name_off, a.name_len}, {text + a.value_off, a.value_len}, nullptr};
  }
  for (size_t i = 0; i < b.nodes.size(); i++) {
    const node_rec& n = b.nodes[i];
    for (int32_t k = 0; k + 1 < n.attr_count; k++)
      attrs[n.first_attr + k].next = &attrs[n.first_attr + k + 1];
    nodes[i] = {n.type,
                {text + n.off, n.len},
                n.attr_count ? &attrs[n.first_attr] : nullptr,
                n.child >= 0 ? &nodes[n.child] : nullptr,
                n.sibling >= 0 ? &nodes[n.sibling] : nullptr};
  }
  return nodes;
}

}  // namespace

int xmllib_parser_parse(int32_t parse_arg, xmllib_source* src, xmllib_node** root, int32_t* error) {
  int32_t ignored;
  if (!error) error = &ignored;
  if (!src || !src->alloc || !src->peek || !src->read || !root) {
    *error = XMLLIB_ERR_ARG;
    return -1;
  }
  *root = nullptr;
  std::string doc;
  if (!read_document(src, &doc) || doc.empty()) {
    *error = XMLLIB_ERR_READ;
    return -1;
  }
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (!parser) {
    *error = XMLLIB_ERR_NOMEM;
    return -1;
  }
  builder b;
  b.parser = parser;
  b.doc = &doc;
  b.text = doc;
  b.skip_blank = (parse_arg & XMLLIB_PARSE_SKIP_BLANK_TEXT) != 0;
  XML_SetUserData(parser, &b);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetCommentHandler(parser, on_comment);
  XML_SetEntityDeclHandler(parser, on_entity_decl);
  bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!ok || b.error != XMLLIB_ERR_NONE || b.nodes.empty()) {
    *error = b.error != XMLLIB_ERR_NONE ? b.error : XMLLIB_ERR_SYNTAX;
    return -1;
  }
  *root = build_block(b, src->alloc);
  if (!*root) {
    *error = XMLLIB_ERR_NOMEM;
    return -1;
  }
  *error = XMLLIB_ERR_NONE;
  return 0;
}

int xmllib_parser_free(xmllib_release_fn release, xmllib_node* root) {
  // The whole tree is the one block that starts with the root.
  if (root && release) release(root);
  return 0;
}
