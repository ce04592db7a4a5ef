#include "desktop/trayhost.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QVariant>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const QString kWatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

QDBusMessage HostRegisteredQuery() {
  QDBusMessage get = QDBusMessage::createMethodCall(
      kWatcherName, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << kWatcherName << QStringLiteral("IsStatusNotifierHostRegistered");
  return get;
}

// Qt's own X connection; null off X11 (offscreen, Wayland).
xcb_connection_t *QtXConnection() {
  auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t *connection, const std::string &name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection,
                            xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
                            nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The selection an XEmbed tray owns: one per X screen, that of DISPLAY as Qt opens it.
xcb_atom_t TraySelection(xcb_connection_t *connection) {
  char *host = nullptr;
  int display = 0, screen = 0;
  if (xcb_parse_display(nullptr, &host, &display, &screen))
    std::free(host);
  else
    screen = 0;
  return Atom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
}

bool SelectionOwned(xcb_connection_t *connection, xcb_atom_t selection) {
  if (selection == XCB_ATOM_NONE) return false;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
      &std::free);
  return reply && reply->owner != XCB_WINDOW_NONE;
}

}  // namespace

bool StatusNotifierHostPresent(const QDBusConnection &bus) {
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcherName))
    return false;
  const QDBusReply<QDBusVariant> reply = bus.call(HostRegisteredQuery());
  return reply.isValid() && reply.value().variant().toBool();
}

bool StatusNotifierHostPresent() { return StatusNotifierHostPresent(QDBusConnection::sessionBus()); }

TrayHostWatch::TrayHostWatch(const QDBusConnection &bus, QObject *parent) : QObject(parent), bus_(bus) {
  // Watching starts before any look, so that no host slips in between.
  if (xcb_connection_t *connection = QtXConnection()) {
    // A new XEmbed tray announces itself with a MANAGER message to the root window, which Qt's
    // connection receives (it listens there for this very message).
    manager_ = Atom(connection, "MANAGER");
    selection_ = TraySelection(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  if (bus_.isConnected()) {
    auto *names =
        new QDBusServiceWatcher(kWatcherName, bus_, QDBusServiceWatcher::WatchForRegistration, this);
    connect(names, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::AskStatusNotifierWatcher);
    // A host may register with a watcher that is already there.
    bus_.connect(kWatcherName, kWatcherPath, kWatcherName, QStringLiteral("StatusNotifierHostRegistered"),
                 this, SLOT(StatusNotifierHostRegistered()));
  }
}

TrayHostWatch::~TrayHostWatch() {
  if (manager_ != XCB_ATOM_NONE && QCoreApplication::instance())
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TrayHostWatch::HostPresent() {
  if (StatusNotifierHostPresent(bus_)) return true;
  xcb_connection_t *connection = QtXConnection();
  return connection && SelectionOwned(connection, selection_);
}

void TrayHostWatch::StatusNotifierHostRegistered() {
  QMetaObject::invokeMethod(this, &TrayHostWatch::HostAppeared, Qt::QueuedConnection);
}

void TrayHostWatch::AskStatusNotifierWatcher() {
  auto *call = new QDBusPendingCallWatcher(bus_.asyncCall(HostRegisteredQuery()), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
    const QDBusPendingReply<QDBusVariant> reply = *finished;
    finished->deleteLater();
    if (reply.isValid() && reply.value().variant().toBool()) emit HostAppeared();
  });
}

bool TrayHostWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto *event = static_cast<const xcb_generic_event_t *>(message);
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto *client = static_cast<const xcb_client_message_event_t *>(message);
  if (client->type == manager_ && client->format == 32 && client->data.data32[1] == selection_)
    QMetaObject::invokeMethod(this, &TrayHostWatch::HostAppeared, Qt::QueuedConnection);
  return false;  // Qt's own tray code needs the message too
}

QString TrayToolTip(const QString &text, bool statusNotifier) {
  if (statusNotifier) return text;
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
