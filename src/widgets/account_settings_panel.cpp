/*
 * Shows who is signed in and offers the way in or out, deriving everything from one AuthProvider.
 * Its three states (unavailable, signed out, signed in) are worked out in one place and drive the
 * status text and the card alike. The button and the card each register a listener and then
 * refresh once by themselves, after which a notification reruns that refresh. A press goes to the
 * provider, and the new texts appear only once it notifies. Positions are computed by hand from
 * the children's size hints.
 */
#include "widgets/account_settings_panel.h"

#include "backend/auth_provider.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/text_label.h"
#include "strale_ui/toast.h"

#include <QPainter>
#include <QPainterPath>

namespace vel {
namespace {

constexpr int kOuter = 12;
constexpr int kCardPadding = 12;
constexpr int kGlyph = 38;

enum class AccountState { unavailable, signedOut, signedIn };

// The signed-in test comes first, so a signed-in account counts as such even when available() is
// false.
AccountState stateOf(const AuthProvider& auth)
{
    if (auth.isSignedIn())
        return AccountState::signedIn;
    return auth.available() ? AccountState::signedOut : AccountState::unavailable;
}

QString signedInName(const AuthProvider& auth)
{
    return auth.email() ? QString::fromStdString(*auth.email()) : QStringLiteral("Signed in");
}

TextLabel* sizedLabel(double size, QWidget* parent)
{
    auto* label = new TextLabel({}, parent);
    TextStyle style;
    style.size = size;
    label->setStyle(style);
    return label;
}

// A rounded bordered row: icon, label, free space, the value at the end.
class DetailRow : public KitWidget {
public:
    DetailRow(std::string_view icon, const QString& label, QWidget* parent)
        : KitWidget(parent), icon_(new IconLabel(icon, this)), label_(sizedLabel(12.0, this)), value_(sizedLabel(12.0, this))
    {
        icon_->setExtension(IconExtension::small);
        label_->setText(label);
        label_->addExtension(TextExtension::muted);
        value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value_->setElided(true);
    }
    void setValue(const QString& value) { value_->setText(value); }
    QString value() const { return value_->text(); }
    // The sum mirrors relayout(): 9 before the icon, 7 after it, 8 before the value and 9 at the
    // end, with 7 above and below the tallest child.
    QSize sizeHint() const override
    {
        const int h = std::max({icon_->sizeHint().height(), label_->sizeHint().height(), value_->sizeHint().height()});
        return {9 + icon_->sizeHint().width() + 7 + label_->sizeHint().width() + 8 + value_->sizeHint().width() + 9, h + 14};
    }

protected:
    void relayout() override
    {
        if (maybeTheme())
            icon_->setExplicitColour(colour(ColourRole::mutedForeground));
        const int inner = height() - 14;
        const QSize i = icon_->sizeHint();
        icon_->setGeometry(9, 7 + (inner - i.height()) / 2, i.width(), i.height());
        const int labelX = 9 + i.width() + 7;
        const int labelW = label_->sizeHint().width();
        label_->setGeometry(labelX, 7, labelW, inner);
        // The value takes what is left. In a row 236 wide with a 14 wide icon and a 46 wide label
        // it starts at 9 + 14 + 7 + 46 + 8 = 84 and gets 236 - 9 - 84 = 143; a row that is too
        // narrow gives it width 0 instead of a negative one.
        const int valueX = labelX + labelW + 8;
        value_->setGeometry(valueX, 7, std::max(0, width() - 9 - valueX), inner);
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!maybeTheme())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(colour(ColourRole::border)), 1.0));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the 1-px pen on pixel centres, which keeps the border crisp
        // and inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6.0, 6.0);
    }

private:
    IconLabel* icon_;
    TextLabel* label_;
    TextLabel* value_;
};

// The 38-px glyph tile: primary when signed in, else a neutral surface.
class GlyphTile : public KitWidget {
public:
    GlyphTile(IconLabel* icon, QWidget* parent) : KitWidget(parent), icon_(icon)
    {
        // The icon arrives without a parent and the tile adopts it, while the overview keeps its
        // own pointer to change the glyph.
        icon_->setParent(this);
        icon_->setExtension(IconExtension::small);
        setFixedSize(kGlyph, kGlyph);
    }
    void setSignedIn(bool signedIn)
    {
        signedIn_ = signedIn;
        // The icon's colour is set in relayout(), so a repaint alone would leave it in the colour
        // of the old state.
        relayout();
        update();
    }

protected:
    void relayout() override
    {
        if (maybeTheme())
            icon_->setExplicitColour(colour(signedIn_ ? ColourRole::primaryForeground : ColourRole::mutedForeground));
        const QSize s = icon_->sizeHint();
        icon_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!maybeTheme())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(colour(ColourRole::border)), 1.0));
        p.setBrush(QColor::fromRgba(colour(signedIn_ ? ColourRole::primary : ColourRole::secondary)));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8.0, 8.0);
    }

