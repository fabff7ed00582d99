/*
 * Runs the camera functions against a simulated game, in which `SimCameras` plays the manager, the
 * commands, the cutscene slots and the container. A test sets the sim's answers, calls a public
 * function, then checks both the result and the trace: which offsets were called, how often, and
 * whether locks were released as often as taken. Many tests are tables whose rows are named by
 * `SCOPED_TRACE`, and where a row has a refusal text, null stands for success. Rows often share
 * one sim, so they clear the trace or compare counts with those taken just before the call.
 */
#include "quarn/game/cameras.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "quarn/game/game_test_support.hpp"
#include "sim/game/sim_cameras.hpp"
#include "sim/game/sim_entities.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

constexpr float k_pi = 3.14159265f;
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// The game's offsets, from the documents (the library's come from its own table).
constexpr std::uint64_t k_cmd_exists = 0x3CD0250;
constexpr std::uint64_t k_cmd_set_position = 0x3CD6540;
constexpr std::uint64_t k_cmd_set_rotation = 0x3CD67E0;
constexpr std::uint64_t k_cmd_set_fov = 0x3CD6640;
constexpr std::uint64_t k_cmd_activate = 0x3CD64A0;
constexpr std::uint64_t k_cmd_destroy = 0x3CD3BA0;
constexpr std::uint64_t k_fn_render_scripted = 0x5B7EDC0;
constexpr std::uint64_t k_fn_give_view_back = 0x18EDFA0;
constexpr std::uint64_t k_fn_drop_id = 0x57F3240;
constexpr std::uint64_t k_fn_container_lock = 0x347FD0;
constexpr std::uint64_t k_create_kind = 0x19286A9;

// Sine and cosine of a float quarter turn miss 0 by about 4e-8, so computed rows are compared with
// a tolerance.
void expect_vec(Vec3 got, Vec3 want, float tolerance = 1e-6f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// Exact comparison: these values are handed to the sim without arithmetic on the way, so a
// difference would mean that one was changed or swapped.
void expect_sim(SimPosition got, Vec3 want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
}

// `cams` is built on the base fixture's `game`, which therefore exists before it and outlives it.
class Cameras : public quarn::testing::GameTest {
protected:
    // The offsets of the calls made so far, stubs of the game only.
    std::vector<std::uint64_t> called() const {
        std::vector<std::uint64_t> offsets;
        for (const GameCall& call : game.calls()) {
            offsets.push_back(call.offset);
        }
        return offsets;
    }
    // Clears the trace after creating, so a test counts only its own calls. When creation fails it
    // returns -1, an id the camera functions treat as gone, so later checks cannot pass by
    // reaching camera 0.
    std::int32_t make_camera() {
        const Result<std::int32_t> id = create_camera({1, 2, 3}, {0, 0, 0}, 50);
        EXPECT_TRUE(id.has_value());
        game.clear_calls();
        return id.value_or(-1);
    }

    SimCameras cams{game};
};

} // namespace

TEST_F(Cameras, StateOfTheRenderingCamera) {
    // Each of these numbers is exact in binary, which is what lets the checks below use equality
    // instead of a tolerance.
    cams.set_game_camera({1.5f, -2, 30}, {0.25f, 0, -1.5f}, 45);
    const Result<CameraState> state = camera_state();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->position, (Vec3{1.5f, -2, 30}));
    EXPECT_EQ(state->rotation, (Vec3{0.25f, 0, -1.5f}));
    EXPECT_EQ(state->fov_degrees, 45);
    EXPECT_EQ(cams.rotation_order_asked(), 2u);

    // With nothing filled in the link, commands answer `NotInGame`. The snapshot has to pass on
    // that error from its first step, the camera state.
    host.link().filled = 0;
    EXPECT_EQ(camera_state().error().kind, ErrorKind::NotInGame);
    EXPECT_EQ(world_snapshot().error().kind, ErrorKind::NotInGame);
    host.link().filled = 1;
}

TEST_F(Cameras, SnapshotBytes) {
    // Camera at (1, 2, 3), not turned, 60 degrees; 13:30. Sixteen little-endian 32-bit words.
    cams.set_game_camera({1, 2, 3}, {0, 0, 0}, 60);
    cams.set_clock(13, 30);
    const Result<Scene3dView> view = world_snapshot();
    ASSERT_TRUE(view.has_value());
    // Written as bits because comparing floats cannot tell 0 from -0 and would not notice a moved
    // field. For example 13.5 is 1.6875 × 8, which gives 0x41580000, and 0x80000000 is -0.
    const std::uint32_t golden[16] = {
        0x3F800000, 0x40000000, 0x40400000, 0x42700000, // position 1, 2, 3; fov 60
        0x3F800000, 0x00000000, 0x80000000, 0x41580000, // right 1, 0, -0 (-cx sy); clock 13.5
        0x80000000, 0x3F800000, 0x00000000, 0x00000000, // forward -0 (-sz cx), 1, 0; 0
        0x00000000, 0x00000000, 0x3F800000, 0x00000000, // up 0, 0, 1; 0
    };
    std::uint8_t bytes[64];
    std::memcpy(bytes, &*view, sizeof bytes);
    for (int i = 0; i < 16; ++i) {
        // The top byte is cast before the shift: as a plain int, 0x80 shifted by 24 would go past
        // the positive range, and the words for -0 have just that byte.
        const std::uint32_t word = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                                   static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
        EXPECT_EQ(word, golden[i]) << "word " << i;
    }
}

