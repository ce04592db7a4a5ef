// The program's pictures, drawn at run time: the six status icons of the event rows, the
// program's icon (window and tray) and the banner above the list.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <array>

// Indexed by the row icon numbers of engine/scheduler.h (IconDnsNeverRun .. IconRunning).
std::array<QIcon, 6> StatusIcons();
QIcon ProgramIcon();
QPixmap BannerPicture(int width, int height);
