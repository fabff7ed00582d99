/*
 * Tests model lookup, redirects, streaming requests, the model lists and the streaming focus
 * against a simulated game. The fixture puts four models in the simulated table; each test then
 * changes simulated memory or load progress, calls the real functions and checks the table, the
 * request list, the recorded game calls or the log. Borrows of the state are kept short, since the
 * functions under test borrow it for writing.
 */
#include <cstring>
#include <string>
#include <vector>

#include "quarn/game/game_records.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/game/streaming.hpp"
#include "sim/game/sim_models.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// Modulo the table's four buckets these hashes give 1, 2, 3 and 0, so each of the fixture's models
// starts out alone in its bucket.
constexpr std::uint64_t k_ped_a = 0x1000000000000011;
constexpr std::uint64_t k_ped_b = 0x2000000000000022;
constexpr std::uint64_t k_ped_c = 0x3000000000000033;
constexpr std::uint64_t k_car = 0x4000000000000044;

// The members are built before the constructor body runs, so models is ready when the four models
// are added. The indexes it hands out are kept in a, b, c and car for comparison; kind 6 stands
// for the ped models and 5 for the vehicle.
class Streaming : public quarn::testing::GameTest {
protected:
    Streaming() {
        a = models.add(k_ped_a, 6);
        b = models.add(k_ped_b, 6 | 0x10); // only the low 3 bits are the kind
        c = models.add(k_ped_c, 6);
        car = models.add(k_car, 5);
    }
    rt::BorrowCell<GameState> state;
    SimModels models{game};
    std::uint32_t a, b, c, car;
};

} // namespace

TEST_F(Streaming, LookupAnswersIndexAndKind) {
    const Result<ModelInfo> info = lookup_model(k_ped_b);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->index, b);
    EXPECT_EQ(info->kind, 6);
    EXPECT_EQ(info->info, models.info_of(k_ped_b));
    EXPECT_EQ(lookup_model(0x99).error().kind, ErrorKind::UnknownModel);
    EXPECT_EQ(format_model_hash(0xAB), "model 0x00000000000000ab");
    const std::uint32_t tag = 0xCAFEF00D;
    game.poke(models.info_of(k_ped_c) + 540, &tag, 4);
    // The car gets the same tag bytes, so the 0 expected for it below comes from the kind test and
    // not from an empty field.
    game.poke(models.info_of(k_car) + 540, &tag, 4);
    EXPECT_EQ(ped_model_tag(k_ped_c), tag);
    EXPECT_EQ(ped_model_tag(k_car), 0u); // not a ped model
    EXPECT_EQ(ped_model_tag(0x99), 0u);
}

TEST_F(Streaming, RedirectKeepsTheFirstIndexForUndo) {
    ASSERT_TRUE(redirect_model(state, k_ped_a, k_ped_b).has_value());
    EXPECT_EQ(models.table_index(k_ped_a), b);
    // Repeating the same redirect replaces index b with b. Neither this nor the move on to c may
    // reach the undo list, which has to keep a.
    ASSERT_TRUE(redirect_model(state, k_ped_a, k_ped_b).has_value());
    ASSERT_TRUE(redirect_model(state, k_ped_a, k_ped_c).has_value());
    EXPECT_EQ(models.table_index(k_ped_a), c);
    {
        // The block ends this borrow before the next redirect needs to write to the state.
        auto held = state.borrow();
        ASSERT_EQ(held->redirect_undo.size(), 1u);
        EXPECT_EQ(held->redirect_undo[0].model, k_ped_a);
        EXPECT_EQ(held->redirect_undo[0].previous_index, a);
    }
    ASSERT_TRUE(redirect_model(state, k_ped_b, k_ped_c).has_value());
    // Playing the undo list back puts the first indexes in place and empties it.
    EXPECT_EQ(restore_redirects(state), 2u);
    EXPECT_EQ(models.table_index(k_ped_a), a);
    EXPECT_EQ(models.table_index(k_ped_b), b);
    EXPECT_TRUE(state.borrow()->redirect_undo.empty());
    EXPECT_EQ(log_texts().back(), "model redirects restored: 2 model(s)");
    EXPECT_EQ(restore_redirects(state), 0u);
    EXPECT_EQ(log_texts()[0], "model redirect: model 0x1000000000000011 -> model "
                              "0x2000000000000022 (id 0x1 -> 0x2)");
}

TEST_F(Streaming, RedirectErrors) {
    // Equal hashes succeed without a lookup, a table write or a log line, which the checks at the
    // end of the test rely on.
    EXPECT_TRUE(redirect_model(state, k_ped_a, k_ped_a).has_value());
    EXPECT_EQ(redirect_model(state, k_ped_a, k_car).error(),
              FrameworkError::invalid_argument("models must have the same kind"));
    EXPECT_EQ(redirect_model(state, k_ped_a, 0x77).error().kind, ErrorKind::UnknownModel);
    EXPECT_EQ(redirect_model(state, 0x77, k_ped_a).error().kind, ErrorKind::UnknownModel);
    EXPECT_EQ(models.table_index(k_ped_a), a);
    EXPECT_TRUE(state.borrow()->redirect_undo.empty());
    EXPECT_TRUE(log_texts().empty());
}

