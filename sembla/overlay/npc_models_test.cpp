// The NPC replacement models: detail levels found beside a model file, their side textures and
// skins, and the runtime texture sets on the simulated texture store.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/gltf/glb_writer_test_support.hpp"
#include "sembla/overlay/model_notices.hpp"
#include "sembla/overlay/npc_models.hpp"
#include "sembla/overlay/overlay_files_test_support.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sim/game/sim_textures.hpp"

using namespace sembla;

namespace {

// One triangle whose second corner lies at (size, 0, 0), so each level can be told apart.
std::string triangle_glb(float size) {
    quarn::test::GlbWriter w;
    // The accessor numbers the writer returns go into the JSON below, so positions and indices
    // have to be added before the text is built.
    const int pos = w.vec3({0, 0, 0, size, 0, 0, 0, 1, 0});
    const int idx = w.indices_u16({0, 1, 2});
    const std::vector<std::uint8_t> bytes =
        w.glb("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
              "},\"indices\":" + std::to_string(idx) +
              "}]}],\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0");
    return std::string(bytes.begin(), bytes.end());
}

// The same triangle skinned to one joint "SKEL_Head", its vertices naming joints `j0`, 0, 0.
// Without `bound`, the mesh's node names no skin, so the file's joint indices stay as written.
std::string skinned_glb(std::uint16_t j0, bool bound = true) {
    quarn::test::GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const int idx = w.indices_u16({0, 1, 2});
    // Four joint numbers for each of the three vertices. Only the very first varies, and the
    // weights below put everything on the first slot, so vertex 0 follows `j0` with its full
    // weight.
    const std::vector<std::uint16_t> joints = {j0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const int joint_acc = w.add(joints, 5123, "VEC4", 3);
    const int weight_acc = w.vec4({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    // The skin's joint list holds node number 1, the "SKEL_Head" node, so the file declares one
    // joint and 0 is the only index in range. With `bound` false the skin is still in the file,
    // but the mesh node does not refer to it.
    const std::vector<std::uint8_t> bytes =
        w.glb("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
              ",\"JOINTS_0\":" + std::to_string(joint_acc) + ",\"WEIGHTS_0\":" +
              std::to_string(weight_acc) + "},\"indices\":" + std::to_string(idx) +
              "}]}],\"nodes\":[{\"mesh\":0" + std::string(bound ? ",\"skin\":0" : "") +
              "},{\"name\":\"SKEL_Head\"}],"
              "\"skins\":[{\"joints\":[1]}],\"scenes\":[{\"nodes\":[0,1]}],\"scene\":0");
    return std::string(bytes.begin(), bytes.end());
}

// A side file of `width` x `height` pixels, `extra` bytes longer (or shorter) than it should be.
std::string tex_file(std::uint32_t width, std::uint32_t height, int extra = 0) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &width, 4);
    std::memcpy(bytes.data() + 4, &height, 4);
    // Widened before the multiplication so that the product is not formed in 32 bits. A 4 x 4 file
    // gets 64 pixel bytes after the 8 header bytes, 72 in all.
    const std::size_t pixels = std::size_t{width} * height * 4;
    for (std::size_t i = 0; i < pixels; ++i) {
        // The bytes run 1, 4, 7 and so on, wrapping at 256, so neighbouring bytes differ and
        // pixels read from a wrong offset do not compare equal.
        bytes.push_back(static_cast<char>(i * 3 + 1));
    }
    // An `extra` of 0 takes the second branch, where the resize changes nothing; -1 turns 72 bytes
    // into 71.
    if (extra > 0) {
        bytes.append(static_cast<std::size_t>(extra), 'x');
    } else {
        bytes.resize(bytes.size() - static_cast<std::size_t>(-extra));
    }
    return bytes;
}

// Gives back the `size` handed to `triangle_glb`, as long as loading keeps the vertex order. A
// mesh with fewer than two vertices makes `at` throw.
float level_size(const NpcModel& level) {
    return level.mesh.positions.at(1)[0];
}

// The log and the model notices outlive a single test, so both are cleared before and after each
// one; tests here compare whole log texts and would otherwise see lines left by others. `files` is
// built before the constructor body and destroyed after the destructor body, so it exists during
// both resets.
struct NpcModels : testing::Test {
    NpcModels() {
        quarn::rt::reset_log_for_tests();
        reset_model_notices_for_tests();
    }
    ~NpcModels() override {
        reset_model_notices_for_tests();
        quarn::rt::reset_log_for_tests();
    }
    // Every model the producer yields for `names`.
    std::vector<NpcModelLevels> load_all(const std::vector<std::string>& names) {
        // The cursor keeps only a span, so `names` has to outlive it. A braced list passed by a
        // caller lives until the `load_all` call has returned.
        NpcModelCursor cursor{names};
        std::vector<NpcModelLevels> models;
        while (std::optional<NpcModelLevels> model = load_npc_model_levels(cursor)) {
            models.push_back(std::move(*model));
        }
        // One more call after the end has to give none again instead of starting over. It must not
        // log either, because the tests look at the last line or at the whole log afterwards.
        EXPECT_FALSE(load_npc_model_levels(cursor)) << "stays used up";
        return models;
    }
    std::string models_path(std::string_view file) const {
        return files.path("mods/models/" + std::string(file));
    }
    test::FileFolder files;
};

// Each row writes its level files with distinct sizes and reads the sizes back in level order. The
// rows share one folder, so each uses a stem of its own. Files of size 9 are decoys: they sit
// where a wrongly cut suffix would look, so "x_mid.glb" being picked up for "x.vrm" would give {1,
// 9} instead of {1, 2}.
TEST_F(NpcModels, LevelsComeFromTheStemsMidAndLowFiles) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, float>> files;
        std::string model;
        std::vector<float> levels; // the level sizes, in order; empty: no record
    };
    const Row rows[] = {
        {"all three", {{"a.glb", 1}, {"a_mid.glb", 2}, {"a_low.glb", 3}}, "a.glb", {1, 2, 3}},
        {"index 1 is the low level", {{"b.glb", 1}, {"b_low.glb", 3}}, "b.glb", {1, 3}},
        {"no full level", {{"c_mid.glb", 2}, {"c_low.glb", 3}}, "c.glb", {}},
        {"a .vrm keeps its suffix",
         {{"x.vrm", 1}, {"x.vrm_mid.glb", 2}, {"x_mid.glb", 9}},
         "x.vrm",
         {1, 2}},
        {"an upper-case suffix is kept",
         {{"U.GLB", 1}, {"U.GLB_low.glb", 3}, {"U_low.glb", 9}},
         "U.GLB",
         {1, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& [file, size] : row.files) {
            files.put("mods/models/" + file, triangle_glb(size));
        }
        const std::size_t lines = files.log_texts().size();
        const std::vector<NpcModelLevels> models = load_all({row.model});
        const std::vector<std::string> log = files.log_texts();
        // The log has to have grown, so that the last line checked below comes from this row and
        // `back` is not called on an empty list.
        ASSERT_GT(log.size(), lines);
        if (row.levels.empty()) {
            EXPECT_TRUE(models.empty());
            EXPECT_EQ(log.back(), "sembla: npc model " + row.model + ": NOT FOUND");
            continue;
        }
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(models[0].name, row.model);
        std::vector<float> sizes;
        for (const NpcModel& level : models[0].levels) {
            sizes.push_back(level_size(level));
        }
        EXPECT_EQ(sizes, row.levels);
        // One set per loaded level, not always three: "b.glb" with only a low level beside it has
        // two. They are all empty because loading makes no textures.
        ASSERT_EQ(models[0].texture_sets.size(), row.levels.size());
        for (const TextureSet& set : models[0].texture_sets) {
            EXPECT_TRUE(set.empty());
        }
        EXPECT_EQ(log.back(), quarn::rt::format("sembla: npc model {}: {} detail level(s)",
                                                row.model, row.levels.size()));
    }
}

// A single call of the producer passes over both failing names and returns the third. The whole
// log is compared, so it also proves that the absent "_mid" and "_low" files of the failed names
// leave no lines of their own.
TEST_F(NpcModels, FailedNamesAreSkippedWithTheirLines) {
    files.put("mods/models/a.glb", triangle_glb(1));
    files.put("mods/models/a_mid.glb", triangle_glb(2));
    files.put("mods/models/a_low.glb", triangle_glb(3));
    // The text does not begin with the "glTF" magic of a binary glTF file, hence the `BadMagic`
    // line expected below.
    files.put("mods/models/broken.glb", "not a mesh file at all");
    const std::vector<NpcModelLevels> models = load_all({"gone.glb", "broken.glb", "a.glb"});
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].name, "a.glb");
    // Lines about a file carry its full path, while the summary lines carry the name as it was
    // given. Each failed name has one of each, in that order.
    const std::vector<std::string> expected = {
        "sembla: npc model: '" + models_path("gone.glb") + "' not found",
        "sembla: npc model gone.glb: NOT FOUND",
        "sembla: npc model " + models_path("broken.glb") + ": " +
            std::string(quarn::glb_error_text(quarn::GlbError::BadMagic)),
        "sembla: npc model broken.glb: NOT FOUND",
        "sembla: npc model a.glb: 3 detail level(s)",
    };
    EXPECT_EQ(files.log_texts(), expected);
}

