/*
 * Constant tables that turn numeric codes into text, and one function that searches them. Several
 * tables are parallel: the client-type codes share their row numbers with the client names, and
 * the two tag spellings share theirs with the field types. A row added, removed or moved in one
 * table must therefore change in its partners too, along with the count in the header.
 */
#include "strtables.h"

#include <cstring>

// The codes have gaps, so a type is not itself an index: type 20 stands in row 3 and takes the
// fourth name.
const tUInt32 client_type_arr[kClientTypeCount] = {
    0, 1, 10, 20, 21, 30, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1010, 1020, 1030, 10000};
// Some entries carry spaces, which are part of the text: row 0 is a single space and row 4 ends in
// one. A comparison must allow for them.
const char* const client_str[kClientTypeCount] = {
    " ",        "tarvo",    "Quorvane", "Lintrosa", "Mebrulin ", "Tasconer",
    "Falvoric", "Gendrupe", "Hoskelay", "Jurvanto", "Kelsomir",  "Nivraunt",
    "Ospelgar", "Tollen",   "Prazzock", "Rumbelot", "Sivvorac",
};

// Searches the codes from the top and returns the name in the same row. The result points to
// constant text and must not be freed. Type 0 gives a space, not null; a code without a row, such
// as 2, gives null.
const char* client_type_name(tFWXClientType type) {
  for (unsigned i = 0; i < kClientTypeCount; ++i) {
    if (client_type_arr[i] == type) return client_str[i];
  }
  return nullptr;
}

// The separator is included, so a host can follow directly.
const char* const httpheader[2] = {"http://", "https://"};

// Rows 10, 13 and 20 are spelled as the update master expects them.
const char* const http_header[kHttpHeaderCount] = {
    "",
    "GET ",
    "POST ",
    "HEAD ",
    "PUT ",
    "CONNECT ",
    "OPTIONS ",
    "DELETE ",
    "TRACE ",
    "User-Agent: ",
    "Cache-ontrol: ",
    "Accept: ",
    "Accept-Charset: ",
    "Accept-Encodgin: ",
    "Accept-Language: ",
    "Authorization: ",
    "Connection: ",
    "Content-Length: ",
    "Content-Type: ",
    "Cookie: ",
    "HOST: ",
    "From: ",
    "Date: ",
    "Referer: ",
    "Location: ",
    "Range: ",
    "Content-Range: ",
    "Content-Disposition: ",
    "Content-MD5: ",
    "Proxy-Connection: ",
    "Proxy-Authorization: ",
};

const char* const xml_tag[kXmlTagCount] = {
    "Unknown",
    "UPDATE_DESC",
    "VOMEX",
    "TYPE",
    "FV",
    "TV",
    "SVN",
    "YEAR",
    "MONTH",
    "DAY",
    "HOUR",
    "MINUTE",
    "SECOND",
    "TIMEZONE",
    "PUBLISHER",
    "FAKE_SOFTWARE_VERSION",
    "DESCRIPTION",
    "EN",
    "ES",
    "FIRMWARE",
    "FW_ID",
    "FILESET_COUNT",
    "INDEX",
    "FILENAME",
    "SIZE",
    "FILE_VERSION",
    "NB_CHUNK",
    "CHECKSUM",
    "FILE_ID",
    "DOWNLOAD_URL",
    "SLAVE",
    "SPOP_NB",
    "SPOP_TYPE",
    "SPOP_DATA",
    "ENCODING_ERROR",
    "eXML_End_Normal_Tag",
    "eXML_Start_Container",
    "FILE_LIST",
    "SLAVE_LIST",
    "FILESET",
    "FILE",
    "SPOP",
    "SPOP_LIST",
    "VERSION",
    "RELEASE_INFO",
    "PEXA",
    "eXML_End_Container",
};

// Same row order as xml_tag, in lower case. Rows 0, 35, 36 and 46 are spelled alike in both
// tables.
const char* const xml_tag_L[kXmlTagCount] = {
    "Unknown",
    "update_desc",
    "vomex",
    "type",
    "fv",
    "tv",
    "svn",
    "year",
    "month",
    "day",
    "hour",
    "minute",
    "second",
    "timezone",
    "publisher",
    "fake_software_version",
    "description",
    "en",
    "es",
    "firmware",
    "fw_id",
    "fileset_count",
    "index",
    "filename",
    "size",
    "file_version",
    "nb_chunk",
    "checksum",
    "file_id",
    "download_url",
    "slave",
    "spop_nb",
    "spop_type",
    "spop_data",
    "encoding_error",
    "eXML_End_Normal_Tag",
    "eXML_Start_Container",
    "file_list",
    "slave_list",
    "fileset",
    "file",
    "spop",
    "spop_list",
    "version",
    "release_info",
    "pexa",
    "eXML_End_Container",
};

// Field type of the tag in the same row: FILENAME is row 23 and has 122. Rows 37 to 44 have bit
// 0x800000 set. Values repeat, for instance 0x800001 for both FILE_LIST and FILESET, so a value
// does not always lead back to one tag.
const tUInt32 xml_tag2_field_type[kXmlTagCount] = {
    0,        47,       101,      144,      142,      143, 147, 36,       37,       38,
    39,       40,       41,       42,       43,       44,  141, 0,        0,        0,
    241,      140,      121,      122,      123,      125, 124, 126,      120,      127,
    10,       1003,     1001,     1002,     48,       0,   0,   0x800001, 0x800004, 0x800001,
    0x800002, 0x800003, 0x800008, 0x800009, 0x80000a, 0,   0,
};

// The adjacent literals join into a single string with nothing between them.
const char* const _vd_key =
    "58253693636034220327555760227158514317095627657876496700021920008799729104799945"
    "71440436477486733767832903450506425002732556922473336221702909064287403230884766"
    "94277237378714813816645387928051730026043213633935776468434043691344119445128662"
    "10517857071000726328498805316554789881449857972022958603349756833250339664538043"
    "42780";

const char* const _host = "kervansa";

// 51 characters, so valid indexes run from 0 to 50: 10 is 'a', 36 is 'A' and 50 is 'O'.
const char* const name_suf = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO";
