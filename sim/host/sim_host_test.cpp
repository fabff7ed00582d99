/*
 * Drives the simulated host from the library's side: calls go in through the cells of the link
 * record, and their effects are checked on the SimHost that filled it. The Link helpers wrap the
 * heap and file cells, while tests of the other cells fetch the function with cell_function
 * themselves. A host fills the record in its constructor and gives the old contents back at scope
 * end, so it must be built before the first cell call and outlive the last one. Misuse that a test
 * provokes on purpose is drained with take_problems, because what is still pending when the host
 * ends fails the running test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quarn-rt/host_link.hpp"
#include "sim/host/sim_host.hpp"
#include "sim/win_constants.hpp"

using namespace quarn::sim;
using namespace quarn::rt;

namespace {

// Looks for the fragment inside each text separately, so tests pin only the telling words of a
// message. An empty list gives false.
bool contains(const std::vector<std::string>& problems, std::string_view part) {
    for (const std::string& problem : problems) {
        if (problem.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Calls through QUARN_LINK the way the library does: cell, location, function.
struct Link {
    // The cell is read from QUARN_LINK anew at each call, so these static helpers follow whichever
    // host is active at that moment and keep no pointer into one that has ended.
    static void* alloc(std::size_t size) { return cell_function<AllocFn>(QUARN_LINK.alloc)(size); }
    static void free(void* block) { cell_function<FreeFn>(QUARN_LINK.free)(block); }
    static void* realloc(void* block, std::size_t size) {
        return cell_function<ReallocFn>(QUARN_LINK.realloc)(block, size);
    }
    static void* open(std::u16string_view path, std::uint32_t access, std::uint32_t disposition) {
        // A view need not end in NUL but CreateFileW takes a NUL-ended path, so the text is copied
        // into a string that lives until the call returns.
        const std::u16string text(path);
        return cell_function<CreateFileFn>(QUARN_LINK.create_file)(
            text.c_str(), access, 7, nullptr, disposition, k_file_attribute_normal, nullptr);
    }
    static std::int32_t write(void* handle, std::string_view bytes, std::uint32_t* out_written) {
        // The count comes from the view, so no ending NUL is written: "debug = true\n" goes out as
        // 13 bytes.
        return cell_function<WriteFileFn>(QUARN_LINK.write_file)(
            handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), out_written, nullptr);
    }
    static std::int32_t read(void* handle, char* buffer, std::uint32_t count,
                             std::uint32_t* out_read) {
        // The last null is the overlapped pointer. Without one the read starts at the handle's own
        // position, so successive calls continue where the previous one stopped.
        return cell_function<ReadFileFn>(QUARN_LINK.read_file)(handle, buffer, count, out_read,
                                                               nullptr);
    }
    static std::int32_t flush(void* handle) {
        return cell_function<HandleFn>(QUARN_LINK.flush_file_buffers)(handle);
    }
    static std::int32_t close(void* handle) {
        return cell_function<HandleFn>(QUARN_LINK.close_handle)(handle);
    }
};

// CreateFileW signals failure with INVALID_HANDLE_VALUE and not with null, so a plain null check
// would take a failed open for a good handle.
bool invalid(void* handle) {
    return reinterpret_cast<std::uint64_t>(handle) == k_invalid_handle_value;
}

} // namespace

TEST(SimHost, FillsTheLinkRecordAndGivesTheOldOneBack) {
    // Copied before the host exists, since its constructor overwrites the record. The comparison
    // after the scope needs these bytes.
    const HostLink before = QUARN_LINK;
    {
        SimHost host;
        EXPECT_EQ(std::memcmp(QUARN_LINK.magic, k_link_magic, 8), 0);
        EXPECT_NE(QUARN_LINK.filled, 0u);
        EXPECT_NE(QUARN_LINK.continuation, 0u);
        // Member pointers let one loop visit the cells. A cell added to HostLink is checked here
        // only once it is added to this list too.
        const Cell HostLink::*cells[] = {
            &HostLink::alloc,
            &HostLink::free,
            &HostLink::realloc,
            &HostLink::abort,
            &HostLink::memcpy,
            &HostLink::memmove,
            &HostLink::memset,
            &HostLink::memcmp,
            &HostLink::frame_handler,
            &HostLink::thread_id,
            &HostLink::sleep,
            &HostLink::lock,
            &HostLink::unlock,
            &HostLink::query_performance_counter,
            &HostLink::query_performance_frequency,
            &HostLink::output_debug_string,
            &HostLink::create_file,
            &HostLink::read_file,
            &HostLink::write_file,
            &HostLink::flush_file_buffers,
            &HostLink::close_handle,
            &HostLink::get_module_file_name,
        };
        // cell_function goes through the cell to the function behind it, so this catches a
        // location left empty and not just a cell left unset.
        for (const auto cell : cells) {
            EXPECT_NE(cell_function<void*>(QUARN_LINK.*cell), nullptr);
        }
        // The text lands in the record itself, so the byte comparison after the scope also proves
        // that config_text is given back.
        host.set_config_text("[quarn]\n");
        EXPECT_STREQ(QUARN_LINK.config_text, "[quarn]\n");
    }
    EXPECT_EQ(std::memcmp(&QUARN_LINK, &before, sizeof before), 0);
}

TEST(SimHost, FillsAnotherRecordWhenGivenOne) {
    // Value-initialised, so filled starts at 0 and a nonzero value later must come from the host.
    HostLink other{};
    const HostLink before = QUARN_LINK;
    SimHost host(&other);
    EXPECT_NE(other.filled, 0u);
    // Checked while the host is still alive: a host given another record must leave the library's
    // own one alone.
    EXPECT_EQ(std::memcmp(&QUARN_LINK, &before, sizeof before), 0);
}

TEST(SimHostHeap, CatchesLeaksDoubleFreesAndStrangers) {
    SimHost host;
    // Never freed on purpose; this is the 40-byte leak expected below.
    void* kept = Link::alloc(40);
    void* twice = Link::alloc(24);
    Link::free(twice);
    // The first free puts the block in quarantine without releasing it, so the second is
    // recognised and can still name the size of 24 bytes.
    Link::free(twice);
    // A stack address was never handed out by the host, so freeing it has to be told apart from a
    // double free.
    int stranger = 0;
    Link::free(&stranger);
    // Only the 40-byte block counts: the freed one left the live set at its first free, and the
    // stranger was never in it.
    EXPECT_EQ(host.live_blocks(), 1u);
    EXPECT_EQ(host.live_bytes(), 40u);
    (void)kept;
    // Taking the problems also makes the host forget the leaked block, so the deliberate leak does
    // not fail this test when the host ends.
    const std::vector<std::string> problems = host.take_problems();
    EXPECT_TRUE(contains(problems, "double free of a block of 24 bytes"));
    EXPECT_TRUE(contains(problems, "never gave"));
    EXPECT_TRUE(contains(problems, "leak: 1 blocks still live (40 bytes)"));
    // Exactly one report for each misuse: the double free, the stranger and the leak.
    EXPECT_EQ(problems.size(), 3u);
    EXPECT_TRUE(host.take_problems().empty()) << "taken problems are not reported again";
}

TEST(SimHostHeap, AllowedLeaksStayUsableAfterTheHost) {
    char* kept = nullptr;
    {
        SimHost host;
        host.allow_leaks();
        kept = static_cast<char*>(Link::alloc(16));
        // With leaks allowed, the live block must not be listed even while the host is still
        // active.
        EXPECT_TRUE(host.take_problems().empty());
    }
    kept[15] = 'x'; // still the program's memory
    // std::free accepts only pointers that come from the C allocator, so this line depends on how
    // the host gets its blocks and has to change along with that.
    std::free(kept);
}

TEST(SimHostHeap, BlocksAreAlignedDistinctAndReallocMovesTheContents) {
    SimHost host;
    // Requests of zero bytes must still give two different addresses, because the host keeps its
    // books by pointer and each block is freed on its own.
    void* a = Link::alloc(0);
    void* b = Link::alloc(0);
    EXPECT_NE(a, b);
    char* c = static_cast<char*>(Link::alloc(5));
    for (void* block : {a, b, static_cast<void*>(c)}) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    }
    std::memcpy(c, "abcde", 5);
    // Only the 5 old bytes are carried over, so the comparison below stops there; the rest of the
    // 100 bytes holds nothing a caller may rely on.
    char* d = static_cast<char*>(Link::realloc(c, 100));
    EXPECT_NE(d, c) << "realloc always moves, so stale pointers show";
    EXPECT_EQ(std::memcmp(d, "abcde", 5), 0);
    Link::free(d);
    Link::free(c); // already released by the realloc
    Link::free(a);
    Link::free(b);
    // The report names 5 bytes and not 100, since the old block went into quarantine under its own
    // size.
    EXPECT_TRUE(contains(host.take_problems(), "double free of a block of 5 bytes"));
    // Three allocs and the realloc make 4: a realloc counts as an allocation, a free does not.
    EXPECT_EQ(host.allocation_count(), 4u);
}

TEST(SimHostHeap, AllocationFaultFiresOnceAfterTheSkippedCalls) {
    SimHost host;
    // alloc and realloc draw on the same plan. The first call is skipped, the second uses up the
    // single failure and answers null, and the third, a realloc, works again.
    host.inject(HostFault::AllocFails, {.times = 1, .skip = 1});
    void* first = Link::alloc(8);
    void* second = Link::alloc(8);
    void* third = Link::realloc(first, 16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(host.faults_fired(HostFault::AllocFails), 1);
    // The only block left to free: the realloc released first, and second is null.
    Link::free(third);
}

TEST(SimHostAbort, TerminatesOrReturnsAsTheTestSays) {
    SimHost host;
    const auto abort = cell_function<AbortFn>(QUARN_LINK.abort);
    // EXPECT_DEATH runs the call in a child process and matches the text against its stderr. The
    // child's abort does not touch this process's count, which is why 2 and not 3 is expected
    // below.
    EXPECT_DEATH(abort(), "abort cell");
    // Must come before the direct calls, since the default mode, Terminate, would end the test
    // process itself.
    host.set_abort_mode(AbortMode::Return);
    abort();
    abort();
    EXPECT_EQ(host.abort_count(), 2);
}

TEST(SimHostLock, ExcludesAcrossRealThreads) {
    SimHost host;
    const auto lock = cell_function<LockFn>(QUARN_LINK.lock);
    const auto unlock = cell_function<LockFn>(QUARN_LINK.unlock);
    std::uint64_t word = 0;
    std::uint64_t total = 0; // guarded by word only
    constexpr int k_threads = 4;
    constexpr int k_rounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < k_rounds; ++i) {
                lock(&word);
                // Read, yield and write are separate steps to widen the window for a race. Without
                // exclusion two threads would see the same value and one increment would be lost.
                const std::uint64_t seen = total;
                std::this_thread::yield();
                total = seen + 1;
                unlock(&word);
            }
        });
    }
    for (std::thread& thread : threads) {
        // The threads hold references to the locals above, so they must be joined before the
        // totals are read or the scope ends.
        thread.join();
    }
    // 4 threads of 20000 rounds give 80000; a smaller total means that two threads were inside the
    // lock at once.
    EXPECT_EQ(total, std::uint64_t{k_threads} * k_rounds);
    EXPECT_EQ(word, 0u);
    // One count for each lock taken, however long a thread had to wait for it.
    EXPECT_EQ(host.lock_count(), std::uint64_t{k_threads} * k_rounds);
}

TEST(SimHostLock, ReportsAStrayUnlockAndAWordLeftTaken) {
    SimHost host;
    std::uint64_t free_word = 0;
    std::uint64_t taken_word = 0;
    // The word is still 0, so this unlock has no matching lock and is reported.
    cell_function<LockFn>(QUARN_LINK.unlock)(&free_word);
    cell_function<LockFn>(QUARN_LINK.lock)(&taken_word);
    EXPECT_EQ(taken_word, 1u);
    // Also makes the host forget the held word, which would otherwise be reported again at the
    // end.
    const std::vector<std::string> problems = host.take_problems();
    EXPECT_TRUE(contains(problems, "not taken"));
    EXPECT_TRUE(contains(problems, "still taken"));
}

TEST(SimHostClock, CounterFrequencyAndSleep) {
    SimHost host;
    const auto counter = cell_function<CounterFn>(QUARN_LINK.query_performance_counter);
    const auto frequency = cell_function<CounterFn>(QUARN_LINK.query_performance_frequency);
    // Starts at a value the cells should not give, so an out-parameter left unwritten shows.
    std::int64_t value = -1;
    EXPECT_EQ(frequency(&value), 1);
    EXPECT_EQ(value, k_default_frequency);
    host.set_counter(5);
    host.advance_ms(3);
    EXPECT_EQ(counter(&value), 1);
    // At 10 MHz a millisecond is 10,000 ticks, so 3 ms add 30,000 to the 5 set before.
    EXPECT_EQ(value, 5 + 30000);
    // Sleeping moves the simulated clock: 250 ms are 2,500,000 ticks.
    cell_function<SleepFn>(QUARN_LINK.sleep)(250);
    EXPECT_EQ(host.counter(), 5 + 30000 + 2'500'000);
    EXPECT_EQ(host.sleep_count(), 1u);
    EXPECT_EQ(host.slept_ms(), 250u);
    // A frequency of 0 is passed on as it is, with the call still answering 1, so code under test
    // can be shown a clock it must not divide by.
    host.set_frequency(0);
    EXPECT_EQ(frequency(&value), 1);
    EXPECT_EQ(value, 0);
}

TEST(SimHostThreadId, GlobalAndPerThread) {
    SimHost host;
    const auto thread_id = cell_function<ThreadIdFn>(QUARN_LINK.thread_id);
    EXPECT_EQ(thread_id(), k_default_thread_id);
    host.set_thread_id(77);
    EXPECT_EQ(thread_id(), 77u);
    std::uint32_t other = 0;
    // Runs on a thread of its own because an id set per thread hides the global one; setting 99
    // here on the test's thread would hide the 77 checked at the end.
    std::thread([&] {
        SimHost::set_this_thread_id(99);
        other = thread_id();
    }).join();
    EXPECT_EQ(other, 99u);
    EXPECT_EQ(thread_id(), 77u);
}

TEST(SimHostDebugOutput, CapturedAsCallsAndLines) {
    SimHost host;
    const auto out = cell_function<DebugStringFn>(QUARN_LINK.output_debug_string);
    out("quarn: [     0.000] one\r\n");
    out("quarn: two ");
    out("continued\n");
    out("tail");
    EXPECT_EQ(host.debug_calls().size(), 4u);
    // Lines do not follow the calls: the second and third calls join into one line, the CR of the
    // first is dropped, and "tail" counts although no LF ends it.
    EXPECT_EQ(host.debug_lines(), (std::vector<std::string>{"quarn: [     0.000] one",
                                                            "quarn: two continued", "tail"}));
}

TEST(SimHostFiles, PathsUnderTheGameFolderMapAndNothingElse) {
    struct Row {
        std::u16string_view path;
        const char* relative; // null: refused
    };
    // Case, slash direction, doubled separators and "." parts make no difference, and the folder
    // itself maps to the empty path. The prefix must end at a whole name, so C:\gamex is refused,
    // as are a path with ".." and one without a drive.
    const Row rows[] = {
        {u"C:\\game\\quarn.toml", "quarn.toml"},
        {u"c:/GAME/mods/x/store.txt", "mods\\x\\store.txt"},
        {u"C:\\game\\mods\\\\x\\.\\a", "mods\\x\\a"},
        {u"C:\\game", ""},
        {u"C:\\gamex\\a", nullptr},
        {u"D:\\game\\a", nullptr},
        {u"C:\\game\\..\\secret", nullptr},
        {u"game\\a", nullptr},
    };
    for (const Row& row : rows) {
        // A std::string must not be built from a null pointer, so refused rows get a text of their
        // own.
        SCOPED_TRACE(std::string(row.relative ? row.relative : "(refused)"));
        const std::optional<std::string> relative = GameFolder::relative_of(row.path);
        // ASSERT and not EXPECT, because the optional is dereferenced below.
        ASSERT_EQ(relative.has_value(), row.relative != nullptr);
        if (row.relative) {
            EXPECT_EQ(*relative, row.relative);
        }
    }
}

TEST(SimHostFiles, FilesRoundTripThroughTheGameFolder) {
    SimHost host;
    // The folder has to be there first: CreateFileW does not make missing parent folders.
    host.folder().make_dir("mods/quarn_sembla");
    void* out = Link::open(u"C:\\game\\mods\\quarn_sembla\\settings.toml", k_generic_write,
                           k_create_always);
    ASSERT_FALSE(invalid(out));
    std::uint32_t written = 0;
    EXPECT_EQ(Link::write(out, "debug = true\n", &written), 1);
    EXPECT_EQ(written, 13u);
    EXPECT_EQ(Link::flush(out), 1);
    EXPECT_EQ(Link::close(out), 1);
    EXPECT_EQ(host.folder().read("mods/quarn_sembla/settings.toml"), "debug = true\n");

    // Ten bytes read through an 8-byte buffer give 8, then 2, then 0.
    host.folder().write("quarn.toml", "0123456789");
    void* in = Link::open(u"C:\\game\\quarn.toml", k_generic_read, k_open_existing);
    ASSERT_FALSE(invalid(in));
    char buffer[8] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(Link::read(in, buffer, 8, &got), 1);
    EXPECT_EQ(std::string(buffer, got), "01234567");
    EXPECT_EQ(Link::read(in, buffer, 8, &got), 1);
    // The length must come from got: the buffer has no ending NUL and still holds bytes of the
    // previous read after the first two.
    EXPECT_EQ(std::string(buffer, got), "89");
    EXPECT_EQ(Link::read(in, buffer, 8, &got), 1);
    EXPECT_EQ(got, 0u) << "end of file reads 0 bytes and succeeds";
    EXPECT_EQ(Link::write(in, "x", &written), 0) << "no write access";
    EXPECT_EQ(Link::flush(in), 0) << "no flush without write access";
    EXPECT_EQ(Link::close(in), 1);
}

TEST(SimHostFiles, OpeningFollowsTheDispositions) {
    SimHost host;
    host.folder().write("there.txt", "old");
    struct Row {
        const char16_t* path;
        std::uint32_t disposition;
        bool opens;
        const char* after; // contents afterwards, null: no file
    };
    // The rows share one folder and run in order. there.txt is put back before each of them, but
    // new.txt stays once made, so a later row must not count on its absence.
    const Row rows[] = {
        {u"C:\\game\\missing.txt", k_open_existing, false, nullptr},
        {u"C:\\game\\there.txt", k_open_existing, true, "old"},
        {u"C:\\game\\there.txt", k_create_new, false, "old"},
        {u"C:\\game\\new.txt", k_create_new, true, ""},
        {u"C:\\game\\there.txt", k_open_always, true, "old"},
        {u"C:\\game\\there.txt", k_truncate_existing, true, ""},
        {u"C:\\game\\none.txt", k_truncate_existing, false, nullptr},
        {u"C:\\game\\there.txt", k_create_always, true, ""},
        {u"C:\\game\\no\\folder.txt", k_create_always, false, nullptr},
        {u"C:\\game", k_open_existing, false, nullptr},
        {u"E:\\elsewhere.txt", k_create_always, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.disposition);
        // Undoes what the previous row did, such as the truncation to an empty file.
        host.folder().write("there.txt", "old");
        void* handle = Link::open(row.path, k_generic_read | k_generic_write, row.disposition);
        EXPECT_EQ(!invalid(handle), row.opens);
        if (!invalid(handle)) {
            Link::close(handle);
        }
        // Empty for the E: path and an empty string for the folder itself; neither names a file to
        // look for, so the absence check below skips both.
        const auto relative = GameFolder::relative_of(row.path);
        if (row.after != nullptr) {
            EXPECT_EQ(host.folder().read(*relative), row.after);
        } else if (relative && !relative->empty()) {
            // A refused open must not leave a file behind.
            EXPECT_FALSE(host.folder().exists(*relative));
        }
    }
}

TEST(SimHostFiles, EveryFaultFiresOnceAndTheNextCallWorks) {
    struct Row {
        const char* name;
        HostFault fault;
        std::uint64_t bytes;
        // What the first call of the faulted kind answers and moves.
        std::int32_t answer;
        std::uint32_t moved;
    };
    // Each first call asks for 8 bytes where bytes move at all. The short write moves 3 and still
    // answers 1, while the full disk moves 4 and the midway read 2, both answering 0.
    const Row rows[] = {
        {"write fails", HostFault::WriteFails, 0, 0, 0},
        {"short write", HostFault::ShortWrite, 3, 1, 3},
        {"full disk", HostFault::DiskFull, 4, 0, 4},
        {"read fails", HostFault::ReadFails, 0, 0, 0},
        {"read fails midway", HostFault::ReadFailsMidway, 2, 0, 2},
        {"flush fails", HostFault::FlushFails, 0, 0, 0},
        {"close fails", HostFault::CloseFails, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new host for each row gives it a clean folder and its own fault counts.
        SimHost host;
        host.folder().write("data.bin", "abcdefgh");
        // Booked before the open, which must still succeed: a fault fires only on calls of its own
        // kind.
        host.inject(row.fault, {.times = 1, .bytes = row.bytes});
        void* handle =
            Link::open(u"C:\\game\\data.bin", k_generic_read | k_generic_write, k_open_existing);
        ASSERT_FALSE(invalid(handle));
        // No row expects 99, so a count that the cell did not write shows.
        std::uint32_t moved = 99;
        char buffer[8];
        for (int call = 0; call < 2; ++call) {
            const bool first = call == 0;
            std::int32_t answer = 0;
            std::uint32_t want_moved = 8;
            switch (row.fault) {
            case HostFault::WriteFails:
            case HostFault::ShortWrite:
            case HostFault::DiskFull:
                answer = Link::write(handle, "ABCDEFGH", &moved);
                break;
            case HostFault::ReadFails:
            case HostFault::ReadFailsMidway:
                answer = Link::read(handle, buffer, 8, &moved);
                // A read that fails midway still moves the position: after 2 of 8 bytes the second
                // read finds 6. A read that fails outright moves nothing, so the second gets all
                // 8.
                want_moved = first ? 8 : 8 - row.moved;
                break;
            case HostFault::FlushFails:
                answer = Link::flush(handle);
                // A flush reports no byte count, so moved is set to pass the shared check below.
                moved = want_moved;
                break;
            default:
                answer = Link::close(handle);
                moved = want_moved;
                // The faulted close has closed the handle all the same, so the second round needs
                // a fresh one. The open after the second round serves the final close.
                handle = Link::open(u"C:\\game\\data.bin", k_generic_read, k_open_existing);
                break;
            }
            if (first) {
                EXPECT_EQ(answer, row.answer);
                if (row.fault != HostFault::FlushFails && row.fault != HostFault::CloseFails) {
                    EXPECT_EQ(moved, row.moved);
                }
            } else {
                EXPECT_EQ(answer, 1) << "the fault fired only once";
                EXPECT_EQ(moved, want_moved);
            }
        }
        EXPECT_EQ(host.faults_fired(row.fault), 1);
        // A handle left open would be reported when this row's host ends.
        Link::close(handle);
    }
}

TEST(SimHostFiles, FaultsCanAimAtOnePathAndRepeat) {
    SimHost host;
    // Only calls whose path matches use up the count: a.toml.tmp and b.tmp take the two failures,
    // a.toml between them costs none, and c.tmp opens.
    host.inject(HostFault::CreateFileFails, {.times = 2, .path_contains = ".tmp"});
    EXPECT_TRUE(invalid(Link::open(u"C:\\game\\a.toml.tmp", k_generic_write, k_create_always)));
    void* other = Link::open(u"C:\\game\\a.toml", k_generic_write, k_create_always);
    EXPECT_FALSE(invalid(other));
    EXPECT_TRUE(invalid(Link::open(u"C:\\game\\b.tmp", k_generic_write, k_create_always)));
    void* third = Link::open(u"C:\\game\\c.tmp", k_generic_write, k_create_always);
    EXPECT_FALSE(invalid(third));
    Link::close(other);
    Link::close(third);

    // With no room at all and no end to the fault, every write fails without moving a byte, as on
    // a disk that stays full.
    host.inject(HostFault::DiskFull, {.times = k_always, .bytes = 0});
    void* full = Link::open(u"C:\\game\\full.bin", k_generic_write, k_create_always);
    // Starts at 1 so that the 0 expected below must have been written by the cell.
    std::uint32_t written = 1;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Link::write(full, "data", &written), 0);
        EXPECT_EQ(written, 0u);
    }
    Link::close(full);
    EXPECT_EQ(host.folder().read("full.bin"), "");
}

TEST(SimHostFiles, ReportsHandlesLeftOpenAndClosedTwice) {
    SimHost host;
    void* left = Link::open(u"C:\\game\\left.txt", k_generic_write, k_create_always);
    void* twice = Link::open(u"C:\\game\\twice.txt", k_generic_write, k_create_always);
    EXPECT_EQ(Link::close(twice), 1);
    // The second close answers 0 and is also kept as a problem, the "not open" one below.
    EXPECT_EQ(Link::close(twice), 0);
    (void)left;
    const std::vector<std::string> problems = host.take_problems();
    EXPECT_TRUE(contains(problems, "still open: left.txt"));
    EXPECT_TRUE(contains(problems, "not open"));
}

TEST(SimHostFiles, ModuleFileNameAnswersTheGameExecutable) {
    SimHost host;
    const auto name = cell_function<ModuleFileNameFn>(QUARN_LINK.get_module_file_name);
    char16_t buffer[520];
    const std::uint32_t length = name(nullptr, buffer, 520);
    EXPECT_EQ(std::u16string_view(buffer, length), u"C:\\game\\game.exe");
    EXPECT_EQ(buffer[length], 0);
    // Capacity 5 leaves room for four characters and the NUL, so the text is cut to C:\g while the
    // answer is 5 and not 4.
    EXPECT_EQ(name(nullptr, buffer, 5), 5u) << "a cut path answers the capacity";
    EXPECT_EQ(std::u16string_view(buffer), u"C:\\g");
    // The default plan fires once, so the second call after it gives the full length again.
    host.inject(HostFault::ModuleFileNameFails);
    EXPECT_EQ(name(nullptr, buffer, 520), 0u);
    EXPECT_EQ(name(nullptr, buffer, 520), length);
}

TEST(SimHostFiles, OpensAreRecordedWithTheirArguments) {
    SimHost host;
    void* handle = Link::open(u"C:\\game\\quarn.log", k_generic_write, k_create_always);
    Link::close(handle);
    // A failed open is recorded too. It gives no handle, so there is nothing to close.
    Link::open(u"C:\\game\\missing.toml", k_generic_read, k_open_existing);
    const std::vector<FileOpen> opens = host.file_opens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].path, "quarn.log");
    EXPECT_EQ(opens[0].access, k_generic_write);
    EXPECT_EQ(opens[0].share, 7u);
    EXPECT_EQ(opens[0].disposition, k_create_always);
    EXPECT_EQ(opens[0].attributes, k_file_attribute_normal);
    EXPECT_FALSE(opens[0].with_security_or_template);
    EXPECT_TRUE(opens[0].opened);
    EXPECT_FALSE(opens[1].opened);
}

TEST(SimHostFiles, NamesCompareWithoutCaseAsOnWindows) {
    SimHost host;
    host.folder().write("mods/quarn_sembla/settings.toml", "x");
    // On a file system that tells case apart, joining this path as written would miss the file, so
    // the host has to match each part of it without case.
    void* handle =
        Link::open(u"C:\\GAME\\Mods\\Quarn_Sembla\\SETTINGS.toml", k_generic_read, k_open_existing);
    ASSERT_FALSE(invalid(handle));
    Link::close(handle);
    // MODS must resolve to the existing mods folder and not create a second one beside it.
    void* made =
        Link::open(u"C:\\game\\MODS\\quarn_sembla\\New.txt", k_generic_write, k_create_always);
    Link::close(made);
    EXPECT_TRUE(host.folder().exists("mods/quarn_sembla/New.txt"))
        << "a new file lands in the existing folder and keeps its own case";
}
