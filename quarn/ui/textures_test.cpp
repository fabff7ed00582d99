// Runtime textures on the simulated texture store: the DDS file, the checks in their order, the
// registration and its undoing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quarn/core/services.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/ui/textures.hpp"
#include "sim/game/sim_textures.hpp"

namespace {

using namespace quarn;
using sim::SimTextureStore;

// Bytes run 1, 8, 15, 22 and so on. The pattern repeats only after 256 bytes, so pixels that are
// shifted or out of order do not compare equal.
std::vector<std::uint8_t> rgba(std::size_t pixels) {
    std::vector<std::uint8_t> bytes(pixels * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

// Each test gets a new simulated store and empty services, so counts and generations start from
// zero.
class TexturesTest : public quarn::testing::GameTest {
protected:
    // The borrow ends with the statement, so a test can go on to calls that borrow the same
    // bindings for writing.
    std::size_t bindings() { return services.textures().borrow()->list.size(); }
    std::uint64_t generation() { return services.textures().borrow()->generation; }

    SimTextureStore store{game};
    ServicesCell services;
};

// Two pixels in one row keep the file small enough to spell out, and a width that differs from the
// height shows up the two being swapped.
TEST(BuildDds, TwoByOneByteForByte) {
    const std::uint8_t pixels[] = {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x80, 0xFF, 0x40};
    const std::vector<std::uint8_t> dds = build_dds(2, 1, pixels);
    // clang-format off
    const std::uint32_t header[] = {
        124, 0x100F, 1 /* height */, 2 /* width */, 8 /* pitch */, 0 /* depth */, 1 /* mips */,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                 // reserved
        32, 0x41, 0, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, // pixel format
        0x1000, 0, 0, 0, 0,                                              // caps, reserved
    };
    // clang-format on
    std::vector<std::uint8_t> expected = {'D', 'D', 'S', ' '};
    // Spells the words out low byte first without help from the code under test, so a wrong byte
    // order there cannot hide.
    for (const std::uint32_t word : header) {
        for (int i = 0; i < 4; ++i) {
            expected.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
    }
    expected.insert(expected.end(), std::begin(pixels), std::end(pixels));
    // 128 bytes of header and 2 * 1 * 4 bytes of pixels.
    ASSERT_EQ(dds.size(), 136u);
    EXPECT_EQ(dds, expected);
}

// Several rows break more than one rule at once; the error that comes back shows which check ran
// first.
TEST_F(TexturesTest, ChecksComeInTheirOrderAndARefusalRegistersNothing) {
    store.load("loaded_dict");
    // One character over the limit of 63.
    const std::string long_name(64, 'a');
    struct Row {
        const char* name;
        std::string texture;
        std::uint32_t width;
        std::uint32_t height;
        std::size_t pixel_bytes;
        FrameworkError error;
    };
    // The order shows in three rows. "loaded dict" has a space and a size of 0 x 0, and the name
    // is reported. "loaded_dict" is in the store and has a bad size, and the loaded name is
    // reported. 4097 x 1 with 3 bytes has a bad size and bad pixels, and the size is reported. The
    // last two rows sit one byte to either side of the 64 that 4 x 4 needs.
    const Row rows[] = {
        {"a bad name before a loaded one", "loaded dict", 0, 0, 0,
         FrameworkError::invalid_argument("the name is 1 to 63 printable characters")},
        {"64 characters", long_name, 1, 1, 4,
         FrameworkError::invalid_argument("the name is 1 to 63 printable characters")},
        {"empty", "", 1, 1, 4,
         FrameworkError::invalid_argument("the name is 1 to 63 printable characters")},
        {"a byte past the printable ones", "dict\x7F", 1, 1, 4,
         FrameworkError::invalid_argument("the name is 1 to 63 printable characters")},
        {"loaded before a bad size", "loaded_dict", 0, 9000, 0,
         FrameworkError::refused("a texture dictionary by that name is loaded")},
        {"a bad size before bad pixels", "fresh", 4097, 1, 3,
         FrameworkError::invalid_argument("width and height are 1 to 4096")},
        {"zero height", "fresh", 4, 0, 0,
         FrameworkError::invalid_argument("width and height are 1 to 4096")},
        {"4 x 4 with 63 bytes", "fresh", 4, 4, 63,
         FrameworkError::invalid_argument("pixels must be width * height * 4 bytes (RGBA)")},
        {"4 x 4 with 65 bytes", "fresh", 4, 4, 65,
         FrameworkError::invalid_argument("pixels must be width * height * 4 bytes (RGBA)")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::uint8_t> pixels(row.pixel_bytes, 0x7F);
        const Result<TextureDict> made =
            create_texture_dict(services, row.texture, row.width, row.height, pixels);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), row.error);
    }
    // The dictionary put in by load() above does not count as a registration, so the list stays
    // empty. A generation of 0 shows that no refusal touched the bindings.
    EXPECT_TRUE(store.registrations().empty());
    EXPECT_EQ(bindings(), 0u);
    EXPECT_EQ(generation(), 0u);
}

TEST_F(TexturesTest, ANameOf63IsTakenAndTheRequestCarriesTheFile) {
    // 13 characters and 50 more make 63, the longest name allowed. '~' is 126, the highest
    // character allowed, so both limits are met at once.
    const std::string name = "quarn_dbg_red" + std::string(50, '~');
    ASSERT_EQ(name.size(), 63u);
    const std::vector<std::uint8_t> pixels = rgba(16);
    const Result<TextureDict> made = create_texture_dict(services, name, 4, 4, pixels);
    ASSERT_TRUE(made.has_value()) << error_display(made.error());
    EXPECT_EQ(made->key, SimTextureStore::key_of(name));
    ASSERT_EQ(store.registrations().size(), 1u);
    const SimTextureStore::Registration seen = store.registrations()[0];
    EXPECT_EQ(seen.store, store.registrar());
    EXPECT_EQ(seen.key, made->key);
    EXPECT_EQ(seen.name, name);
    EXPECT_EQ(seen.slot, made->slot);
    EXPECT_EQ(seen.flag_a, 1u);
    EXPECT_EQ(seen.flag_b, 1u);
    EXPECT_EQ(store.live_strings(), 0) << "the game string is released";
    // Held to the end of the test, because `buffer` below refers into the list it guards.
    auto held = services.textures().borrow();
    ASSERT_EQ(held->list.size(), 1u);
    EXPECT_EQ(held->list[0].slot, made->slot);
    EXPECT_EQ(held->generation, 1u);
    const std::vector<std::uint8_t>& buffer = held->list[0].buffer;
    // Equal addresses prove that the file was moved into the binding; a copy would hold the same
    // bytes somewhere else.
    EXPECT_EQ(seen.buffer, reinterpret_cast<std::uint64_t>(buffer.data()))
        << "the game reads the bytes the binding owns";
    // The header, then 4 * 4 pixels of 4 bytes.
    EXPECT_EQ(seen.length, 128u + 64u);
    // The pixels follow the header unchanged, with no channels swapped and no row padding.
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), buffer.begin() + 128));
}

