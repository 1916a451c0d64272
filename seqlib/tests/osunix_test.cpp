// Operating-system services: directories, host and temporary names, and
// the stack dump run through a stand-in tool placed on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common.h"
#include "fileio.h"
#include "osunix.h"
#include "testsupport/test_support.hpp"

using ::testing::ExitedWithCode;

namespace {

// Copies the names into a vector in list order, so that one comparison checks both contents and
// order. The list stays with the caller, who frees it with slFreeList.
std::vector<std::string> names(struct slName *list)
{
    std::vector<std::string> out;
    for (struct slName *el = list; el != nullptr; el = el->next)
        out.push_back(el->name);
    return out;
}

TEST(Directories, ListingsAreSortedAndFiltered)
{
    toolkit_test::ScratchDir scratch;
    scratch.write("b", "bb");
    scratch.write("a.txt", "a");
    scratch.write(".hidden", "");
    mkdir(scratch.path("sub").c_str(), 0755);

    // The hidden file is listed too and sorts first, as '.' comes before the letters. An entry for
    // "." or ".." would make this comparison fail.
    struct slName *all = listDir(scratch.dir().c_str(), "*");
    EXPECT_EQ(names(all), (std::vector<std::string>{".hidden", "a.txt", "b", "sub"}));
    slFreeList(&all);
    // The pattern is in capitals and the file name is not: wildcards are matched without regard to
    // case.
    struct slName *txt = listDir(scratch.dir().c_str(), "*.TXT");
    EXPECT_EQ(names(txt), (std::vector<std::string>{"a.txt"}));
    slFreeList(&txt);
    // The anchor matters here: without it "sub" would match as well, through its b.
    struct slName *re = listDirRegEx(scratch.dir().c_str(), "^[ab]", REG_EXTENDED);
    EXPECT_EQ(names(re), (std::vector<std::string>{"a.txt", "b"}));
    slFreeList(&re);
    // A missing directory gives an empty list, while an expression that does not compile ends the
    // process. EXPECT_EXIT runs its statement in a child, so the test goes on afterwards.
    EXPECT_EQ(listDir(scratch.path("missing").c_str(), nullptr), nullptr);
    EXPECT_EXIT(listDirRegEx(scratch.dir().c_str(), "(", REG_EXTENDED), ExitedWithCode(255),
                "regcomp failed; err: ");

    // With 0 as the last argument the names are bare; with 1, as below, each has the directory in
    // front.
    struct fileInfo *plain = listDirX(scratch.dir().c_str(), "?.txt", 0);
    ASSERT_EQ(slCount(plain), 1);
    EXPECT_STREQ(plain->name, "a.txt");
    slFreeList(&plain);
    struct fileInfo *infos = listDirX(scratch.dir().c_str(), nullptr, 1);
    ASSERT_EQ(slCount(infos), 4);
    // The order is .hidden, a.txt, b, sub, so two steps from the head lead to b and one more to
    // the directory. The size 2 comes from the text "bb".
    struct fileInfo *b = infos->next->next;
    EXPECT_EQ(std::string(b->name), scratch.path("b"));
    EXPECT_EQ(b->size, 2);
    EXPECT_FALSE(b->isDir);
    EXPECT_TRUE(b->next->isDir);
    slFreeList(&infos);
}

TEST(Directories, EntriesThatCannotBeStatedAreKeptOnRequest)
{
    toolkit_test::ScratchDir scratch;
    scratch.write("real", "x");
    // The target is never made, so the directory holds the entry but a stat that follows the link
    // fails with ENOENT.
    ASSERT_EQ(symlink(scratch.path("gone").c_str(), scratch.path("dangling").c_str()), 0);
    // The last argument asks for entries whose stat fails to be kept, with the error in statErrno.
    // listDirX makes no such request and ends the process on the same directory.
    struct fileInfo *infos = listDirXExt(scratch.dir().c_str(), nullptr, 0, 1);
    ASSERT_EQ(slCount(infos), 2);
    EXPECT_STREQ(infos->name, "dangling");
    EXPECT_EQ(infos->statErrno, ENOENT);
    EXPECT_EQ(infos->next->statErrno, 0);
    slFreeList(&infos);
    EXPECT_EXIT(listDirX(scratch.dir().c_str(), nullptr, 0), ExitedWithCode(255),
                "stat failed in listDirX");
}

TEST(Terminal, RawKeyNeedsATerminal)
{
    // /dev/null is not a terminal, so tcgetattr fails. The reopening happens in the child and
    // leaves this process's stdin as it was.
    EXPECT_EXIT(
        {
            freopen("/dev/null", "r", stdin);
            rawKeyIn();
        },
        ExitedWithCode(255), "Couldn't do tcgetattr");
}

TEST(Directories, MakeDirAndSizes)
{
    toolkit_test::ScratchDir scratch;
    std::string dir = scratch.path("made");
    // The result tells a new directory (1) from one that was already there (0). Other failures,
    // such as a missing parent, end the process.
    EXPECT_EQ(makeDir(dir.c_str()), 1);
    EXPECT_EQ(makeDir(dir.c_str()), 0);
    EXPECT_EXIT(makeDir(scratch.path("no/parent").c_str()), ExitedWithCode(255),
                "Couldn't make directory .*no/parent");
    EXPECT_EQ(fileSize(scratch.write("five", "12345").c_str()), 5);
    // For a missing file the size is -1, but asking for its modification time ends the process.
    EXPECT_EQ(fileSize(scratch.path("missing").c_str()), -1);
    EXPECT_GT(fileModTime(scratch.path("five").c_str()), 0);
    EXPECT_EXIT(fileModTime(scratch.path("missing").c_str()), ExitedWithCode(255),
                "stat failed in fileModTime");

    // The working directory is shared by the whole process, so it is noted here and set again
    // below; later tests would otherwise start inside the scratch directory.
    std::string here = getCurrentDir();
    setCurrentDir(dir.c_str());
    EXPECT_EQ(std::string(getCurrentDir()), dir);
    EXPECT_EQ(maybeSetCurrentDir(scratch.path("missing").c_str()), 0);
    setCurrentDir(here.c_str());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_TRUE(isPipe(fds[0]));
    close(fds[0]);
    close(fds[1]);
}

// The host name is cached for the process: each case runs in a child.
TEST(Names, HostFromTheEnvironmentLosesItsLastLabel)
{
    // With HTTP_HOST unset the name comes from HOST, and "a.b.c" loses "c". The comparison is made
    // in the child, so its exit status carries the answer.
    EXPECT_EXIT(
        {
            unsetenv("HTTP_HOST");
            setenv("HOST", "a.b.c", 1);
            exit(std::string(getHost()) == "a.b" ? 0 : 1);
        },
        ExitedWithCode(0), "");
    // When both variables are set, HTTP_HOST wins over HOST.
    EXPECT_EXIT(
        {
            setenv("HTTP_HOST", "web.example.org", 1);
            setenv("HOST", "other", 1);
            exit(std::string(getHost()) == "web.example" ? 0 : 1);
        },
        ExitedWithCode(0), "");
}

TEST(Names, TemporaryNamesAreMadeExclusivelyAndKeepToTheirDirectory)
{
    toolkit_test::ScratchDir scratch;
    // The host part stops at the first dot, and the slash, space and hyphen become underscores:
    // "up/ev il-host.x.org" gives "up_ev_il_host". A slash left in would point into another
    // directory. The process id follows in hex, then a number that rises from 0 to 1 because the
    // first file already exists or has been counted.
    EXPECT_EXIT(
        {
            setenv("HTTP_HOST", "up/ev il-host.x.org", 1);
            std::string first = rTempName(scratch.dir().c_str(), "x", ".txt");
            std::string second = rTempName(scratch.dir().c_str(), "x", ".txt");
            char expected[64];
            snprintf(expected, sizeof expected, "/x_up_ev_il_host_%x_", (unsigned)getpid());
            bool ok = first.rfind(scratch.dir() + expected, 0) == 0 && first.size() > 5 &&
                      first.substr(first.size() - 5) == "0.txt" && second != first &&
                      second.substr(second.size() - 5) == "1.txt" && fileExists(first.c_str()) &&
                      fileExists(second.c_str());
            if (!ok)
                fprintf(stderr, "got %s and %s\n", first.c_str(), second.c_str());
            exit(ok ? 0 : 1);
        },
        ExitedWithCode(0), "");
    // A directory that does not exist ends the process, as no other number could make the name
    // usable.
    EXPECT_EXIT(rTempName(scratch.path("missing").c_str(), "x", ".txt"), ExitedWithCode(255),
                "Couldn't create temporary file .*missing/x_");
}

TEST(Names, UserAndHostFileLookups)
{
    EXPECT_GT(strlen(getUser()), 0u);
    toolkit_test::ScratchDir scratch;
    std::string here = getCurrentDir();
    setCurrentDir(scratch.dir().c_str());
    setenv("MYSQLHOST", "fromEnv", 1);
    // No mysqlHost file exists yet, so the variable answers. Once the file is written, its first
    // word takes precedence, without the leading blanks or the port.
    EXPECT_STREQ(mysqlHost(), "fromEnv");
    scratch.write("mysqlHost", "  db.local  port 3306\n");
    EXPECT_STREQ(mysqlHost(), "db.local");
    unsetenv("MYSQLHOST");
    setCurrentDir(here.c_str());
}

TEST(Clock, MillisecondsSinceTheFirstCall)
{
    // Only the difference is checked, since an earlier test in the same process may have made the
    // first call.
    long before = clock1000();
    sleep1000(2);
    long after = clock1000();
    EXPECT_GE(after, before + 2);
    EXPECT_GT(clock1(), 1600000000L);
}

// Puts a stand-in for the stack tool first on PATH for one test.
class StackDump : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Copied into a string, because the setenv that follows may invalidate the pointer from
        // getenv. The scratch directory goes in front, so a tool written there is found before an
        // installed one.
        oldPath = getenv("PATH");
        setenv("PATH", (scratch.dir() + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

    void tool(const std::string &body)
    {
        std::string path = scratch.write("pstack", "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
    }
    // The capture redirects the file descriptor itself, so output of the child process is
    // collected along with that of dumpStack.
    std::string dump(const char *what)
    {
        testing::internal::CaptureStderr();
        dumpStack("trouble in %s", what);
        return testing::internal::GetCapturedStderr();
    }

    toolkit_test::ScratchDir scratch;
    std::string oldPath;
};

TEST_F(StackDump, ToolGetsTheProcessIdAndWritesToStandardError)
{
    tool("echo \"stack of $1\"");
    // The id must be that of the process asking for the dump, not of the child that runs the tool.
    // The message has to come out before the tool's own output.
    std::string expected = "trouble in parser\nstack of " + std::to_string(getpid()) + "\n";
    EXPECT_EQ(dump("parser"), expected);
}

TEST_F(StackDump, FailingAndKilledToolsAreReported)
{
    // A nonzero exit is reported without its number. In the next case $$ is the script's own
    // process id, so it dies from signal 9, and the report names the signal.
    tool("exit 3");
    EXPECT_EQ(dump("a"), "trouble in a\npstack failed\n");
    tool("kill -9 $$");
    EXPECT_EQ(dump("b"), "trouble in b\npstack signaled 9\n");
}

TEST_F(StackDump, MissingToolLeavesTheParentsBuffersAlone)
{
    setenv("PATH", scratch.dir().c_str(), 1);  // no stack tool anywhere
    std::string outPath = scratch.path("pending");
    FILE *pending = fopen(outPath.c_str(), "w");
    ASSERT_NE(pending, nullptr);
    // A forked child inherits a copy of this buffer. If it flushed that copy on its way out, the
    // file would hold the text twice.
    fputs("written once", pending);  // still in the buffer during the dump
    // The child reports the failed exec and exits with an error, which the parent then reports in
    // the second line.
    EXPECT_EQ(dump("c"), "trouble in c\nexec failed: pstack\npstack failed\n");
    fclose(pending);
    EXPECT_EQ(toolkit_test::read_file(outPath), "written once");
}

}  // namespace
