/*
 * Drives an object properties panel through simulated mouse and key input, on a document held in
 * memory with a fake clock. The constructor fills the document, empties the engine and the
 * property clipboard, then builds the panel and shows it in a window. Tests find a row by its
 * label, act on it, and read the result back from the document's objects or from the engine's list
 * of commands. The input helpers settle pending work before they return, so a test can check state
 * straight after the call.
 */
#pragma once

// The object inspector shown in a window over a real document and command engine, with the input a user
// gives it: typing, scrubbing, row menus, selects and checkboxes.

#include "history/editor_document.h"
#include "pages/professional/widgets/object_field.h"
#include "pages/professional/widgets/object_properties_panel.h"
#include "platform/clock.h"
#include "provider/map_data_fixtures.h"
#include "provider/standard_map_data_services.h"
#include "strale_ui/context_menu.h"
#include "strale_ui/kit_test_support.h"
#include "strale_ui/properties.h"
#include "strale_ui/select.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_field.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

namespace vel {

using inspector::ValueField;

// Objects released with deleteLater normally wait for the event loop. Sending their delete events
// here, with null meaning every receiver, destroys them before the test goes on.
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::settle();
}

struct InspectorFixture {
    // Declared before doc, whose constructor takes it. Members are destroyed in reverse order, so
    // root goes before the document.
    FakeClock clock;
    EditorDocument doc;
    StraleApp root{test::makeTheme()};
    QWidget* page = new QWidget;
    ObjectPropertiesPanel* panel = nullptr;

