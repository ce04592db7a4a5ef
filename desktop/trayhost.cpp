#include "desktop/trayhost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QVariant>

bool StatusNotifierHostPresent(const QDBusConnection &bus) {
  const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcherName))
    return false;
  QDBusInterface watcher(watcherName, QStringLiteral("/StatusNotifierWatcher"), watcherName, bus);
  return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

bool StatusNotifierHostPresent() { return StatusNotifierHostPresent(QDBusConnection::sessionBus()); }

QString TrayToolTip(const QString &text, bool statusNotifier) {
  if (statusNotifier) return text;
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
