/*
 * Lets the user pick a colour from a small swatch field that opens a popover with a hue and
 * saturation wheel, a value slider, channel fields, a hex field and an eyedropper. The field owns
 * the colour as HSV; the popover's parts hold no colour of their own and send edits to the field's
 * setters. Those end in emitChanging, which stores the colour, renews the cached texts, reports it
 * and syncs the panel. Closing the popover reports the final colour once. An eyedropper pick
 * previews through the same path and can be undone, with a session number telling a late step that
 * its pick is over.
 */
#include "strale_ui/color_input.h"

#include "core/debug_log.h"
#include "json/format_double.h"
#include "strale_ui/button.h"
#include "strale_ui/glyph_paint.h"
#include "strale_ui/root_overlay.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_field.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"

#include <QConicalGradient>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFieldWidth = 40;
// The distance between the field and its popover; kMargin is the room left free towards the
// overlay's edge.
constexpr int kGap = 6;
constexpr int kMargin = 8;
constexpr int kPanelPadding = 8;
constexpr int kPanelMaxWidth = 200;
// The height of the row. In a panel 200 wide the inner width is 184, and taking off 8 and the
// slider's 16 leaves the wheel 160, so it fills a square of this height.
constexpr int kWheelRow = 160;
constexpr int kSliderWidth = 16;
constexpr int kThumb = 12;

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// Rounds to the nearest step after clamping: 0.5 gives 127.5 and so 128, and 1.2 gives 255.
int byte(double fraction)
{
    return static_cast<int>(std::lround(clamp01(fraction) * 255.0));
}

QString fixed3(double v)
{
    return QString::fromStdString(json::formatFixed(v, 3));
}

} // namespace

// ---- colour values ----

ColorDerivative ColorDerivative::fromColor(Argb colour)
{
    // Example: 0xFFFF8000 has max 1 (red), min 0 and delta 1, so the hue is 60 * 0.502 = 30.1,
    // with saturation and value 1. A grey has delta 0 and gets hue 0 and saturation 0, so the hue
    // it was made from cannot be recovered from the ARGB value.
    const double r = qRed(colour) / 255.0;
    const double g = qGreen(colour) / 255.0;
    const double b = qBlue(colour) / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    double hue = 0.0;
    if (delta > 0.0) {
        // fmod keeps the sign of its first operand, so a red with more blue than green gives a
        // negative hue here.
        if (max == r)
            hue = 60.0 * std::fmod((g - b) / delta, 6.0);
        else if (max == g)
            hue = 60.0 * ((b - r) / delta + 2.0);
        else
            hue = 60.0 * ((r - g) / delta + 4.0);
    }
    // Brings that case back into the circle: 0xFFFF0080 gives -30.1 and becomes 329.9.
    if (hue < 0.0)
        hue += 360.0;
    // Black has max 0; its saturation is set to 0 to avoid dividing zero by zero.
    return {{qAlpha(colour) / 255.0, hue, max == 0.0 ? 0.0 : delta / max, max}};
}

Argb ColorDerivative::toColor() const
{
    // In channel units, so that exact halves stay exact (1 - 0.9 is not 0.1 in binary).
    const double h = std::fmod(std::fmod(hsv.hue, 360.0) + 360.0, 360.0);
    // Any hue is first wrapped into 0 to below 360, so 360 counts as 0 and -30 as 330. Example:
    // hue 30 with saturation and value 1 gives chroma 255, secondary 127.5 and m 0, which rounds
    // to red 255, green 128, blue 0.
    const double v = clamp01(hsv.value) * 255.0;
    const double chroma = v * clamp01(hsv.saturation);
    const double secondary = chroma * (1.0 - std::abs(std::fmod(h / 60.0, 2.0) - 1.0));
    // The part common to all three channels; adding it at the end lifts the largest channel to v.
    const double m = v - chroma;
    double r = 0, g = 0, b = 0;
    if (h < 60)
        r = chroma, g = secondary;
    else if (h < 120)
        r = secondary, g = chroma;
    else if (h < 180)
        g = chroma, b = secondary;
    else if (h < 240)
        g = secondary, b = chroma;
    else if (h < 300)
        r = secondary, b = chroma;
    else
        r = chroma, b = secondary;
    // Rounding happens only here, once per channel, after m has been added.
    const auto channel = [](double c) { return static_cast<int>(std::clamp<long>(std::lround(c), 0, 255)); };
    return qRgba(channel(r + m), channel(g + m), channel(b + m), byte(hsv.alpha));
}

// The answer is kept after the first call. It is false here, so startEyedropper goes on to the
// in-app capture.
bool nativeEyedropperAvailable()
{
    static std::optional<bool> cached;
    if (!cached)
        cached = false;
    return *cached;
}