// The first call puts the name into the game's table, where the second call finds it. The refusal
// comes before the game is asked, so there is still one registration and one binding.
TEST_F(TexturesTest, TheSameNameTwiceIsRefusedTheSecondTime) {
    ASSERT_TRUE(create_texture_dict(services, "quarn_dbg_red", 1, 1, rgba(1)).has_value());
    const Result<TextureDict> again = create_texture_dict(services, "quarn_dbg_red", 1, 1, rgba(1));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(),
              FrameworkError::refused("a texture dictionary by that name is loaded"));
    EXPECT_EQ(store.registrations().size(), 1u);
    EXPECT_EQ(bindings(), 1u);
}

// Three ways to get no slot: the game answers with a failure, the store pointer is zero, or the
// pointer is misaligned. All three must give the same error and leave no binding and no game
// string.
TEST_F(TexturesTest, WhatTheGameDoesNotTakeIsNotKept) {
    struct Row {
        const char* name;
        std::function<void()> setup;
    };
    const Row rows[] = {
        {"the game refuses", [&] { store.fail_next(1); }},
        {"no store", [&] { store.set_registrar(0); }},
        {"a store pointer that is not 8-aligned",
         [&] { store.set_registrar(store.registrar() + 4); }},
    };
    const std::uint64_t registrar = store.registrar();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.setup();
        const Result<TextureDict> made = create_texture_dict(services, "quarn_dbg", 2, 2, rgba(4));
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), FrameworkError::refused("the game did not take the texture"));
        EXPECT_EQ(bindings(), 0u);
        EXPECT_EQ(store.live_strings(), 0);
        // Put back after each row, since the misaligned row adds 4 to whatever pointer is set when
        // its setup runs.
        store.set_registrar(registrar);
    }
    // The simulated store also lists the request it refused. The other two rows stop at the store
    // pointer, before the game's functions are called.
    EXPECT_EQ(store.registrations().size(), 1u) << "only the refusing store was asked";
    // The same name works now, so the failed attempts did not leave it marked as loaded.
    EXPECT_TRUE(create_texture_dict(services, "quarn_dbg", 2, 2, rgba(4)).has_value());
}

