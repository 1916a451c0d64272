// A C++ program that links seqlib may include the C library's <err.h> and
// have a `warn` of its own: seqlib's warn is then reached as seqlibWarn.
#include <err.h>
#include <gtest/gtest.h>

#include <string>

#include "capture_warn.h"
#include "common.h"

namespace program {
std::string lastWarning;
void warn(const std::string &message)
{
    lastWarning = message;
}
}  // namespace program

namespace {

TEST(CxxNames, ProgramsOwnWarnAndSeqlibWarnCoexist)
{
    CapturedWarnings captured;
    program::warn("the program's own");
    seqlibWarn("seqlib's %s", "warn");
    EXPECT_EQ(program::lastWarning, "the program's own");
    EXPECT_EQ(captured.str(), "seqlib's warn\n");
}

}  // namespace
