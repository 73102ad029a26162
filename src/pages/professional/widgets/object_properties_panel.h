#pragma once

// The object inspector of the blender workspace: it finds the one thing the user looks at (an open
// collection or prefab, or a single selected prefab instance, station, segment, node or canvas object),
// describes it as a Subject record whose callbacks carry every edit, and
// lays that out as collapsible sections of property rows. Fields belong to their subject (its kind and id):
// a rebuild for the same subject refreshes the rows in place; before rows serve another subject (of the same
// shape) or are torn down, what was typed is committed to the subject it was typed for, and the fields
// start afresh.

#include "core/change_notifier.h"
#include "core/edge_insets.h"
#include "core/point.h"
#include "models/cap_style.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/color.h"
#include "models/prefab/param_schema.h"
#include "models/station_state.h"
#include "models/text_vertical_align.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QScrollArea;

namespace vel {

class CanvasStateProvider;
class CommandEngine;
class FileDialogs;
class GeometryProvider;
class MapDataProvider;
class PrefabInstanceObjectData;
class PropertiesSection;
class SelectionProvider;
class TextField;
enum class CommandKind;
struct StationData;
using StationDataPtr = std::shared_ptr<const StationData>;

namespace inspector {

// Parameter values by parameter name.
using ParamValues = std::map<std::string, ParamValue>;

// One numeric property of a subject.
struct NumField {
    double value = 0.0;
    std::optional<double> defaultValue{};
    std::function<void()> onDragStart{};
    std::function<void(double)> onLive{};
    std::function<void()> onDragEnd{};
    // A typed value; also reset and paste.
    std::function<void(double)> onCommit{};
    int decimals = 3;
    double scrubSensitivity = 1.0;
    std::optional<double> min{};
    std::optional<double> max{};
    bool showFill = false;
};

// One text property of a subject.
struct TextProp {
    QString value;
    // Called with a changed text only; also reset and paste.
    std::function<void(const QString&)> onCommit{};
    std::optional<QString> defaultValue{};
    std::optional<QString> placeholder{};
    bool enabled = true;
};

// What the inspector shows for one subject, with the callbacks that change it. An empty field removes
// its row; an empty callback disables what would call it.
struct Subject {
    // The subject's kind and id: rows are made afresh when it changes.
    std::string key;
    std::string icon;
    QString title;
    QString typeLabel;
    QString parentLabel;

    std::optional<Point> position{};
    bool positionReadOnly = false;
    std::function<void()> onPositionDragStart{};
    std::function<void(double)> onPositionLiveX{};
    std::function<void(double)> onPositionLiveY{};
    std::function<void()> onPositionDragEnd{};
    std::function<void(double)> onPositionCommitX{};
    std::function<void(double)> onPositionCommitY{};
    std::optional<NumField> width{};
    std::optional<NumField> height{};
    std::optional<bool> lockAspectRatio{};
    std::function<void()> onToggleLockAspectRatio{};
    std::optional<std::string> aspectPresetId{};
    std::function<void(const std::string&)> onAspectPresetChanged{};
    std::optional<NumField> anchorX{};
    std::optional<NumField> anchorY{};
    std::optional<NumField> rotation{};
    std::optional<NumField> paddingLeft{};
    std::optional<NumField> paddingTop{};
    std::optional<NumField> paddingRight{};
    std::optional<NumField> paddingBottom{};

    std::optional<bool> hidden{};
    std::function<void()> onToggleHidden{};
    std::optional<bool> selectionLocked{};
    std::function<void()> onToggleSelectionLock{};
    std::optional<bool> exposeChildren{};
    std::function<void()> onToggleExposeChildren{};
    std::optional<NumField> zIndex{};
    std::optional<bool> zLevelPadding{};
    std::function<void()> onToggleZLevelPadding{};
    std::optional<CapStyle> capStyle{};
    std::function<void(CapStyle)> onCapStyleChanged{};
    std::optional<NumField> opacity{};
    std::optional<std::int64_t> lineId{};
    std::function<void(std::int64_t)> onLineChanged{};
    // A prefab's script (none: no script); the Entry Script row exists only with its callback, which gets
    // none for "None".
    std::optional<std::string> entryScriptId{};
    std::function<void(const std::optional<std::string>&)> onEntryScriptChanged{};
    // An instance's prefab ("" for none); the Prefab row exists only with its callback.
    std::optional<std::string> prefabId{};
    std::function<void(const std::optional<std::string>&)> onPrefabChanged{};
    // The declared parameters with their current values; the callback gets a complete new value map.
    std::optional<std::vector<ParamField>> paramSchema{};
    std::optional<ParamValues> paramValues{};
    std::function<void(const ParamValues&)> onParamValuesChanged{};

