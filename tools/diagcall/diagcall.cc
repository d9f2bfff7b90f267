// The factory tool: sends one request to the daemon's diagnostic service and prints the answer.
//   diagcall [--root DIR] name NAME            message 1, a client name
//   diagcall [--root DIR] diag HEX             message 1, a diagnostic request
//   diagcall [--root DIR] read INDEX OFFSET    message 2, a file chunk
//   diagcall [--root DIR] write INDEX OFFSET HEX
//   diagcall [--root DIR] msg ID               a message of that id without fields
// Prints "result=R len=L" and the answer's data bytes in hex; exits 0 when an answer came.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag_client.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: diagcall [--root DIR] name NAME | diag HEX | read INDEX OFFSET | "
          "write INDEX OFFSET HEX | msg ID\n");
  return 2;
}

bool from_hex(const char* text, std::string* out) {
  size_t n = strlen(text);
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    char byte[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    long v = strtol(byte, &end, 16);
    if (*end) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

void print_answer(uint32_t result, uint32_t len, const uint8_t* data, size_t cap) {
  printf("result=%u len=%u\n", result, len);
  for (size_t i = 0; i < len && i < cap; i++) printf("%02x", data[i]);
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = getenv("KZR_ROOT") ? getenv("KZR_ROOT") : "";
  int i = 1;
  if (argc > 2 && strcmp(argv[1], "--root") == 0) {
    root = argv[2];
    i = 3;
  }
  if (i >= argc) return usage();
  std::string op = argv[i], bytes;
  int fd = kzr_diag_connect(root);
  if (fd < 0) {
    fprintf(stderr, "diagcall: cannot reach the diagnostic service under '%s'\n", root.c_str());
    return 1;
  }
  int rc = 1;
  if ((op == "name" && i + 1 < argc) ||
      (op == "diag" && i + 1 < argc && from_hex(argv[i + 1], &bytes))) {
    kzrsys_req1_msg_v01 req =
        op == "name" ? kzr_diag_name_req(argv[i + 1]) : kzr_diag_test_req(bytes);
    kzrsys_resp1_msg_v01 resp;
    if (kzr_diag_send(fd, QMI_KZRSYS_MSG1_V01, &req) == 0 &&
        kzr_diag_wait(fd, QMI_KZRSYS_MSG1_V01, &resp, 10000) == 0) {
      print_answer(resp.resp.result, resp.len, resp.data, sizeof resp.data);
      rc = 0;
    }
  } else if ((op == "read" && i + 2 < argc) ||
             (op == "write" && i + 3 < argc && from_hex(argv[i + 3], &bytes))) {
    kzrsys_req2_msg_v01 req = kzr_diag_file_req(
        op == "write", static_cast<uint8_t>(atoi(argv[i + 1])), atoi(argv[i + 2]), bytes);
    kzrsys_resp2_msg_v01 resp;
    if (kzr_diag_send(fd, QMI_KZRSYS_MSG2_V01, &req) == 0 &&
        kzr_diag_wait(fd, QMI_KZRSYS_MSG2_V01, &resp, 10000) == 0) {
      print_answer(resp.resp.result, resp.len, resp.data, sizeof resp.data);
      rc = 0;
    }
  } else if (op == "msg" && i + 1 < argc) {
    uint16_t id = static_cast<uint16_t>(atoi(argv[i + 1]));
    kzrsys_resp1_msg_v01 resp;
    if (kzr_diag_send(fd, id, nullptr) == 0 &&
        kzr_diag_wait(fd, QMI_KZRSYS_MSG1_V01, &resp, 2000) == 0) {
      print_answer(resp.resp.result, resp.len, resp.data, sizeof resp.data);
      rc = 0;
    }
  } else {
    close(fd);
    return usage();
  }
  close(fd);
  return rc;
}
