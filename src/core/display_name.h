#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace vel {

// The last part of a path, after its last '/' or '\' (a map's path may come from Windows).
std::string_view fileNameOfPath(std::string_view path);
QString fileNameOfPath(const QString& path);

// A readable title from a map's path or name: "C:\Maps\harbour_lines-2024.vel" -> "Harbour Lines 2024".
std::string prettifyFileName(std::string_view pathOrName);

} // namespace vel
