// What the two logs (the mapper's -log and the tools' log) share: after each
// progress line a log file is closed and opened again for appending, so that
// a reader of the file sees every line written so far. Only a regular file
// is reopened; a pipe or device keeps its stream, since closing a pipe ends
// its reader's input and opening it again would wait for a reader.
#pragma once

#include <cstdio>
#include <string>

namespace vorn {

// True when `stream` is a regular file (not a pipe, terminal or device).
bool is_regular_file(std::FILE* stream);

// Opens `path` again for appending, for writing only, without ever
// waiting: a pipe put in place of the file meanwhile, with no reader, makes
// the open fail instead. Null when it cannot be opened.
std::FILE* open_for_appending(const std::string& path);

}  // namespace vorn