// Chooses the side of the field the popover opens on and how large it may grow. Example: overlay
// 800 x 600, field 40 x 23 at (700, 100), with alpha. To the right there are 100 px, less than
// both 208 and 740, so the right edges are aligned and maxWidth is 740 - 8 = 732. Below there are
// 477 px, enough for 460 + 8, so it opens downwards with maxHeight 477 - 6 - 8 = 463.
ColorPopoverPlacement colorPopoverPlacement(QSize overlay, const QRect& field, bool showAlpha)
{
    const double W = overlay.width();
    const double H = overlay.height();
    const double ax = field.x();
    const double ay = field.y();
    const double aw = field.width();
    const double ah = field.height();
    const double above = ay;
    const double below = H - ay - ah;
    // A guessed panel height used only to choose the side; the real height comes from the panel's
    // sizeHint, limited by maxHeight.
    const double estimate = showAlpha ? 460.0 : 420.0;
    ColorPopoverPlacement p;
    // True when the panel starts at the field's left edge and grows rightwards. With too little
    // room on both sides the larger one wins, as it does for above and below.
    const bool right = W - ax >= kPanelMaxWidth + kMargin || W - ax >= ax + aw;
    p.below = below >= estimate + kMargin || below >= above;
    p.targetAnchor = {right ? -1.0 : 1.0, p.below ? 1.0 : -1.0};
    p.followerAnchor = {right ? -1.0 : 1.0, p.below ? -1.0 : 1.0};
    p.offset = {0.0, p.below ? double(kGap) : -double(kGap)};
    // Never negative, even for a field lying partly outside the overlay.
    p.maxWidth = std::max(0.0, (right ? W - ax : ax + aw) - kMargin);
    p.maxHeight = std::max(0.0, (p.below ? below : above) - kGap - kMargin);
    return p;
}

// ---- popover parts ----

namespace color_input_parts {

// The hue and saturation wheel: hue grows clockwise from the right, saturation outwards; full value.
class ColorWheel : public QWidget {
public:
    explicit ColorWheel(ColorInput* input, QWidget* parent) : QWidget(parent), input_(input)
    {
        setCursor(Qt::CrossCursor);
    }
    double radius() const { return std::min(width(), height()) / 2.0; }
    // Centres the circle's square in the widget. Painting and hit testing both start from this
    // point, so they must go on sharing it.
    QPointF origin() const { return {(width() - 2 * radius()) / 2.0, (height() - 2 * radius()) / 2.0}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const double r = radius();
        if (r <= 0.0)
            return;
        const QPointF o = origin();
        const QPointF centre = o + QPointF(r, r);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(centre, r, r);
        painter.save();
        painter.setClipPath(circle);
        // Qt's conical gradient runs anticlockwise on screen: the stops are mirrored so that hue grows
        // clockwise from the right.
        QConicalGradient sweep(centre, 0.0);
        const QRgb stops[] = {0xFFFF0000, 0xFFFFFF00, 0xFF00FF00, 0xFF00FFFF, 0xFF0000FF, 0xFFFF00FF, 0xFFFF0000};
        // Yellow, at 60 degrees, goes to 1 - 1/6 = 0.833, which is 300 degrees anticlockwise and
        // so 60 clockwise. Red stands at both ends, so no seam shows where the circle closes.
        for (int i = 0; i <= 6; ++i)
            sweep.setColorAt(i == 0 ? 0.0 : 1.0 - i / 6.0, QColor::fromRgba(stops[i]));
        sweep.setColorAt(1.0, QColor::fromRgba(stops[0]));
        painter.fillRect(QRectF(o, QSizeF(2 * r, 2 * r)), sweep);
        // White that fades out towards the rim, laid over the hues: the centre shows saturation 0
        // and the rim saturation 1.
        QRadialGradient white(centre, r);
        white.setColorAt(0.0, QColor::fromRgba(0xFFFFFFFF));
        white.setColorAt(1.0, QColor::fromRgba(0x00FFFFFF));
        painter.setPen(Qt::NoPen);
        painter.setBrush(white);
        painter.drawEllipse(centre, r, r);
        painter.restore();
        QPen rim(QColor::fromRgba(0x66000000));
        rim.setWidthF(1.0);
        painter.setPen(rim);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, r, r);

        // The thumb sits 8 px up and left of the point, so 2 px off its centre; it may stick out.
        const Hsv& hsv = input_->editing();
        // y grows downwards on screen, so a positive sine moves the thumb down and hue runs
        // clockwise, matching the atan2 in setHueSaturationAt.
        const double h = hsv.hue * kPi / 180.0;
        const QPointF thumb = o + QPointF(r + std::cos(h) * r * hsv.saturation - 8.0, r + std::sin(h) * r * hsv.saturation - 8.0);
        const QRectF box(thumb, QSizeF(kThumb, kThumb));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(0x66000000));
        painter.drawEllipse(box.adjusted(-1, -1, 1, 1));
        QPen border(Qt::white);
        border.setWidthF(2.0);
        painter.setPen(border);
        // The thumb shows the colour opaque, whatever alpha is being edited.
        painter.setBrush(QColor::fromRgba(ColorDerivative{input_->editing()}.toColor() | 0xFF000000));
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        dragging_ = true;
        apply(event->position());
    }
    // Qt keeps sending moves to the widget that took the press, so a drag goes on outside the
    // wheel; the saturation is then held at 1 while the hue follows the pointer.
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (dragging_)
            apply(event->position());
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

private:
    void apply(QPointF position) { input_->setHueSaturationAt(position - origin(), radius()); }

    ColorInput* input_;
    bool dragging_ = false;
};

