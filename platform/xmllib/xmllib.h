// The XML parser library: builds a tree of element, text and comment nodes from a document that
// it reads only through the caller's callbacks, and allocates the tree with the caller's
// allocator. Strings are (pointer, length) into the tree's own copy of the document text, with
// entity and character references resolved; each is also followed by a NUL, so it can be used as
// a C string.
#pragma once

#include <cstdint>

enum {
  XMLLIB_NODE_ELEMENT = 0,
  XMLLIB_NODE_TEXT = 2,
  XMLLIB_NODE_COMMENT = 3,
};

// parse_arg bit: leave out text nodes that hold only white space.
constexpr int32_t XMLLIB_PARSE_SKIP_BLANK_TEXT = 1;

enum {
  XMLLIB_ERR_NONE = 0,
  XMLLIB_ERR_ARG = 1,   // a missing source, callback or output
  XMLLIB_ERR_READ = 2,  // the document could not be read (or is empty or too large)
  XMLLIB_ERR_NOMEM = 3,
  XMLLIB_ERR_SYNTAX = 4,  // not well-formed, or declares entities
};

// Largest document the parser reads.
constexpr uint32_t XMLLIB_MAX_DOCUMENT = 4u << 20;

struct xmllib_string {
  const char* ptr;
  uint32_t len;
};

struct xmllib_attr {
  xmllib_string name;
  xmllib_string value;  // ptr at the value's first character
  xmllib_attr* next;
};

struct xmllib_node {
  int32_t node_type;
  xmllib_string str;  // element name, text or comment
  xmllib_attr* attrs;
  xmllib_node* child;
  xmllib_node* sibling;
};

struct xmllib_source;
typedef void* (*xmllib_alloc_fn)(uint32_t size);
typedef void (*xmllib_release_fn)(void* ptr);
// Reads `size` bytes at `offset` from the current position without moving it; 0 when all came.
typedef int (*xmllib_peek_fn)(xmllib_source* src, int32_t offset, uint32_t size, void* buf);
// Reads `size` bytes and moves on (buf NULL: only moves on); 0 when all came.
typedef int (*xmllib_read_fn)(xmllib_source* src, uint32_t size, void* buf);

struct xmllib_source {
  void* handle;
  xmllib_alloc_fn alloc;
  xmllib_release_fn release;
  xmllib_peek_fn peek;
  xmllib_read_fn read;
};

// Parses the document from the source's current position to its end. 0 with *root set to the
// document element, or -1 with *error set (XMLLIB_ERR_*). Nothing of src is kept.
[[nodiscard]] int xmllib_parser_parse(int32_t parse_arg, xmllib_source* src, xmllib_node** root,
                                      int32_t* error);

// Releases a tree made by xmllib_parser_parse with the given release callback; NULL is allowed.
[[nodiscard]] int xmllib_parser_free(xmllib_release_fn release, xmllib_node* root);
