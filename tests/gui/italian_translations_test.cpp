/*
 * Installs the Italian translations into the running application, then checks the button texts of
 * a message box built afterwards and the language of the default locale.
 */
#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

#include "app/ItalianTranslations.h"

// Qt's own buttons must speak Italian: the operators read nothing else.
class ItalianTranslationsTest : public QObject {
    Q_OBJECT
private slots:
    void standardButtonsReadItalian() {
        QVERIFY(InstallItalianTranslations(*QCoreApplication::instance()) >= 1);
        QMessageBox box(QMessageBox::Question, "Torvane", "Conferma uscita ?",
                        QMessageBox::Yes | QMessageBox::No);
        box.show();
        // The '&' marks the keyboard shortcut, so "&Sì" must lose it before the comparison.
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove('&'), QString("Sì"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove('&'), QString("No"));
        QCOMPARE(QLocale().language(), QLocale::Italian);
    }
};

QTEST_MAIN(ItalianTranslationsTest)
#include "italian_translations_test.moc"
