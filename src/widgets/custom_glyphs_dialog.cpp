/*
 * Shows a map's custom glyphs as a list with thumbnails and edits the selected one: its alias, its
 * scale, its deletion and the import of new ones. Edits go to the map data provider, whose change
 * notice queues one build() that brings the list, the fields and the buttons back in line with the
 * document. The selection is kept as a glyph id and looked up afresh each time, as the document
 * may replace its glyph objects. Text being typed is protected by checks on focus and on which
 * glyph the fields were last loaded from.
 */
#include "widgets/custom_glyphs_dialog.h"

#include "core/debug_log.h"
#include "json/format_double.h"
#include "pages/professional/widgets/blender_slots_list.h"
#include "platform/file_dialogs.h"
#include "provider/map_data_state.h"
#include "strale_ui/button.h"
#include "strale_ui/properties.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace vel {
namespace {

// The "%" after the scale, 1 px above the text's line.
class RaisedSuffix : public KitWidget {
public:
    explicit RaisedSuffix(const QString& text) : label_(new TextLabel(text, this))
    {
        label_->addExtension(TextExtension::muted);
    }
    QSize sizeHint() const override { return label_->sizeHint(); }

protected:
    void relayout() override { label_->setGeometry(0, -1, width(), height()); }

private:
    TextLabel* label_;
};

// Gives no value when the text is not a number, which the callers take as "leave the scale alone".
std::optional<double> parseTrimmed(const QString& text) { return parseNumberLiteral(text.trimmed()); }

} // namespace

// ---- thumbnail

GlyphThumbnail::GlyphThumbnail(const GlyphPtr& glyph, int size, QWidget* parent) : QWidget(parent), size_(size)
{
    // The picture is drawn once, at the pixel ratio of this moment; paintEvent() only copies it. A
    // glyph with new bytes gets a new thumbnail when build() replaces the rows.
    if (glyph)
        image_ = render(*glyph, size, devicePixelRatioF());
}

// Draws the glyph centred in a transparent square, keeping its proportions. Empty bytes, an
// invalid SVG or an image that cannot be decoded give a null image, which paintEvent() leaves
// blank.
QImage GlyphThumbnail::render(const GlyphData& glyph, int size, double pixelRatio)
{
    if (glyph.bytes.empty())
        return {};
    // fromRawData() does not copy, so this array is valid only as long as the glyph's bytes; it
    // must not be kept beyond this function.
    const QByteArray bytes = QByteArray::fromRawData(glyph.bytes.view().data(), static_cast<qsizetype>(glyph.bytes.size()));
    // Rounded up so the square never has too few device pixels: 22 at a ratio of 1.25 is 27.5 and
    // becomes 28.
    const int side = static_cast<int>(std::ceil(size * pixelRatio));
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (glyph.format == "svg") {
        QSvgRenderer svg(bytes);
        if (!svg.isValid())
            return {};
        // The proportions come from the SVG's own size, then from its view box, and failing both
        // from the square itself, because an empty size cannot be scaled to fit.
        QSizeF natural = svg.defaultSize();
        if (natural.isEmpty())
            natural = svg.viewBoxF().size();
        if (natural.isEmpty())
            natural = QSizeF(side, side);
        // A natural size of 200 by 100 in a 44 px square becomes 44 by 22 and is drawn 11 px from
        // the top.
        const QSizeF fitted = natural.scaled(side, side, Qt::KeepAspectRatio);
        QPainter p(&out);
        svg.render(&p, QRectF(QPointF((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted));
    } else {
        // No format is passed, so Qt recognises the type from the bytes. A file stored as "png"
        // only because its extension was unknown can still be shown.
        const QImage decoded = QImage::fromData(bytes);
        if (decoded.isNull()) {
            debugLog("CustomGlyphsDialog: thumbnail decode failed for '" + glyph.alias + "' (" + glyph.format +
                     "): the bytes are not an image this program can read");
            return {};
        }
        const QSizeF fitted = QSizeF(decoded.size()).scaled(side, side, Qt::KeepAspectRatio);
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted), decoded);
    }
    // Set after the drawing, which works in device pixels; set earlier, it would make the painter
    // scale those coordinates again. It makes a 44 px image at a ratio of 2 cover 22 logical
    // pixels.
    out.setDevicePixelRatio(pixelRatio);
    return out;
}

