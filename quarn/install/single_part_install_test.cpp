/*
 * Runs the single-part install on simulated game memory and compares that memory byte by byte
 * before, during and after. Most tests follow one cycle: set the global install settings, take a
 * snapshot, install, check that only permitted ranges changed, restore, and check that nothing is
 * left over. Rows that corrupt the simulated memory first take a second, earlier snapshot and put
 * it back afterwards. The settings outlive a test, so tests that change them reset them at the
 * end. The last tests check the pure helpers, the buffer constructor call and the hiding of parts
 * on their own.
 */
#include "quarn/install/single_part_install.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "quarn/game/packed_position.hpp"
#include "quarn/install/game_buffer.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/install/ped_mesh_test_support.hpp"
#include "quarn/install/single_part_stages.hpp"

namespace {

using quarn::testing::Range;

// Adds the install call and the comparisons on top of the simulated ped. The helpers share the
// snapshot `before`, so the range and left-over checks mean something only after install() has
// run.
class SinglePartInstall : public quarn::testing::PedMeshTest {
protected:
    // Each call takes a new baseline just before installing. Edits a test made earlier are
    // therefore part of the baseline, and left_over() compares against the edited memory, not the
    // pristine one.
    quarn::MeshInstallRecord install(const quarn::GlbMesh& m,
                                     const quarn::InstallImage& image = {}) {
        before = fixture.snapshot();
        quarn::MeshInstallRecord record;
        quarn::install_single_part(record, context, ped.entity, m, "quarn_mesh", image);
        return record;
    }
    // Pages made after the snapshot: the new game buffers.
    Range new_pages() const {
        // The snapshot ends where the simulated memory in use ended, so anything from there to the
        // end of the reserve was allocated during the install.
        const std::uint64_t end = before.base + before.bytes.size();
        return {end, quarn::sim::k_sim_drawables_base + quarn::sim::k_sim_drawables_reserve - end};
    }
    // What the install may change in the fixture: geometry `g`'s buffers, layout, descriptor and
    // vertex buffer words, every model's words, the render data's masks and words, the part
    // entries, the drawables' hidden bytes, the palette copies and the shaders' bound textures.
    std::vector<Range> install_ranges(std::size_t g) const {
        const auto& geo = geometry(g);
        // The ranges are as narrow as the fields allow, so a stray write next to one shows up. The
        // layout's 0x13C bytes end just after its capacity word at +0x138, and the descriptor's 16
        // bytes hold the meshlet buffer pointer and the word at +8.
        std::vector<Range> out = {new_pages(),
                                  {geo.vertex_data, geo.vertex_data_bytes},
                                  {geo.meshlet_words, geo.meshlet_word_count * 4ull},
                                  {geo.layout, 0x13C},
                                  {geo.meshlet_descriptor, 16},
                                  {geo.vertex_buffer + 8, 0x38}};
        // All three models and drawables are listed, whichever part was chosen, since hiding also
        // touches the parts that were not. In a model, +0x14 is the palette count and +0x28 the
        // palette pointer.
        for (std::size_t k = 0; k < 3; ++k) {
            out.push_back({r().models[k] + 0x10, 2});
            out.push_back({r().models[k] + 0x14, 2});
            out.push_back({r().models[k] + 0x28, 8});
            out.push_back({r().drawables[k] + 0x80, 16});
        }
        for (const auto& shader : r().shaders) {
            // One 8-byte texture pointer for each of the shader's hashes.
            out.push_back({shader.slots, 8 * shader.hashes.size()});
        }
        for (std::size_t d = 0; d < 2; ++d) {
            out.push_back({r().render_data[d] + 0x38C, 8});
            out.push_back({r().render_data[d] + 0x170, 4});
            // Three part entries of 96 bytes each.
            out.push_back({r().component_tables[d], 3 * 96});
        }
        // The palette copies hang off an optional pointer, so the range is added only when the
        // render data has one. It is read when the ranges are built.
        if (const std::uint64_t maps = get<std::uint64_t>(r().render_data[0] + 0x90)) {
            out.push_back({get<std::uint64_t>(maps) + 2, 8});
        }
        return out;
    }
    // The fixture as before the install, apart from the new buffers.
    std::string left_over() const { return differences_outside({new_pages()}); }

