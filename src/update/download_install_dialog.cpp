/*
 * Builds the download dialog's page, fills it from two independent lookups and opens the build's
 * address on request. The answers and the button write state (asset_, error_, notes_ and the
 * loading and starting flags); refresh() then copies that state into the widgets, so a change to
 * these fields needs a refresh() after it. sizeHint() and relayout() walk the same rows from top
 * to bottom and have to agree. showDownloadInstallDialog() joins the pane to a
 * DownloadInstallService and to the route that closes it.
 */
#include "update/download_install_dialog.h"

#include "core/debug_log.h"
#include "editor_shared/update_dialog.h"
#include "platform/async_hook.h"
#include "strale_ui/button.h"
#include "strale_ui/markdown_document.h"
#include "strale_ui/overlay.h"
#include "strale_ui/panel.h"
#include "strale_ui/properties.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/pane_dialog.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QPainter>
#include <QTextDocument>

namespace vel {
namespace {

constexpr int kNotesHeight = 200;
constexpr int kGap = 10;

const QString kNoBuild = QStringLiteral("Couldn't find a build for this platform in the latest release.");
const QString kUnreachable = QStringLiteral("Couldn't reach the release server.");
const QString kNotStarted = QStringLiteral("Unable to start the download.");

TextLabel* valueLabel()
{
    auto* label = new TextLabel;
    TextStyle style;
    style.size = 11.0;
    label->setStyle(style);
    label->addExtension(TextExtension::muted);
    label->setElided(true);
    return label;
}

// The release notes: a line of text while loading or without notes, else the Markdown in a 200-px box.
class NotesBox : public KitWidget {
public:
    // markdown_ alone decides which form is shown, so it must be cleared here; setMarkdown() can
    // leave text_ as it is, since it is not read while markdown_ is set.
    void setText(const QString& text)
    {
        markdown_.reset();
        doc_.reset();
        text_ = text;
        updateGeometry();
        update();
    }
    void setMarkdown(const QString& markdown)
    {
        markdown_ = markdown;
        // document() builds from markdown_ only when doc_ is empty; keeping the old one would show
        // the previous notes.
        doc_.reset();
        updateGeometry();
        update();
    }
    QString shownText() const { return markdown_ ? document().toPlainText() : text_; }
    QSize sizeHint() const override { return {DownloadInstallPane::kWidth - 20, markdown_ ? kNotesHeight : 20}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setClipRect(rect());
        if (!markdown_) {
            QFont font = p.font();
            font.setPixelSize(11);
            p.setFont(font);
            p.setPen(QColor::fromRgba(colour(ColourRole::mutedForeground)));
            p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
            return;
        }
        QTextDocument& doc = document();
        doc.setTextWidth(width());
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette.setColor(QPalette::Text, QColor::fromRgba(colour(ColourRole::foreground)));
        doc.documentLayout()->draw(&p, context);
    }

private:
    // Built on first use and kept until the next setter call; doc_ is mutable so that the const
    // shownText() can do this too. markdown_ must be set, which both callers test first.
    QTextDocument& document() const
    {
        if (!doc_) {
            MarkdownSizes sizes;
            sizes.body = 11.0;
            sizes.bodyLineHeight = 1.5;
            sizes.headings[0] = MarkdownSizes::Level{14.0, 1.4, 700};
            sizes.headings[1] = MarkdownSizes::Level{13.0, 1.4, 600};
            sizes.headings[2] = MarkdownSizes::Level{12.0, 1.4, 600};
            const ThemeData* t = maybeTheme();
            doc_ = markdownDocument(*markdown_, t ? t->colourScheme()[ColourRole::foreground] : 0xFF000000u, sizes);
        }
        return *doc_;
    }

