// Handing a library's resident code back to the kernel: which mappings count as the file's own bytes,
// that releasing them loses nothing (and never touches a written page), and when the idle trim does it;
// and the cap on malloc arenas.

#include "Platform/Process/ResidentCode.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/Process/IdleTrim.h"
#include "testing/Waits.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tavrin::testing::waitLimit;

namespace ResidentCode = Platform::ResidentCode;

namespace {

// One mapping of /proc/<pid>/smaps, with the fields the reading looks at (and a few it skips).
QByteArray smapsEntry(const char* range, const char* permissions, const char* path, int rss, int dirty = 0,
                      int anonymous = 0, int swap = 0) {
    return QByteArray(range) + ' ' + permissions + " 00000000 fe:00 1234                     " + path +
           "\nSize:               2048 kB\nRss:                 " + QByteArray::number(rss) +
           " kB\nPss:                 " + QByteArray::number(rss) +
           " kB\nPrivate_Clean:       0 kB\nPrivate_Dirty:       " + QByteArray::number(dirty) +
           " kB\nAnonymous:           " + QByteArray::number(anonymous) +
           " kB\nSwap:                " + QByteArray::number(swap) + " kB\nVmFlags: rd ex mr mw me\n";
}

TEST(ResidentCode, OnlyALibrarysUnwrittenPrivateReadOnlyMappingsAreClean) {
    struct Case {
        const char* what;
        QByteArray entry;
        bool listed;
        bool clean;
    };
    const std::vector<Case> cases = {
        {"code", smapsEntry("7f0000000000-7f0000200000", "r-xp", "/usr/lib/libLLVM-15.so.1", 1024), true,
         true},
        {"read-only data", smapsEntry("7f0000200000-7f0000300000", "r--p", "/usr/lib/libLLVM-15.so.1", 8),
         true, true},
        {"relocated tables",
         smapsEntry("7f0000300000-7f0000310000", "r--p", "/usr/lib/libLLVM-15.so.1", 64, 64), true, false},
        {"data", smapsEntry("7f0000310000-7f0000320000", "rw-p", "/usr/lib/libLLVM-15.so.1", 4), true, false},
        {"a copied page",
         smapsEntry("7f0000320000-7f0000330000", "r-xp", "/usr/lib/libLLVM-15.so.1", 4, 0, 4), true, false},
        {"a copied page since swapped out",
         smapsEntry("7f0000330000-7f0000340000", "r-xp", "/usr/lib/libLLVM-15.so.1", 0, 0, 0, 4), true,
         false},
        {"a shared mapping", smapsEntry("7f0000340000-7f0000350000", "r--s", "/usr/lib/libLLVM-15.so.1", 4),
         true, false},
        {"a file replaced since",
         smapsEntry("7f0000350000-7f0000360000", "r-xp", "/usr/lib/libLLVM.so.18 (deleted)", 4), true, true},
        {"another library", smapsEntry("7f0000360000-7f0000370000", "r-xp", "/usr/lib/libQt6Core.so.6", 900),
         false, false},
        {"a folder named like it",
         smapsEntry("7f0000370000-7f0000380000", "r-xp", "/opt/libLLVM/libz3.so.4", 9), false, false},
        {"anonymous memory", smapsEntry("7f0000380000-7f0000390000", "rw-p", "", 64), false, false},
        {"the heap", smapsEntry("7f0000390000-7f00003a0000", "rw-p", "[heap]", 64), false, false},
    };
    for (const Case& c : cases) {
        const auto found = ResidentCode::mappings(c.entry, u"libLLVM");
        ASSERT_EQ(found.size(), c.listed ? 1u : 0u) << c.what;
        if (c.listed) {
            EXPECT_EQ(found[0].clean, c.clean) << c.what;
        }
    }

    QByteArray all;
    for (const Case& c : cases)
        all += c.entry;
    const auto found = ResidentCode::mappings(all, u"libLLVM");
    ASSERT_EQ(found.size(), 8u);
    EXPECT_EQ(found[0].start, 0x7f0000000000u);
    EXPECT_EQ(found[0].end, 0x7f0000200000u);
    EXPECT_EQ(found[0].path, QStringLiteral("/usr/lib/libLLVM-15.so.1"));
    EXPECT_EQ(found[7].path, QStringLiteral("/usr/lib/libLLVM.so.18"));
    EXPECT_EQ(ResidentCode::cleanResidentBytes(found), (1024 + 8 + 4) * 1024);
}

TEST(ResidentCode, UnreadableLinesAreSkipped) {
    const QByteArray smaps = QByteArray("garbage without a range\n") +
                             "zz-7f00 r-xp 0 0 0 /usr/lib/libLLVM-15.so.1\nRss: 4 kB\n" + // not hexadecimal
                             "7f0000400000-7f0000300000 r-xp 0 0 0 /usr/lib/libLLVM-15.so.1\n" + // ends first
                             "7f0000400000-7f0000500000 r-x 0 0 0 /usr/lib/libLLVM-15.so.1\n" +  // 3 flags
                             "7f0000500000-7f0000600000 r-xp 0 0 0 /usr/lib/libLLVM-15.so.1\nRss: lots kB\n"
                             "Private_Dirty:\n" +
                             "7f0000600000-7f0000700000";
    const auto found = ResidentCode::mappings(smaps, u"libLLVM");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, 0x7f0000500000u);
    EXPECT_EQ(found[0].residentBytes, 0);
    EXPECT_TRUE(ResidentCode::mappings({}, u"libLLVM").empty());
}