    std::optional<TextProp> titleText{};
    std::optional<TextProp> subtitleText{};
    std::optional<bool> titleFollowsName{};
    std::function<void()> onToggleTitleFollowsName{};
    // The label's direction preset name, or "Custom".
    std::optional<QString> labelPreset{};
    std::function<void(const QString&)> onLabelPresetChanged{};
    bool showLabelGeometry = false;
    std::optional<NumField> labelAngle{};
    std::optional<NumField> labelRotation{};
    std::optional<NumField> labelAnchorX{};
    std::optional<NumField> labelAnchorY{};
    std::optional<StationState> stationState{};
    std::function<void(StationState)> onStationStateChanged{};
    std::optional<QString> titleRowLabel{};

    std::optional<NumField> fontSize{};
    std::optional<Color> textColor{};
    std::function<void(Color)> onTextColorChanged{};
    std::optional<std::string> fontFamily{};
    std::function<void(const std::string&)> onFontFamilyChanged{};
    std::optional<TextAlign> textAlign{};
    std::function<void(TextAlign)> onTextAlignChanged{};
    std::optional<TextVerticalAlign> verticalAlign{};
    std::function<void(TextVerticalAlign)> onVerticalAlignChanged{};
    std::optional<bool> halo{};
    std::function<void()> onToggleHalo{};
    std::optional<Color> fillColor{};
    std::function<void(Color)> onFillColorChanged{};
    std::optional<Color> borderColor{};
    std::function<void(Color)> onBorderColorChanged{};
    std::optional<NumField> borderWidth{};
    std::optional<NumField> cornerRadius{};
};

// The numeric field of the inspector: it keeps its own text while focused, commits a typed number or
// arithmetic expression on Enter and on focus loss, scrubs, clamps and shows a fixed number of decimals.
class ValueField : public KitWidget {
    Q_OBJECT
public:
    struct Config {
        QString axisLabel;
        double value = 0.0;
        bool readOnly = false;
        int decimals = 3;
        double scrubSensitivity = 1.0;
        std::optional<double> min{};
        std::optional<double> max{};
        bool showFill = false;
        // Shown = stored × displayFactor; value, min and max are stored values, and so is what is reported.
        double displayFactor = 1.0;
        // The fill bar's range in shown units (else min … max when showFill).
        std::optional<std::pair<double, double>> fillRange{};
        // Shown after the number, muted ("%").
        QString suffix{};
        std::function<void()> onDragStart{};
        std::function<void(double)> onLive{};
        std::function<void()> onDragEnd{};
        std::function<void(double)> onCommit{};
    };
    static Config configFor(const NumField& field, const QString& axisLabel = {});

    explicit ValueField(Config config, QWidget* parent = nullptr);
    ~ValueField() override;

    // A new configuration from the owner: a focused field keeps its text.
    void setConfig(Config config);
    const Config& config() const { return config_; }
    TextField* textField() const { return field_; }
    QString text() const;
    // Commits what was typed and not yet committed (a field about to be torn down); then reports nothing more.
    void flushAndDetach();
    // The same, for a field about to serve another subject: it drops the focus, and the next configuration
    // sets its text whatever it held.
    void retarget();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;

private:
    QString format(double value) const;
    double clamp(double value) const;
    void commit();
    void scrubbed(const QString& text);
    void buildFeatures();

