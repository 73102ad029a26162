#pragma once

// The fonts embedded in the open map: import one TrueType or OpenType file at a time, rename fonts and
// delete those nothing uses. Changes go straight to the document (not undoable) and are saved with it.

#include "core/change_notifier.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QScrollArea;
class QVBoxLayout;

namespace vel {

class CanvasStateProvider;
class DialogRoute;
class FileDialogs;
class GhostButton;
class IconButton;
class MapDataProvider;
class OutlineButton;
class TextField;
class TextLabel;

// One embedded font: its name (a double tap or the edit button renames it), "In use" and delete.
class CustomFontRow : public KitWidget {
    Q_OBJECT
public:
    CustomFontRow(MapDataProvider& mapData, std::string fontId, QWidget* parent = nullptr);

    void update(const QString& name, bool inUse);
    const std::string& fontId() const { return fontId_; }
    bool renaming() const { return renaming_; }
    bool inUse() const { return inUse_; }
    void startRename();
    // Commits the rename field's text, trimmed; an empty or unchanged name changes nothing.
    void commitRename();
    TextField* renameField() const { return field_; }
    IconButton* editButton() const { return edit_; }
    IconButton* deleteButton() const { return delete_; }
    TextLabel* nameLabel() const { return name_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    MapDataProvider& mapData_;
    std::string fontId_;
    QString fontName_;
    bool inUse_ = false;
    bool renaming_ = false;
    TextLabel* name_;
    TextLabel* inUseLabel_;
    TextField* field_ = nullptr;
    IconButton* edit_;
    IconButton* delete_;
};

class CustomFontsDialog : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kMaxListHeight = 260;

    CustomFontsDialog(MapDataProvider& mapData, CanvasStateProvider& canvas, FileDialogs& files,
                      std::function<void()> close, QWidget* parent = nullptr);
    ~CustomFontsDialog() override;

    // Asks for a font file and embeds it.
    void importFont();
    bool importing() const { return importing_; }
    std::vector<CustomFontRow*> rows() const;
    TextLabel* emptyNotice() const { return empty_; }
    OutlineButton* importButton() const { return import_; }

    // The file name without its last extension ("My Font.Regular.OTF" gives "My Font.Regular"); a name whose
    // only dot comes first stays whole.
    static QString nameFromFilename(const QString& fileName);

private:
    void refresh();

    MapDataProvider& mapData_;
    CanvasStateProvider& canvas_;
    FileDialogs& files_;
    std::function<void()> close_;
    bool importing_ = false;
    QVBoxLayout* rowsLayout_;
    QWidget* rowsHolder_;
    QScrollArea* scroll_;
    TextLabel* empty_;
    OutlineButton* import_;
    TextLabel* importLabel_;
    std::map<std::string, QPointer<CustomFontRow>> rows_;
    Subscription mapListener_;
    Subscription canvasListener_;
};

// Opens the dialog over the context's window and returns at once.
DialogRoute* showCustomFontsDialog(QWidget* context, MapDataProvider& mapData, CanvasStateProvider& canvas,
                                   FileDialogs& files);

} // namespace vel
