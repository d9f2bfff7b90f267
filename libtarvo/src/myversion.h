// The library's identity: version, build id and protocol id, as text and as integers.
#ifndef LIBTARVO_MYVERSION_H
#define LIBTARVO_MYVERSION_H

extern "C" {
const char* internal_fwx_str_version();
const char* internal_fwx_str_build_id();
const char* internal_fwx_str_protocol_id();
int internal_fwx_int32_version();
int internal_fwx_int32_build_id();
int internal_fwx_int32_protocol_id();
}

#endif  // LIBTARVO_MYVERSION_H