// The value slider: the colour at full value fading to black downwards, with a thumb 10 high.
class ValueSlider : public QWidget {
public:
    explicit ValueSlider(ColorInput* input, QWidget* parent) : QWidget(parent), input_(input)
    {
        setCursor(Qt::PointingHandCursor);
    }
    // The thumb's top for the value being edited.
    double thumbTop() const { return std::clamp((1.0 - input_->editing().value) * (height() - 10.0), 0.0, height() - 10.0); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ThemeData* theme = StraleTheme::maybeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect()).adjusted(2, 0, -2, 0);
        // The track uses the hue and saturation alone, so it stays the same while the value or
        // alpha changes.
        Hsv full = input_->editing();
        full.value = 1.0;
        full.alpha = 1.0;
        QLinearGradient fade(track.topLeft(), track.bottomLeft());
        fade.setColorAt(0.0, QColor::fromRgba(ColorDerivative{full}.toColor()));
        fade.setColorAt(1.0, Qt::black);
        QPainterPath clip;
        clip.addRoundedRect(track, 4, 4);
        painter.fillPath(clip, fade);
        QPen border(toQColor(theme ? theme->colourScheme()[ColourRole::controlBorder] : 0xFF808080));
        border.setWidthF(1.0);
        painter.setPen(border);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
        // 2 px wider than the track on each side.
        const QRectF thumb(0.0, thumbTop(), width(), 10.0);
        Hsv opaque = input_->editing();
        opaque.alpha = 1.0;
        painter.setBrush(QColor::fromRgba(ColorDerivative{opaque}.toColor()));
        painter.setPen(QPen(Qt::white, 1.0));
        painter.drawRoundedRect(thumb.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        dragging_ = true;
        // The pointer is measured against the full height but the thumb travels 10 px less, so the
        // thumb's top is 10 * y / height above the pointer and the pointer stays within the thumb.
        // At height 160, y = 40 gives value 0.75 and a thumb from 37.5 to 47.5.
        input_->setValueAt(event->position().y(), height());
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (dragging_)
            input_->setValueAt(event->position().y(), height());
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

private:
    ColorInput* input_;
    bool dragging_ = false;
};

} // namespace color_input_parts

// ---- panel ----

using namespace color_input_parts;

namespace {

// Indexed by ColorInput::Channel, so the order must match that enum: buildChannelRows also relies
// on the first three being HSV, the next three RGB and alpha coming last.
const char* const kChannelNames[] = {"Hue", "Saturation", "Value", "Red", "Green", "Blue", "Alpha"};

// The field keeps what the user types while it has the focus; the colour's own text comes back on Enter
// and when the focus leaves. Other fields take the colour's text at once.
void showCanonical(TextField* field, const QString& text, bool force = false)
{
    if (field && (force || !field->hasFocusedEditor()) && field->text() != text)
        field->setText(text);
}

} // namespace

// Both mode buttons flip the mode instead of selecting their own, so pressing the one already lit
// switches too. The variances given here are only a start; sync() sets them from the input's
// state.
ColorPickerPanel::ColorPickerPanel(ColorInput* input, QWidget* parent)
        : KitWidget(parent), input_(input), viewport_(new QWidget(this)), content_(new QWidget(viewport_)),
          wheel_(new ColorWheel(input, content_)), slider_(new ValueSlider(input, content_)),
          rgb_(new Button("RGB", ButtonStyle(ButtonVariance::secondary), [input] { input->setShowHsv(!input->showsHsv()); })),
          hsv_(new Button("HSV", ButtonStyle(ButtonVariance::primary), [input] { input->setShowHsv(!input->showsHsv()); })),
          modes_(new ButtonGroup({rgb_, hsv_}, Qt::Horizontal, false, content_)),
          channelGroup_(new ButtonGroup({}, Qt::Vertical, true, content_)),
          hex_(new TextField(input->hexText(), content_)),
          eyedropper_(new IconButton("pipette",
                                     [input] {
                                         if (input->isPicking())
                                             input->cancelEyedropper();
                                         else
                                             input->startEyedropper();
                                     },
                                     IconButton::Options(ButtonVariance::secondary), content_))
    {
        // The two mode buttons share the row equally.
        for (Button* mode : {rgb_, hsv_}) {
            mode->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            mode->setAlignment(Alignment::center());
        }
        hex_->setVariant(TextFieldVariant::outline);
        hex_->setTextAlign(Qt::AlignHCenter);
        // The filter limits characters, not length: setHexText ignores a half-typed value, so the
        // colour changes only once six or eight digits are there.
        hex_->setInputFormatters({TextInputFormatters::allowOnly([](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'#';
        })});
        hex_->setOnChanged([input](const QString& text) { input->setHexText(text); });
        // Enter restores the canonical text even though the field still has the focus, hence the
        // forced call; the handler below does the same once the focus has left.
        hex_->setOnEditingComplete([this] { showCanonical(hex_, input_->hexText(), true); });
        QObject::connect(hex_, &TextField::stateChanged, this, [this] { showCanonical(hex_, input_->hexText()); });
        // Must come before sync(), which reads channels_ and compares channelsHsv_, both filled in
        // here.
        buildChannelRows();
        sync();
}