void GlyphThumbnail::paintEvent(QPaintEvent*)
{
    if (image_.isNull())
        return;
    QPainter p(this);
    p.drawImage(QPointF(0, 0), image_);
}

// ---- panel

CustomGlyphsPanel::CustomGlyphsPanel(MapDataProvider& mapData, FileDialogs* files, QWidget* parent)
    : KitWidget(parent), mapData_(mapData), files_(files)
{
    const ButtonDensity compact = ButtonDensity::compactDensity();
    // Must exist before build() runs at the end of the constructor, since the first build hands
    // this button to the list.
    import_ = new IconButton("import", [this] { importGlyph(); },
                             IconButton::Options(ButtonVariance::secondary, 1.0, compact), this);

    alias_ = new TextField(QString(), this);
    alias_->setVariant(TextFieldVariant::outline);
    alias_->setTextAlignVertical(Qt::AlignVCenter);
    alias_->setPlaceholder(QStringLiteral("Glyph alias"));
    alias_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    alias_->setOnEditingComplete([this] { commitAlias(); });
    // Enter has committed through the completion above; it also lets go of the field.
    alias_->setOnSubmitted([this](const QString&) { alias_->editor()->clearFocus(); });
    delete_ = new IconButton("trash-2", [this] { deleteSelected(); },
                             IconButton::Options(ButtonVariance::secondary, 1.0, compact), this);
    aliasGroup_ = new ButtonGroup({alias_, delete_}, Qt::Horizontal, false, this);

    scale_ = new TextField(QString(), this);
    scale_->setVariant(TextFieldVariant::secondary);
    scale_->setTextAlign(Qt::AlignHCenter);
    scale_->setTextAlignVertical(Qt::AlignVCenter);
    // The callback at the end of a drag is queued and may come due after the panel has gone, so it
    // holds the panel weakly and tests it again when it runs.
    QPointer<CustomGlyphsPanel> guard(this);
    scale_->setFeatures({InputFeature::trailing([] { return new RaisedSuffix(QStringLiteral("%")); }),
                         std::make_shared<ScrubFeature>(
                             0.1, 0, [this](const QString& text) { liveScale(text); }, [] {},
                             [guard] {
                                 // After the drag's last frame the text shows what was stored.
                                 QMetaObject::invokeMethod(guard, [guard] {
                                     if (!guard)
                                         return;
                                     const GlyphPtr glyph = guard->selectedGlyph();
                                     const QString shown = glyph ? formatScale(glyph->scale) : QString();
                                     if (glyph && guard->scale_->text() != shown)
                                         guard->scale_->setText(shown);
                                 }, Qt::QueuedConnection);
                             },
                             Qt::AlignHCenter)});
    // Typing stores each readable number at once, while finishing the edit clamps it and rewrites
    // the text.
    scale_->setOnChanged([this](const QString& text) { liveScale(text); });
    scale_->setOnEditingComplete([this] { commitScale(); });
    // Enter has committed through the completion above; it also lets go of the field.
    scale_->setOnSubmitted([this](const QString&) { scale_->editor()->clearFocus(); });
    scaleRow_ = new PropertyRow(QStringLiteral("Scale"), scale_, std::nullopt, this);
    scaleRow_->setLabelFraction(0.4);

    error_ = new TextLabel(QString(), this);
    error_->addExtension(TextExtension::xSmall);

    // Later changes are queued, but the first build is called directly, so the panel has its list
    // and its size hint as soon as it is constructed.
    documentChanges_ = mapData_.addListener([this] { queueBuild(); });
    build();
}

// Takes the lower-case text after the last dot if it is one of the listed formats: "logo.min.SVG"
// gives "svg". An unknown or absent extension counts as "png".
std::string CustomGlyphsPanel::formatFromFilename(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const std::string extension = dot >= 0 ? fileName.mid(dot + 1).toLower().toStdString() : std::string();
    for (const char* known : {"svg", "png", "jpg", "jpeg", "webp", "gif", "bmp"})
        if (extension == known)
            return extension;
    return "png";
}

// Makes a starting alias of a-z, 0-9, "_" and "-": "My Logo.v2.SVG" loses its last extension and
// becomes "my_logo_v2". ".svg" has no extension to lose and becomes "_svg", and an empty name
// gives "glyph".
QString CustomGlyphsPanel::aliasFromFilename(const QString& fileName)
{
    QString base = fileName;
    // A leading dot is part of the name, not an extension.
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 1)
        base.truncate(dot);
    // Lower case comes first, or the loop below would turn capital letters into underscores.
    base = base.toLower();
    for (QChar& c : base) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                          c == QLatin1Char('-');
        if (!keep)
            c = QLatin1Char('_');
    }
    return base.isEmpty() ? QStringLiteral("glyph") : base;
}

