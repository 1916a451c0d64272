/*
 * Turns configuration text, a stat result and an argument vector into plain answers, with no state
 * shared between the functions. read_policy hands each allowed_users value to policy_of_value, and
 * a later line replaces an earlier one. Missing or unrecognised input ends as ROOTONLY, the
 * strictest policy.
 */
#include "x11/xtolvin_policy.hpp"

#include <strings.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cstring>

namespace xtolvin {

Policy policy_of_value(const char* value) {
  char upper[257];
  std::size_t n = 0;
  for (; value[n] != '\0' && n + 1 < sizeof upper; ++n) {
    upper[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(value[n])));
  }
  upper[n] = '\0';
  if (std::strncmp(upper, "ROOTONLY", 8) == 0) return ROOTONLY;
  if (std::strncmp(upper, "CONSOLE", 7) == 0) return CONSOLE;
  if (std::strncmp(upper, "ANYBODY", 7) == 0) return ANYBODY;
  return ROOTONLY;
}

Policy read_policy(std::FILE* in) {
  Policy policy = ROOTONLY;
  if (in == nullptr) return policy;
  char line[1024];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    char key[65];
    char value[257];
    // Cleared for each line because "allowed_users =" makes sscanf return 1 with value unwritten;
    // it then selects ROOTONLY, even after an ANYBODY line.
    value[0] = '\0';
    // A line starting with # yields 0 and a blank one EOF, so both are skipped.
    if (std::sscanf(line, " %64[A-Za-z0-9_] = %256[A-Za-z0-9_ -] ", key, value) < 1) continue;
    std::size_t len = std::strlen(value);
    while (len > 0 && value[len - 1] == ' ') value[--len] = '\0';
    if (strncasecmp(key, "allowed_users", 64) != 0) continue;
    policy = policy_of_value(value);
  }
  // A file that fails part-way may have lost the line that would override
  // what was read so far: it counts as one that cannot be read at all.
  if (std::ferror(in)) return ROOTONLY;
  return policy;
}

bool is_virtual_console(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 4 && minor(st.st_rdev) <= 63;
}

bool is_informational_call(int argc, char* const argv[]) {
  static const char* const kOptions[] = {"-help", "-showconfig", "-version",
                                         "-showDefaultModulePath", "-showDefaultLibPath"};
  // Exactly one option: "-version -help" gives argc 3 and is rejected, though both are listed.
  if (argc != 2) return false;
  for (const char* option : kOptions) {
    if (std::strcmp(argv[1], option) == 0) return true;
  }
  return false;
}

}  // namespace xtolvin
