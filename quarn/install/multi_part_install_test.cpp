/*
 * Runs the install on a ped held in simulated game memory and checks where the mesh lands, which
 * bytes change and whether the undo puts them back. A test first edits that memory or the
 * process-wide settings, then calls install(), which snapshots the memory and returns the record.
 * The written buffers are decoded through the record's patches, and restore_mesh_install takes the
 * record back before the memory is compared again. Loops that damage memory keep a second snapshot
 * from before the damage and copy it back, so that the next row starts from the same state.
 */
#include "quarn/install/multi_part_install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "quarn/game/packed_position.hpp"
#include "quarn/install/install_message.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/install/install_test_support.hpp"
#include "quarn/install/multi_part_stages.hpp"
#include "quarn/install/ped_mesh_test_support.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace {

using quarn::FitPoint;
using quarn::testing::Range;

// Adds to the ped fixture the two things these tests share: an install that fixes its own
// baseline, and the list of bytes such an install may touch.
class MultiPartInstall : public quarn::testing::PedMeshTest {
protected:
    // Call this after a test's edits to memory. The snapshot is taken here, so the edits belong to
    // the baseline and a later comparison shows only what the install and its undo did.
    quarn::MeshInstallRecord install(const quarn::GlbMesh& m,
                                     const std::optional<quarn::InstallTextureSet>& set = {}) {
        before = fixture.snapshot();
        quarn::MeshInstallRecord record;
        quarn::install_multi_part(record, context, ped.entity, m, "quarn_mesh", {}, set);
        return record;
    }

    // What an install may change: both hosts' buffers, layouts, descriptor words and model
    // words, the render data's masks and words, the component entries, the drawables' hidden
    // bytes and model 0's palette.
    std::vector<Range> install_ranges() const {
        // Keep this list as narrow as the writes themselves: a range that is too wide would hide a
        // stray write from the tests that look for differences outside it.
        std::vector<Range> out;
        // A part owns two geometries in this fixture, and the first of each pair takes the mesh:
        // geometry 0 for part 0, geometry 2 for part 1. Part 2 hosts nothing, so 4 and 5 are left
        // out.
        for (const std::size_t g : {0, 2}) {
            const auto& geo = geometry(g);
            out.push_back({geo.vertex_data, geo.vertex_data_bytes});
            out.push_back({geo.meshlet_words, geo.meshlet_word_count * 4ull});
            // The length reaches just past the capacity word at 0x138, the last layout field that
            // decode() reads: 0x138 + 4 = 0x13C.
            out.push_back({geo.layout, 0x13C});
            out.push_back({geo.meshlet_descriptor + 8, 8});
        }
        // This loop covers the three parts and not just the hosts, because parts that take no mesh
        // are hidden through their models and drawables.
        for (std::size_t k = 0; k < 3; ++k) {
            out.push_back({r().models[k] + 0x10, 2});
            out.push_back({r().drawables[k] + 0x80, 16});
        }
        // Four palette tags of 4 bytes each.
        out.push_back({r().palettes[0], 16});
        for (const auto& shader : r().shaders) { // bound textures
            out.push_back({shader.slots, 8 * shader.hashes.size()});
        }
        for (std::size_t d = 0; d < 2; ++d) {
            out.push_back({r().render_data[d] + 0x38C, 8});
            out.push_back({r().render_data[d] + 0x170, 4});
            // One 96-byte entry for each of the three parts.
            out.push_back({r().component_tables[d], 3 * 96});
        }
        // The pointer is set only by the palette test. Its first table entry leads to a copy whose
        // 16-bit bone indices start 2 bytes in; three of them, 6 bytes, may be rewritten because
        // that test's own palette has three bones.
        if (const std::uint64_t maps = get<std::uint64_t>(r().render_data[0] + 0x90)) {
            out.push_back({get<std::uint64_t>(maps) + 2, 6}); // a palette copy of the test's
        }
        return out;
    }
};

