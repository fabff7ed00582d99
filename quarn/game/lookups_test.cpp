/*
 * Runs the lookups against a simulated game image: each test plants code bytes, globals or blocks
 * at the offsets a lookup uses, then checks its answer and, where it matters, the log and the
 * number of comparisons. The fixture puts a counting function in the host's memcmp cell, which
 * makes the caching visible. A test of the task system's flag has to write the measured code
 * first, or the build check would decide the answer. The last test gives the signature check a
 * table and cache of its own.
 */
#include <cstring>
#include <string>

#include "quarn/game/build_signature.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/game/lookups.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// One stretch of code to plant. The lengths differ: the row at 0x44DF63A has 7 bytes, the one at
// 0xE0A0A0 has 12.
struct Signature {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
};

// The measured build's code at the signature offsets, as the game image holds it.
const std::vector<Signature>& measured_code() {
    // Built on the first call and shared by reference afterwards. The first and last rows hold the
    // same sixteen bytes at different offsets; they are two signatures, and both are needed for
    // the twelve comparisons the tests expect.
    static const std::vector<Signature> code = {
        {0x4DA10F0,
         {0x89, 0xc8, 0x25, 0x00, 0x00, 0x3e, 0x00, 0x3d, 0x00, 0x00, 0x06, 0x00, 0x75, 0x3a, 0x81,
          0xe1}},
        {0x4F3EA40,
         {0x44, 0x8b, 0x41, 0x10, 0x41, 0x83, 0xf8, 0xff, 0x0f, 0x85, 0x12, 0x00, 0x00, 0x00, 0x31,
          0xc0}},
        {0x1416270,
         {0x56, 0x57, 0x48, 0x83, 0xec, 0x38, 0xc5, 0xf8, 0x29, 0x74, 0x24, 0x20, 0xc5, 0xfa, 0x10,
          0x1d}},
        {0x1416500,
         {0x41, 0x57, 0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x81, 0xec, 0x20, 0x01, 0x00, 0x00, 0xc5,
          0xf8}},
        {0x44DF63A, {0x48, 0x8b, 0x0d, 0x27, 0x70, 0x67, 0x06}},
        {0x4C030,
         {0x41, 0x57, 0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x83, 0xec, 0x20, 0x48, 0x89, 0xd7, 0x48,
          0x2b}},
        {0x481720,
         {0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x81, 0xec, 0x18, 0x01, 0x00, 0x00, 0x4c, 0x8d, 0x74,
          0x24}},
        {0x1121D40,
         {0x89, 0xd0, 0x48, 0x83, 0x7c, 0xc1, 0x20, 0x00, 0x75, 0x01, 0xc3, 0x48, 0x8b, 0x01, 0x41,
          0x89}},
        {0x79F3D0,
         {0x39, 0x91, 0x00, 0x01, 0x00, 0x00, 0x75, 0x01, 0xc3, 0x89, 0x91, 0x00, 0x01, 0x00, 0x00,
          0x48}},
        {0xE0A0A0, {0x41, 0x56, 0x56, 0x57, 0x53, 0x48, 0x81, 0xec, 0x38, 0x02, 0x00, 0x00}},
        {0x50975B0,
         {0x56, 0x57, 0x48, 0x83, 0xec, 0x28, 0x48, 0x89, 0xce, 0xe8, 0xc2, 0x00, 0x00, 0x00, 0x48,
          0x85}},
        {0x50E1520,
         {0x89, 0xc8, 0x25, 0x00, 0x00, 0x3e, 0x00, 0x3d, 0x00, 0x00, 0x06, 0x00, 0x75, 0x3a, 0x81,
          0xe1}},
    };
    return code;
}

