// The program itself, offscreen, with a fresh home folder: it stays up for 5 s, the probe lines of the
// page's start and first frame come in that order, its stores are where they belong, and it ends as a
// session manager ends it: SIGTERM, the session draft flushed, exit code 0.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

TEST(AppSmoke, StartsWithAFreshHomeAndStaysUp)
{
    const QString program = QCoreApplication::applicationDirPath() + "/../app/velloria";
    ASSERT_TRUE(QFileInfo::exists(program)) << program.toStdString();
    QTemporaryDir home;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR"})
        env.remove(name);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // No network: no proxy that could reach one, and nothing in the program asks for it yet.
    env.insert("http_proxy", "http://127.0.0.1:9");
    env.insert("https_proxy", "http://127.0.0.1:9");
    QProcess process;
    process.setProcessEnvironment(env);
    // The probe lines are read from the program's own standard error: the shared probe file is also
    // written by every other test process that starts a page.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted(5000));
    EXPECT_FALSE(process.waitForFinished(5000)) << "exit code " << process.exitCode();
    EXPECT_EQ(process.state(), QProcess::Running);
    // On a loaded machine the first frame can come after those 5 s: wait for its line while the program
    // stays up, rather than reading the log too early.
    QString added;
    for (int waited = 0; waited < 60000; waited += 250) {
        added += QString::fromUtf8(process.readAllStandardError());
        if (added.contains("[render-probe] MapPage.build first frame") || process.state() != QProcess::Running)
            break;
        process.waitForReadyRead(250);
    }
    EXPECT_EQ(process.state(), QProcess::Running);

    const QString autosaves = home.path() + "/.local/share/Velloria/Autosaves";
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000)) << "still running after SIGTERM";
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(QDir(autosaves).entryList({"autosave-*.vel"}, QDir::Files).isEmpty())
        << "no session draft after SIGTERM";

    const qsizetype init = added.indexOf("[render-probe] MapPage.initState");
    const qsizetype frame = added.indexOf("[render-probe] MapPage.build first frame");
    EXPECT_GE(init, 0) << added.toStdString();
    EXPECT_GT(frame, init) << added.toStdString();

    EXPECT_TRUE(QFileInfo::exists(home.path() + "/Documents/prefs.box"));
    EXPECT_TRUE(QFileInfo(autosaves).isDir());
}

} // namespace
