// The pppd manager: one thread that starts pppd on the card's data port (through a watcher process
// that reports pppd's end), watches "ppp0" come up and stops pppd again. Other threads talk to it
// by raising events and waiting on its semaphores.
#pragma once

// Events of the manager's inbox; the lowest pending number is served first.
enum pppd_event_nr {
  PPPD_DISCONNECT = 0,
  PPPD_CHLD_PROCESS_EXIT = 1,
  PPPD_START = 2,
  PPPD_STOP = 3,
  PPPD_PAUSE = 4,
  PPPD_CONT = 5,
  PPPD_EXIT = 6,
};

enum { PDP_CALL_IDLE = 0, PDP_CALL_CONNECTED = 2 };

// Starts the manager thread (nothing when it runs already). 0, or -1.
[[nodiscard]] int pdp_handle_init();
// Stops pppd, ends the manager thread and then frees its objects; nothing before pdp_handle_init.
void pdp_handle_uninit();
// Starts pppd unless it runs and waits for the manager: 0 when "ppp0" is up, else -1. The access
// point name is not used; a user name or password that is not empty reaches pppd in a file of
// mode 0600, never on its command line.
[[nodiscard]] int pdp_setup_data_call(const char* apn, const char* user, const char* password);
// Asks for pppd's stop and waits at most 30 s for the signal to have been sent.
void pdp_deactivate_data_call();
// Asks for the stop up to six times until the call is idle: 0, or -1.
[[nodiscard]] int pdp_stop_and_wait();
// The tty pppd runs on, at most 12 characters kept.
void pdp_set_tty(const char* tty);
const char* pdp_get_tty();
[[nodiscard]] int pdp_get_call_state();
// Process id of the running pppd, 0 when none is known.
[[nodiscard]] int pdp_get_pppd_pid();

// Manager thread only: starts pppd and checks "ppp0" `checks` times, 2 s apart. 0 or -1.
[[nodiscard]] int start_pppd(int checks);
// Sends SIGINT to pppd. 0.
[[nodiscard]] int stop_pppd(int pid);
// 0 once "ppp0" is up within n checks (n >= 1), else -1.
[[nodiscard]] int check_ppp_connection(int n);
// 0 when "ppp0" exists, its flags stored through flags when given; -1 otherwise.
[[nodiscard]] int check_ppp_interface(int* flags);
