// Linked from the stand-alone object files of the portability unit and the
// web-server variant units: each variant answers once it is selected.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "portable.h"
#include "portimpl.h"

namespace {

TEST(ShippedObjects, WebServerVariantsLinkAndAnswer)
{
    EXPECT_STREQ(wssCommandLine.trashDir(), ".");
    EXPECT_STREQ(wssMicrosoftPWS.cgiDir(), "../cgi-bin/");
    EXPECT_EQ(wssMicrosoftPWS.speed(), 1.25);
    EXPECT_STREQ(wssLinux.trashDir(), "/home/httpd/html/trash");
    EXPECT_STREQ(wssTavnik.cgiDir(), "/cgi-bin/");
    EXPECT_STREQ(wssDefault.trashDir(), "../trash");
    EXPECT_STREQ(wssMicrosoftII.name, "Microsoft-IIS");

    // The selection, in a child so that this process keeps no choice.
    pid_t pid = fork();
    if (pid == 0)
    {
        setenv("SERVER_SOFTWARE", "Apache", 1);
        setenv("HTTP_HOST", "Plomb", 1);
        _exit(std::string(trashDir()) == "/home/httpd/html/trash" && machineSpeed() == 3.0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
