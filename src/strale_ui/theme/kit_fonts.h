#pragma once

namespace vel {

// Whether the kit's font files were built into this program (scripts/setup fetches them before a build).
bool kitFontsBundled();

// Registers the kit's families once, at start: "Geist" and "GeistMono" in the weights 300 to 600 and the
// Lucide icon font. Logs once and returns false when they are not built in; text then falls back to
// the system's fonts and icons draw nothing.
bool loadKitFonts();

} // namespace vel
