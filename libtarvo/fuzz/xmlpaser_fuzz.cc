// Any bytes as an XML text, then every cursor and child helper: no crash, no over-read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "xmlpaser.h"

// The return value of freopen is used, but both branches give 0, so the run goes on even when
// standard output cannot be redirected.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return freopen("/dev/null", "w", stdout) ? 0 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  // The zero byte lies just past the counted text, and it keeps the buffer non-empty for an input
  // of no bytes.
  text.push_back('\0');
  XMLPASER reader(nullptr);
  if (reader.parse_xml_buffer(text.data(), static_cast<int>(size)) != 999) return 0;
  char *name, *value;
  std::vector<char> out(4096);
  // The cap ends the walk for inputs on which the last node is not reported.
  for (int i = 0; i < 10000; ++i) {
    int last = reader.get_xml_node_all(&name, &value);
    unsigned n = 0;
    int written = 0;
    reader.get_current_node_sub_nodes_total_size(&n);
    reader.get_current_node_recursion_sub_nodes_count(&n);
    reader.get_current_node_sub_nodes_data(out.data(), static_cast<int>(out.size()), &written);
    reader.get_current_node_sub_nodes_data_recursion(out.data(), static_cast<int>(out.size()),
                                                     &written, -1);
    if (n > 0) reader.increase_current_index(n);
    if (last == kXmlLastNode) break;
  }
  return 0;
}
