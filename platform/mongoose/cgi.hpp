// cgi.hpp - CGI scripts started with posix_spawn beside the engine, which has already parsed,
// routed and admitted the request: the engine's own CGI forks the whole threaded host for every
// script, this path never copies the host's address space.
#pragma once

namespace cgi {

// Serves the request on the engine connection `conn` when it runs a CGI script: the reply
// status, with the reply sent. 0 when the request is not one that this path serves; the engine
// then serves it itself, its own CGI included (LIBMONGOOSE_CGI=engine in the host's environment
// leaves every CGI request to the engine).
// A script that takes no input and gives no output for `timeout_ms` is killed.
int serve(void* conn, int timeout_ms);

}  // namespace cgi
