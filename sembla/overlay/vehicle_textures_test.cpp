/*
 * Checks the vehicle texture code from the name and the `.tex` parse through the pixel settings to
 * the binding. The name, parse and pixel tests call the functions directly, while the binding
 * tests work on the fixture's simulated game. Those install the mesh, give it a texture, run a
 * tick and then read the shader slots back, so a result shows only after the tick. The state that
 * carries a bind between ticks is the list of textured drawables with their overrides.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sembla/overlay/tex_file.hpp"
#include "sembla/overlay/vehicle_body_test_support.hpp"
#include "sembla/overlay/vehicle_textures.hpp"
#include "sim/game/sim_textures.hpp"

namespace sembla {
namespace {

// Reads bound textures back out of the simulated shaders, so that tests can name a parameter by
// its hash instead of by its position in the shader.
class VehicleTextures : public testing::VehicleBodyTest {
protected:
    std::uint64_t slot(std::size_t shader, std::uint16_t index) const {
        return fixture.slot_texture(r().shaders[shader].shader, index);
    }
    // The slot of `hash` in fixture shader `shader`.
    std::uint16_t slot_of(std::size_t shader, std::uint32_t hash) const {
        // The index in the hash list is also the slot index. An absent hash records a failure but
        // does not stop the test, which goes on with slot 0.
        const std::vector<std::uint32_t>& hashes = r().shaders[shader].hashes;
        for (std::uint16_t i = 0; i < hashes.size(); ++i) {
            if (hashes[i] == hash) {
                return i;
            }
        }
        ADD_FAILURE() << "no such parameter";
        return 0;
    }
};

// Builds a side file: width and height as little-endian 32-bit words, then filler pixels. Only the
// low byte of each size is written, so both must stay below 256. The pixel byte count is separate
// from the size so that a test can make the two disagree.
std::vector<std::uint8_t> tex_bytes(std::uint32_t w, std::uint32_t h, std::size_t pixel_bytes) {
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(w), 0, 0, 0,
                                     static_cast<std::uint8_t>(h), 0, 0, 0};
    out.resize(8 + pixel_bytes, 0x5A);
    return out;
}

TEST_F(VehicleTextures, NamesCarryTheLow32BitsOfTheMilliseconds) {
    EXPECT_EQ(vehicle_texture_name(5'000'000'000ull / 1000), "quarn_veh_4c4b40");
    // 5,000,000,000 ms is 0x12A05F200, which needs 33 bits. The leading 1 is dropped and 2a05f200
    // remains.
    EXPECT_EQ(vehicle_texture_name(5'000'000'000'000ull / 1000), "quarn_veh_2a05f200");
}

TEST_F(VehicleTextures, OnlyAnExactlySizedFileIsTaken) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool taken;
    };
    // The last row guards the size arithmetic: 2^31 x 2^31 x 4 is 2^64, which wraps to 0 in 64
    // bits and would then match a file that has no pixel bytes at all.
    const Row rows[] = {
        {"8 + 2 x 3 x 4 bytes", tex_bytes(2, 3, 24), true},
        {"one byte more", tex_bytes(2, 3, 25), false},
        {"seven bytes", std::vector<std::uint8_t>(7, 2), false},
        {"2^31 x 2^31 in a header alone", {0, 0, 0, 0x80, 0, 0, 0, 0x80}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<BakedTexture> t = parse_tex_file(row.bytes);
        ASSERT_EQ(t.has_value(), row.taken);
        if (t) {
            EXPECT_EQ(t->width, 2u);
            EXPECT_EQ(t->height, 3u);
            EXPECT_EQ(t->rgba.size(), 24u);
        }
    }
}

TEST_F(VehicleTextures, PixelSettingsSwapFlipAndSetAlpha) {
    // One pixel wide, three rows: the middle row stays where it is.
    BakedTexture t{1, 3, {1, 2, 3, 4, 10, 20, 30, 40, 5, 6, 7, 8}};
    // Whole four-byte rows change places, and the bytes inside each pixel keep their order.
    adjust_vehicle_pixels(t, false, true, std::nullopt);
    EXPECT_EQ(t.rgba, (std::vector<std::uint8_t>{5, 6, 7, 8, 10, 20, 30, 40, 1, 2, 3, 4}));
    BakedTexture one{1, 1, {1, 2, 3, 4}};
    // The swap turns 1, 2, 3, 4 into 3, 2, 1, 4, and the alpha setting then replaces the 4 with 7.
    adjust_vehicle_pixels(one, true, false, std::uint8_t{7});
    EXPECT_EQ(one.rgba, (std::vector<std::uint8_t>{3, 2, 1, 7}));
    BakedTexture same{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    // With one row there is nothing to exchange, and the two pixels must not be mirrored from left
    // to right.
    adjust_vehicle_pixels(same, false, true, std::nullopt);
    EXPECT_EQ(same.rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8})) << "one row";
}

TEST_F(VehicleTextures, NamedShaderTakesEveryTextureParameterButTheKeptOnes) {
    struct Row {
        const char* name;
        std::optional<std::uint16_t> shader;
        bool specular_bound;
    };
    // Only an existing named shader gets the specular map as well. A number with no shader behind
    // it must act like no setting, with the diffuse alone bound.
    for (const Row row : {Row{"shader 1", 1, true}, Row{"a missing shader", 9, false},
                          Row{"none", std::nullopt, false}}) {
        SCOPED_TRACE(row.name);
        vs().veh_shader = row.shader;
        install();
        const std::uint64_t texture = give_texture();
        tick();
        ASSERT_EQ(vs().vehicle_textured.size(), 1u);
        EXPECT_EQ(slot(1, slot_of(1, 0xC8E8C282)), texture) << "the diffuse";
        EXPECT_EQ(slot(1, slot_of(1, 0xC1C01CC4)) == texture, row.specular_bound);
        EXPECT_NE(slot(1, slot_of(1, 0xD7C38241)), texture) << "the kept normal map";
        // When no usable shader is named, the remembered overrides may hold the diffuse hash only,
        // so the put-back touches nothing else.
        for (const quarn::TextureOverride& o : vs().vehicle_textured[0].overrides) {
            EXPECT_TRUE(row.specular_bound || o.hash == 0xC8E8C282) << std::hex << o.hash;
        }
        // Each row expects exactly one textured drawable, so this row's changes are undone before
        // the next install.
        restore_vehicle_changes(vs());
    }
    EXPECT_TRUE(logged("sembla: shader 1 samplers bound: [c8e8c282, c1c01cc4]"));
    // The log gathers the lines of all three rows, so a total of one proves that the other two
    // rows wrote none.
    std::size_t lines = 0;
    for (const std::string& line : log_texts()) {
        lines += line.starts_with("sembla: shader ") ? 1 : 0;
    }
    EXPECT_EQ(lines, 1u) << "no line for a missing shader";
}

TEST_F(VehicleTextures, KeptListDefaultsToTheNormalMap) {
    // No setting and an empty list differ: the first falls back to the normal map's hash, the
    // second keeps nothing, so the normal map slot is bound too.
    set_veh_tex_keep(vs(), std::nullopt);
    EXPECT_EQ(vs().veh_tex_keep, std::vector<std::uint32_t>{0xD7C38241});
    set_veh_tex_keep(vs(), std::vector<std::uint32_t>{});
    EXPECT_TRUE(vs().veh_tex_keep.empty());
    vs().veh_shader = 1;
    install();
    const std::uint64_t texture = give_texture();
    tick();
    EXPECT_EQ(slot(1, slot_of(1, 0xD7C38241)), texture) << "nothing kept";
}

TEST_F(VehicleTextures, GroupWithoutDiffuseShaderIsBoundWithoutAShaderChange) {
    // The group's one shader has no diffuse slot.
    put<std::uint16_t>(r().shader_groups[0] + 0x18, 1);
    // Read before the install, to show afterwards that the geometry still uses the same shader.
    const std::uint16_t index = get<std::uint16_t>(v().shader_indices);
    install();
    give_texture();
    tick();
    EXPECT_TRUE(vs().vehicle_shader_saves.empty());
    EXPECT_EQ(get<std::uint16_t>(v().shader_indices), index);
    // The drawable is listed even though no slot was written, so it counts as bound.
    ASSERT_EQ(vs().vehicle_textured.size(), 1u);
    EXPECT_EQ(vs().vehicle_textured[0].drawable, drawable());
    EXPECT_TRUE(logged("sembla: vehicle texture bound on " + hex(drawable()) + " (0 slots)"));
}

TEST_F(VehicleTextures, DictionaryNotYetUsableBindsOnALaterTick) {
    install();
    const std::uint64_t texture = give_texture();
    // Kind 0 makes the dictionary unusable for binding and kind 9 makes it usable. The two ticks
    // in between must leave the list empty without giving up on the texture.
    fixture.set_dictionary_kind(vs().vehicle_texture->slot, 0);
    tick();
    tick();
    EXPECT_TRUE(vs().vehicle_textured.empty());
    fixture.set_dictionary_kind(vs().vehicle_texture->slot, 9);
    tick();
    ASSERT_EQ(vs().vehicle_textured.size(), 1u);
    EXPECT_EQ(slot(1, slot_of(1, 0xC8E8C282)), texture);
    // Bound once: later ticks add nothing.
    const std::size_t calls = fixture.texture_calls().size();
    tick();
    EXPECT_EQ(vs().vehicle_textured.size(), 1u);
    EXPECT_EQ(fixture.texture_calls().size(), calls);
}

TEST_F(VehicleTextures, InstallWithoutABakedFileKeepsTheTexture) {
    const std::uint64_t texture = give_texture();
    // The texture is given before the install here, and this copy shows that an install without a
    // side file does not replace it. The tick then binds it into the new mesh.
    const quarn::TextureDict kept = *vs().vehicle_texture;
    install();
    ASSERT_TRUE(vs().vehicle_texture.has_value());
    EXPECT_EQ(*vs().vehicle_texture, kept);
    tick();
    EXPECT_EQ(slot(1, slot_of(1, 0xC8E8C282)), texture);
}

TEST_F(VehicleTextures, LoadAdjustsThePixelsAndQueuesTheTexture) {
    quarn::sim::SimTextureStore store(game);
    // A 2 x 1 header and two pixels. The braces keep the zero bytes, at the first of which a plain
    // string literal would end.
    const std::string tex = {2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    host.folder().write("mods/veh.tex", tex);
    vs().veh_tex_swap_rb = true;
    vs().veh_tex_alpha = 0xFF;
    now_ms = 5'000'000;
    load_vehicle_texture(vs(), ctx(), "C:\\game\\mods\\veh.tex");
    ASSERT_TRUE(vs().vehicle_texture.has_value());
    EXPECT_TRUE(logged("sembla: vehicle texture quarn_veh_4c4b40 2x1 queued"));
    const std::vector<quarn::sim::SimTextureStore::Registration> made = store.registrations();
    ASSERT_EQ(made.size(), 1u);
    // The registered file ends with the adjusted pixels.
    const quarn::sim::SimTextureStore::Registration& reg = made[0];
    // Stops the test before the subtraction below could point in front of the buffer.
    ASSERT_GE(reg.length, 8u);
    std::vector<std::uint8_t> last(8);
    std::memcpy(last.data(), reinterpret_cast<const void*>(reg.buffer + reg.length - 8), 8);
    // Red and blue are exchanged and alpha is set in both pixels: 1, 2, 3, 4 becomes 3, 2, 1, 255
    // and 5, 6, 7, 8 becomes 7, 6, 5, 255.
    EXPECT_EQ(last, (std::vector<std::uint8_t>{3, 2, 1, 0xFF, 7, 6, 5, 0xFF}));
    // A missing file keeps the texture there is.
    const quarn::TextureDict kept = *vs().vehicle_texture;
    load_vehicle_texture(vs(), ctx(), "C:\\game\\mods\\none.tex");
    EXPECT_EQ(vs().vehicle_texture, kept);
}

} // namespace
} // namespace sembla
