/*
 * Checks the log and its text buffer against a simulated host whose counter, folder, debugger
 * calls and faults the tests control directly. The log state is global to the process, so the
 * fixture resets it around each test while its own host is alive. A typical test opens the log,
 * moves the counter or injects a fault, writes lines, then compares exact bytes in the file and
 * the debugger calls. The fatal tests cover a cut write, a lock already held by the calling thread
 * and the way to the abort cell.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "quarn-rt/log.hpp"
#include "sim/host/fatal_probe.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn::rt;
using quarn::sim::AbortMode;
using quarn::sim::Fault;
using quarn::sim::GameFolder;
using quarn::sim::HostFault;
using quarn::sim::probe_fatal_output;
using quarn::sim::SimHost;

namespace {

const std::u16string k_log_path = GameFolder::windows_path("quarn.log");

// GoogleTest calls TearDown before it destroys the fixture's members, so host_ still answers when
// the reset closes a file that a test left open.
class LogTest : public testing::Test {
protected:
    void SetUp() override {
        reset_log_for_tests();
        // At 10 MHz this is 500 ms, so a prefix taken from the raw counter would show 0.500 where
        // the tests expect 0.000.
        host_.set_counter(5'000'000); // a counter that does not start at 0
    }
    void TearDown() override { reset_log_for_tests(); }

    // The fallback text keeps a missing file apart from an empty one.
    std::string file() { return host_.folder().read("quarn.log").value_or("<no file>"); }

    SimHost host_;
};

} // namespace

TEST_F(LogTest, LineFormatCountsFromTheOpen) {
    struct Row {
        std::int64_t elapsed_ms;
        const char* prefix;
    };
    // 1234 ms gives 1234 / 1000 = 1 second, padded to six places, and 1234 % 1000 = 234 for the
    // fraction.
    const Row rows[] = {
        {0, "[     0.000] "},           {1234, "[     1.234] "},           {61005, "[    61.005] "},
        {999'999'999, "[999999.999] "}, {1'000'000'000, "[1000000.000] "}, // seconds above 999999
                                                                           // widen the field
    };
    open_log(k_log_path.c_str());
    const std::int64_t opened = host_.counter();
    std::string expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prefix);
        host_.set_counter(opened + row.elapsed_ms * 10'000); // 10 MHz
        write_log_line("hello");
        expected += std::string(row.prefix) + "hello\r\n";
        EXPECT_EQ(host_.debug_calls().back(), "quarn: " + std::string(row.prefix) + "hello\r\n");
    }
    EXPECT_EQ(file(), expected);
}

TEST_F(LogTest, ClockGoingBackCountsAsZero) {
    open_log(k_log_path.c_str());
    // The start is 500 ms and now is 0; an unsigned 0 - 500 would wrap to a huge time, so
    // write_log_line uses 0 instead.
    host_.set_counter(0);
    write_log_line("back");
    EXPECT_EQ(file(), "[     0.000] back\r\n");
}

TEST_F(LogTest, NulBytesReachTheFileButNotTheDebugger) {
    open_log(k_log_path.c_str());
    // The explicit length keeps the embedded NUL, where a plain C string would end. The file line
    // is 13 prefix bytes + 5 + 2 for CR LF = 20; the debugger takes a NUL-terminated string, so
    // the NUL goes and the text behind it survives.
    write_log_line(std::string_view("a\0b\nc", 5));
    EXPECT_EQ(file(), std::string("[     0.000] a\0b\nc\r\n", 20));
    EXPECT_EQ(host_.debug_calls().back(), "quarn: [     0.000] ab\nc\r\n");
}

TEST_F(LogTest, BeforeOpenLinesReachTheDebuggerOnly) {
    // The reset left the start time at 0, so the prefix shows the counter's own time: 123'450'000
    // / 10'000 = 12'345 ms.
    host_.set_counter(12'345'0000); // 12.345 s from the counter's origin
    write_log_line("early");
    log("formatted {} {:#x}", 7, 255u);
    EXPECT_FALSE(log_file_open());
    const std::vector<std::string> calls = host_.debug_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "quarn: [    12.345] early\r\n");
    EXPECT_EQ(calls[1], "quarn: [    12.345] formatted 7 0xff\r\n");
    EXPECT_FALSE(host_.folder().exists("quarn.log"));
}

TEST_F(LogTest, PlainTemplateIsWrittenAsItStands) {
    open_log(k_log_path.c_str());
    // Without arguments log does not call format, so the braces are not taken for a placeholder.
    log("braces {} stay");
    EXPECT_EQ(file(), "[     0.000] braces {} stay\r\n");
}

TEST_F(LogTest, FailedOrShortWriteClosesTheFileForGood) {
    struct Row {
        const char* name;
        HostFault fault;
        std::uint64_t bytes;
        const char* second_line_part; // what of the refused line reached the file
    };
    // bytes is how much of the refused line still gets through: 5 bytes are the bracket and four
    // of the padding spaces.
    const Row rows[] = {
        {"write fails", HostFault::WriteFails, 0, ""},
        {"short write", HostFault::ShortWrite, 5, "[    "},
        {"disk full", HostFault::DiskFull, 3, "[  "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture resets between tests, not between rows; the open below then empties the file
        // for the new row.
        reset_log_for_tests();
        const std::size_t calls_before = host_.debug_calls().size();
        open_log(k_log_path.c_str());
        write_log_line("one");
        Fault fault;
        fault.bytes = row.bytes;
        host_.inject(row.fault, fault); // the next write only
        write_log_line("two");
        EXPECT_FALSE(log_file_open());
        write_log_line("three"); // the fault is used up, but the file stays closed
        EXPECT_EQ(file(), std::string("[     0.000] one\r\n") + row.second_line_part);
        EXPECT_EQ(host_.debug_calls().size(), calls_before + 3) << "every line still reaches "
                                                                   "the debugger";
        EXPECT_TRUE(host_.folder().open_handles().empty()) << "the handle was closed";
    }
}

TEST_F(LogTest, FailedOpenIsSilentAndKeepsTheDebugger) {
    host_.inject(HostFault::CreateFileFails);
    open_log(k_log_path.c_str());
    EXPECT_FALSE(log_file_open());
    write_log_line("still here");
    EXPECT_EQ(host_.debug_calls().back(), "quarn: [     0.000] still here\r\n");
    EXPECT_FALSE(host_.folder().exists("quarn.log"));
}

TEST_F(LogTest, ReopeningTheSamePathStartsAfreshAndResetsTheTime) {
    open_log(k_log_path.c_str());
    host_.advance_ms(2500);
    write_log_line("old");
    open_log(k_log_path.c_str());
    // The second open stored a new start time, so the next line shows 10 ms and not 2510.
    host_.advance_ms(10);
    write_log_line("new");
    EXPECT_EQ(file(), "[     0.010] new\r\n");
    EXPECT_EQ(host_.folder().open_handles().size(), 1u) << "the old handle was closed";
}

TEST_F(LogTest, OpenWithoutPathClosesTheFile) {
    open_log(k_log_path.c_str());
    EXPECT_TRUE(log_file_open());
    // A null path still closes the current handle. The file itself remains, empty because no line
    // was written while it was open.
    open_log(nullptr);
    EXPECT_FALSE(log_file_open());
    write_log_line("debugger only");
    EXPECT_EQ(file(), "");
}

TEST_F(LogTest, LinesOfTwoThreadsNeverInterleave) {
    open_log(k_log_path.c_str());
    constexpr int k_lines = 400;
    auto writer = [](char who, std::uint32_t id) {
        SimHost::set_this_thread_id(id);
        const std::string text = std::string(200, who); // long enough to be cut by a race
        for (int i = 0; i < k_lines; ++i) {
            write_log_line(text);
        }
        SimHost::clear_this_thread_id();
    };
    std::thread a(writer, 'a', 0x111);
    std::thread b(writer, 'b', 0x222);
    a.join();
    b.join();
    const std::string all = file();
    const std::string line_a = "[     0.000] " + std::string(200, 'a') + "\r\n";
    const std::string line_b = "[     0.000] " + std::string(200, 'b') + "\r\n";
    // Both lines are 13 + 200 + 2 = 215 bytes, so the file must hold 2 * 400 * 215 = 172'000. The
    // equal length lets the loop cut at fixed steps, and the stamps are all 0.000 because nothing
    // moves the counter.
    ASSERT_EQ(all.size(), 2 * k_lines * line_a.size());
    int seen_a = 0;
    int seen_b = 0;
    for (std::size_t at = 0; at < all.size(); at += line_a.size()) {
        const std::string line = all.substr(at, line_a.size());
        if (line == line_a) {
            ++seen_a;
        } else if (line == line_b) {
            ++seen_b;
        } else {
            FAIL() << "mixed line at byte " << at << ": " << line;
        }
    }
    EXPECT_EQ(seen_a, k_lines);
    EXPECT_EQ(seen_b, k_lines);
}

TEST_F(LogTest, FatalLineGoesToDebuggerAndFileWithoutTimestamp) {
    open_log(k_log_path.c_str());
    write_log_line("before");
    log_fatal("it broke");
    EXPECT_EQ(host_.debug_calls().back(), "quarn: FATAL: it broke\r\n");
    EXPECT_EQ(file(), "[     0.000] before\r\nquarn: FATAL: it broke\r\n");
    EXPECT_TRUE(log_file_open()) << "the fatal line does not close the file";
}

TEST_F(LogTest, LongFatalTextKeepsExactly511Bytes) {
    // One of the 512 bytes is kept for the NUL and the prefix takes 14, which leaves 497 for the
    // text; 600 characters fill that, and the line end finds no room.
    const std::string text(600, 'x');
    log_fatal(text);
    const std::string line = host_.debug_calls().back();
    ASSERT_EQ(line.size(), 511u);
    EXPECT_EQ(line, "quarn: FATAL: " + std::string(511 - 14, 'x')) << "no CR LF fits";
}

// Unlike write_log_line, log_fatal ignores the result of the write and leaves the handle open. The
// six accepted bytes are the start of the fatal prefix.
TEST_F(LogTest, FatalLineIsFlushedEvenWhenItsWriteFails) {
    open_log(k_log_path.c_str());
    Fault fault;
    fault.bytes = 6;
    host_.inject(HostFault::ShortWrite, fault);
    log_fatal("cut");
    EXPECT_EQ(file(), "quarn:");
    EXPECT_TRUE(log_file_open()) << "not closed here: the process is ending";
}

namespace {
int g_nested_fatals = 0;
// A WriteFile that raises a fatal error while the log lock is held by its own thread.
QUARN_WINAPI std::int32_t write_that_fails_fatally(void*, const void*, std::uint32_t count,
                                                   std::uint32_t* out_written, void*) {
    ++g_nested_fatals;
    log_fatal("raised under the log lock");
    *out_written = count;
    // Success with the full count lets the outer write_log_line carry on normally through the
    // flush, the unlock and its debugger copy.
    return 1;
}
} // namespace

TEST_F(LogTest, FatalUnderTheLogLockSkipsTheFileInsteadOfWaiting) {
    open_log(k_log_path.c_str());
    host_.set_cell_function(&HostLink::write_file,
                            reinterpret_cast<void*>(&write_that_fails_fatally));
    g_nested_fatals = 0;
    write_log_line("a line"); // would wait forever for its own lock without the holder check
    EXPECT_EQ(g_nested_fatals, 1);
    const std::vector<std::string> calls = host_.debug_calls();
    ASSERT_GE(calls.size(), 2u);
    // The nested fatal line comes first because the outer line's debugger copy is sent after the
    // unlock.
    EXPECT_EQ(calls[calls.size() - 2], "quarn: FATAL: raised under the log lock\r\n");
    EXPECT_EQ(calls.back(), "quarn: [     0.000] a line\r\n");
}

TEST_F(LogTest, FatalAbortWritesItsLineThenCallsTheAbortCell) {
    // The death test's block runs in a child process and the matchers see its stderr, so the probe
    // must be set up beforehand for the debugger and file output to appear there.
    probe_fatal_output(host_);
    EXPECT_DEATH(
        {
            open_log(k_log_path.c_str());
            write_log_line("last words");
            fatal_abort("the end");
        },
        testing::AllOf(testing::HasSubstr("debugger: quarn: FATAL: the end\\r\\n\n"),
                       testing::HasSubstr("log file: [     0.000] last words\\r\\n"
                                          "quarn: FATAL: the end\\r\\n\nabort cell called")));
}

TEST(FixedBuf, KeepsOneByteForTheNulAndCutsAnywhere) {
    char data[8];
    FixedBuf out(data, sizeof data);
    // Capacity 8 gives 7 usable bytes: 4 + 2 leave 1, which takes the lead byte F0 of the last
    // character. The later write finds no room and changes nothing.
    out.write("abcd");
    out.write_char(U'\u00e9');     // 2 bytes
    out.write_char(U'\U0001F600'); // 4 bytes: only 1 fits
    out.terminate();
    EXPECT_EQ(out.length(), 7u);
    EXPECT_EQ(std::string(data), "abcd\xC3\xA9\xF0");
    out.write("more");
    EXPECT_EQ(out.length(), 7u);
}

TEST(FixedBuf, EncodesCharactersAsUtf8) {
    struct Row {
        char32_t c;
        const char* bytes;
    };
    // The rows sit on the limits of the encoded lengths: U+07FF is the last two-byte character,
    // U+0800 the first of three bytes and U+FFFF the last. Refused values come out as U+FFFD,
    // which is EF BF BD.
    const Row rows[] = {{U'A', "A"},
                        {0x7FF, "\xDF\xBF"},
                        {0x800, "\xE0\xA0\x80"},
                        {0xFFFF, "\xEF\xBF\xBF"},
                        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
                        {0xD800, "\xEF\xBF\xBD"},    // a surrogate is no character
                        {0x110000, "\xEF\xBF\xBD"}}; // nor is anything past U+10FFFF
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<std::uint32_t>(row.c));
        char data[8];
        FixedBuf out(data, sizeof data);
        out.write_char(row.c);
        EXPECT_EQ(out.view(), row.bytes);
    }
}

TEST(PanicText, NamesThePlaceAndTheMessage) {
    char data[k_fatal_line_capacity];
    FixedBuf out(data, sizeof data);
    panic_text(out, "quarn/services.cpp", 42, 9, "already borrowed");
    EXPECT_EQ(out.view(), "panicked at quarn/services.cpp:42:9:\nalready borrowed");
}
