// Verbosity log: levels, the timer line, the log file and progress dots.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testsupport/test_support.hpp"

#include "common.h"
#include "verbose.h"

namespace {

// Sends the verbosity log to a temporary file for one test.
class VerboseLog : public ::testing::Test
{
protected:
    // Fixes both the destination and the level, because the log settings outlive a single test.
    void SetUp() override
    {
        verboseSetLogFile(path.c_str());
        verboseSetLevel(1);
    }
    void TearDown() override
    {
        // The stream is fetched before the log moves back to stderr. After the switch
        // verboseLogFile() returns stderr, and fclose would close that instead.
        FILE *f = verboseLogFile();
        verboseSetLogFile("stderr");
        fclose(f);
        verboseSetLevel(1);
    }
    std::string logged()
    {
        // read_file opens the log by its path, so text still held in the stdio buffer has to be
        // flushed first.
        fflush(verboseLogFile());
        return toolkit_test::read_file(path);
    }
    toolkit_test::ScratchDir scratch{"verbose_log"};
    // Stays below scratch: members are initialized in declaration order and this one calls
    // scratch.path().
    std::string path = scratch.path("log.txt");
};

// With the level at 1, the level 2 text is dropped while levels 1 and 0 pass. Nothing empties the
// file between the checks, so the second one expects the earlier text as well.
TEST_F(VerboseLog, OnlyLevelsUpToTheSetOneArePrinted)
{
    EXPECT_EQ(verboseLevel(), 1);
    verbose(2, "two ");
    verbose(1, "one ");
    verbose(0, "zero %d", 0);
    EXPECT_EQ(logged(), "one zero 0");
    verboseSetLevel(2);
    verbose(2, "now two");
    EXPECT_EQ(logged(), "one zero 0now two");
}

TEST_F(VerboseLog, TimeLineAndNullLabel)
{
    verboseTime(1, nullptr);
    EXPECT_EQ(logged(), "");
    verboseTime(1, "step %d", 3);
    std::string line = logged();
    // The elapsed time differs from run to run, so only the label at position 0 and the unit at
    // the end of the line are checked.
    EXPECT_EQ(line.rfind("step 3: ", 0), 0u) << line;
    EXPECT_NE(line.find(" millis\n"), std::string::npos) << line;
    verboseTime(2, "hidden");
    EXPECT_EQ(logged(), line);
}

TEST_F(VerboseLog, NoDotsIntoAFile)
{
    // The level is 1 here, which permits dots on a terminal, so the plain file is what turns them
    // off.
    EXPECT_FALSE(verboseDotsEnabled());
    verboseDot();
    EXPECT_EQ(logged(), "");
}

// Dots need a terminal: the log goes to a pseudo-terminal whose other end
// the test reads.
class VerboseDotsOnTerminal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The other end can be opened by name only after grantpt and unlockpt have succeeded.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            GTEST_SKIP() << "no pseudo-terminal available";
        verboseSetLogFile(ptsname(master));
        // Without O_NONBLOCK the last read in drain() would wait for more output instead of ending
        // the loop.
        fcntl(master, F_SETFL, O_NONBLOCK);
        unsetenv("emacs");
        unsetenv("TERM");
    }
    void TearDown() override
    {
        // A negative descriptor means SetUp skipped before it redirected the log.
        if (master < 0)
            return;
        FILE *f = verboseLogFile();
        verboseSetLogFile("stderr");
        fclose(f);
        close(master);
        verboseSetLevel(1);
    }
    std::string drain()
    {
        std::string text;
        char buf[64];
        ssize_t n;
        while ((n = read(master, buf, sizeof(buf))) > 0)
            text.append(buf, n);
        return text;
    }
    int master = -1;
};

TEST_F(VerboseDotsOnTerminal, EnvironmentAndLevelDecide)
{
    struct Case
    {
        const char *emacs;
        const char *term;
        int level;
        bool dots;
    };
    // "dumber" shows that TERM is compared whole, and "nil" that a set emacs variable can still
    // allow dots.
    const Case cases[] = {
        {nullptr, nullptr, 1, true},  {nullptr, "xterm", 1, true},  {nullptr, "dumb", 1, false},
        {nullptr, "dumber", 1, true}, {"t", nullptr, 1, false},     {"true", "xterm", 1, false},
        {"nil", nullptr, 1, true},    {nullptr, nullptr, 0, false},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::string("emacs=") + (c.emacs ? c.emacs : "(unset)") + " TERM=" +
                     (c.term ? c.term : "(unset)") + " level=" + std::to_string(c.level));
        if (c.emacs)
            setenv("emacs", c.emacs, 1);
        else
            unsetenv("emacs");
        if (c.term)
            setenv("TERM", c.term, 1);
        else
            unsetenv("TERM");
        verboseSetLevel(c.level);  // also forgets the cached decision
        EXPECT_EQ(verboseDotsEnabled() != 0, c.dots);
        verboseDot();
        EXPECT_EQ(drain(), c.dots ? "." : "");
    }
    unsetenv("emacs");
    unsetenv("TERM");
}

TEST_F(VerboseDotsOnTerminal, DecisionIsCachedUntilTheLevelIsSet)
{
    verboseSetLevel(1);
    EXPECT_TRUE(verboseDotsEnabled());
    setenv("TERM", "dumb", 1);
    EXPECT_TRUE(verboseDotsEnabled());
    // Setting the same level again is enough to drop the cached answer, and TERM=dumb then takes
    // effect.
    verboseSetLevel(1);
    EXPECT_FALSE(verboseDotsEnabled());
    unsetenv("TERM");
}

TEST(VerboseLogFile, DefaultsToStderrAndNamesSelectStandardStreams)
{
    EXPECT_EQ(verboseLogFile(), stderr);
    verboseSetLogFile("stdout");
    EXPECT_EQ(verboseLogFile(), stdout);
    verboseSetLogFile("stderr");
    EXPECT_EQ(verboseLogFile(), stderr);
}

TEST(VerboseLogFileDeath, UnopenableLogEndsTheProcess)
{
    // The call runs in a child process, so its exit does not end the test program.
    EXPECT_EXIT(verboseSetLogFile("/nonexistent-dir/log"), ::testing::ExitedWithCode(255),
                "^Can't open /nonexistent-dir/log to write: No such file or directory\n$");
}

}  // namespace
