// Test support for the install records and textures: the drawables fixture with a texture
// context of the test's own (each dictionary holds one fresh game texture; releases are
// recorded), and two installs written by hand onto the fixture with their records, one shaped
// like the multi-part install and one like the single-part install.
//
// Every write of a hand install is listed as a `Write` (its address and length), so that a test
// can tamper with any of them and tell which bytes an undo must leave alone.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/drawables_test_support.hpp"
#include "quarn/install/install_record.hpp"
#include "quarn/install/install_textures.hpp"

namespace quarn::testing {

struct Range {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    bool holds(std::uint64_t a) const { return a >= address && a < address + size; }
};

class InstallTest : public DrawablesTest {
protected:
    InstallTest() {
        rt::set_debug_enabled(true);
        context.owner = this;
        context.create = &InstallTest::create_cell;
        context.release = &InstallTest::release_cell;
        // Bytes at the drawables' +0x80 and a palette copy worth hiding and mapping.
        for (std::size_t d = 0; d < 3; ++d) {
            fixture.refill(r().drawables[d] + k_drawable_hidden_at, k_hidden_bytes,
                           static_cast<std::uint8_t>(0x30 + d));
        }
        palette_copy = fixture.scratch(8);
        put<std::uint64_t>(palette_copy, 0x0004000300020001);
    }
    ~InstallTest() override { rt::set_debug_enabled(false); }

    // ---- The texture context ----
    std::int32_t dictionary_of(std::uint64_t texture) {
        const std::uint64_t list[1] = {texture};
        return fixture.add_dictionary(list);
    }
    static std::optional<std::int32_t> create_cell(void* owner, std::string_view name,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::span<const std::uint8_t> pixels) {
        auto* self = static_cast<InstallTest*>(owner);
        self->created.push_back({std::string(name), width, height,
                                 std::vector<std::uint8_t>(pixels.begin(), pixels.end())});
        return self->dictionary_of(self->fixture.new_texture());
    }
    static bool release_cell(void* owner, std::int32_t id) {
        static_cast<InstallTest*>(owner)->released.push_back(id);
        return true;
    }
    std::uint64_t texture_of(std::int32_t id) const {
        return get<std::uint64_t>(get<std::uint64_t>(fixture.dictionary(id) + 0x30));
    }
    // An owned, present binding with a fresh texture.
    InstallBinding make_binding() {
        const std::uint64_t texture = fixture.new_texture();
        return {true, true, dictionary_of(texture), 0};
    }

    // ---- Writes of the hand installs ----
    template <class T>
    void write(std::uint64_t address, const T& value) {
        writes.push_back({address, sizeof value});
        put<T>(address, value);
    }
    void write_bytes(std::uint64_t address, const std::vector<std::uint8_t>& bytes) {
        writes.push_back({address, bytes.size()});
        fixture.poke(address, bytes.data(), bytes.size());
    }
    std::vector<std::uint8_t> bytes_at(std::uint64_t address, std::size_t size) const {
        std::vector<std::uint8_t> out(size);
        fixture.peek(address, out.data(), size);
        return out;
    }
    static std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
        std::vector<std::uint8_t> out(size);
        for (std::size_t i = 0; i < size; ++i) {
            out[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
        }
        return out;
    }
    static WrittenHead head_of(const std::vector<std::uint8_t>& bytes) {
        WrittenHead head{};
        std::copy_n(bytes.begin(), std::min(bytes.size(), head.size()), head.begin());
        return head;
    }

    // Rewrites geometry `g` as the multi-part install does, recording it.
    PatchRecord patch_geometry(std::size_t g, std::size_t model, std::uint8_t seed) {
        const quarn::sim::SimGeometry& geo = geometry(g);
        PatchRecord p;
        p.vertex_data = geo.vertex_data;
        p.meshlet_data = geo.meshlet_words;
        p.layout = geo.layout;
        p.descriptor = geo.meshlet_descriptor;
        p.model = r().models[model];
        p.saved_vertex_bytes = bytes_at(p.vertex_data, geo.vertex_data_bytes);
        p.saved_meshlet_bytes = bytes_at(p.meshlet_data, geo.meshlet_word_count * 4ull);
        p.saved_offsets = get<SlotOffsets>(p.layout);
        p.old_capacity_word = get<std::uint32_t>(p.layout + 0x138);
        p.old_descriptor_word = get<std::uint64_t>(p.descriptor + 8);
        p.old_model_word = get<std::uint16_t>(p.model + 0x10);
        const std::vector<std::uint8_t> vertices = pattern(p.saved_vertex_bytes.size(), seed);
        write_bytes(p.vertex_data, vertices);
        write_bytes(p.meshlet_data, pattern(p.saved_meshlet_bytes.size(), seed + 1));
        SlotOffsets offsets = p.saved_offsets;
        offsets[0] += 16;
        write(p.layout, offsets);
        write<std::uint32_t>(p.layout + 0x138, p.old_capacity_word + (1u << 10));
        p.new_descriptor_word = p.old_descriptor_word ^ 0x0003000000000005ull;
        write(p.descriptor + 8, p.new_descriptor_word);
        write<std::uint16_t>(p.model + 0x10, 1);
        p.written_head = head_of(vertices);
        return p;
    }

