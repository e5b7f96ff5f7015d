// wake.hpp - stopping the engine without waiting for its accept loop's next look at the clock.
#pragma once

#include <string>

namespace wake {

// Runs stop(ctx), which returns once the engine's threads have ended, while connecting now and
// then to each listening socket of the bound listening_ports text ("127.0.0.1:41000,8443s"): the
// engine's accept loop sees its stop flag only when a poll of its sockets returns, and a
// connection makes it return at once instead of after the poll's two seconds.
void stop_promptly(const std::string& listening, void (*stop)(void*), void* ctx);

}  // namespace wake
