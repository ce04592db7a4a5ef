// The about box "バージョン情報": icon, product caption, version and maker, centred on the
// primary screen whatever the main window's position.
#pragma once

class QWidget;

// Shows the box modally and returns when it is closed. The main window only owns it; the
// caller's timers keep running.
void ShowAboutBox(QWidget *mainWindow);
