// The URL data cache on local files: reads through the blocks, stale caches
// rebuilt, cache names, refused URLs, the private cache root and cleanup.
// Every test uses a cache root of its own inside a scratch directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common.h"
#include "fileio.h"
#include "testsupport/test_support.hpp"
#include "udc.h"

using ::testing::ExitedWithCode;

namespace {

std::string patterned(size_t size, unsigned seed)
{
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char)((i * 131 + seed) % 251);
    return bytes;
}

class UdcCache : public ::testing::Test
{
protected:
    std::string readAt(struct udcFile *file, uint64_t offset, uint64_t size)
    {
        std::string buf(size, '\0');
        udcSeek(file, offset);
        uint64_t got = udcRead(file, buf.data(), size);
        buf.resize(got);
        return buf;
    }
    // The cache files of a local file (a scratch name may hold a Q, which
    // is escaped).
    std::string bitmapOf(const std::string &path, const char *protocol = "local:")
    {
        struct slName *files = udcFileCacheFiles((protocol + path).c_str(), root.c_str());
        std::string bitmap = files != nullptr ? files->name : "";
        slFreeList(&files);
        return bitmap;
    }
    std::string cacheDirOf(const std::string &path)
    {
        std::string bitmap = bitmapOf(path);
        return bitmap.substr(0, bitmap.size() - strlen("/bitmap"));
    }
    std::string sparseOf(const std::string &path) { return cacheDirOf(path) + "/sparseData"; }

    toolkit_test::ScratchDir scratch;
    std::string root = scratch.path("cache");
};

TEST_F(UdcCache, PlainPathIsReadDirectlyWithoutACache)
{
    std::string data = patterned(5000, 1);
    std::string path = scratch.write("plain.bin", data);
    struct udcFile *file = udcFileOpen(path.c_str(), root.c_str());
    EXPECT_EQ(file->size, 5000u);
    EXPECT_EQ(readAt(file, 4990, 100), data.substr(4990));
    EXPECT_EQ(readAt(file, 6000, 10), "");
    udcFileClose(&file);
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(fileExists(root.c_str()));
}

// A 20,000-byte file has 3 blocks: one byte of bits. Reading bytes 100 to
// 199 fetches block 0 only; the same bytes are then read from the cache
// even when the source is gone, while a block never fetched is not.
TEST_F(UdcCache, LocalFileIsReadThroughItsBlocks)
{
    std::string data = patterned(20000, 2);
    std::string path = scratch.write("x.bin", data);
    std::string url = "local:" + path;
    struct udcFile *file = udcFileOpen(url.c_str(), root.c_str());
    EXPECT_EQ(toolkit_test::read_file(bitmapOf(path)).size(), 65u);
    EXPECT_EQ(toolkit_test::read_file(sparseOf(path)), "");
    struct stat st;
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(readAt(file, 100, 100), data.substr(100, 100));
    std::string bitmap = toolkit_test::read_file(bitmapOf(path));
    EXPECT_EQ((unsigned char)bitmap[64], 0x80);
    EXPECT_EQ(toolkit_test::read_file(sparseOf(path)), data.substr(0, 8192));
    EXPECT_EQ(file->startData, 0u);
    EXPECT_EQ(file->endData, 8192u);

    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(readAt(file, 100, 100), data.substr(100, 100));
    EXPECT_EXIT(readAt(file, 19000, 100), ExitedWithCode(255), "file .*x\\.bin");
    udcFileClose(&file);
}

