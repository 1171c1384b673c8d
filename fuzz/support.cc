/*
 * Turns one fuzz input into files on disk. SplitFiles cuts the text into views that copy nothing,
 * so the input must outlive them, and PutFile writes a piece under the directory that ScratchDir
 * makes once per process.
 */
#include "fuzz/support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "util/output.h"
#include "util/warning.h"

namespace torvane::fuzz {

const std::string& ScratchDir() {
  static const std::string dir = [] {
    SetMessageSink([](std::string_view) {});
    SetWarningSink([](std::string_view) {});
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/torvane-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    std::string path = pattern + "/";
    // The atexit handler cannot capture, so the path it removes has to be static. It is copied
    // after mkdtemp has replaced the X's in place.
    static std::string to_remove = pattern;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(to_remove, ignored);
    });
    return path;
  }();
  return dir;
}

std::string PutFile(const std::string& name, std::string_view content) {
  std::string path = ScratchDir() + name;
  // Truncation keeps the tail of a longer earlier input out of this one, and the stream closes on
  // return, before a caller opens the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

std::vector<std::string_view> SplitFiles(std::string_view text, size_t parts) {
  std::vector<std::string_view> files;
  constexpr std::string_view kSeparator = "\n====\n";
  while (files.size() + 1 < parts) {
    size_t at = text.find(kSeparator);
    if (at == std::string_view::npos) break;
    // The piece keeps its own line end: "a\n====\nb" gives "a\n" and "b".
    files.push_back(text.substr(0, at + 1));
    text.remove_prefix(at + kSeparator.size());
  }
  files.push_back(text);
  while (files.size() < parts) files.emplace_back();
  return files;
}

}  // namespace torvane::fuzz
