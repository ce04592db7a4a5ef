// Which tray the program's icon lives in. Where a StatusNotifierWatcher with a host runs on the
// session bus (KDE Plasma; GNOME with the AppIndicator extension), Qt hands the icon to it over
// D-Bus instead of embedding it in an XEmbed tray; that host reports every click as a single
// activation and shows the tooltip as plain text.
#pragma once

#include <QString>

class QDBusConnection;

// Whether `bus` has a StatusNotifierWatcher with a registered host: the test Qt makes, once,
// when the first tray icon is created.
bool StatusNotifierHostPresent(const QDBusConnection &bus);
// The same on the session bus.
bool StatusNotifierHostPresent();

// The tooltip of the icon: plain text for a StatusNotifier host; an XEmbed tray shows a Qt
// tooltip, which guesses at markup, so the text is escaped and kept on one line there.
QString TrayToolTip(const QString &text, bool statusNotifier);
