// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/maincontrols.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "library/listfile.h"
#include "mainwindow/controlids.h"
#include "mainwindow/layoutcalc.h"
#include "mainwindow/panels.h"
#include "mainwindow/panelwidget.h"

namespace {
// The kind decides which widget class Create builds for a control.
enum class Kind { Button, ImageButton, Static, List };

// The caption becomes the OK button's text, and an image button's text and tooltip; statics and
// lists do not use it.
struct ControlSpec {
    int id;
    Kind kind;
    const char* caption;
};

// The controls of the main dialog, in the order they are bound.
constexpr ControlSpec kControls[] = {
    {ctl::kIdListButton, Kind::ImageButton, "ID list"},
    {ctl::kCurrentIdPanel, Kind::Static, ""},
    {ctl::kTrim, Kind::ImageButton, ">trim<"},
    {ctl::kSeekBarArea, Kind::Static, ""},
    {ctl::kResetHead, Kind::ImageButton, "Reset head"},
    {ctl::kResetR, Kind::ImageButton, "ResetR"},
    {ctl::kStop, Kind::ImageButton, "stop"},
    {ctl::kQuit, Kind::ImageButton, "Quit"},
    {ctl::kOk, Kind::Button, "OK"},
    {ctl::kAllList, Kind::ImageButton, "ALL list"},
    {ctl::kAllListView, Kind::List, ""},
    {ctl::kIdList, Kind::List, ""},
    {ctl::kRefList, Kind::List, ""},
    {ctl::kCaptionStrip, Kind::Static, ""},
    {ctl::kRecord, Kind::ImageButton, "record"},
    {ctl::kCountPanel, Kind::Static, ""},
    {ctl::kErase, Kind::ImageButton, "erase"},
    {ctl::kMemo, Kind::ImageButton, "memo"},
    {ctl::kChangeId, Kind::ImageButton, "chanid"},
    {ctl::kSetId, Kind::ImageButton, "setid"},
    {ctl::kSave, Kind::ImageButton, "save"},
    {ctl::kBackup, Kind::ImageButton, "bkup"},
    {ctl::kBackupFolder, Kind::ImageButton, "bkupF"},
    {ctl::kMenu, Kind::ImageButton, "Menu"},
    {ctl::kSensorPanel, Kind::Static, ""},
};

// One button's bitmap and the size its icon is shown at.
struct ButtonImage {
    int button;
    int bitmap;
    int w;
    int h;
};

// Reset head has no row here; UpdateResetHeadImage picks its picture from the head mode.
constexpr ButtonImage kButtonImages[] = {
    {ctl::kRecord, bmp::kRecord, 86, 85},
    {ctl::kSetId, bmp::kSetId, 85, 65},
    {ctl::kAllList, bmp::kAllList, 85, 85},
    {ctl::kResetR, bmp::kResetR, 90, 90},
    {ctl::kErase, bmp::kErase, 85, 85},
    {ctl::kMemo, bmp::kMemo, 85, 85},
    {ctl::kMenu, bmp::kMenu, 85, 85},
    {ctl::kChangeId, bmp::kChangeId, 85, 85},
    {ctl::kQuit, bmp::kQuit, 94, 71},
    {ctl::kStop, bmp::kStop, 90, 90},
    {ctl::kIdListButton, bmp::kIdList, 85, 85},
    {ctl::kTrim, bmp::kTrim, 85, 85},
    {ctl::kSave, bmp::kSave, 85, 85},
    {ctl::kBackup, bmp::kBackup, 85, 85},
    {ctl::kBackupFolder, bmp::kBackupFolder, 85, 85},
};

// The resource name is the bitmap number, so bitmap 150 loads ":/bitmaps/150.png".
QIcon BitmapIcon(int bitmap) {
    return QIcon(QStringLiteral(":/bitmaps/%1.png").arg(bitmap));
}

// Builds a read-only table that selects one whole row at a time, with no row header and rows 6
// pixels taller than the font.
QTableView* MakeListView(QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list, as in any list control: moving between its cells would select the
    // next row, also when the window hides the focused list and hands its focus on.
    view->setTabKeyNavigation(false);
    view->horizontalHeader()->setHighlightSections(false);
    // Columns keep the widths the user drags them to instead of stretching the last one.
    view->horizontalHeader()->setStretchLastSection(false);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->setFrameShape(QFrame::Box);
    return view;
}
// A control ID and whether it is shown in each mode, indexed by mode.
struct VisibilityRow {
    int id;
    bool shown[4];  // modes 0 to 3
};

// Controls that share a place are never shown in the same mode.
constexpr VisibilityRow kVisibility[] = {
    {ctl::kSetId, {false, true, true, false}},
    {ctl::kCurrentIdPanel, {false, true, true, false}},
    {ctl::kStop, {true, false, false, false}},
    {ctl::kQuit, {true, true, true, true}},
    {ctl::kResetR, {true, false, false, false}},
    {ctl::kResetHead, {true, true, false, false}},
    {ctl::kIdListButton, {false, false, false, true}},
    {ctl::kAllList, {false, true, true, false}},
    {ctl::kAllListView, {false, false, false, true}},
    {ctl::kRefList, {true, true, true, false}},
    {ctl::kIdList, {true, true, true, false}},
    {ctl::kCaptionStrip, {true, false, true, false}},
    {ctl::kSeekBarArea, {false, false, true, false}},
    {ctl::kMemo, {false, false, true, false}},
    {ctl::kErase, {false, false, false, false}},
    {ctl::kChangeId, {false, false, false, false}},
    {ctl::kRecord, {false, true, true, true}},
    {ctl::kSave, {false, false, false, true}},
    {ctl::kBackup, {false, false, false, true}},
    {ctl::kBackupFolder, {false, false, false, true}},
};
}  // namespace