// Reads across blocks, pieces and the end of the file, and the fixed-size
// readers, against the source bytes.
TEST_F(UdcCache, ReadsMatchTheSource)
{
    std::string data = patterned(600000, 3);
    memcpy(data.data() + 300000, "name\0", 5);
    std::string path = scratch.write("big.bin", data);
    std::string url = "local:" + path;
    struct udcFile *file = udcFileOpen(url.c_str(), root.c_str());
    EXPECT_EQ(readAt(file, 9000, 20000), data.substr(9000, 20000));
    EXPECT_EQ(readAt(file, 1000, 599000), data.substr(1000));
    EXPECT_EQ(readAt(file, 599990, 100), data.substr(599990));
    EXPECT_EQ(readAt(file, 600000, 1), "");
    EXPECT_EQ(readAt(file, 700000, 1), "");
    udcSeek(file, 300000);
    char *name = udcReadStringAndZero(file);
    EXPECT_STREQ(name, "name");
    freeMem(name);
    EXPECT_EQ(udcTell(file), 300005u);
    uint32_t native;
    memcpy(&native, data.data() + 16, 4);
    udcSeek(file, 16);
    EXPECT_EQ(udcReadBits32(file, 0), native);
    udcSeek(file, 16);
    EXPECT_EQ(udcReadBits32(file, 1), __builtin_bswap32(native));
    udcSeek(file, 599999);
    char two[2];
    EXPECT_EXIT(udcMustRead(file, two, 2), ExitedWithCode(255),
                "udc couldn't read 2 bytes from local:.*big\\.bin, did read 1");
    udcFileClose(&file);

    // A second open finds the whole file cached: every bit set.
    file = udcFileOpen(url.c_str(), root.c_str());
    EXPECT_EQ(file->endData, 8u * 8192);
    std::string bitmap = toolkit_test::read_file(bitmapOf(path));
    EXPECT_EQ(bitmap.substr(64), std::string(9, '\xff') + "\xc0");
    udcFileClose(&file);
}

// A changed source (size or time) makes the next open rebuild the cache
// with the next version, and the new bytes are read.
TEST_F(UdcCache, StaleCacheIsRebuilt)
{
    std::string path = scratch.write("s.bin", patterned(10000, 4));
    std::string url = "local:" + path;
    auto versionOf = [&] {
        uint32_t version;
        std::string bytes = toolkit_test::read_file(bitmapOf(path));
        EXPECT_EQ(bytes.size(), 65u);
        memcpy(&version, bytes.data() + 24, 4);
        return version;
    };
    struct udcFile *file = udcFileOpen(url.c_str(), root.c_str());
    readAt(file, 0, 10000);
    udcFileClose(&file);
    EXPECT_EQ(versionOf(), 0u);

    std::string changed = patterned(12000, 5);
    scratch.write("s.bin", changed);
    file = udcFileOpen(url.c_str(), root.c_str());
    EXPECT_EQ(versionOf(), 1u);
    EXPECT_EQ(file->endData, 0u);
    EXPECT_EQ(readAt(file, 0, 12000), changed);
    udcFileClose(&file);

    struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    file = udcFileOpen(url.c_str(), root.c_str());
    EXPECT_EQ(versionOf(), 2u);
    udcFileClose(&file);

    // A file opened before another open rebuilt its cache reads nothing
    // more from it.
    struct udcFile *before = udcFileOpen(url.c_str(), root.c_str());
    scratch.write("s.bin", patterned(3000, 6));
    file = udcFileOpen(url.c_str(), root.c_str());
    EXPECT_EQ(versionOf(), 3u);
    EXPECT_EQ(readAt(before, 0, 100), "");
    EXPECT_EQ(readAt(file, 0, 3000), patterned(3000, 6));
    udcFileClose(&before);
    udcFileClose(&file);

    std::ofstream(bitmapOf(path), std::ios::binary | std::ios::trunc) << std::string(64, 'x');
    EXPECT_EXIT(udcFileOpen(url.c_str(), root.c_str()), ExitedWithCode(255),
                "bitmap is not a udcBitmap file");
}

// Blocks fetched through one open file are read by another open of the same
// URL, opened before they were fetched, from the cache.
TEST_F(UdcCache, TwoOpenFilesShareTheCache)
{
    std::string data = patterned(1000, 6);
    std::string path = scratch.write("shared.bin", data);
    std::string url = "local:" + path;
    struct udcFile *a = udcFileOpen(url.c_str(), root.c_str());
    struct udcFile *b = udcFileOpen(url.c_str(), root.c_str());
    EXPECT_EQ(readAt(a, 0, 1000), data);
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(readAt(b, 0, 1000), data);
    udcFileClose(&a);
    udcFileClose(&b);
}

