#pragma once

#include <QDialog>

class PanelWidget;

// What the keypads share: keys reach the keypad before the focused button sees them, and the
// painted entries (recent IDs, recent dates) take taps, unlike the window's painted panels.
class KeypadDialog : public QDialog {
    Q_OBJECT

public:
    using QDialog::QDialog;
    ~KeypadDialog() override;

protected:
    // Runs once, when the dialog is first shown.
    virtual void OnInitDialog() = 0;
    // True when the key belongs to the keypad (it is then consumed, even when ignored).
    virtual bool HandleKey(int key) = 0;
    // A tap on the entry with this control number.
    virtual void OnEntryTap(int id) = 0;
    // A painted entry of this control number at place, taking taps.
    PanelWidget* AddEntry(int id, const QRect& place);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool m_initialised = false;
    bool m_filtering = false;  // installed on the application while shown
};
