/*
 * Checks the parts of the command code that need no game image: slot encodings, result readers,
 * region bounds, the table scan and the thunk. The scan tests assemble handlers and a function
 * table in a plain buffer and pass its address as the image base, so offsets work as they do in a
 * real image. The thunk test enters two assembly bodies through a probe that reports on stack and
 * registers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "quarn/game/commands.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn;

extern "C" {
void test_game_body_rsi_rdi();
void test_game_body_rbx_r12();
// The answer carries the body's result in its low half, with 0x10000 added for a misaligned stack,
// and is non-zero in its high half when a callee-saved register changed.
QUARN_WINAPI std::uint64_t test_thunk_probe(void* body);
}

TEST(CommandArgs, SlotEncodings) {
    CommandArgs args;
    args.push_i32(-1);
    args.push_bool(true);
    args.push_float(2.0f);
    args.push_float(-1000.0f);
    args.push_position({1.0f, -2.0f, 0.5f});
    args.push_handle(ScriptHandle{{0x1122334455667788, 0x99}});
    int buffer = 0;
    args.push_out(&buffer);
    ASSERT_EQ(args.count, 9u);
    EXPECT_EQ(args.slots[0], 0xFFFFFFFFu);
    EXPECT_EQ(args.slots[1], 1u);
    EXPECT_EQ(args.slots[2], 0x40000000u);
    // The sign bit of a negative float stays in bit 31; the high half remains 0.
    EXPECT_EQ(args.slots[3], 0xC47A0000u);
    EXPECT_EQ(args.slots[4], 0xC00000003F800000u); // y in the high half
    EXPECT_EQ(args.slots[5], 0x3F000000u);         // z, high half 0
    EXPECT_EQ(args.slots[6], 0x1122334455667788u);
    EXPECT_EQ(args.slots[7], 0x99u);
    EXPECT_EQ(args.slots[8], reinterpret_cast<std::uint64_t>(&buffer));
    EXPECT_EQ(args.slots[9], 0u);
}

namespace {

// The debugger copy of the log on stderr, where a death test looks for the fatal line.
QUARN_WINAPI void debug_to_stderr(const char* text) {
    std::fputs(text, stderr);
}

} // namespace

TEST(CommandArgs, ThirtyTwoSlotsFitAndTheThirtyThirdIsFatal) {
    quarn::sim::SimHost host;
    host.set_cell_function(&quarn::rt::HostLink::output_debug_string,
                           reinterpret_cast<void*>(&debug_to_stderr));
    CommandArgs args;
    for (int i = 0; i < 32; ++i) {
        args.push_u64(static_cast<std::uint64_t>(i));
    }
    EXPECT_EQ(args.count, 32u);
    EXPECT_EQ(args.slots[31], 31u);
    EXPECT_DEATH(args.push_u64(32), "FATAL: too many command arguments");
    CommandArgs two;
    two.push_u64(0);
    const std::uint64_t many[32] = {};
    // The limit is on the total, not on one push: the 32 values would fit an empty frame, but 1 +
    // 32 = 33 do not fit here.
    EXPECT_DEATH(two.push(many), "FATAL: too many command arguments");
}

TEST(CommandResult, ReadsScalarAndVectorSlots) {
    CommandResult r;
    r.slots[0] = 0x4000000040400000u; // x 3.0, y 2.0
    r.slots[1] = 0xBF800000u;         // z -1.0
    EXPECT_EQ(r.as_vec3(), (Vec3{3.0f, 2.0f, -1.0f}));
    EXPECT_EQ(r.as_float(), 3.0f);
    r.slots[0] = 0xFFFFFFFF;
    EXPECT_EQ(r.as_i32(), -1);
    EXPECT_TRUE(r.as_bool());
}

TEST(CodeRegion, BytesAtStaysInsideCodeOrTable) {
    const CodeRegion r{0x140000000, 0x9000, 4, 0x1000, 0x5000};
    struct Row {
        std::uint64_t offset, length;
        bool inside;
    };
    // The code ends at 0x5000 and the table at 0x9000 + 4 * 12 = 0x9030, so 0x4FFC + 4 and 0x902C
    // + 4 just fit. The last row starts at 0xFFFFFFFFFFFFFFFD, where adding 8 wraps to 5; without
    // the wrap test that small end would pass as below the code end.
    const Row rows[] = {
        {0x1000, 4, true},  {0x4FFC, 4, true},  {0x4FFD, 4, false},
        {0x0FFF, 4, false}, {0x9000, 48, true}, {0x9000, 49, false},
        {0x902C, 4, true},  {0x5000, 0, true},  {~std::uint64_t{0} - 2, 8, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        const auto at = r.bytes_at(row.offset, row.length);
        EXPECT_EQ(at.has_value(), row.inside);
        if (at) {
            EXPECT_EQ(*at, 0x140000000 + row.offset);
        }
    }
    EXPECT_FALSE((CodeRegion{0, 0x9000, 4, 0x1000, 0x5000}).bytes_at(0x1000, 4));
}

// A code region in a buffer of ours: handlers written at chosen offsets, a function table of
// 12-byte entries behind the code.
class HandlerImage {
public:
    static constexpr std::uint32_t k_code_end = 0x4000;
    static constexpr std::uint32_t k_table = 0x4000;

    // Filled with 0xCC so that bytes nobody wrote do not look like a compare. The end and unwind
    // fields of the table entries keep this filler, since region() writes only the begins.
    HandlerImage() : bytes_(0x6000, 0xCC) {}

    // cmp dword [rcx+16], 0 at `compare_at`, a js of the given form at `jump_gap` behind it
    // (0 = right behind, 3 = three bytes further), and at the target a mov r64, imm64 of `hash`.
    void handler(std::uint32_t begin, std::uint64_t hash, std::uint32_t compare_at = 0,
                 bool near_jump = false, std::uint32_t jump_gap = 0, std::uint32_t target = 0) {
        const std::uint32_t c = begin + compare_at;
        put(c, {0x83, 0x79, 0x10, 0x00});
        if (jump_gap != 0) {
            put(c + 4, {0x90, 0x90, 0x90});
        }
        const std::uint32_t p = c + 4 + jump_gap;
        // A target of 0 asks for the default. The near form uses 0x200, which a short jump could
        // not reach.
        if (target == 0) {
            target = begin + (near_jump ? 0x200 : 0x60); // a short jump reaches 127 bytes
        }
        if (near_jump) {
            const std::int32_t d =
                static_cast<std::int32_t>(target) - static_cast<std::int32_t>(p + 6);
            put(p, {0x0F, 0x88});
            std::memcpy(&bytes_[p + 2], &d, 4);
        } else {
            const std::int32_t d =
                static_cast<std::int32_t>(target) - static_cast<std::int32_t>(p + 2);
            put(p, {0x78, static_cast<std::uint8_t>(static_cast<std::int8_t>(d))});
        }
        // The leading one-byte 0x90 puts the move behind the jump target, so the scan has to
        // search for it, and the hash starts at target + 3.
        put(target, {0x90, 0x48, 0xB8});
        std::memcpy(&bytes_[target + 3], &hash, 8);
        entries_.push_back(begin);
    }
    void entry(std::uint32_t begin) { entries_.push_back(begin); }

    CodeRegion region() {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            std::memcpy(&bytes_[k_table + 12 * i], &entries_[i], 4);
        }
        // The base is the address of this object's buffer, so the image must outlive the region.
        // Handlers added later need a new call to get into the table.
        return {reinterpret_cast<std::uint64_t>(bytes_.data()), k_table,
                static_cast<std::uint32_t>(entries_.size()), 0x1000, k_code_end};
    }

private:
    void put(std::uint32_t at, std::initializer_list<std::uint8_t> b) {
        std::memcpy(&bytes_[at], b.begin(), b.size());
    }
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> entries_;
};

TEST(CommandTableScan, FindsHandlersByShape) {
    HandlerImage image;
    image.handler(0x1000, 0x30, 0);            // short jump right behind the compare
    image.handler(0x1400, 0x10, 64, true);     // compare at byte 64, near jump
    image.handler(0x1800, 0x20, 65);           // compare at byte 65: not a handler
    image.handler(0x1C00, 0x40, 10, false, 3); // jump three bytes further
    image.entry(0);                            // begin 0 is skipped
    image.entry(HandlerImage::k_code_end);     // not below code end
    const CommandTable table = scan_command_table(image.region(), false);
    // In order of hash, not of offset, as the binary search of find_command needs.
    const CommandTable expected = {{0x10, 0x1400}, {0x30, 0x1000}, {0x40, 0x1C00}};
    EXPECT_EQ(table, expected);
    EXPECT_EQ(find_command(table, 0x30), 0x1000u);
    EXPECT_FALSE(find_command(table, 0x20));
}

TEST(CommandTableScan, DropsHashesFoundAtTwoHandlers) {
    HandlerImage image;
    image.handler(0x1000, 0x77);
    image.handler(0x1400, 0x77);
    image.handler(0x1800, 0x55);
    image.entry(0x1800); // the same handler listed twice keeps its one entry
    const CommandTable expected = {{0x55, 0x1800}};
    EXPECT_EQ(scan_command_table(image.region(), false), expected);
}

TEST(CommandTableScan, JumpTargetOutsideTheRegionIsSkipped) {
    HandlerImage image;
    image.handler(0x1000, 0x12, 0, true, 0, 0x5800); // past the table's end
    image.handler(0x1400, 0x13);
    // The table ends at 0x4000 + 2 * 12 = 0x4018. Offset 0x5800 is past that but still in the
    // 0x6000-byte buffer, so a scan that ignored the bounds would not crash; it would show up as
    // an extra entry for 0x12.
    const CommandTable expected = {{0x13, 0x1400}};
    EXPECT_EQ(scan_command_table(image.region(), false), expected);
}

TEST(EnterGameBody, ReturnsThroughTheGameEpilogueKeepingCallerRegisters) {
    struct Row {
        const char* name;
        void (*body)();
        std::uint32_t result;
    };
    // The two epilogues pop different register pairs, so the thunk passes only if it restores the
    // caller's registers without relying on which pair the body pops.
    const Row rows[] = {
        {"pushes rsi, rdi", test_game_body_rsi_rdi, 12},
        {"pushes rbx, r12", test_game_body_rbx_r12, 17},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint64_t answer = test_thunk_probe(reinterpret_cast<void*>(row.body));
        EXPECT_EQ(answer & 0xFFFFFFFF, row.result) << "0x10000 set: misaligned stack in the body";
        EXPECT_EQ(answer >> 32, 0u) << "callee-saved registers changed";
    }
}
