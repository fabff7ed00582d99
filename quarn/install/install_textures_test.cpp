/*
 * Runs the install-texture functions against the simulated game of the install fixture and checks
 * three things: the shader slots, the log of texture calls, and the list of released bindings. A
 * typical case takes a record with textures and two shader groups, notes what the slots hold,
 * binds, and then undoes the bind. The own-texture table is shared by these steps: what a bind
 * puts there decides whether a later bind records a slot and whether a restore touches it. Slots
 * must therefore be read before the first bind, which overwrites them.
 */
#include "quarn/install/install_textures.hpp"

#include "quarn/install/install_test_support.hpp"

using quarn::InstallBinding;
using quarn::MeshInstallRecord;
using quarn::TextureOverride;
using quarn::TextureSetEntry;
using quarn::TextureState;
using Call = quarn::sim::SimDrawables::TextureCall;

namespace {

class InstallTextures : public quarn::testing::InstallTest {
protected:
    // A record that binds into both shader groups of the fixture, diffuse and specular present.
    MeshInstallRecord record_with_groups() {
        // The record is put together by hand, without running an install. Its groups bring three
        // replaceable slots: diffuse and specular on shader 1, and diffuse on shader 2. That is
        // where the three overrides expected in the cases below come from.
        MeshInstallRecord record;
        record.state = quarn::k_install_state_installed;
        record.ped = ped.entity;
        give_textures(record);
        record.shader_groups = {r().shader_groups[0], r().shader_groups[1]};
        return record;
    }
    // The log grows over the whole test, so a case that wants the calls of one step takes the
    // count before it and compares afterwards.
    std::size_t calls(Call::Kind kind) const {
        const auto& all = fixture.texture_calls();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const Call& c) { return c.kind == kind; }));
    }
    // Reads the slot as it is now, so the same expression gives the game's texture before a bind
    // and the mod's after it.
    std::uint64_t slot(std::size_t shader, std::uint16_t index) const {
        return fixture.slot_texture(r().shaders[shader].shader, index);
    }
};

} // namespace

TEST_F(InstallTextures, DictionaryTextureFollowsTheAssetEntryAndTheStore) {
    const std::uint64_t texture = fixture.new_texture();
    // Entry 0 is null and entry 1 is off by 2, which breaks the 4-byte alignment, so the lookup
    // has to pass over both and answer entry 2.
    const std::uint64_t list[3] = {0, texture + 2, texture}; // the first plausible one counts
    const std::int32_t id = fixture.add_dictionary(list);
    EXPECT_EQ(quarn::dictionary_texture(id), texture);
    EXPECT_TRUE(quarn::binding_registered(id));
    const std::uint64_t d = fixture.dictionary(id);
    struct Row {
        const char* name;
        std::uint64_t at;
        std::uint64_t value;
        int width;
    };
    // Each row damages one field of a good dictionary: the hash array pointer at 0x20, its count
    // at 0x28, the texture array pointer at 0x30 or its count at 0x38. Adding 4 keeps a pointer
    // 4-aligned but breaks the required 8-byte alignment. With a texture count of 1 the walk sees
    // only the null entry and never reaches the good one.
    const Row rows[] = {
        {"hash array misaligned", d + 0x20, get<std::uint64_t>(d + 0x20) + 4, 8},
        {"texture array misaligned", d + 0x30, get<std::uint64_t>(d + 0x30) + 4, 8},
        {"texture array unmapped", d + 0x30, 0x7FFF00000000, 8},
        {"no hashes", d + 0x28, 0, 2},
        {"no textures", d + 0x38, 0, 2},
        {"only the null texture counted", d + 0x38, 1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Eight bytes are saved and put back even where the row writes two, so the bytes beside a
        // count return unchanged and the next row starts from a good dictionary.
        const auto old = get<std::uint64_t>(row.at);
        fixture.poke(row.at, &row.value, static_cast<std::size_t>(row.width));
        EXPECT_FALSE(quarn::dictionary_texture(id).has_value());
        put(row.at, old);
    }
    // Only the asset kind changes here, from 9 to 8; the dictionary behind it is still good. The
    // lookup must therefore refuse on the kind alone.
    fixture.set_dictionary_kind(id, 8);
    EXPECT_FALSE(quarn::dictionary_texture(id).has_value());
    EXPECT_FALSE(quarn::binding_registered(id));
    EXPECT_FALSE(quarn::dictionary_texture(id + 1).has_value()); // beyond the asset table
    EXPECT_FALSE(quarn::dictionary_texture(-1).has_value());
}

TEST_F(InstallTextures, SolidTextureIsFourByFourOfOneColour) {
    const auto id = quarn::install_solid_texture(context, "quarn_solid", 0x80FF2010);
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].name, "quarn_solid");
    EXPECT_EQ(created[0].width, 4u);
    EXPECT_EQ(created[0].height, 4u);
    // 4 x 4 pixels of 4 bytes make 64. The colour 0x80FF2010 is laid out from its lowest byte up
    // as 10 20 FF 80, which is R, G, B, A.
    ASSERT_EQ(created[0].pixels.size(), 64u);
    for (std::size_t p = 0; p < 16; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(created[0].pixels[4 * p], 0x10); // R in the lowest byte
        EXPECT_EQ(created[0].pixels[4 * p + 1], 0x20);
        EXPECT_EQ(created[0].pixels[4 * p + 2], 0xFF);
        EXPECT_EQ(created[0].pixels[4 * p + 3], 0x80);
    }
    // An empty context has a null `create`, so the answer must be none, without a call through the
    // pointer.
    EXPECT_FALSE(quarn::install_solid_texture({}, "quarn_solid", 0).has_value());
}

