// The file dialog component: a common file dialog's settings (file name, filter) on a Qt file
// dialog, modal over its owner. UI thread only.
#pragma once

#include "platform/windef.h"

#include <QStringList>

#include <string>

class CommonDialog {
public:
    // In: the name offered first (may be empty). Out: the chosen path, absolute; unchanged
    // when the user cancels.
    std::string FileName;
    // Pairs of description and pattern, separated by '|': "Wave ACM Encoder (*.wav)|*.wav".
    std::string Filter;

    // A dialog for choosing a file to open or to create: it accepts existing files and new
    // names alike and never asks about overwriting (the caller decides). It is a save-style
    // dialog, because the desktops' native open dialogs (GTK's) accept only existing files.
    void ShowOpen(HWND owner);

    // The Qt name filters for a filter text ("desc|*.a;*.b" -> "desc (*.a *.b)").
    static QStringList QtNameFilters(const std::string& filter);
};