// Turns a stored factor into the whole percentage shown: 1.5 gives "150" and 0.333 gives "33".
QString CustomGlyphsPanel::formatScale(double scale) { return QString::fromStdString(json::formatFixed(scale * 100.0, 0)); }

BlenderSlotsList* CustomGlyphsPanel::slotsList() const { return slots_; }

// Falls back to the first glyph when nothing has been chosen or the chosen glyph has left the
// document, and gives null for an empty list. Callers therefore act on the fallback glyph just as
// on a chosen one.
GlyphPtr CustomGlyphsPanel::selectedGlyph() const
{
    if (mapData_.glyphs.empty())
        return nullptr;
    if (selectedId_)
        for (const GlyphPtr& glyph : mapData_.glyphs)
            if (glyph && glyph->id == *selectedId_)
                return glyph;
    return mapData_.glyphs.front();
}

void CustomGlyphsPanel::queueBuild()
{
    // Once per event-loop turn, however many changes arrive.
    if (buildQueued_)
        return;
    buildQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before build(), so that a change arriving during the build queues another one.
        // As the panel is the call's context object, Qt drops the call if the panel is destroyed
        // first.
        buildQueued_ = false;
        build();
    }, Qt::QueuedConnection);
}

// Brings the whole panel in line with the document, and can be called at any time after
// construction. It reloads the fields where that loses no typing, replaces the rows only if what
// they show has changed, then sets the buttons, the scale actions and the error text and lays the
// panel out again.
void CustomGlyphsPanel::build()
{
    const GlyphPtr selected = selectedGlyph();
    // loadedId_ names the glyph whose texts the fields hold. They are reloaded only when the
    // selection has moved to another glyph and the alias is not being edited, so a change
    // elsewhere in the map does not wipe a half-typed alias.
    if (selected && (!loadedId_ || *loadedId_ != selected->id) && !alias_->hasFocusedEditor()) {
        loadedId_ = selected->id;
        alias_->setText(QString::fromStdString(selected->alias));
        scale_->setText(formatScale(selected->scale));
        aliasError_.reset();
    }
    // The same glyph may get a new scale from a reset, a paste or outside the panel; the text
    // follows unless the user is in the field.
    if (selected && !scale_->hasFocusedEditor() && scale_->text() != formatScale(selected->scale))
        scale_->setText(formatScale(selected->scale));

    const std::optional<std::string> selectedId = selected ? std::optional(selected->id) : std::nullopt;
    // The rows show a glyph's picture and alias: a new scale alone keeps them (and their decoded pictures).
    const auto shownAlike = [](const GlyphPtr& a, const GlyphPtr& b) {
        // The bytes are compared by address and length, not by content, which stays cheap for
        // large images. A copy of the glyph that shares the same buffer counts as alike.
        return a == b
            || (a && b && a->id == b->id && a->alias == b->alias && a->format == b->format
                && a->bytes.view().data() == b->bytes.view().data() && a->bytes.size() == b->bytes.size());
    };
    // With both end iterators given, lists of different length are unequal, so an added or removed
    // glyph also replaces the rows.
    const bool rowsAlike = slots_ && std::equal(listed_.begin(), listed_.end(), mapData_.glyphs.begin(),
                                                mapData_.glyphs.end(), shownAlike);
    // The rows stay, but the glyph objects may be new ones; keeping the latest lets the next
    // comparison start from the current document.
    if (rowsAlike)
        listed_ = mapData_.glyphs;
    if (!rowsAlike || listedSelection_ != selectedId) {
        listed_ = mapData_.glyphs;
        listedSelection_ = selectedId;
        std::vector<QWidget*> rows;
        std::optional<int> selectedIndex;
        for (std::size_t i = 0; i < listed_.size(); ++i) {
            const GlyphPtr& glyph = listed_[i];
            const bool isSelected = selected && glyph == selected;
            if (isSelected)
                selectedIndex = static_cast<int>(i);
            QPointer<CustomGlyphsPanel> guard(this);
            // The row keeps the id and not the glyph: its object may have been replaced by the
            // time of the click, so the current one is looked up then.
            const std::string id = glyph->id;
            rows.push_back(new BlenderSelectableListRow(
                new GlyphThumbnail(glyph, 22), QStringLiteral(":") + QString::fromStdString(glyph->alias) + ":",
                isSelected, [guard, id] {
                    if (!guard)
                        return;
                    for (const GlyphPtr& g : guard->mapData_.glyphs)
                        if (g && g->id == id)
                            guard->selectGlyph(*g);
                }, kGap));
        }
        // One list for the panel's life: a rename or a new selection keeps where the user scrolled it.
        if (slots_) {
            slots_->setItems(std::move(rows), selectedIndex);
        } else {
            slots_ = new BlenderSlotsList(rows, QStringLiteral("No glyph slots"), selectedIndex, {import_}, false, this);
            slots_->show();
        }
    }
    // Without file dialogs the import button stays disabled, and during an import it is disabled
    // until the final build().
    import_->setEnabledFlag(importing_ || !files_ ? std::optional(false) : std::nullopt);

    aliasGroup_->setVisible(selected != nullptr);
    scaleRow_->setVisible(selected != nullptr);
    if (selected) {
        delete_->setEnabledFlag(mapData_.glyphIsInUse(selected->id) ? std::optional(false) : std::nullopt);
        // The actions below capture the document and the glyph's id, not the panel, so they still
        // apply to this glyph if the selection moves on.
        MapDataProvider& doc = mapData_;
        const std::string id = selected->id;
        PropertyActions<double> actions;
        // The row's actions work in percent, as the field does, while the document stores a
        // factor: 1.5 is offered as 150, and a reset to 100 stores 1.0.
        actions.value = selected->scale * 100.0;
        actions.typeKey = "number";
        actions.defaultValue = 100.0;
        actions.onReset = [&doc, id](const double& percent) { doc.setGlyphScale(id, percent / 100.0); };
        actions.onPaste = [&doc, id](const double& percent) {
            // A pasted number has no range of its own, so it gets the same limits as a typed one
            // in commitScale().
            doc.setGlyphScale(id, std::clamp(percent / 100.0, kGlyphMinScale, kGlyphMaxScale));
        };
        scaleRow_->setActions(actions.erased());
    }
    error_->setText(aliasError_.value_or(QString()));
    error_->setVisible(aliasError_.has_value());
    // Rows may just have been shown or hidden. The parent layout is told of the new size hint, and
    // relayout() is called directly because an unchanged size would bring no resize.
    updateGeometry();
    relayout();
}

