/*
 * Gives the dialog a trim target id that is always 0 and a date-caption painter that does nothing.
 */
#include "app/kiravo2dlg.h"

int CKiravo2Dlg::TrimTargetId() const {
    return 0;
}

void CKiravo2Dlg::PaintDateCaption(const std::string&) {}
