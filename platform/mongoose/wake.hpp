// wake.hpp - stopping the engine without waiting for its accept loop's next look at the clock.
#pragma once

#include <string>

namespace wake {

// Runs stop(ctx), which returns once the engine's threads have ended, while waking the engine's
// threads that wait on a socket of the bound listening_ports text ("127.0.0.1:41000,8443s"). The
// engine looks at its stop flag only when such a wait ends, after up to two seconds: its
// accept loop wakes for a connection made to each listening socket, and a worker waiting for a
// client's bytes wakes when the receiving side of that client's socket is shut (what the
// client still gets sent is not touched).
void stop_promptly(const std::string& listening, void (*stop)(void*), void* ctx);

}  // namespace wake
