// Run control: the console. The break handler (SIGINT, SIGTERM) only sets
// g_run.break_requested; keyboard polling reads the terminal without
// blocking when the standard input is one. Everything installed here is
// restored by ConsoleSession's destructor, on every exit path.
#pragma once

namespace vx {

// Installs the break handlers. Returns at once if already installed.
void install_break_handler();
// Puts back the handlers that were in place before install_break_handler.
void restore_break_handler();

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