// Makes fresh fields for the current mode: three for HSV or RGB, and one for alpha when it is
// offered.
void ColorPickerPanel::buildChannelRows()
{
    const bool hsvMode = input_->showsHsv();
    std::vector<QWidget*> rows;
    for (int i = 0; i < 7; ++i) {
        const auto channel = static_cast<ColorInput::Channel>(i);
        // Indexes 0 to 2 show in HSV mode and 3 to 5 in RGB mode: green is 4, so (4 < 3) is false
        // and equals hsvMode only when RGB is on.
        const bool shown = channel == ColorInput::Channel::alpha ? input_->showAlpha() : (i < 3) == hsvMode;
        if (!shown) {
            // Clears the pointer left from the other mode, so that showCanonical skips this
            // channel and channelField returns null for it.
            channels_[static_cast<std::size_t>(i)] = nullptr;
            continue;
        }
        ColorInput* input = input_;
        auto* field = new TextField(input->channelText(channel));
        field->setVariant(TextFieldVariant::secondary);
        field->setTextAlign(Qt::AlignRight);
        const QString name = QString::fromLatin1(kChannelNames[i]);
        // Typing and scrubbing share this one path into the input, so both are parsed and clamped
        // alike.
        const auto apply = [input, channel](const QString& text) { input->setChannelText(channel, text); };
        field->setFeatures({InputFeature::leading([name] { return new TextLabel(name); }),
                            InputFeature::fillIndicator(0.0, 1.0, 0.0),
                            std::make_shared<ScrubFeature>(0.01, 3, apply)});
        field->setOnChanged(apply);
        // The handlers hold a guarded pointer, since the field is replaced when the mode changes;
        // once it is gone they see null and showCanonical does nothing.
        QPointer<TextField> self = field;
        field->setOnEditingComplete([self, input, channel] { showCanonical(self, input->channelText(channel), true); });
        QObject::connect(field, &TextField::stateChanged, field,
                         [self, input, channel] { showCanonical(self, input->channelText(channel)); });
        channels_[static_cast<std::size_t>(i)] = field;
        rows.push_back(field);
    }
    // The rows of the other mode go with the group's old children.
    channelGroup_->setChildren(std::move(rows));
    // Records the mode these rows were built for; sync() rebuilds only when the input's mode
    // differs.
    channelsHsv_ = hsvMode;
}

QWidget* ColorPickerPanel::wheel() const { return wheel_; }
QWidget* ColorPickerPanel::slider() const { return slider_; }
double ColorPickerPanel::valueThumbTop() const { return slider_->thumbTop(); }
TextField* ColorPickerPanel::channelField(ColorInput::Channel c) const { return channels_[static_cast<std::size_t>(c)]; }
// Null when the channel has no row in the current mode.
QLineEdit* ColorPickerPanel::channelEdit(ColorInput::Channel c) const
{
    TextField* field = channelField(c);
    return field ? field->lineEdit() : nullptr;
}
TextField* ColorPickerPanel::hexField() const { return hex_; }
QLineEdit* ColorPickerPanel::hexEdit() const { return hex_->lineEdit(); }
QWidget* ColorPickerPanel::eyedropperButton() const { return eyedropper_; }
QWidget* ColorPickerPanel::modeButton(bool hsv) const { return hsv ? hsv_ : rgb_; }
bool ColorPickerPanel::modeIsPrimary(bool hsv) const
{
    return (hsv ? hsv_ : rgb_)->style().variance == ButtonVariance::primary;
}
bool ColorPickerPanel::eyedropperIsPrimary() const { return eyedropper_->style().variance == ButtonVariance::primary; }
// The visible panel. The widget itself is larger by kShadow on each side so that the shadow has
// room to be drawn.
QRect ColorPickerPanel::box() const { return rect().adjusted(kShadow, kShadow, -kShadow, -kShadow); }
int ColorPickerPanel::contentHeight() const { return contentHeightFor(); }

// Brings the whole panel in line with the input; refreshPanel calls it after a change of colour,
// mode or pick state. The rows are rebuilt before the texts are written, so that the texts land in
// the new fields. A field being typed in keeps its text.
void ColorPickerPanel::sync()
    {
        const bool hsvMode = input_->showsHsv();
        // The mode shown is primary, the other secondary; the eyedropper is primary while it picks.
        const auto look = [](Button* button, bool primary, bool square) {
            const ButtonVariance variance = primary ? ButtonVariance::primary : ButtonVariance::secondary;
            // The style is replaced only on a real change. It is built anew, so the eyedropper has
            // to ask for square padding again.
            if (button->style().variance != variance)
                button->setStyle(ButtonStyle(variance, 1.0, std::nullopt, square));
        };
        look(hsv_, hsvMode, false);
        look(rgb_, !hsvMode, false);
        look(eyedropper_, input_->isPicking(), true);
        if (channelsHsv_ != hsvMode)
            buildChannelRows();
        // The fill bars follow the texts.
        for (int i = 0; i < 7; ++i)
            showCanonical(channels_[static_cast<std::size_t>(i)], input_->channelText(static_cast<ColorInput::Channel>(i)));
        showCanonical(hex_, input_->hexText());
        wheel_->update();
        slider_->update();
        rebuild();
    }

