// B+ tree files: bulk writing, lookup and traversal in both byte orders,
// damaged trees, and 2bit files read through an external tree index.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bPlusTree.h"
#include "bpt_items.h"
#include "common.h"
#include "errabort.h"
#include "fileio.h"
#include "testsupport/test_support.hpp"
#include "twoBit.h"
#include "udc.h"

using ::testing::ExitedWithCode;

namespace {

// Keys "k0000", "k0002", ... (even numbers) so that odd ones lie between.
std::vector<Item> evenItems(int count)
{
    std::vector<Item> items(count);
    for (int i = 0; i < count; ++i)
    {
        memset(items[i].key, 0, sizeof items[i].key);
        snprintf(items[i].key, sizeof items[i].key, "k%04u", (2u * (unsigned)i) % 10000u);
        items[i].val = 7u * (uint32_t)i + 1;
    }
    return items;
}

std::string writeTree(const toolkit_test::ScratchDir &scratch, const std::string &name,
                      std::vector<Item> &items, uint32_t blockSize)
{
    std::string path = scratch.path(name);
    bptFileCreate(items.data(), sizeof(Item), items.size(), blockSize, itemKey, 6, itemVal, 4,
                  path.c_str());
    return path;
}

uint32_t wordAt(const std::string &bytes, size_t at)
{
    uint32_t v;
    memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Rewrites a native tree (keySize 6, valSize 4) as a machine of the other
// byte order would have written it.
std::string swapTree(const std::string &native)
{
    std::string out = native;
    auto swapAt = [&](size_t at, size_t width) {
        std::reverse(out.begin() + (long)at, out.begin() + (long)(at + width));
    };
    uint32_t blockSize = wordAt(native, 4);
    uint32_t keySize = wordAt(native, 8);
    uint32_t valSize = wordAt(native, 12);
    for (size_t at : {0, 4, 8, 12, 24, 28})
        swapAt(at, 4);
    swapAt(16, 8);
    size_t pos = 32;
    while (pos < native.size())
    {
        bool leaf = native[pos] == 1;
        swapAt(pos + 2, 2);
        size_t slot = leaf ? keySize + valSize : keySize + 8;
        for (uint32_t i = 0; i < blockSize; ++i)
            swapAt(pos + 4 + i * slot + keySize, leaf ? valSize : 8);
        pos += 4 + blockSize * slot;
    }
    return out;
}

struct Visit
{
    std::vector<std::string> keys;
    std::vector<uint32_t> vals;
    bool swapped = false;
};

void collect(void *context, void *key, int keySize, void *val, int valSize)
{
    Visit *visit = static_cast<Visit *>(context);
    visit->keys.emplace_back(static_cast<char *>(key), strnlen(static_cast<char *>(key), keySize));
    uint32_t v;
    EXPECT_EQ(valSize, 4);
    memcpy(&v, val, 4);
    visit->vals.push_back(visit->swapped ? byteSwap32(v) : v);
}

class BPlusTree : public ::testing::TestWithParam<bool>
{
protected:
    toolkit_test::ScratchDir scratch;
};

// 1,000 items in blocks of 10: a root of 10 slots, 10 index blocks and 100
// leaves; every key is found, keys between them and over-long keys are not,
// and the traversal gives every item in key order.
TEST_P(BPlusTree, ThousandItemsInBlocksOfTen)
{
    const bool swapped = GetParam();
    std::vector<Item> items = evenItems(1000);
    std::string path = writeTree(scratch, "native.bpt", items, 10);
    std::string bytes = toolkit_test::read_file(path);
    EXPECT_EQ(bytes.size(), 32u + 11 * (4 + 10 * (6 + 8)) + 100 * (4 + 10 * (6 + 4)));
    EXPECT_EQ(bytes[32], 0);                       // the root is an index block
    EXPECT_EQ(bytes[32 + 11 * (4 + 10 * 14)], 1);  // the first leaf
    if (swapped)
        path = scratch.write("swapped.bpt", swapTree(bytes));

    struct bptFile *bpt = bptFileOpen(path.c_str());
    EXPECT_EQ(bpt->isSwapped, swapped ? 1 : 0);
    EXPECT_EQ(bpt->itemCount, 1000u);
    EXPECT_EQ(bpt->blockSize, 10u);
    for (int i = 0; i < 1000; ++i)
    {
        uint32_t val = 0;
        ASSERT_TRUE(bptFileFind(bpt, items[i].key, (int)strlen(items[i].key), &val, 4)) << i;
        EXPECT_EQ(swapped ? byteSwap32(val) : val, items[i].val) << i;
        char between[8];
        snprintf(between, sizeof between, "k%04u", (2u * (unsigned)i + 1) % 10000u);
        EXPECT_FALSE(bptFileFind(bpt, between, 5, &val, 4)) << between;
    }
    uint32_t val;
    EXPECT_FALSE(bptFileFind(bpt, "a", 1, &val, 4));          // below every key
    EXPECT_FALSE(bptFileFind(bpt, "z", 1, &val, 4));          // above every key
    EXPECT_FALSE(bptFileFind(bpt, "k0000\0\0", 7, &val, 4));  // longer than keySize
    EXPECT_TRUE(bptFileFind(bpt, "k0000\0", 6, &val, 4));

    Visit visit;
    visit.swapped = swapped;
    bptFileTraverse(bpt, &visit, collect);
    ASSERT_EQ(visit.keys.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
    {
        EXPECT_EQ(visit.keys[i], items[i].key);
        EXPECT_EQ(visit.vals[i], items[i].val);
    }
    bptFileClose(&bpt);
    EXPECT_EQ(bpt, nullptr);
}

INSTANTIATE_TEST_SUITE_P(NativeAndSwapped, BPlusTree, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Swapped" : "Native"; });

TEST(BPlusTreeShapes, SmallTreesAndBlockSizes)
{
    toolkit_test::ScratchDir scratch;
    // Three items in blocks of four: the header and one leaf with one
    // zero slot.
    std::vector<Item> three = evenItems(3);
    std::string bytes = toolkit_test::read_file(writeTree(scratch, "three.bpt", three, 4));
    ASSERT_EQ(bytes.size(), 32u + 4 + 4 * 10);
    EXPECT_EQ(bytes[32], 1);
    uint16_t childCount;
    memcpy(&childCount, bytes.data() + 34, 2);
    EXPECT_EQ(childCount, 3);
    EXPECT_EQ(bytes.substr(32 + 4 + 3 * 10), std::string(10, '\0'));

    // Counts around a block edge, and a single item in blocks of one.
    for (auto [count, blockSize] : {std::pair{0, 4}, {1, 1}, {16, 4}, {17, 4}, {65, 2}})
    {
        std::vector<Item> items = evenItems(count);
        std::string path = writeTree(scratch, "shape.bpt", items, (uint32_t)blockSize);
        struct bptFile *bpt = bptFileOpen(path.c_str());
        for (const Item &item : items)
        {
            uint32_t val = 0;
            EXPECT_TRUE(bptFileFind(bpt, item.key, 5, &val, 4)) << count << " " << item.key;
            EXPECT_EQ(val, item.val);
        }
        Visit visit;
        bptFileTraverse(bpt, &visit, collect);
        EXPECT_EQ(visit.keys.size(), (size_t)count);
        bptFileClose(&bpt);
    }
}

// Attached to a file read through the cache, the tree reads the same.
TEST(BPlusTreeShapes, ReadThroughTheCache)
{
    toolkit_test::ScratchDir scratch;
    std::vector<Item> items = evenItems(300);
    std::string path = writeTree(scratch, "cached.bpt", items, 8);
    std::string url = "local:" + path;
    struct udcFile *udc = udcFileOpen(url.c_str(), scratch.path("cache").c_str());
    struct bptFile *bpt = bptFileAttach(url.c_str(), udc);
    uint32_t val = 0;
    EXPECT_TRUE(bptFileFind(bpt, "k0598", 5, &val, 4));
    EXPECT_EQ(val, items[299].val);
    Visit visit;
    bptFileTraverse(bpt, &visit, collect);
    EXPECT_EQ(visit.keys.size(), 300u);
    bptFileDetach(&bpt);
    EXPECT_EQ(bpt, nullptr);
    udcFileClose(&udc);
}

TEST(BPlusTreeShapes, BlockSizesThatCannotIndexAreRefused)
{
    toolkit_test::ScratchDir scratch;
    std::vector<Item> items = evenItems(5);
    EXPECT_EXIT(writeTree(scratch, "one.bpt", items, 1), ExitedWithCode(255),
                "B\\+ tree block size 1 cannot index 5 items");
    EXPECT_EXIT(writeTree(scratch, "zero.bpt", items, 0), ExitedWithCode(255),
                "B\\+ tree block size 0 cannot index 5 items");
    EXPECT_EXIT(writeTree(scratch, "big.bpt", items, 70000), ExitedWithCode(255),
                "B\\+ tree block size 70000 cannot index");
}

TEST(BPlusTreeShapes, DamagedTreesAreRefused)
{
    toolkit_test::ScratchDir scratch;
    std::vector<Item> items = evenItems(100);
    std::string good = toolkit_test::read_file(writeTree(scratch, "good.bpt", items, 4));
    auto withBytes = [&](const std::string &name, size_t at, const void *bytes, size_t n) {
        std::string bad = good;
        memcpy(bad.data() + at, bytes, n);
        return scratch.write(name, bad);
    };
    auto lookUp = [](const std::string &path) {
        struct bptFile *bpt = bptFileOpen(path.c_str());
        uint32_t val;
        for (const char *key : {"k0000", "k0198", "k0100"})
            bptFileFind(bpt, key, 5, &val, 4);
        Visit visit;
        bptFileTraverse(bpt, &visit, collect);
        bptFileClose(&bpt);
    };
    const size_t rootChild = 32 + 4 + 6;  // the root's first child offset
    const uint64_t backward = 32, self = 32, far = 1u << 30;
    const uint32_t badMagic = 0x12345678, zero = 0;
    const uint16_t tooMany = 5;
    EXPECT_EXIT(lookUp(withBytes("magic.bpt", 0, &badMagic, 4)), ExitedWithCode(255),
                "magic\\.bpt is not a bpt b-plus tree index file");
    EXPECT_EXIT(lookUp(withBytes("block0.bpt", 4, &zero, 4)), ExitedWithCode(255),
                "block0\\.bpt is a damaged bpt b-plus tree index file");
    EXPECT_EXIT(lookUp(withBytes("back.bpt", rootChild, &backward, 8)), ExitedWithCode(255),
                "back\\.bpt is a damaged bpt b-plus tree index file");
    EXPECT_EXIT(lookUp(withBytes("self.bpt", rootChild + 14, &self, 8)), ExitedWithCode(255),
                "self\\.bpt is a damaged bpt b-plus tree index file");
    EXPECT_EXIT(lookUp(withBytes("count.bpt", 34, &tooMany, 2)), ExitedWithCode(255),
                "count\\.bpt is a damaged bpt b-plus tree index file");
    EXPECT_EXIT(lookUp(withBytes("far.bpt", rootChild, &far, 8)), ExitedWithCode(255),
                "udc couldn't read");
    EXPECT_EXIT(lookUp(scratch.write("cut.bpt", good.substr(0, good.size() - 7))),
                ExitedWithCode(255), "udc couldn't read");
    // A chain of index blocks of one slot each, every child further on, is
    // deeper than any real tree: refused, though the leaf at its end holds
    // the key.
    auto chain = [&](const std::string &name, int depth) {
        std::string bytes(32, '\0');
        const uint32_t header[4] = {BPT_SIG, 2, 1, 4};
        const uint64_t one = 1;
        memcpy(bytes.data(), header, sizeof header);
        memcpy(bytes.data() + 16, &one, 8);
        for (int i = 0; i < depth; ++i)
        {
            std::string block(4 + 2 * 9, '\0');
            block[2] = 1;  // childCount 1 (native order)
            block[4] = 'a';
            uint64_t child = 32 + (uint64_t)(i + 1) * block.size();
            memcpy(block.data() + 5, &child, 8);
            bytes += block;
        }
        std::string leaf(4 + 2 * 5, '\0');
        leaf[0] = 1;
        leaf[2] = 1;
        leaf[4] = 'a';
        leaf[5] = 42;
        return scratch.write(name, bytes + leaf);
    };
    auto findA = [](const std::string &path) {
        struct bptFile *bpt = bptFileOpen(path.c_str());
        uint32_t val = 0;
        int found = bptFileFind(bpt, "a", 1, &val, 4);
        bptFileClose(&bpt);
        return found && val == 42;
    };
    EXPECT_TRUE(findA(chain("deep.bpt", 64)));
    EXPECT_EXIT(findA(chain("deeper.bpt", 65)), ExitedWithCode(255),
                "deeper\\.bpt is a damaged bpt b-plus tree index file");

    struct bptFile *bpt = bptFileOpen(scratch.path("good.bpt").c_str());
    uint64_t val;
    EXPECT_EXIT(bptFileFind(bpt, "k0000", 5, &val, 8), ExitedWithCode(255),
                "Value size mismatch between bptFileFind \\(valSize=8\\) and .*good\\.bpt "
                "\\(valSize=4\\)");
    bptFileClose(&bpt);
}

// A tree file made by hand (native order, keySize 1, valSize 4): `levels`
// index blocks of blockSize slots whose slots all lead to the one block
// below, then one leaf of leafItems items; the header counts itemCount.
std::string sharedChildTree(const toolkit_test::ScratchDir &scratch, const std::string &name,
                            uint32_t blockSize, int levels, uint64_t itemCount, uint16_t leafItems)
{
    std::string bytes(32, '\0');
    const uint32_t header[4] = {BPT_SIG, blockSize, 1, 4};
    memcpy(bytes.data(), header, sizeof header);
    memcpy(bytes.data() + 16, &itemCount, 8);
    const size_t indexBlock = 4 + blockSize * 9;
    for (int level = 0; level < levels; ++level)
    {
        std::string block(indexBlock, '\0');
        const uint16_t count = (uint16_t)blockSize;
        memcpy(block.data() + 2, &count, 2);
        const uint64_t below = 32 + (uint64_t)(level + 1) * indexBlock;
        for (uint32_t slot = 0; slot < blockSize; ++slot)
        {
            block[4 + slot * 9] = 'a';
            memcpy(block.data() + 4 + slot * 9 + 1, &below, 8);
        }
        bytes += block;
    }
    std::string leaf(4 + blockSize * 5, '\0');
    leaf[0] = 1;
    memcpy(leaf.data() + 2, &leafItems, 2);
    for (uint16_t i = 0; i < leafItems; ++i)
    {
        leaf[4 + i * 5] = (char)('a' + i);
        leaf[4 + i * 5 + 1] = (char)(i + 1);
    }
    return scratch.write(name, bytes + leaf);
}

// A tree whose slots lead to one block more than once, or whose leaves hold
// more items than its header counts, is refused when traversed: every block
// is reached once, so a small crafted file cannot make the traversal visit
// its one leaf 2^60 times.
TEST(BPlusTreeShapes, TraversalRefusesBlocksReachedTwice)
{
    toolkit_test::ScratchDir scratch;
    auto traverse = [](const std::string &path) {
        struct bptFile *bpt = bptFileOpen(path.c_str());
        Visit visit;
        bptFileTraverse(bpt, &visit, collect);
        bptFileClose(&bpt);
        fprintf(stderr, "%zu items\n", visit.keys.size());
        exit(0);
    };
    struct Case
    {
        const char *name;
        uint32_t blockSize;
        int levels;
        uint64_t itemCount;
        uint16_t leafItems;
    };
    const Case damagedCases[] = {
        {"shared4", 4, 3, 1, 1},   // 64 ways to the one leaf
        {"shared8", 8, 20, 1, 1},  // 2^60 ways, in 1,596 bytes
        {"pair", 2, 1, 2, 1},      // two slots, one child
        {"overfull", 4, 0, 1, 3},  // a leaf of 3 items in a tree of 1
    };
    for (const Case &c : damagedCases)
    {
        const std::string path = sharedChildTree(scratch, std::string(c.name) + ".bpt", c.blockSize,
                                                 c.levels, c.itemCount, c.leafItems);
        EXPECT_EXIT(traverse(path), ExitedWithCode(255),
                    std::string(c.name) + "\\.bpt is a damaged bpt b-plus tree index file")
            << c.name;
    }
    // One slot per index block reaches each block once: a sound chain.
    const std::string chain = sharedChildTree(scratch, "chain.bpt", 1, 5, 1, 1);
    EXPECT_EXIT(traverse(chain), ExitedWithCode(0), "^1 items\n$");
    // The key is still found through a damaged tree's first slots.
    struct bptFile *bpt = bptFileOpen(scratch.path("shared4.bpt").c_str());
    uint32_t val = 0;
    EXPECT_EQ(bptFileFind(bpt, "a", 1, &val, 4), 1);
    EXPECT_EQ(val, 1u);
    bptFileClose(&bpt);
}

// Damaged copies of a good tree, cut short or with a byte or a word
// replaced, are each searched and traversed in a child process, which must
// end normally or through the library's error exit: never by a signal or a
// sanitizer report.
TEST(BPlusTreeShapes, DamagedCopiesEndNormallyOrWithTheLibrarysError)
{
    toolkit_test::ScratchDir scratch;
    std::vector<Item> items = evenItems(60);
    const std::string good = toolkit_test::read_file(writeTree(scratch, "good.bpt", items, 3));
    std::string badPath = scratch.path("bad.bpt");
    std::mt19937 rng(26);
    const uint32_t nastyWords[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFF};
    for (int i = 0; i < 60; ++i)
    {
        std::string bad = good;
        if (i % 3 == 0)
        {
            bad.resize(rng() % good.size());
        }
        else if (i % 3 == 1)
        {
            bad[rng() % good.size()] = (char)rng();
        }
        else
        {
            uint32_t word = nastyWords[rng() % 6];
            memcpy(bad.data() + rng() % (good.size() - 4), &word, 4);
        }
        scratch.write("bad.bpt", bad);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            freopen("/dev/null", "w", stderr);
            pushAbortHandler([] { _exit(255); });
            struct bptFile *bpt = bptFileOpen(badPath.c_str());
            uint32_t val;
            for (const Item &item : items)
                bptFileFind(bpt, item.key, 5, &val, 4);
            Visit visit;
            bptFileTraverse(bpt, &visit, collect);
            bptFileClose(&bpt);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255))
            << "case " << i << ": status " << status;
    }
}

// A 2bit file read through an external tree of its names gives the same
// sequences as through its own index.
TEST(TwoBitExternalIndex, ReadsThroughTheTree)
{
    toolkit_test::ScratchDir scratch;
    std::vector<std::pair<std::string, std::string>> seqs = {
        {"chr2", "ACGTNNNNacgtACGTTTGCA"}, {"chr1", "nnnnACGTAC"}, {"chrM", "GATTACA"}};
    struct twoBit *list = nullptr;
    for (auto &[name, dna] : seqs)
    {
        struct dnaSeq seq = {};
        seq.name = name.data();
        seq.dna = dna.data();
        seq.size = (int)dna.size();
        slAddHead(&list, twoBitFromDnaSeq(&seq, 1));
    }
    slReverse(&list);
    std::string twoBitPath = scratch.path("g.2bit");
    FILE *f = mustOpen(twoBitPath.c_str(), "wb");
    twoBitWriteHeader(list, f);
    for (struct twoBit *tb = list; tb != nullptr; tb = tb->next)
        twoBitWriteOne(tb, f);
    carefulClose(&f);
    twoBitFreeList(&list);

    struct twoBitFile *own = twoBitOpen(twoBitPath.c_str());
    std::vector<Item> items;
    for (struct twoBitIndex *index = own->indexList; index != nullptr; index = index->next)
    {
        Item item = {};
        strncpy(item.key, index->name, sizeof item.key - 1);
        item.val = index->offset;
        items.push_back(item);
    }
    std::sort(items.begin(), items.end(),
              [](const Item &a, const Item &b) { return strcmp(a.key, b.key) < 0; });
    std::string treePath = writeTree(scratch, "g.bpt", items, 2);

    struct twoBitFile *viaTree = twoBitOpenExternalBptIndex(twoBitPath.c_str(), treePath.c_str());
    EXPECT_EQ(viaTree->indexList, nullptr);
    EXPECT_EQ(viaTree->hash, nullptr);
    for (auto &[name, dna] : seqs)
    {
        EXPECT_EQ(twoBitSeqSize(viaTree, name.c_str()), (int)dna.size());
        struct dnaSeq *a = twoBitReadSeqFrag(viaTree, name.c_str(), 1, (int)dna.size());
        struct dnaSeq *b = twoBitReadSeqFrag(own, name.c_str(), 1, (int)dna.size());
        EXPECT_STREQ(a->dna, b->dna) << name;
        for (struct dnaSeq *s : {a, b})
        {
            freeMem(s->name);
            freeMem(s->dna);
            freeMem(s);
        }
        struct twoBit *tb = twoBitOneFromFile(viaTree, name.c_str());
        EXPECT_EQ(tb->size, dna.size());
        twoBitFree(&tb);
    }
    EXPECT_EXIT(twoBitSeqSize(viaTree, "chrX"), ExitedWithCode(255), "chrX is not in .*g\\.bpt");
    twoBitClose(&viaTree);
    EXPECT_EQ(viaTree, nullptr);
    twoBitClose(&own);

    items.pop_back();
    std::string shortTree = writeTree(scratch, "short.bpt", items, 2);
    EXPECT_EXIT(twoBitOpenExternalBptIndex(twoBitPath.c_str(), shortTree.c_str()),
                ExitedWithCode(255),
                "g\\.2bit and .*short\\.bpt don't have same number of sequences!");
}

}  // namespace
