/*
 * A forked child takes the lock and reports the result through one pipe, so locked() is settled
 * when the constructor returns, and then waits on a second pipe with the lock held until
 * release().
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vel {

// Holds an exclusive lock on a file from a child process until told to stop.
class LockHolder {
public:
    explicit LockHolder(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(native.constData(), O_WRONLY | O_CREAT, 0644);
            // flock blocks while another process holds the lock, so the constructor waits as well.
            const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 1 : 0;
            [[maybe_unused]] auto w = ::write(ready[1], &ok, 1);
            char c;
            [[maybe_unused]] auto r = ::read(release_[0], &c, 1);
            ::_exit(0);
        }
        char ok = 0;
        [[maybe_unused]] auto r = ::read(ready[0], &ok, 1);
        locked_ = ok == 1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~LockHolder() { release(); }
    bool locked() const { return locked_; }
    void release()
    {
        // Makes a second call harmless, as when the destructor follows an explicit release().
        if (pid_ <= 0)
            return;
        // Waiting for the child's exit ensures its lock is gone on return.
        [[maybe_unused]] auto w = ::write(release_[1], "x", 1);
        ::waitpid(pid_, nullptr, 0);
        ::close(release_[0]);
        ::close(release_[1]);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool locked_ = false;
};

} // namespace vel
