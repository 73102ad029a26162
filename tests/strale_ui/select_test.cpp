/*
 * Drives the select widget through real clicks, key presses and grabbed frames inside a themed app
 * window. A fixture puts a select on a white page and records what the select reports, while small
 * helpers supply a numbered list, find a built row and look for its check mark. Tests open the
 * popup by tapping the trigger, let the event loop settle, then read the popup's rows, size and
 * scroll position. The asynchronous case answers its builder's futures by hand, so it alone
 * decides the order in which results arrive.
 */
#include "strale_ui/kit_test_support.h"

#include "core/debug_log.h"
#include "platform/lucide_glyphs.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/select.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"

#include <QDir>
#include <QLineEdit>
#include <QPromise>

#include <gtest/gtest.h>

namespace vel {
namespace {

// Values are the ints 0 to count - 1 and row i carries value i, so a test can use one number both
// as row index and as value.
std::shared_ptr<const SelectItemList> numbered(int count)
{
    std::vector<std::pair<QVariant, QString>> items;
    for (int i = 0; i < count; ++i)
        items.emplace_back(i, QStringLiteral("Item %1").arg(i));
    return SelectItemList::of(std::move(items));
}

// The select's change callback captures this fixture's address, so an App has to stay where it was
// built while its select is alive.
struct App {
    std::shared_ptr<const ThemeData> theme;
    StraleApp app;
    QWidget* page = new QWidget;
    // What the select reported, in order. It stays empty when a tap or key closes the popup
    // without a new choice.
    std::vector<std::optional<QVariant>> changes;

    explicit App(std::shared_ptr<const ThemeData> t = test::makeTheme(AppColorScheme::zinc, true)) : theme(t), app(t)
    {
        app.setPage(page);
        test::fillBackground(*page, Qt::white);
        test::showWindow(app, {400, 500});
        // Key events are sent to the window and reach whichever widget holds focus, and a widget
        // reports focus only in the active window.
        app.activateWindow();
    }