    // What the textures of a hand install start as: diffuse and specular made here, the normal
    // map absent.
    void give_textures(MeshInstallRecord& record) {
        record.textures[0] = make_binding();
        record.textures[2] = make_binding();
        record.texture_context = context;
    }

    // The multi-part shape: patches of geometries 0 and 2, drawable D2 hidden, D0 (the draw
    // object's own) hidden, geometry 1's meshlet descriptor emptied, a palette map, model 0's
    // palette written in place, component 1's detail levels pointed at D0, components 1 and 2
    // of the first render data hidden, both shader groups to bind.
    MeshInstallRecord multi_part_install() {
        MeshInstallRecord record;
        give_textures(record);
        before = fixture.snapshot();
        record.state = k_install_state_own_hidden;
        record.ped = ped.entity;
        record.patches.push_back(patch_geometry(0, 0, 0x11));
        record.patches.push_back(patch_geometry(2, 1, 0x22));

        const std::array<std::uint8_t, k_hidden_bytes> zero{};
        for (const std::uint64_t d : {r().drawables[2], r().drawables[0]}) {
            HiddenDrawable h{d, get<std::array<std::uint8_t, k_hidden_bytes>>(d + 0x80)};
            write(d + 0x80, zero);
            if (d == r().drawables[0]) {
                record.own_drawable = d;
                record.own_drawable_saved = h.saved;
            } else {
                record.hidden_drawables.push_back(h);
            }
        }
        const quarn::sim::SimGeometry& g1 = geometry(1);
        record.emptied_descriptors.push_back({g1.meshlet_descriptor, g1.descriptor_word});
        write<std::uint64_t>(g1.meshlet_descriptor + 8, g1.descriptor_word & ~0x7FFFull);

        PaletteMapSave map{palette_copy, {1, 2, 3, 4}, {0, 0, 1, 1}};
        write(palette_copy, std::array<std::uint16_t, 4>{0, 0, 1, 1});
        record.palette_maps.push_back(map);

        record.model = r().models[0];
        record.palette_address = r().palettes[0];
        record.own_palette = r().palette_tags[0];
        record.written_palette = {r().palette_tags[0][3], r().palette_tags[0][2],
                                  r().palette_tags[0][1], r().palette_tags[0][0]};
        for (std::size_t i = 0; i < 4; ++i) {
            write<std::uint32_t>(record.palette_address + 4 * i, record.written_palette[i]);
        }

        const std::uint64_t entry = r().component_tables[0] + 96;
        DetailLevelSave level{entry,
                              get<std::uint64_t>(entry + 24),
                              get<std::uint64_t>(entry + 32),
                              get<std::uint64_t>(entry + 0),
                              get<std::uint64_t>(entry + 8),
                              r().drawables[0]};
        write(entry + 24, r().drawables[0]);
        write(entry + 32, r().shader_groups[0]);
        write(entry + 0, r().drawables[0]);
        write(entry + 8, r().shader_groups[0]);
        record.detail_levels.push_back(level);

        HiddenComponents hidden;
        hidden.render_data = r().render_data[0];
        hidden.old_mask = get<std::uint64_t>(hidden.render_data + 0x38C);
        hidden.old_word = get<std::uint32_t>(hidden.render_data + 0x170);
        hidden.written_mask = 0b110;
        hidden.written_word = 0;
        write(hidden.render_data + 0x38C, hidden.written_mask);
        write(hidden.render_data + 0x170, hidden.written_word);
        for (const std::uint64_t c : {1, 2}) {
            const std::uint64_t component = r().component_tables[0] + 96 * c;
            hidden.components.push_back({component, get<std::uint8_t>(component + 0x4B), 0});
            write<std::uint8_t>(component + 0x4B, 0);
        }
        record.hidden_parts = {1, 0, {hidden}, r().draw_object};
        record.shader_groups = {r().shader_groups[0], r().shader_groups[1]};
        return record;
    }

