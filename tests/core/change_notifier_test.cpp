/*
 * Exercises listener lifetime, batched notification and nested log capture. A listener stays
 * registered while the Subscription returned by addListener lives, so the tests end it by scope,
 * by reset() or by destroying the notifier. The effects are read from vectors and counters that
 * the listeners fill during the notifying call itself.
 */
#include "core/change_notifier.h"
#include "core/debug_log.h"

#include <gtest/gtest.h>

using namespace vel;

namespace {
class Counter : public ChangeNotifier {
public:
    void bump() { notifyListeners(); }
};
} // namespace

TEST(ChangeNotifier, SubscriptionsAreScopedAndOrdered)
{
    Counter counter;
    std::vector<int> calls;
    {
        Subscription a = counter.addListener([&] { calls.push_back(1); });
        Subscription b = counter.addListener([&] { calls.push_back(2); });
        counter.bump();
        EXPECT_EQ(counter.listenerCount(), 2u);
    }
    // Both subscriptions ended with the scope, so this bump adds nothing and calls keeps the 1, 2
    // of the first.
    counter.bump();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(counter.listenerCount(), 0u);
}

TEST(ChangeNotifier, ListenersMayUnsubscribeOthersAndOutliveTheNotifier)
{
    auto counter = std::make_unique<Counter>();
    int second = 0;
    // Declared before the first listener so that its lambda can capture it; it is filled only
    // afterwards, which makes its listener second in order.
    Subscription b;
    Subscription a = counter->addListener([&] { b.reset(); });
    b = counter->addListener([&] { ++second; });
    counter->bump();
    EXPECT_EQ(second, 0);

    Subscription late = counter->addListener([&] { counter.reset(); });
    Subscription after = counter->addListener([&] { ++second; });
    counter->bump(); // the notifier is destroyed by a listener mid-notification
    // The one call comes from the last listener: the round goes on after the notifier is gone.
    EXPECT_EQ(second, 1);
    late.reset();
    EXPECT_FALSE(after.active());
}

TEST(RevisionNotifier, ABatchNotifiesOnceWhenItsOutermostScopeEndsAndOnlyIfSomethingChanged)
{
    RevisionNotifier notifier;
    std::vector<std::int64_t> seen; // the revision each listener call saw
    Subscription sub = notifier.addListener([&] { seen.push_back(notifier.revision()); });
    notifier.notifyListeners();
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1}));
    {
        RevisionNotifier::NotifyBatch outer(notifier);
        for (int i = 0; i < 1000; ++i) {
            RevisionNotifier::NotifyBatch inner(notifier);
            // Each inner scope ends with a change pending, yet the outer one holds it back: 1000
            // calls raise the revision only from 1 to 2.
            notifier.notifyListeners();
        }
        EXPECT_EQ(seen.size(), 1u) << "nothing while the outer batch lives";
        EXPECT_EQ(notifier.revision(), 1) << "the revision rises with the one notification";
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
    {
        RevisionNotifier::NotifyBatch unused(notifier);
    }
    EXPECT_EQ(seen.size(), 2u) << "a batch without a change stays silent";
    notifier.notifyListeners();
    EXPECT_EQ(seen.back(), 3) << "after a batch, notifications go out at once again";
}

TEST(DebugLog, CaptureCollectsLinesAndRestoresTheSink)
{
    {
        DebugLogCapture outer;
        {
            DebugLogCapture inner;
            debugLog("recovery: inner");
            EXPECT_TRUE(inner.contains("inner"));
        }
        // With the inner capture gone, this reaches the outer one, whose single line shows that
        // the inner text never got there.
        debugLogError("recovery: failed: ", std::runtime_error("disk full"));
        ASSERT_EQ(outer.lines().size(), 1u);
        EXPECT_EQ(outer.lines()[0], "recovery: failed: disk full");
    }
}
