// library.hpp - the records behind our opaque mg_context and mg_connection.
#pragma once

#include <string>

#include "engine.hpp"
#include "mongoose.h"
#include "options.hpp"

// Marks one of the library's C functions; exports.map then decides what leaves the library.
#define MG_EXPORT extern "C" __attribute__((visibility("default")))

// A started server. It stays at one address from mg_start to mg_stop, because the engine holds
// a pointer to its `engine` member.
struct mg_context {
  mg_callback_t callback = nullptr;
  void* user_data = nullptr;
  options::values values;  // by table row
  std::string listening;   // listening_ports as bound
  engine::server engine;
};

// The record a callback receives: the request information first, so that the connection
// address is also the address of the record.
struct mg_connection {
  mg_request_info info;
  void* engine;  // the engine's connection
};
