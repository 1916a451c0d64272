// Allocation: limits of the need calls, the handler stack, the careful
// allocator's cookies and budget, and the memory tracker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common.h"
#include "memalloc.h"

using ::testing::ExitedWithCode;

namespace {

// A handler that gives nothing: a request that reaches it passed the limit
// checks, and the need call then reports running out of memory. Nothing
// large is ever allocated.
void *refuseAlloc(size_t)
{
    return nullptr;
}
// Nothing was ever handed out, so there is nothing to release.
void refuseFree(void *) {}
void *refuseRealloc(void *, size_t)
{
    return nullptr;
}
// The first member is the link to the handler below. The stack keeps the address of this object,
// not a copy, so it must exist as long as it is pushed.
struct memHandler refusingHandler = {nullptr, refuseAlloc, refuseFree, refuseRealloc};

// A handler that hands out one static block whatever the size, for the
// calls that do not touch the memory they get.
alignas(16) char staticBlock[64];
// Records the size that reached the handler, which the 64-byte block itself can't show.
size_t lastRequest = 0;
void *staticAlloc(size_t size)
{
    lastRequest = size;
    return staticBlock;
}
// The block is static and must not go back to any allocator.
void staticFree(void *) {}
void *staticRealloc(void *, size_t size)
{
    return staticAlloc(size);
}
struct memHandler staticHandler = {nullptr, staticAlloc, staticFree, staticRealloc};

// One row of the table: a label, the call the child makes, and the pattern for its stderr. The
// calls are lambdas without captures, which convert to plain function pointers.
struct LimitCase
{
    const char *name;
    void (*call)();
    const char *message;
};

TEST(NeedMemDeath, LimitsAndOutOfMemoryTexts)
{
    // With either variable set, errors would end in SIGABRT and not in exit status 255.
    unsetenv("ERRABORT");
    unsetenv("ERRASSERT");
    const LimitCase cases[] = {
        {"needMem 0", [] { needMem(0); },
         "^needMem: trying to allocate 0 bytes \\(limit: 500000000\\)\n$"},
        {"needMem one past the limit", [] { needMem(500000001); },
         "^needMem: trying to allocate 500000001 bytes \\(limit: 500000000\\)\n$"},
        {"needMem at the limit is tried",
         [] {
             // needMem accepts a request equal to its limit. With the refusing handler on top,
             // that shows as an out-of-memory message in place of a limit message.
             pushMemHandler(&refusingHandler);
             needMem(500000000);
         },
         "^needMem: Out of memory - request size 500000000 bytes, errno: [0-9]+\n\n$"},
        {"needLargeMem at 4 GiB", [] { needLargeMem(4294967296ULL); },
         "^needLargeMem: trying to allocate 4294967296 bytes \\(limit: 4294967296\\)\n$"},
        {"needLargeMem 0", [] { needLargeMem(0); }, "needLargeMem: trying to allocate 0 bytes"},
        {"needLargeMem out of memory",
         [] {
             pushMemHandler(&refusingHandler);
             needLargeMem(100);
         },
         "^needLargeMem: Out of memory - request size 100 bytes, errno: [0-9]+\n\n$"},
        {"needLargeMemResize over the limit",
         [] {
             // For the large calls the limit itself is already too much: 1000 bytes are refused
             // with a limit of 1000, just as 4294967296 is with the default limit.
             setMaxAlloc(1000);
             needLargeMemResize(nullptr, 1000);
         },
         "^needLargeMemResize: trying to allocate 1000 bytes \\(limit: 1000\\)\n$"},
        {"needLargeMemResize out of memory",
         [] {
             pushMemHandler(&refusingHandler);
             needLargeMemResize(nullptr, 10);
         },
         "^needLargeMemResize: Out of memory - request size 10 bytes, errno: [0-9]+\n\n$"},
        {"needHugeMem 0", [] { needHugeMem(0); }, "^needHugeMem: trying to allocate 0 bytes\n$"},
        {"needHugeMem out of memory",
         [] {
             // The huge calls refuse a size of 0 but name no upper limit in their messages.
             pushMemHandler(&refusingHandler);
             needHugeMem(8);
         },
         "^needHugeMem: Out of huge memory - request size 8 bytes, errno: [0-9]+\n\n$"},
        {"needHugeMemResize out of memory",
         [] {
             pushMemHandler(&refusingHandler);
             needHugeMemResize(nullptr, 9);
         },
         "^needHugeMemResize: Out of memory - request resize 9 bytes, errno: [0-9]+\n\n$"},
        {"pop of the default handler", [] { popMemHandler(); },
         "^Too many popMemHandlers\\(\\)\n$"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each call runs in its own child, so pushed handlers and changed limits don't carry over
        // to the next row.
        EXPECT_EXIT(c.call(), ExitedWithCode(255), c.message);
    }
}

TEST(NeedLargeMem, RaisedMaxAllocAllowsFourGiB)
{
    struct memHandler *previous = pushMemHandler(&staticHandler);
    // One byte above 4 GiB, because a request has to be below the limit.
    setMaxAlloc(4294967297ULL);
    // needLargeMem doesn't clear what it gets. Clearing 4 GiB would run far past the 64-byte
    // block.
    void *p = needLargeMem(4294967296ULL);
    // Puts back the limit that the table test above expects as the default.
    setMaxAlloc(4294967296ULL);
    EXPECT_EQ(p, staticBlock);
    EXPECT_EQ(lastRequest, 4294967296ULL);
    EXPECT_EQ(popMemHandler(), &staticHandler);
    // push returns the handler that was on top, so this shows that the pop before it uncovered the
    // earlier one.
    EXPECT_EQ(pushMemHandler(&staticHandler), previous);
    // Takes the place of a pop for the handler pushed just before.
    setDefaultMemHandler();
}

TEST(NeedMem, ZeroesTheBlock)
{
    // Dirty a block, free it and ask again: glibc's allocator reuses it.
    char *dirty = static_cast<char *>(wantMem(48));
    // A nonzero pattern, so that a reused block that wasn't cleared would be noticed.
    memset(dirty, 0x5a, 48);
    freeMem(dirty);
    char *p = static_cast<char *>(needMem(48));
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(p[i], 0) << i;
    freeMem(p);
}

TEST(NeedMem, ZeroedResizeClearsOnlyTheGrownPart)
{
    char *p = static_cast<char *>(needLargeMem(4));
    memcpy(p, "abcd", 4);
    // The caller passes the old size, 4, so that bytes 4 to 15 are cleared and the first four are
    // kept.
    p = static_cast<char *>(needLargeZeroedMemResize(p, 4, 16));
    EXPECT_EQ(memcmp(p, "abcd", 4), 0);
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(p[i], 0) << i;
    p = static_cast<char *>(needHugeZeroedMemResize(p, 16, 32));
    EXPECT_EQ(memcmp(p, "abcd", 4), 0);
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(p[i], 0) << i;
    freeMem(p);
}

TEST(Freez, ClearsThePointerAndIgnoresNull)
{
    char *p = cloneString("x");
    freez(&p);
    EXPECT_EQ(p, nullptr);
    // The pointer is null after the first call, so calling again does no harm.
    freez(&p);
    EXPECT_EQ(p, nullptr);
    freeMem(nullptr);
}

// The careful allocator pushed for one test; every test frees what it got,
// so the allocator's totals start from zero.
class CarefulAllocator : public ::testing::Test
{
protected:
    // The totals are shared by the whole process. A block left over from an earlier test would
    // spoil the counts, so a total of zero is required before the handler is pushed.
    void SetUp() override
    {
        unsetenv("ERRABORT");
        unsetenv("ERRASSERT");
        ASSERT_EQ(carefulTotalAllocated(), 0);
        pushCarefulMemHandler(1000000);
    }
    void TearDown() override { popMemHandler(); }
};

TEST_F(CarefulAllocator, CountsBlocksAndBytes)
{
    void *a = needMem(10);
    void *b = needMem(7);
    EXPECT_EQ(carefulCountBlocksAllocated(), 2);
    // Only the bytes asked for are counted, 10 + 7, without the allocator's own data around each
    // block.
    EXPECT_EQ(carefulTotalAllocated(), 17);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    carefulCheckHeap();
    b = needLargeMemResize(b, 30);
    // The resized block counts with its new size only: 10 + 30.
    EXPECT_EQ(carefulTotalAllocated(), 40);
    freeMem(a);
    freeMem(b);
    EXPECT_EQ(carefulCountBlocksAllocated(), 0);
    EXPECT_EQ(carefulTotalAllocated(), 0);
}

TEST_F(CarefulAllocator, ReallocKeepsTheBytes)
{
    char *p = static_cast<char *>(needLargeMem(5));
    memcpy(p, "hello", 5);
    p = static_cast<char *>(needLargeMemResize(p, 3));
    EXPECT_EQ(memcmp(p, "hel", 3), 0);
    // Only three bytes are sure to survive the shrink, so growing again is checked for those
    // three.
    p = static_cast<char *>(needLargeMemResize(p, 100));
    EXPECT_EQ(memcmp(p, "hel", 3), 0);
    freeMem(p);
}

TEST_F(CarefulAllocator, BudgetExceeded)
{
    // The child replaces the fixture's handler to get a budget of its own. 60 bytes fit into 100,
    // and 50 more would make 110, the number in the message.
    EXPECT_EXIT(
        {
            popMemHandler();
            pushCarefulMemHandler(100);
            needMem(60);
            needMem(50);
        },
        ExitedWithCode(255), "^Allocated too much memory - more than 100 bytes \\(110\\)\n$");
    // 1,500,000 + 1,000,000 exceeds the budget of 2,000,000, and the message groups the digits
    // with commas.
    EXPECT_EXIT(
        {
            popMemHandler();
            pushCarefulMemHandler(2000000);
            needMem(1500000);
            needMem(1000000);
        },
        ExitedWithCode(255), "more than 2,000,000 bytes \\(2,500,000\\)");
}

TEST_F(CarefulAllocator, WritePastTheEndIsCaughtOnFree)
{
    // p[5] is the first byte after the five requested. The end cookie starts right there, without
    // padding, so even a single zero byte changes it.
    EXPECT_EXIT(
        {
            char *p = static_cast<char *>(needMem(5));
            p[5] = 0;
            freeMem(p);
        },
        ExitedWithCode(255), "^Bad end cookie 0[0-9a-f]+ freeing [0-9a-f]+\n\n$");
}

TEST_F(CarefulAllocator, WritePastTheEndIsCaughtByHeapCheck)
{
    // The character 'x' is 0x78, and it shows up as the first byte of the printed cookie. The
    // check finds the damage while the block is still allocated.
    EXPECT_EXIT(
        {
            char *p = static_cast<char *>(needMem(12));
            p[12] = 'x';
            carefulCheckHeap();
        },
        ExitedWithCode(255), "^Bad end cookie 78[0-9a-f]+ checking [0-9a-f]+\n\n$");
}

TEST_F(CarefulAllocator, ForeignPointerIsCaught)
{
    EXPECT_EXIT(
        {
            static char foreign[64];
            freeMem(foreign + 32);
        },
        ExitedWithCode(255), "^Bad start cookie 0 freeing [0-9a-f]+\n\n$");
}

TEST(MemTracker, EndFreesWhatWasNotFreed)
{
    ASSERT_EQ(carefulTotalAllocated(), 0);
    pushCarefulMemHandler(1000000);
    // Tracking starts after the careful handler is pushed, because the end call refuses to run
    // with handlers pushed after the start still in place.
    memTrackerStart();
    void *kept = needMem(100);
    void *freed = needMem(200);
    char *grown = static_cast<char *>(needLargeMem(4));
    memcpy(grown, "abcd", 4);
    // The resize may move the block, and the tracker has to follow it to its new address.
    grown = static_cast<char *>(needLargeMemResize(grown, 400));
    EXPECT_EQ(memcmp(grown, "abcd", 4), 0);
    freeMem(freed);
    (void)kept;
    // Frees the kept and the grown block but not the one freed above, so both totals return to
    // zero.
    memTrackerEnd();
    EXPECT_EQ(carefulCountBlocksAllocated(), 0);
    EXPECT_EQ(carefulTotalAllocated(), 0);
    popMemHandler();
}

TEST(MemTrackerDeath, StartTwiceAndEndWithoutStart)
{
    EXPECT_EXIT(
        {
            memTrackerStart();
            memTrackerStart();
        },
        ExitedWithCode(255), "^multiple memTrackerStart calls\n$");
    EXPECT_EXIT(memTrackerEnd(), ExitedWithCode(255), "^memTrackerEnd without memTrackerStart\n$");
    // The handler pushed after the start is still on top, so the tracker can't take itself off the
    // stack.
    EXPECT_EXIT(
        {
            memTrackerStart();
            pushCarefulMemHandler(1000);
            memTrackerEnd();
        },
        ExitedWithCode(255),
        "^memTrackerEnd: memory handlers pushed after memTrackerStart are still in place\n$");
}

}  // namespace
