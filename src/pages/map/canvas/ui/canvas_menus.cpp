/*
 * Connects the canvas state to the widget kit. installCanvasMenus sets two callbacks on the state:
 * one passes its entries through kitMenuItems and opens them at the given screen point, the other
 * opens the rename dialog. Both hold the canvas widget weakly and do nothing once it is destroyed.
 * The typed text goes back through the callback that came with the request, so the document is not
 * touched here.
 */
#include "pages/map/canvas/ui/canvas_menus.h"

#include "pages/map/canvas/state/map_canvas_state.h"
#include "strale_ui/button.h"
#include "strale_ui/context_menu.h"
#include "strale_ui/logical_key.h"
#include "strale_ui/overlay.h"
#include "strale_ui/text_field.h"

#include <QPointer>

#include <cmath>

namespace vel {

std::vector<MenuItem> kitMenuItems(const std::vector<CanvasMenuItem>& items)
{
    std::vector<MenuItem> result;
    result.reserve(items.size());
    for (const CanvasMenuItem& item : items) {
        if (item.isDivider()) {
            result.emplace_back(MenuDivider{});
            continue;
        }
        MenuButton button;
        button.label = QString::fromStdString(item.label);
        button.enabled = item.enabled;
        // Only this key name gets a glyph; any other shortcut text is dropped.
        if (item.shortcut == "Delete")
            button.trailing = MenuShortcut{{LogicalKey::fromQt(Qt::Key_Delete)}};
        if (item.action)
            button.onPressed = [action = item.action](QWidget*) { action(); };
        result.emplace_back(std::move(button));
    }
    return result;
}

DialogRoute* showRenameStationDialog(QWidget* context, const std::string& text,
                                     std::function<void(const std::string&)> rename)
{
    QPointer<TextField> field;
    // The builder has to run before showDialog returns: it uses locals by reference, and the focus
    // request below needs the field it sets.
    DialogRoute* route = showDialog(context, [&](DialogRoute& r) -> QWidget* {
        DialogRoute* closing = &r;
        field = new TextField(QString::fromStdString(text));
        QPointer<TextField> typed = field;
        auto* cancel = new OutlineButton("Cancel", [closing] { closing->close(); });
        const auto apply = [closing, typed, rename] {
            // A second Enter or tap while the dialog is closing must not rename twice.
            if (closing->isClosing())
                return;
            if (typed && rename)
                rename(typed->text().toStdString());
            closing->close();
        };
        auto* confirm = new PrimaryButton("Rename", apply);
        // Enter in the field renames, as the primary button does.
        field->setOnSubmitted([apply](const QString&) { apply(); });
        return new AlertDialog(field, QString("Rename Station"), std::vector<QWidget*>{cancel, confirm});
    });
    if (route && field)
        field->requestFocus();
    return route;
}

void installCanvasMenus(MapCanvasState& state, QWidget* context)
{
    // The canvas goes before its state, so a live context means a live state.
    QPointer<QWidget> guard = context;
    MapCanvasState* owner = &state;
    state.onContextMenu = [guard, owner](Point global, std::vector<CanvasMenuItem> items) {
        if (!guard)
            return;
        // Rounds to the nearest pixel: 10.6 becomes 11, where a plain cast would give 10.
        const QPoint at(static_cast<int>(std::lround(global.x)), static_cast<int>(std::lround(global.y)));
        showContextMenu(guard, at, kitMenuItems(items), [guard, owner] {
            // owner is a bare pointer, so it may be followed only while guard is set.
            if (guard)
                owner->closeContextMenu();
        });
    };
    state.onRenameStation = [guard](const std::string& text, std::function<void(const std::string&)> rename) {
        if (guard)
            showRenameStationDialog(guard, text, std::move(rename));
    };
}

} // namespace vel