TEST_F(UdcCache, EmptyFileReadsNothing)
{
    std::string path = scratch.write("empty.bin", "");
    struct udcFile *file = udcFileOpen(("local:" + path).c_str(), root.c_str());
    EXPECT_EQ(file->size, 0u);
    EXPECT_EQ(readAt(file, 0, 10), "");
    EXPECT_EQ(toolkit_test::read_file(bitmapOf(path)).size(), 64u);
    udcFileClose(&file);
}

TEST_F(UdcCache, CacheNamesEscapeTheUrl)
{
    struct slName *files = udcFileCacheFiles("local:/a b/Q~x.y", root.c_str());
    ASSERT_EQ(slCount(files), 2);
    EXPECT_EQ(std::string(files->name), root + "/local/aQ20b/Q51Q7Ex.y/bitmap");
    EXPECT_EQ(std::string(files->next->name), root + "/local/aQ20b/Q51Q7Ex.y/sparseData");
    slFreeList(&files);
    files = udcFileCacheFiles("http://user@host/p", root.c_str());
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(std::string(files->name), root + "/http/host/p/bitmap");
    slFreeList(&files);
    EXPECT_EQ(udcFileCacheFiles("/plain/path", root.c_str()), nullptr);
}

TEST_F(UdcCache, RefusedUrls)
{
    const char *r = root.c_str();
    EXPECT_EXIT(udcFileOpen("local:relative/x", r), ExitedWithCode(255),
                "Local urls must start at /");
    EXPECT_EXIT(udcFileOpen("local:/a/../b", r), ExitedWithCode(255),
                "relative paths not allowed in local urls \\(/a/\\.\\./b\\)");
    EXPECT_EXIT(udcFileOpen("local:/a/.", r), ExitedWithCode(255),
                "relative paths not allowed in local urls");
    EXPECT_EXIT(udcFileOpen("https://host/x", r), ExitedWithCode(255), "http not supported");
    EXPECT_EXIT(udcFileOpen("ftp://host/x", r), ExitedWithCode(255), "ftp not supported");
    EXPECT_EXIT(udcFileOpen("gopher://host/x", r), ExitedWithCode(255),
                "Unrecognized protocol gopher in udcProtNew");
    EXPECT_EXIT(udcFileOpen("transparent:/x", r), ExitedWithCode(255), "Internal error");
    std::string missing = "local:" + scratch.path("missing.bin");
    EXPECT_EQ(udcFileMayOpen(missing.c_str(), r), nullptr);
    EXPECT_EXIT(udcFileOpen(missing.c_str(), r), ExitedWithCode(255),
                "Couldn't open local:.*missing\\.bin");
}

