#include "utils/allocator_tuning.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    vel::tuneAllocatorForDocuments();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velloria"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Velloria"));
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
