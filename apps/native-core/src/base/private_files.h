// Private files: the only way the native core puts data on disk.
//
// Everything the core keeps (settings, subscription caches, the transport's
// policy, runtime folders) may be bound to the user's account, so folders are
// made owner-only (0700) and files are created exclusively with 0600. Whole
// files are written to a fresh temporary name in the target folder and renamed
// over the final name, so a reader never sees half a file and a failed write
// leaves the previous file in place.
//
// The functions hold no state and may be called from any thread. They block
// on local file-system calls only (no time limit is needed for those).
// Failures are the user messages of the runtime files, verbatim.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalo::base {

// Creates `path` and any missing parents (parents get the default mode less
// the umask), then sets `path` itself to 0700; an existing folder is allowed
// and gets its mode re-applied.
// Errors: "无法创建私密运行目录", "无法保护运行目录".
std::expected<void, std::string> private_dir(const std::filesystem::path& path);

// Creates the new file `path` (it must not exist; a symbolic link in the way
// also fails) with mode 0600, or 0700 when `executable`, and writes all of
// `bytes`. Errors: "无法创建运行文件" (exists or cannot be created),
// "无法保存运行文件" (the write failed; the partial file stays).
std::expected<void, std::string> private_write(const std::filesystem::path& path,
                                               std::string_view bytes, bool executable = false);

// The write-whole-then-rename pattern: private_dir(dir), private_write of
// `bytes` to dir/temp_name, then rename onto dir/final_name. The caller picks
// `temp_name` with a fresh UUID in it so no earlier file is in the way. When
// the rename fails the temporary file is removed and `rename_failure` is the
// error; the other errors are those of the two primitives, and a write that
// failed half-way also removes its partial temporary file.
std::expected<void, std::string> replace_private_file(const std::filesystem::path& dir,
                                                      std::string_view final_name,
                                                      std::string_view temp_name,
                                                      std::string_view bytes,
                                                      std::string_view rename_failure);

// Why a whole-file read failed: the file is absent, or anything else.
enum class ReadFailure { missing, failed };

// Reads the whole regular file at `path`. Files larger than `max_bytes` fail
// as `failed`, so a damaged or hostile file cannot exhaust memory.
std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes);

}  // namespace orvalo::base
