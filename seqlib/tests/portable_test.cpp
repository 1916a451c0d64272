// The web-server variant chosen from the environment, its answers and
// temporary names, and directory creation along a path. The choice is made
// once per process, so each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "common.h"
#include "fileio.h"
#include "portable.h"
#include "testsupport/test_support.hpp"

namespace {

// Runs body in a child process working in dir and returns what it wrote
// to the pipe (the child's answers), or a description of its failure.
std::string inChild(const std::string &dir, const std::function<std::string()> &body)
{
    // The pipe must exist before the fork so that both processes hold its ends.
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0)
    {
        // From here on, changes to the directory, the environment and the variant chosen stay in
        // the child, and the parent can start the next case afresh.
        close(fds[0]);
        if (chdir(dir.c_str()) != 0)
            _exit(2);
        std::string out = body();
        // The exit codes tell the failures apart: 2 for the directory, 3 for an incomplete write.
        // _exit skips exit handlers and stdio buffers inherited from the parent.
        if (write(fds[1], out.data(), out.size()) != (ssize_t)out.size())
            _exit(3);
        _exit(0);
    }
    // The parent's copy of the write end must be closed before reading, or read would never report
    // the end and the loop would hang.
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    // The pipe is emptied before waiting: a child with more to write than the pipe holds would
    // block, and waiting first would then never finish.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The number reported is the raw wait status, so on Linux an exit code of 2 shows as 512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed with status " + std::to_string(status);
    return out;
}

// Clears all three variables first, so that values from the surrounding shell cannot affect a
// case. A null argument leaves its variable unset. It is called within the child bodies, since it
// changes the environment of the process.
void setEnvironment(const char *software, const char *host)
{
    unsetenv("SERVER_SOFTWARE");
    unsetenv("HTTP_HOST");
    unsetenv("LOMWEB");
    if (software != nullptr)
        setenv("SERVER_SOFTWARE", software, 1);
    if (host != nullptr)
        setenv("HTTP_HOST", host, 1);
}

std::string describe()
{
    std::ostringstream out;
    out << webServerName() << "|" << cgiDir() << "|" << trashDir() << "|" << machineSpeed();
    return out.str();
}

// A null software or host means the variable is unset. The label becomes part of the test name, so
// it must be unique and use only letters, digits and underscores.
struct VariantCase
{
    const char *label;
    const char *software;
    const char *host;
    const char *expected;
};

class WebServerVariant : public ::testing::TestWithParam<VariantCase>
{
protected:
    toolkit_test::ScratchDir scratch;
};

TEST_P(WebServerVariant, IsChosenFromTheEnvironment)
{
    const VariantCase &c = GetParam();
    // Capturing by reference works across the fork because the child has its own copy of the
    // parent's memory.
    std::string got = inChild(scratch.dir(), [&] {
        setEnvironment(c.software, c.host);
        return describe();
    });
    EXPECT_EQ(got, c.expected);
}