// Global because the cell takes a plain function pointer, which cannot carry state of its own.
int g_memcmp_calls = 0;
// Passes the work on to the real memcmp, so counting does not change a result. The signature and
// calling convention must fit the cell by hand, as the cast to `void*` hides a mismatch from the
// compiler.
QUARN_WINAPI int counting_memcmp(const void* a, const void* b, std::size_t n) {
    ++g_memcmp_calls;
    return std::memcmp(a, b, n);
}

class GameHelpers : public quarn::testing::GameTest {
protected:
    // A new fixture object is made for each test, so the count starts at 0 and the counting
    // function is in place before the test body runs.
    GameHelpers() {
        g_memcmp_calls = 0;
        host.set_cell_function(&quarn::rt::HostLink::memcmp,
                               reinterpret_cast<void*>(&counting_memcmp));
    }
    // Called by the tests that want it rather than by the constructor, so that a test can also
    // start with no code written.
    void write_measured_code() {
        for (const Signature& s : measured_code()) {
            game.write_code(s.offset, s.bytes);
        }
    }
};

} // namespace

TEST_F(GameHelpers, MeasuredBuildMatches) {
    write_measured_code();
    EXPECT_TRUE(game_build_matches());
    EXPECT_EQ(g_memcmp_calls, 12);
    EXPECT_TRUE(game_build_matches());
    EXPECT_EQ(g_memcmp_calls, 12); // answered from the cache
    EXPECT_TRUE(log_texts().empty());
}

TEST_F(GameHelpers, OneDifferentSignatureSwitchesTheTaskFeaturesOffWithALogLine) {
    write_measured_code();
    // Offset 15 is the last of the sixteen bytes, changed from 0xe1 to 0xe2, so the difference is
    // seen only if the full length is compared. The count of 12 below shows that this signature
    // comes last, since comparing stops at the first difference.
    game.write_code(0x50E1520 + 15, std::vector<std::uint8_t>{0xe2}); // EQUIP_COMPONENT's last byte
    EXPECT_FALSE(game_build_matches());
    EXPECT_EQ(g_memcmp_calls, 12);
    const std::vector<std::string> expected = {
        "game: task features are off (unknown game build: EQUIP_COMPONENT differs)"};
    EXPECT_EQ(log_texts(), expected);
    // Set once: the code is not compared again, nothing more is logged, the task system stays
    // off even when the bytes change back.
    write_measured_code();
    EXPECT_FALSE(game_build_matches());
    EXPECT_TRUE(task_system_busy());
    EXPECT_EQ(g_memcmp_calls, 12);
    EXPECT_EQ(log_texts(), expected);
}

TEST_F(GameHelpers, UnmappedSignatureCodeIsADifferenceNotAFault) {
    // Nothing written: the first signature's page is not even committed.
    EXPECT_FALSE(game_build_matches());
    // No call to memcmp at all: unreadable code is found out before the bytes would be handed
    // over, and the first signature of the table is the one named in the log.
    EXPECT_EQ(g_memcmp_calls, 0);
    EXPECT_EQ(log_texts(),
              std::vector<std::string>{
                  "game: task features are off (unknown game build: PED_INTELLIGENCE differs)"});
}

TEST_F(GameHelpers, TaskSystemBusyFlag) {
    write_measured_code();
    EXPECT_FALSE(task_system_busy()); // no task-system record yet: the pointer slot holds 0
    // The block of 0x500 bytes is large enough to hold the flag at 0x480.
    auto* record = static_cast<std::uint8_t*>(game.game_alloc(0x500));
    const auto at = reinterpret_cast<std::uint64_t>(record);
    game.write<std::uint64_t>(0x7455E68, at);
    EXPECT_FALSE(task_system_busy());
    record[0x480] = 1;
    EXPECT_TRUE(task_system_busy());
    // The flag byte in the block is still 1, so the false answer shows that the misaligned record
    // is not followed.
    game.write<std::uint64_t>(0x7455E68, at + 4); // not 8-aligned: not plausible
    EXPECT_FALSE(task_system_busy());
}

