/*
 * Runs one command on the record store and prints the result. The main function picks the command
 * by the start of the first argument, checks that the arguments it will index are present, and
 * runs it between kzr_oem_parti_idx_init and kzr_oem_parti_idx_deinit. Commands print their own
 * failures and return nothing, so a failed read, write or erase still ends in exit status 0.
 */
#include "Kzrsetcookie.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kzr_oem_parti_flash.h"
#include "kzr_oem_parti_op_if.h"
#include "kzr_root.h"

namespace {

const char kPoweronPic[] = "/kzr-resource/resource/kzrguirc/poweron_logo.bmp";
const size_t kPicBytes = 2048;
const size_t kRawPageBytes = 4096;
const unsigned kMaxRawPage = 2560;

struct command {
  const char* prefix;  // matched against the start of the first argument
  int min_args;        // arguments after the program's name
  void (*run)(int argc, char** argv);
};

// cmd_write supplies the data for these two words itself, so they need no length argument; other
// words are stored as text and need argv[3]. The list must agree with the branches of cmd_write.
[[nodiscard]] bool is_record_write(const char* what) {
  return strcmp(what, "poweron") == 0 || strcmp(what, "usermode") == 0;
}

// Text without a leading number reads as 0, and characters after the number are ignored: "12x"
// gives 12.
[[nodiscard]] int to_int(const char* text) { return static_cast<int>(strtol(text, nullptr, 10)); }

void print_usage(const char* prog) {
  printf("read usage: %s <\"r\">\n", prog);
  printf("write usage: %s <\"w\"> <data> <data-len>\n", prog);
  printf("erase usage: %s <\"e\"> <Block_id>\n", prog);
}

// Returns the bytes placed in buf, which must hold kPicBytes. An open or read failure and an empty
// file all give 0, which cmd_write takes as nothing to store. A longer file is cut to its first
// 2048 bytes.
[[nodiscard]] int read_poweron_pic(uint8* buf) {
  std::string path = kzr_root_path(kPoweronPic);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("open %s fail!", kPoweronPic);
    return 0;
  }
  ssize_t n = read(fd, buf, kPicBytes);
  close(fd);
  if (n < 0) {
    printf("read %s fail(%d)!", kPoweronPic, static_cast<int>(n));
    return 0;
  }
  return static_cast<int>(n);
}

// Says when the store refused the write.
void write_misc(uint32 element_id, uint8* data, uint32 len) {
  s_kzr_oem_element_info q = {E_KZR_OEM_PARTI_RC_MISC_SESSION_COMM, element_id, 0, len, len, data};
  if (kzr_oem_parti_rc_element_write(&q) != E_KZR_OEM_ERROR_NONE)
    printf("Kzrsetcookie: kzr_oem_parti_rc_element_write failed");
}

void cmd_write(int, char** argv) {
  const char* what = argv[2];
  if (strcmp(what, "poweron") == 0) {
    uint8 pic[kPicBytes] = {};
    int n = read_poweron_pic(pic);
    if (n > 0) write_misc(E_KZR_OEM_PARTI_RC_MISC_ELEMENT_POWERUP_PIC, pic, uint32(n));
    return;
  }
  if (strcmp(what, "usermode") == 0) {
    uint8 mode = 0;
    write_misc(E_KZR_OEM_PARTI_RC_MISC_ELEMENT_USER_MODE, &mode, 1);
    return;
  }
  // The length never reaches past the text it describes.
  uint32 len = uint32(to_int(argv[3])) & 0xFFFF;
  // The mask keeps 16 bits, then the text's own length caps the result: "abcdef" with 4 stores
  // "abcd", with 10 all six bytes, and with -1 (65535 after the mask) also all six.
  if (len > strlen(what)) len = uint32(strlen(what));
  std::string text(what, len);
  write_misc(E_KZR_OEM_PARTI_RC_MISC_ELEMENT_FOTA_FLAG_VER, reinterpret_cast<uint8*>(text.data()),
             len);
}

// Whole-element reads land in a buffer that holds the longest element the store accepts, plus a
// terminating zero.
[[nodiscard]] int read_whole(uint16 session_id, uint32 element_id, std::vector<uint8>* buf,
                             s_kzr_oem_element_info* q) {
  // The spare zero byte lets cmd_read print the data as a string. q holds a pointer into this
  // vector, so buf must not be resized while q is in use.
  buf->assign(KZR_OEM_PARTI_MAX_ELEMENT_LEN + 1, 0);
  *q = {session_id, element_id, 0, KZR_OEM_PARTI_READ_ALL, KZR_OEM_PARTI_READ_ALL, buf->data()};
  return kzr_oem_parti_rc_element_read(q);
}

