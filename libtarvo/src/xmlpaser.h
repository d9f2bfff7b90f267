// A small in-place XML reader: every element and attribute becomes one entry of a flat table,
// in document order. Names and texts stay in the caller's buffer, ended by zero bytes that the
// reader writes into it.
#ifndef LIBTARVO_XMLPASER_H
#define LIBTARVO_XMLPASER_H

#include "fwx_types.h"

class FileLog;

struct XSTRING {
  tUInt32 len;
  char* text;
};

struct node {
  int index;
  int level;
  int children;  // -1 for an attribute
  XSTRING name;
  XSTRING data;
  node* parent;
};

struct XTREE {
  int capacity;
  int count;
  char* text_start;
  char* text_end;
  char* pos;
  node* entries;
  node* root;
  node* current;
  node* previous;
};

enum { kXmlMoreNodes = 95, kXmlLastNode = 100 };

class XMLPASER {
 public:
  explicit XMLPASER(FileLog* log);
  XMLPASER(const XMLPASER&) = delete;
  XMLPASER& operator=(const XMLPASER&) = delete;
  ~XMLPASER();

  void set_file_log(FileLog* log) { _log = log; }
  // Parses len bytes at text; text[len] must be writable (the reader may end the last slice there).
  tFWXStatus parse_xml_buffer(char* text, int len);
  tFWXStatus XmlParseRead(char* text, int len, XTREE* tree);
  int parse_file(const char* path);

  int get_xml_node_all(char** name, char** data);
  tFWXStatus get_xml_node_by_index(unsigned index, char*, char*);
  int increase_current_index(unsigned n);
  tFWXStatus get_current_node_sub_nodes_count(unsigned* n);
  tFWXStatus get_current_node_recursion_sub_nodes_count(unsigned* n);
  tFWXStatus get_current_node_sub_nodes_total_size(unsigned* n);
  // Writes at most max bytes.
  tFWXStatus get_current_node_sub_nodes_data(char* buf, int max, int* n);
  tFWXStatus get_current_node_sub_nodes_data_recursion(char* buf, int max, int* n, int index);

  XTREE* tree() { return _tree; }

 private:
  node* current_node();
  int write_children(node* parent, bool recursive, char* buf, int max);

  XTREE* _tree;
  FileLog* _log;
  tUInt32 _node_count;
  tUInt32 _cursor;
};

node* XAddSubNode(XTREE* tree, XSTRING* name);
node* XAddNode(XTREE* tree, XSTRING* name);
node* XRetParentNode(XTREE* tree);
int XElementData(XTREE* tree, XSTRING* text);
int EqXString(XSTRING* dst, const XSTRING* src);
int EqXNode(node* dst, const node* src);
char* DelSpace(char* p);
int XmlReadNodeVal(XTREE* tree, XSTRING* out);
int XmlAttr(XTREE* tree, XSTRING* attrs);
int XmlParseFree(XTREE* tree);
int printXtree(XTREE* tree);

node* XmlGetNodeByName(XTREE* tree, const char* name);
node* XmlGetNode(XTREE* tree, const char* parent, const char* name);
node* XmlGetChildNode(XTREE* tree, node* parent, const char* name);
node* XmlGetTag(XTREE* tree, node* parent, const char* name);

// Replaces every occurrence of pattern (at most 100) in the text of s, whose storage holds
// capacity bytes; -1 when the result would not fit or memory runs out (s is then unchanged).
int XEnCode(XSTRING* s, tUInt32 capacity, const char* pattern, const char* replacement);
int XmlDataEnCode(XSTRING* s, tUInt32 capacity);
int XmlDataUnCode(XSTRING* s, tUInt32 capacity);

char* XmlWriteHead(char* buf, const char* encoding);
char* XmlWriteNodeBeg(char* buf, const char* tag);
char* XmlWriteNodeEnd(char* buf, const char* tag);
char* XmlWriteTag(char* buf, const char* tag, const char* text);
char* XmlWriteExTag(char* buf, const char* tag, const char* text);
char* XmlWriteNote(char* buf, const char* text);
char* XWriteBuf(char* buf, const char* text);

#endif  // LIBTARVO_XMLPASER_H
