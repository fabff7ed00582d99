/*
 * Runs the movie bridge against a simulated game and its movie store. A typical case loads a
 * movie, lets frames pass until the game has finished loading it, makes it ready, calls into its
 * root and releases it in two steps; the error cases stop that path at one point or damage the
 * memory it reads. The simulated store counts live blocks, held files, root calls and released
 * values, and those counts show what the bridge gave back. Loading takes no store argument, so a
 * case that needs clean counts builds a new store on the same game and reads its results from
 * there.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quarn/ui/movie.hpp"
#include "quarn/ui/movie_test_support.hpp"

using namespace quarn;
using namespace quarn::sim;
using quarn::testing::sample_movie_bytes;

namespace {

constexpr std::uint32_t k_menu_id = 0x51554152;

class MovieBridge : public quarn::testing::MovieTest {};

// The 32-bit FNV-1a hash, worked out here on its own so that the handle's name key is not checked
// against the bridge's own code. The cast to an unsigned byte matters where `char` is signed: a
// byte from 0x80 up would otherwise be sign-extended and change the upper 24 bits. An empty text
// gives the start value 2166136261.
std::uint32_t fnv1a(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    return hash;
}

// An unexpected success becomes "loaded", which equals none of the error texts, so the comparison
// fails with a readable message and `error()` is not called on a slot that holds a value.
std::string text_of(const std::expected<MovieSlot, LoadError>& slot) {
    return slot ? std::string("loaded") : std::string(slot.error());
}

} // namespace

TEST(MovieRecords, ValueRecordHeaderAndKinds) {
    // The eight data bytes all differ, so a shifted or byte-swapped field shows: in little-endian
    // order the lowest byte, 0x88, must be at offset 32 (0x20).
    const GameValueRecord record = make_value_record(k_value_number, 0x1122334455667788);
    std::uint8_t bytes[48];
    std::memcpy(bytes, &record, sizeof bytes);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(bytes[i], 0xFF) << i;
    }
    // The first and last byte of each field that must stay zero: 16 and 23 for `zero_10`, 28 and
    // 31 for `zero_1c`, 40 and 47 for `zero_28`.
    for (const int i : {16, 23, 28, 31, 40, 47}) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
    EXPECT_EQ(bytes[24], 5);
    EXPECT_EQ(bytes[32], 0x88);
    EXPECT_EQ(make_value_record().kind, k_value_undefined);
}

TEST(MovieRecords, ErrorsAndTheirFrameworkErrors) {
    struct Row {
        MovieError error;
        ErrorKind kind;
        std::string_view text;
    };
    // `NotLoaded` is the one error without a text: it means "try again later", so a caller has to
    // tell it by its kind.
    const Row rows[] = {
        {MovieError::NotLoaded, ErrorKind::NotReady, ""},
        {MovieError::NotActionScript3, ErrorKind::Unsupported,
         "the movie isn't an ActionScript 3 movie"},
        {MovieError::PathHasNul, ErrorKind::InvalidArgument, "path with a NUL"},
        {MovieError::NoSuchMember, ErrorKind::Failed, "the movie has no such function or variable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(movie_error_text(row.error), row.text);
        EXPECT_EQ(movie_framework_error(row.error).kind, row.kind);
        EXPECT_EQ(movie_framework_error(row.error).what, row.text);
    }
    EXPECT_EQ(gfx_kind_name(GfxKind::UInt), "UInt");
    EXPECT_EQ(gfx_kind_name(GfxKind::Other), "Other");
}

TEST_F(MovieBridge, LoadKeepsACopyOfTheBytesAndFillsTheSlot) {
    std::vector<std::uint8_t> bytes = sample_movie_bytes();
    auto slot = load_movie(bytes, "copy_test", 0x77);
    ASSERT_TRUE(slot.has_value()) << slot.error();
    EXPECT_TRUE(slot->loaded());
    EXPECT_FALSE(slot->ready);
    EXPECT_EQ(slot->id, 0x77u);
    EXPECT_EQ(slot->store, store.store_address());
    ASSERT_NE(slot->handle, nullptr);
    EXPECT_EQ(slot->handle->name_key, fnv1a("copy_test"));
    // The simulated store's slot base is 0x100, so store slot 3 would give 0x103 | 0x50000000 =
    // 0x50000103. The mask to 22 bits is left out here because it changes nothing for small slot
    // numbers.
    EXPECT_EQ(slot->handle->slot_word, (slot->store_slot + 0x100) | 0x50000000u);
    EXPECT_EQ(slot->handle->kind, 6u);
    // The game reads a block of its own, not the caller's bytes.
    ASSERT_NE(slot->file_block, 0u);
    // A different address alone would not prove a good copy, so the length and the contents are
    // compared as well.
    EXPECT_NE(slot->file_block, reinterpret_cast<std::uint64_t>(bytes.data()));
    EXPECT_EQ(slot->file_size, bytes.size());
    EXPECT_EQ(
        std::memcmp(reinterpret_cast<const void*>(slot->file_block), bytes.data(), bytes.size()),
        0);
    EXPECT_EQ(store.scenes().at(0x77), "copy_test");
    EXPECT_EQ(store.files_held(), 1u);
    // movie, its file and its scene
    EXPECT_EQ(store.live_blocks(), 3u);
    release_all(*slot);
}

TEST_F(MovieBridge, TheMovieLoadsAfterTheCallersBytesAreGone) {
    // Whole pages are used, not a vector, because released pages become unreadable, while the
    // memory of a destroyed vector may still read as before and hide a kept pointer.
    const std::uint64_t pages =
        game.virtual_alloc(0, 0x1000, k_mem_commit | k_mem_reserve, k_page_readwrite);
    std::memcpy(reinterpret_cast<void*>(pages), sample_movie_bytes().data(),
                sample_movie_bytes().size());
    auto slot =
        load_movie({reinterpret_cast<const std::uint8_t*>(pages), sample_movie_bytes().size()},
                   "dropped", 0x78);
    ASSERT_TRUE(slot.has_value());
    // The pages go before the first frame runs. The game finishes loading the file during the
    // frames, so a bridge that had passed on the caller's address would be seen reading released
    // memory.
    ASSERT_TRUE(game.virtual_free(pages, 0, k_mem_release)); // as the host drops a copy
    frames(3);
    EXPECT_EQ(store.unreadable_file_reads(), 0);
    EXPECT_TRUE(movie_loaded(*slot));
    ASSERT_EQ(store.file_report().size(), 1u);
    EXPECT_EQ(store.file_report()[0], "file dropped (12 bytes): readable");
    EXPECT_EQ(release_all(*slot), 2);
    EXPECT_EQ(store.live_blocks(), 0u);
}

TEST_F(MovieBridge, EachLoadErrorLeavesTheSlotEmptyAndNothingHeld) {
    struct Row {
        const char* what;
        void (*setup)(SimMovieStore&);
        std::string_view error;
        const char* name;
        std::size_t blocks_left; // blocks the game may still read through an open file
    };
    // `fail_allocation_in` counts the allocations that still succeed: 0 fails the file's copy, 1
    // the movie, 2 the scene. The blocks left grow in the same order: the file's copy alone, then
    // the movie too, then the scene. A refused open leaves 0, so the copy is given back when no
    // file was opened on it.
    const Row rows[] = {
        {"wrong vtable", [](SimMovieStore& s) { s.set_wrong_vtable(true); }, k_load_no_store_object,
         "m", 0},
        {"UI down", [](SimMovieStore& s) { s.set_ui_up(false); }, k_load_no_ui, "m", 0},
        {"id taken", [](SimMovieStore& s) { s.take_scene_id(0x99); }, k_load_scene_exists, "m", 0},
        {"full", [](SimMovieStore& s) { s.set_full(true); }, k_load_store_full, "m", 0},
        {"no views", [](SimMovieStore& s) { s.set_views({}); }, k_load_no_view, "m", 0},
        {"loader down", [](SimMovieStore& s) { s.set_loader_up(false); }, k_load_no_loader, "m", 0},
        {"NUL in the name", [](SimMovieStore&) {}, k_load_bad_name, "", 0},
        {"copy not allocated", [](SimMovieStore& s) { s.fail_allocation_in = 0; },
         k_load_out_of_memory, "m", 0},
        {"open refused", [](SimMovieStore& s) { s.refuse_open = true; }, k_load_cannot_load, "m",
         0},
        {"no free slot", [](SimMovieStore& s) { s.no_free_slot = true; }, k_load_no_free_slot, "m",
         1},
        {"movie not allocated", [](SimMovieStore& s) { s.fail_allocation_in = 1; },
         k_load_out_of_memory, "m", 1},
        {"scene not allocated", [](SimMovieStore& s) { s.fail_allocation_in = 2; },
         k_load_out_of_memory, "m", 2},
        {"scene refused", [](SimMovieStore& s) { s.refuse_register = true; }, k_load_scene_refused,
         "m", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets its own store, so that a switch set by one row cannot reach the next and
        // the block count starts from nothing.
        SimMovieStore fresh(game);
        row.setup(fresh);
        // The row's name is a plain C string and cannot carry a NUL, so an empty name stands for
        // the three bytes a, NUL, b. The explicit length 3 is needed, as the string would
        // otherwise end at "a" and be a valid name.
        const std::string name = *row.name == '\0' ? std::string("a\0b", 3) : row.name;
        const auto slot = load_movie(sample_movie_bytes(), name, 0x99);
        EXPECT_EQ(text_of(slot), row.error);
        EXPECT_EQ(fresh.live_blocks(), row.blocks_left);
        // In the "id taken" row the scene was there before the load, so only that row may end with
        // a scene in the store.
        EXPECT_TRUE(fresh.scenes().empty() || row.error == k_load_scene_exists);
        EXPECT_TRUE(fresh.root_calls().empty());
        EXPECT_TRUE(fresh.errors().empty()) << fresh.errors()[0];
    }
}

TEST_F(MovieBridge, OutOfMemoryForTheMovieFreesItsStoreSlot) {
    // The file's copy is allocated and opened first, then the movie's allocation fails. The store
    // slot already holds the file by then and has to be given back, even though the table above
    // lets the block itself stay live.
    store.fail_allocation_in = 1;
    EXPECT_EQ(text_of(load_movie(sample_movie_bytes(), "m", 1)), k_load_out_of_memory);
    EXPECT_EQ(store.files_held(), 0u) << "the store slot holding the file is freed";
}

TEST_F(MovieBridge, UiSizeTakesTheLargestUsableView) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* what;
        std::vector<std::pair<float, float>> views;
        std::optional<std::pair<float, float>> size;
    };
    // The three equal views each have an area of 40000, so only their order decides. 20000 x 1080
    // would win by area but is over the 16384 limit, and a NaN width makes a view unusable
    // whatever its height. In the bounds row, 16384 x 16384 is still allowed, as the limits are
    // inclusive.
    const std::vector<Row> rows = {
        {"largest area", {{800, 600}, {1920, 1080}, {1280, 720}}, {{1920, 1080}}},
        {"first of equal areas", {{100, 400}, {200, 200}, {400, 100}}, {{100, 400}}},
        {"NaN and 20000 skipped", {{nan, 1080}, {20000, 1080}, {640, 480}}, {{640, 480}}},
        {"bounds", {{1, 1}, {16384, 0.5f}, {16384, 16384}}, {{16384, 16384}}},
        {"none usable", {{0, 0}, {-5, 100}}, std::nullopt},
        {"no views", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        store.set_views(row.views);
        const auto size = ui_size(store.store_address());
        // This stops the test on a mismatch, so the lines below read `row.size` only when both
        // sides hold a value.
        ASSERT_EQ(size.has_value(), row.size.has_value());
        if (size) {
            EXPECT_EQ(size->width, row.size->first);
            EXPECT_EQ(size->height, row.size->second);
        }
    }
    // A count beyond the array finds no more views there; a store that isn't one, none at all.
    store.set_views({{640, 480}});
    store.set_view_count(100000);
    EXPECT_EQ(ui_size(store.store_address())->width, 640.0f);
    EXPECT_FALSE(ui_size(0x12340000).has_value());
}

TEST_F(MovieBridge, MenuMovieTakesTheFirstFreeOfItsIds) {
    struct Row {
        const char* what;
        std::uint32_t taken; // the first ids taken, k = 0 .. taken - 1
        std::uint32_t id_offset;
        std::string name;
        std::uint32_t id;
    };
    // With five ids taken, k = 0 to 4 are used up, so k = 5 gives both the id and the "_r5"
    // suffix. An offset of 0x12345 is cut to 0x2345 and gives 0x51556497; without the cut its
    // upper bits would run into the part of the id that k counts in.
    const Row rows[] = {
        {"free", 0, 3, "quarn_menu", k_menu_id + 3},
        {"first taken", 1, 3, "quarn_menu_r1", k_menu_id + 3 + 0x10000},
        {"five taken", 5, 0, "quarn_menu_r5", k_menu_id + 5 * 0x10000},
        {"offset cut to 16 bits", 0, 0x12345, "quarn_menu", k_menu_id + 0x2345},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SimMovieStore fresh(game);
        for (std::uint32_t k = 0; k < row.taken; ++k) {
            // The same sum the bridge uses, with no gaps, so the first free k equals `row.taken`.
            fresh.take_scene_id(k_menu_id + (row.id_offset & 0xFFFF) + k * 0x10000);
        }
        auto slot = load_menu_movie("quarn_menu", row.id_offset);
        ASSERT_TRUE(slot.has_value()) << slot.error();
        EXPECT_EQ(slot->id, row.id);
        EXPECT_EQ(fresh.scenes().at(row.id), row.name);
        // The embedded movie's bytes are what the game reads.
        EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(slot->file_block), "GFX", 3), 0);
        // The first call answers false and the second true. The slot is released inside the loop
        // body because `fresh`, which holds its movie, ends with this round.
        while (!release_movie(*slot)) {
        }
    }
}

TEST_F(MovieBridge, MenuMovieWithEveryIdTakenOrNoUi) {
    // All 64 tries are used up, k = 0 to 63, so the search has to end with an error and not go on
    // to a 65th id.
    for (std::uint32_t k = 0; k < 64; ++k) {
        store.take_scene_id(k_menu_id + 7 + k * 0x10000);
    }
    EXPECT_EQ(text_of(load_menu_movie("quarn_menu", 7)), k_load_menu_scene_exists);
    store.set_ui_up(false);
    // Offset 8 gives ids that nobody took, so the error can only come from the missing UI and must
    // not be reported as a taken scene.
    EXPECT_EQ(text_of(load_menu_movie("quarn_menu", 8)), k_load_no_ui);
    EXPECT_EQ(store.live_blocks(), 0u);
}

TEST_F(MovieBridge, ReadyOnlyOnceTheGameLoadedTheMovie) {
    auto slot = load_movie(sample_movie_bytes(), "slow", 5);
    ASSERT_TRUE(slot.has_value());
    EXPECT_FALSE(movie_loaded(*slot));
    // Asking too early is an ordinary error that changes nothing: the slot stays usable and the
    // same call succeeds two frames later.
    EXPECT_EQ(movie_ready(*slot).error(), k_load_not_ready);
    EXPECT_EQ(store.live_blocks(), 3u) << "no playback record yet";
    frames(2);
    EXPECT_TRUE(movie_loaded(*slot));
    ASSERT_TRUE(movie_ready(*slot).has_value());
    EXPECT_TRUE(slot->ready);
    EXPECT_NE(slot->advance, 0u);
    EXPECT_TRUE(store.advanced("slow"));
    const std::uint64_t record = slot->advance;
    // A second call succeeds without doing the work again. The slot has room for one playback
    // record, so making another would lose the address of the first, which the release has to
    // free.
    EXPECT_TRUE(movie_ready(*slot).has_value());
    EXPECT_EQ(slot->advance, record);
    EXPECT_EQ(game.calls_to(0x102D7C0).size(), 1u) << "advanced once";
    release_all(*slot);
}

TEST_F(MovieBridge, ReadyWithoutMemoryForThePlaybackRecord) {
    MovieSlot slot = loaded();
    // Set after the movie is loaded, so the next allocation, the playback record, is the one that
    // fails. The failure happens once, and the slot must be left so that a later call can still
    // make the record.
    store.fail_allocation_in = 0;
    EXPECT_EQ(movie_ready(slot).error(), k_load_out_of_memory);
    EXPECT_FALSE(slot.ready);
    EXPECT_TRUE(movie_ready(slot).has_value()) << "the next try makes it";
    release_all(slot);
}

TEST_F(MovieBridge, CallsOnAMovieStillLoadingOrMissingFunctions) {
    auto slot = load_movie(sample_movie_bytes(), "loading", 9);
    ASSERT_TRUE(slot.has_value());
    // The loading state is checked before the path is used, so a movie still loading answers "not
    // ready" even for a variable that doesn't exist.
    EXPECT_EQ(get_movie_variable(slot->movie, slot->store, "root.x").error().kind,
              ErrorKind::NotReady);
    EXPECT_EQ(invoke_movie(slot->movie, slot->store, "root.quarn_hide", {}),
              InvokeAnswer::NotLoaded);
    EXPECT_TRUE(store.root_calls().empty());
    frames(2);
    const auto missing = invoke_movie_method(slot->movie, slot->store, "root.nothing", {});
    EXPECT_EQ(missing.error(), MovieError::NoSuchMember);
    EXPECT_EQ(invoke_movie(slot->movie, slot->store, "root.nothing", {}), InvokeAnswer::Failed);
    const auto variable = get_movie_variable(slot->movie, slot->store, "root.none");
    // This compares kind and text together, while the lines above look at one of them only.
    EXPECT_EQ(variable.error(),
              FrameworkError::failed("the movie has no such function or variable"));
    EXPECT_EQ(get_movie_variable(slot->movie, slot->store, std::string_view("a\0b", 3)).error(),
              FrameworkError::invalid_argument("path with a NUL"));
    EXPECT_EQ(invoke_movie(slot->movie, slot->store, "root.quarn_hide", {}), InvokeAnswer::Done);
    // Depth 1 means the lock was held during the call and taken only once; 0 would be a call
    // without the lock, 2 a nested one.
    for (const SimRootCall& call : store.root_calls()) {
        EXPECT_EQ(call.lock_depth, 1) << call.path;
    }
    release_all(*slot);
}

TEST_F(MovieBridge, ARootThatIsNotActionScript3) {
    // Set before the load, so that the movie is made with the foreign root.
    store.set_foreign_root(true);
    MovieSlot slot = loaded();
    EXPECT_EQ(invoke_movie_method(slot.movie, slot.store, "root.quarn_hide", {}).error(),
              MovieError::NotActionScript3);
    EXPECT_EQ(get_movie_variable(slot.movie, slot.store, "root.x").error(),
              FrameworkError::unsupported("the movie isn't an ActionScript 3 movie"));
    // The kind of root is found out before anything is called on it: no call may reach a root of
    // another kind.
    EXPECT_TRUE(store.root_calls().empty());
    release_all(slot);
}

TEST_F(MovieBridge, DamagedMovieOrStoreGivesNotLoaded) {
    MovieSlot slot = ready();
    const std::uint64_t unmapped = 0x7FF000000000;
    auto* scratch = static_cast<std::uint64_t*>(game.game_alloc(256, 16));
    struct Row {
        const char* what;
        std::uint64_t movie;
        std::uint64_t store_address;
    };
    // Each row breaks the way from the movie to its root at another point. The answer is
    // `NotLoaded`, not `Failed`: memory that can't be read is treated like a movie that isn't
    // there yet.
    const Row rows[] = {
        {"unmapped movie", unmapped, slot.store},
        {"misaligned movie", slot.movie + 1, slot.store},
        {"movie without a player", reinterpret_cast<std::uint64_t>(scratch), slot.store},
        {"unmapped store", slot.movie, unmapped},
        {"null store", slot.movie, 0},
    };
    // Index 208 / 8 = 26 is the movie's state word, and 1 means loaded. The check of the state
    // therefore passes, and the bridge has to stop at the player word, at offset 192. The rows
    // hold only the address, so setting this after them is in time.
    scratch[208 / 8] = 1; // a state that says loaded, but nothing behind it
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(invoke_movie(row.movie, row.store_address, "root.quarn_hide", {}),
                  InvokeAnswer::NotLoaded);
        EXPECT_EQ(get_movie_variable(row.movie, row.store_address, "root.x").error().kind,
                  ErrorKind::NotReady);
    }
    EXPECT_TRUE(store.root_calls().empty());
    release_all(slot);
}

TEST_F(MovieBridge, ArgumentsReachTheRootAsValueRecords) {
    MovieSlot slot = ready();
    // A function the root doesn't know makes the call fail, as "root.nothing" does above, so this
    // one gets an answer first.
    store.set_answer("root.all", SimValue::undefined());
    // The tags and the game's kinds are numbered differently, so a plain cast would send wrong
    // types: Null is tag 0 but kind 1, Str tag 1 but kind 6, Bool tag 5 but kind 2. The values sit
    // at the edges: a negative int, the largest unsigned one, an empty string and one with a NUL
    // inside.
    const MovieArg args[] = {
        MovieArg::null(),    MovieArg::str(std::string("a\0b", 3)),
        MovieArg::int32(-7), MovieArg::uint32(0xFFFFFFFF),
        MovieArg::num(0.25), MovieArg::boolean_value(true),
        MovieArg::str(""),
    };
    ASSERT_TRUE(invoke_movie_method(slot.movie, slot.store, "root.all", args).has_value());
    const SimRootCall call = store.root_calls().back();
    EXPECT_TRUE(call.invoke);
    EXPECT_EQ(call.path, "root.all");
    ASSERT_EQ(call.args.size(), 7u);
    for (const SimValue& value : call.args) {
        EXPECT_TRUE(value.well_formed);
    }
    EXPECT_EQ(call.args[0].kind, 1u);
    EXPECT_EQ(call.args[1].kind, 6u);
    // The NUL is dropped and the rest kept. Passing the bytes on unchanged would end the text at
    // "a", since the game gets only an address and no length.
    EXPECT_EQ(call.args[1].text, "ab");
    EXPECT_EQ(call.args[2].kind, 3u);
    // Only the low 32 bits of the data word are compared, as the cast cuts off the upper half.
    EXPECT_EQ(static_cast<std::int32_t>(call.args[2].bits), -7);
    EXPECT_EQ(call.args[3].kind, 4u);
    EXPECT_EQ(static_cast<std::uint32_t>(call.args[3].bits), 0xFFFFFFFFu);
    EXPECT_EQ(call.args[4].kind, 5u);
    EXPECT_EQ(call.args[4].as_number(), 0.25);
    EXPECT_EQ(call.args[5].kind, 2u);
    // A boolean is a single byte of the data word, so the other seven are masked out.
    EXPECT_EQ(call.args[5].bits & 0xFF, 1u);
    EXPECT_EQ(call.args[6].text, "");
    release_all(slot);
}

TEST_F(MovieBridge, ResultsOfEveryKind) {
    MovieSlot slot = ready();
    std::string long_text(5000, 'z');
    struct Row {
        const char* what;
        SimValue answer;
        GfxKind kind;
        std::string text;
    };
    // A string is cut at 4096 bytes, and the invalid byte 0xFF becomes U+FFFD, the three bytes EF
    // BF BD. A string at a null or unreadable address is still a `Str`, with empty text, and not
    // an error. Kind 9 is outside the known 0 to 6 and comes back as `Other`.
    const std::vector<Row> rows = {
        {"undefined", SimValue::undefined(), GfxKind::Undefined, ""},
        {"null", SimValue::null(), GfxKind::Null, ""},
        {"bool", SimValue::boolean(true), GfxKind::Bool, ""},
        {"int", SimValue::int32(-5), GfxKind::Int, ""},
        {"uint", SimValue::uint32(0xFFFFFFFE), GfxKind::UInt, ""},
        {"number", SimValue::number(-0.5), GfxKind::Num, ""},
        {"string", SimValue::string("idle"), GfxKind::Str, "idle"},
        {"managed string", SimValue::string("mine", true), GfxKind::Str, "mine"},
        {"long string", SimValue::string(long_text), GfxKind::Str, std::string(4096, 'z')},
        {"bad UTF-8", SimValue::string("a\xFF"), GfxKind::Str, "a\xEF\xBF\xBD"},
        {"null string", SimValue::string_at(0), GfxKind::Str, ""},
        {"unreadable string", SimValue::string_at(0x7FF000000000), GfxKind::Str, ""},
        {"other kind", SimValue{9, 0, {}}, GfxKind::Other, ""},
    };
    int managed = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        store.set_variable("root.v", row.answer);
        store.set_answer("root.f", row.answer);
        const auto variable = get_movie_variable(slot.movie, slot.store, "root.v");
        const auto result = invoke_movie_method(slot.movie, slot.store, "root.f", {});
        ASSERT_TRUE(variable.has_value());
        ASSERT_TRUE(result.has_value());
        for (const GfxValue& value : {*variable, *result}) {
            EXPECT_EQ(value.kind, row.kind);
            EXPECT_EQ(value.text, row.text);
        }
        // The flag 0x40 marks a value the movie manages, so a managed string has kind 0x46. The
        // variable read and the call each receive one and must give it back, hence 2. The total is
        // compared after every row, so releasing an unmanaged value would show as well.
        managed += (row.answer.kind & 0x40) != 0 ? 2 : 0;
        EXPECT_EQ(store.values_released(), managed) << "each managed value released once";
    }
    // The table compares only kind and text, so the numbers, the boolean and the unknown kind's
    // code are checked one by one here.
    store.set_variable("root.v", SimValue::int32(-5));
    EXPECT_EQ(get_movie_variable(slot.movie, slot.store, "root.v")->int_value, -5);
    store.set_variable("root.v", SimValue::uint32(0xFFFFFFFE));
    EXPECT_EQ(get_movie_variable(slot.movie, slot.store, "root.v")->uint_value, 0xFFFFFFFEu);
    store.set_variable("root.v", SimValue::number(-0.5));
    EXPECT_EQ(get_movie_variable(slot.movie, slot.store, "root.v")->number, -0.5);
    store.set_variable("root.v", SimValue::boolean(true));
    EXPECT_TRUE(get_movie_variable(slot.movie, slot.store, "root.v")->boolean);
    store.set_variable("root.v", SimValue{9, 0, {}});
    EXPECT_EQ(get_movie_variable(slot.movie, slot.store, "root.v")->other_kind, 9u);
    release_all(slot);
}

TEST_F(MovieBridge, AFailedCallStillGivesBackAManagedResult) {
    MovieSlot slot = ready();
    // The last argument makes the call fail although it leaves a managed string in the result
    // record. The bridge has to release that record before it returns the error, or the value
    // would leak on each failed call.
    store.set_answer("root.f", SimValue::string("x", true), false);
    EXPECT_EQ(invoke_movie_method(slot.movie, slot.store, "root.f", {}).error(),
              MovieError::NoSuchMember);
    EXPECT_EQ(store.values_released(), 1);
    release_all(slot);
}

TEST_F(MovieBridge, SpeechFrameIsOneStringCall) {
    MovieSlot slot = ready("speech", 0x5155);
    store.set_answer("root.speech_frame", SimValue::string("ok"));
    // The tab must arrive inside the one argument: the frame is passed on whole and not split into
    // several.
    const auto answer = call_speech_frame(slot.movie, slot.store, "line\tone");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->text, "ok");
    const SimRootCall call = store.root_calls().back();
    EXPECT_EQ(call.path, "root.speech_frame");
    ASSERT_EQ(call.args.size(), 1u);
    EXPECT_EQ(call.args[0].text, "line\tone");
    store.clear_answers();
    store.set_answer("root.speech_frame", SimValue::undefined(), false);
    EXPECT_EQ(call_speech_frame(slot.movie, slot.store, "x").error().kind, ErrorKind::Failed);
    release_all(slot);
}

TEST_F(MovieBridge, ReleaseTakesTwoStepsAndGivesEveryBlockBack) {
    MovieSlot slot = ready("two_steps", 0x42);
    // The first step gives back the scene and the playback record, 4 to 2 blocks; the second gives
    // back the movie and its file, 2 to 0. The file has to outlast the first step because the
    // movie that reads it is still alive.
    EXPECT_EQ(store.live_blocks(), 4u); // file, movie, scene, playback record
    EXPECT_FALSE(release_movie(slot));
    EXPECT_TRUE(slot.released_scene);
    // The slot still counts as loaded between the steps. A caller that dropped it here would lose
    // the movie and the file block, so it has to call again until the answer is true.
    EXPECT_TRUE(slot.loaded());
    EXPECT_TRUE(store.scenes().empty());
    EXPECT_EQ(store.movies_alive(), 1u);
    EXPECT_EQ(store.files_held(), 1u) << "the file stays until the second step";
    EXPECT_EQ(store.live_blocks(), 2u);
    EXPECT_TRUE(release_movie(slot));
    EXPECT_FALSE(slot.loaded());
    EXPECT_EQ(slot.handle, nullptr);
    EXPECT_EQ(slot.file_block, 0u);
    EXPECT_EQ(store.movies_alive(), 0u);
    EXPECT_EQ(store.files_held(), 0u);
    EXPECT_EQ(store.live_blocks(), 0u);
    EXPECT_TRUE(release_movie(slot)) << "an empty slot is released at once";
    MovieSlot empty;
    EXPECT_TRUE(release_movie(empty));
}

TEST_F(MovieBridge, ReleaseOfAMovieNeverMadeReady) {
    // No playback record was made, so the first step has only the scene to remove. It still counts
    // as a step, and the release takes two calls as usual.
    MovieSlot slot = loaded();
    EXPECT_EQ(release_all(slot), 2);
    EXPECT_EQ(store.live_blocks(), 0u);
}

TEST_F(MovieBridge, ASlotThatOwnsNoFileBlockFreesNone) {
    MovieSlot slot = ready();
    // The address is kept so that the test can free the block itself at the end. `file_size` is
    // left as it was: a zero block alone says that the slot owns no file.
    const std::uint64_t block = slot.file_block;
    slot.file_block = 0; // as a slot taken over from another copy of the library
    EXPECT_EQ(release_all(slot), 2);
    EXPECT_EQ(store.live_blocks(), 1u);
    store.free(block);
}

namespace {

// Values a damaged game word may hold.
std::vector<std::uint64_t> bad_words(std::uint64_t near) {
    // In order: null, a tiny address, a misaligned one (0x10000000 | 3 = 0x10000003), an address
    // the tests treat as unmapped, one in the upper half of the address space, all ones, where
    // adding a field offset wraps around, and an aligned address that doesn't point at the
    // expected object.
    return {0, 1, near | 3, 0x7FF000000000, 0xFFFF800000000000, ~std::uint64_t{0}, near};
}

// Writes all 8 bytes whatever the width of the field there, so damage to a narrower field also
// reaches the bytes after it.
void put_word(SimGame& game, std::uint64_t address, std::uint64_t value) {
    game.poke(address, &value, sizeof value);
}

std::uint64_t word_at(SimGame& game, std::uint64_t address) {
    std::uint64_t value = 0;
    game.peek(address, &value, sizeof value);
    return value;
}

} // namespace

TEST_F(MovieBridge, DamagedGameWordsBeforeALoadGiveAnErrorOrALoad) {
    // The words the bridge itself reads on a load: image globals, store fields, a view.
    struct Field {
        const char* what;
        std::uint64_t (*address)(SimGame&, SimMovieStore&);
    };
    // The first three words are globals at fixed image offsets, the others belong to the store.
    // For the first view, the array's address is read from the store and the array's first entry
    // is damaged, not the pointer to the array.
    const Field fields[] = {
        {"file-slot vtable", [](SimGame& g, SimMovieStore&) { return g.address(0xAB42F70); }},
        {"store pointer", [](SimGame& g, SimMovieStore&) { return g.address(0x999ABA0); }},
        {"loader pointer", [](SimGame& g, SimMovieStore&) { return g.address(0xAB43028); }},
        {"views", [](SimGame&, SimMovieStore& s) { return s.store_address() + 5136; }},
        {"view count", [](SimGame&, SimMovieStore& s) { return s.store_address() + 5144; }},
        {"first view",
         [](SimGame& g, SimMovieStore& s) { return word_at(g, s.store_address() + 5136); }},
    };
    for (const Field& field : fields) {
        for (const std::uint64_t value : bad_words(0x10000000)) {
            SCOPED_TRACE(std::string(field.what) + " = " + std::to_string(value));
            SimMovieStore fresh(game);
            // The store has to exist before this line, because the last three addresses are worked
            // out from it.
            put_word(game, field.address(game, fresh), value);
            auto slot = load_movie(sample_movie_bytes(), "damaged", 0x31);
            // Both outcomes are allowed, as some of the values do no harm: a view count that is
            // far too large still finds the real view. What has to hold either way is checked
            // below: the lock is given back, nothing is freed wrongly and the store reports no
            // error.
            if (slot) {
                while (!release_movie(*slot)) {
                }
            }
            EXPECT_EQ(fresh.lock_depth(), 0);
            EXPECT_EQ(fresh.bad_frees(), 0);
            EXPECT_TRUE(fresh.errors().empty()) << fresh.errors()[0];
        }
    }
}

TEST_F(MovieBridge, DamagedMovieWordsAfterReadyNeverFault) {
    // Offsets from the movie object, from its player (+192) and from its root.
    struct Field {
        const char* what;
        int base; // 0 movie, 1 player, 2 root
        std::uint64_t offset;
    };
    const Field fields[] = {{"movie vtable", 0, 0},
                            {"movie state", 0, 208},
                            {"player", 0, 192},
                            {"root", 1, 24},
                            {"root vtable", 2, 0}};
    for (const Field& field : fields) {
        for (const std::uint64_t value : bad_words(0x10000000)) {
            SCOPED_TRACE(std::string(field.what) + " = " + std::to_string(value));
            SimMovieStore fresh(game);
            auto loaded = load_movie(sample_movie_bytes(), "damaged", 0x32);
            ASSERT_TRUE(loaded.has_value());
            // A slot owns its handle record through a `unique_ptr` and can't be copied, so it is
            // moved out.
            MovieSlot slot = std::move(*loaded);
            // The game needs two frames to finish loading; before that `movie_ready` would answer
            // with an error.
            fresh.advance();
            fresh.advance();
            ASSERT_TRUE(movie_ready(slot).has_value());
            // Player and root are looked up while the chain is whole. Once a word is damaged, they
            // could no longer be reached from the movie.
            const std::uint64_t player = word_at(game, slot.movie + 192);
            const std::uint64_t root = word_at(game, player + 24);
            const std::uint64_t base[] = {slot.movie, player, root};
            put_word(game, base[field.base] + field.offset, value);
            const auto called = invoke_movie(slot.movie, slot.store, "root.quarn_hide", {});
            const auto read = get_movie_variable(slot.movie, slot.store, "root.x");
            // Damage in the movie object itself may leave the call working: a state word of 1 is
            // just the loaded state. With a damaged player or root word it must not succeed.
            EXPECT_TRUE(called != InvokeAnswer::Done || field.base == 0);
            // "root.x" was never given a value, so the read has to fail even where the damage does
            // no harm.
            EXPECT_FALSE(read.has_value());
            EXPECT_EQ(fresh.lock_depth(), 0);
            // At most three calls, one more than a release needs, so a slot that never empties
            // fails the check below and doesn't hang the test.
            int steps = 0;
            while (!release_movie(slot) && ++steps < 3) {
            }
            EXPECT_FALSE(slot.loaded());
        }
    }
}