// The limits come from the placement worked out in open(). Content taller than the limit is cut
// off by the viewport and scrolled.
QSize ColorPickerPanel::sizeHint() const
    {
        const int width = static_cast<int>(std::min<double>(input_->popoverWidth_, kPanelMaxWidth));
        // The double is capped at 1e6 before the cast, because converting one beyond the range of
        // int is undefined.
        const int height = std::min(contentHeightFor() + 2 * kPanelPadding,
                                    static_cast<int>(std::min(1e6, input_->popoverMaxHeight_)));
        return {width + 2 * kShadow, height + 2 * kShadow};
    }

int ColorPickerPanel::rowHeight() const
    {
        const ThemeData* theme = maybeTheme();
        return theme ? static_cast<int>(theme->density().controlHeight) : 23;
    }
int ColorPickerPanel::spacing() const
    {
        const ThemeData* theme = maybeTheme();
        return theme ? static_cast<int>(theme->density().spacing) : 8;
    }
int ColorPickerPanel::rows() const { return 3 + (input_->showAlpha() ? 1 : 0); }
// Uses the rows' real height once the group reports one, and an estimate from the row count until
// then.
int ColorPickerPanel::channelsHeight() const
    {
        const int grouped = channelGroup_->sizeHint().height();
        return grouped > 0 ? grouped : rows() * rowHeight();
    }
// The sum of the four blocks and the three gaps placed by relayout(), so both must change
// together. Without a theme, with alpha and the estimated rows: 160 + 8 + 23 + 8 + 92 + 8 + 23 =
// 322.
int ColorPickerPanel::contentHeightFor() const
    {
        return kWheelRow + spacing() + rowHeight() + spacing() + channelsHeight() + spacing() + rowHeight();
    }
void ColorPickerPanel::relayout()
    {
        const QRect inner = box().adjusted(kPanelPadding, kPanelPadding, -kPanelPadding, -kPanelPadding);
        viewport_->setGeometry(inner.isValid() ? inner : QRect());
        const int w = viewport_->width();
        const int total = contentHeightFor();
        // Clamped again because the content or the viewport may have changed size since the last
        // scroll: 322 of content in a viewport of 200 allows 0 to 122.
        scroll_ = std::clamp(scroll_, 0, std::max(0, total - viewport_->height()));
        // Scrolling moves the whole content up inside the viewport, which clips it as its parent.
        content_->setGeometry(0, -scroll_, w, total);
        int y = 0;
        wheel_->setGeometry(0, y, std::max(0, w - 8 - kSliderWidth), kWheelRow);
        slider_->setGeometry(w - kSliderWidth, y, kSliderWidth, kWheelRow);
        y += kWheelRow + spacing();
        const int h = rowHeight();
        modes_->setGeometry(0, y, w, h);
        y += h + spacing();
        const int channels = channelsHeight();
        channelGroup_->setGeometry(0, y, w, channels);
        y += channels + spacing();
        const ThemeData* theme = maybeTheme();
        const double gap = theme ? theme->density().gap : 4.0;
        TextStyle muted = inheritedTextStyle(this);
        if (theme)
            muted.colour = theme->colourScheme()[ColourRole::mutedForeground];
        // Kept in content coordinates, because the label is not a widget: paintEvent draws it and
        // adds the viewport's position and the scroll.
        hexLabelRect_ = QRect(0, y, static_cast<int>(std::ceil(textAdvance("Hex", muted, this))), h);
        // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge.
        const int hexLeft = hexLabelRect_.right() + 1 + static_cast<int>(2 * gap);
        const int buttonLeft = w - h;
        hex_->setGeometry(hexLeft, y, std::max(0, buttonLeft - static_cast<int>(gap) - hexLeft), h);
        eyedropper_->setGeometry(buttonLeft, y, h, h);
    }
void ColorPickerPanel::paintEvent(QPaintEvent*)
    {
        const ThemeData* theme = maybeTheme();
        if (!theme)
            return;
        const ColourScheme& s = theme->colourScheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF panel(box());
        // The shadow, (0, 4) blur 12 in 0x33000000, drawn as soft rings beyond the panel.
        for (int i = 12; i > 0; --i) {
            // The rings overlap, so their faint alphas add up towards the panel. Of 255, ring 12
            // has alpha 0, ring 6 has 4 and ring 1 has 8.
            const double a = 0x33 / 255.0 * (1.0 - i / 12.0) / 6.0;
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, static_cast<int>(std::lround(a * 255))));
            painter.drawRoundedRect(panel.translated(0, 4).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 8 + i / 2.0,
                                    8 + i / 2.0);
        }
        painter.setBrush(toQColor(s[ColourRole::popover]));
        QPen pen(toQColor(s[ColourRole::popoverBorder]));
        pen.setWidthF(1.0);
        painter.setPen(pen);
        // Half a pixel inwards puts the 1-pixel outline on pixel centres, so it stays sharp.
        painter.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
        TextStyle muted = inheritedTextStyle(this);
        muted.colour = s[ColourRole::mutedForeground];
        const QRect label = hexLabelRect_.translated(viewport_->geometry().topLeft() + QPoint(0, -scroll_));
        // Keeps the label from being drawn over the padding when it is scrolled partly out of
        // view.
        painter.setClipRect(viewport_->geometry());
        paintTextLine(painter, QRectF(label), "Hex", muted);
    }