    QString text_;
    std::optional<QString> markdown_;
    mutable std::unique_ptr<QTextDocument> doc_;
};

} // namespace

DownloadInstallPane::DownloadInstallPane(DownloadInstallLookups lookups, std::function<void()> onClose, QWidget* parent)
    : KitWidget(parent), lookups_(std::move(lookups)), onClose_(std::move(onClose))
{
    header_ = new PanelHeader("monitor", QStringLiteral("Windows"), this);
    file_ = valueLabel();
    version_ = valueLabel();
    size_ = valueLabel();
    std::vector<QWidget*> rows;
    for (const auto& [label, value] : {std::pair{QStringLiteral("File"), file_}, std::pair{QStringLiteral("Version"), version_},
                                       std::pair{QStringLiteral("Size"), size_}}) {
        auto* row = new PropertyRow(label, value);
        row->setLabelFraction(0.4);
        rows.push_back(row);
    }
    // Always expanded: its header does nothing.
    downloadSection_ = new PropertiesSection(QStringLiteral("Download"), rows, false, [] {}, this);
    errorLabel_ = new TextLabel(QString(), this);
    notesBox_ = new NotesBox;
    // Starts collapsed, matching notesCollapsed_. A click changes the section's height, so the
    // size hint and the rows below have to be worked out anew.
    notesSection_ = new PropertiesSection(QStringLiteral("Release Notes"), {notesBox_}, true, [this] {
        notesCollapsed_ = !notesCollapsed_;
        notesSection_->setCollapsed(notesCollapsed_);
        updateGeometry();
        rebuild();
    }, this);
    cancel_ = new SecondaryButton(QStringLiteral("Cancel"), [this] {
        if (onClose_)
            onClose_();
    }, nullptr, this);
    download_ = new PrimaryButton(QStringLiteral("Download"), [this] { download(); }, this);
    // Puts the loading texts and the disabled button in place before the lookups start; each
    // answer then runs refresh() over them.
    refresh();

    // The pane alone owns alive_, so this weak pointer expires with it. A lookup can settle later,
    // and its callback must test the pointer before it touches this.
    std::weak_ptr<bool> alive = alive_;
    if (lookups_.latestAsset) {
        lookups_.latestAsset().onSettled([this, alive](const UiFuture<std::optional<DownloadInstallAsset>>& done) {
            // A result after the dialog closed is dropped.
            if (alive.expired())
                return;
            // There are three outcomes: an error leaves asset_ empty and reports the server, an
            // empty value reports that there is no build, and a found asset clears the error and
            // enables the button through refresh().
            if (done.hasError()) {
                debugLog("download-install-dialog: fetch failed: " + describeError(done.error()));
                loading_ = false;
                error_ = kUnreachable;
            } else {
                asset_ = done.value();
                loading_ = false;
                error_ = asset_ ? std::nullopt : std::optional<QString>(kNoBuild);
            }
            refresh();
        });
    }
    if (lookups_.releaseNotes) {
        lookups_.releaseNotes().onSettled([this, alive](const UiFuture<std::optional<QString>>& done) {
            if (alive.expired())
                return;
            // Failed and missing notes look the same, and neither touches error_, so the build can
            // still be downloaded.
            notes_ = done.hasError() ? std::nullopt : done.value();
            notesLoading_ = false;
            refresh();
        });
    }
}

DownloadInstallPane::~DownloadInstallPane() { *alive_ = false; }

void DownloadInstallPane::download()
{
    // One launch at a time, and only for a known build.
    if (!asset_ || starting_)
        return;
    // Set before opening, so a second call meanwhile returns at the check above. On success it
    // stays true, and the button disabled, while the dialog closes.
    starting_ = true;
    refresh();
    bool opened = false;
    try {
        // A missing openAddress and an exception both count as not opened, which leads to the
        // error line below.
        opened = lookups_.openAddress && lookups_.openAddress(asset_->browserDownloadUrl);
    } catch (const std::exception& error) {
        debugLogError("download-install-dialog: launchUrl failed: ", error);
    }
    if (opened) {
        if (onClose_)
            onClose_();
        // onClose_ may have destroyed the pane, so no member is touched after it.
        return;
    }
    starting_ = false;
    error_ = kNotStarted;
    refresh();
}

void DownloadInstallPane::refresh()
{
    // loading_ is tested first, so a dash means the lookup has ended without a build. Version and
    // size have no loading text and show their fallbacks from the start.
    file_->setText(loading_ ? QStringLiteral("Checking...") : asset_ ? asset_->name : QStringLiteral("-"));
    version_->setText(asset_ && asset_->version ? *asset_->version : QStringLiteral("-"));
    size_->setText(asset_ && asset_->size ? formatDownloadSize(*asset_->size) : QStringLiteral("Unknown"));
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
    if (const ThemeData* t = maybeTheme()) {
        TextStyle style;
        style.size = 11.0;
        style.colour = t->colourScheme()[ColourRole::destructive];
        errorLabel_->setStyle(style);
    }
    auto* notes = static_cast<NotesBox*>(notesBox_);
    if (notesLoading_)
        notes->setText(QStringLiteral("Loading..."));
    else if (!notes_)
        notes->setText(QStringLiteral("No release notes."));
    else
        notes->setMarkdown(*notes_);
    download_->setChild(new TextLabel(starting_ ? QStringLiteral("Starting...") : QStringLiteral("Download")));
    download_->setEnabledFlag(asset_.has_value() && !starting_);
    updateGeometry();
    rebuild();
    // The dialog places its page once; it is asked again when the error line or the notes change the
    // pane's height.
    if (DialogRoute* route = DialogRoute::of(this))
        QCoreApplication::postEvent(route, new QEvent(QEvent::LayoutRequest));
}

QString DownloadInstallPane::fileText() const { return file_->text(); }
QString DownloadInstallPane::versionText() const { return version_->text(); }
QString DownloadInstallPane::sizeText() const { return size_->text(); }
QString DownloadInstallPane::errorText() const { return error_.value_or(QString()); }
QString DownloadInstallPane::notesText() const { return static_cast<NotesBox*>(notesBox_)->shownText(); }

// Must add up the same rows and gaps as relayout(). With a header of 24, a download section of 90,
// notes of 30 and buttons of 28 the height is 10 + 24 + 10 + 90 + 10 + 30 + 10 + 28 + 10 = 222; an
// error line of 14 brings its own gap and makes it 246.
QSize DownloadInstallPane::sizeHint() const
{
    int h = kGap + header_->sizeHint().height() + kGap + downloadSection_->heightForWidth(kWidth - 2 * kGap);
    if (error_)
        h += kGap + errorLabel_->sizeHint().height();
    h += kGap + notesSection_->heightForWidth(kWidth - 2 * kGap);
    h += kGap + download_->sizeHint().height() + kGap;
    return {kWidth, h};
}

void DownloadInstallPane::relayout()
{
    const int inner = width() - 2 * kGap;
    int y = kGap;
    // The header leaves room for the pane's close button at the top right.
    header_->setGeometry(kGap, y, inner - 32, header_->sizeHint().height());
    y += header_->height() + kGap;
    const int sectionHeight = downloadSection_->heightForWidth(inner);
    downloadSection_->setGeometry(kGap, y, inner, sectionHeight);
    y += sectionHeight;
    if (error_) {
        y += kGap;
        errorLabel_->setGeometry(kGap, y, inner, errorLabel_->sizeHint().height());
        y += errorLabel_->height();
    }
    y += kGap;
    const int notesHeight = notesSection_->heightForWidth(inner);
    notesSection_->setGeometry(kGap, y, inner, notesHeight);
    y += notesHeight + kGap;
    const QSize confirm = download_->sizeHint();
    const QSize back = cancel_->sizeHint();
    // Placed from the right edge: at width 400, with buttons 90 and 70 wide, Download starts at
    // 300 and Cancel at 300 - 5 - 70 = 225.
    download_->setGeometry(width() - kGap - confirm.width(), y, confirm.width(), confirm.height());
    cancel_->setGeometry(download_->x() - kGap / 2 - back.width(), y, back.width(), back.height());
}

PaneRoute* showDownloadInstallDialog(QWidget* context, QNetworkAccessManager& http, const QString& releaseOrigin,
                                     const QString& manifestOrigin)
{
    // Shared by the two lookup functions, so it lives at least as long as the pane that holds
    // them.
    auto service = std::make_shared<DownloadInstallService>(http, releaseOrigin, manifestOrigin);
    return showBlenderPaneDialog(context, [service](PaneRoute& route, QWidget* parent) -> QWidget* {
        // Guarded, in case the route is gone by the time the pane calls onClose.
        QPointer<PaneRoute> r(&route);
        DownloadInstallLookups lookups{
            [service] { return service->latestAssetFor(DownloadPlatform::windows); },
            [service] { return service->latestReleaseNotes(); },
            // Only an https address (http on a loopback host) is handed to the browser.
            [](const QString& address) { return openDownloadAddress(address); }};
        return new DownloadInstallPane(std::move(lookups), [r] {
            if (r)
                r->close();
        }, parent);
    });
}

} // namespace vel
