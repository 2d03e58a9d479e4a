#pragma once

class QCoreApplication;

// Installs Qt's own Italian translations, so that Qt's buttons and standard
// dialogs read Italian, and makes Italian the default locale (dates, numbers).
// Returns how many translation files were found.
int InstallItalianTranslations(QCoreApplication& app);