private:
    IconLabel* icon_;
    bool signedIn_ = false;
};

} // namespace

// A snapshot: the text is set once from the state at the time of the call, and the label registers
// no listener.
TextLabel* accountStatusText(const AuthProvider& auth, QWidget* parent)
{
    auto* label = new TextLabel({}, parent);
    switch (stateOf(auth)) {
    case AccountState::unavailable:
        label->setText(QStringLiteral("Sign-in isn't configured yet"));
        label->addExtension(TextExtension::muted);
        break;
    case AccountState::signedOut:
        label->setText(QStringLiteral("Not signed in"));
        label->addExtension(TextExtension::muted);
        break;
    case AccountState::signedIn:
        label->setText(signedInName(auth));
        break;
    }
    return label;
}

AccountActionButton::AccountActionButton(AuthProvider& auth, QWidget* parent) : KitWidget(parent), auth_(auth)
{
    label_ = new TextLabel;
    button_ = new Button(label_, ButtonStyle(ButtonVariance::primary), {}, this);
    button_->setAlignment(Alignment::center());
    // The direct refresh() below shows the present state before the first notification comes.
    listener_ = auth_.addListener([this] { refresh(); });
    refresh();
}

// Tells a sign-in still running that the widget is going: its completion callback holds a weak
// reference to this flag and tests it before using `this`.
AccountActionButton::~AccountActionButton() { *alive_ = false; }

QString AccountActionButton::text() const { return label_->text(); }

// Sets the label, the press handler and the enabled flag together, so that a press does what the
// label says. While a sign-in runs the button is disabled, which keeps a second one from being
// started by a press.
void AccountActionButton::refresh()
{
    ButtonStyle style = button_->style();
    if (auth_.isSignedIn()) {
        label_->setText(QStringLiteral("Sign out"));
        style.variance = ButtonVariance::secondary;
        button_->setOnPressed([this] { auth_.signOut(); });
        button_->setEnabledFlag(true);
    } else {
        style.variance = ButtonVariance::primary;
        label_->setText(auth_.busy() ? QStringLiteral("Signing in\u2026") : QStringLiteral("Sign in"));
        button_->setOnPressed([this] { signIn(); });
        button_->setEnabledFlag(!auth_.busy() && auth_.available());
    }
    if (!(style.variance == button_->style().variance))
        button_->setStyle(style);
    updateGeometry();
}

// The callback may run after the button is gone, so it captures a weak pointer by value and looks
// at that before `this`. Success needs no handling here, because the listener is what updates the
// button.
void AccountActionButton::signIn()
{
    std::weak_ptr<bool> alive = alive_;
    auth_.signIn([this, alive](std::exception_ptr error) {
        if (!error || alive.expired() || !*alive.lock())
            return;
        QString text;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
            text = QStringLiteral("Unknown error");
        }
        showAppToast(this, ToastSeverity::error, text, QStringLiteral("Sign-in failed"));
    });
}

QSize AccountActionButton::sizeHint() const { return button_->sizeHint(); }

void AccountActionButton::relayout() { button_->setGeometry(rect()); }

AccountSettingsOverview::AccountSettingsOverview(AuthProvider& auth, QWidget* parent) : KitWidget(parent), auth_(auth)
{
    glyph_ = new IconLabel("user");
    glyphTile_ = new GlyphTile(glyph_, this);
    title_ = new TextLabel({}, this);
    title_->addExtension(TextExtension::semiBold);
    title_->setElided(true);
    subtitle_ = sizedLabel(12.0, this);
    subtitle_->addExtension(TextExtension::muted);
    subtitle_->setElided(true);
    // This button registers its own listener, so the overview's refresh() need not update it.
    action_ = new AccountActionButton(auth_, this);
    session_ = new DetailRow("key-round", QStringLiteral("Session"), this);
    sync_ = new DetailRow("refresh-cw", QStringLiteral("Sync"), this);
    listener_ = auth_.addListener([this] { refresh(); });
    refresh();
}