namespace {

std::string g_texture_name;
std::uint32_t g_texture_kind = 0;
// Keeps the arguments for the test to look at. The name is copied into a string because the
// pointer refers to a local of `texture_slot_of`, gone once that returns.
QUARN_WINAPI std::uint64_t fake_texture_slot(std::uint32_t kind, const char* name) {
    g_texture_kind = kind;
    g_texture_name = name;
    return 0xABCDEF;
}

} // namespace

TEST_F(GameHelpers, TextureSlotOfDropsNulBytes) {
    game.place_function(0x4F66800, reinterpret_cast<void*>(&fake_texture_slot));
    // The length of 7 is given because a view made from the literal alone would end at the first
    // NUL. Dropping the two NUL bytes leaves five letters.
    EXPECT_EQ(texture_slot_of(std::string_view("qu\0arn\0", 7)), 0xABCDEFu);
    EXPECT_EQ(g_texture_name, "quarn");
    EXPECT_EQ(g_texture_kind, 2u);
}

TEST_F(GameHelpers, StoreSlotEntry) {
    // With a stride of 16 and 8-byte words, slot n is `slots[2 * n]`; the odd words are not looked
    // at.
    auto* slots = static_cast<std::uint64_t*>(game.game_alloc(0x100));
    const std::uint64_t entry = reinterpret_cast<std::uint64_t>(game.game_alloc(0x40));
    slots[0] = entry;     // slot 0, stride 16
    slots[2] = entry + 4; // slot 1: not 8-aligned
    slots[4] = 0;         // slot 2: none
    game.write<std::uint64_t>(0xAB42EC0, reinterpret_cast<std::uint64_t>(slots));
    game.write<std::uint32_t>(0xAB42EC8, 16);
    game.write<std::uint32_t>(0xAB42ECC, 3);
    EXPECT_EQ(store_slot_entry(0), entry);
    EXPECT_FALSE(store_slot_entry(1).has_value());
    EXPECT_FALSE(store_slot_entry(2).has_value());
    EXPECT_FALSE(store_slot_entry(3).has_value()); // not below the count
    // Slot 0 lies at the base whatever the stride is, and a good entry is still there. Its refusal
    // therefore comes from the stride test, not from a failed read.
    for (const std::uint32_t stride : {7u, 0u}) {
        game.write<std::uint32_t>(0xAB42EC8, stride);
        for (std::uint32_t slot = 0; slot < 3; ++slot) {
            EXPECT_FALSE(store_slot_entry(slot).has_value()) << stride << " " << slot;
        }
    }
}

TEST_F(GameHelpers, AssetEntry) {
    // The count at 0x3B9C and the entries pointer at 0x3BA0 both lie inside this block of 0x4000
    // bytes.
    auto* table = static_cast<std::uint8_t*>(game.game_alloc(0x4000));
    auto* entries = static_cast<std::uint8_t*>(game.game_alloc(264 * 3));
    const std::uint32_t kind = 9, value = 0x1234;
    // Only entry 2, the last of the three, is filled, at byte 528; a wrong entry size would miss
    // it.
    std::memcpy(entries + 264 * 2, &kind, 4);
    std::memcpy(entries + 264 * 2 + 0x90, &value, 4);
    const std::uint32_t count = 3;
    const auto entries_at = reinterpret_cast<std::uint64_t>(entries);
    std::memcpy(table + 0x3B9C, &count, 4);
    std::memcpy(table + 0x3BA0, &entries_at, 8);
    game.write<std::uint64_t>(0x78D5450, reinterpret_cast<std::uint64_t>(table));
    EXPECT_EQ(asset_entry(2), (AssetEntry{9, 0x1234}));
    EXPECT_FALSE(asset_entry(3).has_value());
    // Cleared after the lookups above, so that the 0 checked below speaks for the negative index
    // alone.
    quarn::testing::g_query_count = 0;
    EXPECT_FALSE(asset_entry(-1).has_value());
    EXPECT_EQ(quarn::testing::g_query_count, 0); // the game is not read
    game.write<std::uint64_t>(0x78D5450, 0);
    EXPECT_FALSE(asset_entry(0).has_value());
}

