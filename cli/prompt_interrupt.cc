/*
 * Routes SIGINT through a signalfd while a prompt is up, so an event loop can read it as data.
 * Take consumes one queued signal, and AbandonCallbackLine then clears readline's callback line.
 */
#include "prompt_interrupt.h"

#include <readline/readline.h>
#include <stdio.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kxcli {

PromptInterrupts::PromptInterrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ >= 0) {
    // SIGINT is blocked only once the descriptor exists, so without one it still ends the program.
    sigprocmask(SIG_BLOCK, &set, &previous_);
    // readline must not catch it either: the loop handles it between two keys.
    rl_catch_signals = 0;
  }
}

PromptInterrupts::~PromptInterrupts() {
  if (fd_ < 0) return;
  close(fd_);
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool PromptInterrupts::Take() {
  signalfd_siginfo info;
  // The descriptor is non-blocking, so this returns false at once when no SIGINT is queued.
  return read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

void AbandonCallbackLine() {
  fputs("^C", rl_outstream != nullptr ? rl_outstream : stdout);
  rl_crlf();
  rl_callback_sigcleanup();
  rl_replace_line("", 0);
  rl_point = rl_end = 0;
  rl_on_new_line();
  rl_redisplay();
}

}  // namespace kxcli
