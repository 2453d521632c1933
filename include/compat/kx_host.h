// Installed as <includedir>/kx_host.h, where the host interface was installed up to 0.1.0, so
// that modules that include "kx_host.h" keep building. The header is <korvax/kx_host.h>;
// include that instead.

#ifndef KX_HOST_FORWARD_H_
#define KX_HOST_FORWARD_H_

#include "korvax/kx_host.h"

#endif  // KX_HOST_FORWARD_H_
