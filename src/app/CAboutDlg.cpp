/*
 * Builds the whole dialog in its constructor: picture and version text side by side, with one
 * default button beneath. Pressing the button accepts the dialog, which closes it.
 */
#include "app/CAboutDlg.h"
#include "app/Resources.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/texts.h"
#include "desktop/QtText.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    // Comes before the pixmap is loaded, since an unregistered resource path would give an empty
    // picture.
    InitTorvaneResources();
    setWindowTitle(Q(torvane::text::kAboutCaption));
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(":/torvane/torvane.png")
                        .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* text = new QLabel(Q(torvane::text::AboutText(TORVANE_VERSION)), this);
    text->setObjectName("aboutText");
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(Q(torvane::text::kOk), QDialogButtonBox::AcceptRole)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // Comes last, because the size hint is worked out from the widgets already in the layout.
    setFixedSize(sizeHint());
}
