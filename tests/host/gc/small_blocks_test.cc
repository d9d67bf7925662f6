// Native blocks of every small size: allocated, resized within and across
// sizes and out to large ones, freed with and without the interpreter lock
// and after the thread that made them ended.  Every live block carries a
// pattern of its own, checked after each step, so a block handed out twice
// or a resize that loses bytes shows.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "kx_test.h"

namespace {

struct Block {
    unsigned char *p;
    size_t size;
    unsigned seed;
};

void fill(const Block &b) {
    for (size_t i = 0; i < b.size; ++i) b.p[i] = static_cast<unsigned char>(b.seed * 131 + i * 7);
}
bool intact(const Block &b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (b.p[i] != static_cast<unsigned char>(b.seed * 131 + i * 7)) return false;
    return true;
}

// Every size from 1 to 300 bytes, a few blocks each, each filled.
std::vector<Block> allocate_all(unsigned seed) {
    std::vector<Block> blocks;
    for (size_t size = 1; size <= 300; ++size)
        for (int k = 0; k < 3; ++k) {
            Block b{static_cast<unsigned char *>(kestrin_xmalloc(size)), size, seed++};
            fill(b);
            blocks.push_back(b);
        }
    return blocks;
}

void expect_intact(const std::vector<Block> &blocks, const char *when) {
    for (const Block &b : blocks) ASSERT_TRUE(intact(b, b.size)) << when << ": a block of " << b.size << " bytes";
}

void free_all(std::vector<Block> &blocks) {
    for (const Block &b : blocks) kestrin_xfree(b.p);
    blocks.clear();
}

void *free_blocks(void *data) {
    free_all(*static_cast<std::vector<Block> *>(data));
    return nullptr;
}

TEST(SmallBlocks, ReuseNeverHandsOutALiveBlock) {
    std::vector<Block> kept = allocate_all(1);
    std::vector<Block> dropped = allocate_all(5000);
    // Every other block freed, then as many allocated again into the gaps.
    std::vector<Block> odd;
    for (size_t i = 0; i < kept.size(); ++i)
        if (i % 2) odd.push_back(kept[i]);
        else kestrin_xfree(kept[i].p);
    free_all(dropped);
    std::vector<Block> refill = allocate_all(9000);
    expect_intact(odd, "kept across frees and reuse");
    expect_intact(refill, "allocated into freed blocks");
    free_all(odd);
    free_all(refill);
}

// Each block grown and shrunk through sizes of other classes and past
// them: the bytes up to the smaller size always survive.
TEST(SmallBlocks, ResizeKeepsTheBytesAcrossSizes) {
    const size_t steps[] = {1, 15, 16, 17, 48, 64, 65, 127, 128, 129, 200, 256, 257, 300, 4096, 100, 33, 8, 1};
    std::vector<Block> others = allocate_all(20000);
    for (size_t start : {1, 16, 24, 64, 100, 256, 300}) {
        Block b{static_cast<unsigned char *>(kestrin_xmalloc(start)), start, 77};
        fill(b);
        size_t valid = start;
        for (size_t size : steps) {
            b.p = static_cast<unsigned char *>(kestrin_xrealloc(b.p, size));
            valid = std::min(valid, size);
            ASSERT_TRUE(intact(b, valid)) << start << " resized to " << size;
            b.size = size;
            fill(b);
            valid = size;
        }
        kestrin_xfree(b.p);
    }
    expect_intact(others, "beside the resized blocks");
    free_all(others);
}

// Freed by a thread that never holds the lock, and inside a blocking
// region: the blocks come back for reuse and hold their patterns when they
// are allocated again.
TEST(SmallBlocks, FreesWithoutTheLock) {
    std::vector<Block> live = allocate_all(30000);
    std::vector<Block> by_thread = allocate_all(40000);
    std::thread([&] { free_all(by_thread); }).join();
    std::vector<Block> in_region = allocate_all(50000);
    kx_thread_call_without_gvl(free_blocks, &in_region, nullptr, nullptr);
    EXPECT_TRUE(by_thread.empty() && in_region.empty());
    std::vector<Block> again = allocate_all(60000);
    expect_intact(live, "kept while others were freed without the lock");
    expect_intact(again, "allocated after frees without the lock");
    free_all(live);
    free_all(again);
}

// Made on an interpreter thread that has ended, freed here.
TEST(SmallBlocks, FreedAfterTheMakingThreadEnded) {
    std::vector<Block> made;
    kxt::on_ended_thread([&] { made = allocate_all(70000); });
    expect_intact(made, "after the thread ended");
    free_all(made);
    std::vector<Block> again = allocate_all(80000);
    expect_intact(again, "reused after the thread ended");
    free_all(again);
}

// Strings of every small size made, grown past their class and dropped by
// the collector's sweep, from a script: their bytes stay their own.
TEST(SmallBlocks, StringsOfEverySmallSizeThroughTheSweep) {
    VALUE ok = kxt::eval(
        "t = Thread.new { (1..300).map { |n| ((n % 26 + 97).chr * n) } }; a = t.value; "
        "b = (1..300).map { |n| s = 'y' * n; s << 'z' * (n * 3); s }; a.each_slice(2) { |x, _| x << '!' }; "
        "GC.start; c = (1..300).map { |n| 'q' * n }; "
        "a.each_with_index.all? { |s, i| n = i + 1; s == ((n % 26 + 97).chr * n) + (i.even? ? '!' : '') } && "
        "b.each_with_index.all? { |s, i| s == 'y' * (i + 1) + 'z' * (3 * (i + 1)) } && "
        "c.each_with_index.all? { |s, i| s == 'q' * (i + 1) }");
    EXPECT_EQ(ok, Qtrue);
}

}  // namespace