void ColorPickerPanel::wheelEvent(QWheelEvent* event)
    {
        const int room = std::max(0, contentHeightFor() - viewport_->height());
        if (room == 0)
            return;
        // A usual wheel notch of 120 moves the content by 40 px; turning the wheel up gives a
        // positive delta and scrolls back to the top.
        scroll_ = std::clamp(scroll_ - event->angleDelta().y() / 3, 0, room);
        relayout();
        // Moving the children is not enough: the hex label is painted by the panel itself and has
        // to follow the scroll.
        update();
    }
// The event stays accepted, so a press inside the panel does not travel up to the barrier, which
// would take it for the start of a tap outside.
void ColorPickerPanel::mousePressEvent(QMouseEvent* event)
    {
        // The shadow's margin is outside the panel: a press there is a tap outside.
        if (!box().contains(event->position().toPoint()))
            input_->close();
    }

namespace {

// Covers the overlay under the popover: a tap on it closes the popover.
class PopoverBarrier : public QWidget {
public:
    explicit PopoverBarrier(std::function<void()> onTap) : onTap_(std::move(onTap)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override { pressed_ = event->button() == Qt::LeftButton; }
    // A release can arrive from a press that began in the panel, so it counts only after a left
    // press on the barrier itself.
    void mouseReleaseEvent(QMouseEvent*) override
    {
        if (pressed_ && onTap_) {
            pressed_ = false;
            onTap_();
        }
    }

private:
    std::function<void()> onTap_;
    bool pressed_ = false;
};

// Covers the overlay while a pick runs: a cross cursor, the keyboard focus, hover previews, a press
// commits, Escape cancels.
class PickSurface : public QWidget {
public:
    explicit PickSurface(ColorInput* input) : input_(input)
    {
        setCursor(Qt::CrossCursor);
        // Without tracking Qt sends moves only while a button is held, and the preview has to
        // follow a bare hover.
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (input_)
            input_->previewPickAt(event->globalPosition());
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (!input_)
            return;
        // Previews first, so that a press with no move before it still commits the colour under
        // the pointer. Any mouse button commits.
        input_->previewPickAt(event->globalPosition());
        input_->endInAppPick(true);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && input_) {
            event->accept();
            input_->cancelEyedropper();
            return;
        }
        // Other keys are passed on to the parent.
        event->ignore();
    }

private:
    QPointer<ColorInput> input_;
};

} // namespace

// ---- field ----

ColorInput::ColorInput(ColorDerivative value, Callback onChanged, Callback onChanging, bool showAlpha, QWidget* parent,
                       Scheduler& scheduler)
    : KitWidget(parent), hsv_(value.hsv), onChanged_(std::move(onChanged)), onChanging_(std::move(onChanging)),
      showAlpha_(showAlpha), scheduler_(scheduler)
{
    // The popover's LayerFollower positions itself against this link, so the field must be its
    // target before open() runs.
    link_.setTarget(this);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    syncTexts();
}

// The barrier and the pick surface live in the overlay, not under this field, so they would
// outlast it if they were not removed here.
ColorInput::~ColorInput()
{
    ++pickSession_;
    if (pickEntry_)
        pickEntry_->deleteLater();
    if (entry_)
        entry_->deleteLater();
}

// Takes a colour from the owner without reporting it back: neither callback runs.
void ColorInput::setValue(const ColorDerivative& value)
{
    // While the popover is open the colour being edited wins.
    if (isOpen())
        return;
    hsv_ = value.hsv;
    syncTexts();
    update();
}

// Looks the panel up under the barrier; null while the popover is closed, which makes refreshPanel
// do nothing.
ColorPickerPanel* ColorInput::panel() const
{
    return entry_ ? entry_->findChild<ColorPickerPanel*>() : nullptr;
}

QSize ColorInput::sizeHint() const
{
    const ThemeData* theme = maybeTheme();
    return {kFieldWidth, theme ? static_cast<int>(theme->density().controlHeight) : 23};
}

void ColorInput::paintEvent(QPaintEvent*)
{
    const ThemeData* theme = maybeTheme();
    if (!theme)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(theme->colourScheme()[ColourRole::secondary]));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    // Painted with its alpha over the secondary fill, so a translucent colour lets that fill
    // through; 1 px of the fill stays visible as a rim.
    painter.setBrush(QColor::fromRgba(ColorDerivative{hsv_}.toColor()));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
}

void ColorInput::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
}

void ColorInput::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tap = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (tap)
        open();
}

// Renews the cached channel and hex texts and must run after each change of hsv_, since the panel
// shows these texts. Their order is that of kChannelNames.
void ColorInput::syncTexts()
{
    const Argb argb = ColorDerivative{hsv_}.toColor();
    channelTexts_ = {fixed3(hsv_.hue / 360.0),       fixed3(hsv_.saturation),       fixed3(hsv_.value),
                     fixed3(qRed(argb) / 255.0),     fixed3(qGreen(argb) / 255.0), fixed3(qBlue(argb) / 255.0),
                     fixed3(hsv_.alpha)};
    QString hex = QStringLiteral("#%1%2%3")
                      .arg(qRed(argb), 2, 16, QLatin1Char('0'))
                      .arg(qGreen(argb), 2, 16, QLatin1Char('0'))
                      .arg(qBlue(argb), 2, 16, QLatin1Char('0'));
    // Alpha goes last in the text although it is the top byte of Argb; setHexText reads it back in
    // the same order.
    if (showAlpha_)
        hex += QStringLiteral("%1").arg(qAlpha(argb), 2, 16, QLatin1Char('0'));
    hexText_ = hex.toUpper();
}

