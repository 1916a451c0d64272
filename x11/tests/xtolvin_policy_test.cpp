/*
 * Checks the launcher's decisions without starting it: who may use the server, what counts as a
 * virtual console, and which calls merely ask for information. Inputs are built in memory as stdio
 * streams, filled-in stat structures and argument arrays, so no configuration file or console
 * device is needed. Each test makes its own input and shares no state with the others.
 */
#include "x11/xtolvin_policy.hpp"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// The stream reads from the string's own buffer, so `text` has to outlive it. Closing is done
// here, so read_policy must leave the stream open.
xtolvin::Policy policy_of_text(const std::string& text) {
  std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  xtolvin::Policy policy = xtolvin::read_policy(in);
  std::fclose(in);
  return policy;
}

// Empty text, an empty value and a foreign key all expect ROOTONLY; spaces around key, sign and
// value make no difference.
TEST(XtolvinPolicy, ConfigurationLines) {
  struct Case {
    const char* text;
    xtolvin::Policy expected;
  } cases[] = {
      {"", xtolvin::ROOTONLY},
      {"allowed_users=anybody\n", xtolvin::ANYBODY},
      {"allowed_users=console\nallowed_users = anybody\n", xtolvin::ANYBODY},  // the last line wins
      {"allowed_users = anybody\nallowed_users=console\n", xtolvin::CONSOLE},
      {"ALLOWED_USERS = Console  \n", xtolvin::CONSOLE},  // key without regard to case
      {"allowed_users=ANYBODYELSE\n", xtolvin::ANYBODY},  // first seven letters only
      {"allowed_users=NOBODY\n", xtolvin::ROOTONLY},
      {"allowed_users=anybody\nallowed_users=NOBODY\n",
       xtolvin::ROOTONLY},  // an unknown value resets
      {"allowed_users=\n", xtolvin::ROOTONLY},
      {"other_key=anybody\n", xtolvin::ROOTONLY},
      {"# allowed_users=anybody\n", xtolvin::ROOTONLY},  // no key at the line's start
      {"  allowed_users   =   anybody   \n", xtolvin::ANYBODY},
      {"allowed_users=rootonly\n", xtolvin::ROOTONLY},
  };
  for (const Case& c : cases) EXPECT_EQ(policy_of_text(c.text), c.expected) << c.text;
}

TEST(XtolvinPolicy, MissingConfigurationIsRootOnly) {
  EXPECT_EQ(xtolvin::read_policy(nullptr), xtolvin::ROOTONLY);
}

// A configuration whose reading fails after its first line: the lines that
// were lost may have taken back what that line allowed.
TEST(XtolvinPolicy, ConfigurationThatFailsPartWayIsRootOnly) {
  struct Source {
    int reads = 0;
  } source;
  cookie_io_functions_t io{};
  // The second call fails with EIO, which stdio records as a stream error, not as end-of-file. A
  // parser that took both for the end of the text would return ANYBODY.
  io.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
    if (static_cast<Source*>(cookie)->reads++ > 0) {
      errno = EIO;
      return -1;
    }
    const std::string line = "allowed_users=anybody\n";
    if (size < line.size()) return -1;
    line.copy(buffer, line.size());
    return static_cast<ssize_t>(line.size());
  };
  std::FILE* in = fopencookie(&source, "r", io);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(xtolvin::read_policy(in), xtolvin::ROOTONLY);
  // One read gave the line and one failed. A count of 1 would mean that the failure was never
  // reached.
  EXPECT_EQ(source.reads, 2);
  std::fclose(in);
}

// Minors 63 and 64 mark the upper edge under major 4. The block device 4:3 repeats accepted
// numbers, so the file type has to count too.
TEST(XtolvinPolicy, VirtualConsoles) {
  struct Case {
    mode_t type;
    unsigned major_number, minor_number;
    bool expected;
  } cases[] = {
      {S_IFCHR, 4, 0, true},
      {S_IFCHR, 4, 3, true},
      {S_IFCHR, 4, 63, true},
      {S_IFCHR, 4, 64, false},
      {S_IFCHR, 136, 0, false} /* pseudo-terminal */,
      {S_IFCHR, 1, 3, false} /* /dev/null */,
      {S_IFBLK, 4, 3, false},
      {S_IFREG, 0, 0, false},
  };
  for (const Case& c : cases) {
    struct stat st {};
    // Permission bits are mixed in so that the check must mask out the file type instead of
    // comparing st_mode whole.
    st.st_mode = c.type | 0620;
    st.st_rdev = makedev(c.major_number, c.minor_number);
    EXPECT_EQ(xtolvin::is_virtual_console(st), c.expected)
        << c.major_number << ":" << c.minor_number;
  }
}

TEST(XtolvinPolicy, InformationalCalls) {
  char prog[] = "X", version[] = "-version", help[] = "-help", module[] = "-showDefaultModulePath",
       lib[] = "-showDefaultLibPath", config[] = "-showconfig", other[] = ":1",
       upper[] = "-VERSION";
  char* one_version[] = {prog, version, nullptr};
  char* version_and_more[] = {prog, version, other, nullptr};
  char* none[] = {prog, nullptr};
  EXPECT_TRUE(xtolvin::is_informational_call(2, one_version));
  for (char* option : {help, module, lib, config}) {
    char* argv[] = {prog, option, nullptr};
    EXPECT_TRUE(xtolvin::is_informational_call(2, argv)) << option;
  }
  char* display[] = {prog, other, nullptr};
  char* upper_case[] = {prog, upper, nullptr};
  // argc counts the program name but not the closing null: 3 means `-version` plus one more
  // argument, which is no longer a lone option.
  EXPECT_FALSE(xtolvin::is_informational_call(3, version_and_more));
  EXPECT_FALSE(xtolvin::is_informational_call(1, none));
  EXPECT_FALSE(xtolvin::is_informational_call(2, display));
  EXPECT_FALSE(xtolvin::is_informational_call(2, upper_case));
}

}  // namespace