    Config config_;
    TextField* field_;
    bool detached_ = false;
    bool edited_ = false;
    bool retargeted_ = false;
};

// The text field of the inspector: Shift+Enter breaks the line, Enter commits and leaves the field, focus
// loss commits; an unchanged text commits nothing.
class TextValueField : public KitWidget {
    Q_OBJECT
public:
    explicit TextValueField(TextProp prop, QWidget* parent = nullptr);
    ~TextValueField() override;

    void setProp(TextProp prop);
    const TextProp& prop() const { return prop_; }
    TextField* textField() const { return field_; }
    QString text() const;
    void flushAndDetach();
    void retarget();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commit();

    TextProp prop_;
    TextField* field_;
    bool detached_ = false;
    bool retargeted_ = false;
};

} // namespace inspector

// The state objects the inspector reads and edits. The canvas state and file dialogs serve the custom
// fonts dialog only and may be absent.
struct InspectorServices {
    MapDataProvider& mapData;
    GeometryProvider& geometry;
    SelectionProvider& selection;
    CommandEngine& engine;
    CanvasStateProvider* canvas = nullptr;
    FileDialogs* files = nullptr;
};

class ObjectPropertiesPanel : public KitWidget {
    Q_OBJECT
public:
    static const QString& emptyText();

    explicit ObjectPropertiesPanel(const InspectorServices& services, QWidget* parent = nullptr);
    ~ObjectPropertiesPanel() override;

    // The subject shown now (none in the empty state).
    const std::optional<inspector::Subject>& subject() const { return subject_; }
    // Resolves and shows the subject as it is now (changes are otherwise picked up once per event-loop turn).
    void rebuildNow();
    bool rebuildQueued() const { return rebuildQueued_; }

    // The resolvers in the order they are asked.
    std::optional<inspector::Subject> resolveSubject();
    std::optional<inspector::Subject> resolveCollection();
    std::optional<inspector::Subject> resolvePrefab();
    std::optional<inspector::Subject> resolvePrefabInstance();
    std::optional<inspector::Subject> resolveStation();
    std::optional<inspector::Subject> resolveSegment();
    std::optional<inspector::Subject> resolveNode();
    std::optional<inspector::Subject> resolveImage();

    // The current value of each declared parameter: the stored one when it fits the parameter's kind, else
    // the declared default (each misfit logged).
    static inspector::ParamValues resolveParamValues(const std::vector<ParamField>& schema, const json::Value& stored);
    // Stores one value per declared parameter, in declaration order (a missing one as null), and
    // regenerates the instance: one command.
    void commitPrefabInstanceParams(const std::string& id, const std::vector<ParamField>& schema,
                                    const inspector::ParamValues& values);
    // The parameter fields without a section, in schema order.
    static std::vector<ParamField> unsectionedParamFields(const std::vector<ParamField>& schema);
    // One group per distinct section (none included), in order of first appearance, fields in schema order.
    static std::vector<std::pair<std::optional<std::string>, std::vector<ParamField>>>
    groupParamFieldsBySection(const std::vector<ParamField>& schema);
    // The text of a number parameter: rounded to an integer with 0 decimals, 2 decimals without a count.
    static QString formatParamNumber(std::optional<std::int64_t> decimals, double value);

    // Section keys collapsed; kept across subjects.
    const std::set<std::string>& collapsedSections() const { return collapsed_; }
    void toggleSection(const std::string& key);