// Loads the fields itself and marks them as loaded, so the alias text changes even while its field
// has the focus, a case in which build() alone would leave it.
void CustomGlyphsPanel::selectGlyph(const GlyphData& glyph)
{
    selectedId_ = glyph.id;
    loadedId_ = glyph.id;
    alias_->setText(QString::fromStdString(glyph.alias));
    scale_->setText(formatScale(glyph.scale));
    aliasError_.reset();
    build();
}

// Applies the trimmed alias: " star " is stored as "star". An empty or unchanged text goes back to
// the stored alias and clears the error.
void CustomGlyphsPanel::commitAlias()
{
    const GlyphPtr glyph = selectedGlyph();
    if (!glyph)
        return;
    const QString typed = alias_->text().trimmed();
    if (!typed.isEmpty() && typed.toStdString() != glyph->alias) {
        if (mapData_.renameGlyph(glyph->id, typed.toStdString())) {
            alias_->setText(typed);
            aliasError_.reset();
        } else {
            // The typed text stays, to be put right.
            aliasError_ = QStringLiteral("Invalid or already used");
        }
    } else {
        alias_->setText(QString::fromStdString(glyph->alias));
        aliasError_.reset();
    }
    build();
}

// Used both while typing and while dragging. "150" stores 1.5 at once; text that is not a number,
// such as a cleared field, changes nothing.
void CustomGlyphsPanel::liveScale(const QString& text)
{
    const GlyphPtr glyph = selectedGlyph();
    const std::optional<double> percent = parseTrimmed(text);
    if (glyph && percent)
        mapData_.setGlyphScale(glyph->id, *percent / 100.0);
}

