#pragma once

#include "platform/clock.h"
#include "provider/colour_scheme.h"
#include "strale_ui/alignment.h"
#include "strale_ui/app_frame_capture.h"
#include "strale_ui/kit_widget.h"
#include "strale_ui/layer_link.h"
#include "strale_ui/text_field.h"

#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace vel {

// A colour in HSV: alpha, saturation and value 0..1, hue in degrees 0..360.
struct Hsv {
    double alpha = 1.0;
    double hue = 0.0;
    double saturation = 0.0;
    double value = 0.0;

    friend bool operator==(const Hsv&, const Hsv&) = default;
};

// The colour value the colour field edits.
struct ColorDerivative {
    Hsv hsv;

    static ColorDerivative fromColor(Argb colour);
    Argb toColor() const;

    friend bool operator==(const ColorDerivative&, const ColorDerivative&) = default;
};

// Whether a native screen picker can be asked; answers false without asking anyone (there is none here).
bool nativeEyedropperAvailable();

// Where the colour popover goes for a field box in an overlay of the given size (gap 6, margin 8): below
// when there is room for the estimated height (420, 460 with alpha) or more room than above.
struct ColorPopoverPlacement {
    Alignment targetAnchor;
    Alignment followerAnchor;
    QPointF offset;
    double maxWidth = 0.0;
    double maxHeight = 0.0;
    bool below = true;
};
ColorPopoverPlacement colorPopoverPlacement(QSize overlay, const QRect& field, bool showAlpha);

class Button;
class ButtonGroup;
class ColorPickerPanel;
namespace color_input_parts {
class ColorWheel;
class ValueSlider;
} // namespace color_input_parts

// The kit's colour field: a 40 × control-height swatch that opens a popover with a hue/saturation wheel,
// a value slider, HSV or RGB channel rows (and alpha), a hex row and an in-app eyedropper. Controlled:
// onChanging gets every intermediate colour, onChanged the final one once per close (even unchanged);
// the value set from outside is ignored while the popover is open.
class ColorInput : public KitWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(const ColorDerivative&)>;
    enum class Channel { hue, saturation, value, red, green, blue, alpha };

    ColorInput(ColorDerivative value, Callback onChanged, Callback onChanging = {}, bool showAlpha = false,
               QWidget* parent = nullptr, Scheduler& scheduler = qtScheduler());
    ~ColorInput() override;

    void setValue(const ColorDerivative& value);
    // The colour being edited.
    const Hsv& editing() const { return hsv_; }
    bool showAlpha() const { return showAlpha_; }

    void open();
    // The tap outside: ends a pick without committing, removes the popover, reports the colour.
    void close();
    bool isOpen() const { return entry_ != nullptr; }
    ColorPickerPanel* panel() const;

    // Texts of the channel rows and the hex row as the popover shows them.
    QString channelText(Channel channel) const { return channelTexts_[static_cast<std::size_t>(channel)]; }
    QString hexText() const { return hexText_; }
    bool showsHsv() const { return showHsv_; }
    void setShowHsv(bool showHsv);

    // Edits, as the rows make them: a channel's text (0..1), a scrub step, the hex text.
    void setChannelText(Channel channel, const QString& text);
    void setHexText(const QString& text);
    // The wheel and slider, given positions in their own boxes.
    void setHueSaturationAt(QPointF position, double radius);
    void setValueAt(double y, double height);

    // The eyedropper.
    void startEyedropper();
    void cancelEyedropper();
    bool isPicking() const { return picking_; }
    QWidget* pickSurface() const { return pickEntry_; }
    int pickSession() const { return pickSession_; }
    void previewPickAt(QPointF globalPosition);
    void endInAppPick(bool commit);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class ColorPickerPanel;
    void emitChanging(const Hsv& hsv);
    void syncTexts();
    void startInAppPick(int session);
    void refreshPanel();

    Hsv hsv_;
    Callback onChanged_;
    Callback onChanging_;
    bool showAlpha_;
    Scheduler& scheduler_;
    bool showHsv_ = true;
    std::array<QString, 7> channelTexts_;
    QString hexText_;
    LayerLink link_;
    QPointer<QWidget> entry_;
    double popoverWidth_ = 200.0;
    double popoverMaxHeight_ = 1e9;
    QPointer<QWidget> pickEntry_;
    std::optional<AppFrameSnapshot> pickFrame_;
    std::optional<Hsv> colourBeforePick_;
    bool picking_ = false;
    int pickSession_ = 0;
    bool pressed_ = false;
    std::unique_ptr<TimerHandle> pendingPick_;
};

// The colour popover's panel: wheel and value slider, RGB/HSV buttons, channel rows, hex row and
// eyedropper, on a `popover` box with radius 8 and a shadow drawn beyond it (the widget is kShadow
// larger on every side than the panel). Scrolls when taller than its room.
class ColorPickerPanel : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kShadow = 16;

    ColorPickerPanel(ColorInput* input, QWidget* parent);

    QWidget* wheel() const;
    QWidget* slider() const;
    double valueThumbTop() const;
    // The rows of the mode shown (none for the other mode's channels) and their editors.
    TextField* channelField(ColorInput::Channel channel) const;
    QLineEdit* channelEdit(ColorInput::Channel channel) const;
    TextField* hexField() const;
    QLineEdit* hexEdit() const;
    QWidget* eyedropperButton() const;
    QWidget* modeButton(bool hsv) const;
    bool modeIsPrimary(bool hsv) const;
    bool eyedropperIsPrimary() const;
    // The panel's own box, inside the shadow's room.
    QRect box() const;
    int contentHeight() const;
    int scrollOffset() const { return scroll_; }

    void sync();
    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int rowHeight() const;
    int spacing() const;
    int rows() const;
    int contentHeightFor() const;
    int channelsHeight() const;
    // The kit text fields of the mode shown, in a vertical group.
    void buildChannelRows();

    ColorInput* input_;
    QWidget* viewport_;
    QWidget* content_;
    color_input_parts::ColorWheel* wheel_;
    color_input_parts::ValueSlider* slider_;
    Button* rgb_;
    Button* hsv_;
    ButtonGroup* modes_;
    ButtonGroup* channelGroup_;
    std::array<QPointer<TextField>, 7> channels_{};
    bool channelsHsv_ = true;
    TextField* hex_;
    Button* eyedropper_;
    QRect hexLabelRect_;
    int scroll_ = 0;
};

} // namespace vel