TEST_F(Cameras, SnapshotFieldOfViewAndClock) {
    struct Row {
        float fov;
        std::uint32_t hours, minutes;
        float want_fov, want_clock;
    };
    // The fallback boundary lies at 1: exactly 1.0 becomes 50, while 1.5 is kept. Positive
    // infinity would pass a mere "greater than 1" test, so it has its own row. 23:59 checks the
    // fraction: 59 / 60 is 0.98333.
    const Row rows[] = {
        {60, 13, 30, 60, 13.5f},   {1.0f, 0, 0, 50, 0},        {1.5f, 23, 59, 1.5f, 23.983334f},
        {k_nan, 6, 15, 50, 6.25f}, {k_inf, 12, 0, 50, 12},     {-k_inf, 12, 0, 50, 12},
        {0.5f, 12, 0, 50, 12},     {130, 12, 45, 130, 12.75f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.fov << " " << row.hours << ":" << row.minutes);
        // Three different angles make the rows differ, so right, forward and up cannot be swapped
        // unnoticed.
        cams.set_game_camera({0, 0, 0}, {0.1f, 0.2f, 0.3f}, row.fov);
        cams.set_clock(row.hours, row.minutes);
        const Result<Scene3dView> view = world_snapshot();
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->fov_degrees, row.want_fov);
        EXPECT_FLOAT_EQ(view->clock_hours, row.want_clock);
        // Equality is fair here because both sides come from the same function with the same
        // input; the values themselves are checked in the tests of `euler_to_matrix`.
        const MatrixRows m = euler_to_matrix({0.1f, 0.2f, 0.3f});
        EXPECT_EQ(view->right, m.r0);
        EXPECT_EQ(view->forward, m.r1);
        EXPECT_EQ(view->up, m.r2);
    }
}

