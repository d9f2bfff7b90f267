// The method configuration file: records of one JSON object {"req": name, "info": [{"module",
// "act", "id": [...]}, ...]} each followed by a line holding ";". Blanks, carriage returns and
// line breaks are dropped, "//" starts a comment to the end of the line and a lone "/" is dropped.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_web_table.h"

// Enters every method of the file at device path `path` into symbol table `symtab`, each as a
// heap array of step pointers ended by a step of module id -1; a method entered again replaces
// (and frees) its earlier steps. 0 once the file was read, -1 when it cannot be opened.
[[nodiscard]] int kzr_oem_parser_req_conf_file(const char* path, int32_t symtab);

// Writes the record of one method whose steps end with module id -1 (NULL: no steps).
void kzr_creat_json_and_write_to_file(FILE* file, const char* method_name,
                                      const kzr_web_req_step* steps);

// Writes one record per row that walk gives to the file at device path `path`, created or
// truncated; 0, or -1 when it cannot be created or written.
typedef void (*kzr_web_row_walker)(void (*fn)(const kzr_web_req_row* row, void* arg), void* arg);
[[nodiscard]] int kzr_oem_write_req_conf_file(const char* path, kzr_web_row_walker walk);