void ColorInput::refreshPanel()
{
    if (ColorPickerPanel* p = panel())
        p->sync();
}

// The one path for edits made in the popover. The colour and texts are stored before onChanging_
// runs, and an std::exception from it is logged so that the panel is still refreshed. Keeping HSV
// rather than ARGB preserves the hue when the slider or wheel brings the value or saturation to 0.
void ColorInput::emitChanging(const Hsv& hsv)
{
    hsv_ = hsv;
    syncTexts();
    update();
    if (onChanging_) {
        try {
            onChanging_(ColorDerivative{hsv_});
        } catch (const std::exception& error) {
            debugLogError("ColorInput onChanging failed: ", error);
        }
    }
    refreshPanel();
}

// Does nothing when already open, or when no root overlay or theme is found. The widgets nest as
// barrier, theme scope, space and panel, so removing the barrier removes the whole popover.
void ColorInput::open()
{
    if (isOpen())
        return;
    RootOverlay* overlay = RootOverlay::of(this);
    auto theme = StraleTheme::sharedOf(this);
    if (!overlay || !theme)
        return;
    syncTexts();
    const QRect field(overlay->mapFrom(window(), mapTo(window(), QPoint())), size());
    const ColorPopoverPlacement placement = colorPopoverPlacement(overlay->size(), field, showAlpha_);
    // Set before the panel is made, because its sizeHint reads both when adjustSize runs.
    popoverWidth_ = placement.maxWidth;
    popoverMaxHeight_ = placement.maxHeight;

    const QPointer<ColorInput> self(this);
    auto* barrier = new PopoverBarrier([self] {
        if (self)
            self->close();
    });
    // The popover keeps the theme read where it was opened.
    auto* scope = new StraleTheme(theme, barrier);
    auto* space = new QWidget;
    scope->setChild(space);
    auto* panel = new ColorPickerPanel(this, space);
    barrier->installEventFilter(this);
    overlay->insert(barrier, RootOverlay::EntrySize::fill);
    scope->setGeometry(barrier->rect());
    panel->adjustSize();
    // The panel's widget reaches beyond its box by the shadow's room.
    const QPointF shadow(placement.followerAnchor.x * ColorPickerPanel::kShadow,
                         placement.followerAnchor.y * ColorPickerPanel::kShadow);
    // The shift lines up the panel's visible box, not its widget, with the field. Opening right
    // and below, both follower anchors are -1 and the offset is (-kShadow, 6 - kShadow), which
    // leaves the box 6 px below the field and level with its left edge.
    new LayerFollower(&link_, panel, placement.targetAnchor, placement.followerAnchor, placement.offset + shadow);
    entry_ = barrier;
    panel->show();
    // The barrier follows the overlay's size; its theme scope and space with it.
    QObject::connect(barrier, &QObject::destroyed, scope, [] {});
}

void ColorInput::close()
{
    if (!isOpen())
        return;
    // Ended first, so that an uncommitted preview is undone before the colour is reported below.
    if (picking_)
        cancelEyedropper();
    entry_->hide();
    entry_->deleteLater();
    // Cleared before onChanged_ runs, so the callback meets a field whose popover is already gone.
    // The callback runs on each close, even if the colour did not change.
    entry_ = nullptr;
    if (onChanged_) {
        try {
            onChanged_(ColorDerivative{hsv_});
        } catch (const std::exception& error) {
            debugLogError("ColorInput onChanged failed: ", error);
        }
    }
}

void ColorInput::setShowHsv(bool showHsv)
{
    showHsv_ = showHsv;
    refreshPanel();
}

void ColorInput::setChannelText(Channel channel, const QString& text)
{
    bool ok = false;
    const double parsed = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(parsed))
        return;
    // All channels are typed as fractions from 0 to 1: 0.5 sets the hue to 180 degrees, and 2 is
    // taken as 1.
    const double n = clamp01(parsed);
    Hsv next = hsv_;
    switch (channel) {
    case Channel::hue:
        next.hue = n * 360.0;
        break;
    case Channel::saturation:
        next.saturation = n;
        break;
    case Channel::value:
        next.value = n;
        break;
    case Channel::alpha:
        next.alpha = n;
        break;
    case Channel::red:
    case Channel::green:
    case Channel::blue: {
        // Replaces one byte of the current ARGB value and converts back to HSV: green 0.5 on
        // 0xFFFFFFFF gives 0xFFFF80FF. If the result is grey, the hue becomes 0.
        const int shift = channel == Channel::red ? 16 : channel == Channel::green ? 8 : 0;
        Argb argb = ColorDerivative{hsv_}.toColor();
        argb = (argb & ~(Argb(0xFF) << shift)) | (Argb(byte(n)) << shift);
        next = ColorDerivative::fromColor(argb).hsv;
        break;
    }
    }
    emitChanging(next);
}