TEST_F(InstallTextures, BindRecordsTheGamesTexturesOnceAndRestoresThem) {
    MeshInstallRecord record = record_with_groups();
    // This binding is registered, so it does not hold the bind back, but it yields no texture. The
    // normal slots must then keep the game's textures while diffuse and specular are bound.
    record.textures[1] = {true, true, dictionary_of(0), 0}; // a normal map without a texture
    const std::uint64_t diffuse = texture_of(record.textures[0].id);
    const std::uint64_t specular = texture_of(record.textures[2].id);
    // These are read before the bind, since they are the values the overrides must remember and
    // the restore must bring back.
    const std::uint64_t game[3] = {slot(1, 0), slot(1, 1), slot(2, 0)};
    const std::uint64_t normals[2] = {slot(1, 2), slot(2, 1)};
    quarn::bind_install_textures(record);
    EXPECT_EQ(record.textures_bound, 1);
    // Shader 1 (diffuse 0, specular 1, normal 2) and shader 2 (diffuse 0, normal 1).
    EXPECT_EQ(record.overrides, (std::vector<TextureOverride>{
                                    {r().shaders[1].shader, game[0], 0, 0xC8E8C282, 0, 0},
                                    {r().shaders[1].shader, game[1], 0, 0xC1C01CC4, 1, 0},
                                    {r().shaders[2].shader, game[2], 0, 0xC8E8C282, 0, 0}}));
    EXPECT_EQ(slot(1, 0), diffuse);
    EXPECT_EQ(slot(1, 1), specular);
    EXPECT_EQ(slot(2, 0), diffuse);
    EXPECT_EQ(slot(1, 2), normals[0]); // untouched
    EXPECT_EQ(slot(2, 1), normals[1]);
    EXPECT_TRUE(quarn::is_own_texture(diffuse));
    EXPECT_TRUE(quarn::is_own_texture(specular));
    EXPECT_EQ(record.textures[0].texture, diffuse);
    // Two groups with three set calls each make 6. The extra diffuse call adds no override here,
    // as the list above has only the diffuse and specular hashes.
    const std::size_t sets = calls(Call::Kind::SetGroup);
    EXPECT_EQ(sets, 6u); // two textures and the extra diffuse, per group

    // The flag set by the first bind stops this one before it reaches the game, so neither the
    // call count nor the override list grows.
    quarn::bind_install_textures(record); // bound already: nothing more
    EXPECT_EQ(calls(Call::Kind::SetGroup), sets);
    EXPECT_EQ(record.overrides.size(), 3u);

    EXPECT_EQ(quarn::restore_texture_overrides(record.overrides), 3u);
    EXPECT_EQ(slot(1, 0), game[0]);
    EXPECT_EQ(slot(1, 1), game[1]);
    EXPECT_EQ(slot(2, 0), game[2]);
    // A slot that holds a game texture again is left alone.
    EXPECT_EQ(quarn::restore_texture_overrides(record.overrides), 0u);
}