// The layout comes last, because new texts can change the size hints it is built from.
void AccountSettingsOverview::refresh()
{
    const AccountState state = stateOf(auth_);
    signedIn_ = state == AccountState::signedIn;
    title_->setText(signedIn_ ? signedInName(auth_) : QStringLiteral("Velloria"));
    switch (state) {
    case AccountState::signedIn:
        subtitle_->setText(QStringLiteral("Account connected"));
        glyph_->setGlyph("check");
        break;
    case AccountState::signedOut:
        subtitle_->setText(QStringLiteral("Sign in to connect this editor"));
        glyph_->setGlyph("user");
        break;
    case AccountState::unavailable:
        subtitle_->setText(QStringLiteral("Sign-in is not configured for this build"));
        glyph_->setGlyph("x");
        break;
    }
    // These children are held as plain QWidget pointers, since their classes are local to this
    // .cpp; the casts are right as long as the constructor creates exactly those types.
    static_cast<GlyphTile*>(glyphTile_)->setSignedIn(signedIn_);
    static_cast<DetailRow*>(session_)->setValue(signedIn_ ? QStringLiteral("Authenticated") : QStringLiteral("Local only"));
    static_cast<DetailRow*>(sync_)->setValue(signedIn_ ? QStringLiteral("Ready for account services")
                                                       : QStringLiteral("Unavailable"));
    updateGeometry();
    relayout();
    update();
}

QString AccountSettingsOverview::title() const { return title_->text(); }
QString AccountSettingsOverview::subtitle() const { return subtitle_->text(); }
QString AccountSettingsOverview::glyph() const { return glyph_->glyph(); }
QString AccountSettingsOverview::sessionValue() const { return static_cast<DetailRow*>(session_)->value(); }
QString AccountSettingsOverview::syncValue() const { return static_cast<DetailRow*>(sync_)->value(); }

// The height follows the content and the width follows the widget. With a title 16 high, a
// subtitle 14 and a button 32, the text block is 16 + 2 + 14 = 32, the 38-px tile is taller, and
// the card is 12 + 38 + 12 + 32 + 12 = 106 high.
QRect AccountSettingsOverview::cardRect() const
{
    const int textH = title_->sizeHint().height() + 2 + subtitle_->sizeHint().height();
    const int head = std::max(kGlyph, textH);
    const int h = kCardPadding + head + 12 + action_->sizeHint().height() + kCardPadding;
    return {kOuter, kOuter, std::max(0, width() - 2 * kOuter), h};
}

// Repeats the sums of cardRect() and relayout(): a gap changed there must change here too, or the
// rows no longer fit the hint.
QSize AccountSettingsOverview::sizeHint() const
{
    const int textH = title_->sizeHint().height() + 2 + subtitle_->sizeHint().height();
    const int card = kCardPadding + std::max(kGlyph, textH) + 12 + action_->sizeHint().height() + kCardPadding;
    const int h = kOuter + card + 10 + session_->sizeHint().height() + 6 + sync_->sizeHint().height() + kOuter;
    return {260, h};
}

void AccountSettingsOverview::relayout()
{
    const QRect card = cardRect();
    const int x = card.x() + kCardPadding;
    const int y = card.y() + kCardPadding;
    const int inner = std::max(0, card.width() - 2 * kCardPadding);
    const int textH = title_->sizeHint().height() + 2 + subtitle_->sizeHint().height();
    const int head = std::max(kGlyph, textH);
    // The shorter of the tile and the text block is centred against the taller one.
    glyphTile_->setGeometry(x, y + (head - kGlyph) / 2, kGlyph, kGlyph);
    const int textX = x + kGlyph + 10;
    const int textW = std::max(0, x + inner - textX);
    const int textY = y + (head - textH) / 2;
    title_->setGeometry(textX, textY, textW, title_->sizeHint().height());
    subtitle_->setGeometry(textX, textY + title_->sizeHint().height() + 2, textW, subtitle_->sizeHint().height());
    action_->setGeometry(x, y + head + 12, inner, action_->sizeHint().height());
    // QRect::bottom() is y + height - 1, hence the + 1. For a card 106 high starting at 12,
    // bottom() is 117 and the first row starts at 128, 10 below the card.
    int rowY = card.bottom() + 1 + 10;
    const int rowW = std::max(0, width() - 2 * kOuter);
    session_->setGeometry(kOuter, rowY, rowW, session_->sizeHint().height());
    rowY += session_->sizeHint().height() + 6;
    sync_->setGeometry(kOuter, rowY, rowW, sync_->sizeHint().height());
}

void AccountSettingsOverview::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(colour(ColourRole::border)), 1.0));
    p.setBrush(QColor::fromRgba(colour(ColourRole::muted)));
    p.drawRoundedRect(QRectF(cardRect()).adjusted(0.5, 0.5, -0.5, -0.5), 8.0, 8.0);
}

} // namespace vel