    // The single-part shape: geometry 2 (model 1, drawable D1) rewritten in place, its vertex
    // buffer, stream layout and meshlet descriptor rewritten, its model drawing one geometry
    // from the record's own tag list.
    MeshInstallRecord single_part_install() {
        MeshInstallRecord record;
        give_textures(record);
        before = fixture.snapshot();
        const quarn::sim::SimGeometry& g = geometry(2);
        record.state = k_install_state_installed;
        record.ped = ped.entity;
        record.host_drawable = r().drawables[1];
        record.model = r().models[1];
        record.shader_groups = {r().shader_groups[1]};

        InPlaceSaves saves;
        saves.vertex_data = g.vertex_data;
        saves.meshlet_data = g.meshlet_words;
        saves.vertex_bytes = bytes_at(g.vertex_data, g.vertex_data_bytes);
        saves.meshlet_bytes = bytes_at(g.meshlet_words, g.meshlet_word_count * 4ull);
        const std::vector<std::uint8_t> vertices = pattern(saves.vertex_bytes.size(), 0x41);
        const std::vector<std::uint8_t> meshlets = pattern(saves.meshlet_bytes.size(), 0x42);
        write_bytes(g.vertex_data, vertices);
        write_bytes(g.meshlet_words, meshlets);
        saves.written_vertex_head = head_of(vertices);
        saves.written_meshlet_head = head_of(meshlets);
        record.in_place = std::move(saves);
        record.written_vertex_data = g.vertex_data;
        record.written_vertex_head = head_of(vertices);

        record.vertex_buffer = g.vertex_buffer;
        record.old_vertex_count = get<std::uint32_t>(g.vertex_buffer + 8);
        record.written_vertex_count = 500;
        write<std::uint32_t>(g.vertex_buffer + 8, 500);
        constexpr std::uint64_t k_words[4] = {0x18, 0x20, 0x28, 0x38};
        for (std::size_t i = 0; i < 4; ++i) {
            record.old_buffer_words[i] = get<std::uint64_t>(g.vertex_buffer + k_words[i]);
            record.written_buffer_words[i] =
                i == 0 ? g.vertex_data : 0x0BADF00D00000000ull + 0x100 * i;
            write(g.vertex_buffer + k_words[i], record.written_buffer_words[i]);
        }
        record.layout = g.layout;
        record.saved_offsets = get<SlotOffsets>(g.layout);
        record.written_offsets = record.saved_offsets;
        record.written_offsets[16] += 64;
        write(g.layout, record.written_offsets);
        record.old_capacity_word = get<std::uint32_t>(g.layout + 0x138);
        record.written_capacity_word = 500u << 10 | 0x155;
        write(g.layout + 0x138, record.written_capacity_word);
        record.descriptor = g.meshlet_descriptor;
        record.old_descriptor_words = get<std::array<std::uint64_t, 2>>(g.meshlet_descriptor);
        record.written_descriptor_words = {record.old_descriptor_words[0] + 0x40,
                                           record.old_descriptor_words[1] ^ 0x9};
        write(g.meshlet_descriptor, record.written_descriptor_words);

        record.old_model_word = get<std::uint16_t>(record.model + 0x10);
        record.written_model_word = 1;
        write<std::uint16_t>(record.model + 0x10, 1);
        record.palette_address = get<std::uint64_t>(record.model + 0x28);
        record.old_palette_count = get<std::uint16_t>(record.model + 0x14);
        const std::uint32_t tags[2] = {quarn::sim::k_sim_bone_tags[0],
                                       quarn::sim::k_sim_bone_tags[7]};
        record.own_tags = PinnedTags(tags);
        record.own_tags.pin(true);
        write(record.model + 0x28, record.own_tags.address());
        write<std::uint16_t>(record.model + 0x14, 2);
        return record;
    }

    // The bytes that differ between the snapshot before the install and now, outside `kept`
    // (ranges that may differ), as text for a failure message; empty when none.
    std::string differences_outside(const std::vector<Range>& kept) const {
        std::string out;
        for (const auto& run : quarn::sim::SimDrawables::diff(before, fixture.snapshot())) {
            for (std::size_t i = 0; i < run.before.size(); ++i) {
                const std::uint64_t a = run.address + i;
                if (std::none_of(kept.begin(), kept.end(),
                                 [&](const Range& k) { return k.holds(a); })) {
                    out += quarn::sim::SimDrawables::describe({run});
                    break;
                }
            }
        }
        return out;
    }

    struct Created {
        std::string name;
        std::uint32_t width = 0, height = 0;
        std::vector<std::uint8_t> pixels;
    };
    InstallTextureContext context;
    std::vector<Created> created;
    std::vector<std::int32_t> released;
    std::vector<Range> writes;
    quarn::sim::SimDrawables::Snapshot before;
    std::uint64_t palette_copy = 0;
};

} // namespace quarn::testing
