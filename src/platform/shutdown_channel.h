#pragma once

// The channel between the program and whatever ends its process: the program reports unsaved
// changes, and is asked to flush its session draft before the process goes away.

#include <QObject>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vel {

// The platform has no runner side for this channel.
class ShutdownChannelMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ShutdownChannel {
public:
    using Answer = std::function<void(bool)>;
    // Incoming calls: a method name and the way to answer it.
    using Handler = std::function<void(const std::string& method, Answer answer)>;

    virtual ~ShutdownChannel() = default;
    // Throws ShutdownChannelMissing when nobody listens on this platform, other errors on failure.
    virtual void setDirty(bool dirty) = 0;
    // An empty handler removes it.
    virtual void setHandler(Handler handler) = 0;
};

// The runner side inside this process: SIGTERM and the session manager's end of session ask for a
// flush; SIGTERM then quits the application. Unavailable where neither can be watched.
class LocalShutdownChannel : public QObject, public ShutdownChannel {
    Q_OBJECT
public:
    static constexpr int kAnswerLimitMillis = 2500;

    explicit LocalShutdownChannel(QObject* parent = nullptr);
    ~LocalShutdownChannel() override;

    bool available() const { return available_; }
    bool dirty() const { return dirty_; }
    void setDirty(bool dirty) override;
    void setHandler(Handler handler) override;

private:
    void onTerminateSignal();
    // Asks the program to flush and waits (running the event loop) for the answer or the limit.
    bool requestFlush();

    Handler handler_;
    bool available_ = false;
    bool dirty_ = false;
    int signalPipe_[2] = {-1, -1};
    QObject* notifier_ = nullptr;
};

// Records what the program sends and lets a test play the runner (tests).
class FakeShutdownChannel : public ShutdownChannel {
public:
    void setDirty(bool dirty) override;
    void setHandler(Handler h) override { handler = std::move(h); }

    // Calls the program as the runner would; the answer, once given, lands in lastAnswer.
    void call(const std::string& method);

    std::vector<bool> sent;
    bool missing = false;
    std::optional<std::string> failure;
    Handler handler;
    std::optional<bool> lastAnswer;
};

} // namespace vel
