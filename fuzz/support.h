// Shared pieces of the fuzz targets: the readers take paths, so each input is written to files
// in a scratch directory that lives as long as the fuzzing process.
#ifndef TORVANE_FUZZ_SUPPORT_H_
#define TORVANE_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::fuzz {

// The scratch directory, ending in "/". Created on first use; messages are silenced then too.
const std::string& ScratchDir();

// Writes `content` to ScratchDir() + name and returns that path.
std::string PutFile(const std::string& name, std::string_view content);

// The input as text.
std::string_view AsText(const uint8_t* data, size_t size);

// Cuts `text` at the first `parts - 1` lines that read "====" into `parts` pieces (missing
// pieces are empty), so one input can hold several files.
std::vector<std::string_view> SplitFiles(std::string_view text, size_t parts);

}  // namespace torvane::fuzz

#endif  // TORVANE_FUZZ_SUPPORT_H_
