#include "video/videosurface.h"

#include "app/kiravo2dlg.h"

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CKiravo2Dlg::CreateVideoSurface() {
    m_videoSurface = new VideoSurface(this);
    m_videoSurface->lower();
}
