// Private files: directories 0700, files created exclusively with 0600 under
// a temporary name and renamed into place, so a reader never sees half a file
// and no other user can read one. Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace orvalo::helper {

// Creates `dir` (and missing parents) with mode 0700; refuses a symbolic link.
bool make_private_dir(const std::filesystem::path& dir);
bool write_private_file(const std::filesystem::path& path, const std::string& data);
bool read_small_file(const std::filesystem::path& path, std::string& out, std::size_t limit);

}  // namespace orvalo::helper
