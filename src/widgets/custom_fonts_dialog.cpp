/*
 * Builds a dialog that lists the fonts embedded in a map and lets the user import, rename and
 * delete them. The map data and the canvas state both call refresh() when they change, and it
 * lines the rows up with the document's list, reusing rows by font id. Renaming, deleting and
 * importing write to the map data provider and leave the list alone; the rows catch up through
 * refresh(). The providers and the file dialogs are held by reference, so they must outlive the
 * dialog.
 */
#include "widgets/custom_fonts_dialog.h"

#include "core/debug_log.h"
#include "platform/file_dialogs.h"
#include "provider/canvas_state.h"
#include "provider/map_data_state.h"
#include "strale_ui/bounded_scroll_area.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/overlay.h"
#include "strale_ui/paragraph_label.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/typography.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace vel {
namespace {

constexpr int kRowGap = 4;
constexpr int kInUseMargin = 4;

TextLabel* styledLabel(const QString& text, std::initializer_list<TextExtension> extensions)
{
    auto* label = new TextLabel(text);
    for (TextExtension e : extensions)
        label->addExtension(e);
    return label;
}

// The font's name; a double tap starts renaming.
class NameLabel : public TextLabel {
public:
    NameLabel(std::function<void()> onDoubleTap) : onDoubleTap_(std::move(onDoubleTap)) { setElided(true); }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // Tests the callback too, as a label built with an empty function would otherwise throw on
        // a double click.
        if (event->button() == Qt::LeftButton && onDoubleTap_)
            onDoubleTap_();
    }

private:
    std::function<void()> onDoubleTap_;
};

IconButton* smallIconButton(std::string_view icon, std::function<void()> onPressed)
{
    return new IconButton(icon, std::move(onPressed), IconButton::Options(ButtonVariance::ghost, 1.0, ButtonDensity::compactDensity()));
}

} // namespace

// ---- Row ----

CustomFontRow::CustomFontRow(MapDataProvider& mapData, std::string fontId, QWidget* parent)
    : KitWidget(parent), mapData_(mapData), fontId_(std::move(fontId))
{
    name_ = new NameLabel([this] { startRename(); });
    name_->setParent(this);
    inUseLabel_ = styledLabel(QStringLiteral("In use"), {TextExtension::xSmall, TextExtension::muted});
    inUseLabel_->setParent(this);
    inUseLabel_->hide();
    edit_ = smallIconButton("pencil", [this] { startRename(); });
    edit_->setParent(this);
    // Tests inUse_ when pressed, so the row's last update() decides and not the state at
    // construction.
    delete_ = smallIconButton("trash-2", [this] {
        if (!inUse_)
            mapData_.deleteCustomFont(fontId_);
    });
    delete_->setParent(this);
}

// Brings the row in line with the document. A rename under way goes on: the text in the field is
// left alone, and commitRename() later compares it with the name stored here.
void CustomFontRow::update(const QString& name, bool inUse)
{
    fontName_ = name;
    inUse_ = inUse;
    name_->setText(name);
    inUseLabel_->setVisible(inUse);
    // A font in use cannot go.
    delete_->setEnabledFlag(!inUse);
    rebuild();
}

void CustomFontRow::startRename()
{
    if (renaming_)
        return;
    // Set before any widget changes, so a second double click or edit press returns early and
    // keeps the text typed so far.
    renaming_ = true;
    // The field is made on the first rename and then kept hidden between renames, so a later one
    // has to put the current name back into it.
    if (!field_) {
        field_ = new TextField(fontName_, this);
        field_->setVariant(TextFieldVariant::outline);
        field_->setOnSubmitted([this](const QString&) { commitRename(); });
    } else {
        field_->setText(fontName_);
    }
    field_->show();
    name_->hide();
    edit_->setEnabledFlag(false);
    rebuild();
    field_->setFocus(Qt::OtherFocusReason);
}

// Ends the rename and passes a changed name to the document. A call while no rename is open does
// nothing.
void CustomFontRow::commitRename()
{
    if (!renaming_ || !field_)
        return;
    const QString name = field_->text().trimmed();
    renaming_ = false;
    field_->hide();
    name_->show();
    // An empty flag takes back the explicit false set by startRename() instead of forcing the
    // button on.
    edit_->setEnabledFlag(std::nullopt);
    rebuild();
    if (name.isEmpty() || name == fontName_)
        return;
    // Comes last, when the row has already left its rename state: the document's change can lead
    // back through the dialog's refresh() to update() on this same row.
    mapData_.renameCustomFont(fontId_, name.toStdString());
}

