#pragma once

// The map's glyphs (small images that label texts show inline by ":alias:"): a selectable list with
// thumbnails and an import button, and for the selected glyph its alias, a delete button and its scale.
// Changes go straight to the document store: they are not commands and are not undone.

#include "core/change_notifier.h"
#include "models/glyphs/glyph_data.h"
#include "strale_ui/kit_widget.h"

#include <QImage>
#include <QPointer>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace vel {

class Button;
class ButtonGroup;
class BlenderSlotsList;
class FileDialogs;
class MapDataProvider;
class PropertyRow;
class TextField;
class TextLabel;

// A glyph fitted (contain, centred) into a square; empty when it has no bytes or does not decode (a debug
// log line says why).
class GlyphThumbnail : public QWidget {
    Q_OBJECT
public:
    GlyphThumbnail(const GlyphPtr& glyph, int size = 22, QWidget* parent = nullptr);
    // The picture at the pixel ratio; null when there is nothing to show.
    static QImage render(const GlyphData& glyph, int size, double pixelRatio);
    const QImage& image() const { return image_; }

    QSize sizeHint() const override { return {size_, size_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    QImage image_;
};

class CustomGlyphsPanel : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 6;

    // Without file dialogs the import button is disabled.
    CustomGlyphsPanel(MapDataProvider& mapData, FileDialogs* files, QWidget* parent = nullptr);

    // The file name's part after its last dot, lower case, when it is a known image type; else "png".
    static std::string formatFromFilename(const QString& fileName);
    // Without the extension, lower case, every character but a-z 0-9 _ - made "_"; "glyph" when empty.
    static QString aliasFromFilename(const QString& fileName);
    // The factor as a whole percentage ("250").
    static QString formatScale(double scale);

    // The selected glyph: the chosen one, else the first; none without glyphs.
    GlyphPtr selectedGlyph() const;
    const std::optional<QString>& aliasError() const { return aliasError_; }
    bool importing() const { return importing_; }

    BlenderSlotsList* slotsList() const;
    Button* importButton() const { return import_; }
    Button* deleteButton() const { return delete_; }
    TextField* aliasField() const { return alias_; }
    TextField* scaleField() const { return scale_; }
    PropertyRow* scaleRow() const { return scaleRow_; }
    TextLabel* errorLabel() const { return error_; }

    // The user's actions, as the controls run them.
    void selectGlyph(const GlyphData& glyph);
    void commitAlias();
    void commitScale();
    void deleteSelected();
    void importGlyph();

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    void queueBuild();
    void build();
    void liveScale(const QString& text);

    MapDataProvider& mapData_;
    FileDialogs* files_;
    bool importing_ = false;
    std::optional<std::string> selectedId_;
    std::optional<std::string> loadedId_;
    std::optional<QString> aliasError_;

    QPointer<BlenderSlotsList> slots_;
    Button* import_ = nullptr;
    ButtonGroup* aliasGroup_ = nullptr;
    TextField* alias_ = nullptr;
    Button* delete_ = nullptr;
    TextField* scale_ = nullptr;
    PropertyRow* scaleRow_ = nullptr;
    TextLabel* error_ = nullptr;
    // What the list shows, to make it again only when that changed.
    std::vector<GlyphPtr> listed_;
    std::optional<std::string> listedSelection_;
    bool buildQueued_ = false;
    Subscription documentChanges_;
};

} // namespace vel
