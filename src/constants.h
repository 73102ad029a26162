#pragma once

namespace vel {

// The program's version text, written into every map file.
inline constexpr const char* kAppVersion = "2608-3a";

// The ownership notice: the footer shows the first line (without its sign), its hover card the others.
inline constexpr const char* kCanvasCopyrightNotice =
    "\u00A9 2026 The Velloria authors\n"
    "Maps you draw are yours: Velloria claims no rights in them.\n"
    "Velloria comes as it is, without warranty of any kind.";

} // namespace vel