// The rename field counts only while it is open, so a row may grow when renaming starts; both ends
// of a rename call rebuild() for that reason.
QSize CustomFontRow::sizeHint() const
{
    int h = std::max({name_->sizeHint().height(), edit_->sizeHint().height(), delete_->sizeHint().height()});
    if (renaming_ && field_)
        h = std::max(h, field_->sizeHint().height());
    return {CustomFontsDialog::kWidth, h};
}

// Places the buttons from the right edge inwards and gives the name what is left. With a width of
// 360, two buttons 28 wide and an "In use" label 30 wide, delete starts at 332, edit at 304 and
// the label at 270, and the name gets 266.
void CustomFontRow::relayout()
{
    const int h = height();
    int right = width();
    const auto placeRight = [&](QWidget* w, int marginLeft, int marginRight) {
        const QSize s = w->sizeHint();
        right -= marginRight + s.width();
        w->setGeometry(right, (h - s.height()) / 2, s.width(), s.height());
        right -= marginLeft;
    };
    placeRight(delete_, 0, 0);
    placeRight(edit_, 0, 0);
    if (inUse_)
        placeRight(inUseLabel_, kInUseMargin, kInUseMargin);
    // A row narrower than its buttons would give a negative width, so the name area stops at 0.
    const QRect nameArea(0, 0, std::max(0, right), h);
    // The field takes the same area as the name, which is hidden meanwhile but still gets its
    // geometry below, ready for when it is shown again.
    if (renaming_ && field_) {
        const int fh = field_->sizeHint().height();
        field_->setGeometry(nameArea.x(), (h - fh) / 2, nameArea.width(), fh);
    }
    const int nh = name_->sizeHint().height();
    name_->setGeometry(nameArea.x(), (h - nh) / 2, nameArea.width(), nh);
}

// ---- Dialog ----

CustomFontsDialog::CustomFontsDialog(MapDataProvider& mapData, CanvasStateProvider& canvas, FileDialogs& files,
                                     std::function<void()> close, QWidget* parent)
    : KitWidget(parent), mapData_(mapData), canvas_(canvas), files_(files), close_(std::move(close))
{
    // A layout of its own, so the dialog's height follows its content through Qt's layout system.
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(styledLabel(QStringLiteral("Manage Fonts"), {TextExtension::semiBold}));
    layout->addSpacing(4);
    auto* note = new ParagraphLabel(QStringLiteral("Fonts imported here are embedded in the map file and stay with it."),
                                   CustomFontsDialog::kWidth);
    note->addExtension(TextExtension::xSmall).addExtension(TextExtension::muted);
    layout->addWidget(note);
    layout->addSpacing(12);
    empty_ = styledLabel(QStringLiteral("No custom fonts imported yet."), {TextExtension::muted});
    // The notice sits in a box of its own so that its 16 px margins vanish with it; refresh()
    // therefore hides the label's parent and not the label.
    auto* emptyBox = new QWidget;
    auto* emptyLayout = new QVBoxLayout(emptyBox);
    emptyLayout->setContentsMargins(0, 16, 0, 16);
    emptyLayout->addWidget(empty_);
    layout->addWidget(emptyBox);
    rowsHolder_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rowsHolder_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(kRowGap);
    scroll_ = new BoundedScrollArea(rowsHolder_, kMaxListHeight);
    layout->addWidget(scroll_);
    layout->addSpacing(12);
    auto* importContent = new QWidget;
    auto* importLayout = new QHBoxLayout(importContent);
    importLayout->setContentsMargins(0, 0, 0, 0);
    auto* importIcon = new IconLabel("upload");
    importIcon->setExtension(IconExtension::small);
    importLayout->addWidget(importIcon);
    importLayout->addSpacing(6);
    importLabel_ = new TextLabel(QStringLiteral("Import font (.ttf/.otf)"));
    importLayout->addWidget(importLabel_, 1);
    // Clicks on the icon and the text pass through to the button around them; otherwise these
    // child widgets would be the ones under the mouse.
    importContent->setAttribute(Qt::WA_TransparentForMouseEvents);
    import_ = new OutlineButton(importContent, [this] { importFont(); });
    layout->addWidget(import_);
    layout->addSpacing(8);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(new GhostButton(QStringLiteral("Close"), [this] {
        if (close_)
            close_();
    }));
    layout->addLayout(closeRow);

    // Both sources are needed, because a font counts as in use through the map and also through
    // the station label font, which the canvas state holds.
    mapListener_ = mapData_.addListener([this] { refresh(); });
    canvasListener_ = canvas_.addListener([this] { refresh(); });
    refresh();
}