TEST_F(Streaming, SetModelIndexRefusesABrokenTable) {
    // The rows poke the bucket's fields at the offsets where they lie: the count at 0, the address
    // of the keys at 4 and that of the values at 20. The two "too many" rows are one above the
    // limits 0x100000 and 0x10000.
    const std::uint64_t bucket_of_a = models.bucket_address(k_ped_a % 4);
    struct Row {
        const char* what;
        std::uint64_t address;
        std::uint64_t value;
        std::size_t size;
    };
    const Row rows[] = {
        {"no buckets", models.table_address(), 0, 4},
        {"too many buckets", models.table_address(), 0x100001, 4},
        {"no entries", bucket_of_a, 0, 4},
        {"too many entries", bucket_of_a, 0x10001, 4},
        {"keys not 8-aligned", bucket_of_a + 4, 0, 8},
        {"values unmapped", bucket_of_a + 20, 0x7FF000000000, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::uint64_t saved = 0;
        game.peek(row.address, &saved, row.size);
        std::uint64_t value = row.value;
        if (row.address == bucket_of_a + 4) {
            // Four bytes past the real array the address is still non-zero but no longer a
            // multiple of 8, so the row exercises the alignment rule.
            value = saved + 4;
        }
        game.poke(row.address, &value, row.size);
        EXPECT_FALSE(set_model_index(k_ped_a, 9).has_value());
        // The saved bytes go back before the index is checked, which also lets the next row start
        // from a whole table.
        game.poke(row.address, &saved, row.size);
        EXPECT_EQ(models.table_index(k_ped_a), a);
    }
    EXPECT_FALSE(set_model_index(0, 9).has_value());
    EXPECT_FALSE(set_model_index(0x99, 9).has_value());
}

TEST_F(Streaming, EnsureLoadedRequestsOnceAndSucceedsWhenStreamed) {
    models.set_load_frames(2);
    EXPECT_EQ(ensure_model_loaded(state, 100, k_ped_a, a).error().kind, ErrorKind::ModelStreaming);
    // The first call stores the request and the second finds it, so the game sees one request, and
    // its time stays 100 rather than 101.
    EXPECT_EQ(ensure_model_loaded(state, 101, k_ped_a, a).error().kind, ErrorKind::ModelStreaming);
    EXPECT_EQ(game.calls_to(k_sim_fn_request).size(), 1u);
    models.advance();
    models.advance();
    EXPECT_TRUE(ensure_model_loaded(state, 102, k_ped_a, a).has_value());
    auto held = state.borrow();
    ASSERT_EQ(held->model_requests.size(), 1u);
    EXPECT_EQ(held->model_requests[0].request_ms, 100u);
    EXPECT_EQ(held->model_requests[0].request_word, 0x100);
    EXPECT_EQ(held->model_requests[0].flags, 0);
    EXPECT_EQ(log_texts()[0], "model 0x1000000000000011: requested (id 0x1, request word 0x0100)");
}

TEST_F(Streaming, AlreadyLoadedModelNeedsNoRequest) {
    models.set_loaded(a, true);
    EXPECT_TRUE(ensure_model_loaded(state, 5, k_ped_a, a).has_value());
    // Without a request in the list the loaded check is asked directly, so a model that is already
    // in never causes one.
    EXPECT_TRUE(game.calls_to(k_sim_fn_request).empty());
}

TEST_F(Streaming, InvalidRequestWordIsRefusedAndNotStored) {
    models.set_next_request_word(0xC000); // low 14 bits 0
    EXPECT_EQ(ensure_model_loaded(state, 5, k_ped_a, a).error(),
              FrameworkError::refused("model request"));
    EXPECT_TRUE(state.borrow()->model_requests.empty());
}

TEST_F(Streaming, ReleaseSkipsRequestsKeptLoaded) {
    std::vector<ModelRequest> requests;
    // The fourth argument is the keep flag, here 1, and the last is the time.
    ASSERT_TRUE(add_model_request(requests, k_ped_a, a, 1, 0).has_value());
    ASSERT_TRUE(add_model_request(requests, k_ped_b, b, 0, 0).has_value());
    // A second ask of a kept model only ors the flag in.
    ASSERT_TRUE(add_model_request(requests, k_ped_a, a, 0, 0).has_value());
    ASSERT_EQ(requests.size(), 2u);
    release_model_request(requests, k_ped_a);
    EXPECT_EQ(requests.size(), 2u);
    release_model_request(requests, k_ped_b);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].model, k_ped_a);
    // The word 0x100 belongs to the kept first request, so the second one's word was handed back
    // to the game and not merely dropped from the list.
    EXPECT_EQ(models.live_requests(), std::vector<std::uint16_t>{0x100});
    // Kept with and without: the flag is 1|0, the entry stays.
    ASSERT_TRUE(add_model_request(requests, k_ped_c, c, 0, 0).has_value());
    ASSERT_TRUE(add_model_request(requests, k_ped_c, c, 1, 0).has_value());
    release_model_request(requests, k_ped_c);
    EXPECT_EQ(requests.size(), 2u);
}