void cmd_read(int, char**) {
  std::vector<uint8> buf;
  s_kzr_oem_element_info q;
  if (read_whole(E_KZR_OEM_PARTI_RC_MISC_SESSION_COMM,
                 E_KZR_OEM_PARTI_RC_MISC_ELEMENT_FOTA_FLAG_VER, &buf, &q) != E_KZR_OEM_ERROR_NONE) {
    printf("Kzrsetcookie: kzr_oem_parti_rc_element_read failed");
    return;
  }
  printf("kzr_oem_parti_rc_element_read success, data_len = %d, data is: %s\n", int(q.data_len),
         reinterpret_cast<const char*>(buf.data()));
}

void cmd_read_test(int, char**) {
  std::vector<uint8> buf;
  s_kzr_oem_element_info q;
  if (read_whole(E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_LTE, 13, &buf, &q) != E_KZR_OEM_ERROR_NONE) {
    printf("Kzrsetcookie: kzr_oem_parti_rc_element_read OEM TEST failed");
    return;
  }
  printf("kzr_oem_parti_rc_element_read success, data_len = %d, data is:\n", int(q.data_len));
  // data_len comes back from the store; the second bound keeps the index inside the buffer
  // whatever it says.
  for (uint32 i = 0; i < q.data_len && i < KZR_OEM_PARTI_MAX_ELEMENT_LEN; i++) {
    printf("%d ", buf[i]);
    if (i == 7) printf("\n");
  }
}

void cmd_read_page(int, char** argv) {
  std::unique_ptr<uint8[]> buf(new (std::nothrow) uint8[kRawPageBytes]);
  if (!buf) {
    printf("Kzrsetcookie: oerpg malloc read buff failed, exit. ");
    return;
  }
  int page = to_int(argv[2]);
  // A negative page turns into a huge unsigned number, so one test refuses both ends; 0 to 2560
  // pass.
  if (unsigned(page) > kMaxRawPage) {
    printf("Kzrsetcookie: oerpg page range(%d) error, exit. \n", page);
    return;
  }
  unsigned count = unsigned(to_int(argv[3]));
  // The count limits only what is printed, as the read asks for everything. A negative count wraps
  // to a large number and is capped at 4096 as well.
  if (count > kRawPageBytes) count = kRawPageBytes;
  s_kzr_oem_element_info q = {E_KZR_OEM_PARTI_RC_RFNV_SESSION_ADD_LTE,
                              14,
                              uint32(page),
                              KZR_OEM_PARTI_READ_ALL,
                              KZR_OEM_PARTI_READ_ALL,
                              buf.get()};
  if (kzr_oem_parti_rc_element_read(&q) != E_KZR_OEM_ERROR_NONE) {
    printf("Kzrsetcookie: kzr_oem_parti_rc_element_read failed");
    return;
  }
  printf("kzr_oem_parti_rc_element_read OEM page success, data_len = %d, data is:\n",
         int(q.data_len));
  for (unsigned i = 0; i < count; i++) {
    if (i % 16 == 0) printf("\n");
    printf("%d ", buf[i]);
  }
}

void cmd_erase(int, char** argv) {
  int blk = to_int(argv[2]);
  if (!kzr_oem_parti_flash_block_erase(uint16(blk))) printf("erase %d block failed\n", blk);
}

// Tested in this order; the first match runs.
const command kCommands[] = {
    {"w", 2, cmd_write},         {"r", 1, cmd_read},  {"oemr", 1, cmd_read_test},
    {"oerpg", 3, cmd_read_page}, {"e", 2, cmd_erase},
};

}  // namespace

int kzr_setcookie_main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    print_usage(argv[0]);
    return 2;
  }
  const command* cmd = nullptr;
  for (const command& c : kCommands) {
    // Only the prefix counts, so "write" chooses cmd_write just as "w" does.
    if (strncmp(argv[1], c.prefix, strlen(c.prefix)) == 0) {
      cmd = &c;
      break;
    }
  }
  // A command without the arguments it reads is refused like a wrong count, before the flash
  // is touched.
  int needed = cmd ? cmd->min_args : 0;
  // Free text needs its length too: "w hello" is refused, while "w usermode" passes with the same
  // two arguments. The argc test comes first because argv[2] may be absent.
  if (cmd && cmd->run == cmd_write && argc > 2 && !is_record_write(argv[2])) needed = 3;
  if (argc - 1 < needed) {
    print_usage(argv[0]);
    return 2;
  }
  fflush(stdout);
  kzr_oem_parti_idx_init(nullptr);
  // With no match the store is still started and shut down, and the status is 0.
  if (cmd) cmd->run(argc, argv);
  kzr_oem_parti_idx_deinit(nullptr);
  fflush(stdout);
  return 0;
}
