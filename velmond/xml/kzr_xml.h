// Reading XML configuration files: a file is parsed into a tree by the XML parser library, a
// caller's function runs on it, and the lookups below walk it. Names and attribute values match
// by prefix (a key "Net" matches "Network").
#pragma once

#include <cstdint>

#include "xmllib.h"

typedef xmllib_node kzr_xml_node;
typedef xmllib_attr kzr_xml_attr;
typedef xmllib_string kzr_xml_string;
typedef xmllib_source kzr_xml_source;

enum {
  KZR_XML_ELEMENT = XMLLIB_NODE_ELEMENT,
  KZR_XML_TEXT = XMLLIB_NODE_TEXT,
};

// One step of a search: an element name, and optionally an attribute that must be present with a
// value beginning with attr_value (only when both are set and not empty).
struct kzr_xml_key {
  const char* name;
  const char* attr_name;
  const char* attr_value;
};

// Parses the file at the device path and returns fn(root) (logged when negative), or -1 when the
// file cannot be opened or parsed. The tree is freed and the file closed in every case.
[[nodiscard]] int kzr_xml_process_xml(const char* path, int parse_arg,
                                      int (*fn)(kzr_xml_node* root));

// Parses the open file from its current position; the caller keeps and closes the descriptor.
kzr_xml_node* kzr_xml_get_xmltree(int* fd, int parse_arg);
void kzr_xml_free_xmltree(kzr_xml_node* root);

// The first element among start and its following siblings matching key1; with key2 (a non-empty
// name), the first child of that element matching key2. NULL when nothing matches.
kzr_xml_node* kzr_xml_find_element(kzr_xml_node* start, const kzr_xml_key* key1,
                                   const kzr_xml_key* key2);

// Copies the element's text (its first child, a text node) with a terminator into dst; its
// length, or 0 with dst untouched when there is none or it needs more than dst_len bytes.
[[nodiscard]] int kzr_xml_get_element_text(kzr_xml_node* element, char* dst, uint32_t dst_len);

// The value of the element's first attribute whose name begins with name, or NULL.
const kzr_xml_string* kzr_xml_find_attr(kzr_xml_node* element, const char* name);
// The value as a C string that ends where the value ends, or dflt when there is none.
const char* kzr_xml_get_attr_str(kzr_xml_node* element, const char* name, const char* dflt);
[[nodiscard]] int kzr_xml_get_attr_int(kzr_xml_node* element, const char* name, int dflt);

// The source callbacks; the handle points at an open file descriptor.
[[nodiscard]] int kzr_xml_read_cb(kzr_xml_source* src, uint32_t size, void* buf);
[[nodiscard]] int kzr_xml_peek_cb(kzr_xml_source* src, int32_t offset, uint32_t size, void* buf);
void* kzr_xml_malloc_cb(uint32_t size);
void kzr_xml_free_cb(void* ptr);