void CustomGlyphsPanel::commitScale()
{
    const GlyphPtr glyph = selectedGlyph();
    if (!glyph)
        return;
    // Starts from the stored scale, so unreadable text is replaced by it: "abc" on a glyph scaled
    // 1.5 turns back into "150".
    double factor = glyph->scale;
    if (const std::optional<double> percent = parseTrimmed(scale_->text())) {
        factor = std::clamp(*percent / 100.0, kGlyphMinScale, kGlyphMaxScale);
        mapData_.setGlyphScale(glyph->id, factor);
    }
    scale_->setText(formatScale(factor));
}

void CustomGlyphsPanel::deleteSelected()
{
    const GlyphPtr glyph = selectedGlyph();
    if (!glyph)
        return;
    // Asked again here because the button's state dates from the last build(), and the document
    // may have changed since.
    if (!mapData_.glyphIsInUse(glyph->id))
        mapData_.deleteGlyph(glyph->id);
    // With both ids cleared, build() falls back to the first glyph left and treats its texts as
    // not yet loaded.
    selectedId_.reset();
    loadedId_.reset();
    alias_->setText(QString());
    aliasError_.reset();
    build();
}

void CustomGlyphsPanel::importGlyph()
{
    if (!files_ || importing_)
        return;
    // The picker runs an event loop of its own: the panel may be gone when it returns.
    QPointer<CustomGlyphsPanel> guard(this);
    const std::optional<std::string> path = files_->chooseFileToOpen("Import glyph", {});
    if (!path || path->empty())
        return;
    const QString file = QString::fromStdString(*path);
    const QString fileName = QFileInfo(file).fileName();
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        debugLog("CustomGlyphsDialog: failed to read glyph file '" + *path + "': " + in.errorString().toStdString());
        debugLog(currentStackTrace());
        return;
    }
    const QByteArray bytes = in.readAll();
    if (bytes.isEmpty()) {
        debugLog("CustomGlyphsDialog: picker returned no bytes for '" + fileName.toStdString() + "'.");
        return;
    }
    // Up to here the code after the picker has used local values only; from here on it touches
    // members, so the panel must still exist.
    if (!guard)
        return;
    const std::string format = formatFromFilename(fileName);
    importing_ = true;
    const std::string base = aliasFromFilename(fileName).toStdString();
    // addGlyph() gives the new glyph's id, or nothing if it refuses the alias. Numbered aliases
    // are then tried from 2 to 999, so a second "star" becomes "star_2"; if none is accepted, the
    // selection stays as it was.
    std::optional<std::string> added = mapData_.addGlyph(base, bytes.toStdString(), format);
    for (int n = 2; !added && n <= 999; ++n)
        added = mapData_.addGlyph(base + "_" + std::to_string(n), bytes.toStdString(), format);
    // Adding a glyph notifies the document's listeners, so the panel is checked once more before
    // its members are used.
    if (!guard)
        return;
    importing_ = false;
    if (added)
        selectedId_ = *added;
    build();
}

// Adds up the same parts and gaps as relayout(); a change to one needs the same change in the
// other. isVisibleTo() is used because isVisible() would be false for each part until the panel
// itself is on screen.
QSize CustomGlyphsPanel::sizeHint() const
{
    int h = BlenderSlotsList::kHeight;
    int w = slots_ ? slots_->sizeHint().width() : 200;
    if (aliasGroup_->isVisibleTo(this))
        h += kGap + aliasGroup_->sizeHint().height();
    if (scaleRow_->isVisibleTo(this))
        h += kGap + scaleRow_->sizeHint().height();
    if (error_->isVisibleTo(this))
        h += 4 + error_->sizeHint().height();
    return {w, h};
}

// Stacks the visible parts from the top, the list at its fixed height first. A hidden part takes
// neither height nor gap, so the error moves up when there is no glyph to edit.
void CustomGlyphsPanel::relayout()
{
    int top = 0;
    if (slots_) {
        slots_->setGeometry(0, 0, width(), BlenderSlotsList::kHeight);
        top = BlenderSlotsList::kHeight;
    }
    if (aliasGroup_->isVisibleTo(this)) {
        top += kGap;
        const int h = aliasGroup_->sizeHint().height();
        aliasGroup_->setGeometry(0, top, width(), h);
        top += h;
    }
    if (scaleRow_->isVisibleTo(this)) {
        top += kGap;
        const int h = scaleRow_->sizeHint().height();
        scaleRow_->setGeometry(0, top, width(), h);
        top += h;
    }
    if (error_->isVisibleTo(this)) {
        top += 4;
        error_->setGeometry(0, top, width(), error_->sizeHint().height());
    }
}

} // namespace vel