TEST_F(NpcModels, SideTextureIsTakenOnlyAtItsExactSize) {
    struct Row {
        const char* name;
        int extra;
        bool taken;
    };
    // The header says 4 x 4, so 8 + 4 * 4 * 4 = 72 bytes is the one length that fits; one byte
    // either way is refused.
    const Row rows[] = {{"72 bytes", 0, true}, {"71 bytes", -1, false}, {"73 bytes", 1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        files.put("mods/models/t.glb", triangle_glb(1));
        files.put("mods/models/t.tex", tex_file(4, 4, row.extra));
        const std::optional<NpcModel> model = load_npc_model("t.glb");
        // The model has to load in all three rows: a refused side file costs the texture, not the
        // mesh.
        ASSERT_TRUE(model);
        ASSERT_EQ(model->texture.has_value(), row.taken);
        if (row.taken) {
            EXPECT_EQ(model->texture->width, 4u);
            EXPECT_EQ(model->texture->height, 4u);
            const std::string file = tex_file(4, 4);
            EXPECT_EQ(model->texture->rgba,
                      std::vector<std::uint8_t>(file.begin() + 8, file.end()));
        }
    }
}

// A dot in a folder name does not cut the path: the side file sits beside the mesh.
TEST_F(NpcModels, DottedFoldersStillFindTheSideTexture) {
    for (const std::string name : {"x.y/a.glb", "mods/Title 1.0/models/a.glb"}) {
        SCOPED_TRACE(name);
        // A name that starts with "mods/" is used as the path itself, any other is looked up under
        // "mods/models/". The test has to put its files where the loader will resolve each form.
        const std::string folder = name.starts_with("mods/") ? name : "mods/models/" + name;
        // Drops the four characters of ".glb". Cutting at the first dot instead would turn
        // "mods/models/x.y/a.glb" into "mods/models/x" and miss the side file.
        const std::string stem = folder.substr(0, folder.size() - 4);
        files.put(folder, triangle_glb(1));
        files.put(stem + ".tex", tex_file(2, 1));
        const std::optional<NpcModel> model = load_npc_model(name);
        ASSERT_TRUE(model);
        EXPECT_TRUE(model->texture.has_value());
    }
}

TEST_F(NpcModels, AnUnskinnedMeshComesBackWithTheAutomaticSkin) {
    files.put("mods/models/plain.glb", triangle_glb(1));
    files.put("mods/models/skinned.glb", skinned_glb(0));
    const std::optional<NpcModel> plain = load_npc_model("plain.glb");
    ASSERT_TRUE(plain);
    // The file has no skin, so these names come from the automatic one; the skinned file below has
    // to keep its own single joint instead.
    EXPECT_EQ(plain->mesh.joint_names.size(), 15u);
    EXPECT_EQ(plain->mesh.joint_names[0], "SKEL_Pelvis");
    const std::optional<NpcModel> skinned = load_npc_model("skinned.glb");
    ASSERT_TRUE(skinned);
    EXPECT_EQ(skinned->mesh.joint_names, (std::vector<std::string>{"SKEL_Head"}));
}

// Every joint a vertex names is one of the mesh's joints, whatever the file says.
TEST_F(NpcModels, JointIndicesStayBelowTheJointCount) {
    // Index 5 lies beyond the one joint the file declares, and the unbound node leaves it as
    // written. The loop looks at every slot whatever its weight, so a slot that lost its weight
    // must also end up holding an index in range.
    files.put("mods/models/stray.glb", skinned_glb(5, false));
    const std::optional<NpcModel> model = load_npc_model("stray.glb");
    ASSERT_TRUE(model);
    const std::size_t joints = model->mesh.joint_names.size();
    ASSERT_GT(joints, 0u);
    for (std::size_t v = 0; v < model->mesh.joints.size(); ++v) {
        for (const std::uint16_t j : model->mesh.joints[v]) {
            EXPECT_LT(j, joints) << "vertex " << v;
        }
    }
}

// Texture sets on the simulated texture store.
class NpcModelsTextures : public quarn::testing::GameTest {
protected:
    // The pixels of registration `index` (after the 128-byte DDS header).
    std::vector<std::uint8_t> pixels_of(std::size_t index) const {
        const auto reg = store.registrations().at(index);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(reg.buffer);
        // Copies from byte 128 up to the registered length, so the result holds pixel bytes alone
        // and its size is checked along with its content.
        return std::vector<std::uint8_t>(bytes + 128, bytes + reg.length);
    }
    // The names come in the order of the attempts, and refused registrations are listed too; the
    // counts in the tests below depend on that.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& reg : store.registrations()) {
            out.push_back(reg.name);
        }
        return out;
    }

    quarn::sim::SimTextureStore store{game};
    quarn::ServicesCell services;
};

