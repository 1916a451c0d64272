// Decisions of the X server launcher that do not touch the process:
// reading the configuration and judging a console terminal.
#pragma once

#include <sys/stat.h>

#include <cstdio>

namespace xtolvin {

// Who may start the X server (key allowed_users of the configuration).
enum Policy { ROOTONLY = 0, CONSOLE = 1, ANYBODY = 2 };

// Reads the configuration lines of `in`; the last allowed_users line wins.
// A null stream (no readable configuration) means ROOTONLY.
Policy read_policy(std::FILE* in);

// The policy one allowed_users value selects (only its first letters count).
Policy policy_of_value(const char* value);

// True for a character device of a virtual console (major 4, minor 0..63).
bool is_virtual_console(const struct stat& st);

// True when `argv` is exactly one informational server option, which an
// unauthorised user may run without privileges.
bool is_informational_call(int argc, char* const argv[]);

}  // namespace xtolvin
