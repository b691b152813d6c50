// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

// The one-line text prompt (dialog 145): a prompt line above an edit, OK and Cancel. The caller
// sets m_prompt and m_text, runs exec() and on IDOK reads m_text. Used for memos and for the
// network camera's address; it does no checking of the text.
class CSetMemo : public QDialog {
    Q_OBJECT

public:
    enum : int { kEdit = 1001, kPrompt = 1002 };

    explicit CSetMemo(QWidget* parent = nullptr);

    QString m_text;    // the text edited: set before exec(), read after IDOK
    QString m_prompt;  // the line shown above the edit

    QLineEdit* m_edit = nullptr;

public slots:
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();

    QLabel* m_promptLabel = nullptr;
    bool m_initialised = false;
};

// The font of the edit for "FontSize, FontType(...)": the face of types 1 to 7 ("" for 0 and -1,
// which keep the dialog's font; "system" above 7).
QString SetMemoFontFace(int type);
