// A variable binding that frees itself: for the host commands that read and set single
// instances.

#ifndef KXAGENT_OWNED_BINDING_H_
#define KXAGENT_OWNED_BINDING_H_

#include "korvax/kx_host.h"

namespace kxagent {

class Binding {
 public:
  Binding() { KXVarBindInit(&vb_); }
  ~Binding() { KXVarBindFree(&vb_); }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;
  KX_VARBIND_T* get() { return &vb_; }
  KX_VARBIND_T& operator*() { return vb_; }

 private:
  KX_VARBIND_T vb_;
};

}  // namespace kxagent

#endif  // KXAGENT_OWNED_BINDING_H_
