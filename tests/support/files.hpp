// files.hpp - temporary folders and whole-file reads and writes for the tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// A fresh, empty folder under TMPDIR (or /tmp), its name starting with `what`.
std::filesystem::path temp_dir(std::string_view what);

// The whole file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace test_support