std::vector<std::uint8_t> solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 16; ++i) {
        out.insert(out.end(), {r, g, b, a});
    }
    return out;
}

// Without pixels the diffuse is a white 4 x 4 texture. The flat normal tells the byte order:
// 0xFFFF8080 read from its lowest byte gives 128, 128, 255, 255, while the opposite order would
// give 255, 255, 128, 128.
TEST_F(NpcModelsTextures, SolidColoursHoldRedInTheLowestByte) {
    const TextureSet set = make_texture_set(services, "quarn_npc_1", nullptr);
    ASSERT_FALSE(set.empty());
    EXPECT_EQ(set.normal.state, TextureEntryState::Present);
    EXPECT_EQ(set.specular.state, TextureEntryState::Present);
    EXPECT_EQ(names(), (std::vector<std::string>{"quarn_npc_1", "quarn_npc_1_n", "quarn_npc_1_s"}));
    EXPECT_EQ(pixels_of(0), solid(255, 255, 255, 255));
    EXPECT_EQ(pixels_of(1), solid(128, 128, 255, 255));
    EXPECT_EQ(pixels_of(2), solid(40, 40, 40, 255));
    // Matching the slots ties each field to its own registration, so a swapped normal and specular
    // would show.
    EXPECT_EQ(set.diffuse.slot, store.registrations()[0].slot);
    EXPECT_EQ(set.normal.texture.slot, store.registrations()[1].slot);
    EXPECT_EQ(set.specular.texture.slot, store.registrations()[2].slot);
}

