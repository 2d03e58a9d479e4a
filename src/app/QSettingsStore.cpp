/*
 * Reads and writes settings by name within one section, each call going through Open for its store
 * and Key for the full name. Both reads return nothing for a missing entry, leaving the default to
 * the caller.
 */
#include "app/QSettingsStore.h"

#include <QSettings>

namespace {
// The slash makes the section a QSettings group. Lengths are passed because a string_view need not
// end in a null.
QString Key(std::string_view name) {
    return QString::fromUtf8(torvane::setting::kSection.data(),
                             static_cast<qsizetype>(torvane::setting::kSection.size())) +
           '/' + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}
}  // namespace

QSettingsStore::QSettingsStore() = default;

QSettingsStore::QSettingsStore(const QString& iniFile) : iniFile_(iniFile) {}

std::unique_ptr<QSettings> QSettingsStore::Open() const {
    // The default constructor leaves the path empty, which selects the user's store.
    if (iniFile_.isEmpty())
        return std::make_unique<QSettings>("Belvik", "Torvane");
    return std::make_unique<QSettings>(iniFile_, QSettings::IniFormat);
}

std::optional<std::string> QSettingsStore::ReadText(std::string_view name) const {
    const auto s = Open();
    const QVariant v = s->value(Key(name));
    if (!v.isValid())
        return std::nullopt;
    return v.toString().toStdString();
}

std::optional<int> QSettingsStore::ReadInt(std::string_view name) const {
    const auto s = Open();
    const QVariant v = s->value(Key(name));
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    const int n = v.toInt(&ok);
    // Text that is no number reads as missing, so "abc" gives nothing rather than 0.
    if (!ok)
        return std::nullopt;
    return n;
}

void QSettingsStore::WriteText(std::string_view name, std::string_view value) {
    // The temporary QSettings is destroyed at the end of the statement, which writes the change
    // out.
    Open()->setValue(Key(name),
                     QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void QSettingsStore::WriteInt(std::string_view name, int value) {
    Open()->setValue(Key(name), value);
}
