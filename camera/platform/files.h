#pragma once
// File operations whose durability or atomicity depends on the operating system.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace camaralumo::platform {

// Creates `path` (which must not exist yet), writes `data`, flushes it to the
// disk and closes it. Throws std::filesystem::filesystem_error on failure;
// a partly written file is left for the caller to remove.
void write_new_file_durably(const std::filesystem::path& path, std::string_view data);

// Renames `from` over `to` in one step, replacing `to` when it exists.
// A read-only `to` (Windows attribute; no write permission bits elsewhere) is
// never replaced, nor one that is not a regular file (a symbolic link would be
// replaced by a file: FileError::symbolic_link, FileError::not_regular).
// While another program holds a file open so that it cannot be replaced
// (Windows: opened without delete sharing, as Python and .NET open files), the
// rename is tried again for about 0.3 s, then fails with FileError::in_use.
// Throws std::filesystem::filesystem_error on failure.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Fault injection for tests: when set, it is called before each attempt of
// replace_file's rename, and an error it gives is that attempt's failure (the
// rename is not made). Set it only while no other thread replaces files.
using ReplaceFault = std::function<std::error_code(const std::filesystem::path& from,
                                                   const std::filesystem::path& to)>;
void set_replace_fault(ReplaceFault fault);

// Throws the error replace_file would give for a read-only `to`; silent when
// `to` is missing or may be replaced.
void check_replaceable(const std::filesystem::path& to);

// Makes a read-only file writable again (clears the read-only state that
// replace_file respects). Throws std::filesystem::filesystem_error.
void make_writable(const std::filesystem::path& path);

// Opens (creating when missing) a file for appending in binary mode, closed in
// every child process this one starts (close-on-exec; Windows: not
// inheritable). nullptr with errno set on failure.
std::FILE* open_for_append_not_inherited(const std::filesystem::path& path);

// The last modification time in nanoseconds since 1970, at the file system's
// own resolution (the C runtime's stat on Windows keeps whole seconds only, so
// two saves within one second would look alike); 0 when it cannot be read.
long long modification_time_ns(const std::filesystem::path& path);

// True when standard error leads somewhere (a window-only program has none).
bool has_usable_stderr();

}  // namespace camaralumo::platform