TEST_F(Streaming, KeepModelLoadedLogsTheFirstLoad) {
    models.set_load_frames(1);
    EXPECT_EQ(keep_model_loaded(state, 1000, k_ped_a), false);
    models.advance();
    EXPECT_EQ(keep_model_loaded(state, 1250, k_ped_a), true);
    EXPECT_EQ(keep_model_loaded(state, 1300, k_ped_a), true);
    const std::vector<std::string> logs = log_texts();
    // One line is for the request and one for the first load; the third call adds none because
    // loaded_ms is already set. It stays at 1250, and 1250 - 1000 gives the 250 ms in the text.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1], "model 0x1000000000000011: loaded after 250 ms");
    EXPECT_EQ(state.borrow()->model_requests[0].loaded_ms, 1250u);
    // Releasing does not remove the entry, because keep_model_loaded stored it with the keep flag.
    release_model(state, k_ped_a);
    EXPECT_EQ(state.borrow()->model_requests.size(), 1u);
    EXPECT_EQ(keep_model_loaded(state, 0, 0x99).error().kind, ErrorKind::UnknownModel);
}

TEST_F(Streaming, ModelListsAndCatalogue) {
    const std::vector<std::uint64_t> peds = all_ped_models();
    EXPECT_EQ(peds, (std::vector<std::uint64_t>{k_ped_a, k_ped_b, k_ped_c}));
    EXPECT_EQ(list_models().size(), 4u);

    models.set_label(1, "Zeta");
    models.set_label(2, "alpha");
    // The capital letter matters: compared as raw ASCII, "Beta" would come before "alpha", and
    // 0x52 would be listed ahead of 0x53.
    models.set_label(3, "Beta");
    models.add(0x51, 5, false, 0, 3); // no first text: last
    models.add(0x52, 5, false, 1, 3); // Zeta, Beta
    models.add(0x53, 5, false, 1, 2); // Zeta, alpha
    models.add(0x54, 5, false, 0, 2); // no first text
    const std::vector<VehicleModelEntry> catalogue = vehicle_catalogue();
    std::vector<std::uint64_t> order;
    for (const VehicleModelEntry& e : catalogue) {
        order.push_back(e.model);
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{0x53, 0x52, k_car, 0x54, 0x51}));
    EXPECT_EQ(model_display_text(catalogue[0]), "alpha Zeta");
    EXPECT_EQ(model_display_text(catalogue[3]), "alpha (0x0000000000000054)");
    EXPECT_EQ(model_display_text({"Zeta", "", 1}), "Zeta");
    EXPECT_EQ(model_display_text({"", "", 0xAB}), "0x00000000000000ab");
}

TEST_F(Streaming, FocusIsGivenBackOnlyWhileTheGameKeepsIt) {
    struct Focus {
        float words[12];
    };
    Focus original{};
    original.words[0] = 7;
    game.write(0xAB56F20, original);
    // Static so that the lambda below can use it without a capture; a lambda with captures could
    // not be turned into the plain function pointer that the unary plus asks for.
    static Focus s_moved{};
    s_moved.words[0] = 42;
    game.place_function(0x275FF60, reinterpret_cast<void*>(+[](const float*) {
                            SimGame::active()->write(0xAB56F20, s_moved);
                        }));
    ASSERT_TRUE(set_streaming_focus(state, 100, {1, 2, 3}, 2000).has_value());
    // A copy is taken, and the borrow ends with this statement, leaving the state free for the
    // next change.
    StreamingFocus focus = state.borrow()->streaming_focus;
    EXPECT_EQ(focus.state, 1u);
    EXPECT_EQ(focus.give_back_ms, 2100u);
    EXPECT_EQ(log_texts().back(), "streaming focus at (1.0, 2.0, 3.0) for 2000 ms");
    // A second change keeps the first saved focus.
    ASSERT_TRUE(set_streaming_focus(state, 200, {4, 5, 6}, 10).has_value());
    focus = state.borrow()->streaming_focus;
    EXPECT_TRUE(restore_streaming_focus(focus.record));
    // The second change found 42 in place, yet 7 comes back, because the bytes saved by the first
    // change were kept.
    EXPECT_EQ(game.read<Focus>(0xAB56F20).words[0], 7.0f);
    // The game moved it since: left alone.
    ASSERT_TRUE(set_streaming_focus(state, 300, {4, 5, 6}, 10).has_value());
    focus = state.borrow()->streaming_focus;
    Focus other{};
    // A difference in any one word is enough: the block no longer equals what the change wrote, so
    // the restore answers false and this 1 must survive.
    other.words[3] = 1;
    game.write(0xAB56F20, other);
    EXPECT_FALSE(restore_streaming_focus(focus.record));
    EXPECT_EQ(game.read<Focus>(0xAB56F20).words[3], 1.0f);
}
