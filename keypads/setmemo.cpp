// SPDX-License-Identifier: GPL-3.0-or-later
#include "keypads/setmemo.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/messageseam.h"
#include "settings/settings.h"

namespace {
// Dialog units of the template to pixels (Meiryo 9 pt: 7 x 18 pixel base units).
int Dx(int units) {
    // Integer division truncates: Dx(322) is 2254 / 4 = 563.
    return units * 7 / 4;
}
int Dy(int units) {
    // Dy(33) is 594 / 8 = 74, also truncated.
    return units * 18 / 8;
}
}  // namespace

QString SetMemoFontFace(int type) {
    switch (type) {
        case 1:
            return QString::fromUtf8("ＭＳ ゴシック");
        case 2:
            return QString::fromUtf8("ＭＳ 明朝");
        case 3:
            return QStringLiteral("Arial");
        case 4:
            return QStringLiteral("Courier");
        case 5:
            return QStringLiteral("Courier New");
        case 6:
            return QStringLiteral("Times New Roman");
        case 7:
            return QStringLiteral("Helvetica");
        default:
            // 0 and negative types give an empty face; any type above 7 gives "system".
            return type > 7 ? QStringLiteral("system") : QString();
    }
}

CSetMemo::CSetMemo(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("145"));
    setWindowTitle(QStringLiteral("set Memo "));
    QFont dialogFont(QString::fromUtf8("メイリオ"));
    dialogFont.setPointSize(9);
    setFont(dialogFont);
    setFixedSize(Dx(322), Dy(33));

    m_promptLabel = new QLabel(QStringLiteral("Static"), this);
    m_promptLabel->setObjectName(QString::number(kPrompt));
    m_promptLabel->setGeometry(Dx(7), Dy(3), Dx(283), Dy(8));

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QString::number(kEdit));
    m_edit->setGeometry(Dx(7), Dy(14), Dx(283), Dy(12));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QString::number(IDOK));
    ok->setGeometry(Dx(291), Dy(14), Dx(26), Dy(11));
    // As the default button, OK is pressed by Enter in the edit, which stores the text.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CSetMemo::accept);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QString::number(IDCANCEL));
    cancel->setGeometry(Dx(291), Dy(2), Dx(26), Dy(11));
    connect(cancel, &QPushButton::clicked, this, &CSetMemo::reject);
}

void CSetMemo::showEvent(QShowEvent* event) {
    if (!m_initialised) {
        m_initialised = true;
        // Deferred to the first show so m_prompt and m_text set after construction are the ones
        // used.
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CSetMemo::OnInitDialog() {
    m_promptLabel->setText(m_prompt);
    m_edit->setText(m_text);

    // The size is in tenths of a point: 120 gives 12.0 pt, and 0 or less falls back to 9 pt.
    const int size = g_settings.FirstNumber(kSlotListFont);
    const int type = g_settings.SecondNumber(kSlotListFont);
    // A type of 0 or below keeps the dialog's own font for the edit.
    if (type > 0) {
        const QString face = SetMemoFontFace(type);
        if (type <= 7) {
            QFont font(face);
            font.setPointSizeF(size > 0 ? size / 10.0 : 9.0);
            m_edit->setFont(font);
        } else {
            // Above 7 the returned face is not used; the application's font is.
            m_edit->setFont(QApplication::font());
        }
    }
    move(3, 3);
    // The title depends only on whether the prompt contains "http:".
    setWindowTitle(m_prompt.contains(QStringLiteral("http:"))
                       ? QStringLiteral("set the address of th ip camera")
                       : QStringLiteral("set the memo"));
}

void CSetMemo::accept() {
    // m_text is replaced only on OK; after Cancel it keeps what the caller set.
    m_text = m_edit->text();
    done(IDOK);
}

void CSetMemo::reject() {
    done(IDCANCEL);
}
