// Ctrl-C at a readline prompt: it abandons the line being typed, as shells do, instead of
// ending the program.

#ifndef KXCLI_PROMPT_INTERRUPT_H_
#define KXCLI_PROMPT_INTERRUPT_H_

#include <signal.h>

namespace kxcli {

// While it lives, SIGINT is blocked and arrives on fd() instead, for an event loop to watch;
// the signal mask is restored when it goes. fd() is -1 when no descriptor could be made (then
// SIGINT keeps its usual effect).
class PromptInterrupts {
 public:
  PromptInterrupts();
  ~PromptInterrupts();
  PromptInterrupts(const PromptInterrupts&) = delete;
  PromptInterrupts& operator=(const PromptInterrupts&) = delete;

  int fd() const { return fd_; }
  // True when a SIGINT was waiting on fd() (and is now taken).
  bool Take();

 private:
  sigset_t previous_;
  int fd_ = -1;
};

// Abandons the line of readline's callback interface: shows "^C", forgets what was typed and
// shows a fresh prompt.
void AbandonCallbackLine();

}  // namespace kxcli

#endif  // KXCLI_PROMPT_INTERRUPT_H_
