// files.cpp - temporary folders and whole files.
#include "files.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {
namespace fs = std::filesystem;

fs::path temp_dir(std::string_view what) {
  std::string pattern = (fs::temp_directory_path() / (std::string(what) + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, so `pattern` holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
  return pattern;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  // The temporary stream truncates an existing file and closes at the end of the statement, so the
  // bytes can be read once this returns.
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace test_support