TEST_F(GameHelpers, GameTableIndex) {
    game.place_function(0x1CD5210, nullptr, 5);
    // Any non-zero value will do, as the lookup tests this pointer but does not follow it.
    game.write<std::uint64_t>(0xAB45EB8, 0x100000);
    struct Row {
        std::int32_t index;
        std::uint32_t count;
        bool found;
    };
    // Index 5 needs a count of at least 6; 511 and 512 sit on either side of the cap of 512; -1 is
    // refused before the count matters.
    const Row rows[] = {
        {5, 6, true}, {5, 5, false}, {511, 1000, true}, {512, 1000, false}, {-1, 1000, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        // -1 travels as 0xFFFFFFFF and comes back as -1 through the function's signed 32-bit
        // return value.
        game.set_result(0x1CD5210, static_cast<std::uint32_t>(row.index));
        game.write<std::uint32_t>(0xAB45E80, row.count);
        const TableIndex t = game_table_index(0x77);
        EXPECT_EQ(t.found, row.found);
        EXPECT_EQ(t.index, row.index);
    }
    EXPECT_EQ(game.calls_to(0x1CD5210).back().args[0], 0x77u);
    // The count is still 1000 from the last row and index 1 is below it, so the absent table alone
    // makes the answer false.
    game.write<std::uint64_t>(0xAB45EB8, 0);
    game.set_result(0x1CD5210, 1);
    EXPECT_FALSE(game_table_index(0x77).found);
}

TEST(ReplaceByte, TurnsSeparatorsAroundKeepingTheLength) {
    EXPECT_EQ(replace_byte("mods\\models\\a.glb", '\\', '/'), "mods/models/a.glb");
    EXPECT_EQ(replace_byte("", '\\', '/'), "");
    // The explicit length keeps the NUL inside the view, which shows that it is replaced like any
    // other byte.
    EXPECT_EQ(replace_byte(std::string_view("a\0b", 3), '\0', 'x'), "axb");
}

TEST_F(GameHelpers, AnyFeatureCanCheckItsOwnSignatures) {
    // A feature with its own table and a fixed line (no "{}" for the name).
    static constexpr std::uint8_t expected[] = {0x48, 0x8B, 0x05};
    static constexpr CodeSignature table[] = {{"FIRST", 0x3000000, expected},
                                              {"SECOND", 0x3000010, expected}};
    game.write_code(0x3000000, std::vector<std::uint8_t>{0x48, 0x8B, 0x05});
    // The third byte is 0x06 where 0x05 is expected, so FIRST matches and SECOND differs.
    game.write_code(0x3000010, std::vector<std::uint8_t>{0x48, 0x8B, 0x06});
    BuildCheck cache = BuildCheck::NotCompared;
    EXPECT_FALSE(check_build_signatures(
        cache, table, "sembla: lip sync for stand-ins is off (unknown game build)"));
    EXPECT_EQ(cache, BuildCheck::Differs);
    // The cache already holds Differs, so the text "again" must not reach the log.
    EXPECT_FALSE(check_build_signatures(cache, table, "again"));
    EXPECT_EQ(log_texts(), std::vector<std::string>{
                               "sembla: lip sync for stand-ins is off (unknown game build)"});
    game.write_code(0x3000010, std::vector<std::uint8_t>{0x48, 0x8B, 0x05});
    // A new cache is needed here: the old one would go on answering false although the bytes now
    // match.
    BuildCheck fresh = BuildCheck::NotCompared;
    EXPECT_TRUE(check_build_signatures(fresh, table, "unused"));
    EXPECT_EQ(fresh, BuildCheck::Matches);
    EXPECT_EQ(log_texts().size(), 1u);
}
