#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/safe_file.hpp"

namespace talvero {

// The whole file as bytes, when it is a regular file reached without a link
// (ReadRegularFile); throws otherwise, and when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

// The lines of a text, each ended by CR LF, LF or CR alone; a line end at the
// very end opens no further line. The views point into text.
std::vector<std::string_view> SplitLines(std::string_view text);

// What a file appended to must get before its next line: a process killed
// in the middle of a write leaves only the part the kernel had copied, so the
// file can end inside a line, which would glue the next one to it. Gives
// "\r\n", "\n" after a lone CR, or nothing when the file of size bytes, open
// for reading as fd, ends on a line end (or cannot be read).
std::string_view LineEndOwed(int fd, uint64_t size);

// Writes the bytes into a file beside the old one (its name and ".tmp",
// created exclusively) and then puts it in its place and syncs the folder, so
// a failed write leaves the old file whole and a done one survives a power
// cut. Nothing is written through a symbolic link: one in the file's place,
// or in place of a folder below base, refuses the write (see safe_file.hpp; a
// relative path is checked from the working folder down, an absolute one at
// its name). The new file has mode (safe_file.hpp). Throws std::system_error
// when the file cannot be written.
void ReplaceFileWith(const std::filesystem::path& path, std::string_view bytes,
                     mode_t mode = kRecordFileMode);
void ReplaceFileWith(const std::filesystem::path& base, const std::filesystem::path& below,
                     std::string_view bytes, mode_t mode = kRecordFileMode);

// ReplaceFileWith for a file written piece by piece: fill writes the bytes
// to the fresh file's descriptor and throws when it cannot.
void ReplaceFileBy(const std::filesystem::path& path, const std::function<void(int fd)>& fill);

// ReplaceFileWith of the lines, each ended by CR LF.
void ReplaceFileWithLines(const std::filesystem::path& path, const std::vector<std::string>& lines);
void ReplaceFileWithLines(const std::filesystem::path& base, const std::filesystem::path& below,
                          const std::vector<std::string>& lines);

}  // namespace talvero