TEST_F(InstallTextures, SecondInstallOverTheFirstRestoresTheGamesTextures) {
    for (const bool first_undone_first : {true, false}) {
        SCOPED_TRACE(first_undone_first ? "first undone first" : "second undone first");
        const std::uint64_t game[3] = {slot(1, 0), slot(1, 1), slot(2, 0)};
        MeshInstallRecord a = record_with_groups();
        MeshInstallRecord b = record_with_groups();
        quarn::bind_install_textures(a);
        quarn::bind_install_textures(b);
        // The second install records nothing, because the first one's textures are listed as the
        // mod's own. Had it recorded them, undoing it last would put a released texture back into
        // the shaders.
        EXPECT_TRUE(b.overrides.empty()); // the slots held the first install's textures
        EXPECT_EQ(slot(1, 0), texture_of(b.textures[0].id));
        // Undoing the first install puts the game's textures back even though the slots hold the
        // second one's, since the restore asks only whether a slot holds one of the mod's. The
        // second install's textures are then drawn nowhere and all four bindings are released. In
        // the other order the second install has no overrides to put back, so its two textures are
        // still drawn when it is undone and stay unreleased.
        if (first_undone_first) {
            quarn::restore_mesh_install(a);
            quarn::restore_mesh_install(b);
        } else {
            quarn::restore_mesh_install(b);
            quarn::restore_mesh_install(a);
        }
        EXPECT_EQ(slot(1, 0), game[0]);
        EXPECT_EQ(slot(1, 1), game[1]);
        EXPECT_EQ(slot(2, 0), game[2]);
        // Undone while its textures still sat in the shaders, the second install kept them.
        const std::size_t kept = first_undone_first ? 0 : 2;
        EXPECT_EQ(released.size(), 4 - kept);
        // The next round counts its own releases from zero.
        released.clear();
    }
}

TEST_F(InstallTextures, UnregisteredBindingWaitsForALaterTick) {
    MeshInstallRecord record = record_with_groups();
    // Only the specular binding is unregistered, yet the diffuse one must wait as well: the bind
    // is all or nothing, and the clear flag lets the later call do the whole of it.
    fixture.set_dictionary_kind(record.textures[2].id, 0);
    quarn::bind_install_textures(record);
    EXPECT_EQ(record.textures_bound, 0);
    EXPECT_EQ(calls(Call::Kind::SetGroup), 0u);
    fixture.set_dictionary_kind(record.textures[2].id, 9);
    quarn::bind_install_textures(record);
    EXPECT_EQ(record.textures_bound, 1);
    EXPECT_EQ(record.overrides.size(), 3u);
}

TEST_F(InstallTextures, NothingIsBoundOnceTheInstallIsGone) {
    for (const bool multi : {true, false}) {
        SCOPED_TRACE(multi ? "multi-part" : "single-part");
        const std::size_t sets = calls(Call::Kind::SetGroup);
        MeshInstallRecord record = multi ? multi_part_install() : single_part_install();
        // Changes the mesh bytes after the install, so that the record no longer matches what is
        // in memory. The bind then sets its flag without binding anything, which also ends the
        // retries.
        fixture.rewrite_vertex_bytes(multi ? 0 : 2);
        quarn::bind_install_textures(record);
        EXPECT_EQ(record.textures_bound, 1);
        EXPECT_TRUE(record.overrides.empty());
        EXPECT_EQ(calls(Call::Kind::SetGroup), sets);
        quarn::restore_mesh_install(record);
    }
    // A group that no longer reads is skipped; the others are bound.
    MeshInstallRecord record = record_with_groups();
    // The unreadable group goes in front, so a bind that stopped at the first bad group would
    // record nothing instead of the three overrides.
    record.shader_groups.insert(record.shader_groups.begin(),
                                fixture.bad_pointer(quarn::sim::BadPointer::NoAccess, 0));
    quarn::bind_install_textures(record);
    EXPECT_EQ(record.overrides.size(), 3u);
}