TEST_F(NpcModelsTextures, ASetTakesItsPixelsAndFailsOnlyWithoutADiffuse) {
    BakedTexture texture{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    const TextureSet made = make_texture_set(services, "quarn_pl_1", &texture);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(pixels_of(0), texture.rgba);

    // Refuses the next registration alone, which is the diffuse of "quarn_pl_2". The first set
    // made three and the refused attempt is the fourth, so neither "_n" nor "_s" was tried.
    store.fail_next(1);
    const TextureSet no_diffuse = make_texture_set(services, "quarn_pl_2", &texture);
    EXPECT_TRUE(no_diffuse.empty());
    EXPECT_EQ(no_diffuse.normal.state, TextureEntryState::NoSet);
    EXPECT_EQ(store.registrations().size(), 4u) << "nothing more after the failed diffuse";

    // A name taken by a loaded dictionary refuses the normal alone.
    store.load("quarn_pl_3_n");
    // A missing normal is `Absent`, not `NoSet`, so the set does not count as empty and the
    // specular is still made after the refusal.
    const TextureSet partial = make_texture_set(services, "quarn_pl_3", nullptr);
    EXPECT_FALSE(partial.empty());
    EXPECT_EQ(partial.normal.state, TextureEntryState::Absent);
    EXPECT_EQ(partial.specular.state, TextureEntryState::Present);
}

TEST_F(NpcModelsTextures, AtlasNamesCountUpAndAFailedAttemptUsesAValue) {
    Soldiers soldiers;
    // Without pixels the call returns before it takes a number from the counter or registers
    // anything.
    EXPECT_TRUE(soldiers.atlas_texture(services).empty()) << "no atlas pixels";
    EXPECT_EQ(soldiers.texture_name_counter, 0u);
    EXPECT_TRUE(store.registrations().empty());

    soldiers.atlas_pixels = BakedTexture{1, 1, {9, 8, 7, 6}};
    // The texture names carry the clock's milliseconds in hex, so this reading has to be the same
    // millisecond that `atlas_texture` sees.
    const auto ms = static_cast<std::uint32_t>(quarn::rt::now_us() / 1000);
    // The refused attempt uses up number 1 and leaves the cache empty, so the next call tries
    // again as number 2. That gives four registrations: the refused "_1", then "_2" with its "_n"
    // and "_s".
    store.fail_next(1);
    EXPECT_TRUE(soldiers.atlas_texture(services).empty());
    EXPECT_TRUE(soldiers.atlas_cache.empty());
    const TextureSet made = soldiers.atlas_texture(services);
    ASSERT_FALSE(made.empty());
    const std::string name = quarn::rt::format("quarn_atlas_{:x}_2", ms);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"quarn_atlas_" + quarn::rt::format("{:x}", ms) + "_1", name,
                                        name + "_n", name + "_s"}));
    // A cached set is returned as it is: the registrations stay at four and the counter at 2.
    EXPECT_EQ(soldiers.atlas_texture(services).diffuse, made.diffuse) << "from the cache";
    EXPECT_EQ(store.registrations().size(), 4u);
    EXPECT_EQ(soldiers.texture_name_counter, 2u);
}

} // namespace

