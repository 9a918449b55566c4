/*
 * Checks what becomes of an exception thrown inside guarded: it goes to the newest installed
 * application error handler, and guarded returns false instead of letting it out. Installing
 * returns a token, and removing by token uncovers the handler installed before. Handlers outlive
 * the call that installs them and mostly capture a test's locals by reference, so each test
 * removes its own before it ends.
 */
#include "platform/Error.h"
#include "workstation/EventGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zabros::test {
namespace {

// Both lists grow together, so one index means the same error in each.
struct Seen {
    std::vector<std::string> messages;
    std::vector<std::string> classes;
};

TEST(EventGuard, HandsEveryEscapingErrorToTheInstalledHandler)
{
    Seen seen;
    const auto token = installApplicationErrorHandler([&](const std::exception &e) {
        seen.messages.push_back(e.what());
        seen.classes.push_back(errorClassName(e));
    });
    // A callback that returns normally gives true and reaches no handler, hence three messages
    // from four calls.
    EXPECT_TRUE(guarded([] {}));
    EXPECT_FALSE(guarded([] { throw ConvertError("'x' is not a valid integer value"); }));
    EXPECT_FALSE(guarded([] { throw std::runtime_error("plain"); }));
    EXPECT_FALSE(guarded([] { throw 42; }));
    removeApplicationErrorHandler(token);

    ASSERT_EQ(seen.messages.size(), 3u);
    EXPECT_EQ(seen.messages[0], "'x' is not a valid integer value");
    EXPECT_EQ(seen.classes[0], "ConvertError");
    EXPECT_EQ(seen.messages[1], "plain");
    EXPECT_EQ(seen.messages[2], "Unknown error");
    EXPECT_EQ(seen.classes[2], "Error");
}

TEST(EventGuard, LaterHandlerReplacesEarlierOne)
{
    int first = 0;
    int second = 0;
    const auto a = installApplicationErrorHandler([&](const std::exception &) { ++first; });
    const auto b = installApplicationErrorHandler([&](const std::exception &) { ++second; });
    guarded([] { throw Error("x"); });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    // Removing a handler that was already replaced leaves the newer one.
    removeApplicationErrorHandler(a);
    EXPECT_TRUE(hasApplicationErrorHandler());
    guarded([] { throw Error("y"); });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 2);
    removeApplicationErrorHandler(b);
    EXPECT_FALSE(hasApplicationErrorHandler());
}

TEST(EventGuard, RemovingTheNewestHandlerGivesHandlingBackToTheOneBefore)
{
    std::vector<char> served;
    const auto a = installApplicationErrorHandler([&](const std::exception &) { served.push_back('a'); });
    const auto b = installApplicationErrorHandler([&](const std::exception &) { served.push_back('b'); });
    const auto c = installApplicationErrorHandler([&](const std::exception &) { served.push_back('c'); });
    guarded([] { throw Error("1"); });
    removeApplicationErrorHandler(c);
    guarded([] { throw Error("2"); });
    removeApplicationErrorHandler(b);
    guarded([] { throw Error("3"); });
    // One error was served after each change: by c, then by b once c was gone, then by a.
    EXPECT_EQ(served, (std::vector<char>{'c', 'b', 'a'}));

    // A token removed twice, or never given, changes nothing.
    removeApplicationErrorHandler(b);
    removeApplicationErrorHandler(0);
    EXPECT_TRUE(hasApplicationErrorHandler());
    removeApplicationErrorHandler(a);
    EXPECT_FALSE(hasApplicationErrorHandler());
}

TEST(EventGuard, AHandlerMayRemoveItselfWhileItRuns)
{
    int older = 0;
    const auto a = installApplicationErrorHandler([&](const std::exception &) { ++older; });
    // Declared ahead and captured by reference, because the handler needs a token that exists only
    // once installing has returned.
    std::uint64_t b = 0;
    int newer = 0;
    b = installApplicationErrorHandler([&](const std::exception &) {
        ++newer;
        removeApplicationErrorHandler(b);
    });
    guarded([] { throw Error("closing"); });
    // The first error removed the newer handler, so this one falls to the older: one call each.
    guarded([] { throw Error("after"); });
    EXPECT_EQ(newer, 1);
    EXPECT_EQ(older, 1);
    removeApplicationErrorHandler(a);
}

TEST(EventGuard, FailureInsideTheHandlerDoesNotEscape)
{
    const auto token = installApplicationErrorHandler([](const std::exception &) {
        throw Error("reconnection failed");
    });
    // The inner check shows that the original error still counts as a failure, the outer one that
    // the handler's own error is swallowed.
    EXPECT_NO_THROW(EXPECT_FALSE(guarded([] { throw Error("deadlock"); })));
    removeApplicationErrorHandler(token);
    // With no handler at all nothing escapes either.
    EXPECT_NO_THROW(guarded([] { throw Error("nobody listens"); }));
}

} // namespace
} // namespace zabros::test