TEST_F(InstallTextures, GroupsOfUpTo512ShadersAreBoundWhole) {
    const std::uint64_t texture = fixture.new_texture();
    // 512 is the largest group accepted. With 513 nothing is bound at all, not even the first 512,
    // because the game would set shaders whose old textures nobody remembered.
    for (const std::uint32_t count : {512u, 513u}) {
        SCOPED_TRACE(count);
        const std::uint64_t group = fixture.large_group(count);
        std::vector<TextureOverride> overrides;
        const TextureSetEntry set[3] = {
            {TextureState::Present, texture}, {TextureState::Absent, 0}, {TextureState::End, 0}};
        const std::size_t recorded = quarn::bind_shader_group_textures(group, set, overrides);
        EXPECT_EQ(recorded, count == 512 ? 512u : 0u);
        EXPECT_EQ(overrides.size(), recorded);
    }
    // A group whose shader array does not read is not handed to the game, which walks it.
    const std::uint64_t unreadable = fixture.scratch(0x20);
    // The shader array pointer lies at 0x10 of a group and its 16-bit count at 0x18. The count of
    // 2 is within the limits, so only the unreadable array can be the reason for the refusal.
    put(unreadable + 0x10, fixture.bad_pointer(quarn::sim::BadPointer::NoAccess, 0));
    put<std::uint16_t>(unreadable + 0x18, 2);
    std::vector<TextureOverride> overrides;
    const std::uint32_t diffuse[1] = {0xC8E8C282};
    EXPECT_EQ(quarn::bind_shader_param_texture(unreadable, diffuse, texture, overrides), 0u);
    // Only one set call: the larger group and the unreadable one got none.
    EXPECT_EQ(calls(Call::Kind::SetGroup), 1u);
}