namespace {

// What a prepared mesh promises: a skin whose every joint index names one of its joints.
void expect_prepared(const quarn::GlbMesh& mesh) {
    ASSERT_FALSE(mesh.positions.empty());
    ASSERT_EQ(mesh.joints.size(), mesh.positions.size());
    ASSERT_FALSE(mesh.joint_names.empty());
    for (const auto& joints : mesh.joints) {
        for (const std::uint16_t j : joints) {
            ASSERT_LT(j, mesh.joint_names.size());
        }
    }
}

// The lengths run from 0 to the full size, so the empty input is covered too. A shortened file may
// give either answer, but the whole file has to parse although its joint index 5 is out of range:
// a stray index is repaired, not reported as an error.
TEST(NpcModelsSweeps, EveryPrefixOfAModelFileIsAMeshOrAnError) {
    const std::string file = skinned_glb(5);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()),
                                              file.size());
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const auto mesh = prepare_npc_mesh(bytes.first(n));
        if (n == bytes.size()) {
            ASSERT_TRUE(mesh);
        }
        if (mesh) {
            expect_prepared(*mesh);
        }
    }
}

TEST(NpcModelsSweeps, EveryCorruptedByteGivesAMeshOrAnError) {
    const std::string file = skinned_glb(5);
    for (std::size_t at = 0; at < file.size(); ++at) {
        for (const std::uint8_t value : {0x00, 0x05, 0x7F, 0xFF}) {
            SCOPED_TRACE(quarn::rt::format("byte {} = {}", at, value));
            // A fresh copy for each value keeps the damage to one byte at a time. Where the value
            // equals the byte already there, the intact file is simply prepared again.
            std::vector<std::uint8_t> bytes(file.begin(), file.end());
            bytes[at] = value;
            if (const auto mesh = prepare_npc_mesh(bytes)) {
                expect_prepared(*mesh);
            }
        }
    }
}

} // namespace
