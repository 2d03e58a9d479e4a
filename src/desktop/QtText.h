#pragma once
// The one crossing between the domain's text (UTF-8 in std::string) and Qt's.

#include <QString>
#include <string>
#include <string_view>

inline QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// QString::toStdString is UTF-8 too; this names the crossing where it happens.
inline std::string Utf8(const QString& text) {
    return text.toStdString();
}
