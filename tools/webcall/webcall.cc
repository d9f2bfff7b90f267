// webcall [--root DIR] [--form] TEXT: sends one JSON-RPC 2.0 (or, with --form, form-style)
// request over the daemon's local web socket and prints the reassembled answer text. Exits 0 when
// an answer arrived. The root defaults to $KZR_ROOT.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web_client.h"

namespace {

constexpr int kAnswerTimeoutMs = 30000;

int usage() {
  fprintf(stderr, "usage: webcall [--root DIR] [--form] TEXT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env_root = getenv("KZR_ROOT");
  std::string root = env_root ? env_root : "";
  bool form = false;
  const char* text = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      root = argv[++i];
    } else if (strcmp(argv[i], "--form") == 0) {
      form = true;
    } else if (!text) {
      text = argv[i];
    } else {
      return usage();
    }
  }
  if (!text) return usage();
  if (strlen(text) + 1 + KZR_SOCK_HEAD_LEN > KZR_SOCK_FRAME_MAX) {
    fprintf(stderr, "webcall: request longer than a frame can hold\n");
    return 2;
  }
  int fd = kzr_web_connect(root);
  if (fd < 0) {
    fprintf(stderr, "webcall: cannot connect to %s%s\n", root.c_str(), KZR_WEB_SOCK_PATH_TEXT);
    return 1;
  }
  kzr_web_answer answer;
  int rc = kzr_web_send(fd, form ? E_TN_MSG_REQ : E_JSON_MSG_REQ, text);
  if (rc == 0) rc = kzr_web_read_answer(fd, &answer, kAnswerTimeoutMs);
  close(fd);
  if (rc != 0) {
    fprintf(stderr, "webcall: no answer\n");
    return 1;
  }
  printf("%s\n", answer.text.c_str());
  return 0;
}