// Decodes what a patch wrote: positions, weights and blend bytes of every vertex, and the
// triangles of the meshlet words.
struct Decoded {
    // Holds only the positions that decoded, so it can be shorter than the per-vertex lists below
    // and must not be indexed by vertex number.
    std::vector<quarn::Vec3> positions;
    std::vector<std::uint32_t> weight_sums;
    // Four bytes per vertex laid end to end, so vertex v starts at 4 * v.
    std::vector<std::uint8_t> blend;
    // The total that the meshlet header states, kept apart from the sum over the meshlets so that
    // a test can compare the two.
    std::uint32_t triangles = 0;
    std::uint32_t meshlet_triangles = 0;
};
// Reads the buffers back through the layout the install left, not through the fixture's initial
// values, so a layout that disagrees with the data shows up as wrong vertices. The layout starts
// with 52 offsets of 4 bytes, which end at 0xD0, where the one-byte slot sizes begin. Slot 0 holds
// positions, 16 the weights and 20 the blend bytes.
Decoded decode(const quarn::PatchRecord& p, const quarn::sim::SimDrawables& fx) {
    Decoded d;
    const std::uint32_t capacity = fx.get<std::uint32_t>(p.layout + 0x138);
    // The vertex count sits above the low 10 bits of the capacity word, so 999 << 10 reads back as
    // 999.
    const std::uint32_t n = capacity >> 10;
    const auto offsets = fx.get<std::array<std::uint32_t, 52>>(p.layout);
    for (std::uint32_t v = 0; v < n; ++v) {
        if (const auto pos = quarn::decode_packed_position(p.vertex_data, offsets[0], v)) {
            d.positions.push_back(*pos);
        }
        const auto w = fx.get<std::array<std::uint8_t, 4>>(p.vertex_data + offsets[16] + 4 * v);
        // The bytes are promoted to int before they are added, so a bad sum such as 300 shows as
        // 300 instead of wrapping to 44.
        d.weight_sums.push_back(w[0] + w[1] + w[2] + w[3]);
        const auto b = fx.get<std::array<std::uint8_t, 4>>(p.vertex_data + offsets[20] + 4 * v);
        d.blend.insert(d.blend.end(), b.begin(), b.end());
    }
    // The top bit of this word is not part of the meshlet count and has to be masked off before
    // the loop below uses it as a bound.
    const std::uint32_t m = fx.get<std::uint32_t>(p.meshlet_data) & 0x7FFFFFFF;
    d.triangles = fx.get<std::uint32_t>(p.meshlet_data + 4);
    for (std::uint32_t i = 0; i < m; ++i) {
        // Meshlets lie 16 bytes apart, so the word for meshlet 2 is at 12 + 32 = 44. Bits 7 to 13
        // store the triangle count less one: a field of 0 means 1 triangle and 127 means 128.
        d.meshlet_triangles +=
            (fx.get<std::uint32_t>(p.meshlet_data + 12 + 16 * i) >> 7 & 0x7F) + 1;
    }
    return d;
}

