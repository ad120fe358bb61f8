// Where a program window opens: centred, with its frame, in the available area (the screen
// less panels and docks) of the screen it opens on. UI thread only.
//
// On X11 the position is a request the window manager usually honours; a Wayland compositor
// places windows itself and ignores it.
#pragma once

class QWidget;

// Shows `window` centred. Before the first show the frame is not known: the window is placed by
// its own size, then, once shown, moved by what its frame adds. A window shown already is only
// brought to the front.
void ShowCentred(QWidget* window);
