#include "serials/CSerialEdit.h"

#include <QValidator>

#include "serials/serial_index.h"

namespace {
// Letters typed or pasted into the serial edit become capitals.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        for (QChar& c : input) c = c.toUpper();
        return Acceptable;
    }
};
}  // namespace

CSerialEdit::CSerialEdit(QWidget* parent) : QLineEdit(parent) {
    setValidator(new UpperCaseValidator(this));
    connect(this, &QLineEdit::textChanged, this, &CSerialEdit::Cut);
}

int CSerialEdit::Limit() {
    return static_cast<int>(torvane::kSerialLength);
}

void CSerialEdit::Type(const QString& characters) {
    QString typed = text() + characters;
    int position = 0;
    validator()->validate(typed, position);
    setText(typed);  // cut to the limit by Cut()
}

// Catches what the key filter lets through, such as a paste.
void CSerialEdit::Cut() {
    if (text().size() > Limit())
        setText(text().left(Limit()));
}
