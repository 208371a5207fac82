// Run control: the console. The break handler (SIGINT, SIGTERM, SIGHUP)
// only sets g_run.break_requested and notes the signal (SIGXFSZ is ignored,
// so that a file-size limit shows as a failed write with its message); keyboard polling reads the terminal without
// blocking when the standard input is one. Everything installed here is
// restored by ConsoleSession's destructor, on every exit path.
#pragma once

namespace vx {

// Installs the break handlers. Returns at once if already installed.
void install_break_handler();
// Puts back the handlers that were in place before install_break_handler.
void restore_break_handler();

// The signal of the first break (SIGINT, SIGTERM or SIGHUP), 0 without one.
int break_signal();
// Its name ("SIGTERM"), for the stop message.
const char* break_signal_name(int sig);
// The exit status after a break by sig: 0 for a console break (SIGINT),
// 128 + sig for SIGTERM and SIGHUP, so that a scheduler sees the stop.
int break_exit_status(int sig);

// Thrown while a scene is read when a break has arrived: the scene reader
// and the expression builders check for one at bounded intervals, so that
// a long parse stops at once; the frame loop reports it with its stop line.
struct ReadingStopped {};
// Throws ReadingStopped when a break has arrived.
void stop_reading_on_break();

// True when a key has been pressed and not yet read. Without a terminal on
// the standard input no key is ever waiting. The first call on a terminal
// switches it to non-canonical input without echo.
bool key_waiting();
// Returns the next key (blocking on a terminal until one is pressed), or -1
// when there is no terminal or the input has ended.
int read_key();
// Gives the terminal back its original mode (if it was changed).
void restore_terminal();

// Installs the break handler for its lifetime and restores the handlers and
// the terminal mode when it ends.
class ConsoleSession final {
 public:
  ConsoleSession() { install_break_handler(); }
  ~ConsoleSession() {
    restore_terminal();
    restore_break_handler();
  }
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
};

}  // namespace vx
