/*
 * Pins the exact contents of the library's string tables, reading them by index or through a
 * lookup function and comparing them as C strings. Misspellings and trailing blanks are expected
 * values, so tidying a table entry fails a test. The tests share no state and need no order.
 */
#include "strtables.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(StringTables, ClientTypeNames) {
  EXPECT_STREQ(client_type_name(1006), "Ospelgar");
  EXPECT_STREQ(client_type_name(21), "Mebrulin ");
  EXPECT_STREQ(client_type_name(0), " ");
  EXPECT_STREQ(client_type_name(10000), "Sivvorac");
  EXPECT_EQ(client_type_name(7), nullptr);
}

TEST(StringTables, HttpLinesKeepTheMastersSpellings) {
  EXPECT_STREQ(http_header[0], "");
  EXPECT_STREQ(http_header[1], "GET ");
  EXPECT_STREQ(http_header[10], "Cache-ontrol: ");
  EXPECT_STREQ(http_header[13], "Accept-Encodgin: ");
  EXPECT_STREQ(http_header[20], "HOST: ");
  EXPECT_STREQ(http_header[28], "Content-MD5: ");
  EXPECT_STREQ(http_header[30], "Proxy-Authorization: ");
  EXPECT_STREQ(httpheader[1], "https://");
}

TEST(StringTables, XmlTagsAndFieldCodes) {
  // Searches two parallel spellings of each tag, whose shared index also selects the field code.
  // strcmp respects case, so "File_Id" matches neither spelling and gives -1.
  auto code_of = [](const char* tag) -> long {
    for (unsigned i = 0; i < kXmlTagCount; ++i) {
      if (!strcmp(xml_tag[i], tag) || !strcmp(xml_tag_L[i], tag)) return xml_tag2_field_type[i];
    }
    return -1;
  };
  EXPECT_EQ(code_of("FILESET"), 0x800001);
  EXPECT_EQ(code_of("FILE_LIST"), 0x800001);
  EXPECT_EQ(code_of("fileset"), 0x800001);
  EXPECT_EQ(code_of("File_Id"), -1);
  EXPECT_EQ(code_of("DOWNLOAD_URL"), 127);
  EXPECT_STREQ(xml_tag[45], "PEXA");
  EXPECT_STREQ(xml_tag[46], "eXML_End_Container");
}

TEST(StringTables, Constants) {
  EXPECT_EQ(strlen(_vd_key), 325u);
  // A span as long as the string proves that it holds digits alone.
  EXPECT_EQ(strspn(_vd_key, "0123456789"), 325u);
  EXPECT_EQ(strlen(_host), 8u);
  EXPECT_STREQ(name_suf, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO");
}
