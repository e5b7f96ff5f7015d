// cgi.hpp - CGI scripts started with posix_spawn beside the engine, which has already parsed,
// routed and admitted the request: the engine's own CGI forks the whole threaded host for every
// script, this path never copies the host's address space.
#pragma once

namespace cgi {

// Default time a script may stay silent (no input taken, no output given) before it is killed;
// LIBMONGOOSE_CGI_TIMEOUT_MS in the host's environment sets another.
inline constexpr int DEFAULT_TIMEOUT_MS = 30000;

// Serves the request on the engine connection `conn` when it runs a CGI script: the reply
// status, with the reply sent. 0 when the request is not one that this path serves; the engine
// then serves it itself, its own CGI included (LIBMONGOOSE_CGI=engine in the host's environment
// leaves every CGI request to the engine).
int serve(void* conn);

}  // namespace cgi
