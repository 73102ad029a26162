#pragma once

// What the editors of the properties panel share: the state objects they edit through, the controller that
// knows which property fields hold the keyboard focus, the scopes that hand it and the overlay's scroll view
// down to the fields, the wrapper that brings a focused field into view, and the scroll container every
// editor puts its rows in.

#include "core/change_notifier.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"
#include "strale_ui/kit_widget.h"
#include "widgets/panel_layout.h"

#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>


namespace vel {

class AnimationController;
class CanvasStateProvider;
class CommandEngine;
class GeometryProvider;
class MapDataProvider;
class SelectionProvider;
class SettingsProvider;

// The state objects the panel and its editors read and edit. The first four are required; the others
// serve the previews and may be absent (tests).
struct PropertiesServices {
    MapDataProvider& mapData;
    GeometryProvider& geometry;
    SelectionProvider& selection;
    CommandEngine& engine;
    CanvasStateProvider* canvas = nullptr;
    SettingsProvider* settings = nullptr;
};

// The set of property fields that hold the keyboard focus, by an identity each field makes for itself.
// The editor page owns one for its whole life; it tells, for example, that typing goes to a field.
class PropertiesEditingController : public ChangeNotifier {
public:
    using FieldKey = const void*;

    // Adds or removes the key; listeners hear of it only when the set changed.
    void setFieldFocused(FieldKey key, bool focused);
    bool isFieldFocused(FieldKey key) const { return fields_.contains(key); }
    bool anyFieldFocused() const { return !fields_.empty(); }
    std::size_t focusedFieldCount() const { return fields_.size(); }
    // Expires with the controller, for fields that may outlive it.
    std::weak_ptr<const int> lifetime() const { return alive_; }

private:
    std::unordered_set<FieldKey> fields_;
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

// A widget over one child that fills it and takes its sizes from it, and tells its own parent when the
// child's size changes (so a scroll view far above learns of a taller content).
class PropertiesHost : public KitWidget {
    Q_OBJECT
public:
    explicit PropertiesHost(QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    // Replaces (and deletes) the child.
    void setChild(QWidget* child);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    bool event(QEvent* event) override;

private:
    QPointer<QWidget> child_;
};

// Hands the page's editing controller to the property fields below it.
class PropertiesEditingScope : public PropertiesHost {
    Q_OBJECT
public:
    PropertiesEditingScope(PropertiesEditingController& controller, QWidget* child, QWidget* parent = nullptr);

    PropertiesEditingController& controller() const { return controller_; }
    // The controller of the nearest scope at or above the widget; null when there is none.
    static PropertiesEditingController* maybeOf(const QWidget* widget);

private:
    PropertiesEditingController& controller_;
};

// Hands the scroll view of the enclosing overlay down to the editors (which then scroll in it rather than
// in a view of their own), and whether the on-screen keyboard is open. The fields and scroll containers
// below hear of a new scroll view or keyboard state at once.
class PropertiesScrollControllerScope : public PropertiesHost {
    Q_OBJECT
public:
    explicit PropertiesScrollControllerScope(QWidget* child, QScrollArea* controller = nullptr,
                                             bool keyboardOpen = false, QWidget* parent = nullptr);

    QScrollArea* controller() const { return controller_; }
    bool keyboardOpen() const { return keyboardOpen_; }
    void setController(QScrollArea* controller);
    void setKeyboardOpen(bool keyboardOpen);

    // The nearest scope at or above the widget; null when there is none.
    static PropertiesScrollControllerScope* maybeOf(const QWidget* widget);

protected:
    bool event(QEvent* event) override;

private:
    void notifyDependents();

    QPointer<QScrollArea> controller_;
    bool keyboardOpen_;
};

// Wraps a property field. While its focus widget holds the focus the field is registered with the editing
// controller; losing the focus unregisters it only after the current event has been handled, so moving
// the focus from one field to the next never leaves a moment with no field registered. A field that gains
// the focus (or holds it when the on-screen keyboard opens) is scrolled to the middle of its scroll view,
// 20 ms after the next frame, over 180 ms.
class EnsureVisibleWhenFocused : public PropertiesHost {
    Q_OBJECT
public:
    static constexpr int kDelayMillis = 20;
    static constexpr std::int64_t kScrollMillis = 180;