// No server software means the command line, whatever the host. The software is matched by its
// beginning and with case, so "microsoft-iis" falls to the default. The host is matched without
// case but in full: "PLOMB" gives linux, "plomb.example.org" does not. The tavnik domain keeps the
// name "default" but has its own directories.
INSTANTIATE_TEST_SUITE_P(
    Portable, WebServerVariant,
    ::testing::Values(
        VariantCase{"command_line", nullptr, nullptr, "commandLine||.|1"},
        VariantCase{"command_line_ignores_host", nullptr, "plomb", "commandLine||.|1"},
        VariantCase{"iis", "Microsoft-IIS/6.0", nullptr, "Microsoft-IIS||..\\trash|2.5"},
        VariantCase{"pws", "Microsoft-PWS/4.0", "plomb",
                    "Microsoft-PWS|../cgi-bin/|..\\trash|1.25"},
        VariantCase{"prefix_compared_with_case", "microsoft-iis", nullptr,
                    "default|../cgi-bin/|../trash|3"},
        VariantCase{"linux_host_in_other_case", "Apache/2.4", "PLOMB",
                    "linux|../cgi-bin/|/home/httpd/html/trash|3"},
        VariantCase{"tavnik_domain", "Apache/2.4", "www.Tavnik.org", "default|/cgi-bin/|/trash|3"},
        VariantCase{"other_host", "Apache/2.4", "plomb.example.org",
                    "default|../cgi-bin/|../trash|3"},
        VariantCase{"no_host", "Apache/2.4", nullptr, "default|../cgi-bin/|../trash|3"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(Portable, CommandLineCgiDirIsLomweb)
{
    toolkit_test::ScratchDir scratch;
    EXPECT_EQ(inChild(scratch.dir(),
                      [] {
                          // This call removes LOMWEB, so the variable has to be set after it.
                          setEnvironment(nullptr, nullptr);
                          setenv("LOMWEB", "/srv/lomweb/", 1);
                          return std::string(cgiDir());
                      }),
              "/srv/lomweb/");
}

TEST(Portable, FirstChoiceIsKept)
{
    toolkit_test::ScratchDir scratch;
    EXPECT_EQ(inChild(scratch.dir(),
                      [] {
                          // The first setupWss settles on the IIS variant. The cleared environment
                          // would select the command line, yet the second call leaves the choice
                          // alone.
                          setEnvironment("Microsoft-IIS/6.0", nullptr);
                          setupWss();
                          setEnvironment(nullptr, nullptr);
                          setupWss();
                          return describe();
                      }),
              "Microsoft-IIS||..\\trash|2.5");
}

TEST(Portable, TemporaryNames)
{
    toolkit_test::ScratchDir scratch;
    // The Windows servers number their names from the counter file.
    EXPECT_EQ(inChild(scratch.dir(),
                      [] {
                          // The scratch directory starts without a counter file, so the two names
                          // get the numbers 1 and 2. The name for HTML equals the one for CGI.
                          setEnvironment("Microsoft-IIS/6.0", nullptr);
                          struct tempName a, b;
                          makeTempName(&a, "x", ".gif");
                          makeTempName(&b, "x", ".gif");
                          return std::string(a.forCgi) + " " + b.forCgi + " " + b.forHtml;
                      }),
              "..\\trash\\x1.gif ..\\trash\\x2.gif ..\\trash\\x2.gif");
    // The child worked in the scratch directory, so its counter file is found there after it has
    // ended.
    EXPECT_TRUE(fileExists(scratch.path("tcounter").c_str()));

    // The command line makes a unique name in the working directory.
    std::string name = inChild(scratch.dir(), [] {
        setEnvironment(nullptr, nullptr);
        struct tempName tn;
        makeTempName(&tn, "base", ".txt");
        return std::string(tn.forCgi) + "|" + tn.forHtml;
    });
    // The child sent the CGI and HTML names with a bar between them; for this variant both halves
    // must agree.
    size_t bar = name.find('|');
    ASSERT_NE(bar, std::string::npos) << name;
    EXPECT_EQ(name.substr(0, bar), name.substr(bar + 1));
    // startsWith takes the prefix first, whereas endsWith takes the string first.
    EXPECT_TRUE(startsWith("./base_", name.c_str())) << name;
    EXPECT_TRUE(endsWith(name.substr(0, bar).c_str(), ".txt")) << name;
    // Drops the leading "./": with the bar at position 20, the 18 characters from position 2 are
    // the file name. The file must exist already, as making it is what reserves the name.
    EXPECT_TRUE(fileExists(scratch.path(name.substr(2, bar - 2)).c_str()));
}

TEST(Portable, EnvironmentUpdateAndTrashDirectory)
{
    toolkit_test::ScratchDir scratch;
    EXPECT_EQ(inChild(scratch.dir(),
                      [] {
                          setEnvironment(nullptr, nullptr);
                          // The value contains an equals sign of its own, which must survive being
                          // set.
                          envUpdate("SEQLIB_PORT_TEST", "a=b");
                          // The trash directory of the command line is ".", so this makes ./sub.
                          // The second call finds it in place and must not fail.
                          mkdirTrashDirectory("sub");
                          mkdirTrashDirectory("sub");
                          struct stat st;
                          bool made = stat("./sub", &st) == 0 && S_ISDIR(st.st_mode);
                          return std::string(getenv("SEQLIB_PORT_TEST")) + (made ? " made" : "");
                      }),
              "a=b made");
}

TEST(Portable, MakeDirsOnPathKeepsTheWorkingDirectory)
{
    toolkit_test::ScratchDir scratch;
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // The doubled and the trailing slash give empty components, which are passed over, so the
    // result is a/b/c. This runs in the test process itself, hence the check that the working
    // directory is unchanged.
    makeDirsOnPath(scratch.path("a/b//c/").c_str());
    struct stat st;
    EXPECT_EQ(stat(scratch.path("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);

    // A component that is a file ends the walk; nothing is made below it.
    scratch.write("file", "x");
    // The call returns instead of ending the process, so the absence of the directory can be
    // checked here.
    makeDirsOnPath(scratch.path("file/d").c_str());
    EXPECT_FALSE(fileExists(scratch.path("file/d").c_str()));
}

}  // namespace
