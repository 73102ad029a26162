// The editor's toasts reach the screen: on a wide window as cards over the canvas, on a narrow one in the
// window's overlay, never queued where nothing draws them.

#include "editor_shared/editor_core.h"
#include "editor_shared/editor_page_fixture.h"

#include "editor_shared/velloria_app.h"
#include "platform/file_dialogs.h"
#include "rendering/canvas/ui_tasks.h"
#include "storage/recovery_store.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/toast.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <set>

namespace vel {
namespace {

struct ToastPage {
    QTemporaryDir dir;
    FakeFileDialogs dialogs;
    AuthProvider auth;
    StraleApp root{nullptr};
    std::unique_ptr<VelloriaApp> app;

    explicit ToastPage(QSize size)
    {
        root.resize(size);
        AppPlatform platform = test::offlinePlatform();
        platform.fileDialogs = &dialogs;
        app = std::make_unique<VelloriaApp>(root, auth, [] { return std::make_unique<SettingsProvider>(nullptr); },
                                            platform);
        root.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
        page()->closeSplash();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page()->splashOverlay() || !page()->splashOverlay()->isVisible(); }, 3000));
    }
    ~ToastPage()
    {
        app.reset();
        drainUiTasks();
    }
    EditorCoreState* page() const { return qobject_cast<EditorCoreState*>(root.page()); }

    DesktopToastCard* savedCard() const
    {
        for (DesktopToastCard* card : page()->toastLayer()->cards())
            if (card->request().title == QStringLiteral("Map saved") && card->isVisible())
                return card;
        return nullptr;
    }

    void saveWithKeys()
    {
        dialogs.saveAnswers.push_back(dir.filePath("map").toStdString());
        page()->canvas()->setFocus();
        QTest::keyClick(root.windowHandle(), Qt::Key_S, Qt::ControlModifier);
    }
};

// The share of pixels in the rectangle that differ by more than the tolerance in some channel.
double changedShare(const QImage& before, const QImage& after, QRect rect, int tolerance)
{
    rect &= before.rect() & after.rect();
    int changed = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor a = before.pixelColor(x, y);
            const QColor b = after.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) > tolerance || std::abs(a.green() - b.green()) > tolerance ||
                std::abs(a.blue() - b.blue()) > tolerance)
                ++changed;
        }
    return rect.isEmpty() ? 0.0 : static_cast<double>(changed) / (rect.width() * rect.height());
}

TEST(EditorToasts, CtrlSShowsTheSavedCardOverTheCanvas)
{
    ToastPage f({1280, 800});
    ASSERT_TRUE(f.page()->toastLayer());
    const QImage before = f.root.grab().toImage();
    f.saveWithKeys();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.savedCard() != nullptr; }, 1000)) << "no card within 1 s";
    DesktopToastCard* card = f.savedCard();
    // Settled: slid in, the column grown to its height.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->entry() >= 1.0; }, 2000));
    QTest::qWait(250);
    const QRect onScreen(card->mapTo(&f.root, QPoint(0, 0)), card->size());
    // In the top-right corner of the canvas area, inside the window.
    EXPECT_TRUE(f.root.rect().contains(onScreen)) << onScreen.x() << "," << onScreen.y();
    EXPECT_GT(onScreen.center().x(), f.root.width() / 2);
    EXPECT_LT(onScreen.center().y(), f.root.height() / 2);
    const QImage after = f.root.grab().toImage();
    // The card is drawn there, unhidden: the window's pixels inside it are the card's own (its edges, with
    // the rounded corners and the drain bar that moves on, left out), and they differ from the canvas
    // that was there before.
    const QRect inner = onScreen.adjusted(8, 8, -8, -8);
    const QImage own = card->grab().toImage();
    QImage shown(inner.size(), QImage::Format_ARGB32);
    QImage drawn(inner.size(), QImage::Format_ARGB32);
    for (int y = 0; y < inner.height(); ++y)
        for (int x = 0; x < inner.width(); ++x) {
            shown.setPixelColor(x, y, after.pixelColor(inner.left() + x, inner.top() + y));
            drawn.setPixelColor(x, y, own.pixelColor(8 + x, 8 + y));
        }
    EXPECT_LT(changedShare(drawn, shown, shown.rect(), 3), 0.01) << "the window does not show the card's pixels";
    EXPECT_GT(changedShare(before, after, inner, 12), 0.1) << "the card's area looks as before";
}

TEST(EditorToasts, ANarrowWindowShowsThemInTheOverlayInstead)
{
    ToastPage f({899, 700});
    ASSERT_TRUE(f.page()->toastLayer());
    std::set<std::uint64_t> queued;
    for (const ToastRequest& request : DesktopToastQueue::instance().requests())
        queued.insert(request.key);
    const QImage before = f.root.grab().toImage();
    f.dialogs.saveAnswers.push_back(f.dir.filePath("map").toStdString());
    f.page()->saveMap();
    // The overlay's card slides in at the bottom right.
    const QRect corner(f.root.width() - 340, f.root.height() - 110, 320, 90);
    EXPECT_TRUE(QTest::qWaitFor([&] { return changedShare(before, f.root.grab().toImage(), corner, 12) > 0.3; }, 2000));
    for (const ToastRequest& request : DesktopToastQueue::instance().requests())
        EXPECT_TRUE(queued.count(request.key)) << "queued for the canvas: " << request.title.toStdString();
}

} // namespace
} // namespace vel