// A folder on a disk, as the libraries are: a page of a file in memory (tmpfs, where /tmp may be) never
// counts as clean.
QString diskFolder() {
    return QStringLiteral(QT_TESTCASE_BUILDDIR "/resident-code-XXXXXX");
}

// A file of `pages` pages, each filled with its own number, mapped privately into this process.
class MappedFile {
public:
    MappedFile(const QString& path, int pages, int protection)
        : m_size(std::size_t(pages) * ::sysconf(_SC_PAGESIZE)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        for (int page = 0; page < pages; ++page)
            file.write(QByteArray(::sysconf(_SC_PAGESIZE), char(page)));
        // Written back, as an installed library is: a page the file has not been written with yet
        // counts as written in every mapping of it.
        if (!file.flush() || ::fsync(file.handle()) != 0)
            return;
        file.close();
        if (!file.open(QIODevice::ReadOnly))
            return;
        void* at = ::mmap(nullptr, m_size, protection, MAP_PRIVATE, file.handle(), 0);
        if (at != MAP_FAILED)
            m_bytes = static_cast<char*>(at);
    }
    ~MappedFile() {
        if (m_bytes)
            ::munmap(m_bytes, m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    [[nodiscard]] bool mapped() const { return m_bytes != nullptr; }
    char* bytes() { return m_bytes; }
    // Reads every page (faulting it in); true when each still holds its own number.
    bool touch() {
        const long page = ::sysconf(_SC_PAGESIZE);
        bool same = true;
        for (std::size_t at = 0; at < m_size; at += std::size_t(page))
            same =
                same && m_bytes[at] == char(at / std::size_t(page)) && m_bytes[at + page - 1] == m_bytes[at];
        return same;
    }
    [[nodiscard]] std::int64_t resident(const QString& name) const {
        for (const auto& mapping : ResidentCode::ownMappings(name)) {
            if (mapping.start == reinterpret_cast<std::uintptr_t>(m_bytes))
                return mapping.residentBytes;
        }
        return -1;
    }

private:
    std::size_t m_size;
    char* m_bytes = nullptr;
};

TEST(ResidentCode, ReleasedPagesLeaveTheResidentSetAndComeBackWithTheFilesBytes) {
    QTemporaryDir dir(diskFolder());
    const QString code = QStringLiteral("libTavrinTrimCode.so");
    const QString data = QStringLiteral("libTavrinTrimData.so");
    MappedFile clean(dir.filePath(code), 64, PROT_READ);
    MappedFile written(dir.filePath(data), 64, PROT_READ | PROT_WRITE);
    ASSERT_TRUE(clean.mapped());
    ASSERT_TRUE(written.mapped());
    ASSERT_TRUE(clean.touch());
    written.bytes()[0] = 'w'; // a page of this mapping now holds what the file does not
    ASSERT_EQ(clean.resident(code), 64 * ::sysconf(_SC_PAGESIZE));

    const auto mappings = ResidentCode::ownMappings(QStringLiteral("libTavrinTrim"));
    ASSERT_EQ(mappings.size(), 2u);
    EXPECT_EQ(ResidentCode::release(mappings), 64 * ::sysconf(_SC_PAGESIZE)) << "only the clean mapping";
    EXPECT_EQ(clean.resident(code), 0);
    EXPECT_EQ(written.bytes()[0], 'w') << "a written mapping is left as it is";

    EXPECT_TRUE(clean.touch()) << "each page comes back with the file's bytes";
    EXPECT_EQ(clean.resident(code), 64 * ::sysconf(_SC_PAGESIZE));
}

TEST(IdleTrim, ReleasesTheLaunchsCodeThenOnlyCodeThatHasNotRunSinceTheLastLook) {
    QTemporaryDir dir(diskFolder());
    const QString name = QStringLiteral("libTavrinIdleTrim.so");
    const int pages = int((2 * Platform::IdleTrim::kAtLeast) / ::sysconf(_SC_PAGESIZE));
    MappedFile library(dir.filePath(name), pages, PROT_READ);
    ASSERT_TRUE(library.mapped());
    ASSERT_TRUE(library.touch());
    const std::int64_t size = std::int64_t(pages) * ::sysconf(_SC_PAGESIZE);

    Platform::ManualClock clock;
    Platform::IdleTrim trim(clock, {name});
    QSignalSpy looked(&trim, &Platform::IdleTrim::trimmed);
    trim.start(Platform::seconds(10), Platform::seconds(120));
    // Moves time on and waits for the look that falls due to come back from its thread.
    auto lookAfter = [&](double seconds) -> std::pair<std::int64_t, std::int64_t> {
        looked.clear();
        clock.advanceSeconds(seconds);
        if (!looked.wait(waitLimit(10000)))
            return {-1, -1};
        return {looked[0][0].value<std::int64_t>(), looked[0][1].value<std::int64_t>()};
    };

    clock.advanceSeconds(9.9);
    EXPECT_TRUE(looked.isEmpty());
    EXPECT_EQ(lookAfter(0.1), std::make_pair(size, size)) << "the launch's compiling is over: all goes";
    EXPECT_EQ(library.resident(name), 0);

    ASSERT_TRUE(library.touch()); // a later compile runs the code again
    EXPECT_EQ(lookAfter(120), std::make_pair(size, std::int64_t(0))) << "it was running since the last look";
    EXPECT_EQ(lookAfter(120), std::make_pair(size, size)) << "it has not run since the last look";
    EXPECT_EQ(library.resident(name), 0);
    EXPECT_EQ(lookAfter(120), std::make_pair(std::int64_t(0), std::int64_t(0)));

    // Touching less than the least worth a look is left alone, settled or not.
    for (int page = 0; page < pages / 4; ++page)
        (void)*static_cast<volatile char*>(library.bytes() + std::size_t(page) * ::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(lookAfter(120).second, 0);
    EXPECT_EQ(lookAfter(120).second, 0);
}

// After something large was freed a look comes soon and hands back the code whatever it finds; the
// regular looks go on after it. Asked for while a look runs, it follows that look.
TEST(IdleTrim, ALookSoonReleasesTheCodeWhateverItFindsAndTheRegularLooksGoOn) {
    QTemporaryDir dir(diskFolder());
    const QString name = QStringLiteral("libTavrinIdleTrimSoon.so");
    const int pages = int((2 * Platform::IdleTrim::kAtLeast) / ::sysconf(_SC_PAGESIZE));
    MappedFile library(dir.filePath(name), pages, PROT_READ);
    ASSERT_TRUE(library.mapped());
    ASSERT_TRUE(library.touch());
    const std::int64_t size = std::int64_t(pages) * ::sysconf(_SC_PAGESIZE);
    const auto all = std::make_pair(size, size);
    const auto none = std::make_pair(size, std::int64_t(0));

    Platform::ManualClock clock;
    Platform::IdleTrim trim(clock, {name});
    QSignalSpy looked(&trim, &Platform::IdleTrim::trimmed);
    auto result = [&]() -> std::pair<std::int64_t, std::int64_t> {
        if (looked.isEmpty() && !looked.wait(10000))
            return {-1, -1};
        return {looked[0][0].value<std::int64_t>(), looked[0][1].value<std::int64_t>()};
    };
    auto lookAfter = [&](double seconds) {
        looked.clear();
        clock.advanceSeconds(seconds);
        return result();
    };
    trim.start(Platform::seconds(10), Platform::seconds(120));
    EXPECT_EQ(lookAfter(10), all);

    ASSERT_TRUE(library.touch()); // a compile ran the code since the last look
    clock.advanceSeconds(60);
    trim.lookSoon(Platform::seconds(5));
    EXPECT_EQ(lookAfter(5), all) << "released although it ran since the last look";
    EXPECT_EQ(library.resident(name), 0);

    ASSERT_TRUE(library.touch());
    EXPECT_EQ(lookAfter(120), none) << "the regular looks go on, 120 s after the soon one";
    EXPECT_EQ(lookAfter(120), all);

    ASSERT_TRUE(library.touch());
    looked.clear();
    clock.advanceSeconds(120); // a regular look begins on its thread
    trim.lookSoon(Platform::seconds(5));
    EXPECT_EQ(result(), none);
    EXPECT_EQ(lookAfter(5), all) << "the look asked for while one ran comes after it";
}

// Every library named is looked at, and its code released, together.
TEST(IdleTrim, EveryLibraryNamedIsReleased) {
    QTemporaryDir dir(diskFolder());
    const QString compiler = QStringLiteral("libTavrinIdleTrimCompiler.so");
    const QString controls = QStringLiteral("libTavrinIdleTrimControls.so");
    const int pages = int((2 * Platform::IdleTrim::kAtLeast) / ::sysconf(_SC_PAGESIZE));
    MappedFile first(dir.filePath(compiler), pages, PROT_READ);
    MappedFile second(dir.filePath(controls), pages / 2, PROT_READ);
    ASSERT_TRUE(first.touch());
    ASSERT_TRUE(second.touch());
    const std::int64_t page = ::sysconf(_SC_PAGESIZE);

    Platform::ManualClock clock;
    Platform::IdleTrim trim(clock, {compiler, controls});
    QSignalSpy looked(&trim, &Platform::IdleTrim::trimmed);
    trim.start(Platform::seconds(10), Platform::seconds(120));
    clock.advanceSeconds(10);
    ASSERT_TRUE(looked.wait(waitLimit(10000)));
    const std::int64_t both = std::int64_t(pages + pages / 2) * page;
    EXPECT_EQ(looked[0][0].value<std::int64_t>(), both);
    EXPECT_EQ(looked[0][1].value<std::int64_t>(), both);
    EXPECT_EQ(first.resident(compiler), 0);
    EXPECT_EQ(second.resident(controls), 0);
}

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// What a session freed in the middle of the heap (small blocks, a few kept between them, so that the
// heap's top cannot shrink) leaves the resident set at the next look, with no compiler code to release.
TEST(IdleTrim, HandsBackTheHeapASessionFreed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps freed blocks in quarantine";
#endif
    Platform::ManualClock clock;
    Platform::IdleTrim trim(clock, {QStringLiteral("libTavrinNoSuchLibrary.so")});
    QSignalSpy looked(&trim, &Platform::IdleTrim::trimmed);
    trim.start(Platform::seconds(10), Platform::seconds(120));
    clock.advanceSeconds(10);
    ASSERT_TRUE(looked.wait(waitLimit(10000)));

    constexpr std::size_t kBlock = 16 << 10, kBlocks = 4096; // 64 MB
    std::vector<char*> blocks(kBlocks);
    for (auto& b : blocks) {
        b = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(b, nullptr);
        std::memset(b, 1, kBlock);
    }
    for (std::size_t i = 0; i < kBlocks; ++i)
        if (i % 64 != 63) { // one block a megabyte stays
            std::free(blocks[i]);
            blocks[i] = nullptr;
        }
    ASSERT_GE(Platform::IdleTrim::freeHeapBytes(), std::int64_t(32) << 20);
    const std::int64_t before = residentBytes();
    looked.clear();
    clock.advanceSeconds(120);
    ASSERT_TRUE(looked.wait(waitLimit(10000)));
    EXPECT_EQ(looked[0][1].value<std::int64_t>(), 0) << "no compiler code to release";
    EXPECT_LT(residentBytes(), before - (std::int64_t(32) << 20));
    for (char* b : blocks)
        std::free(b);
}

} // namespace

namespace {

// The malloc arenas this process has (malloc_info lists each as a <heap>).
int mallocArenas() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (!out)
        return -1;
    ::malloc_info(0, out);
    std::fclose(out);
    const QByteArray info(text, qsizetype(size));
    std::free(text);
    return int(info.count("<heap nr="));
}

// Starts `threads` threads that each allocate and hold a block until all have; returns the arenas then.
int arenasAfterThreadsAllocate(int threads) {
    std::atomic<int> holding{0};
    std::vector<std::thread> started;
    for (int i = 0; i < threads; ++i)
        started.emplace_back([&holding, threads] {
            void* block = std::malloc(256);
            ++holding;
            while (holding.load() < threads)
                std::this_thread::yield();
            std::free(block);
        });
    while (holding.load() < threads)
        std::this_thread::yield();
    const int arenas = mallocArenas();
    for (std::thread& thread : started)
        thread.join();
    return arenas;
}

} // namespace

// Threads that allocate at once share the arenas allowed; without the cap each gets its own.
TEST(IdleTrim, ThreadsShareTheArenasAllowed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer has an allocator of its own";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a child process of its own, arenas as at start
    EXPECT_EXIT(
        {
            const int before = mallocArenas();
            const int after = arenasAfterThreadsAllocate(6);
            std::fprintf(stderr, "arenas before %d, after 6 threads %d\n", before, after);
            std::exit(before >= 1 && after >= before + 6 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "without the cap, each thread has an arena of its own";
    EXPECT_EXIT(
        {
            const int before = mallocArenas();
            const bool taken = Platform::IdleTrim::shareArenas(2);
            const int after = arenasAfterThreadsAllocate(6);
            std::fprintf(stderr, "arenas before %d, after 6 threads %d\n", before, after);
            std::exit(taken && before >= 1 && after <= std::max(before, 2) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