    // What is shown, by section key and row label (null when absent).
    PropertiesSection* section(const std::string& key) const;
    QWidget* row(const QString& label, int occurrence = 0) const;
    // The row's control (the ValueField, Checkbox, Select, ColorInput, TextValueField or label).
    QWidget* control(const QString& label, int occurrence = 0) const;
    inspector::ValueField* valueField(const QString& rowLabel, int index = 0) const;
    inspector::TextValueField* textValueField(const QString& rowLabel) const;
    // How many times rows were made (a refresh in place makes none).
    int rowBuilds() const { return rowBuilds_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Built;
    void scheduleRebuild();
    void buildRows(const inspector::Subject& subject);
    // Puts the rows shown aside for the next subject of their shape, their typing committed first.
    void parkRows();
    void retargetRows(Built& built);
    void discardRows(Built& built);
    void teardownRows();
    // The index of the canvas object with the id now, by a hint and an index kept per document revision.
    int imageIndex(const std::string& id);

    // Edits of canvas objects, each finding the object again by id when it runs.
    void beginImageEdit(const std::string& label);
    void liveImageProperty(const std::string& id, const std::function<CanvasObjectPtr(const CanvasObjectData&)>& update);
    void endImageEdit();
    void commitImageProperty(const std::string& id, const std::function<CanvasObjectPtr(const CanvasObjectData&)>& update);
    void beginImageDrag();
    void liveMoveImage(const std::string& id, std::optional<double> x, std::optional<double> y);
    void commitImagePosition(const std::string& id, std::optional<double> x, std::optional<double> y);
    inspector::NumField imageField(const std::string& id, std::function<CanvasObjectPtr(const CanvasObjectData&, double)> apply,
                                   const std::string& fieldLabel, double value, int decimals = 3,
                                   std::optional<double> defaultValue = std::nullopt, std::optional<double> min = std::nullopt,
                                   std::optional<double> max = std::nullopt, double scrubSensitivity = 1.0,
                                   bool showFill = false);

    // Edits of stations, each finding the station again by id when it runs.
    int stationIndex(const std::string& id) const;
    void liveStationProperty(const std::string& id, const std::function<StationDataPtr(const StationData&)>& update);
    void commitStationProperty(const std::string& id, std::function<StationDataPtr(const StationData&)> update);
    void beginEdit(const std::string& label);
    // Commits the open edit with the mutation (run last), or runs it as a command of its own.
    void endEdit(CommandKind kind, std::function<void()> mutation = {});
    bool editOpen() const;
    inspector::NumField stationField(const std::string& id, std::function<StationDataPtr(const StationData&, double)> apply,
                                     int decimals, const std::string& fieldLabel, std::optional<double> defaultValue,
                                     double value, std::optional<double> min = std::nullopt,
                                     std::optional<double> max = std::nullopt, double scrubSensitivity = 1.0);
    void chooseLabelPreset(const std::string& id, const QString& name);
    int segmentIndex(const std::string& id) const;
    inspector::NumField segmentZField(const std::string& id, std::int64_t zIndex);

    // Prefab instances: each edit finds the instance by id when it runs.
    std::shared_ptr<const PrefabInstanceObjectData> instanceWithId(const std::string& id);
    inspector::NumField instanceField(const std::string& id, const std::string& label, double value,
                                      std::function<void(const PrefabInstanceObjectData&, double)> apply, bool regenerate);
    // The parameters the prefab's script declares; none without a script or when its run fails. Held for
    // the instance while this panel's scrub runs.
    std::optional<std::vector<ParamField>> declaredParams(const PrefabInstanceObjectData& instance);

    InspectorServices services_;
    // The one station for which "Custom" was chosen in the Label select: it shows its label geometry.
    std::string customLabelStationId_;
    std::optional<inspector::Subject> subject_;
    // The shape of the rows built: the subject's key and which rows it has.
    std::string shape_;
    std::set<std::string> collapsed_;
    std::unique_ptr<Built> built_;
    static constexpr std::size_t kParkedShapes = 6;
    std::map<std::string, std::unique_ptr<Built>> parked_;
    QWidget* header_;
    QScrollArea* scroll_;
    QWidget* fadeTop_;
    QWidget* fadeBottom_;
    bool rebuildQueued_ = false;
    int rowBuilds_ = 0;
    // An edit's transaction from its drag start to its end.
    struct OpenEdit;
    std::unique_ptr<OpenEdit> edit_;
    // The schema the latest build of an instance used, with what its script's run was given.
    struct HeldSchema;
    std::unique_ptr<HeldSchema> heldSchema_;
    // Canvas objects by id, valid for one document revision.
    std::unordered_map<std::string, int> imageIndex_;
    std::int64_t imageIndexRevision_ = -1;
    int imageHint_ = -1;
    mutable int stationHint_ = -1;
    mutable int segmentHint_ = -1;
    Subscription selectionChanges_;
    Subscription documentChanges_;
    Subscription geometryChanges_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vel