    // focusWidget: the widget that takes the focus (for a kit text field, its editor); child: what is shown.
    EnsureVisibleWhenFocused(QWidget* child, QWidget* focusWidget, QWidget* parent = nullptr);
    ~EnsureVisibleWhenFocused() override;

    PropertiesEditingController::FieldKey fieldKey() const { return this; }
    QWidget* focusWidget() const { return focus_; }
    void setFocusWidget(QWidget* focusWidget);
    // The enclosing scope's keyboard state may have changed.
    void dependenciesChanged();

    // The offset that centres a box of the height at the top in a view of the height, within 0..maximum.
    static int centredOffset(int current, int topInView, int boxHeight, int viewHeight, int maximum);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void onFocusChanged(bool focused);
    void updateEditingState(bool focused);
    void scheduleEnsureVisible();
    void ensureVisible();
    bool hasFocus() const;

    QPointer<QWidget> focus_;
    bool lastKeyboardOpen_ = false;
    // The controller this field registered with, so it can unregister even after leaving the scope.
    PropertiesEditingController* registered_ = nullptr;
    std::weak_ptr<const int> registeredAlive_;
    std::unique_ptr<AnimationController> scroll_;
    Subscription scrollFollow_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The scroll container of every editor: one PanelList of the editor's rows. It scrolls vertically in the
// enclosing overlay's scroll view when a scroll scope hands one down, else in a view of its own. When the
// height available is below 140 px it cannot be scrolled by wheel or drag (it keeps its position, and a
// focused field may still bring itself into view).
class PropertiesScrollView : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kMinScrollableHeight = 140;

    explicit PropertiesScrollView(QWidget* parent = nullptr);
    ~PropertiesScrollView() override;

    // The editor's rows, headerless when they form one group. Collapsed sections stay collapsed when the
    // rows are set again.
    void setFields(const std::vector<PanelField>& fields);
    PanelList* list() const { return list_; }
    // The view that scrolls the rows now (the overlay's or the own).
    QScrollArea* scrollArea() const;
    bool usesOwnScrollArea() const { return !external_; }
    // Whether the user can scroll it now.
    bool userScrollEnabled() const { return userScroll_; }
    // Looks for the enclosing scroll scope again.
    void scopeChanged();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach(QScrollArea* external);
    void updateUserScroll();
    int availableHeight() const;

    QScrollArea* own_;
    QPointer<QScrollArea> external_;
    QPointer<PanelList> list_;
    bool userScroll_ = true;
};

// The base of the panel's editors: its key names the edited object ("station_props_" and the id, ...), so
// that choosing another object makes a fresh editor while a rebuild for the same one keeps it.
class PropertiesEditor : public PropertiesHost {
    Q_OBJECT
public:
    PropertiesEditor(QString key, QWidget* parent = nullptr);

    const QString& key() const { return key_; }

private:
    QString key_;
};

class TextField;

// A kit text field as the editors use it: outline, one line. A number field strips its text to the
// characters of an arithmetic expression on Enter and on focus loss (the expression is not evaluated).
TextField* propertyTextField(const QString& text, bool number, QWidget* parent = nullptr);
// Calls commit on Enter (then takes the focus away from the field) and when the field loses the focus; with
// onUnfocusedChange also after every change of its text made while it does not hold the focus (a stepper
// click).
void commitFieldOn(TextField* field, std::function<void()> commit, bool onUnfocusedChange = false);

// A typed number of a property field: a plain decimal literal with white space around it; anything else
// (empty text, an expression, infinities) is none.
std::optional<double> parsePropertyNumber(const QString& text);
// Nearest integer, halves away from zero; none when the value has no integer in range.
std::optional<std::int64_t> roundHalfAwayFromZero(double value);

inline const std::string& recordId(const StationData& station) { return station.id; }
inline const std::string& recordId(const BaseSegment& segment) { return segment.id(); }

// The record at an editor's index while it is still the one with the editor's id (an edit is found again
// when it runs, and does nothing once another record holds the place); null otherwise.
template <class Ptr>
Ptr recordAt(const std::vector<Ptr>& list, int index, std::string_view id)
{
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
        return nullptr;
    const Ptr& record = list[static_cast<std::size_t>(index)];
    return record && recordId(*record) == id ? record : nullptr;
}

} // namespace vel
