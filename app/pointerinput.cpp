// SPDX-License-Identifier: GPL-3.0-or-later
// The pointer on the window's own surface: the seek bar, the picture and its context menu in
// review, the head position by hand in live view and while recording.
#include "app/kiravo2dlg.h"

#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

#include <filesystem>

#include "app/commandids.h"
#include "headpose/headposehub.h"
#include "library/listfile.h"
#include "library/recordinglibrary.h"
#include "library/recordinglistmodel.h"
#include "library/referencecopy.h"
#include "mainwindow/seekbar.h"
#include "platform/filejobs.h"
#include "platform/messageseam.h"
#include "settings/settings.h"
#include "video/playbackcontroller.h"
#include "video/recordingreader.h"
#include "video/videoio.h"

void CKiravo2Dlg::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(at.x(), at.y());
    else if (event->button() == Qt::RightButton)
        OnRButtonDown(at.x(), at.y());
    QDialog::mousePressEvent(event);
}

void CKiravo2Dlg::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    OnMouseMove(at.x(), at.y());
    QDialog::mouseMoveEvent(event);
}

void CKiravo2Dlg::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(at.x(), at.y());
    else if (event->button() == Qt::RightButton)
        OnRButtonUp(at.x(), at.y());
    QDialog::mouseReleaseEvent(event);
}

// The second press of a double click arrives here instead of as a press. On the seek bar it
// plays or pauses; it is no press, so its release is no click: a double click on the picture
// plays (or pauses) once, with its first click.
void CKiravo2Dlg::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonDblClk(at.x(), at.y());
}

void CKiravo2Dlg::OnLButtonDown(int x, int y) {
    m_downHit = HitTest(m_layout, m_mode, x, y);
    if (m_downHit == 6)
        setCursor(Qt::PointingHandCursor);
    if (m_mode != 2)
        return;
    const int p = m_seekBar->Position(x, y);
    if (p >= 0)
        m_playback->PressOnBar(p, m_seekBar->Length());
}

void CKiravo2Dlg::OnMouseMove(int x, int y) {
    // The playback's signals draw the bar.
    if (m_mode == 2)
        m_playback->DragOnBar(m_seekBar->Position(x, y));
}

void CKiravo2Dlg::OnLButtonUp(int x, int y) {
    const int mode = m_mode;
    if (mode >= 2) {
        unsetCursor();
        const int hit = HitTest(m_layout, mode, x, y);
        if (m_playback->DragStateNow() != PlaybackController::kNoDrag) {
            m_playback->ReleaseOnBar(m_seekBar->Position(x, y));
        } else if (hit == 6 && m_downHit == 6) {
            // A click on the picture (pressed and released there) plays, pauses or resumes.
            TogglePlayback();
        } else if (hit == 7 && m_downHit == 6) {
            // The picture dragged onto the references.
            RegisterAsReference();
        }
        m_downHit = -1;
        return;
    }
    if (g_settings.ScanInt(kSlotSensorMode, 0) != 0) {
        m_headPose->CaptureReference();
        return;
    }
    const LayoutRect& video = m_layout.video;
    m_headPose->SetManualPreset(PresetForPoint(x, y, video.x, video.y, video.w, video.h));
}

void CKiravo2Dlg::OnLButtonDblClk(int x, int y) {
    if (m_mode == 2 && m_seekBar->Position(x, y) >= 0)
        TogglePlayback();
}

void CKiravo2Dlg::OnRButtonDown(int x, int y) {
    if (m_mode != 2 || HitTest(m_layout, 2, x, y) != 6)
        return;
    PictureMenu()->popup(mapToGlobal(QPoint(x, y)));
}

void CKiravo2Dlg::OnRButtonUp(int, int) {
    m_playback->EndDrag();
}

QMenu* CKiravo2Dlg::PictureMenu() {
    if (m_pictureMenu)
        return m_pictureMenu;
    m_pictureMenu = new QMenu(this);
    m_pictureMenu->setObjectName(QStringLiteral("153"));
    QAction* registration =
        m_pictureMenu->addAction(QStringLiteral("現ファイルを参照ファイル(左枠)へ登録"));
    registration->setData(cmd::kRegisterReference);
    connect(registration, &QAction::triggered, this,
            [this] { OnCommand(cmd::kRegisterReference); });
    // Slow motion for nystagmus; the time display keeps the file's time.
    m_pictureMenu->addSeparator();
    auto* speeds = new QActionGroup(m_pictureMenu);
    for (const auto& [quarters, text] :
         {std::pair{1, "Slow motion ×0.25"}, std::pair{2, "Slow motion ×0.5"},
          std::pair{4, "Normal speed ×1"}}) {
        QAction* speed = m_pictureMenu->addAction(QString::fromUtf8(text));
        speed->setCheckable(true);
        speed->setChecked(quarters == m_playback->SpeedQuarters());
        speed->setData(-quarters);
        speeds->addAction(speed);
        connect(speed, &QAction::triggered, this,
                [this, quarters = quarters] { m_playback->SetSpeedQuarters(quarters); });
    }
    return m_pictureMenu;
}

void CKiravo2Dlg::RegisterAsReference(int) {
    if (m_mode != 2)
        return;
    const std::string source = m_playback->SelectedPath();
    if (!IsVideoPath(source))
        return;
    const std::string target = ReferencePathFor(source);
    if (target.empty()) {
        // A recording's name with a start year that is none of ours is passed over in silence.
        if (!IsRecordingFileName(VideoFileName(source)))
            ShowMessage(kNotARecordingNameText);
        return;
    }
    std::error_code ec;
    if (std::filesystem::exists(target, ec) || m_referencesUnderWay.count(target))
        return;  // registered before
    // The memo of the copy: the recording's ID and date, the first 16 characters of its name.
    const std::string memo = VideoFileName(source).substr(0, 16);
    m_referencesUnderWay.insert(target);
    m_fileJobs->Post(
        [source, target, memo](const std::atomic<bool>& cancel) {
            return CopyAsReference(
                source, target, memo,
                [](const std::string& path) {
                    RecordingReader reader;
                    return reader.Open(path);
                },
                &cancel);
        },
        [this, target, memo](const std::string& error) {
            m_referencesUnderWay.erase(target);
            if (!error.empty()) {
                ShowMessage("The reference copy could not be made: " + error);
                return;
            }
            m_library->AddReference(target, memo);
            PaintNumberPanel(ctl::kCountPanel, AllListModel()->rowCount());
        });
}