CustomFontsDialog::~CustomFontsDialog() = default;

QString CustomFontsDialog::nameFromFilename(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot >= 1 ? fileName.left(dot) : fileName;
}

// Reads the layout and not rows_, so the rows come in the order shown; the map is sorted by font
// id.
std::vector<CustomFontRow*> CustomFontsDialog::rows() const
{
    std::vector<CustomFontRow*> out;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = qobject_cast<CustomFontRow*>(rowsLayout_->itemAt(i)->widget()))
            out.push_back(row);
    return out;
}

void CustomFontsDialog::refresh()
{
    // Rows follow the document's list in its order; a row keeps its rename state while its font stays.
    std::map<std::string, QPointer<CustomFontRow>> kept;
    while (rowsLayout_->count() > 0)
        rowsLayout_->takeAt(0);
    const std::string& stationFamily = canvas_.stationLabelFontFamily();
    for (const CustomFontPtr& font : mapData_.customFonts) {
        if (!font)
            continue;
        QPointer<CustomFontRow> row;
        // The stored pointer is tested as well as the id, since a QPointer turns null if its row
        // was destroyed elsewhere; a new row is made then.
        if (auto it = rows_.find(font->id); it != rows_.end() && it->second)
            row = it->second;
        else
            row = new CustomFontRow(mapData_, font->id);
        // For a custom font the station label family holds the font's id, so it is compared with
        // the id and not with the name.
        row->update(QString::fromStdString(font->name), mapData_.customFontIsInUse(font->id) || stationFamily == font->id);
        rowsLayout_->addWidget(row);
        kept[font->id] = row;
    }
    // Removes the rows whose font has left the document. deleteLater() matters here: the refresh
    // may have been started by the delete button of the very row being removed, whose handler is
    // still running.
    for (auto& [id, row] : rows_)
        if (row && !kept.count(id))
            row->deleteLater();
    rows_ = std::move(kept);
    const bool none = rows_.empty();
    empty_->parentWidget()->setVisible(none);
    scroll_->setVisible(!none);
    rebuild();
}

void CustomFontsDialog::importFont()
{
    if (importing_)
        return;
    // Busy from the picker (its own event loop) until the font is in the document.
    importing_ = true;
    importLabel_->setText(QStringLiteral("Importing\u2026"));
    import_->setEnabledFlag(false);
    // A shared_ptr built from nullptr and a deleter still runs the deleter when it goes out of
    // scope, so each return below restores the button and its text.
    const std::shared_ptr<void> done(nullptr, [this](void*) {
        importing_ = false;
        importLabel_->setText(QStringLiteral("Import font (.ttf/.otf)"));
        import_->setEnabledFlag(std::nullopt);
    });
    // A cancelled picker gives no path and ends the import quietly; a file that cannot be read or
    // is empty is logged.
    const std::optional<std::string> path = files_.chooseFileToOpen("Import font", {"ttf", "otf"});
    if (!path || path->empty())
        return;
    const QString file = QString::fromStdString(*path);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        debugLog("CustomFontsDialog: failed to read font file '" + *path + "': " + in.errorString().toStdString());
        return;
    }
    const QByteArray bytes = in.readAll();
    const QString fileName = QFileInfo(file).fileName();
    if (bytes.isEmpty()) {
        debugLog("CustomFontsDialog: picker returned no bytes for '" + fileName.toStdString() + "'.");
        return;
    }
    // The format is the lower-case text after the last dot: "My Font.Regular.OTF" is added with
    // format "otf" and name "My Font.Regular". A name with no dot gives an empty format.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString format = dot >= 0 ? fileName.mid(dot + 1).toLower() : QString();
    mapData_.addCustomFont(bytes.toStdString(), format.toStdString(), nameFromFilename(fileName).toStdString());
}

DialogRoute* showCustomFontsDialog(QWidget* context, MapDataProvider& mapData, CanvasStateProvider& canvas,
                                   FileDialogs& files)
{
    return showDialog(context, [&mapData, &canvas, &files](DialogRoute& route) {
        // The close callback holds the route weakly, so calling it after the route has been
        // destroyed does nothing.
        QPointer<DialogRoute> open(&route);
        auto* content = new CustomFontsDialog(mapData, canvas, files, [open] {
            if (open)
                open->close();
        });
        return static_cast<QWidget*>(new ModalBackdrop(new ModalContainer(content)));
    });
}

} // namespace vel
