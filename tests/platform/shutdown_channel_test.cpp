/*
 * Raises a real SIGTERM and checks that the channel turns it into a flush request, and that a
 * second channel cannot claim the signal meanwhile.
 */
#include "platform/shutdown_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>

namespace vel {
namespace {

TEST(LocalShutdownChannelTest, SigtermAsksForAFlush)
{
    LocalShutdownChannel channel;
    ASSERT_TRUE(channel.available());
    EXPECT_NO_THROW(channel.setDirty(true));
    EXPECT_TRUE(channel.dirty());

    std::vector<std::string> calls;
    // The answer callback is called at once here, as a handler with nothing to save would do.
    channel.setHandler([&](const std::string& method, ShutdownChannel::Answer answer) {
        calls.push_back(method);
        answer(true);
    });
    ASSERT_EQ(std::raise(SIGTERM), 0);
    QElapsedTimer waited;
    waited.start();
    // The request is delivered through the event loop, so it has to be run until the call arrives.
    while (calls.empty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(calls, (std::vector<std::string>{"flushForShutdown"}));
}

TEST(LocalShutdownChannelTest, OnlyOneChannelOwnsTheSignal)
{
    LocalShutdownChannel first;
    LocalShutdownChannel second;
    EXPECT_TRUE(first.available());
    EXPECT_FALSE(second.available());
    // A channel without the signal refuses setDirty() instead of ignoring it.
    EXPECT_THROW(second.setDirty(true), ShutdownChannelMissing);
}

} // namespace
} // namespace vel
