// The page-file engine through its C functions: hashing, the file format
// (checked and written by an independent reader in python3), splits and
// directory growth over many random pairs, the size limits, the ten-split
// failure, and damaged files, which must never be trusted.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex.h"
#include "concat.h"
#include "kx_test.h"
#include "block_cache.h"
#include "pagedb.h"
#include "python_oracle.h"

namespace {

const std::string format_tool = KESTRIN_SOURCE_DIR "/tests/ext/pagedb/pagedb_files.py";

datum D(const std::string &s) { return datum{const_cast<char *>(s.data()), (int)s.size()}; }
std::string S(datum d) { return d.dptr ? std::string(d.dptr, (size_t)d.dsize) : std::string("<none>"); }

off_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A record's bytes in the oracle's listing, where "-" stands for nothing.
std::string hex(const std::string &s) { return s.empty() ? "-" : kxt::hex(s); }

// Output lines of a shell command; the status in *status.
std::vector<std::string> run(const std::string &cmd, int *status) {
    std::vector<std::string> lines;
    FILE *p = popen(cmd.c_str(), "r");
    std::string line;
    for (int c; (c = std::fgetc(p)) != EOF;) {
        if (c == '\n') lines.push_back(line), line.clear();
        else line.push_back((char)c);
    }
    *status = pclose(p);
    return lines;
}

// The independent reader's verdict ("ok PAGES DIRBITS") and its pairs.
struct Listing {
    std::string verdict;
    std::map<std::string, std::string> pairs;  // hex
    std::vector<std::string> order;            // key hex in file order
};
Listing read_with_python(const std::string &name) {
    int status;
    std::vector<std::string> lines = run(std::string(oracle::kPython3) + " " + format_tool + " check " + name, &status);
    Listing l;
    if (!lines.empty()) l.verdict = lines[0];
    for (size_t i = 1; i < lines.size(); i++) {
        if (lines[i].empty()) continue;
        std::istringstream in(lines[i]);
        std::string k, v;
        in >> k >> v;
        l.pairs[k] = v;
        l.order.push_back(k);
    }
    return l;
}

class Engine : public testing::Test {
  protected:
    std::string name;
    DBM *db = nullptr;
    void SetUp() override {
        name = kxt::temp_path(testing::UnitTest::GetInstance()->current_test_info()->name());
        remove_files();
        db = pagedb_open(name.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override {
        if (db) pagedb_close(db);
        remove_files();
    }
    void remove_files() {
        std::remove((name + ".pag").c_str());
        std::remove((name + ".dir").c_str());
    }
    void reopen(int flags = O_RDWR) {
        pagedb_close(db);
        db = pagedb_open(name.c_str(), flags, 0);
        ASSERT_NE(db, nullptr);
    }
    std::vector<std::string> all_keys() {
        std::vector<std::string> keys;
        for (datum k = pagedb_firstkey(db); k.dptr; k = pagedb_nextkey(db)) keys.push_back(S(k));
        return keys;
    }
};

TEST(EngineHash, PublishedValuesAndUnsignedBytes) {
    EXPECT_EQ(pagedb_hash("", 0), 0);
    EXPECT_EQ(pagedb_hash("a", 1), 97);
    EXPECT_EQ(pagedb_hash("abc", 3), 655093106);
    EXPECT_EQ(pagedb_hash("\xff", 1), 255);
    // Wraps at 32 bits: (255 * 65587 + 255) * 65587 + 255 mod 2^32.
    EXPECT_EQ(pagedb_hash("\xff\xff\xff", 3), (long)((255ULL * 65587 * 65587 + 255ULL * 65587 + 255) % (1ULL << 32)));
}

TEST_F(Engine, NewDatabaseUsesPageZeroUntilTheFirstSplit) {
    EXPECT_EQ(file_size(name + ".pag"), 0);
    EXPECT_EQ(pagedb_firstkey(db).dptr, nullptr);
    ASSERT_EQ(pagedb_store(db, D("one"), D("1"), PAGEDB_INSERT), 0);
    ASSERT_EQ(pagedb_store(db, D(""), D(""), PAGEDB_INSERT), 0);
    EXPECT_EQ(file_size(name + ".pag"), 1024);
    EXPECT_EQ(file_size(name + ".dir"), 0);
    EXPECT_EQ(S(pagedb_fetch(db, D(""))), "");
    std::string big(500, 'x');
    for (int i = 0; file_size(name + ".dir") == 0; i++) {
        ASSERT_LT(i, 4);
        ASSERT_EQ(pagedb_store(db, D("big" + std::to_string(i)), D(big), PAGEDB_INSERT), 0);
    }
    EXPECT_EQ(file_size(name + ".dir"), 4096);
    EXPECT_EQ(read_with_python(name).verdict.substr(0, 5), "ok 2 ");
    std::ifstream dir(name + ".dir", std::ios::binary);
    EXPECT_EQ(dir.get(), 1);  // bit 0 alone
}

TEST_F(Engine, SizeLimitsAreCheckedEachAndInSixtyFourBits) {
    std::string key(8, 'k');
    EXPECT_EQ(pagedb_store(db, D(key), D(std::string(1000, 'v')), PAGEDB_INSERT), 0);
    errno = 0;
    EXPECT_EQ(pagedb_store(db, D("k2"), D(std::string(1007, 'v')), PAGEDB_INSERT), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(pagedb_fetch(db, D("k2")).dptr, nullptr);
    struct Case {
        int ksize, vsize;
    } bad[] = {{10, -5}, {-1, 10}, {INT_MAX, INT_MAX}, {1, INT_MAX}, {0, INT_MIN}};
    std::string bytes(16, 'b');
    for (const Case &c : bad) {
        errno = 0;
        datum k{bytes.data(), c.ksize}, v{bytes.data(), c.vsize};
        EXPECT_EQ(pagedb_store(db, k, v, PAGEDB_REPLACE), -1) << c.ksize << " " << c.vsize;
        EXPECT_EQ(errno, EINVAL) << c.ksize << " " << c.vsize;
    }
    EXPECT_EQ(all_keys(), std::vector<std::string>{key});
}

TEST_F(Engine, InsertKeepsReplaceMovesToTheEndDeleteKeepsTheRest) {
    for (const char *k : {"a", "b", "c"}) ASSERT_EQ(pagedb_store(db, D(k), D(std::string(k) + "1"), PAGEDB_INSERT), 0);
    EXPECT_EQ(pagedb_store(db, D("a"), D("new"), PAGEDB_INSERT), 1);
    EXPECT_EQ(S(pagedb_fetch(db, D("a"))), "a1");
    EXPECT_EQ(pagedb_store(db, D("a"), D("a2"), PAGEDB_REPLACE), 0);
    EXPECT_EQ(all_keys(), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(pagedb_delete(db, D("c")), 0);
    EXPECT_EQ(pagedb_delete(db, D("c")), -1);
    Listing l = read_with_python(name);
    EXPECT_EQ(l.order, (std::vector<std::string>{hex("b"), hex("a")}));
    EXPECT_EQ(l.pairs[hex("b")], hex("b1"));
    EXPECT_EQ(l.pairs[hex("a")], hex("a2"));
}

TEST_F(Engine, ReadOnlyHandleRefusesChangesWithEperm) {
    ASSERT_EQ(pagedb_store(db, D("k"), D("v"), PAGEDB_INSERT), 0);
    reopen(O_RDONLY);
    errno = 0;
    EXPECT_EQ(pagedb_store(db, D("k"), D("w"), PAGEDB_REPLACE), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(pagedb_delete(db, D("k")), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(S(pagedb_fetch(db, D("k"))), "v");
}

// One writer or any number of readers: a conflicting open fails at once
// with EWOULDBLOCK, also within one process, and a close lets the next in.
TEST_F(Engine, HandlesLockTheDatabaseOneWriterOrManyReaders) {
    ASSERT_EQ(pagedb_store(db, D("k"), D("v"), PAGEDB_INSERT), 0);
    struct Case {
        int held, asked;
        bool opens;
    } cases[] = {
        {O_RDWR, O_RDWR, false},
        {O_RDWR, O_RDONLY, false},
        {O_RDONLY, O_RDWR, false},
        {O_RDONLY, O_RDONLY, true},
        {O_RDWR, O_WRONLY, false},
    };
    for (const Case &c : cases) {
        reopen(c.held);
        errno = 0;
        DBM *second = pagedb_open(name.c_str(), c.asked, 0);
        EXPECT_EQ(second != nullptr, c.opens) << c.held << " then " << c.asked;
        if (second) {
            EXPECT_EQ(S(pagedb_fetch(second, D("k"))), "v");
            pagedb_close(second);
        } else {
            EXPECT_EQ(errno, EWOULDBLOCK) << c.held << " then " << c.asked;
        }
    }
    pagedb_close(db);
    db = nullptr;
    DBM *writer = pagedb_open(name.c_str(), O_RDWR, 0);
    ASSERT_NE(writer, nullptr) << "a closed handle leaves no lock behind";
    EXPECT_EQ(pagedb_store(writer, D("k2"), D("v2"), PAGEDB_INSERT), 0);
    db = writer;
}

TEST_F(Engine, BothDescriptorsAreCloseOnExec) {
    EXPECT_TRUE(fcntl(db->pagf, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(db->dirf, F_GETFD) & FD_CLOEXEC);
}

// Random pairs of all sizes a page takes: many splits and a directory of
// several blocks; then half deleted; the engine, the reader and a map agree.
TEST_F(Engine, HundredThousandRandomPairsAgainstAMap) {
    std::mt19937 rng(20261226);
    std::map<std::string, std::string> expect;
    auto random_bytes = [&](size_t n) {
        std::string s(n, '\0');
        for (auto &c : s) c = (char)rng();
        return s;
    };
    const int count = 100000;
    int refused = 0;
    while ((int)expect.size() < count) {
        // Mostly small pairs, some up to the page limit.
        size_t total = rng() % 16 == 0 ? rng() % (PAGEDB_PAIRMAX + 1) : rng() % 64;
        size_t ksize = total == 0 ? 0 : rng() % (total + 1);
        if (ksize < 4 && total >= 4) ksize = 4;
        std::string key = random_bytes(ksize), value = random_bytes(total - ksize);
        if (pagedb_store(db, D(key), D(value), PAGEDB_REPLACE) != 0) {
            // Only a large pair can meet keys that ten more hash bits do not
            // part from it; the database keeps all else.
            ASSERT_GT(total, 512u);
            ASSERT_TRUE(db->flags & PAGEDB_IOERR);
            ASSERT_EQ(pagedb_fetch(db, D(key)).dptr, nullptr);
            expect.erase(key);
            refused++;
            continue;
        }
        expect[key] = value;
    }
    EXPECT_LT(refused, 100);
    EXPECT_GT(file_size(name + ".dir"), 4096);
    reopen();
    size_t n = 0;
    for (auto it = expect.begin(); it != expect.end(); n++) {
        if (n % 2) {
            ++it;
            continue;
        }
        ASSERT_EQ(pagedb_delete(db, D(it->first)), 0);
        it = expect.erase(it);
    }
    std::map<std::string, std::string> seen;
    for (datum k = pagedb_firstkey(db); k.dptr; k = pagedb_nextkey(db)) {
        std::string key = S(k);
        ASSERT_TRUE(seen.emplace(key, "").second) << "key listed twice";
    }
    for (auto &[key, value] : seen) value = S(pagedb_fetch(db, D(key)));
    EXPECT_TRUE(seen == expect);
    Listing l = read_with_python(name);
    EXPECT_EQ(l.verdict.substr(0, 3), "ok ");
    ASSERT_EQ(l.pairs.size(), expect.size());
    for (auto &[key, value] : expect) ASSERT_EQ(l.pairs[hex(key)], hex(value));
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One random sequence of stores, inserts, deletes, fetches and walks on a
// handle whose page cache has four slots (so blocks meet in a slot and
// leave it all the time) and on one with no cache, beside a map: every
// call answers alike, the files come out byte for byte the same, and a
// fresh handle and the independent reader find the map's pairs.
TEST_F(Engine, PageCacheChangesNoResultAndNoByteOnDisk) {
    ASSERT_EQ(pagedb_set_cache(db, 4), 0);
    std::string plain_name = name + "-plain";
    DBM *plain = pagedb_open(plain_name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(pagedb_set_cache(plain, 0), 0);
    std::mt19937 rng(4711);
    std::map<std::string, std::string> expect;
    for (int op = 0; op < 40000; op++) {
        std::string key = "key" + std::to_string(rng() % 3000);
        std::string value(rng() % 200, (char)('a' + rng() % 26));
        switch (rng() % 8) {
        case 0:
        case 1:
        case 2: {
            int mode = rng() % 4 == 0 ? PAGEDB_INSERT : PAGEDB_REPLACE;
            int want = mode == PAGEDB_INSERT && expect.count(key) ? 1 : 0;
            ASSERT_EQ(pagedb_store(db, D(key), D(value), mode), want) << op;
            ASSERT_EQ(pagedb_store(plain, D(key), D(value), mode), want) << op;
            if (want == 0) expect[key] = value;
            break;
        }
        case 3: {
            int want = expect.erase(key) ? 0 : -1;
            ASSERT_EQ(pagedb_delete(db, D(key)), want) << op;
            ASSERT_EQ(pagedb_delete(plain, D(key)), want) << op;
            break;
        }
        case 4:
            if (op % 97 == 0) {
                size_t cached = 0, uncached = 0;
                for (datum k = pagedb_firstkey(db); k.dptr; k = pagedb_nextkey(db)) cached++;
                for (datum k = pagedb_firstkey(plain); k.dptr; k = pagedb_nextkey(plain)) uncached++;
                ASSERT_EQ(cached, expect.size()) << op;
                ASSERT_EQ(uncached, expect.size()) << op;
            }
            break;
        default: {
            auto it = expect.find(key);
            std::string want = it == expect.end() ? "<none>" : it->second;
            ASSERT_EQ(S(pagedb_fetch(db, D(key))), want) << op;
            ASSERT_EQ(S(pagedb_fetch(plain, D(key))), want) << op;
        }
        }
    }
    EXPECT_EQ(db->flags, plain->flags);
    pagedb_close(plain);
    EXPECT_TRUE(slurp(name + ".pag") == slurp(plain_name + ".pag"));
    EXPECT_TRUE(slurp(name + ".dir") == slurp(plain_name + ".dir"));
    std::remove((plain_name + ".pag").c_str());
    std::remove((plain_name + ".dir").c_str());
    reopen(O_RDONLY);
    for (auto &[key, value] : expect) ASSERT_EQ(S(pagedb_fetch(db, D(key))), value);
    Listing l = read_with_python(name);
    EXPECT_EQ(l.verdict.substr(0, 3), "ok ");
    ASSERT_EQ(l.pairs.size(), expect.size());
    for (auto &[key, value] : expect) ASSERT_EQ(l.pairs[hex(key)], hex(value));
}

// The cache against a map of what the file holds, through random keeps,
// forgets and finds over a few more blocks than its bound (so blocks are
// displaced all the time, and runs of the table close over gaps): a find
// answers nothing or the bytes last kept, never stale ones; it never holds
// more than its bound; with room for every block each kept one is found.
TEST(EngineBlockCache, NeverAnswersStaleBytesAndKeepsItsBound) {
    struct Case {
        long bound, blocks;
    } cases[] = {{1, 3}, {4, 9}, {37, 50}, {64, 64}, {300, 1000}};
    for (const Case &c : cases) {
        pagedb::BlockCache cache(8, c.bound);
        std::map<long, std::string> file;
        std::mt19937 rng((unsigned)c.bound);
        for (int op = 0; op < 20000; op++) {
            long b = (long)(rng() % (unsigned)c.blocks) * (c.blocks > 100 ? 4099 : 1);
            if (rng() % 5 == 0) {
                cache.forget(b);
                file.erase(b);
            } else if (rng() % 2 == 0) {
                std::string bytes = kxt::concat({std::to_string(op), "-------"});
                bytes.resize(8);
                cache.keep(b, bytes.data());
                file[b] = bytes;
            }
            const char *held = cache.find(b);
            if (held) {
                ASSERT_EQ(std::string(held, 8), file[b]) << c.bound << " op " << op;
            } else {
                ASSERT_FALSE(c.bound >= c.blocks && file.count(b)) << c.bound << " op " << op;
            }
            ASSERT_LE((long)cache.held(), c.bound);
        }
        size_t found = 0;
        for (auto &[b, bytes] : file) {
            const char *held = cache.find(b);
            if (held == nullptr) continue;
            ASSERT_EQ(std::string(held, 8), bytes);
            found++;
        }
        EXPECT_EQ(found, cache.held()) << "every block held is one the file holds";
    }
}

// A walk to the end of the file is no failure: the flag stays clear.
TEST_F(Engine, WalkToTheEndLeavesNoErrorFlag) {
    for (int i = 0; i < 200; i++) {
        std::string key = kxt::concat({"k", std::to_string(i)});
        ASSERT_EQ(pagedb_store(db, D(key), D(std::string(40, 'v')), PAGEDB_INSERT), 0);
    }
    ASSERT_GT(file_size(name + ".pag"), 1024);
    EXPECT_EQ(all_keys().size(), 200u);
    EXPECT_EQ(db->flags, 0);
    reopen(O_RDONLY);
    EXPECT_EQ(all_keys().size(), 200u);
    EXPECT_EQ(db->flags, PAGEDB_RDONLY);
}

// A writer killed right after its calls returned leaves files that hold
// every change it made, in its order: nothing waits in a cache.
TEST_F(Engine, KilledWriterLeavesEveryStore) {
    pagedb_close(db);
    db = nullptr;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DBM *h = pagedb_open(name.c_str(), O_RDWR | O_CREAT, 0644);
        bool ok = h != nullptr;
        for (int i = 0; ok && i < 5000; i++) {
            std::string key = kxt::concat({"k", std::to_string(i)});
            ok = pagedb_store(h, D(key), D(std::string(50, 'x')), PAGEDB_REPLACE) == 0;
            if (ok && i % 3 == 0) ok = pagedb_store(h, D(key), D("again" + key), PAGEDB_REPLACE) == 0;
            if (ok && i % 5 == 0) ok = pagedb_delete(h, D(key)) == 0;
            if (ok && i % 7 == 0) ok = S(pagedb_fetch(h, D(key))) != "";
        }
        char verdict = ok ? 'y' : 'n';
        (void)!write(ready[1], &verdict, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char verdict = 0;
    ASSERT_EQ(read(ready[0], &verdict, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(verdict, 'y');
    db = pagedb_open(name.c_str(), O_RDONLY, 0);
    ASSERT_NE(db, nullptr);
    for (int i = 0; i < 5000; i++) {
        std::string key = kxt::concat({"k", std::to_string(i)});
        std::string want = i % 5 == 0 ? "<none>" : i % 3 == 0 ? "again" + key : std::string(50, 'x');
        ASSERT_EQ(S(pagedb_fetch(db, D(key))), want) << key;
    }
    EXPECT_EQ(all_keys().size(), 4000u);
}

// Files written by the independent writer read back in full.
TEST_F(Engine, ReadsFilesTheIndependentWriterMade) {
    std::mt19937 rng(5);
    std::map<std::string, std::string> pairs;
    std::string input;
    for (int i = 0; i < 3000; i++) {
        std::string k = "key" + std::to_string(rng()), v(rng() % 120, (char)('a' + i % 26));
        pairs[k] = v;
    }
    for (auto &[k, v] : pairs) input += hex(k) + " " + hex(v) + "\n";
    pagedb_close(db);
    db = nullptr;
    remove_files();
    std::string in = kxt::temp_path("pairs.txt");
    std::ofstream(in) << input;
    int status;
    run(std::string(oracle::kPython3) + " " + format_tool + " write " + name + " < " + in, &status);
    std::remove(in.c_str());
    ASSERT_EQ(status, 0);
    db = pagedb_open(name.c_str(), O_RDWR, 0);
    ASSERT_NE(db, nullptr);
    for (auto &[k, v] : pairs) ASSERT_EQ(S(pagedb_fetch(db, D(k))), v) << k;
    EXPECT_EQ(all_keys().size(), pairs.size());
    // And it stays a valid database through further stores.
    ASSERT_EQ(pagedb_store(db, D("extra"), D(std::string(900, 'e')), PAGEDB_INSERT), 0);
    EXPECT_EQ(read_with_python(name).pairs.size(), pairs.size() + 1);
}

// Keys whose hashes agree on their low ten bits cannot be parted by ten
// splits: the store fails, the splits stay on disk and no pair is lost.
TEST_F(Engine, TenSplitsWithoutRoomFailKeepingEveryPair) {
    std::vector<std::string> keys;
    for (long i = 0; keys.size() < 10; i++) {
        std::string k = kxt::concat({"c", std::to_string(i)});
        if ((pagedb_hash(k.data(), (int)k.size()) & 1023) == 0) keys.push_back(k);
    }
    std::string value(96, 'v');
    for (size_t i = 0; i < 9; i++) ASSERT_EQ(pagedb_store(db, D(keys[i]), D(value), PAGEDB_INSERT), 0);
    errno = 0;
    EXPECT_EQ(pagedb_store(db, D(keys[9]), D(value), PAGEDB_INSERT), -1);
    EXPECT_TRUE(db->flags & PAGEDB_IOERR);
    for (size_t i = 0; i < 9; i++) EXPECT_EQ(S(pagedb_fetch(db, D(keys[i]))), value);
    EXPECT_EQ(pagedb_fetch(db, D(keys[9])).dptr, nullptr);
    Listing l = read_with_python(name);
    EXPECT_EQ(l.verdict, "ok 513 10");  // the path 0, 2 ... of ten splits; page 512 last written
    EXPECT_EQ(l.pairs.size(), 9u);
}

// A split deep in the trie writes its directory block far beyond the end of
// the file and its page beyond 2 GiB.
TEST_F(Engine, DeepTrieReachesPagesBeyondTwoGiB) {
    std::string key = "deep";
    unsigned long h = (unsigned long)pagedb_hash(key.data(), (int)key.size());
    // Directory: every node on key's path split for 22 levels.
    std::vector<unsigned char> dir;
    long d = 0;
    for (int depth = 0; depth < 22; depth++) {
        if ((size_t)(d / 8) >= dir.size()) dir.resize((size_t)(d / 8 / 4096 + 1) * 4096);
        dir[(size_t)(d / 8)] |= (unsigned char)(1 << (d % 8));
        d = 2 * d + ((h >> depth) & 1 ? 2 : 1);
    }
    pagedb_close(db);
    {
        std::ofstream out(name + ".dir", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(dir.data()), (std::streamsize)dir.size());
    }
    db = pagedb_open(name.c_str(), O_RDWR, 0);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(pagedb_store(db, D(key), D("far"), PAGEDB_INSERT), 0);
    long page = (long)(h & ((1UL << 22) - 1));
    EXPECT_EQ(file_size(name + ".pag"), (off_t)(page + 1) * 1024);
    reopen();
    EXPECT_EQ(S(pagedb_fetch(db, D(key))), "far");
    EXPECT_EQ(all_keys(), std::vector<std::string>{key});
}

// Damaged pages are refused: a fetch fails with the flag, an iteration
// stops, nothing is read out of bounds.
TEST_F(Engine, DamagedPagesAreRefused) {
    auto set16 = [](std::string &page, int index, int v) {
        int16_t s = (int16_t)v;
        std::memcpy(&page[(size_t)(2 * index)], &s, 2);
    };
    ASSERT_EQ(pagedb_store(db, D("key"), D("value"), PAGEDB_INSERT), 0);
    pagedb_close(db);
    db = nullptr;
    std::string good(1024, '\0');
    {
        std::ifstream in(name + ".pag", std::ios::binary);
        in.read(&good[0], 1024);
    }
    struct Case {
        const char *what;
        int index, value;
    } cases[] = {
        {"odd count", 0, 3},      {"count above 512", 0, 514}, {"negative count", 0, -2},
        {"key beyond page", 1, 1025}, {"value above key", 2, 1023}, {"value in table", 2, 4},
        {"negative offset", 1, -100},
    };
    for (const Case &c : cases) {
        std::string page = good;
        set16(page, c.index, c.value);
        {
            std::ofstream out(name + ".pag", std::ios::binary | std::ios::trunc);
            out.write(page.data(), 1024);
        }
        DBM *h = pagedb_open(name.c_str(), O_RDWR, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(pagedb_fetch(h, D("key")).dptr, nullptr) << c.what;
        EXPECT_TRUE(h->flags & PAGEDB_IOERR) << c.what;
        EXPECT_EQ(pagedb_firstkey(h).dptr, nullptr) << c.what;
        EXPECT_EQ(pagedb_store(h, D("key"), D("x"), PAGEDB_REPLACE), -1) << c.what;
        pagedb_close(h);
    }
}

// Random byte flips in copies of a real database: every call returns
// (under the sanitizers, without a bad access).
TEST_F(Engine, FlippedBytesNeverCrash) {
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; i++) {
        std::string k = kxt::concat({"k", std::to_string(i)});
        ASSERT_EQ(pagedb_store(db, D(k), D(std::string(rng() % 90, 'v')), PAGEDB_REPLACE), 0);
    }
    pagedb_close(db);
    db = nullptr;
    const std::string pag = slurp(name + ".pag"), dir = slurp(name + ".dir");
    std::string copy = kxt::temp_path("flipped");
    for (int round = 0; round < 60; round++) {
        std::string p = pag, d = dir;
        std::string &target = round % 3 == 2 ? d : p;
        for (int f = 0; f < 1 + round % 8; f++) target[rng() % target.size()] ^= (char)(1 + rng() % 255);
        std::ofstream(copy + ".pag", std::ios::binary | std::ios::trunc) << p;
        std::ofstream(copy + ".dir", std::ios::binary | std::ios::trunc) << d;
        DBM *h = pagedb_open(copy.c_str(), O_RDWR, 0);
        ASSERT_NE(h, nullptr);
        int listed = 0;
        for (datum k = pagedb_firstkey(h); k.dptr && listed < 100000; k = pagedb_nextkey(h)) listed++;
        for (int i = 0; i < 200; i++) {
            std::string k = kxt::concat({"k", std::to_string(rng() % 3000)});
            (void)pagedb_fetch(h, D(k));
            if (i % 4 == 0) (void)pagedb_store(h, D(k), D("new"), PAGEDB_REPLACE);
            if (i % 7 == 0) (void)pagedb_delete(h, D(k));
        }
        pagedb_close(h);
    }
    std::remove((copy + ".pag").c_str());
    std::remove((copy + ".dir").c_str());
}

}  // namespace
