// A fresh temporary folder that becomes the working folder for the life of the
// object; the previous working folder comes back and the folder is removed at
// the end.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class TTempFolder {
public:
  TTempFolder() : previous(std::filesystem::current_path()) {
    char pattern[] = "/tmp/vlm_app_XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = std::filesystem::canonical(pattern);
    std::filesystem::current_path(path);
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  TTempFolder(TTempFolder const&) = delete;
  TTempFolder& operator=(TTempFolder const&) = delete;

  std::filesystem::path path;
  std::filesystem::path previous;
};

inline void writeFile(std::filesystem::path const& name, std::string const& text) {
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  file << text;
}

inline std::string readFile(std::filesystem::path const& name) {
  std::ifstream file(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