// The cache root must be a private directory of this user, and nothing in
// it is followed through a symbolic link.
TEST_F(UdcCache, CacheRootAndFilesAreNotFollowedOrShared)
{
    std::string path = scratch.write("p.bin", patterned(100, 7));
    std::string url = "local:" + path;
    std::string outside = scratch.path("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);

    ASSERT_EQ(symlink(outside.c_str(), root.c_str()), 0);
    EXPECT_EXIT(udcFileOpen(url.c_str(), root.c_str()), ExitedWithCode(255),
                "cache directory .*cache is not a private directory of this user");
    ASSERT_EQ(unlink(root.c_str()), 0);

    ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
    ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    EXPECT_EXIT(udcFileOpen(url.c_str(), root.c_str()), ExitedWithCode(255),
                "not a private directory of this user");
    ASSERT_EQ(chmod(root.c_str(), 0700), 0);
    if (geteuid() == 0)
    {
        ASSERT_EQ(chown(root.c_str(), 4321, 4321), 0);
        EXPECT_EXIT(udcFileOpen(url.c_str(), root.c_str()), ExitedWithCode(255),
                    "not a private directory of this user");
        ASSERT_EQ(chown(root.c_str(), 0, 0), 0);
    }

    // A link planted where the bitmap goes is not followed.
    std::string victim = scratch.write("outside/victim", "keep");
    struct udcFile *file = udcFileOpen(url.c_str(), root.c_str());
    udcFileClose(&file);
    ASSERT_EQ(unlink(bitmapOf(path).c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), bitmapOf(path).c_str()), 0);
    EXPECT_EXIT(udcFileOpen(url.c_str(), root.c_str()), ExitedWithCode(255),
                "Couldn't open .*bitmap");
    EXPECT_EQ(toolkit_test::read_file(victim), "keep");

    // A link in place of a cache directory is not followed either.
    std::string other = scratch.write("q.bin", "data");
    std::string dirLink = cacheDirOf(path);
    dirLink.resize(dirLink.rfind('/'));
    ASSERT_EQ(rename(dirLink.c_str(), (dirLink + ".old").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), dirLink.c_str()), 0);
    EXPECT_EXIT(udcFileOpen(("local:" + other).c_str(), root.c_str()), ExitedWithCode(255),
                "Couldn't open directory");
}

TEST_F(UdcCache, DefaultRootBelongsToTheUser)
{
    std::string expected = "/udcCache-" + std::to_string(geteuid());
    std::string dir = udcDefaultDir();
    EXPECT_TRUE(endsWith(dir.c_str(), expected.c_str())) << dir;
    udcSetDefaultDir(root.c_str());
    EXPECT_EQ(std::string(udcDefaultDir()), root);
}

// Cleanup counts or removes the caches whose bitmap was last read before
// the limit, never follows a link out of the root and keeps the working
// directory.
TEST_F(UdcCache, CleanupRemovesOldCachesOnly)
{
    std::string oldPath = scratch.write("old.bin", patterned(9000, 8));
    std::string newPath = scratch.write("new.bin", patterned(9000, 9));
    for (const std::string &p : {oldPath, newPath})
    {
        struct udcFile *file = udcFileOpen(("local:" + p).c_str(), root.c_str());
        readAt(file, 0, 9000);
        udcFileClose(&file);
    }
    struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, bitmapOf(oldPath).c_str(), old, 0), 0);

    // A link out of the root to a directory holding an old bitmap.
    std::string outside = scratch.path("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    std::string bait = scratch.write("outside/bitmap", std::string(100, 'b'));
    ASSERT_EQ(utimensat(AT_FDCWD, bait.c_str(), old, 0), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);

    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    uint64_t counted = udcCleanup(root.c_str(), 1.0, 1);
    uint64_t bitmapSize = 64 + 1, sparseSize = 9000;
    EXPECT_GE(counted, bitmapSize + sparseSize);
    EXPECT_TRUE(fileExists(bitmapOf(oldPath).c_str()));

    uint64_t freed = udcCleanup(root.c_str(), 1.0, 0);
    EXPECT_EQ(freed, counted);
    EXPECT_FALSE(fileExists(bitmapOf(oldPath).c_str()));
    EXPECT_FALSE(fileExists(sparseOf(oldPath).c_str()));
    EXPECT_FALSE(fileExists(cacheDirOf(oldPath).c_str()));
    EXPECT_TRUE(fileExists(bitmapOf(newPath).c_str()));
    EXPECT_TRUE(fileExists(sparseOf(newPath).c_str()));
    EXPECT_TRUE(fileExists(bait.c_str()));
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

TEST_F(UdcCache, SlowProtocolReadsInPieces)
{
    std::string data = patterned(1500, 10);
    std::string path = scratch.write("slow.bin", data);
    struct udcFile *file = udcFileOpen(("slow:" + path).c_str(), root.c_str());
    EXPECT_EQ(readAt(file, 0, 1500), data);
    udcFileClose(&file);
    EXPECT_TRUE(fileExists(bitmapOf(path, "slow:").c_str()));
}

}  // namespace
