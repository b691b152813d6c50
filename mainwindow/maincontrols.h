// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <string>

#include "mainwindow/layoutcalc.h"

class QTableView;
class QWidget;
class PanelWidget;

// The 25 controls of the main dialog: buttons with their pictures, the painted panels and the
// three list views. It places them for a window size, shows those of a mode and paints the
// panels; a button click is handed on as a command number. UI thread only.
class MainControls : public QObject {
    Q_OBJECT

public:
    // Creates the controls as children of window, each named by its number.
    explicit MainControls(QWidget* window);

    // A control by its number, or null.
    QWidget* Control(int id) const;
    QTableView* ListView(int id) const;
    PanelWidget* Panel(int id) const;

    // Lays the window out for a client size and the capture size, moves every control to its
    // place and returns the layout.
    LayoutResult Layout(int clientWidth, int clientHeight, int captureWidth, int captureHeight);
    // Shows the controls of mode 0 to 3; ">trim<" only in mode 2 and when trimShown.
    void ApplyVisibility(int mode, bool trimShown);
    // The buttons' pictures; "Reset head" shows whether the head position is entered by hand.
    void ApplyButtonImages(bool manualHead);
    void UpdateResetHeadImage(bool manualHead);

    // Painted panels.
    void PaintNumberPanel(int controlId, int value);
    void PaintSensorPanel(int mode);
    // The ID and start time of a recording's file name, at the right end of the caption strip
    // over a picture videoWidth pixels wide.
    void PaintDateCaption(const std::string& path, int videoWidth);

signals:
    // A button was clicked: its number.
    void CommandRequested(int id);

private:
    void Create();

    QWidget* m_window;
    int m_resetHeadBitmap = 0;  // the picture "Reset head" shows now
};
