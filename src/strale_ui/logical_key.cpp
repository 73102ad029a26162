/*
 * Turns characters and Qt key codes into one id and label per key. fromQt() sends the printable
 * ASCII range through character(), computes function keys by offset and looks the rest up in a
 * switch, so a letter gets the same id by either route.
 */
#include "strale_ui/logical_key.h"

namespace vel {

LogicalKey LogicalKey::character(char32_t c)
{
    // Only ASCII letters fold: 'N' is 0x4e - 0x41 + 0x61 = 0x6e, while the label goes back to "N".
    if (c >= U'A' && c <= U'Z')
        c = c - U'A' + U'a';
    QString label = QString::fromUcs4(&c, 1);
    if (c >= U'a' && c <= U'z')
        label = label.toUpper();
    return {static_cast<std::uint64_t>(c), label};
}

LogicalKey LogicalKey::fromQt(Qt::Key key)
{
    // Qt's printable keys are their Latin-1 code, letters in upper case (Key_N is 0x4e).
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return character(static_cast<char32_t>(key));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        // F5 gives n = 4, so the id is kF1 + 4 = 0x100000805 and the label "F5".
        const int n = key - Qt::Key_F1;
        return {kF1 + static_cast<std::uint64_t>(n), QStringLiteral("F%1").arg(n + 1)};
    }
    switch (key) {
    case Qt::Key_Control:
        return {kControl, QStringLiteral("Control")};
    case Qt::Key_Shift:
        return {kShift, QStringLiteral("Shift")};
    case Qt::Key_Alt:
        return {kAlt, QStringLiteral("Alt")};
    case Qt::Key_Meta:
        return {kMeta, QStringLiteral("Meta")};
    case Qt::Key_Backspace:
        return {kBackspace, QStringLiteral("Backspace")};
    case Qt::Key_Tab:
        return {kTab, QStringLiteral("Tab")};
    // The main and keypad Enter keys share one id, so a shortcut cannot tell them apart.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return {kEnter, QStringLiteral("Enter")};
    case Qt::Key_Escape:
        return {kEscape, QStringLiteral("Escape")};
    case Qt::Key_Delete:
        return {kDelete, QStringLiteral("Delete")};
    case Qt::Key_Down:
        return {kArrowDown, QStringLiteral("Arrow Down")};
    case Qt::Key_Left:
        return {kArrowLeft, QStringLiteral("Arrow Left")};
    case Qt::Key_Right:
        return {kArrowRight, QStringLiteral("Arrow Right")};
    case Qt::Key_Up:
        return {kArrowUp, QStringLiteral("Arrow Up")};
    case Qt::Key_End:
        return {kEnd, QStringLiteral("End")};
    case Qt::Key_Home:
        return {kHome, QStringLiteral("Home")};
    case Qt::Key_PageDown:
        return {kPageDown, QStringLiteral("Page Down")};
    case Qt::Key_PageUp:
        return {kPageUp, QStringLiteral("Page Up")};
    case Qt::Key_Insert:
        return {kInsert, QStringLiteral("Insert")};
    default:
        return {};
    }
}

} // namespace vel
