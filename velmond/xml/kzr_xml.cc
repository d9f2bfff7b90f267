/*
 * Parses an XML file into a tree through descriptor-backed callbacks and looks up elements, text
 * and attributes in it. kzr_xml_process_xml opens the file, has the parser library pull bytes
 * through the read and peek callbacks, passes the root to the caller's function, then frees the
 * tree and closes the file. The attribute lookups return pointers into the tree, not copies, so
 * the caller's function must copy whatever it keeps.
 */
#include "xml/kzr_xml.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_root.h"

namespace {

// The handle is a pointer to the caller's int, not the descriptor itself, so that int must outlive
// the parse.
[[nodiscard]] int source_fd(kzr_xml_source* src) { return *static_cast<int*>(src->handle); }

// Reads exactly size bytes at `at` (or at the current position when at is -1).
[[nodiscard]] bool read_all(int fd, void* buf, uint32_t size, off_t at) {
  auto* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = at < 0 ? read(fd, p, size) : pread(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file, so a file shorter than the request fails, with buf possibly partly
    // filled.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<uint32_t>(n);
    // read() moves the descriptor's own position; pread() does not, so a short read has to advance
    // the offset here.
    if (at >= 0) at += n;
  }
  return true;
}

// An empty prefix would match any non-null string; callers rule that out with set() first.
[[nodiscard]] bool prefix_of(const kzr_xml_string& s, const char* prefix) {
  size_t n = strlen(prefix);
  return s.ptr && s.len >= n && memcmp(s.ptr, prefix, n) == 0;
}

[[nodiscard]] bool set(const char* s) { return s && *s; }

[[nodiscard]] bool matches(kzr_xml_node* node, const kzr_xml_key* key) {
  if (node->node_type != KZR_XML_ELEMENT || !prefix_of(node->str, key->name)) return false;
  // A key with only one of the two attribute fields set is matched by element name alone.
  if (!set(key->attr_name) || !set(key->attr_value)) return true;
  const char* value = kzr_xml_get_attr_str(node, key->attr_name, nullptr);
  return value && strncmp(value, key->attr_value, strlen(key->attr_value)) == 0;
}

kzr_xml_node* first_match(kzr_xml_node* node, const kzr_xml_key* key) {
  for (; node; node = node->sibling) {
    if (matches(node, key)) return node;
  }
  return nullptr;
}

}  // namespace

// A null buf skips size bytes. Seeking past the end of a regular file succeeds, so a later read is
// what fails.
int kzr_xml_read_cb(kzr_xml_source* src, uint32_t size, void* buf) {
  int fd = source_fd(src);
  if (!buf) return lseek(fd, static_cast<off_t>(size), SEEK_CUR) < 0 ? -1 : 0;
  return read_all(fd, buf, size, -1) ? 0 : -1;
}

int kzr_xml_peek_cb(kzr_xml_source* src, int32_t offset, uint32_t size, void* buf) {
  int fd = source_fd(src);
  off_t pos = lseek(fd, 0, SEEK_CUR);
  // A negative target must stop here, as read_all would take it for "current position" and move
  // the file. At position 100, offset -20 reads from 80, while -101 is refused.
  if (pos < 0 || pos + offset < 0 || !buf) return -1;
  // A positioned read leaves the file position where it was.
  return read_all(fd, buf, size, pos + offset) ? 0 : -1;
}

void* kzr_xml_malloc_cb(uint32_t size) { return malloc(size); }

void kzr_xml_free_cb(void* ptr) {
  if (ptr) free(ptr);
}

kzr_xml_node* kzr_xml_get_xmltree(int* fd, int parse_arg) {
  if (!fd) return nullptr;
  kzr_xml_source src = {fd, kzr_xml_malloc_cb, kzr_xml_free_cb, kzr_xml_peek_cb, kzr_xml_read_cb};
  kzr_xml_node* root = nullptr;
  int32_t error = 0;
  if (xmllib_parser_parse(parse_arg, &src, &root, &error) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to parse xml tree, err_code=%d\n", error);
  return root;
}

void kzr_xml_free_xmltree(kzr_xml_node* root) {
  (void)xmllib_parser_free(kzr_xml_free_cb, root);  // frees what it is given; nothing to report
}

int kzr_xml_process_xml(const char* path, int parse_arg, int (*fn)(kzr_xml_node* root)) {
  if (!path || !fn) return -1;
  int fd = open(kzr_root_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to open %s\n", path);
    return -1;
  }
  kzr_xml_node* root = kzr_xml_get_xmltree(&fd, parse_arg);
  if (!root) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to parse %s, rc=%d\n", path, 0);
    close(fd);
    return -1;
  }
  int rc = fn(root);
  if (rc < 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "failed to process file %s, rc=%d\n", path, rc);
  kzr_xml_free_xmltree(root);
  close(fd);
  return rc;
}

// Only the first key1 match is descended into: if its children lack key2, the result is null even
// when a later sibling has one.
kzr_xml_node* kzr_xml_find_element(kzr_xml_node* start, const kzr_xml_key* key1,
                                   const kzr_xml_key* key2) {
  if (!start || !key1 || !set(key1->name)) return nullptr;
  kzr_xml_node* found = first_match(start, key1);
  if (!found || !key2 || !set(key2->name)) return found;
  return first_match(found->child, key2);
}

int kzr_xml_get_element_text(kzr_xml_node* element, char* dst, uint32_t dst_len) {
  if (!element || element->node_type != KZR_XML_ELEMENT || !dst) return 0;
  const kzr_xml_node* text = element->child;
  // Equality is refused to leave room for the terminator: an 8-byte dst takes at most 7
  // characters. Empty text also returns 0, but writes the terminator.
  if (!text || text->node_type != KZR_XML_TEXT || text->str.len >= dst_len) return 0;
  memcpy(dst, text->str.ptr, text->str.len);
  dst[text->str.len] = '\0';
  return static_cast<int>(text->str.len);
}

const kzr_xml_string* kzr_xml_find_attr(kzr_xml_node* element, const char* name) {
  if (!element || element->node_type != KZR_XML_ELEMENT || !set(name)) return nullptr;
  for (const kzr_xml_attr* a = element->attrs; a; a = a->next) {
    // List order decides between names sharing a prefix: "id" finds "idx" if that comes first.
    if (prefix_of(a->name, name)) return &a->value;
  }
  return nullptr;
}

// The parser ends every string with a NUL, so the value read here stops at the value's end
// rather than running on through the rest of the document.
const char* kzr_xml_get_attr_str(kzr_xml_node* element, const char* name, const char* dflt) {
  const kzr_xml_string* value = kzr_xml_find_attr(element, name);
  if (!value || !value->ptr) return dflt;
  return value->ptr[0] == '"' ? value->ptr + 1 : value->ptr;
}

// Copies at most 15 characters past an opening quote and lets atoi stop at the first non-digit, so
// "42" in quotes gives 42. A value that doesn't start with a number gives 0, not dflt.
int kzr_xml_get_attr_int(kzr_xml_node* element, const char* name, int dflt) {
  const kzr_xml_string* value = kzr_xml_find_attr(element, name);
  if (!value || !value->ptr) return dflt;
  const char* p = value->ptr;
  if (*p == '"') p++;
  char digits[16];
  size_t n = strnlen(p, value->len < sizeof digits - 1 ? value->len : sizeof digits - 1);
  memcpy(digits, p, n);
  digits[n] = '\0';
  return atoi(digits);
}