    // Three joints (hips, spine, head) with their boxes: an own palette of three tags.
    quarn::GlbMesh upper_body() const {
        // The figure consists of seven equal boxes stored one after another, so the first three
        // sevenths of each list are the boxes of the first three joints. The parents form a chain:
        // hips, then spine, then head.
        quarn::GlbMesh m = mesh;
        // Must be computed before the position list is shortened below.
        const std::size_t per_box = m.positions.size() / 7;
        m.joint_names.resize(3);
        m.inverse_bind_matrices.resize(3);
        m.joint_parents = {std::nullopt, 0, 1};
        for (auto* list : {&m.positions, &m.normals}) {
            list->resize(3 * per_box);
        }
        m.joints.resize(3 * per_box);
        m.weights.resize(3 * per_box);
        // Indices are cut in the same proportion, and the kept ones refer only to the kept
        // vertices because the boxes are stored in order.
        m.indices.resize(m.indices.size() / 7 * 3);
        return m;
    }
    // Puts back what a row changed.
    void heal(const quarn::sim::SimDrawables::Snapshot& pristine) {
        // The pristine snapshot is the second argument, so each run's `after` bytes are the
        // original ones and writing them undoes the change. Runs past the pristine snapshot's end
        // lie in newer pages, which have no original bytes, and are skipped.
        for (const auto& run : quarn::sim::SimDrawables::diff(fixture.snapshot(), pristine)) {
            if (run.address < before.base + pristine.bytes.size()) {
                fixture.poke(run.address, run.after.data(), run.after.size());
            }
        }
    }
};

// Installs under each combination of switches, checks that the record and the memory agree with
// the switches, then restores and expects the original bytes. A new switch that changes what is
// written should get a row here.
TEST_F(SinglePartInstall, UndoLeavesDrawablesByteIdentical) {
    struct Row {
        // A row changes the default settings through `set`. It can also use the three-joint mesh,
        // or bind the textures so that the undo has shader slots to put back.
        const char* name;
        std::function<void(quarn::InstallSettings&)> set;
        bool upper_body = false;
        bool bind = false;
    };
    const Row rows[] = {
        {"in place", [](auto&) {}},
        {"new buffers", [](auto& s) { s.in_place = false; }},
        {"new buffers without meshlet words",
         [](auto& s) {
             // The meshlet buffer is still created here, but the geometry keeps pointing at its
             // old one. The checks below tell these two apart.
             s.in_place = false;
             s.skip_md = true;
         }},
        {"hide direct", [](auto& s) { s.hide_direct = true; }},
        {"own palette", [](auto&) {}, true},
        {"own palette off", [](auto& s) { s.own_palette = false; }, true},
        {"minimal, others shown",
         [](auto& s) {
             s.minimal = true;
             s.hide_others = false;
         }},
        {"region and forced slots",
         [](auto& s) {
             // Region 3 rewrites the first meshlet word, and force_index puts every vertex lane on
             // slot 1.
             s.region = 3;
             s.force_index = 1;
         }},
        {"textures bound", [](auto&) {}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        quarn::InstallSettings settings;
        row.set(settings);
        quarn::set_install_settings(settings);
        // The fixture's call list grows across rows, so the row's own calls are counted from here.
        const std::size_t calls = fixture.buffer_calls().size();
        quarn::MeshInstallRecord record = install(row.upper_body ? upper_body() : mesh);
        ASSERT_NE(record.state, quarn::k_install_state_failed);
        // The whole body's joints are served best by the part with the legs (comp 1, geometry
        // 2); the upper body's by comp 0 (geometry 0).
        const std::size_t g = row.upper_body ? 0 : 2;
        // Part k's first geometry is number 2k, which is why the part is g / 2.
        EXPECT_EQ(record.first_part, g / 2);
        EXPECT_EQ(record.used_parts, std::vector<std::uint32_t>{static_cast<std::uint32_t>(g / 2)});
        EXPECT_TRUE(quarn::install_still_in_place(record));
        // Binding is a separate step after the install. It replaces texture pointers in the
        // shaders, and the overrides in the record let the restore put them back.
        if (row.bind) {
            quarn::bind_install_textures(record);
            EXPECT_EQ(record.textures_bound, 1);
            EXPECT_FALSE(record.overrides.empty());
        }
        // Checked after the binding, so the shader slots are covered too.
        EXPECT_EQ(differences_outside(install_ranges(g)), "");
        const auto& geo = geometry(g);
        // State 1 marks an install that hid parts directly and 0 one that did not. State 2, a
        // failure, was ruled out above.
        EXPECT_EQ(record.state, settings.hide_direct ? 1u : 0u);
        EXPECT_EQ(record.in_place.has_value(), settings.in_place);
        // Writing in place asks the game for no buffer. Otherwise there are two calls, one for the
        // vertices and one for the meshlets, even when the meshlet one is not put to use.
        EXPECT_EQ(fixture.buffer_calls().size() - calls, settings.in_place ? 0u : 2u);
        if (!settings.in_place) {
            // The geometry keeps its own vertex buffer record and takes over only the new buffer's
            // data pointer at +0x18.
            EXPECT_EQ(get<std::uint64_t>(geo.vertex_buffer + 0x18),
                      get<std::uint64_t>(record.new_vertex_buffer + 0x18));
            // The meshlet descriptor, by contrast, switches to the new buffer itself.
            EXPECT_EQ(get<std::uint64_t>(geo.meshlet_descriptor),
                      settings.skip_md ? geo.meshlet_buffer : record.new_meshlet_buffer);
        }
        if (settings.skip_md) {
            EXPECT_EQ(get<std::uint64_t>(geo.meshlet_descriptor + 8), geo.descriptor_word);
        }
        // The upper body has three tags, which fit the part's palette. The whole body gets no
        // palette of its own under the same default switch, because its tags outnumber the chosen
        // part's palette.
        EXPECT_EQ(record.own_tags.size(), row.upper_body && settings.own_palette ? 3u : 0u);
        if (!record.own_tags.empty()) {
            // The model must point at the tag list the record owns, so the record has to live as
            // long as the install does. The count at +0x14 drops to the three tags.
            EXPECT_EQ(get<std::uint64_t>(r().models[0] + 0x28), record.own_tags.address());
            EXPECT_EQ(get<std::uint16_t>(r().models[0] + 0x14), 3);
        }
        // A minimal install leaves out both the detail level changes and the textures.
        EXPECT_EQ(record.detail_levels.empty(), settings.minimal);
        EXPECT_EQ(record.hidden_parts.records.empty(), !settings.hide_others);
        EXPECT_EQ(created.empty(), settings.minimal);
        // Emptied so that the next row's check sees only its own textures.
        created.clear();
        quarn::restore_mesh_install(record);
        // The new buffers are exempt, but everything that was in memory before must match again,
        // including pointers that led to those buffers.
        EXPECT_EQ(left_over(), "");
        quarn::set_install_settings({});
    }
}

// Decodes what was written the way the game's layout describes it and checks positions, weights
// and slots for each vertex, both in place and with new buffers.
TEST_F(SinglePartInstall, WrittenVerticesSitOnTheirBones) {
    for (const bool in_place : {true, false}) {
        SCOPED_TRACE(in_place);
        quarn::InstallSettings settings;
        settings.in_place = in_place;
        quarn::set_install_settings(settings);
        quarn::MeshInstallRecord record = install(mesh);
        ASSERT_NE(record.state, quarn::k_install_state_failed);
        const auto& geo = geometry(2);
        // Read through the vertex buffer record after the install, so it leads to whichever data
        // is in use, old or new.
        const std::uint64_t data = get<std::uint64_t>(geo.vertex_buffer + 0x18);
        // The capacity word holds the vertex count from bit 10 upwards. The install must have set
        // it to exactly the mesh's count.
        const std::uint32_t n = get<std::uint32_t>(geo.layout + 0x138) >> 10;
        // The layout begins with 52 stream offsets. The checks below use 0 for positions, 16 for
        // weights and 20 for palette slots.
        const auto offsets = get<std::array<std::uint32_t, 52>>(geo.layout);
        EXPECT_EQ(n, mesh.positions.size());
        for (std::uint32_t v = 0; v < n; ++v) {
            const auto p = quarn::decode_packed_position(data, offsets[0], v);
            ASSERT_TRUE(p);
            float nearest = 1e9f;
            for (const std::uint32_t b : quarn::testing::k_figure_joint_bones) {
                const quarn::FitPoint& q = bones[b].position;
                // The stored position has its first and third components exchanged relative to the
                // bone positions, so x is compared with q[2] and z with q[0].
                nearest = std::min(nearest, std::hypot(p->x - q[2], p->y - q[1], p->z - q[0]));
            }
            ASSERT_LT(nearest, 0.0867f) << v;
            const auto w = get<std::array<std::uint8_t, 4>>(data + offsets[16] + 4 * v);
            // The byte weights must add up to exactly 255. Rounding each weight separately could
            // miss that by one or more.
            ASSERT_EQ(w[0] + w[1] + w[2] + w[3], 255);
            const auto slots = get<std::array<std::uint8_t, 4>>(data + offsets[20] + 4 * v);
            // The first lane is the heaviest after sorting, so its slot is the one that must lie
            // inside part 1's palette.
            ASSERT_LT(slots[0], r().palette_tags[1].size());
        }
        quarn::restore_mesh_install(record);
        EXPECT_EQ(left_over(), "");
    }
    quarn::set_install_settings({});
}

// Each row makes one size or protection disagree with the memory behind it. The install may
// refuse, or it may find another way or another part, but in neither case may it write outside the
// permitted ranges or leave anything after the restore.
TEST_F(SinglePartInstall, LyingMetadataWritesNothingOutOfBounds) {
    struct Row {
        const char* name;
        std::function<void()> edit;
    };
    // Geometry 2 belongs to part 1, the part this mesh chooses on undamaged memory, so the edits
    // hit the host it would otherwise use.
    const auto& g2 = geometry(2);
    // Clears the low 12 bits to get the start of the 4096-byte page: 0x1234 becomes 0x1000.
    // Protection applies to whole pages, so neighbours on the page are affected too.
    const auto page = [](std::uint64_t a) { return a & ~0xFFFull; };
    Row rows[] = {
        {"capacity word beyond the buffer",
         [&] { put<std::uint32_t>(g2.layout + 0x138, (g2.vertex_count + 4096) << 10); }},
        {"meshlet word count beyond the words",
         [&] { put<std::uint32_t>(g2.meshlet_buffer + 8, g2.meshlet_word_count + 1024); }},
        {"vertex data read-only", [&] { fixture.protect(page(g2.vertex_data), 4096, 0x02); }},
        {"meshlet words read-only", [&] { fixture.protect(page(g2.meshlet_words), 4096, 0x02); }},
        {"layout read-only", [&] { fixture.protect(page(g2.layout), 4096, 0x02); }},
        {"descriptor read-only", [&] { fixture.protect(page(g2.meshlet_descriptor), 4096, 0x02); }},
        {"vertex buffer read-only", [&] { fixture.protect(page(g2.vertex_buffer), 4096, 0x02); }},
        {"model read-only", [&] { fixture.protect(page(r().models[1]), 4096, 0x02); }},
        {"descriptor past its page",
         [&] {
             // The 8-byte block holds just the descriptor's pointer, not the word at +8 that
             // should follow it. The geometry's descriptor pointer at +0x40 is then redirected to
             // this block.
             const std::uint64_t at = fixture.scratch(8);
             put<std::uint64_t>(at, get<std::uint64_t>(g2.meshlet_descriptor));
             put<std::uint64_t>(g2.geometry + 0x40, at);
         }},
    };
    for (const Row& row : rows) {
        for (const bool in_place : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (in_place ? " in place" : " new buffers"));
            quarn::InstallSettings settings;
            settings.in_place = in_place;
            quarn::set_install_settings(settings);
            // Taken before the edit, while install() takes its own snapshot after it. left_over()
            // thus accepts the edit, and heal() removes it.
            const auto pristine = fixture.snapshot();
            row.edit();
            quarn::MeshInstallRecord record = install(mesh);
            if (record.state != quarn::k_install_state_failed) {
                // The damaged part may have been passed over, so the permitted ranges follow the
                // part that was actually used.
                EXPECT_EQ(differences_outside(install_ranges(2 * record.first_part)), "");
                quarn::restore_mesh_install(record);
            }
            EXPECT_EQ(left_over(), "");
            for (const std::uint64_t at :
                 {g2.vertex_data, g2.meshlet_words, g2.layout, g2.meshlet_descriptor,
                  g2.vertex_buffer, r().models[1]}) {
                // heal() puts back bytes, not protection, and it has to write to these pages, so
                // they are made writable first. This is done for every row because it changes
                // nothing on pages that already are.
                fixture.protect(page(at), 4096, 0x04);
            }
            heal(pristine);
        }
    }
    quarn::set_install_settings({});
}

// Breaks each pointer on the way from the ped to the host's buffers in turn, with every kind of
// bad pointer. Guarded reads must turn each into a refusal or a different host, without a fault
// and without stray writes.
TEST_F(SinglePartInstall, BadPointersAlongTheHostChain) {
    const auto& g2 = geometry(2);
    // The chosen part's chain, and the own drawable the hiding reads.
    auto links = host_chain_links(1, 2);
    links.push_back({"own drawable", r().draw_object + 0x08});
    quarn::InstallSettings settings;
    // Hiding is switched on because it is what reads the own drawable, the link added last.
    settings.hide_direct = true;
    for (const bool in_place : {true, false}) {
        settings.in_place = in_place;
        quarn::set_install_settings(settings);
        for (const auto& [name, at] : links) {
            // New buffers change only what happens past the host's buffer records.
            if (!in_place && at != g2.vertex_buffer + 0x18 && at != g2.meshlet_descriptor &&
                at != g2.meshlet_buffer + 0x18) {
                continue;
            }
            for (const quarn::sim::BadPointer kind : quarn::sim::k_bad_pointers) {
                SCOPED_TRACE(std::string(name) + " " + quarn::sim::bad_pointer_name(kind) +
                             (in_place ? " in place" : " new buffers"));
                const auto pristine = fixture.snapshot();
                // The bad value is derived from the pointer stored there, so the snapshot and the
                // read must both come before it is overwritten.
                put<std::uint64_t>(at, fixture.bad_pointer(kind, get<std::uint64_t>(at)));
                quarn::MeshInstallRecord record = install(mesh);
                if (record.state != quarn::k_install_state_failed) {
                    EXPECT_EQ(differences_outside(install_ranges(2 * record.first_part)), "");
                    quarn::restore_mesh_install(record);
                }
                EXPECT_EQ(left_over(), "");
                heal(pristine);
            }
        }
    }
    quarn::set_install_settings({});
}

// Checks which part wins under the cost rule, the forced host setting and a tie.
TEST_F(SinglePartInstall, HostChoice) {
    struct Row {
        const char* name;
        std::uint32_t host;
        std::function<void()> edit;
        std::uint32_t chosen;
    };
    // A forced part that is no candidate, like 2, or lies past the parts, like 40, changes
    // nothing: every real candidate takes the same penalty and part 1 is still cheapest. Forcing
    // part 0 wins although part 1 costs less.
    Row rows[] = {
        {"cheapest", quarn::k_switch_off, [] {}, 1},
        {"forced", 0, [] {}, 0},
        {"forced part is no candidate", 2, [] {}, 1},
        {"forced part past the parts", 40, [] {}, 1},
        {"a tie goes to the lower index", quarn::k_switch_off,
         [&] {
             // Gives part 1 the palette pointer and the count of part 0. Both then cost the same,
             // and the strict comparison keeps the part seen first.
             put<std::uint64_t>(r().models[1] + 0x28, r().palettes[0]);
             put<std::uint16_t>(r().models[1] + 0x14, 4);
         },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto pristine = fixture.snapshot();
        quarn::InstallSettings settings;
        settings.host = row.host;
        quarn::set_install_settings(settings);
        row.edit();
        quarn::MeshInstallRecord record = install(mesh);
        ASSERT_NE(record.state, quarn::k_install_state_failed);
        EXPECT_EQ(record.first_part, row.chosen);
        quarn::restore_mesh_install(record);
        // After the restore, because restoring brings back the edited palette words and only then
        // can the edit itself be undone.
        heal(pristine);
    }
    quarn::set_install_settings({});
}

// Feeds unusable and merely odd meshes. The first kind must fail with no byte changed; the second
// must install within the permitted ranges and restore fully.
TEST_F(SinglePartInstall, FailuresLeaveTheGameUntouched) {
    struct Row {
        const char* name;
        std::function<void(quarn::GlbMesh&)> edit;
        bool may_install;
    };
    Row rows[] = {
        {"no humanoid joints",
         [](quarn::GlbMesh& m) {
             // Names such as "j0" are not recognised as bones, so no joint gives a fit sample and
             // the install stops at the fit.
             for (std::size_t j = 0; j < m.joint_names.size(); ++j) {
                 m.joint_names[j] = "j" + std::to_string(j);
             }
         },
         false},
        {"no vertices", [](quarn::GlbMesh& m) { m = quarn::GlbMesh{}; }, false},
        {"corner past the vertices", [](quarn::GlbMesh& m) { m.indices[4] = 1u << 30; }, false},
        {"no triangles", [](quarn::GlbMesh& m) { m.indices.clear(); }, false},
        {"more vertices than the game indexes",
         [](quarn::GlbMesh& m) {
             const quarn::FitPoint p = m.positions.front();
             m.positions.resize(65536, p);
         },
         false},
        {"joint values past the joints",
         [](quarn::GlbMesh& m) {
             for (auto& j : m.joints) {
                 // All four values lie past the joint list, so each lane falls back to slot 0 and
                 // the mesh still installs.
                 j = {60000, 60001, 9, 70};
             }
         },
         true},
        {"NaN weights",
         [](quarn::GlbMesh& m) {
             for (auto& w : m.weights) {
                 // The leading NaN is not moved by the sort and is not above 0, so each vertex
                 // ends with the weights {1, 0, 0, 0}.
                 w = {std::nanf(""), 0.5f, std::nanf(""), 0.5f};
             }
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        quarn::GlbMesh m = mesh;
        row.edit(m);
        quarn::MeshInstallRecord record = install(m);
        if (row.may_install) {
            ASSERT_NE(record.state, quarn::k_install_state_failed);
            EXPECT_EQ(differences_outside(install_ranges(2 * record.first_part)), "");
            quarn::restore_mesh_install(record);
        } else {
            EXPECT_EQ(record.state, quarn::k_install_state_failed);
        }
        EXPECT_EQ(left_over(), "");
    }
    quarn::EntityRef gone = ped.entity;
    // The address is still that of the ped, and only the generation differs, so this checks that a
    // reference to an entity that is gone is refused on its generation.
    gone.generation += 1;
    quarn::MeshInstallRecord record;
    quarn::install_single_part(record, context, gone, mesh, "quarn_mesh", {});
    EXPECT_EQ(record.state, quarn::k_install_state_failed);
}

// Lets either the first or the second buffer creation fail. In the second case one new buffer
// already exists, and the old memory must still not refer to it.
TEST_F(SinglePartInstall, NewBuffersFailingWriteNothing) {
    quarn::InstallSettings settings;
    settings.in_place = false;
    quarn::set_install_settings(settings);
    for (const std::size_t from : {0, 1}) {
        SCOPED_TRACE(from);
        // Counted from the calls already made, since the fixture numbers them from its start and
        // the first round adds to them.
        fixture.fail_buffers_from(fixture.buffer_calls().size() + from);
        quarn::MeshInstallRecord record = install(mesh);
        EXPECT_EQ(record.state, quarn::k_install_state_failed);
        EXPECT_EQ(left_over(), "");
    }
    quarn::set_install_settings({});
}

// Follows the colour source from the mesh or the image to the pixels handed to the texture maker.
TEST_F(SinglePartInstall, Textures) {
    struct Row {
        const char* name;
        std::function<void(quarn::GlbMesh&)> edit;
        std::uint32_t width, height;
        std::array<std::uint8_t, 4> first_pixel;
    };
    const Row rows[] = {
        {"base colour",
         [](quarn::GlbMesh& m) {
             m.materials.resize(1);
             // 1.2 is capped to 0xFF, 0.5 rounds up to 0x80 and -0.1 becomes 0. The result is a 4
             // by 4 texture of a single colour.
             m.materials[0].base_color_factor = {1.2f, 0.5f, -0.1f, 1};
         },
         4,
         4,
         {0xFF, 0x80, 0x00, 0xFF}},
        {"white vertex colours are no colours",
         [](quarn::GlbMesh& m) { m.colors.assign(m.positions.size(), 0xFFFFFFFF); },
         4,
         4,
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"vertex colours",
         [](quarn::GlbMesh& m) { m.colors.assign(m.positions.size(), 0xFF2040C0); },
         256,
         2,
         {0xC0, 0x40, 0x20, 0xFF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        created.clear();
        quarn::GlbMesh m = mesh;
        row.edit(m);
        quarn::MeshInstallRecord record = install(m);
        ASSERT_NE(record.state, quarn::k_install_state_failed);
        // The normal and specular textures are made before the colour one, which is why the pixels
        // are checked on the third entry.
        ASSERT_EQ(created.size(), 3u);
        EXPECT_EQ(created[0].name, "quarn_mesh_n");
        EXPECT_EQ(created[1].name, "quarn_mesh_s");
        EXPECT_EQ(created[2].name, "quarn_mesh");
        EXPECT_EQ(created[2].width, row.width);
        EXPECT_EQ(created[2].height, row.height);
        ASSERT_EQ(created[2].pixels.size(), 4ull * row.width * row.height);
        EXPECT_TRUE(
            std::equal(row.first_pixel.begin(), row.first_pixel.end(), created[2].pixels.begin()));
        for (const auto& b : record.textures) {
            EXPECT_TRUE(b.present && b.owned);
        }
        quarn::restore_mesh_install(record);
    }
    // An 8 by 2 image with 4 bytes per pixel, 64 bytes in all. It must reach the texture maker
    // unchanged.
    const std::vector<std::uint8_t> pixels(4 * 8 * 2, 0x7F);
    created.clear();
    quarn::MeshInstallRecord record = install(mesh, {8, 2, pixels});
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(created[2].width, 8u);
    EXPECT_EQ(created[2].pixels, pixels);
    quarn::restore_mesh_install(record);
}

// Fixed inputs and results for the helpers and for the arguments of the buffer constructor call.
TEST_F(SinglePartInstall, Vectors) {
    const quarn::SkinLanes sorted =
        quarn::order_skin_lanes({0.2f, 0.5f, 0.3f, 0}, {11, 12, 13, 14});
    EXPECT_EQ(sorted.weights, (std::array<float, 4>{0.5f, 0.3f, 0.2f, 0}));
    EXPECT_EQ(sorted.slots, (std::array<std::uint16_t, 4>{12, 13, 11, 14}));
    // With equal weights no lane moves, so slot 11 stays in front and receives the full weight.
    const quarn::SkinLanes zeros = quarn::order_skin_lanes({0, 0, 0, 0}, {11, 12, 13, 14});
    EXPECT_EQ(zeros.weights, (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_EQ(zeros.slots[0], 11);
    const float nan = std::nanf("");
    const quarn::SkinLanes odd = quarn::order_skin_lanes({nan, 0.5f, nan, 0.5f}, {1, 2, 3, 4});
    EXPECT_EQ(odd.weights, (std::array<float, 4>{1, 0, 0, 0})); // NaN first: not above 0

    EXPECT_EQ(quarn::region_meshlet_word(0x80000005, 3), 0xE0060005u);

    quarn::GlbMesh coloured;
    EXPECT_EQ(quarn::base_colour_rgba(coloured), 0xFFFFFFFFu);
    coloured.materials.resize(1);
    coloured.materials[0].base_color_factor = {1.2f, 0.5f, -0.1f, 1};
    EXPECT_EQ(quarn::base_colour_rgba(coloured), 0xFF0080FFu);
    // NaN and minus infinity give 0 and infinity gives 0xFF. An alpha of 0.25 gives 63.75 + 0.5,
    // cut to 64, or 0x40.
    coloured.materials[0].base_color_factor = {nan, INFINITY, -INFINITY, 0.25f};
    EXPECT_EQ(quarn::base_colour_rgba(coloured), 0x4000FF00u);

    const std::uint64_t templ = fixture.scratch(0x40);
    // These two words are what the new buffer copies its properties from. The flags expected
    // below, 0x12BC, are 0x1234 with the bits 0x88 set as well.
    put<std::uint16_t>(templ + 0x0E, 0x1234);
    put<std::uint16_t>(templ + 0x10, 0x3A9D); // usage 1, heap 3, format 0x35
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::optional<std::uint64_t> buffer = quarn::create_game_buffer(templ, bytes);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(fixture.buffer_calls().size(), 1u);
    const auto& call = fixture.buffer_calls()[0];
    // Twelve bytes are passed as 3 elements of 4 bytes each.
    EXPECT_EQ(call.args[0], 3u);
    EXPECT_EQ(call.args[1], 4u);
    EXPECT_EQ(call.args[2], 1u);
    EXPECT_EQ(call.args[4], 0x12BCu);
    EXPECT_EQ(call.args[5], 3u);
    EXPECT_EQ(call.args[6], 0x35u);
    EXPECT_EQ(call.args[7], 0u);
    EXPECT_EQ(call.args[8], 0u);
    EXPECT_EQ(call.initial[0], reinterpret_cast<std::uint64_t>(bytes.data()));
    EXPECT_EQ(call.initial[1], 12u);
    EXPECT_EQ(call.initial[2] | call.initial[3] | call.initial[4], 0u);
    EXPECT_EQ(call.bytes, bytes);
    EXPECT_EQ(*buffer, call.buffer);
    // No call for an implausible template, unreadable flags or less than one element.
    EXPECT_FALSE(quarn::create_game_buffer(templ + 2, bytes));
    EXPECT_FALSE(
        quarn::create_game_buffer(fixture.bad_pointer(quarn::sim::BadPointer::NoAccess, 0), bytes));
    // Three bytes are less than one 4-byte element.
    EXPECT_FALSE(quarn::create_game_buffer(templ, std::span(bytes).first(3)));
    // Still a single call, so the refused inputs never reached the game's constructor.
    EXPECT_EQ(fixture.buffer_calls().size(), 1u);
    // The one call so far was number 0, so the next one fails and the failure must come back as no
    // buffer.
    fixture.fail_buffers_from(1);
    EXPECT_FALSE(quarn::create_game_buffer(templ, bytes));
}

// Keeps part 1 and hides the rest in both render data. The first has parts 0 and 2 to hide, mask
// 0b101, and the second only part 0, mask 0b1.
TEST_F(SinglePartInstall, HideOtherComponentsKeepsOnePart) {
    const quarn::HiddenParts hidden = quarn::hide_other_components(r().draw_object, 1);
    EXPECT_EQ(hidden.state, 1u);
    ASSERT_EQ(hidden.records.size(), 2u);
    EXPECT_EQ(hidden.records[0].written_mask, 0b101u);
    EXPECT_EQ(hidden.records[1].written_mask, 0b1u);
    // Byte +0x4B of a 96-byte part entry shows whether the part is drawn: part 1 keeps its 1 and
    // part 0 is cleared.
    EXPECT_EQ(get<std::uint8_t>(r().component_tables[0] + 96 + 0x4B), 1);
    EXPECT_EQ(get<std::uint8_t>(r().component_tables[0] + 0x4B), 0);
    EXPECT_EQ(quarn::restore_hidden_components(hidden.records), 2u * 2 + 3 + 1);
    EXPECT_EQ(left_over(), "");
    // Without a draw object there is nothing to hide, and the result is state 2.
    EXPECT_EQ(quarn::hide_other_components(0, 1).state, 2u);
}

} // namespace
