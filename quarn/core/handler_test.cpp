/*
 * Checks the life of a boxed callable: `call` leaves it in place, `call_once` destroys it, and
 * empty or moved-from handlers answer ok.
 */
#include <gtest/gtest.h>

#include <memory>

#include "quarn/core/handler.hpp"
#include "quarn/core/services.hpp"

namespace {

using namespace quarn;

TEST(Handler, CallsKeepTheBoxAndCallOnceReleasesIt) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    // The pointer is moved in, so the boxed lambda is the sole owner of the number and `watch`
    // expires exactly when the box destroys it.
    Handler h = Handler::from([alive = std::move(alive)](const Ctx& ctx) -> Result<> {
        ++*alive;
        if (ctx.now_ms == 13) {
            return std::unexpected(FrameworkError::refused("thirteen"));
        }
        return {};
    });
    const Ctx ctx{nullptr, 1};
    EXPECT_TRUE(h.call(ctx).has_value());
    EXPECT_TRUE(h.call(ctx).has_value());
    EXPECT_EQ(*watch.lock(), 2);
    // `call_once` works on an rvalue alone, hence the move; the error must survive the release.
    const Result<> refused = std::move(h).call_once(Ctx{nullptr, 13});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), FrameworkError::refused("thirteen"));
    EXPECT_TRUE(watch.expired()); // released after its one call
    EXPECT_FALSE(h);
}

TEST(Handler, EmptyAndNoopAnswerOk) {
    Handler empty;
    EXPECT_FALSE(empty);
    EXPECT_TRUE(empty.call(Ctx{nullptr, 0}).has_value());
    Handler noop = Handler::noop();
    EXPECT_TRUE(noop);
    EXPECT_TRUE(noop.call(Ctx{nullptr, 0}).has_value());
    Handler moved = std::move(noop);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(noop); // NOLINT: moved-from boxes are empty
}

} // namespace