// Checks the full cycle under several settings: the install stays in its ranges, the decoded mesh
// is sound and fits the skeleton, and the undo restores the bytes. The own-palette and hide-direct
// rows take other write paths, which the undo must cover as well.
TEST_F(MultiPartInstall, UndoLeavesDrawablesByteIdentical) {
    struct Row {
        const char* name;
        quarn::InstallSettings settings;
        bool bind;
    };
    quarn::InstallSettings direct;
    direct.hide_direct = true;
    quarn::InstallSettings own;
    own.hosts = 1;
    Row rows[] = {{"defaults", {}, false},
                  {"hide direct", direct, false},
                  {"own palette", own, false},
                  {"textures bound", {}, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The settings are shared by the whole process, so each row sets its own before the
        // install, and the end of the loop puts the defaults back.
        quarn::set_install_settings(row.settings);
        quarn::MeshInstallRecord record = install(mesh);
        ASSERT_NE(record.state, quarn::k_install_state_failed) << quarn::last_native_mesh_message();
        // Binding changes the shaders' texture slots after the install has returned, so the undo
        // has more to take back than the install itself wrote.
        if (row.bind) {
            quarn::bind_install_textures(record);
        }
        EXPECT_EQ(differences_outside(install_ranges()), "");
        // A host setting of 0 means no fixed number, which gives two hosts on this ped; 1 keeps
        // the whole mesh on part 0.
        const std::size_t hosts = row.settings.hosts == 0 ? 2 : 1;
        ASSERT_EQ(record.patches.size(), hosts);
        EXPECT_EQ(record.used_parts, (row.settings.hosts == 0 ? std::vector<std::uint32_t>{0, 1}
                                                              : std::vector<std::uint32_t>{0}));
        // State 1 tells that the draw object's own drawable was hidden too; 0 is the plain
        // install.
        EXPECT_EQ(record.state, row.settings.hide_direct ? 1u : 0u);
        std::uint32_t triangles = 0;
        for (std::size_t i = 0; i < record.patches.size(); ++i) {
            SCOPED_TRACE(i);
            const Decoded d = decode(record.patches[i], fixture);
            ASSERT_FALSE(d.positions.empty());
            for (const std::uint32_t s : d.weight_sums) {
                // Weights are stored as bytes that stand for fractions of 255, so a vertex must
                // total exactly 255 after rounding, or it would be scaled towards or away from the
                // origin.
                ASSERT_EQ(s, 255u);
            }
            // Patch i belongs to part i here, so its blend bytes must index that part's palette; a
            // byte equal to the palette size would already read past its end.
            const std::size_t palette = r().palette_tags[i].size();
            for (const std::uint8_t b : d.blend) {
                ASSERT_LT(b, palette);
            }
            EXPECT_EQ(d.triangles, d.meshlet_triangles);
            triangles += d.triangles;
            // Fitted to the skeleton: every decoded position lies on a box around its bone
            // (corners 5 cm out on each axis), in metres; the vertex data hold
            // the model's axes in the order (z, y, x).
            for (const quarn::Vec3& p : d.positions) {
                float nearest = 1e9f;
                for (const std::uint32_t b : quarn::testing::k_figure_joint_bones) {
                    const FitPoint& q = bones[b].position;
                    // The subtraction pairs x with the bone's third value and z with its first,
                    // which undoes the swapped axis order. A corner 0.05 out on three axes is 0.05
                    // * sqrt(3) = 0.0866 from its bone, just under the limit.
                    nearest = std::min(nearest, std::hypot(p.x - q[2], p.y - q[1], p.z - q[0]));
                }
                ASSERT_LT(nearest, 0.0867f) << p.x << " " << p.y << " " << p.z;
            }
        }
        // The split may neither drop a triangle nor give one to two parts, so the parts' sum has
        // to equal the mesh's own count.
        EXPECT_EQ(triangles, mesh.indices.size() / 3);
        quarn::restore_mesh_install(record);
        EXPECT_EQ(quarn::sim::SimDrawables::describe(
                      quarn::sim::SimDrawables::diff(before, fixture.snapshot())),
                  "");
        quarn::set_install_settings({});
    }
}

TEST_F(MultiPartInstall, UpperBodyGoesToTheFirstPartAndLegsToTheSecond) {
    quarn::MeshInstallRecord record = install(mesh);
    ASSERT_NE(record.state, quarn::k_install_state_failed) << quarn::last_native_mesh_message();
    // 5 upper-body boxes on part 0, 2 leg boxes on part 1.
    const std::uint32_t per_box =
        6 * quarn::testing::k_figure_grid * quarn::testing::k_figure_grid * 2;
    // A box has six faces, each with grid * grid cells of two triangles. A grid of 4 would make
    // 192 per box, hence 960 here and 384 on the second part.
    EXPECT_EQ(decode(record.patches[0], fixture).triangles, 5 * per_box);
    EXPECT_EQ(decode(record.patches[1], fixture).triangles, 2 * per_box);
    quarn::restore_mesh_install(record);
    EXPECT_TRUE(fixture_unchanged());
}

// Feeds broken meshes to the install and checks that memory stays as it was, whichever stage turns
// them down.
TEST_F(MultiPartInstall, FailuresLeaveTheGameUntouched) {
    struct Row {
        const char* name;
        std::function<void(quarn::GlbMesh&)> edit;
        // nullptr marks a row that may install or fail; it is then held only to its write ranges
        // and a complete undo.
        const char* message;
    };
    const float nan = std::nanf("");
    Row rows[] = {
        {"no humanoid joints",
         [](quarn::GlbMesh& m) {
             for (std::size_t j = 0; j < m.joint_names.size(); ++j) {
                 m.joint_names[j] = "j" + std::to_string(j);
             }
         },
         "only 0 of 7 joints are humanoid bones the game skeleton has (need 3)"},
        {"every joint bound at one point",
         [](quarn::GlbMesh& m) {
             for (auto& ibm : m.inverse_bind_matrices) {
                 // Identity matrices bind the joints at the origin. The names still match, so the
                 // count check passes, but points without any spread give the fit no scale or
                 // direction.
                 ibm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
             }
         },
         "skeleton does not line up with the character (7 matched joints give no fit)"},
        {"far plane",
         [](quarn::GlbMesh& m) {
             // A single far vertex is enough to stretch the bounds of an otherwise good mesh past
             // the limit.
             m.positions[0] = {2000, 0, 0};
         },
         "fitted mesh bounds are too large"},
        {"no finite position",
         [&](quarn::GlbMesh& m) {
             for (auto& p : m.positions) {
                 // Comparisons with NaN are false, so a plain "greater than the limit" test would
                 // let this mesh pass; it has to be refused like an oversized one.
                 p = {nan, nan, nan};
             }
         },
         "fitted mesh bounds are too large"},
        {"corner past the vertices", [](quarn::GlbMesh& m) { m.indices[4] = 1u << 30; }, ""},
        {"no triangles", [](quarn::GlbMesh& m) { m.indices.clear(); }, ""},
        {"joint values past the joints",
         [](quarn::GlbMesh& m) {
             for (auto& j : m.joints) {
                 // The mesh has seven joints, so the four indices are out of range for each
                 // vertex. They must not be used to read past the joint arrays.
                 j = {60000, 60001, 9, 70};
             }
         },
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        quarn::GlbMesh m = mesh;
        row.edit(m);
        quarn::MeshInstallRecord record = install(m);
        if (row.message == nullptr) { // may install: then within its buffers, and undone
            if (record.state != quarn::k_install_state_failed) {
                EXPECT_EQ(differences_outside(install_ranges()), "");
                quarn::restore_mesh_install(record);
            }
            EXPECT_TRUE(fixture_unchanged());
            continue;
        }
        EXPECT_EQ(record.state, quarn::k_install_state_failed);
        EXPECT_TRUE(quarn::last_native_mesh_message().starts_with(row.message))
            << quarn::last_native_mesh_message();
        EXPECT_TRUE(fixture_unchanged());
    }
}

// Spoils one property of a part at a time and checks which parts still host. A part that fails a
// check is passed over, and the mesh goes to the other one instead of the install failing.
TEST_F(MultiPartInstall, HostRejections) {
    struct Row {
        const char* name;
        std::function<void()> edit;
        std::vector<std::uint32_t> used; // empty: no host at all
    };
    const auto& g0 = geometry(0);
    // The entry of part 1, one 96-byte entry into the table.
    const std::uint64_t entry1 = r().component_tables[0] + 96;
    Row rows[] = {
        {"slot mask without weights",
         [&] { put<std::uint64_t>(g0.vertex_format + 8, 0x100001); },
         {1}},
        {"too few vertices", [&] { put<std::uint32_t>(g0.layout + 0x138, 999u << 10); }, {1}},
        {"limit of vertices", [&] { put<std::uint32_t>(g0.layout + 0x138, 0x100000u << 10); }, {1}},
        {"position not 8 bytes", [&] { put<std::uint8_t>(g0.layout + 0xD0, 12); }, {1}},
        {"blend slot of 8", [&] { put<std::uint8_t>(g0.layout + 0xD0 + 20, 8); }, {1}},
        {"empty palette", [&] { put<std::uint16_t>(r().models[0] + 0x14, 0); }, {1}},
        {"palette count past its map",
         [&] { put<std::uint16_t>(r().models[0] + 0x14, 1000); },
         {1}},
        {"no meshlets", [&] { put<std::uint64_t>(g0.meshlet_descriptor + 8, 0); }, {1}},
        {"shared geometry",
         [&] {
             for (const std::uint64_t at : {0x00, 0x18, 0x30}) {
                 // Points three of part 1's drawable pointers at part 0's drawable. Both parts
                 // then lead to the same buffers, and only one may host, since a second patch
                 // would overwrite the first.
                 put<std::uint64_t>(entry1 + at, r().drawables[0]);
             }
         },
         {0}},
        // Parts past the table's end do not read; the two hosts stay.
        {"65 parts", [&] { put<std::uint32_t>(r().render_data[0] + 0x1C, 65); }, {0, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Taken before the edit, unlike the snapshot inside install(). The first serves to repair
        // the fixture, the second to judge the install.
        const auto pristine = fixture.snapshot();
        row.edit();
        quarn::MeshInstallRecord record = install(mesh);
        if (row.used.empty()) {
            // The table is read only as far as it is readable: nothing to host.
            EXPECT_EQ(record.state, quarn::k_install_state_failed);
            EXPECT_TRUE(fixture_unchanged());
        } else {
            ASSERT_NE(record.state, quarn::k_install_state_failed)
                << quarn::last_native_mesh_message();
            EXPECT_EQ(record.used_parts, row.used);
            quarn::restore_mesh_install(record);
            EXPECT_TRUE(fixture_unchanged());
        }
        // The diff runs from the present state to the pristine one, so each run's "after" bytes
        // are the pristine bytes, and writing them back removes the row's edit.
        for (const auto& run : quarn::sim::SimDrawables::diff(fixture.snapshot(), pristine)) {
            fixture.poke(run.address, run.after.data(), run.after.size());
        }
    }
}

// Makes the sizes in part 1's geometry lie, or its memory refuse writes. Both outcomes are
// accepted: a refusal that changes nothing, or an install that stays within the real buffers.
TEST_F(MultiPartInstall, HostileSizesWriteNothingOutOfBounds) {
    struct Row {
        const char* name;
        std::function<void()> edit;
    };
    const auto& g2 = geometry(2);
    Row rows[] = {
        {"capacity word beyond the buffer",
         [&] { put<std::uint32_t>(g2.layout + 0x138, (g2.vertex_count + 4096) << 10); }},
        {"meshlet word count beyond the words",
         [&] { put<std::uint32_t>(g2.meshlet_buffer + 8, g2.meshlet_word_count + 1024); }},
        {"vertex data read-only", [&] { fixture.protect(g2.vertex_data & ~0xFFFull, 4096, 0x02); }},
        {"layout read-only", [&] { fixture.protect(g2.layout & ~0xFFFull, 4096, 0x02); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto pristine = fixture.snapshot();
        row.edit();
        quarn::MeshInstallRecord record = install(mesh);
        if (record.state == quarn::k_install_state_failed) {
            // A refusal must be the one about missing CPU buffers. The part's number in the
            // brackets is left open, so only the start and the end are compared.
            const std::string message = quarn::last_native_mesh_message();
            EXPECT_TRUE(message.starts_with("comp[") &&
                        message.ends_with("] has no CPU copy of its buffers"))
                << message;
            EXPECT_TRUE(fixture_unchanged());
        } else {
            EXPECT_EQ(differences_outside(install_ranges()), "");
            quarn::restore_mesh_install(record);
            EXPECT_TRUE(fixture_unchanged());
        }
        // Write access returns before the loop below, which may have to write to these same pages.
        // Clearing the low 12 bits gives the start of the 4096-byte page: 0x12345678 becomes
        // 0x12345000.
        fixture.protect(g2.vertex_data & ~0xFFFull, 4096, 0x04);
        fixture.protect(g2.layout & ~0xFFFull, 4096, 0x04);
        for (const auto& run : quarn::sim::SimDrawables::diff(fixture.snapshot(), pristine)) {
            fixture.poke(run.address, run.after.data(), run.after.size());
        }
    }
}

// Replaces each pointer on the way to part 0's buffers with each kind of bad pointer in turn. Part
// 1 is still intact and may take the mesh, so success is allowed here as well as failure.
TEST_F(MultiPartInstall, BadPointersAlongTheHostChain) {
    const auto links = host_chain_links(0, 0); // part 0's chain
    for (const auto& [name, at] : links) {
        for (const quarn::sim::BadPointer kind : quarn::sim::k_bad_pointers) {
            SCOPED_TRACE(std::string(name) + " " + quarn::sim::bad_pointer_name(kind));
            const auto pristine = fixture.snapshot();
            // The bad value is made from the pointer now in place, so this word must be read
            // before it is overwritten.
            put<std::uint64_t>(at, fixture.bad_pointer(kind, get<std::uint64_t>(at)));
            quarn::MeshInstallRecord record = install(mesh);
            if (record.state != quarn::k_install_state_failed) {
                EXPECT_EQ(differences_outside(install_ranges()), "");
                quarn::restore_mesh_install(record);
            }
            EXPECT_TRUE(fixture_unchanged());
            for (const auto& run : quarn::sim::SimDrawables::diff(fixture.snapshot(), pristine)) {
                fixture.poke(run.address, run.after.data(), run.after.size());
            }
        }
    }
}

// Hide-direct zeroes 16 bytes of the draw object's own drawable: a word that points anywhere
// else, even at memory that takes writes, is left alone and the install goes on unhidden.
TEST_F(MultiPartInstall, HideDirectHidesOnlyADrawable) {
    quarn::InstallSettings settings;
    settings.hide_direct = true;
    quarn::set_install_settings(settings);
    // The word in the draw object that holds the address of its own drawable.
    const std::uint64_t at = r().draw_object + 0x08;
    std::vector<std::pair<std::string, std::uint64_t>> words = {
        {"a geometry record", geometry(1).geometry}, {"the draw object", r().draw_object}};
    for (const quarn::sim::BadPointer kind : quarn::sim::k_bad_pointers) {
        // The bad pointers are built here, while the word still holds its real value, and not
        // inside the loop that overwrites it.
        words.push_back({quarn::sim::bad_pointer_name(kind),
                         fixture.bad_pointer(kind, get<std::uint64_t>(at))});
    }
    for (const auto& [name, word] : words) {
        SCOPED_TRACE(name);
        const auto pristine = fixture.snapshot();
        put<std::uint64_t>(at, word);
        quarn::MeshInstallRecord record = install(mesh);
        ASSERT_EQ(record.state, quarn::k_install_state_installed)
            << quarn::last_native_mesh_message();
        // Zero means that no drawable was recorded as hidden, so the undo has none to restore.
        EXPECT_EQ(record.own_drawable, 0u);
        EXPECT_EQ(differences_outside(install_ranges()), "");
        quarn::restore_mesh_install(record);
        EXPECT_TRUE(fixture_unchanged());
        for (const auto& run : quarn::sim::SimDrawables::diff(fixture.snapshot(), pristine)) {
            fixture.poke(run.address, run.after.data(), run.after.size());
        }
    }
    quarn::set_install_settings({});
}

TEST_F(MultiPartInstall, HandedInTexturesAreNotTheRecordsOwn) {
    quarn::InstallTextureSet set = {make_binding(), make_binding(), make_binding()};
    // Counted after the three bindings are made, so that only textures created by the install
    // itself would raise the number.
    const std::size_t made = created.size();
    quarn::MeshInstallRecord record = install(mesh, set);
    ASSERT_NE(record.state, quarn::k_install_state_failed);
    EXPECT_EQ(created.size(), made);
    for (const auto& b : record.textures) {
        EXPECT_FALSE(b.owned);
    }
    quarn::restore_mesh_install(record);
    // The caller still owns the set after the undo; releasing it here would leave the caller with
    // dead textures.
    EXPECT_TRUE(released.empty());
}

TEST_F(MultiPartInstall, KillAndHideSkipWhatTheyCannotReach) {
    quarn::InstallSettings s;
    // One bit per part, so parts 0, 1 and 2 are all asked for, hosts included. The checks below
    // show that a host is skipped, since emptying it would remove the mesh just installed.
    s.kill_comps = 0b111;
    // A path is a row of offsets followed from the render data: the pointer at 0x48 leads to the
    // component table, and 0x60 is 96 bytes, one entry in.
    s.hide_drawables[0] = {0x48, 0x60 + 0x00};  // component 1's lowest drawable
    s.hide_drawables[1] = {0x48, 0x1000000};    // a hop into nowhere
    s.hide_drawables[2] = {0x7FFFFFFFFFFF0, 0}; // far past the render data
    quarn::set_install_settings(s);
    // Counts far past what the model and detail-level arrays hold are read only to their caps.
    put<std::uint16_t>(r().lods[2] + 8, 0xFFFF);
    put<std::uint16_t>(r().models[2] + 0x10, 0xFFFF);
    quarn::MeshInstallRecord record = install(mesh);
    ASSERT_NE(record.state, quarn::k_install_state_failed);
    // Only part 2 is no host: its two geometries are emptied, the hosts' are not.
    ASSERT_EQ(record.emptied_descriptors.size(), 2u);
    EXPECT_EQ(record.emptied_descriptors[0].descriptor, geometry(4).meshlet_descriptor);
    EXPECT_EQ(record.emptied_descriptors[1].descriptor, geometry(5).meshlet_descriptor);
    // The low 15 bits reading zero mark an emptied geometry. The bits above them are not compared.
    EXPECT_EQ(get<std::uint64_t>(geometry(4).meshlet_descriptor + 8) & 0x7FFF, 0u);
    EXPECT_NE(get<std::uint64_t>(geometry(0).meshlet_descriptor + 8) & 0x7FFF, 0u);
    // Of the three paths only the first ends at a drawable; the other two are skipped without
    // failing the install.
    ASSERT_EQ(record.hidden_drawables.size(), 1u);
    EXPECT_EQ(record.hidden_drawables[0].drawable, r().drawables[1]);
    quarn::restore_mesh_install(record);
    EXPECT_TRUE(fixture_unchanged());
}

// Covers the choice between the mesh's own bone list and the host's palette. The own list is used
// when the palette can be written or when a palette map can take it; otherwise the vertices keep
// the host's numbering.
TEST_F(MultiPartInstall, OwnPaletteGoesWhereItCanBeWritten) {
    // Three joints, so that the own list (3 tags) fits the host's palette of four.
    const quarn::GlbMesh m =
        quarn::testing::figure_mesh(r().skeleton, quarn::testing::k_figure_grid, 3);
    // Sorted tags: head, spine0, pelvis; their bones 7, 2, 1.
    const std::vector<std::uint32_t> own = {quarn::sim::k_sim_bone_tags[7],
                                            quarn::sim::k_sim_bone_tags[2],
                                            quarn::sim::k_sim_bone_tags[1]};
    const std::uint64_t palette_page = r().palettes[0] & ~0xFFFull;
    struct Row {
        const char* name;
        bool read_only;
        bool map;
        bool owned;   // the vertices index the own list
        bool missing; // the palette's first tag is no bone of the skeleton: the copy holds 0
    };
    const Row rows[] = {{"writable palette", false, false, true, false},
                        {"read-only palette", true, false, false, false},
                        {"read-only palette with a palette map", true, true, true, false},
                        {"a palette map of a missing bone", true, true, true, true}};
    quarn::InstallSettings s;
    s.hosts = 1;
    quarn::set_install_settings(s);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto pristine = fixture.snapshot();
        std::uint64_t map = 0;
        if (row.map) { // a game copy of the palette's bones, found through the render data
            const std::uint64_t copy = fixture.scratch(12);
            // The map holds bone numbers in palette order: the four tags stand for bones 1, 2, 3
            // and 7. The missing-bone row stores 0 in the first place, and the map must still be
            // recognised as this palette's copy.
            put<std::array<std::uint16_t, 4>>(
                copy + 2, {row.missing ? std::uint16_t{0} : std::uint16_t{1}, 2, 3, 7});
            if (row.missing) {
                put<std::uint32_t>(r().palettes[0], 0x0BADB0E5);
            }
            const std::uint64_t table = fixture.scratch(16);
            put<std::uint64_t>(table, copy);
            put<std::uint64_t>(r().render_data[0] + 0x90, table);
            map = copy + 2;
        }
        if (row.read_only) {
            // Protection comes last, because the missing-bone row has to change a tag in this page
            // first.
            fixture.protect(palette_page, 4096, 0x02);
        }
        quarn::MeshInstallRecord record = install(m);
        ASSERT_NE(record.state, quarn::k_install_state_failed) << quarn::last_native_mesh_message();
        const Decoded d = decode(record.patches[0], fixture);
        std::set<std::uint8_t> used(d.blend.begin(), d.blend.end());
        // In the host's palette of bones 1, 2, 3 and 7, the mesh's bones 1, 2 and 7 stand at 0, 1
        // and 3. In the own list they fill 0, 1 and 2, so the blend bytes show which list was
        // used.
        EXPECT_EQ(used,
                  (row.owned ? std::set<std::uint8_t>{0, 1, 2} : std::set<std::uint8_t>{0, 1, 3}));
        // Only a palette that was rewritten is recorded. With a read-only palette and a map, the
        // vertices follow the own list while the palette's tags stay as they are.
        EXPECT_EQ(record.own_palette.has_value(), !row.read_only);
        if (!row.read_only) {
            EXPECT_EQ(record.written_palette, own);
            EXPECT_EQ((get<std::array<std::uint32_t, 3>>(r().palettes[0])),
                      (std::array<std::uint32_t, 3>{own[0], own[1], own[2]}));
        }
        if (row.map) {
            ASSERT_EQ(record.palette_maps.size(), 1u);
            EXPECT_EQ(record.palette_maps[0].address, map);
            // The map now gives the bones in the own list's order: head 7, spine0 2, pelvis 1. Its
            // fourth index is not needed by this mesh.
            EXPECT_EQ((get<std::array<std::uint16_t, 3>>(map)),
                      (std::array<std::uint16_t, 3>{7, 2, 1}));
        }
        quarn::restore_mesh_install(record);
        EXPECT_TRUE(fixture_unchanged());
        // The palette page must take writes again before the loop below, which puts back the tag
        // changed by the missing-bone row.
        fixture.protect(palette_page, 4096, 0x04);
        for (const auto& run : quarn::sim::SimDrawables::diff(fixture.snapshot(), pristine)) {
            fixture.poke(run.address, run.after.data(), run.after.size());
        }
    }
}

} // namespace