// With the window as parent, this object is deleted with the window. The controls are created at
// once, so Control finds them right after construction.
MainControls::MainControls(QWidget* window) : QObject(window), m_window(window) {
    Create();
}

void MainControls::Create() {
    // Controls are created in the table's order, which is also their order among the window's
    // children.
    for (const ControlSpec& item : kControls) {
        QWidget* w = nullptr;
        switch (item.kind) {
            case Kind::Button: {
                auto* b = new QPushButton(QString::fromUtf8(item.caption), m_window);
                // Marked as the default button of the window.
                b->setDefault(true);
                w = b;
                break;
            }
            case Kind::ImageButton: {
                auto* b = new QToolButton(m_window);
                b->setText(QString::fromUtf8(item.caption));
                b->setToolTip(QString::fromUtf8(item.caption));
                b->setToolButtonStyle(Qt::ToolButtonIconOnly);
                b->setAutoRaise(true);
                // Image buttons take no focus when clicked, so focus stays where it was, for
                // example in a list.
                b->setFocusPolicy(Qt::NoFocus);
                w = b;
                break;
            }
            case Kind::Static:
                // The seek bar area is filled with the palette's button colour; every other panel
                // starts white.
                w = new PanelWidget(m_window, item.id == ctl::kSeekBarArea
                                                  ? m_window->palette().button().color()
                                                  : QColor(Qt::white));
                break;
            case Kind::List:
                w = MakeListView(m_window);
                break;
        }
        // The control's ID as its objectName is what Control searches for.
        w->setObjectName(QString::number(item.id));
        // Only buttons report clicks. Each lambda captures its own ID by value, so a click emits
        // that control's number.
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            const int id = item.id;
            connect(button, &QAbstractButton::clicked, this,
                    [this, id] { emit CommandRequested(id); });
        }
    }
}

QWidget* MainControls::Control(int id) const {
    // Only direct children of the window are searched. The result is null when no control has this
    // number.
    return m_window->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

// qobject_cast gives null when the control exists but is not a table view.
QTableView* MainControls::ListView(int id) const {
    return qobject_cast<QTableView*>(Control(id));
}

PanelWidget* MainControls::Panel(int id) const {
    return qobject_cast<PanelWidget*>(Control(id));
}

// The controls are moved to their places, and the computed layout is returned to the caller.
LayoutResult MainControls::Layout(int cx, int cy, int captureWidth, int captureHeight) {
    LayoutResult layout = ComputeLayout(cx, cy, captureWidth, captureHeight);
    for (const auto& [id, rect] : layout.controls) {
        if (QWidget* w = Control(id))
            w->setGeometry(rect.x, rect.y, rect.w, rect.h);
    }
    return layout;
}

void MainControls::ApplyVisibility(int mode, bool trimShown) {
    // Modes outside 0 to 3 have no column in the table and change nothing.
    if (mode < 0 || mode > 3)
        return;
    for (const VisibilityRow& row : kVisibility) {
        if (QWidget* w = Control(row.id))
            w->setVisible(row.shown[mode]);
    }
    if (QWidget* trim = Control(ctl::kTrim))
        trim->setVisible(mode == 2 && trimShown);
}

void MainControls::ApplyButtonImages(bool manualHead) {
    for (const ButtonImage& image : kButtonImages) {
        // A control that is missing or is not a tool button gets no icon.
        if (auto* button = qobject_cast<QToolButton*>(Control(image.button))) {
            button->setIcon(BitmapIcon(image.bitmap));
            button->setIconSize(QSize(image.w, image.h));
        }
    }
    // Reset head's picture depends on the head mode, so it is set apart from the table.
    UpdateResetHeadImage(manualHead);
}

void MainControls::UpdateResetHeadImage(bool manualHead) {
    auto* button = qobject_cast<QToolButton*>(Control(ctl::kResetHead));
    const int bitmap = manualHead ? bmp::kResetHeadManual : bmp::kResetHeadSensor;
    // Only a change reloads the picture: a reload repaints the button and the window behind it.
    if (!button || bitmap == m_resetHeadBitmap)
        return;
    m_resetHeadBitmap = bitmap;
    button->setIcon(BitmapIcon(bitmap));
    // Both reset head pictures are shown at 100 x 100, whatever the button's size.
    button->setIconSize(QSize(100, 100));
}

void MainControls::PaintNumberPanel(int controlId, int value) {
    if (PanelWidget* panel = Panel(controlId)) {
        // The value is drawn into the panel's image, then Changed is called on the panel.
        DrawNumberPanel(panel->Image(), value);
        panel->Changed();
    }
}

void MainControls::PaintSensorPanel(int mode) {
    if (PanelWidget* panel = Panel(ctl::kSensorPanel)) {
        DrawSensorPanel(panel->Image(), mode);
        panel->Changed();
    }
}

void MainControls::PaintDateCaption(const std::string& path, int videoWidth) {
    PanelWidget* strip = Panel(ctl::kCaptionStrip);
    if (!strip)
        return;
    std::string text;
    // A name that does not parse leaves the strip as it was. videoWidth comes from the caller and
    // sets the caption's width.
    if (ParseVideoName(VideoFileName(path), text) < 0)
        return;
    DrawDateCaption(strip->Image(), videoWidth, text);
    strip->Changed();
}
