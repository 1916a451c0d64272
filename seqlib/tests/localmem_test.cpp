// Local memory pools: alignment, zero fill, block sizes and clean-up.
#include <gtest/gtest.h>

#include <cstring>

#include "common.h"
#include "localmem.h"

namespace {

// Checks how a local memory pool hands out memory: pieces come one after another from the newest
// block, rounded up to eight bytes, and a new block is added when that one has no room. Single
// pieces are never freed; lmCleanup releases the whole pool and clears the caller's pointer, so
// nothing taken from it may be used afterwards.
TEST(LocalMem, SmallAllocationsAreEightBytesApartAndZeroed)
{
    struct lm *lm = lmInit(0);
    char *a = static_cast<char *>(lmAlloc(lm, 1));
    char *b = static_cast<char *>(lmAlloc(lm, 1));
    char *c = static_cast<char *>(lmAlloc(lm, 9));
    char *d = static_cast<char *>(lmAlloc(lm, 3));
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(c - b, 8);
    // 9 bytes round up to 16, while each 1-byte request took 8.
    EXPECT_EQ(d - c, 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(c[i], 0);
    lmCleanup(&lm);
    EXPECT_EQ(lm, nullptr);
}

TEST(LocalMem, NonPositiveBlockSizeMeansSixteenKilobytes)
{
    for (int requested : {0, -5})
    {
        struct lm *lm = lmInit(requested);
        EXPECT_EQ(lm->blockSize, 16384u) << requested;
        // The block header lies in front of the usable space and isn't part of the 16384 bytes.
        EXPECT_EQ(lm->blocks->end - reinterpret_cast<char *>(lm->blocks + 1), 16384) << requested;
        lmCleanup(&lm);
    }
}

TEST(LocalMem, LargeAllocationGetsABlockOfItsOwnAndTheNextSmallOneFollowsIt)
{
    struct lm *lm = lmInit(64);
    lmAlloc(lm, 8);
    struct lmBlock *first = lm->blocks;
    // 100 bytes don't fit into a 64-byte block, so the new block is made as large as the request.
    char *big = static_cast<char *>(lmAlloc(lm, 100));
    struct lmBlock *second = lm->blocks;
    EXPECT_NE(first, second);
    EXPECT_EQ(big, reinterpret_cast<char *>(second + 1));
    EXPECT_EQ(second->end - big, 100);
    // 100 rounds up to 104, beyond the block's end: the block is full.
    EXPECT_EQ(second->free, second->end);
    char *small = static_cast<char *>(lmAlloc(lm, 8));
    // New blocks go to the head of the list, so the full block is now second.
    EXPECT_EQ(lm->blocks->next, second);
    EXPECT_EQ(small, reinterpret_cast<char *>(lm->blocks + 1));
    lmCleanup(&lm);
}

TEST(LocalMem, ClonesAndNames)
{
    struct lm *lm = lmInit(0);
    EXPECT_STREQ(lmCloneString(lm, "chr1"), "chr1");
    EXPECT_EQ(lmCloneString(lm, nullptr), nullptr);
    const int values[] = {1, 2, 3};
    int *copy = static_cast<int *>(lmCloneMem(lm, values, sizeof(values)));
    EXPECT_EQ(memcmp(copy, values, sizeof(values)), 0);
    // The name is stored within the element, so its size depends on the text.
    struct slName *name = lmSlName(lm, "a longer name than eight");
    EXPECT_STREQ(name->name, "a longer name than eight");
    EXPECT_EQ(name->next, nullptr);
    lmCleanup(&lm);
    lmCleanup(&lm);  // a null pool is ignored
}

}  // namespace
