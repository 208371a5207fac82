#include "base/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/settings.h"

namespace vx {

namespace {

struct sigaction g_old_int;
struct sigaction g_old_term;
struct sigaction g_old_hup;
struct sigaction g_old_xfsz;
bool g_handlers_installed = false;

struct termios g_saved_mode;
bool g_terminal_changed = false;
bool g_atexit_registered = false;

// A key read ahead by key_waiting and not yet handed out by read_key.
int g_pending_key = -1;

// The signal of the first break; a later one does not replace it.
volatile std::sig_atomic_t g_break_signal = 0;

extern "C" void on_break(int sig) {
  if (g_break_signal == 0) g_break_signal = sig;
  g_run.break_requested = 1;
}

extern "C" void restore_terminal_at_exit() { restore_terminal(); }

// Signals that end or stop the process while the terminal is switched: the
// terminal gets its mode back first. tcsetattr is async-signal-safe. (A
// hang-up is a break and leaves through the console session.)
constexpr int kEndingSignals[] = {SIGQUIT, SIGABRT, SIGTSTP};
struct sigaction g_old_ending[sizeof kEndingSignals / sizeof kEndingSignals[0]];
struct sigaction g_old_cont;
struct termios g_raw_mode;

extern "C" void on_ending_signal(int sig) {
  int saved_errno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
  // Take the default action (end, or stop for SIGTSTP) with the mode restored.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

// Back from a stop: switch the terminal again and catch the next stop.
extern "C" void on_continue(int) {
  int saved_errno = errno;
  struct sigaction sa {};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_mode);
  errno = saved_errno;
}

void install_terminal_guards() {
  struct sigaction sa {};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    sigaction(kEndingSignals[i], &sa, &g_old_ending[i]);
  }
  struct sigaction cont {};
  cont.sa_handler = on_continue;
  sigemptyset(&cont.sa_mask);
  sigaction(SIGCONT, &cont, &g_old_cont);
}

void remove_terminal_guards() {
  for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    sigaction(kEndingSignals[i], &g_old_ending[i], nullptr);
  }
  sigaction(SIGCONT, &g_old_cont, nullptr);
}

// Switches the terminal to non-canonical input without echo on first use;
// the break keys still raise their signals. False when the standard input
// is not a terminal.
bool ensure_raw_terminal() {
  if (g_terminal_changed) return true;
  if (!isatty(STDIN_FILENO)) return false;
  struct termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return false;
  g_saved_mode = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  g_raw_mode = mode;
  install_terminal_guards();
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) {
    remove_terminal_guards();
    return false;
  }
  g_terminal_changed = true;
  // A last resort for exit paths that bypass the console session.
  if (!g_atexit_registered) {
    std::atexit(restore_terminal_at_exit);
    g_atexit_registered = true;
  }
  return true;
}

// Reads one byte from the standard input; -1 at end of input or on error.
int read_byte() {
  unsigned char c = 0;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) {
      // A break while waiting for a key ends the wait.
      if (g_run.break_requested) return -1;
      continue;
    }
    return -1;
  }
}

}  // namespace

void install_break_handler() {
  if (g_handlers_installed) return;
  struct sigaction sa {};
  sa.sa_handler = on_break;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, &g_old_int);
  sigaction(SIGTERM, &sa, &g_old_term);
  sigaction(SIGHUP, &sa, &g_old_hup);
  // Past a file-size limit a write fails with EFBIG instead of the signal
  // ending the process without a word.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &g_old_xfsz);
  g_handlers_installed = true;
}

void restore_break_handler() {
  if (!g_handlers_installed) return;
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
  sigaction(SIGHUP, &g_old_hup, nullptr);
  sigaction(SIGXFSZ, &g_old_xfsz, nullptr);
  g_handlers_installed = false;
}

void stop_reading_on_break() {
  if (g_run.break_requested) throw ReadingStopped{};
}

int break_signal() { return static_cast<int>(g_break_signal); }

const char* break_signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

int break_exit_status(int sig) { return sig == SIGTERM || sig == SIGHUP ? 128 + sig : 0; }

bool key_waiting() {
  if (g_pending_key >= 0) return true;
  if (!ensure_raw_terminal()) return false;
  struct pollfd p {};
  p.fd = STDIN_FILENO;
  p.events = POLLIN;
  if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return false;
  g_pending_key = read_byte();
  return g_pending_key >= 0;
}

int read_key() {
  if (g_pending_key >= 0) {
    int k = g_pending_key;
    g_pending_key = -1;
    return k;
  }
  if (!ensure_raw_terminal()) return -1;
  return read_byte();
}

void restore_terminal() {
  if (!g_terminal_changed) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
  remove_terminal_guards();
  g_terminal_changed = false;
}

}  // namespace vx