TEST(EulerToMatrix, RowsWorkedOutByHand) {
    struct Row {
        const char* name;
        Vec3 rotation;
        MatrixRows want;
    };
    // Each row turns about one axis at most, so a wrong sign points to one angle. A pitch of a
    // quarter turn has cx = 0 and sx = 1, which makes forward (0, 0, 1): positive pitch looks up.
    // A roll of a quarter turn leaves forward at (0, 1, 0) and takes right to (0, 0, -1).
    const Row rows[] = {
        {"none", {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"heading a quarter turn", {0, 0, k_pi / 2}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
        {"pitch a quarter turn", {k_pi / 2, 0, 0}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
        {"roll a quarter turn", {0, k_pi / 2, 0}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
        {"heading a half turn", {0, 0, k_pi}, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MatrixRows m = euler_to_matrix(row.rotation);
        expect_vec(m.r0, row.want.r0);
        expect_vec(m.r1, row.want.r1);
        expect_vec(m.r2, row.want.r2);
    }
}

TEST(EulerToMatrix, AnyRotationIsOrthonormalAndRightHanded) {
    // All three angles are set at once, which reaches the terms with three factors that vanish in
    // the single-axis rows.
    for (const Vec3 r : {Vec3{0.3f, -0.7f, 2.1f}, Vec3{-1.2f, 0.4f, -3.0f}, Vec3{1, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << r.x << " " << r.y << " " << r.z);
        const MatrixRows m = euler_to_matrix(r);
        const auto dot = [](Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
        EXPECT_NEAR(dot(m.r0, m.r0), 1, 1e-5);
        EXPECT_NEAR(dot(m.r1, m.r1), 1, 1e-5);
        EXPECT_NEAR(dot(m.r2, m.r2), 1, 1e-5);
        EXPECT_NEAR(dot(m.r0, m.r1), 0, 1e-5);
        EXPECT_NEAR(dot(m.r0, m.r2), 0, 1e-5);
        // Right × forward must give up. A mirrored matrix would pass the length and angle checks
        // above but fail this one. It also covers forward against up, a pair with no dot product
        // of its own here.
        const Vec3 cross = {m.r0.y * m.r1.z - m.r0.z * m.r1.y, m.r0.z * m.r1.x - m.r0.x * m.r1.z,
                            m.r0.x * m.r1.y - m.r0.y * m.r1.x};
        expect_vec(cross, m.r2, 1e-5f);
    }
}

TEST(HeadingFromOffset, TheForwardRowsRule) {
    struct Row {
        float dx, dy, heading;
    };
    // Forward for a heading h is (-sin h, cos h), so looking along (1, 0) needs sin h = -1, a
    // heading of -pi / 2. Straight back appears with both signs of zero, because `atan2` picks +pi
    // or -pi by that sign; both must come out as +pi.
    const Row rows[] = {{0, 1, 0},         {1, 0, -k_pi / 2}, {-1, 0, k_pi / 2},     {0, -1, k_pi},
                        {-0.0f, -1, k_pi}, {3, 3, -k_pi / 4}, {-2, -2, 3 * k_pi / 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.dx << ", " << row.dy);
        const float h = heading_from_offset(row.dx, row.dy);
        EXPECT_NEAR(h, row.heading, 1e-6);
        // Strictly greater: -pi is outside the range, so one direction never has two headings.
        EXPECT_GT(h, -k_pi);
        EXPECT_EQ(h, heading_of_forward(row.dx, row.dy));
    }
}

TEST_F(Cameras, CreateUnderTheLockThenPlaceTurnAndActivate) {
    const Result<std::int32_t> id = create_camera({1, 2, 3}, {0.5f, 0, -1}, 70);
    ASSERT_TRUE(id.has_value());
    // The sim fills more of the answer than its low half, so this fails if the id is not cut to 32
    // bits.
    EXPECT_EQ(*id, 0) << "the 32-bit answer, not the rest of rax";
    ASSERT_EQ(cams.creations().size(), 1u);
    EXPECT_EQ(cams.creations()[0].manager, cams.manager());
    EXPECT_EQ(cams.creations()[0].kind, k_create_kind);
    EXPECT_TRUE(cams.creations()[0].under_lock);
    // One taking and one release for the whole creation, although four more steps follow it: they
    // do not take the camera lock again.
    EXPECT_EQ(cams.camera_lock_takings(), 1);
    EXPECT_EQ(cams.camera_lock_releases(), 1);
    const std::optional<SimCamera> camera = cams.camera(0);
    ASSERT_TRUE(camera.has_value());
    expect_sim(camera->position, {1, 2, 3});
    expect_sim(camera->rotation, {0.5f, 0, -1});
    EXPECT_EQ(camera->rotation_order, 2u);
    EXPECT_EQ(camera->fov, 70);
    EXPECT_TRUE(camera->active);
    // Four pairs, since the three setters and the activation each ask whether the camera exists
    // before they send their own command.
    const std::vector<std::uint64_t> commands = {
        k_cmd_exists, k_cmd_set_position, k_cmd_exists, k_cmd_set_rotation,
        k_cmd_exists, k_cmd_set_fov,      k_cmd_exists, k_cmd_activate};
    std::vector<std::uint64_t> seen = called();
    // Calls that are not in the list, such as the manager lookup, are removed, which leaves the
    // order of the listed commands to compare.
    std::erase_if(seen, [&](std::uint64_t o) {
        return std::find(commands.begin(), commands.end(), o) == commands.end();
    });
    EXPECT_EQ(seen, commands);
    // The second camera gets the next id, and a field of view of exactly 1 is accepted.
    EXPECT_EQ(create_camera({0, 0, 0}, {0, 0, 0}, 1).value_or(-1), 1);
}

TEST_F(Cameras, CreationRefusals) {
    const char* const k_bad_view = "non-finite view, or field of view outside 1 to 130";
    struct Row {
        const char* name;
        Vec3 position, rotation;
        float fov;
        const char* refusal; // null: created
        ErrorKind kind;
    };
    // Both limits are tried on the limit and just outside it. The non-finite values sit in the y
    // of the position and the z of the rotation, so a check of the first component alone would
    // fail.
    const Row rows[] = {
        {"fov 1", {0, 0, 0}, {0, 0, 0}, 1.0f, nullptr, {}},
        {"fov 130", {0, 0, 0}, {0, 0, 0}, 130.0f, nullptr, {}},
        {"fov 0.99", {0, 0, 0}, {0, 0, 0}, 0.99f, k_bad_view, ErrorKind::InvalidArgument},
        {"fov 130.01", {0, 0, 0}, {0, 0, 0}, 130.01f, k_bad_view, ErrorKind::InvalidArgument},
        {"fov NaN", {0, 0, 0}, {0, 0, 0}, k_nan, k_bad_view, ErrorKind::InvalidArgument},
        {"position inf", {0, k_inf, 0}, {0, 0, 0}, 50, k_bad_view, ErrorKind::InvalidArgument},
        {"rotation NaN", {0, 0, 0}, {0, 0, k_nan}, 50, k_bad_view, ErrorKind::InvalidArgument},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows that succeed leave calls behind, so the trace must start empty for the check
        // below to mean anything.
        game.clear_calls();
        const std::size_t before = cams.creations().size();
        const Result<std::int32_t> id = create_camera(row.position, row.rotation, row.fov);
        if (row.refusal == nullptr) {
            EXPECT_TRUE(id.has_value());
            continue;
        }
        ASSERT_FALSE(id.has_value());
        EXPECT_EQ(id.error(), FrameworkError(row.kind, row.refusal));
        // An empty trace means that not even the manager was asked for.
        EXPECT_TRUE(game.calls().empty()) << "refused before anything reaches the game";
        EXPECT_EQ(cams.creations().size(), before);
    }
}

TEST_F(Cameras, NoManagerOrNoIdIsNoFreeCamera) {
    const FrameworkError no_free = FrameworkError::refused("no free camera");
    struct Row {
        const char* name;
        std::uint64_t manager; // 0: none
        bool game_refuses;
        bool reaches_the_body;
    };
    // The first three rows fail in `camera_manager`, for a null address, a misaligned one and an
    // aligned one that cannot be read. Only the last gets as far as the creation call, and it
    // fails on the id.
    const Row rows[] = {
        {"no manager", 0, false, false},
        {"manager not 8-aligned", cams.manager() + 4, false, false},
        {"manager not mapped", game.address(0x9000000), false, false},
        {"the game gives no id", cams.manager(), true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cams.set_manager_answer(row.manager);
        cams.refuse_creation = row.game_refuses;
        const std::size_t before = cams.creations().size();
        const int takings = cams.camera_lock_takings();
        EXPECT_EQ(create_camera({0, 0, 0}, {0, 0, 0}, 50).error(), no_free);
        EXPECT_EQ(cams.creations().size(), before + (row.reaches_the_body ? 1 : 0));
        EXPECT_EQ(cams.camera_lock_takings(), takings + (row.reaches_the_body ? 1 : 0));
        // The row where the game gives no id has taken the lock, so this checks that the lock is
        // released before that refusal is returned.
        EXPECT_EQ(cams.camera_lock_releases(), cams.camera_lock_takings());
        EXPECT_EQ(cams.camera_count(), 0u);
    }
}

TEST_F(Cameras, LaterStepErrorIsTheAnswerAndTheCameraStays) {
    // The game hands out an id but the camera behind it does not exist. The first setter's
    // existence test therefore fails, and its `EntityGone` becomes the answer of the whole
    // creation.
    cams.lose_new_cameras = true;
    EXPECT_EQ(create_camera({0, 0, 0}, {0, 0, 0}, 50).error().kind, ErrorKind::EntityGone);
    // The id is still held: a failed later step does not undo the creation.
    EXPECT_TRUE(cams.id_held(0));
}

TEST_F(Cameras, SettersRefuseBadValuesThenGoneCameras) {
    const std::int32_t id = make_camera();
    const char* const fov_text = "the field of view is 1 to 130 degrees";
    struct Row {
        const char* name;
        // A plain function pointer, which works because the lambdas capture nothing; `k_nan` and
        // `k_inf` are constants at namespace scope.
        Result<> (*call)(std::int32_t);
        const char* refusal; // null: done
    };
    const Row rows[] = {
        {"fov 1", [](std::int32_t i) { return set_camera_fov(i, 1.0f); }, nullptr},
        {"fov 130", [](std::int32_t i) { return set_camera_fov(i, 130.0f); }, nullptr},
        {"fov 0.99", [](std::int32_t i) { return set_camera_fov(i, 0.99f); }, fov_text},
        {"fov 130.01", [](std::int32_t i) { return set_camera_fov(i, 130.01f); }, fov_text},
        {"fov NaN", [](std::int32_t i) { return set_camera_fov(i, k_nan); }, fov_text},
        {"position NaN",
         [](std::int32_t i) {
             return set_camera_position(i, {k_nan, 0, 0});
         },
         "non-finite position"},
        {"position inf",
         [](std::int32_t i) {
             return set_camera_position(i, {0, 0, -k_inf});
         },
         "non-finite position"},
        {"rotation inf",
         [](std::int32_t i) {
             return set_camera_rotation(i, {0, k_inf, 0});
         },
         "non-finite rotation"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        game.clear_calls();
        const Result<> r = row.call(id);
        if (row.refusal == nullptr) {
            EXPECT_TRUE(r.has_value());
            continue;
        }
        EXPECT_EQ(r.error(), FrameworkError::invalid_argument(row.refusal));
        // The camera exists here, so an empty trace shows that the value is tested before the
        // existence command is sent.
        EXPECT_TRUE(game.calls().empty());
    }
    // The last accepted value. Had one of the refused values got through, it would have replaced
    // 130.
    EXPECT_EQ(cams.camera(id)->fov, 130);

    // A camera that is gone, or an id that never was one: the existence test and nothing else.
    for (const std::int32_t gone : {id + 1, -1}) {
        SCOPED_TRACE(gone);
        game.clear_calls();
        const FrameworkError error = FrameworkError::entity_gone(0);
        EXPECT_EQ(set_camera_position(gone, {0, 0, 0}).error(), error);
        EXPECT_EQ(set_camera_rotation(gone, {0, 0, 0}).error(), error);
        EXPECT_EQ(set_camera_fov(gone, 50).error(), error);
        EXPECT_EQ(activate_camera(gone).error(), error);
        EXPECT_EQ(render_camera(gone).error(), error);
        EXPECT_EQ(aim_camera(gone, {0, 0, 0}, {1, 1, 1}).error(), error);
        EXPECT_FALSE(camera_exists(gone));
        for (const GameCall& call : game.calls()) {
            EXPECT_EQ(call.offset, k_cmd_exists);
        }
        // Seven operations, one existence test each. `aim_camera` adds only one because it stops
        // at the position step, and `render_camera` stops before it looks up the manager.
        EXPECT_EQ(game.calls().size(), gone < 0 ? 0u : 7u);
    }
}

TEST_F(Cameras, RenderThroughAScriptedCamera) {
    struct Row {
        const char* name;
        std::uint32_t state;
        bool switches;
    };
    // States 2 and 7 lie on the side that calls for a switch, 1 and 0 on the side that does not.
    // The camera is activated in all four rows.
    const Row rows[] = {
        {"the game's camera renders", 2, true},
        {"state 7", 7, true},
        {"a scripted camera renders", 1, false},
        {"state 0", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new camera for each row also clears the trace, so the counts below belong to this row
        // alone.
        const std::int32_t id = make_camera();
        cams.set_render_state(row.state);
        ASSERT_TRUE(render_camera(id).has_value());
        EXPECT_EQ(game.calls_to(k_cmd_activate).size(), 1u);
        EXPECT_EQ(game.calls_to(k_fn_render_scripted).size(), row.switches ? 1u : 0u);
        // The effects are checked only where a switch took place; in the other rows nothing tells
        // the sim which camera to render.
        if (row.switches) {
            EXPECT_EQ(cams.rendering(), id);
            EXPECT_EQ(cams.render_state(), 1u);
        }
    }
    const std::int32_t id = make_camera();
    cams.remove_manager();
    EXPECT_EQ(render_camera(id).error().kind, ErrorKind::NotInGame);
    EXPECT_EQ(game.calls_to(k_cmd_activate).size(), 1u) << "activated all the same";
}

TEST_F(Cameras, GiveTheViewBack) {
    // Begins with the game's camera rendering, when the request must succeed without a call.
    cams.set_render_state(2);
    EXPECT_TRUE(render_gameplay_camera().has_value());
    EXPECT_TRUE(game.calls_to(k_fn_give_view_back).empty()) << "the game's camera renders";

    cams.set_render_state(1);
    EXPECT_TRUE(render_gameplay_camera().has_value());
    EXPECT_EQ(game.calls_to(k_fn_give_view_back).size(), 1u);
    EXPECT_EQ(cams.render_state(), 2u);

    cams.set_render_state(1);
    // Taken away while a scripted camera is marked as rendering, so a give-back would be due. The
    // count below stays at 1, which shows that neither function reached the game.
    cams.remove_manager();
    EXPECT_EQ(render_gameplay_camera().error().kind, ErrorKind::NotInGame);
    EXPECT_FALSE(give_view_back());
    EXPECT_EQ(game.calls_to(k_fn_give_view_back).size(), 1u);
}

TEST_F(Cameras, DestroyDropsTheIdUnderTheLock) {
    const std::int32_t shown = make_camera();
    const std::int32_t hidden = make_camera();
    // The sim must start from the game's camera, or `render_camera` would only activate and
    // `shown` would not be the one that renders.
    cams.set_render_state(2);
    ASSERT_TRUE(render_camera(shown).has_value());
    game.clear_calls();

    destroy_camera(shown); // it renders: the view goes back
    EXPECT_FALSE(cams.camera(shown).has_value());
    EXPECT_FALSE(cams.id_held(shown));
    EXPECT_EQ(game.calls_to(k_fn_give_view_back).size(), 1u);
    EXPECT_EQ(cams.render_state(), 2u);

    game.clear_calls();
    const int takings = cams.camera_lock_takings();
    destroy_camera(hidden);
    // The camera that does not render is destroyed by the same command; only its answer differs,
    // and so the view is left alone.
    EXPECT_EQ(game.calls_to(k_cmd_destroy).size(), 1u);
    EXPECT_TRUE(game.calls_to(k_fn_give_view_back).empty());
    // One taking for the drop. Destroying the camera does not take this lock.
    EXPECT_EQ(cams.camera_lock_takings(), takings + 1);
    EXPECT_EQ(cams.dropped(), (std::vector<std::int32_t>{shown, hidden}));

    game.clear_calls();
    destroy_camera(hidden); // gone: only the drop
    EXPECT_TRUE(game.calls_to(k_cmd_destroy).empty());
    // The drop does not depend on the camera still existing, so a second destroy sends it again.
    EXPECT_EQ(game.calls_to(k_fn_drop_id).size(), 1u);
}

TEST_F(Cameras, NegativeIdDropsNothing) {
    // Camera 0 exists on purpose: if a negative id were changed into a valid one on the way, its
    // drop would show in the last check.
    make_camera();
    // The smallest 32-bit value is included because it has no positive counterpart, which would
    // upset code that negates the id.
    for (const std::int32_t id : {-1, -2, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(id);
        destroy_camera(id);
        EXPECT_TRUE(game.calls().empty());
        EXPECT_TRUE(cams.dropped().empty());
        EXPECT_TRUE(cams.id_held(0));
    }
}

TEST_F(Cameras, DestroyWithoutAManagerOnlyDestroys) {
    const std::int32_t id = make_camera();
    // The camera was made while the manager was there. Destroying goes through a command that
    // needs no manager, while the drop needs one and is left out together with its lock.
    cams.remove_manager();
    const int takings = cams.camera_lock_takings();
    destroy_camera(id);
    EXPECT_EQ(game.calls_to(k_cmd_destroy).size(), 1u);
    EXPECT_TRUE(cams.dropped().empty());
    EXPECT_EQ(cams.camera_lock_takings(), takings);
}

TEST_F(Cameras, AimAtATarget) {
    const std::int32_t id = make_camera();
    struct Row {
        const char* name;
        Vec3 from, to;
        float pitch, heading;
    };
    // In the first two rows the ground distance is 0, which has no direction, so the heading must
    // be 0. In the last, dx and dy are -3 and the height is √18, the same as the ground distance:
    // the pitch is pi / 4 and the heading 3 pi / 4.
    const Row rows[] = {
        {"straight above", {5, 5, 0}, {5, 5, 10}, k_pi / 2, 0},
        {"straight below", {5, 5, 0}, {5, 5, -1}, -k_pi / 2, 0},
        {"north", {0, 0, 0}, {0, 10, 0}, 0, 0},
        {"east", {0, 0, 0}, {10, 0, 0}, 0, -k_pi / 2},
        {"south-west and up", {1, 1, 1}, {-2, -2, 1 + std::sqrt(18.0f)}, k_pi / 4, 3 * k_pi / 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(aim_camera(id, row.from, row.to).has_value());
        const SimCamera camera = *cams.camera(id);
        expect_sim(camera.position, row.from);
        EXPECT_NEAR(camera.rotation.x, row.pitch, 1e-6);
        // Exact, because the roll is set to the constant 0 and not computed.
        EXPECT_EQ(camera.rotation.y, 0);
        EXPECT_NEAR(camera.rotation.z, row.heading, 1e-6);
    }
    // The target is not checked by itself: its NaN runs through the angle arithmetic and is caught
    // as a bad rotation. In the next check the start point is refused first, as a bad position.
    EXPECT_EQ(aim_camera(id, {0, 0, 0}, {k_nan, 0, 0}).error(),
              FrameworkError::invalid_argument("non-finite rotation"));
    EXPECT_EQ(aim_camera(id, {k_inf, 0, 0}, {0, 0, 0}).error(),
              FrameworkError::invalid_argument("non-finite position"));
}

namespace {

// Entities are added to the same simulated game, so a handle made or returned by a probe can be
// resolved against real pool entries.
class Probes : public Cameras {
protected:
    SimEntities world{game};
};

} // namespace

TEST_F(Probes, RefusesBadEndsBeforeStarting) {
    struct Row {
        const char* name;
        Vec3 start, end;
        const char* refusal; // null: runs
    };
    const char* const finite = "the ends must be finite";
    const char* const long_probe = "probes are at most 5 km long";
    // Floats near 5000 lie about 0.0005 apart, so 5000.001f is a different number from 5000 and
    // must be refused. For (3000, 4000, 0.1) the length is about 5000.000001, which a float would
    // round to 5000. The distance in "far apart" is 6e38, more than a float can hold, and must
    // still be reported as too long.
    const Row rows[] = {
        {"exactly 5000 m", {0, 0, 0}, {5000, 0, 0}, nullptr},
        {"5000 m in 3D", {1, 1, 1}, {3001, 4001, 1}, nullptr},
        {"a millimetre longer", {0, 0, 0}, {5000.001f, 0, 0}, long_probe},
        {"5000 m and a bit up", {0, 0, 0}, {3000, 4000, 0.1f}, long_probe},
        {"far apart", {-3e38f, 0, 0}, {3e38f, 0, 0}, long_probe},
        {"NaN start", {k_nan, 0, 0}, {0, 0, 0}, finite},
        {"infinite end", {0, 0, 0}, {0, 0, k_inf}, finite},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = cams.probes().size();
        const Result<std::optional<ProbeHit>> r = probe_line(row.start, row.end, 3);
        if (row.refusal == nullptr) {
            EXPECT_TRUE(r.has_value());
            EXPECT_EQ(cams.probes().size(), before + 1);
            continue;
        }
        EXPECT_EQ(r.error(), FrameworkError::invalid_argument(row.refusal));
        // Refused before the start command, so no shape test is used up.
        EXPECT_EQ(cams.probes().size(), before);
    }
    EXPECT_EQ(cams.probes_pending(), 0u);
}

TEST_F(Probes, StartsWithTheEndsMaskAndIgnoredEntity) {
    const SimEntity ped = world.spawn_ped({0, 0, 0});
    const EntityRef ignored{ped.address, ped.generation, EntityKind::Ped};
    // The mask has its top bit set, so a sign extension to 64 bits would fill the upper half and
    // fail the check on `flags` below.
    ASSERT_TRUE(probe_line({1, 2, 3}, {4, 5, 6}, 0x8000001F, ignored).has_value());
    ASSERT_TRUE(probe_line({1, 2, 3}, {4, 5, 6}, 3).has_value());
    ASSERT_EQ(cams.probes().size(), 2u);
    const SimShapeTest& with = cams.probes()[0];
    expect_sim(with.start, {1, 2, 3});
    expect_sim(with.end, {4, 5, 6});
    EXPECT_EQ(with.flags, 0x8000001Fu) << "zero-extended";
    EXPECT_EQ(with.ignored[0], 0x77u);
    EXPECT_EQ(with.ignored[1], ped.address);
    EXPECT_EQ(with.last, 0u);
    // Without an ignored entity both words of the handle go out as zero.
    EXPECT_EQ(cams.probes()[1].ignored[0], 0u);
    EXPECT_EQ(cams.probes()[1].ignored[1], 0u);

    // The reference keeps its old address after the ped is gone. It fails while being turned into
    // a handle, which comes before the start command.
    world.pool(0).kill(ped.slot);
    EXPECT_EQ(probe_line({1, 2, 3}, {4, 5, 6}, 3, ignored).error(),
              FrameworkError::entity_gone(ped.address));
    EXPECT_EQ(cams.probes().size(), 2u) << "nothing started";
}

TEST_F(Probes, Outcomes) {
    const SimEntity ped = world.spawn_ped({0, 0, 0});
    struct Row {
        const char* name;
        SimProbeAnswer answer;
        bool refuse_start;
        const char* refusal; // null: an answer
        bool hit;
        EntityKind kind;
    };
    // An answer lists status, hit flag, position, normal and handle. The "status 1" row carries a
    // hit and a real ped and is still refused, which shows that the status is looked at first. The
    // last hit row uses an address 8 bytes past the ped, where no entity is found, yet the hit
    // itself counts.
    const Row rows[] = {
        {"status 1", {1, 1, {}, {}, {0x77, ped.address}}, false, "the probe gave no result"},
        {"status 0", {0, 0}, false, "the probe gave no result"},
        {"no hit", {2, 0}, false, nullptr, false},
        {"hits the ped",
         {2, 1, {1, 2, 3}, {0, 0, 1}, {0x77, ped.address}},
         false,
         nullptr,
         true,
         EntityKind::Ped},
        {"hits the world",
         {2, 1, {1, 2, 3}, {0, 0, 1}, {0, 0}},
         false,
         nullptr,
         true,
         EntityKind::None},
        {"handle that no longer resolves",
         {2, 1, {1, 2, 3}, {0, 0, 1}, {0x77, ped.address + 8}},
         false,
         nullptr,
         true,
         EntityKind::None},
        {"no free shape test", {}, true, "the game has no free shape test"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cams.set_probe_answer(row.answer);
        // Set in each row, so that a refusal does not carry over into the next.
        cams.refuse_probe = row.refuse_start;
        const Result<std::optional<ProbeHit>> r = probe_line({0, 0, 10}, {0, 0, -10}, 3);
        // Checked before the outcomes part ways, so it holds for refusals as well as for answers.
        EXPECT_EQ(cams.probes_pending(), 0u);
        if (row.refusal != nullptr) {
            EXPECT_EQ(r.error(), FrameworkError::refused(row.refusal));
            continue;
        }
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->has_value(), row.hit);
        if (!row.hit) {
            continue;
        }
        // The first star unwraps the result, the second the optional inside it.
        const ProbeHit& hit = **r;
        EXPECT_EQ(hit.entity.kind, row.kind);
        if (row.kind == EntityKind::Ped) {
            EXPECT_EQ(hit.entity, (EntityRef{ped.address, ped.generation, EntityKind::Ped}));
        }
        EXPECT_EQ(hit.position, (Vec3{1, 2, 3}));
        EXPECT_EQ(hit.normal, (Vec3{0, 0, 1}));
    }
}

TEST_F(Cameras, CutsceneSlots) {
    struct Row {
        const char* name;
        std::uint32_t state;
        std::uint8_t flags;
        int damage; // 0 none, 1 the pointer unaligned, 2 the record freed
        bool plays;
    };
    const Row rows[] = {
        {"playing", 0, 0, 0, true},         {"state 1", 1, 0, 0, true},
        {"state 3", 3, 0, 0, false},        {"flag set", 0, 1, 0, false},
        {"unaligned slot", 0, 0, 1, false}, {"freed slot", 0, 0, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new sim for each row, so neither damage nor lock counts carry over.
        SimCameras fresh(game);
        for (int slot = 0; slot < 3; ++slot) {
            fresh.set_slot(slot, 3, 0); // over
        }
        // The middle slot is the one that varies, between two that are over. The gate must look
        // past the first slot, and nothing but this one can make the answer true.
        fresh.set_slot(1, row.state, row.flags);
        if (row.damage == 1) {
            // Four bytes off breaks the 8-byte alignment that is required before a pointer is
            // followed.
            fresh.set_slot_pointer(1, fresh.slot_record(1) + 4);
        } else if (row.damage == 2) {
            fresh.free_slot(1);
        }
        EXPECT_EQ(cutscene_running(), row.plays);
        // A playing slot answers at once; otherwise the container is scanned under its lock.
        EXPECT_EQ(fresh.container_lock_takings(), row.plays ? 0 : 1);
        EXPECT_EQ(fresh.container_lock_releases(), fresh.container_lock_takings());
    }
    host.link().filled = 0;
    // Without a game image the answer is false before a slot is read or a lock function called.
    EXPECT_FALSE(cutscene_running());
    host.link().filled = 1;
}

namespace {

// Copies the container's first two groups to the last bytes of a mapped image page (the next
// page is not mapped) and points the container at the copy.
void move_groups_before_unmapped_page(SimCameras& cameras) {
    SimGame& game = *SimGame::active();
    constexpr std::uint64_t k_unmapped_page = 0x9A00000;
    // 272 is the size of a group in bytes, so two of them take 544, or 0x220. The copy starts at
    // 0x99FFDE0 and its last byte is the last one before the unmapped page.
    const std::uint64_t copy_offset = k_unmapped_page - 2 * 272;
    std::vector<std::uint8_t> groups(2 * 272);
    game.peek(cameras.groups(), groups.data(), groups.size());
    game.write_bytes(copy_offset, groups);
    const std::uint64_t copy = game.address(copy_offset);
    // Writes the container's pointer to its groups directly; the count is left as it was, and
    // callers set the one they want to try.
    std::memcpy(reinterpret_cast<void*>(cameras.container() + 0x10), &copy, 8);
}

} // namespace

TEST_F(Cameras, GroupsBeforeAnUnmappedPage) {
    // A group has 16 entries, so indices 0 to 15 fill the first and 17 is the second entry of the
    // second.
    for (int i = 0; i < 18; ++i) {
        cams.add_scene_object(7, i == 17 ? 0x44 : 0); // the second group's second entry plays
    }
    move_groups_before_unmapped_page(cams);
    // The two groups end exactly where the mapped memory ends. A readability test that asked for
    // even one byte more would fail and miss the playing object.
    cams.set_group_count(2);
    EXPECT_TRUE(cutscene_running()) << "both groups readable";
}

TEST_F(Cameras, CutsceneObjectsInTheContainer) {
    struct Row {
        const char* name;
        std::uint32_t type;
        std::uint8_t flags;
        int damage; // 0 none, 1 freed object, 2 record pointer unaligned, 3 65 groups,
                    // 4 no groups, 5 groups unreadable, 6 container unaligned
        bool plays;
    };
    // Types 6, 7 and 8 count, and 5 and 9 are their neighbours on either side. Flags 0xBB are all
    // the bits except 0x04 and 0x40, so that row shows that no other bit means playing. From
    // "freed object" on, the object would play if it were not for the damage.
    const Row rows[] = {
        {"type 6, flag 0x04", 6, 0x04, 0, true},
        {"type 7, flag 0x40", 7, 0x40, 0, true},
        {"type 8, both flags", 8, 0x44, 0, true},
        {"type 5", 5, 0x44, 0, false},
        {"type 9", 9, 0x44, 0, false},
        {"other flags", 7, 0xBB, 0, false},
        {"freed object", 7, 0x44, 1, false},
        {"record pointer unaligned", 7, 0x44, 2, false},
        {"65 groups", 7, 0x44, 3, false},
        {"0 groups", 7, 0x44, 4, false},
        {"groups unreadable", 7, 0x44, 5, false},
        {"container unaligned", 7, 0x44, 6, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimCameras fresh(game);
        // Entry 17 of 20: the second group, behind objects that show nothing.
        std::uint64_t object = 0;
        for (int i = 0; i < 20; ++i) {
            const bool it = i == 17;
            // The other nineteen have a type that counts but no playing flag, so they are looked
            // into and passed over.
            const std::uint64_t o = fresh.add_scene_object(it ? row.type : 6, it ? row.flags : 0);
            object = it ? o : object;
        }
        switch (row.damage) {
        case 1:
            fresh.free_object(object);
            break;
        case 2:
            fresh.set_object_record(object, game.address(0x100) + 4);
            break;
        case 3:
            // One more than the largest count the scan accepts.
            fresh.set_group_count(65);
            break;
        case 4:
            fresh.set_group_count(0);
            break;
        case 5:
            move_groups_before_unmapped_page(fresh);
            fresh.set_group_count(3); // the third group would lie on the unmapped page
            break;
        case 6:
            fresh.set_container_pointer(fresh.container() + 4);
            break;
        }
        EXPECT_EQ(cutscene_running(), row.plays);
        // A misaligned container pointer is rejected before the lock is taken. The other rows all
        // get as far as the lock, even when the count or the groups turn out to be unusable.
        EXPECT_EQ(fresh.container_lock_takings(), row.damage == 6 ? 0 : 1);
        EXPECT_EQ(fresh.container_lock_releases(), fresh.container_lock_takings());
    }
}

TEST_F(Cameras, CutsceneGateTestsTheGroupsOnce) {
    // The largest count that is still scanned, so one query for each group would bring the number
    // to at least 64.
    cams.set_group_count(64);
    // The counter is global, so it is reset right before the call it should measure.
    quarn::testing::g_query_count = 0;
    EXPECT_FALSE(cutscene_running());
    // The limit leaves room for the few reads of slots, pointers and the count, and for one query
    // over all the groups together.
    EXPECT_LT(quarn::testing::g_query_count, 16) << "not a query per group";
    EXPECT_EQ(game.calls_to(k_fn_container_lock).size(), 1u);
}