    explicit InspectorFixture(std::vector<CanvasObjectPtr> objects, std::vector<SegmentPtr> segments = {},
                              std::vector<StationDataPtr> stations = {}, const MapDataServices& services = standardMapDataServices(),
                              const std::function<void(EditorDocument&)>& build = {})
        : doc(clock, services)
    {
        MapDocumentExtras extras;
        extras.canvasObjects = std::move(objects);
        doc.map.hydrate(1, {testing::line(1, 0xFF3A78D4), testing::line(2, 0xFFD43A3A)}, std::move(segments),
                        std::move(stations), std::move(extras));
        if (build)
            build(doc);
        // Comes after build, so that kinds() starts from the test's own input and not from the
        // setup.
        doc.engine.clear();
        // The clipboard is static, so a value copied in an earlier test could otherwise be pasted
        // in this one.
        PropertyClipboard::clear();
        root.setPage(page);
        panel = new ObjectPropertiesPanel({doc.map, doc.geometry, doc.selection, doc.engine}, page);
        test::showWindow(root, {420, 1400});
        // Leaves 20 pixels of the 420 by 1400 window free at the right and bottom, which
        // closeMenu() needs.
        panel->setGeometry(0, 0, 400, 1380);
        test::settle();
        root.activateWindow();
        (void)QTest::qWaitForWindowActive(&root);
    }
    void select(const std::string& id)
    {
        doc.selection.selectImage(id);
        test::settle();
    }
    const CanvasObjectData& object(std::size_t index) const { return *doc.map.canvasObjects[index]; }
    template <class T>
    const T& as(std::size_t index) const
    {
        // Throws std::bad_cast when the object is of another type. The index isn't checked.
        return dynamic_cast<const T&>(object(index));
    }
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const MapCommand& c : doc.engine.events())
            out.emplace_back(commandKindName(c.kind));
        return out;
    }
    void typeInto(ValueField* field, const QString& typed, bool enter = true)
    {
        // A failed assertion returns from this helper only, so the calling test carries on.
        ASSERT_TRUE(field);
        // Keys are sent to the window, not to the field, so the field must have focus first. With
        // everything selected, the first key replaces the old text.
        field->textField()->requestFocus();
        field->textField()->lineEdit()->selectAll();
        for (QChar c : typed)
            QTest::keyClick(root.windowHandle(), c.toLatin1());
        if (enter)
            QTest::keyClick(root.windowHandle(), Qt::Key_Return);
        test::settle();
    }
    PropertyRow* row(const QString& label) const { return qobject_cast<PropertyRow*>(panel->row(label)); }
    // The row's menu entry ("Reset to Default", "Copy", "Paste").
    MenuEntry* menuEntry(const QString& rowLabel, int index)
    {
        PropertyRow* r = row(rowLabel);
        if (!r)
            return nullptr;
        const QPoint at(r->labelRect().center());
        QTest::mousePress(root.windowHandle(), Qt::RightButton, {}, test::inWindow(*r, at));
        QTest::mouseRelease(root.windowHandle(), Qt::RightButton, {}, test::inWindow(*r, at));
        if (!r->openMenu())
            return nullptr;
        auto* group = r->openMenu()->findChild<MenuGroup*>();
        // A negative index turns into a huge unsigned value, so it gives null too.
        if (!group || group->entries().size() <= static_cast<std::size_t>(index))
            return nullptr;
        return group->entries()[static_cast<std::size_t>(index)];
    }
    // False means either a disabled entry or no such entry.
    bool entryEnabled(const QString& rowLabel, int index)
    {
        MenuEntry* e = menuEntry(rowLabel, index);
        // Read before closeMenu(), which flushes deletions and may leave the entry pointer
        // dangling.
        const bool enabled = e && e->item().button()->enabled;
        closeMenu();
        return enabled;
    }
    void pick(const QString& rowLabel, int index)
    {
        MenuEntry* e = menuEntry(rowLabel, index);
        ASSERT_TRUE(e) << rowLabel.toStdString();
        ASSERT_TRUE(e->item().button()->enabled) << rowLabel.toStdString();
        test::click(*e, {10, 5});
        flushDeletes();
    }
    // Opens the row's select and clicks its option at the index.
    void choose(const QString& rowLabel, int index)
    {
        QWidget* control = panel->control(rowLabel);
        auto* select = qobject_cast<Select*>(control);
        // An object reference row wraps its select in an ObjectField, so the select is taken from
        // inside it.
        if (auto* reference = qobject_cast<ObjectField*>(control))
            select = reference->select();
        ASSERT_TRUE(select) << rowLabel.toStdString();
        test::click(*select->trigger(), select->trigger()->rect().center());
        test::settle();
        ASSERT_TRUE(select->isOpen());
        QWidget* option = select->popup()->row(index);
        ASSERT_TRUE(option);
        test::click(*option, option->rect().center());
        flushDeletes();
    }
    void toggle(const QString& rowLabel)
    {
        QWidget* box = panel->control(rowLabel);
        ASSERT_TRUE(box) << rowLabel.toStdString();
        test::click(*box, box->rect().center());
        test::settle();
    }
    // Scrubs the field by the steps, each injected as a pointer delta.
    void scrub(test::FakeLock& lock, ValueField* field, const std::vector<int>& steps)
    {
        ASSERT_TRUE(field);
        FieldBox& fieldBox = *field->textField()->box();
        test::press(fieldBox, {30, 10});
        // Moves 6 pixels, from x 30 to 36, before any step. The steps then arrive through the fake
        // lock, so the release is at 36 whatever they add up to.
        field->textField()->scrubPointerMove({36, 10});
        for (const int step : steps) {
            lock.fake->inject(step);
            test::settle();
        }
        test::release(fieldBox, {36, 10});
        test::settle();
    }
    // Empty when the row's control isn't itself a Select or has no value. Unlike choose(), it
    // doesn't look inside an ObjectField.
    QString selectText(const QString& rowLabel) const
    {
        auto* select = qobject_cast<Select*>(panel->control(rowLabel));
        return select && select->value() ? select->value()->toString() : QString();
    }
    // A tap outside the menu closes it.
    void closeMenu()
    {
        // The panel ends at 400 by 1380, so this point lies on the bare page beyond its corner and
        // changes no row.
        test::click(*page, {410, 1390});
        flushDeletes();
    }
};

} // namespace vel
