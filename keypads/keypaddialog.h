#pragma once

#include <QDialog>

#include <functional>
#include <span>

struct ButtonSpec;

class PanelWidget;

// What the keypads share: keys reach the keypad before the focused button sees them, and the
// painted entries (recent IDs, recent dates) take taps, unlike the window's painted panels.
class KeypadDialog : public QDialog {
    Q_OBJECT

public:
    using QDialog::QDialog;
    ~KeypadDialog() override;

    // A control of the keypad by its number (its objectName), or null; a painted one as such.
    QWidget* Control(int id) const;
    PanelWidget* Panel(int id) const;

protected:
    // The control numbers the shared keys press on a keypad: "0", "1" (the digits 1 to 9 follow
    // it), "C" and "AC".
    struct KeypadKeys {
        int digit0;
        int digit1;
        int clear;
        int allClear;
    };
    // The family's frame: no close box (the keypad ends only by confirming or cancelling), its
    // font and the buttons, each reaching onCommand, which the shared keys reach too.
    void SetUpKeypad(std::span<const ButtonSpec> buttons, const KeypadKeys& keys,
                     const std::function<void(int id)>& onCommand);
    // A painted display of this control number at place.
    PanelWidget* AddDisplay(int id, const QRect& place);
    // The keys every keypad shares: the digits (J K L / U I O as 1 2 3 / 4 5 6, the numeric pad),
    // Backspace and Clear as "C", Delete as "AC". True when the key was one of them.
    bool HandleFamilyKey(int key);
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
    KeypadKeys m_keys{};
    std::function<void(int id)> m_onCommand;
    bool m_initialised = false;
    bool m_filtering = false;  // installed on the application while shown
};