    Select* add(Select::PopupBuilder popup, QPoint at = {20, 20}, int width = 160)
    {
        // The first argument builds the trigger's label from the value; the popup comes from the
        // second, so the two can be varied separately.
        auto* select = new Select([](const QVariant& v) { return new TextLabel(QStringLiteral("Item %1").arg(v.toInt())); },
                                  std::move(popup), page);
        select->setOnChanged([this](std::optional<QVariant> v) { changes.push_back(std::move(v)); });
        select->setGeometry(QRect(at, QSize(width, select->sizeHint().height())));
        // The page is already on screen, and Qt doesn't show a child added to a visible parent by
        // itself.
        select->show();
        test::settle();
        return select;
    }
    // Taps the trigger, which toggles: called while the popup is open, this closes it. The Escape
    // test relies on that for its second tap.
    void openAndSettle(Select& select)
    {
        test::click(*select.trigger(), {10, 5});
        test::settle();
    }
};

// The lambda holds its own reference to the list, so the list lives as long as the builder, and
// each call returns a new popup over the same items.
Select::PopupBuilder fixed(std::shared_ptr<const SelectItemList> items)
{
    return [items] { return new SelectPopup(items); };
}

// Needs an open popup, since it is dereferenced. A row that is scrolled out of view and not built
// comes back as null, and the cast passes null through.
SelectItemButton* rowOf(Select& select, int index)
{
    return qobject_cast<SelectItemButton*>(select.popup()->row(index));
}

bool hasCheck(SelectItemButton* row)
{
    auto* icon = row->findChild<IconLabel*>();
    return icon && icon->glyph() == lucideGlyph("check");
}

TEST(Select, WithoutValueOrPlaceholderOnlyTheIndicatorShowsAndRowsHaveNoCheckColumn)
{
    App a;
    Select* select = a.add(fixed(numbered(3)));
    // Nothing is set yet, so the trigger must hold no text label at all, rather than an empty one.
    EXPECT_EQ(select->trigger()->findChildren<TextLabel*>().size(), 0);
    EXPECT_NE(select->trigger()->findChild<IconLabel*>(QStringLiteral("selectIndicator")), nullptr);
    EXPECT_EQ(select->height(), 23);
    a.openAndSettle(*select);
    ASSERT_TRUE(select->isOpen());
    EXPECT_EQ(select->popupBox()->width(), select->width());
    for (int i = 0; i < 3; ++i) {
        SelectItemButton* row = rowOf(*select, i);
        ASSERT_NE(row, nullptr);
        // The search is recursive, so one widget means neither an icon nor a spacer was added for
        // a check mark. Once a value is set, the other rows do keep that room.
        EXPECT_EQ(row->findChildren<QWidget*>().size(), 1) << "only the label";
        EXPECT_EQ(row->height(), 20);
    }
    // Placeholder in muted text.
    select->close();
    select->setPlaceholder(QStringLiteral("Pick one"));
    auto* label = select->trigger()->findChild<TextLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->resolvedStyle().colour, a.theme->colourScheme()[ColourRole::mutedForeground]);
}

TEST(Select, TheCheckMarkSitsOnTheValuesRowAndTapsReportOnlyNewValues)
{
    App a;
    Select* select = a.add(fixed(numbered(4)));
    // Set before opening, so the popup is built with a selected row.
    select->setValue(2);
    a.openAndSettle(*select);
    EXPECT_TRUE(hasCheck(rowOf(*select, 2)));
    for (int i : {0, 1, 3}) {
        EXPECT_FALSE(hasCheck(rowOf(*select, i)));
        // The mark's room keeps the labels in line.
        EXPECT_EQ(rowOf(*select, i)->findChild<TextLabel*>()->width(), rowOf(*select, 2)->findChild<TextLabel*>()->width());
    }
    SelectItemButton* selected = rowOf(*select, 2);
    test::click(*selected, {10, 5});
    EXPECT_FALSE(select->isOpen());
    // Tapping the row that already holds the value closes the popup but is not a change, so
    // nothing is reported.
    EXPECT_TRUE(a.changes.empty());
    test::settle();

    a.openAndSettle(*select);
    // Looked up again after reopening, because the builder hands out a new SelectPopup per call
    // and rows of the closed one must not be reused.
    SelectItemButton* other = rowOf(*select, 3);
    test::click(*other, {10, 5});
    EXPECT_FALSE(select->isOpen());
    ASSERT_EQ(a.changes.size(), 1u);
    EXPECT_EQ(a.changes[0], QVariant(3));
    // Controlled: the trigger shows the owner's value.
    EXPECT_EQ(select->value(), QVariant(2));
}

TEST(Select, EscapeTheBarrierAndASecondTapCloseArrowsAndEnterDoNothing)
{
    App a;
    Select* select = a.add(fixed(numbered(3)));
    a.openAndSettle(*select);
    // Sent to the window rather than to a widget, so the keys take the route a user's keys would
    // take through the focus.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return})
        QTest::keyClick(a.app.windowHandle(), key);
    EXPECT_TRUE(select->isOpen());
    EXPECT_TRUE(a.changes.empty());
    QTest::keyClick(a.app.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(select->isOpen());
    test::settle();

    a.openAndSettle(*select);
    // The point lies far from the 160-wide select and its three rows near the top left, so the
    // press lands outside the popup.
    test::click(*a.page, {350, 450});
    EXPECT_FALSE(select->isOpen());
    test::settle();
    a.openAndSettle(*select);
    // The second of two taps on the trigger: the first opened the popup, this one has to close it.
    a.openAndSettle(*select);
    EXPECT_FALSE(select->isOpen());
    EXPECT_TRUE(a.changes.empty());
}

TEST(Select, ThirtyRowsScrollInTwelveAndOnlyRowsInViewAreBuilt)
{
    App a;
    Select* select = a.add(fixed(numbered(30)));
    a.openAndSettle(*select);
    QWidget* box = select->popupBox();
    // Twelve rows of 20 pixels make 240.
    EXPECT_LE(box->height(), 240);
    EXPECT_GT(box->y(), select->y() + select->height());
    SelectPopup* popup = select->popup();
    // At an arbitrary scroll offset twelve rows' height can touch thirteen rows, with one cut at
    // the top and one at the bottom.
    EXPECT_LE(popup->builtRows(), 13);
    // Row 20 starts at 20 × 20 = 400, well below the 240 in view, so it has no widget yet.
    EXPECT_EQ(popup->row(20), nullptr);
    // Qt counts 120 per wheel notch and a negative y scrolls towards the end, so this is five
    // notches down.
    QWheelEvent wheel(QPointF(20, 20), box->mapToGlobal(QPointF(20, 20)), {}, {0, -120 * 5}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(popup, &wheel);
    EXPECT_GT(popup->scrollOffset(), 0);
    // Far more than the 30 × 20 = 600 pixels of content, so the popup has to cut the offset to its
    // end; otherwise the last row would not be in view.
    popup->scrollTo(1 << 20);
    ASSERT_NE(popup->row(29), nullptr);
    EXPECT_TRUE(popup->row(29)->isVisible());
    EXPECT_LE(popup->row(29)->geometry().bottom(), popup->height());
    // Going to the end must not leave all thirty rows built.
    EXPECT_LT(popup->builtRows(), 30);
}

TEST(Select, NearTheBottomItOpensUpwardWithinTheRoomThere)
{
    App a;
    // The window is 500 tall and the trigger is 23, which leaves 77 pixels below it, too few for
    // twelve rows.
    Select* select = a.add(fixed(numbered(30)), {20, 500 - 100});
    a.openAndSettle(*select);
    QWidget* box = select->popupBox();
    // Mapped from the page into the app's coordinates, to compare it with the popup box's
    // geometry.
    const QRect trigger(select->mapTo(&a.app, QPoint(0, 0)), select->size());
    EXPECT_LT(box->geometry().bottom(), trigger.top());
    EXPECT_GE(box->y(), 0);
    EXPECT_LE(box->height(), 240);
}

TEST(Select, ALongListBuildsWhatIsInView)
{
    App a;
    Select* select = a.add(fixed(numbered(2000)));
    a.openAndSettle(*select);
    // The count comes from the list and not from widgets, so it is known in full while about a
    // dozen rows exist.
    EXPECT_EQ(select->popup()->rowCount(), 2000);
    EXPECT_LE(select->popup()->builtRows(), 13);
}

TEST(SelectPopup, AsyncBuildersPendingFailedAndStale)
{
    App a;
    std::vector<std::optional<QString>> queries;
    // One promise per builder call, at the same index as its entry in queries, so a test can
    // answer any call at any time.
    std::vector<std::shared_ptr<QPromise<SelectDelegatePtr>>> promises;
    Select* select = a.add([&] {
        return new SelectPopup(
            [&](QWidget*, std::optional<QString> query) -> SelectBuilderResult {
                queries.push_back(query);
                auto promise = std::make_shared<QPromise<SelectDelegatePtr>>();
                // Marks the future as running before the popup receives it, so the popup sees an
                // unfinished result.
                promise->start();
                promises.push_back(promise);
                return promise->future();
            },
            true, QStringLiteral("Search fonts"));
    });
    a.openAndSettle(*select);
    SelectPopup* popup = select->popup();
    ASSERT_NE(popup->searchField(), nullptr);
    EXPECT_TRUE(popup->searchField()->hasFocus());
    ASSERT_EQ(queries.size(), 1u);
    // The opening call carries no query, which differs from an empty string.
    EXPECT_FALSE(queries[0].has_value());
    // A pending list has no row count, as opposed to a count of zero.
    EXPECT_EQ(popup->rowCount(), std::nullopt);
    // Only the search field and the divider while pending.
    EXPECT_EQ(select->popupBox()->height(), 23 + 1 + 2);

    promises[0]->addResult(numbered(5));
    promises[0]->finish();
    test::settle();
    EXPECT_EQ(popup->rowCount(), 5);

    // Two queries: the first answers late and is dropped.
    QTest::keyClick(a.app.windowHandle(), 'a');
    QTest::keyClick(a.app.windowHandle(), 'b');
    // Checked without settling, so the builder has to be called within each key press.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[1], QStringLiteral("a"));
    EXPECT_EQ(queries[2], QStringLiteral("ab"));
    EXPECT_EQ(popup->rowCount(), std::nullopt);
    // The newer query is answered first and shows 2 rows. The older one then delivers 9, and the
    // count must stay at 2.
    promises[2]->addResult(numbered(2));
    promises[2]->finish();
    test::settle();
    promises[1]->addResult(numbered(9));
    promises[1]->finish();
    test::settle();
    EXPECT_EQ(popup->rowCount(), 2);

    // Capturing starts before the failing call, so its message is the first line recorded.
    DebugLogCapture log;
    QTest::keyClick(a.app.windowHandle(), 'c');
    // Index 3 belongs to the query "abc", the fourth call after the opening one, "a" and "ab".
    promises[3]->setException(std::make_exception_ptr(std::runtime_error("font list unavailable")));
    promises[3]->finish();
    test::settle();
    EXPECT_EQ(popup->rowCount(), std::nullopt);
    ASSERT_FALSE(log.lines().empty());
    // Searching backwards from position 0 can match only there, so this tests that the line starts
    // with the text.
    EXPECT_EQ(log.lines()[0].rfind("SelectPopup builder failed: font list unavailable", 0), 0u);

    // Emptied again: no query.
    popup->searchField()->clear();
    // The last entry before this was "abc", so a missing query here also proves that clearing the
    // field called the builder again.
    EXPECT_FALSE(queries.back().has_value());
}

TEST(Select, GrabOfAnOpenSearchableSelect)
{
    for (bool light : {true, false}) {
        App a(test::makeTheme(AppColorScheme::zinc, light));
        if (!light)
            test::fillBackground(*a.page, QColor(24, 24, 27));
        Select* select = a.add([] {
            return new SelectPopup(
                [](QWidget*, std::optional<QString> query) -> SelectBuilderResult {
                    std::vector<std::pair<QVariant, QString>> fonts;
                    const char* names[] = {"Geist", "Inter", "Noto Sans", "Roboto", "Source Sans", "Work Sans"};
                    int i = 0;
                    for (const char* name : names) {
                        const QString n = QString::fromLatin1(name);
                        // The index advances for skipped names too, so a font keeps its value
                        // under any filter: "sans" yields the values 2, 4 and 5.
                        if (!query || n.contains(*query, Qt::CaseInsensitive))
                            fonts.emplace_back(i, n);
                        ++i;
                    }
                    return SelectItemList::of(std::move(fonts));
                },
                true, QStringLiteral("Search fonts"));
        });
        select->setValue(1);
        a.openAndSettle(*select);
        const QImage image = test::grabImage(a.app);
        // The popup's fill is `popover` inside its border.
        const QRect box(select->popupBox()->mapTo(&a.app, QPoint(0, 0)), select->popupBox()->size());
        // Three pixels in clears the border, and 30 down is below the search field and divider,
        // which take 23 + 1.
        EXPECT_TRUE(test::near(image.pixelColor(box.left() + 3, box.top() + 30), test::role(a.theme, ColourRole::popover), 2));
        // Images are written to the temporary directory on request; an ordinary run leaves no
        // files behind.
        if (qEnvironmentVariableIsSet("VEL_SAVE_GRABS"))
            image.copy(0, 0, 260, 260)
                .save(QDir::tempPath() + QStringLiteral("/velloria-select-%1.png").arg(light ? "light" : "dark"));
    }
}

} // namespace
} // namespace vel
