// The whole content of a file as the tests compare it: bytes, unchanged.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tw::test {

// Empty when the file cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace tw::test
