// Paths copied into the library's fixed buffers: a path that does not fit
// ends the process with the overflow text instead of being written past
// the buffer's end.
#include <gtest/gtest.h>

#include <string>

#include "common.h"
#include "fileio.h"
#include "osunix.h"

using ::testing::ExitedWithCode;

namespace {

// An existing directory named by a path of at least length characters.
std::string longPathToRoot(size_t length)
{
    std::string path;
    while (path.size() < length)
        path += "/.";
    return path;
}

TEST(BoundedPathsDeath, OverlongPathsEndTheProcess)
{
    std::string dir = longPathToRoot(600);
    EXPECT_EXIT(makeDirs(dir.c_str()), ExitedWithCode(255),
                "^buffer overflow, size 512, string size: 600\n$");
    EXPECT_EXIT(listDirX(dir.c_str(), "*", FALSE), ExitedWithCode(255),
                "^buffer overflow, size 512, format: %s/%s\n$");
}

TEST(BoundedPaths, PathsThatFitAreUsed)
{
    std::string dir = longPathToRoot(400);
    makeDirs(dir.c_str());  // every component exists already
    struct fileInfo *list = listDirX(dir.c_str(), "tmp", FALSE);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, "tmp");
    EXPECT_TRUE(list->isDir);
    slFreeList(&list);
}

}  // namespace
