/*
 * Sets the default locale, then tries each catalogue in Qt's own translations folder; those that
 * load stay installed and belong to the application.
 */
#include "app/ItalianTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int InstallItalianTranslations(QCoreApplication& app) {
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    int loaded = 0;
    for (const char* name : {"qtbase_it", "qt_it"}) {
        auto* t = new QTranslator(&app);
        if (t->load(QLatin1String(name), dir)) {
            app.installTranslator(t);
            ++loaded;
        } else {
            // Nothing was loaded, so it need not live as long as the application.
            delete t;
        }
    }
    return loaded;
}
