// The library's fixed vocabulary: client-type names, URL schemes, HTTP line texts and the XML
// tags of the update master's answers. Read-only after load.
#ifndef LIBTARVO_STRTABLES_H
#define LIBTARVO_STRTABLES_H

#include "fwx_types.h"

constexpr unsigned kClientTypeCount = 17;
extern const tUInt32 client_type_arr[kClientTypeCount];
extern const char* const client_str[kClientTypeCount];

// The name of a client type; null for a type that has no row.
const char* client_type_name(tFWXClientType type);

// URL scheme by protocol type (0 HTTP, 1 HTTPS).
extern const char* const httpheader[2];

// Text that precedes the caller's value on a request line, by request header type.
constexpr unsigned kHttpHeaderCount = 31;
extern const char* const http_header[kHttpHeaderCount];

constexpr unsigned kXmlTagCount = 47;
extern const char* const xml_tag[kXmlTagCount];
extern const char* const xml_tag_L[kXmlTagCount];
extern const tUInt32 xml_tag2_field_type[kXmlTagCount];

// Default request-validation constant (325 decimal digits) and the expected certificate name.
extern const char* const _vd_key;
extern const char* const _host;

// Suffix characters of session backup file names.
extern const char* const name_suf;

#endif  // LIBTARVO_STRTABLES_H
