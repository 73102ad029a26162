#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QThreadPool>
#ifdef VEL_TEST_WIDGETS
#include <QApplication>
#include <QStyleFactory>
#endif

int main(int argc, char** argv)
{
    // Tests never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QDir::tempPath() + QStringLiteral("/velloria-test-runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    }
    ::testing::InitGoogleTest(&argc, argv);
#ifdef VEL_TEST_WIDGETS
    QApplication app(argc, argv);
    // The program's own style; the kit paints itself, the style only serves Qt's stock widgets.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#else
    QGuiApplication app(argc, argv);
#endif
    const int result = RUN_ALL_TESTS();
    // Workers still drawing (a watermark stamp, a tile) use the application's paint engine: they end first.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
