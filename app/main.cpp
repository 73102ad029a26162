#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velloria"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Velloria"));
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