void ColorInput::setHexText(const QString& text)
{
    QString digits = text;
    digits.remove(QLatin1Char('#'));
    if (digits.size() != 6 && digits.size() != 8)
        return;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 16);
    if (!ok)
        return;
    Argb argb = 0;
    // Six digits carry no alpha and make the colour opaque: FF8000 becomes 0xFFFF8000. Eight end
    // with alpha, which moves to the top byte: FF800080 becomes 0x80FF8000.
    if (digits.size() == 6)
        argb = 0xFF000000u | static_cast<Argb>(value);
    else
        argb = (static_cast<Argb>(value & 0xFF) << 24) | static_cast<Argb>(value >> 8);
    emitChanging(ColorDerivative::fromColor(argb).hsv);
}

// The position counts from the top left of the wheel's square, so its centre is (radius, radius).
// With radius 80, the point (80, 160) gives dx 0 and dy 80: hue 90, saturation 1. Value and alpha
// are kept.
void ColorInput::setHueSaturationAt(QPointF position, double radius)
{
    if (radius <= 0.0)
        return;
    const double dx = position.x() - radius;
    const double dy = position.y() - radius;
    Hsv next = hsv_;
    next.saturation = clamp01(std::hypot(dx, dy) / radius);
    // atan2 gives -180 to 180 degrees; adding 360 and wrapping turns -90 into 270.
    next.hue = std::fmod(std::atan2(dy, dx) * 180.0 / kPi + 360.0, 360.0);
    emitChanging(next);
}

void ColorInput::setValueAt(double y, double height)
{
    if (height <= 0.0)
        return;
    Hsv next = hsv_;
    next.value = clamp01(1.0 - y / height);
    emitChanging(next);
}

// ---- eyedropper ----

void ColorInput::startEyedropper()
{
    if (picking_)
        return;
    // Starting, ending and cancelling each raise this number, so a posted capture that belongs to
    // an earlier pick finds another number and gives up.
    const int session = ++pickSession_;
    colourBeforePick_ = hsv_;
    picking_ = true;
    // Shows the eyedropper button as primary at once, before the capture has run.
    refreshPanel();
    if (nativeEyedropperAvailable())
        return; // never here: no native picker on this platform
    // The capture runs as a step of its own, after the button's press has been handled.
    const QPointer<ColorInput> self(this);
    scheduler_.post([self, session] {
        if (self && self->pickSession_ == session)
            self->startInAppPick(session);
    });
}

void ColorInput::startInAppPick(int session)
{
    // Taken before the pick surface is inserted; the previews read colours from this still frame,
    // not from the live window.
    std::optional<AppFrameSnapshot> frame = AppFrameCapture::capture();
    // If the session has changed, whoever ended it has already reset the state, so nothing is
    // touched here.
    if (session != pickSession_)
        return;
    if (!frame) {
        // No preview has run yet, so there is no colour to restore; only the pick state is taken
        // back.
        picking_ = false;
        colourBeforePick_.reset();
        refreshPanel();
        return;
    }
    RootOverlay* overlay = RootOverlay::of(this);
    auto theme = StraleTheme::sharedOf(this);
    if (!overlay || !theme) {
        picking_ = false;
        colourBeforePick_.reset();
        refreshPanel();
        return;
    }
    pickFrame_ = std::move(frame);
    auto* surface = new PickSurface(this);
    overlay->insert(surface, RootOverlay::EntrySize::fill);
    // Escape reaches the surface only while it has the keyboard focus.
    surface->setFocus(Qt::OtherFocusReason);
    pickEntry_ = surface;
    refreshPanel();
}

// A point for which the frame has no colour leaves the last preview standing. The alpha is taken
// from the pixel too.
void ColorInput::previewPickAt(QPointF globalPosition)
{
    if (!pickFrame_)
        return;
    if (const std::optional<QRgb> colour = pickFrame_->colorAt(globalPosition))
        emitChanging(ColorDerivative::fromColor(*colour).hsv);
}

void ColorInput::endInAppPick(bool commit)
{
    ++pickSession_;
    if (pickEntry_) {
        pickEntry_->hide();
        pickEntry_->deleteLater();
        pickEntry_ = nullptr;
    }
    pickFrame_.reset();
    // Takes the saved colour and clears it in one step, before emitChanging runs the owner's
    // callback.
    const std::optional<Hsv> before = std::exchange(colourBeforePick_, std::nullopt);
    // Undoing goes through emitChanging, so the owner, who has seen the previews, is told of the
    // restored colour as well.
    if (!commit && before)
        emitChanging(*before);
    picking_ = false;
    // Needed even after the undo above, whose refresh ran while picking_ was still true and left
    // the button primary.
    refreshPanel();
}

// With the surface up, the previews are undone by endInAppPick. Before that the pick is only
// requested: raising the session number voids the posted capture, and the colour has not been
// touched.
void ColorInput::cancelEyedropper()
{
    if (pickEntry_) {
        endInAppPick(false);
        return;
    }
    ++pickSession_;
    colourBeforePick_.reset();
    picking_ = false;
    refreshPanel();
}

} // namespace vel