// Releases the middle one of three, so that dropping a neighbour or changing the order of the rest
// would show.
TEST_F(TexturesTest, ReleaseUnregistersAndDropsOnlyThatSlotsBindings) {
    const TextureDict a = *create_texture_dict(services, "tex_a", 1, 1, rgba(1));
    const TextureDict b = *create_texture_dict(services, "tex_b", 1, 1, rgba(1));
    const TextureDict c = *create_texture_dict(services, "tex_c", 1, 1, rgba(1));
    EXPECT_TRUE(release_texture_binding(b.slot, services));
    ASSERT_EQ(store.releases().size(), 1u);
    EXPECT_EQ(store.releases()[0].slot, b.slot);
    EXPECT_FALSE(store.loaded("tex_b"));
    {
        // The inner block ends this borrow before the create call below, which needs to write to
        // the bindings.
        auto held = services.textures().borrow();
        ASSERT_EQ(held->list.size(), 2u);
        EXPECT_EQ(held->list[0].slot, a.slot);
        EXPECT_EQ(held->list[1].slot, c.slot);
        // Three registrations and one release, each raising the count by one.
        EXPECT_EQ(held->generation, 4u);
    }
    EXPECT_TRUE(create_texture_dict(services, "tex_b", 1, 1, rgba(1)).has_value())
        << "the name is free again";
}

// With the store pointer gone the game cannot be told to let go, so freeing the bytes would leave
// its dictionary pointing at freed memory. The release has to fail and change nothing.
TEST_F(TexturesTest, WithoutTheGamesStoreABindingAndItsBytesStayForALaterRelease) {
    const TextureDict made = *create_texture_dict(services, "kept", 1, 1, rgba(1));
    const std::uint64_t registrar = store.registrar();
    store.set_registrar(0);
    EXPECT_FALSE(release_texture_binding(made.slot, services));
    EXPECT_TRUE(store.releases().empty());
    EXPECT_EQ(bindings(), 1u) << "the game's dictionary still points at the bytes";
    // Still the 1 from the registration: a failed release does not raise the count.
    EXPECT_EQ(generation(), 1u);
    store.set_registrar(registrar);
    // The same slot can be released once the store is back, because the binding was kept.
    EXPECT_TRUE(release_texture_binding(made.slot, services));
    EXPECT_EQ(store.releases().size(), 1u);
    EXPECT_EQ(bindings(), 0u);
}

// The name lookup reads tables in game memory that may be broken. Each kind of damage here must
// end the lookup with "not loaded", so that the registration goes ahead, rather than hang or
// crash.
TEST_F(TexturesTest, ADamagedNameTableIsWalkedSafely) {
    store.load("looped");
    // Every bucket leads to entry 0, whose next entry is itself: a chain without end.
    const auto entries = game.read<std::uint64_t>(0xAB42F08);
    const auto heads = game.read<std::uint64_t>(0xAB42F18);
    const std::uint32_t zero = 0;
    game.poke(entries + 12, &zero, 4);
    for (std::uint32_t b = 0; b < sim::SimTextureOptions{}.buckets; ++b) {
        game.poke(heads + 4 * b, &zero, 4);
    }
    // The walk keeps coming back to entry 0 until the limit of 4096 steps ends it.
    EXPECT_TRUE(create_texture_dict(services, "fresh_name", 1, 1, rgba(1)).has_value());
    // The head of the bucket cannot be read, so the walk ends before its first step.
    game.write<std::uint64_t>(0xAB42F18, 0x10000); // heads at an address nothing maps
    EXPECT_TRUE(create_texture_dict(services, "fresh_two", 1, 1, rgba(1)).has_value());
    // Taking the key modulo this count would divide by zero, so the lookup has to give up before
    // it picks a bucket.
    game.write<std::uint32_t>(0xAB42F20, 0); // no buckets
    EXPECT_TRUE(create_texture_dict(services, "fresh_three", 1, 1, rgba(1)).has_value());
}

} // namespace
