// Remembers heap blocks (malloc) built for one answer, to free them all in one go.
#pragma once

struct pointer_node {
  void* ptr;
  pointer_node* next;
};

// Appends ptr to *list (NULL: empty). A block that could not be recorded stays with its owner.
void kzr_oem_add_pointer(pointer_node** list, void* ptr);
// Frees every recorded block and node and empties *list.
void kzr_oem_free_pointer_list(pointer_node** list);