TEST_F(InstallTextures, SetEntriesStopAtTheEndAndSkipImplausibleTextures) {
    const std::uint64_t texture = fixture.new_texture();
    struct Row {
        const char* name;
        std::array<TextureSetEntry, 3> set;
        std::size_t recorded;
    };
    // The End row carries a texture and has a present entry after it, and neither may be bound. In
    // the last row the absent entries are passed over without ending the list, and the position in
    // the set, third, makes the texture the specular one.
    const Row rows[] = {
        {"end first", {{{TextureState::End, texture}, {TextureState::Present, texture}, {}}}, 0},
        {"misaligned diffuse", {{{TextureState::Present, texture + 2}, {}, {}}}, 0},
        {"specular only", {{{}, {}, {TextureState::Present, texture}}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<TextureOverride> overrides;
        EXPECT_EQ(quarn::bind_shader_group_textures(r().shader_groups[0], row.set, overrides),
                  row.recorded);
    }
}

TEST_F(InstallTextures, ParamBindLeavesTheModsOwnTexturesUnrecorded) {
    const std::uint64_t mine = fixture.new_texture();
    const std::uint64_t other = fixture.new_texture();
    const std::uint32_t diffuse[1] = {0xC8E8C282};
    std::vector<TextureOverride> overrides;
    // This bind replaces the game's texture, hence one override, and lists `mine` as the mod's
    // own, which the next bind depends on.
    EXPECT_EQ(quarn::bind_shader_param_texture(r().shader_groups[1], diffuse, mine, overrides), 1u);
    // Over the mod's own texture: nothing recorded, the slot still rebound.
    std::vector<TextureOverride> second;
    EXPECT_EQ(quarn::bind_shader_param_texture(r().shader_groups[1], diffuse, other, second), 0u);
    EXPECT_EQ(slot(2, 0), other);
    EXPECT_EQ(quarn::bind_shader_param_texture(r().shader_groups[1], diffuse, other + 2, second),
              0u);
}

TEST_F(InstallTextures, FullOwnTableBindsNothing) {
    // Fills the table to its last slot with distinct addresses 16 apart, so there is no room for a
    // new texture.
    for (std::uint64_t i = 0; i < quarn::k_own_texture_slots; ++i) {
        ASSERT_TRUE(quarn::remember_own_texture(0x7F0000000000 + 16 * i));
    }
    std::vector<TextureOverride> overrides;
    const std::uint32_t diffuse[1] = {0xC8E8C282};
    const std::uint64_t game = slot(2, 0);
    EXPECT_EQ(quarn::bind_shader_param_texture(r().shader_groups[1], diffuse, fixture.new_texture(),
                                               overrides),
              0u);
    EXPECT_EQ(slot(2, 0), game);
    EXPECT_EQ(calls(Call::Kind::SetGroup), 0u);
    // A texture that is listed already needs no entry.
    EXPECT_EQ(
        quarn::bind_shader_param_texture(r().shader_groups[1], diffuse, 0x7F0000000000, overrides),
        1u);
}

TEST_F(InstallTextures, RestorePutsBackWithTheRecordsArguments) {
    const std::uint64_t mine = fixture.new_texture();
    ASSERT_TRUE(quarn::remember_own_texture(mine));
    const std::uint64_t shader = r().shaders[2].shader;
    // Follows the shader to its parameter block and on to slot 0, and writes the texture there
    // directly. No bind runs, so the call log holds only what the restore does.
    put(get<std::uint64_t>(get<std::uint64_t>(shader + 0x10) + 0x10), mine);
    const std::uint64_t block = fixture.scratch(32);
    // Only the first entry may be acted on. The second names a shader that does not read, and the
    // third a slot whose texture is not the mod's, so its previous texture and its block must not
    // reach the game.
    const TextureOverride entries[] = {
        {shader, 0x1230, block, 0xC8E8C282, 0, 7},
        {fixture.bad_pointer(quarn::sim::BadPointer::Guard, 0), 0x1230, 0, 0xC8E8C282, 0, 0},
        {shader, 0x4560, 0x2002, 0xC8E8C282, 1, 0}, // slot 1 holds a game texture
    };
    EXPECT_EQ(quarn::restore_texture_overrides(entries), 1u);
    const auto& calls = fixture.texture_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, Call::Kind::PutBack);
    EXPECT_EQ(calls[0].target, shader);
    EXPECT_EQ(calls[0].slot, 0);
    EXPECT_EQ(calls[0].value, 7);
    EXPECT_EQ(calls[0].texture, 0x1230u);
    EXPECT_EQ(calls[0].extra, block);
    // The extra block is released after the put-back that hands it over, and only once.
    EXPECT_EQ(calls[1].kind, Call::Kind::ReleaseBlock);
    EXPECT_EQ(calls[1].target, block);
    EXPECT_EQ(calls[1].extra, 32u);
}

TEST_F(InstallTextures, BindingsAreReleasedOnlyWhenNoShaderDrawsThem) {
    // Overrides left in place (the mesh is gone): the textures are still drawn, so kept.
    MeshInstallRecord record = multi_part_install();
    quarn::bind_install_textures(record);
    const std::uint64_t diffuse = record.textures[0].texture;
    // The changed descriptor word makes the undo treat the mesh as gone, so it leaves the
    // overrides alone. The shaders then still draw the record's textures, and releasing them would
    // leave the slots pointing at freed ones.
    fixture.rewrite_descriptor_word(0, 0x31);
    quarn::restore_mesh_install(record);
    EXPECT_TRUE(released.empty());
    EXPECT_TRUE(quarn::is_own_texture(diffuse)); // still in a shader: still the mod's own

    // Never bound: released, and its texture leaves the table.
    MeshInstallRecord unbound = record_with_groups();
    const std::uint64_t texture = texture_of(unbound.textures[0].id);
    // The bind that would list this texture never ran, so it is listed by hand to show that
    // releasing its binding takes it out of the table.
    quarn::remember_own_texture(texture);
    quarn::restore_mesh_install(unbound);
    EXPECT_EQ(released.size(), 2u);
    EXPECT_FALSE(quarn::is_own_texture(texture));
}
