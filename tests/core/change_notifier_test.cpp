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
    counter.bump();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(counter.listenerCount(), 0u);
}

TEST(ChangeNotifier, ListenersMayUnsubscribeOthersAndOutliveTheNotifier)
{
    auto counter = std::make_unique<Counter>();
    int second = 0;
    Subscription b;
    Subscription a = counter->addListener([&] { b.reset(); });
    b = counter->addListener([&] { ++second; });
    counter->bump();
    EXPECT_EQ(second, 0);

    Subscription late = counter->addListener([&] { counter.reset(); });
    Subscription after = counter->addListener([&] { ++second; });
    counter->bump(); // the notifier is destroyed by a listener mid-notification
    EXPECT_EQ(second, 1);
    late.reset();
    EXPECT_FALSE(after.active());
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
        debugLogError("recovery: failed: ", std::runtime_error("disk full"));
        ASSERT_EQ(outer.lines().size(), 1u);
        EXPECT_EQ(outer.lines()[0], "recovery: failed: disk full");
    }
}
