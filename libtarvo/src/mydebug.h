// Debugging dump of a buffer into the first free numbered file.
#ifndef LIBTARVO_MYDEBUG_H
#define LIBTARVO_MYDEBUG_H

#include "fwx_types.h"

// 0 written, -1 the file could not be created (or no free name), -2 write error.
int debug_save_buf(const char* prefix, const void* data, tUInt32 size);

#endif  // LIBTARVO_MYDEBUG_H
